// The cashier scenarios on the Win32 windows under Wine: the deduction on a
// UI thread of the driver's, worked from the test's thread by window
// messages, and read back from the real windows.
#include <gtest/gtest.h>

#include "support/cashier_scenarios.h"
#include "support/scenario_host.h"
#include "support/win32_driver.h"

namespace kelmacc::testing {
namespace {

class Win32ScenarioTest : public ::testing::TestWithParam<CashierScenario> {};

TEST_P(Win32ScenarioTest, PlaysAsTheTableSays) {
  DemoStoreHost host;
  Win32Driver driver;
  PlayScenario(GetParam(), driver, host);
}

INSTANTIATE_TEST_SUITE_P(Cashier, Win32ScenarioTest,
                         ::testing::ValuesIn(CashierScenarios()),
                         [](const auto& info) {
                           return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace kelmacc::testing
