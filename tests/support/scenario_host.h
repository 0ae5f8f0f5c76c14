// The host of the cashier scenarios: the demo store, a settings file of the
// test's own, and deductions through Class1 as a host calls it.
#ifndef KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_
#define KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_

#include <memory>

#include "db/connection.h"
#include "support/cashier_scenarios.h"
#include "support/temp_dir.h"

namespace kelmacc::testing {

class DemoStoreHost : public ScenarioHost {
 public:
  // A fresh in-memory demo store; the settings file is the library's for as
  // long as the host lives.
  DemoStoreHost();
  void WriteSettings(std::string_view text) override;
  std::string ReadSetting(std::string_view key) override;
  std::string Deduct(Currency amount_due) override;

 private:
  ScopedSettingsFile settings_;
  std::shared_ptr<db::Connection> store_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_
