// The till's side of a staff-allowance charge.
#ifndef KELMACC_EXAMPLE_TILL_H_
#define KELMACC_EXAMPLE_TILL_H_

#include <kelmacc/base/money.h>
#include <kelmacc/db/connection.h>

#include <memory>
#include <string>

namespace till {

struct StaffCharge {
  // "ERROR" when the staff member left with Exit, otherwise the value saved
  // as a number text ("12.5").
  std::string result;
  // Whom to charge: the staff code the library wrote on Save; empty after
  // Exit.
  std::string staff_code;
};

// Writes the business date for the library, lets the staff member confirm the
// charge in the library's "Validation" window and reads back whom to charge.
// Throws kelmacc::Error (13 for a business date that is not a date, or the
// error of a window that cannot be shown) and std::runtime_error when the
// settings file cannot be written.
StaffCharge ChargeToStaffAllowance(
    std::shared_ptr<kelmacc::db::Connection> store,
    const std::string& business_date, kelmacc::Currency amount_due);

}  // namespace till

#endif  // KELMACC_EXAMPLE_TILL_H_
