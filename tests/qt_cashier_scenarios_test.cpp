// The cashier scenarios on the real Qt widgets under Qt's offscreen platform,
// played with QTest mouse and key events.
#include <gtest/gtest.h>

#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/ui/qt/qt_toolkit.h"
#include "support/cashier_scenarios.h"
#include "support/qt_driver.h"
#include "support/scenario_host.h"

namespace kelmacc::testing {
namespace {

class QtScenarioTest : public ::testing::TestWithParam<CashierScenario> {};

TEST_P(QtScenarioTest, PlaysAsTheTableSays) {
  CurrentDeductionState() = DeductionState();
  ui::SetThreadToolkit(std::make_shared<ui::QtToolkit>());
  DemoStoreHost host;
  QtDriver driver;
  PlayScenario(GetParam(), driver, host);
  ui::SetThreadToolkit(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cashier, QtScenarioTest,
                         ::testing::ValuesIn(CashierScenarios()),
                         [](const auto& info) {
                           return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace kelmacc::testing
