#include "host/host.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "base/error.h"
#ifdef KELMACC_HOST_WITH_ODBC
#include "db/odbc/odbc_connection.h"
#endif
#include "db/sqlite/sqlite_connection.h"
#include "host/demo_store.h"
#include "host/script.h"
#include "service/class1.h"
#include "settings/ini_file.h"
#include "settings/settings_path.h"
#include "ui/headless/headless_toolkit.h"

namespace kelmacc::host {
namespace {

constexpr const char kUsage[] =
    "usage: kelmacc-host [--db FILE | --odbc CONNECTION-STRING] [--amount "
    "AMOUNT]\n"
    "                    [--bus-date TEXT | --keep-bus-date] [--script "
    "FILE|-]\n"
    "  --db FILE          a SQLite store file\n"
    "  --odbc STRING      an ODBC connection string\n"
    "                     (neither: the demo store in the cache directory)\n"
    "  --amount AMOUNT    the amount due, e.g. 12.50 (default 50)\n"
    "  --bus-date TEXT    written as BusDate before the call (default today)\n"
    "  --keep-bus-date    leave the settings file as it is\n"
    "  --script FILE|-    run the windows headless and perform the script's\n"
    "                     actions (- reads standard input)\n";

struct Options {
  std::optional<std::string> db_file;
  std::optional<std::string> odbc;
  Currency amount = Currency::FromUnits(50);
  std::optional<std::string> bus_date;
  bool keep_bus_date = false;
  std::optional<std::string> script;
  std::optional<std::string> settings_file;  // test builds only
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(option + " needs a value");
      return argv[++i];
    };
    if (option == "--db") {
      options.db_file = value();
#ifdef KELMACC_HOST_WITH_ODBC
    } else if (option == "--odbc") {
      options.odbc = value();
#endif
    } else if (option == "--amount") {
      const std::string text = value();
      try {
        options.amount = Currency::FromDecimalText(text);
      } catch (const Error&) {
        throw UsageError(
            "--amount needs a decimal number with a period, not \"" + text +
            "\"");
      }
    } else if (option == "--bus-date") {
      options.bus_date = value();
    } else if (option == "--keep-bus-date") {
      options.keep_bus_date = true;
    } else if (option == "--script") {
      options.script = value();
#ifdef KELMACC_HOST_TEST_SEAM
    } else if (option == "--settings-file") {
      options.settings_file = value();
#endif
    } else if (option == "--help" || option == "-h") {
      throw UsageError("");
    } else {
      throw UsageError("unknown argument \"" + option + "\"");
    }
  }
  if (options.db_file && options.odbc) {
    throw UsageError("--db and --odbc exclude each other");
  }
  if (options.bus_date && options.keep_bus_date) {
    throw UsageError("--bus-date and --keep-bus-date exclude each other");
  }
  return options;
}

std::string ReadScript(const std::string& name, std::istream& in) {
  if (name == "-") {
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) throw UsageError("cannot read the script " + name);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

std::shared_ptr<db::Connection> OpenStore(const Options& options,
                                          std::ostream& out) {
#ifdef KELMACC_HOST_WITH_ODBC
  if (options.odbc) return db::OdbcConnection::Open(*options.odbc);
#endif
  if (options.db_file) {
    if (!std::filesystem::exists(*options.db_file)) {
      throw Error(kPathFileAccessError,
                  "Path/File access error: no store file " + *options.db_file);
    }
    return db::SqliteConnection::Open(*options.db_file,
                                      db::SqliteConnection::Mode::kReadOnly);
  }
  const std::string path = EnsureDemoStore(DemoStorePath());
  out << "store: the demo store " << path << " (business date "
      << kDemoBusinessDate << ")\n";
  return db::SqliteConnection::Open(path,
                                    db::SqliteConnection::Mode::kReadOnly);
}

// The settings file must be writable before the library is called: it reads
// BusDate from it and writes StaffReturnCode into it.
bool PrepareSettingsFile(const std::string& path, std::ostream& err) {
  std::error_code ec;
  const std::filesystem::path directory =
      std::filesystem::path(path).parent_path();
  if (!std::filesystem::is_directory(directory, ec)) {
    std::filesystem::create_directories(directory, ec);
    if (ec) {
      err << "cannot write the settings file " << path << ": the directory "
          << directory.string() << " is missing and cannot be made ("
          << ec.message() << ")\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int RunHost(int argc, char** argv, std::istream& in, std::ostream& out,
            std::ostream& err) {
  Options options;
  std::vector<ScriptAction> actions;
  try {
    options = ParseOptions(argc, argv);
    if (options.script) actions = ParseScript(ReadScript(*options.script, in));
  } catch (const UsageError& e) {
    if (*e.what() != '\0') err << "kelmacc-host: " << e.what() << "\n";
    err << kUsage;
    return 2;
  } catch (const ScriptSyntaxError& e) {
    err << "kelmacc-host: " << e.what() << "\n";
    return 2;
  }
  if (options.settings_file) {
    internal::OverrideSettingsPathForTesting(*options.settings_file);
  }
  const std::string settings = SettingsPath();
  try {
    std::shared_ptr<db::Connection> connection = OpenStore(options, out);
    if (!PrepareSettingsFile(settings, err)) return 1;
    if (!options.keep_bus_date) {
      const std::string bus_date = options.bus_date.value_or(Today());
      WriteIniValue("Temp", "BusDate", bus_date, settings);
      out << "BusDate: " << bus_date << " written to " << settings << "\n";
    }
    std::shared_ptr<ui::HeadlessToolkit> headless;
    if (options.script) {
      headless = std::make_shared<ui::HeadlessToolkit>();
      QueueScript(actions, *headless, out, err);
      ui::SetThreadToolkit(headless);
    }
    const std::string result =
        Class1().ApplyMemberDeduction(std::move(connection), options.amount);
    ui::SetThreadToolkit(nullptr);
    if (headless && headless->pending() > 0) {
      err << "kelmacc-host: " << headless->pending()
          << " script actions were left when the windows closed\n";
    }
    out << "result: " << result << "\n";
    out << "StaffReturnCode: "
        << FindIniValue("Temp", "StaffReturnCode", settings).value_or("(none)")
        << "\n";
    return 0;
  } catch (const ui::ScriptError& e) {
    err << "script error: " << e.what() << "\n";
  } catch (const Error& e) {
    err << "error " << e.number() << ": " << e.description() << "\n";
  }
  ui::SetThreadToolkit(nullptr);
  return 1;
}

}  // namespace kelmacc::host
