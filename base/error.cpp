/*
 * Builds the exception that carries an error number, a description and an SQL state.
 */
#include "base/error.h"

#include <utility>

namespace kelmacc {

// The base is initialised first, so it copies description before the member moves it.
Error::Error(int32_t number, std::string description, std::string sql_state)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      sql_state_(std::move(sql_state)) {}

Error TypeMismatch() { return Error(kTypeMismatch, "Type mismatch"); }

Error Overflow() { return Error(kOverflow, "Overflow"); }

}  // namespace kelmacc
