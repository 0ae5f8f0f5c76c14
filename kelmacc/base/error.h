// The one error type of the library.
//
// Every failure inside the library travels as a kelmacc::Error exception from
// the lowest reader up to the caller. It carries the Automation error number
// (the number a Visual Basic host sees in Err.Number) and its description, and
// for database failures the driver's SQLSTATE. Dialog handlers catch it at
// their edge and show it in their window; a COM boundary turns it into an
// HRESULT of 0x800A0000 | number (numbers that already are HRESULTs, such as
// kDatabaseError, pass unchanged) with error information.
#ifndef KELMACC_BASE_ERROR_H_
#define KELMACC_BASE_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kelmacc/base/api.h"

namespace kelmacc {

// Automation error numbers raised by the library.
inline constexpr int32_t kInvalidArgument = 5;  // "Invalid procedure call..."
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kPathFileAccessError = 75;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kInternalError = 51;
// Record-set errors, numbered as ADO numbers them.
inline constexpr int32_t kNoCurrentRecord = 3021;
inline constexpr int32_t kItemNotFound = 3265;
inline constexpr int32_t kObjectClosed = 3704;
// A failure reported by the database driver. ADO reports provider errors with
// E_FAIL, which hosts see as Err.Number -2147467259.
inline constexpr int32_t kDatabaseError = static_cast<int32_t>(0x80004005u);
// A failure of the window toolkit (no toolkit, wrong thread, no display).
inline constexpr int32_t kToolkitError = static_cast<int32_t>(0x8000FFFFu);

// What went wrong as far as a cashier can act on it: it chooses the words
// the windows show (kelmacc/ui/cashier_messages.h). The code that knows the
// cause names it (the adapters for their drivers' numbers) where the SQLSTATE
// alone does not tell it; kUnknown leaves it to CauseOf.
enum class Cause {
  kUnknown,
  kStoreBusy,         // the store's database is locked or busy
  kStoreUnreachable,  // no connection, or a connection closed or lost
  kStoreError,        // any other failure the store's database reported
  kMemberData,        // the member's row cannot be used
  kSettingsFile,      // the settings file cannot be written
  kSettingsBusy,      // another writer holds the settings file too long
  kAmountTooLarge,    // an amount beyond the largest Currency
  kPrinterDevice,     // the receipt printer's device is missing or failed
};

class KELMACC_API Error : public std::runtime_error {
 public:
  Error(int32_t number, std::string description, std::string sql_state = {});

  int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  // Five-character SQLSTATE of a database error; empty for other errors.
  const std::string& sql_state() const { return sql_state_; }
  // The cause named where the error was raised; kUnknown when none was.
  Cause cause() const { return cause_; }
  Error& WithCause(Cause cause) {
    cause_ = cause;
    return *this;
  }

 private:
  int32_t number_;
  std::string description_;
  std::string sql_state_;
  Cause cause_ = Cause::kUnknown;
};

// The cause of `error`: the one named where it was raised, else what its
// SQLSTATE tells (class 08: unreachable; a lock or statement time-out,
// serialization failure or deadlock: busy), else kStoreError for a failure
// the database reported (a SQLSTATE, or the number kDatabaseError), else
// kUnknown.
Cause CauseOf(const Error& error);

// The library's error for the exception being handled: a kelmacc::Error as
// it is, std::bad_alloc error 7 "Out of memory", any other exception error 51
// "Internal error: " with its text. The one mapping every boundary uses (the
// service, the windows' event delivery and window procedures, the COM
// barrier). Call only inside a catch block.
KELMACC_API Error CurrentExceptionAsError() noexcept;

// Error 13 "Type mismatch".
KELMACC_API Error TypeMismatch();
// Error 6 "Overflow".
KELMACC_API Error Overflow();

}  // namespace kelmacc

#endif  // KELMACC_BASE_ERROR_H_
