// The error a call raised, for tests that check a failure's number and text.
//
//   const Error e = testing::ErrorOf([&] { ReadBusinessDate(path); });
//   EXPECT_EQ(e.number(), kTypeMismatch);
//
// The test fails, at the caller's line, when the call returns normally or
// throws anything but kelmacc::Error; ErrorOf then returns an error numbered 0
// whose description says what happened, so the checks after it fail as well.
#ifndef KELMACC_TESTS_SUPPORT_ERROR_OF_H_
#define KELMACC_TESTS_SUPPORT_ERROR_OF_H_

#include <exception>
#include <source_location>
#include <utility>

#include "kelmacc/base/error.h"

namespace kelmacc::testing {

namespace internal {
Error NothingRaised(const std::source_location& where);
Error OtherRaised(const std::source_location& where, const char* what);
}  // namespace internal

template <typename Call>
Error ErrorOf(Call&& call,
              std::source_location where = std::source_location::current()) {
  try {
    std::forward<Call>(call)();
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return internal::OtherRaised(where, e.what());
  } catch (...) {
    return internal::OtherRaised(where, "an exception of an unknown type");
  }
  return internal::NothingRaised(where);
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_ERROR_OF_H_
