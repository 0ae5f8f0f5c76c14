/*
 * Builds the library's exceptions and turns whatever exception is in flight into one of them, by
 * rethrowing it and sorting it by type.
 */
#include "kelmacc/base/error.h"

#include <new>
#include <string>
#include <utility>

namespace kelmacc {

Error::Error(int32_t number, std::string description, std::string sql_state)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      sql_state_(std::move(sql_state)) {}

Error CurrentExceptionAsError() noexcept {
  try {
    throw;
  } catch (const Error& error) {
    // This handler must precede the std::exception one: Error derives from it, and would otherwise
    // lose its number, SQLSTATE and cause.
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
