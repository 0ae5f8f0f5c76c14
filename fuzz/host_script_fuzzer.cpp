// Fuzzes the host simulator's script reader played as a whole deduction: the
// input is a script, read a line at a time as kelmacc-host reads one, played by
// the scripted user of the headless toolkit through Class1 on an in-memory demo
// store. Checks: nothing but the library's error (or the script's own fault)
// leaves the call; the answer is "ERROR" or a number; a saved deduction wrote
// the staff code and an Exit wrote nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "host/demo_sql.h"
#include "host/demo_store.h"
#include "host/script.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

std::shared_ptr<kelmacc::db::SqliteConnection> DemoStore() {
  static const auto store = [] {
    auto connection = kelmacc::db::SqliteConnection::Open(
        ":memory:", kelmacc::db::SqliteConnection::Mode::kCreate);
    connection->ExecuteScript(std::string(kelmacc::host::kStoreSchemaSql) +
                              std::string(kelmacc::host::kDemoStoreSql));
    return connection;
  }();
  return store;
}

const std::string& SettingsFile() {
  // A directory of the process's own, removed when the fuzzer exits.
  struct ScratchDir {
    std::string path;
    ~ScratchDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const ScratchDir dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelmacc-host-fuzz-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return ScratchDir{pattern};
  }();
  static const std::string path = [] {
    const std::string file = dir.path + "/kelm7Temp.ini";
    kelmacc::internal::OverrideSettingsPathForTesting(file);
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& settings = SettingsFile();
  std::remove(settings.c_str());
  kelmacc::WriteIniValue("Temp", "BusDate", kelmacc::host::kDemoBusinessDate,
                         settings);

  // Read a line at a time as the windows ask for actions, as kelmacc-host
  // reads a script.
  std::istringstream script(
      std::string(reinterpret_cast<const char*>(data), size));
  kelmacc::host::ScriptReader reader(script);
  auto toolkit = std::make_shared<kelmacc::ui::HeadlessToolkit>();
  std::ostringstream out;
  std::ostringstream err;
  kelmacc::host::PlayScript(reader, *toolkit, out, err);
  kelmacc::ui::SetThreadToolkit(toolkit);
  std::string result;
  bool failed = false;
  try {
    result = kelmacc::Class1().ApplyMemberDeduction(
        DemoStore(), kelmacc::Currency::FromUnits(25));
  } catch (const kelmacc::Error&) {
    failed = true;  // includes the script's own faults (ScriptError)
  }
  kelmacc::ui::SetThreadToolkit(nullptr);
  if (failed) return 0;

  const auto code =
      kelmacc::LookUpIniValue("Temp", "StaffReturnCode", settings).value;
  if (result == "ERROR") {
    Check(!code.has_value(), "an Exit writes no staff code");
  } else {
    Check(!result.empty() &&
              result.find_first_not_of("0123456789.-E+") == std::string::npos,
          "a saved deduction answers a number");
    Check(code.has_value() && !code->empty(),
          "a saved deduction wrote the staff code");
  }
  return 0;
}
