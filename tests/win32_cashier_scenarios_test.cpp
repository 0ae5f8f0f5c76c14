// The cashier scenarios on the Win32 windows under Wine: the deduction on a
// UI thread of the driver's, worked from the test's thread by window
// messages, and read back from the real windows.
#include <gtest/gtest.h>

#include <string>

#include "support/cashier_scenarios.h"
#include "support/scenario_host.h"
#include "support/win32_driver.h"

namespace kelmacc::testing {
namespace {

class Win32ScenarioTest : public ::testing::TestWithParam<CashierScenario> {};

#ifndef KELMACC_SCREENSHOT_DIR
#define KELMACC_SCREENSHOT_DIR ""
#endif

TEST_P(Win32ScenarioTest, PlaysAsTheTableSays) {
  DemoStoreHost host;
  Win32Driver driver;
  // Every window state the table goes through, for a person to look at.
  if (const std::string dir = KELMACC_SCREENSHOT_DIR; !dir.empty()) {
    driver.SaveScreenshots("Z:" + dir,
                           "win32-scenario-" + ScenarioTestName(GetParam()));
  }
  PlayScenario(GetParam(), driver, host);
}

INSTANTIATE_TEST_SUITE_P(Cashier, Win32ScenarioTest,
                         ::testing::ValuesIn(CashierScenarios()),
                         [](const auto& info) {
                           return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace kelmacc::testing
