/*
 * Turns failures into the library's errors and sorts them by cause. CurrentExceptionAsError gives
 * a caught exception a number and text, and CauseOf then works from the cause, SQLSTATE and number
 * an Error carries.
 */
#include "kelmacc/base/error.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace kelmacc {

// The base is initialised first and copies the text, so moving it into description_ afterwards
// leaves what() intact.
Error::Error(int32_t number, std::string description, std::string sql_state)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      sql_state_(std::move(sql_state)) {}

namespace {

// substr clamps to the text's length, so an empty or short state compares unequal instead of
// throwing.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

Cause CauseOfSqlState(std::string_view state) {
  // Class 08: connection exceptions. HYT00/HYT01: time-outs waiting for a
  // lock or the server; 40001 and 40P01: serialization failure and
  // deadlock; 55P03: lock not available (PostgreSQL); HY000 is too general
  // to say anything.
  if (StartsWith(state, "08")) return Cause::kStoreUnreachable;
  if (state == "HYT00" || state == "HYT01" || state == "40001" ||
      state == "40P01" || state == "55P03") {
    return Cause::kStoreBusy;
  }
  return Cause::kUnknown;
}

}  // namespace

Cause CauseOf(const Error& error) {
  if (error.cause() != Cause::kUnknown) return error.cause();
  if (const Cause cause = CauseOfSqlState(error.sql_state());
      cause != Cause::kUnknown) {
    return cause;
  }
  // Reached only by states not recognised above: "42000" gives kStoreError here, while "08006" has
  // already returned kStoreUnreachable.
  if (!error.sql_state().empty() || error.number() == kDatabaseError) {
    return Cause::kStoreError;
  }
  return Cause::kUnknown;
}

Error CurrentExceptionAsError() noexcept {
  try {
    // Rethrows to sort by type; with no exception in flight this would terminate. Error must be
    // caught before std::exception, its base, or it would be renumbered 51.
    throw;
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Error(kOutOfMemory, "Out of memory");
  } catch (const std::exception& error) {
    return Error(kInternalError,
                 std::string("Internal error: ") + error.what());
  } catch (...) {
    return Error(kInternalError, "Internal error: an unknown exception");
  }
}

Error TypeMismatch() { return Error(kTypeMismatch, "Type mismatch"); }

Error Overflow() { return Error(kOverflow, "Overflow"); }

}  // namespace kelmacc
