// The cashier scenarios on the headless toolkit: the windows' rules as the
// form model keeps them, with the scripted user at the windows.
#include "support/cashier_scenarios.h"

#include <gtest/gtest.h>

#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/headless_driver.h"
#include "support/scenario_host.h"

namespace kelmacc::testing {
namespace {

class HeadlessScenarioTest : public ::testing::TestWithParam<CashierScenario> {
};

TEST_P(HeadlessScenarioTest, PlaysAsTheTableSays) {
  CurrentDeductionState() = DeductionState();
  auto toolkit = std::make_shared<ui::HeadlessToolkit>();
  ui::SetThreadToolkit(toolkit);
  DemoStoreHost host;
  HeadlessDriver driver(toolkit);
  PlayScenario(GetParam(), driver, host);
  ui::SetThreadToolkit(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cashier, HeadlessScenarioTest,
                         ::testing::ValuesIn(CashierScenarios()),
                         [](const auto& info) {
                           return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace kelmacc::testing
