/*
 * Records a non-fatal gtest failure at the caller's line, then returns an Error so the test
 * continues.
 */
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmacc::testing::internal {

Error NothingRaised(const std::source_location& where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "the call raised no error";
  return Error(0, "(no error raised)");
}

Error OtherRaised(const std::source_location& where, const char* what) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "the call raised something other than kelmacc::Error: " << what;
  // The std::string comes first because two char pointers cannot be added with +.
  return Error(0, std::string("(not a kelmacc::Error: ") + what + ")");
}

}  // namespace kelmacc::testing::internal
