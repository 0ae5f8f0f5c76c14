// Window tests on the headless toolkit.
#ifndef KELMACC_TESTS_SUPPORT_HEADLESS_H_
#define KELMACC_TESTS_SUPPORT_HEADLESS_H_

#include <gtest/gtest.h>

#include <string>

#include "kelmacc/ui/headless/headless_toolkit.h"

namespace kelmacc::testing {

// Fails the test for every queued action or check that never ran because the
// windows closed before it; each is named with the line that queued it. Call
// it from every window test's TearDown.
inline void ExpectEveryActionRan(const ui::HeadlessToolkit& toolkit) {
  for (const std::string& unrun : toolkit.Unrun()) {
    ADD_FAILURE() << "Never ran (the window closed first): " << unrun;
  }
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_HEADLESS_H_
