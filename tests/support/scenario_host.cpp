#include "support/scenario_host.h"

#include <string>

#include "service/class1.h"
#include "service/deduction_state.h"
#include "settings/ini_file.h"
#include "support/store.h"

namespace kelmacc::testing {

DemoStoreHost::DemoStoreHost()
    : store_(MakeSqliteStore(ReadSqlScript("demo_store.sql"))) {}

void DemoStoreHost::WriteSettings(std::string_view text) {
  settings_.Write(std::string(text));
}

std::string DemoStoreHost::ReadSetting(std::string_view key) {
  return ReadIniValue("Temp", std::string(key), settings_.path());
}

std::string DemoStoreHost::Deduct(Currency amount_due) {
  return Class1().ApplyMemberDeduction(store_, amount_due);
}

}  // namespace kelmacc::testing
