#include "till.h"

#include <kelmacc/service/class1.h>

#include <utility>

#include "till_settings.h"

namespace till {

// The settings file the library was built with: kelmacc_SETTINGS_PATH of its
// CMake package, or `pkg-config --variable=settings_path kelmacc`.
constexpr const char* kSettingsPath = TILL_SETTINGS_PATH;

StaffCharge ChargeToStaffAllowance(
    std::shared_ptr<kelmacc::db::Connection> store,
    const std::string& business_date, kelmacc::Currency amount_due) {
  // Before the call the till writes the business date into the settings file:
  //   [Temp]
  //   BusDate=2014-03-15
  WriteBusinessDate(kSettingsPath, business_date);

  // The call runs on this thread and returns when the window closes: "ERROR"
  // after Exit, otherwise the saved value as a number text ("12.5", "10").
  // A BusDate that is not a date throws kelmacc::Error 13 "Type mismatch".
  kelmacc::Class1 service;
  StaffCharge charge;
  charge.result = service.ApplyMemberDeduction(std::move(store), amount_due);
  if (charge.result != "ERROR") {
    // Charge `result` to the member whose staff code the library wrote as
    // StaffReturnCode in section [Temp] of the settings file.
    charge.staff_code = ReadStaffReturnCode(kSettingsPath);
  }
  return charge;
}

}  // namespace till
