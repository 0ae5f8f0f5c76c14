// The host of the cashier scenarios: the demo store in a file of the test's
// own (so that another till can lock it), a settings file of the test's own,
// and deductions through Class1 as a host calls it.
#ifndef KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_
#define KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_

#include <memory>
#include <string>

#include "kelmacc/db/connection.h"
#include "support/cashier_scenarios.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc::testing {

class DemoStoreHost : public ScenarioHost {
 public:
  // A fresh demo store; the settings file is the library's for as long as
  // the host lives.
  DemoStoreHost();
  ~DemoStoreHost() override;
  void WriteSettings(std::string_view text) override;
  std::string ReadSetting(std::string_view key) override;
  std::string Deduct(Currency amount_due, bool connection) override;
  void Do(HostAction action) override;

 private:
  TempDir dir_;
  ScopedSettingsFile settings_;
  std::string store_file_;
  std::shared_ptr<StoreConnection> store_;
  // Another till's connection to the same store, which takes its write lock.
  std::shared_ptr<StoreConnection> other_till_;
  bool locked_ = false;
  std::string moved_settings_;  // where the blocked settings file waits
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_SCENARIO_HOST_H_
