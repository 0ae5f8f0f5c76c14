/*
 * Hosts a scenario on a real store file with two connections: one that deductions go through and
 * one that plays another till. Actions change the surroundings between deductions, either by
 * locking the store through the second connection or by putting a directory where the settings
 * file belongs.
 */
#include "support/scenario_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelmacc/service/class1.h"
#include "kelmacc/settings/ini_file.h"

namespace kelmacc::testing {

DemoStoreHost::DemoStoreHost() : store_file_(dir_.File("store.db")) {
  WriteSqliteStoreFile(store_file_, ReadSqlScript("demo_store.sql"));
  store_ = OpenSqliteStoreFile(store_file_);
  other_till_ = OpenSqliteStoreFile(store_file_, /*writer=*/true);
}

DemoStoreHost::~DemoStoreHost() {
  // Undoes what the scenario left in force. The flag matters: SQLite rejects a ROLLBACK when no
  // transaction is open.
  if (locked_) Do(HostAction::kUnlockStore);
  if (!moved_settings_.empty()) Do(HostAction::kUnblockSettings);
}

void DemoStoreHost::WriteSettings(std::string_view text) {
  settings_.Write(std::string(text));
}

std::string DemoStoreHost::ReadSetting(std::string_view key) {
  return ReadIniValue("Temp", std::string(key), settings_.path());
}

std::string DemoStoreHost::Deduct(Currency amount_due, bool connection) {
  return Class1().ApplyMemberDeduction(connection ? store_ : nullptr,
                                       amount_due);
}

void DemoStoreHost::Do(HostAction action) {
  namespace fs = std::filesystem;
  switch (action) {
    case HostAction::kLockStore:
      // BEGIN EXCLUSIVE locks every reader out until the rollback.
      RunStoreScript(*other_till_, "BEGIN EXCLUSIVE;");
      locked_ = true;
      break;
    case HostAction::kUnlockStore:
      RunStoreScript(*other_till_, "ROLLBACK;");
      locked_ = false;
      break;
    case HostAction::kBlockSettings:
      moved_settings_ = dir_.File("settings-aside.ini");
      // Needs a settings file already written, because rename throws when its source is missing.
      fs::rename(settings_.path(), moved_settings_);
      fs::create_directory(settings_.path());
      break;
    case HostAction::kUnblockSettings:
      // The directory must go first, since it occupies the path the file returns to.
      fs::remove(settings_.path());
      fs::rename(moved_settings_, settings_.path());
      moved_settings_.clear();
      break;
  }
}

}  // namespace kelmacc::testing
