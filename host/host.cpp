#include "host/host.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/secrets.h"
#ifdef KELMACC_HOST_WITH_ODBC
#include "kelmacc/db/odbc/odbc_connection.h"
#endif
#include "host/demo_store.h"
#include "host/script.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/business_date.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

namespace kelmacc::host {
namespace {

#ifdef KELMACC_HOST_WITH_ODBC
// Both macros are pasted between adjacent string literals in kUsage, so they have to be literals
// themselves; the build without ODBC uses "" to keep the concatenation valid.
#define KELMACC_HOST_STORE_OPTIONS "[--db FILE | --odbc CONNECTION-STRING]"
#define KELMACC_HOST_ODBC_HELP \
  "  --odbc STRING      an ODBC connection string\n"
#else
#define KELMACC_HOST_STORE_OPTIONS "[--db FILE]"
#define KELMACC_HOST_ODBC_HELP ""
#endif

constexpr const char kUsage[] =
    "usage: kelmacc-host " KELMACC_HOST_STORE_OPTIONS
    " [--amount AMOUNT]\n"
    "                    [--bus-date TEXT | --keep-bus-date] [--script "
    "FILE|-]\n"
    "       kelmacc-host " KELMACC_HOST_STORE_OPTIONS
    " --list-cards [--bus-date TEXT]\n"
    "       kelmacc-host --help\n"
    "  --db FILE          a SQLite store file\n" KELMACC_HOST_ODBC_HELP
    "                     (neither: the demo store in the cache directory)\n"
    "  --amount AMOUNT    the amount due, e.g. 12.50 (default 50)\n"
    "  --bus-date TEXT    written as BusDate before the call (default: the\n"
    "                     demo store's own on the demo store, else today)\n"
    "  --keep-bus-date    leave the settings file as it is\n"
    "  --script FILE|-    run the windows headless and perform the script's\n"
    "                     actions, read a line at a time (- reads standard\n"
    "                     input)\n"
    "  --list-cards       list the store's cards with each member's balance\n"
    "                     on the business date (--bus-date, the demo store's\n"
    "                     own, or today), and call nothing\n"
    "  --help             print this and exit\n";

// The forms of BusDate the library reads, for the message of error 13.
constexpr const char kBusinessDateForms[] =
    "2014-03-15, 2014/03/15, 2014.03.15, 2014-3-5 (year first), 15 March "
    "2014, 15-Mar-2014, March 15, 2014; a time of day may follow";

// What the command line asked for. An empty optional means the option was absent, which Run needs
// to know to choose a default date or the demo store.
struct Options {
  std::optional<std::string> db_file;
  std::optional<std::string> odbc;
  Currency amount = Currency::FromUnits(50);
  std::optional<std::string> bus_date;
  bool keep_bus_date = false;
  std::optional<std::string> script;
  bool list_cards = false;
  bool help = false;
  std::optional<std::string> settings_file;  // test builds only
};

// Bad arguments, kept apart from Error so that Run can print the usage text and return 2 instead
// of 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The format gives ten characters and a terminating zero, as in 2014-03-15, which fits in 16
  // bytes.
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

// Walks the arguments once and checks conflicts after the loop, so the order of the options makes
// no difference. A repeated option overwrites its earlier value. --help only sets a flag, so an
// error elsewhere on the line still wins over it.
Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. The value is taken whatever it looks like: "--db --help" names a store file called
    // --help.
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
        // The conversion error becomes a UsageError here; otherwise it would escape Run's first
        // try block, which catches only that type.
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
    } else if (option == "--list-cards") {
      options.list_cards = true;
    } else if (option == "--help" || option == "-h") {
      options.help = true;
    } else {
      throw UsageError("unknown argument \"" + option + "\"");
    }
  }
  // In a build without ODBC the odbc member stays empty, so this check cannot fire there.
  if (options.db_file && options.odbc) {
    throw UsageError("--db and --odbc exclude each other");
  }
  if (options.bus_date && options.keep_bus_date) {
    throw UsageError("--bus-date and --keep-bus-date exclude each other");
  }
  // A listing opens no window and leaves the settings file alone, so these two options would have
  // nothing to act on.
  if (options.list_cards && (options.script || options.keep_bus_date)) {
    throw UsageError("--list-cards takes no --script and no --keep-bus-date");
  }
  return options;
}

// The script's stream: standard input for "-", otherwise the file, opened
// into `file`. It is read a line at a time while the windows run.
std::istream& OpenScript(const std::string& name, std::istream& in,
                         std::ifstream& file) {
  if (name == "-") return in;
  std::error_code ec;
  // On POSIX systems a directory can be opened for reading and only fails at the first read, so it
  // is refused by name first. With ec a missing path simply gives false and falls through to the
  // open below.
  if (std::filesystem::is_directory(name, ec)) {
    throw UsageError("cannot read the script " + name + ": a directory");
  }
  file.open(name, std::ios::binary);
  if (!file) throw UsageError("cannot read the script " + name);
  return file;
}

// Chooses the store in the order ODBC, named file, demo store. demo_store tells the caller to
// default to the demo store's own business date; it is cleared first because the earlier branches
// return directly.
std::shared_ptr<db::Connection> OpenStore(const Options& options,
                                          std::ostream& out, bool& demo_store) {
  demo_store = false;
#ifdef KELMACC_HOST_WITH_ODBC
  if (options.odbc) return db::OdbcConnection::Open(*options.odbc);
#endif
  if (options.db_file) {
    // Tested here so that a mistyped name gives an error that quotes the path.
    if (!std::filesystem::exists(*options.db_file)) {
      throw Error(kPathFileAccessError,
                  "Path/File access error: no store file " + *options.db_file);
    }
    return db::SqliteConnection::Open(*options.db_file,
                                      db::SqliteConnection::Mode::kReadOnly);
  }
  demo_store = true;
  // Building needs a writable connection, which EnsureDemoStore opens and closes itself; the
  // connection used for the run is read-only like that of a named file.
  const std::string path = EnsureDemoStore(DemoStorePath());
  out << "store: the demo store " << path << "\n";
  return db::SqliteConnection::Open(path,
                                    db::SqliteConnection::Mode::kReadOnly);
}

// The settings file must be writable before the library is called: it reads
// BusDate from it and writes StaffReturnCode into it.
bool PrepareSettingsFile(const std::string& path, std::ostream& err) {
  // The value left by is_directory does no harm: create_directories clears ec on success, so the
  // check after it sees only its own failure.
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

// Lists every card of the store with what the validation window shows for
// it on `day`: the member's details and balance, or why it is not found.
void ListCards(std::shared_ptr<db::Connection> store, const BusinessDay& day,
               std::ostream& out) {
  // LookupMember is handed neither the store nor the day, so both travel through this shared
  // state. It is reset first, so nothing from earlier work leaks into the listing, and again at
  // the end, which also lets go of the connection.
  DeductionState& state = CurrentDeductionState();
  state = DeductionState();
  state.BusinessDate = FormatBusinessDate(day);
  state.BusinessMonth = day.month;
  state.BusinessYear = day.year;
  state.DbConnection = store;
  // The card numbers are collected in full before the first lookup, so the cursor is finished with
  // by the time the lookups use the same connection.
  std::vector<std::string> cards;
  for (auto rows = store->Execute(
           "select MSRCardNo from dral_mt_staff order by MSRCardNo", {});
       !rows->Eof(); rows->MoveNext()) {
    cards.push_back(rows->Field("MSRCardNo").AsText());
  }
  out << "cards on the business date " << state.BusinessDate << ":\n";
  char line[160];
  // The widths match the row format below, so the columns line up: 60 bytes with the blanks and
  // the line end. They are minimum widths, and a longer value pushes the rest to the right.
  std::snprintf(line, sizeof line, "%-8s %-6s %-16s %-4s %10s %10s\n", "card",
                "staff", "name", "type", "limit", "balance");
  out << line;
  using validation::Txt;
  for (const std::string& card : cards) {
    // Each card gets a fresh window, so a failed lookup cannot leave the previous member's texts
    // to be printed for this one.
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    std::string problem;
    try {
      // False and an exception are separate outcomes: false is reported as not found, an Error
      // with its own description. Neither stops the listing.
      if (!LookupMember(window, card)) problem = "not found (inactive)";
    } catch (const Error& e) {
      problem = "cannot be used: " + e.description();
    }
    if (!problem.empty()) {
      out << std::left << std::setw(8) << card << " " << problem << "\n";
      continue;
    }
    std::snprintf(line, sizeof line, "%-8s %-6s %-16s %-4s %10s %10s\n",
                  card.c_str(), window.Text(Txt(0)).c_str(),
                  window.Text(Txt(1)).c_str(), window.Text(Txt(2)).c_str(),
                  window.Text(Txt(3)).c_str(),
                  window.Text(Txt(validation::kBalance)).c_str());
    out << line;
  }
  state = DeductionState();
}

// After error 13 from the call: what BusDate holds, when that is the cause.
void ExplainBusinessDate(const std::string& settings, std::ostream& err) {
  std::optional<std::string> value;
  try {
    value = LookUpIniValue("Temp", "BusDate", settings).value;
  } catch (const Error&) {
    return;  // the library's description already says why
  }
  if (value && ParseBusinessDate(*value)) return;  // not the business date
  err << "kelmacc-host: BusDate in section [Temp] of " << settings;
  if (value) {
    err << " reads \"" << *value << "\", which is not a date";
  } else {
    err << " is missing";
  }
  err << "; accepted forms: " << kBusinessDateForms << "\n";
}

// Passes what the host prints on to `target` a line at a time, with every
// password masked (MaskPasswords): the command line may hold a connection
// string, mistyped or not, and any message may quote it.
class MaskingBuffer : public std::streambuf {
 public:
  MaskingBuffer(std::ostream& target, std::string connection_string)
      : target_(target), connection_string_(std::move(connection_string)) {}
  ~MaskingBuffer() override { sync(); }

 protected:
  // The class sets no put area, so each character written arrives here. Holding them until the
  // line end lets a password written in several pieces be masked as one text.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    line_.push_back(static_cast<char>(c));
    if (c == '\n') Forward();
    return c;
  }
  // A flush sends out an unfinished line as well, masked on its own. The -1 passes a failure of
  // the target on to the stream that wraps this buffer.
  int sync() override {
    Forward();
    target_.flush();
    return target_ ? 0 : -1;
  }

 private:
  // Clearing the line after it is sent keeps a following sync, such as the destructor's, from
  // printing it twice.
  void Forward() {
    if (line_.empty()) return;
    target_ << MaskPasswords(line_, connection_string_);
    line_.clear();
  }

  std::ostream& target_;
  std::string connection_string_;
  std::string line_;
};

// The thread's toolkit for the lifetime of the object: `toolkit` when there
// is one, then the default again, however the scope is left.
class ThreadToolkitScope {
 public:
  explicit ThreadToolkitScope(std::shared_ptr<ui::Toolkit> toolkit) {
    if (toolkit) ui::SetThreadToolkit(std::move(toolkit));
  }
  ~ThreadToolkitScope() { ui::SetThreadToolkit(nullptr); }
  ThreadToolkitScope(const ThreadToolkitScope&) = delete;
  ThreadToolkitScope& operator=(const ThreadToolkitScope&) = delete;
};

// What the command line asks for, and the script's stream when it names one
// (opened into `script_file`). Returns the exit code when the run ends here:
// 0 after --help, 2 for a usage error.
std::optional<int> ReadCommandLine(int argc, char** argv, std::istream& in,
                                   std::ostream& out, std::ostream& err,
                                   Options& options, std::ifstream& script_file,
                                   std::istream*& script) {
  try {
    options = ParseOptions(argc, argv);
    if (options.help) {
      out << kUsage;
      return 0;
    }
    if (options.script) script = &OpenScript(*options.script, in, script_file);
  } catch (const UsageError& e) {
    err << "kelmacc-host: " << e.what() << "\n" << kUsage;
    return 2;
  }
  return std::nullopt;
}

// The business date when --bus-date gives none: the demo store's bills lie on
// its own business date (the balances docs/host-simulator.md lists for its
// cards hold on that day); any other store gets today.
std::string DefaultBusinessDate(bool demo_store) {
  return demo_store ? std::string(kDemoBusinessDate) : Today();
}

// --list-cards: the store's cards on the business date asked for.
int ListCardsOn(const Options& options,
                std::shared_ptr<db::Connection> connection, bool demo_store,
                std::ostream& out, std::ostream& err) {
  const std::string date =
      options.bus_date.value_or(DefaultBusinessDate(demo_store));
  const std::optional<BusinessDay> day = ParseBusinessDate(date);
  if (!day) {
    err << "kelmacc-host: --bus-date \"" << date
        << "\" is not a date; accepted forms: " << kBusinessDateForms << "\n";
    return 2;
  }
  ListCards(std::move(connection), *day, out);
  return 0;
}

// Writes BusDate into the settings file, or with --keep-bus-date says what it
// holds.
void SetBusinessDate(const Options& options, bool demo_store,
                     const std::string& settings, std::ostream& out) {
  if (options.keep_bus_date) {
    out << "BusDate: kept as the settings file holds it ("
        << LookUpIniValue("Temp", "BusDate", settings).value.value_or("none")
        << ")\n";
    return;
  }
  const std::string bus_date =
      options.bus_date.value_or(DefaultBusinessDate(demo_store));
  WriteIniValue("Temp", "BusDate", bus_date, settings);
  out << "BusDate: " << bus_date << " written to " << settings
      << (options.bus_date ? ""
          : demo_store     ? " (the demo store's business date)"
                           : " (today)")
      << "\n";
}

// After the windows closed: says so when the script goes on. It looks a
// little way on for actions the closed windows never asked for; an endless
// input is not read to its end.
void ReportUnperformedScript(ScriptReader& reader, std::ostream& err) {
  for (int lines = 0; lines < 1000; ++lines) {
    const int before = reader.line();
    if (std::optional<ScriptAction> left = reader.Next()) {
      err << "kelmacc-host: the script goes on after the windows closed "
             "(line "
          << left->line << " and on were not performed)\n";
      return;
    }
    if (reader.line() == before) return;  // the end of the input
  }
}

// The call's result and the staff code. Only a Save writes the staff code;
// after Exit the file keeps whatever an earlier Save or the host left there,
// which is not this run's.
void ReportResult(const std::string& result, const std::string& settings,
                  std::ostream& out) {
  out << "result: " << result << "\n";
  const std::optional<std::string> staff_code =
      LookUpIniValue("Temp", "StaffReturnCode", settings).value;
  if (result != "ERROR") {
    out << "StaffReturnCode: " << staff_code.value_or("")
        << " (written by this deduction)\n";
  } else if (staff_code) {
    out << "StaffReturnCode: not written by this deduction; the settings "
           "file keeps an earlier value, "
        << *staff_code << "\n";
  } else {
    out << "StaffReturnCode: not written by this deduction (the settings "
           "file has none)\n";
  }
}

// The deduction: Class1 called with the store and the amount, its windows
// run by the script on the headless toolkit when there is one. An error of
// the call ends the run with 1; a fault of the script passes on to Run.
int Deduct(const Options& options, std::istream* script,
           std::shared_ptr<db::Connection> connection,
           const std::string& settings, std::ostream& out, std::ostream& err) {
  std::shared_ptr<ui::HeadlessToolkit> headless;
  std::optional<ScriptReader> reader;
  if (script) {
    headless = std::make_shared<ui::HeadlessToolkit>();
    reader.emplace(*script);
    PlayScript(*reader, *headless, out, err);
  }
  std::string result;
  {
    ThreadToolkitScope toolkit(headless);
    try {
      result =
          Class1().ApplyMemberDeduction(std::move(connection), options.amount);
    } catch (const ui::ScriptError&) {
      throw;  // a fault of the script, reported by Run
    } catch (const Error& e) {
      err << "error " << e.number() << ": " << e.description() << "\n";
      if (e.number() == kTypeMismatch) ExplainBusinessDate(settings, err);
      return 1;
    }
  }
  if (reader) ReportUnperformedScript(*reader, err);
  ReportResult(result, settings, out);
  return 0;
}

int Run(int argc, char** argv, std::istream& in, std::ostream& out,
        std::ostream& err) {
  Options options;
  std::ifstream script_file;
  std::istream* script = nullptr;
  if (const std::optional<int> code = ReadCommandLine(
          argc, argv, in, out, err, options, script_file, script)) {
    return *code;
  }
  if (options.settings_file) {
    internal::OverrideSettingsPathForTesting(*options.settings_file);
  }
  const std::string settings = SettingsPath();
  try {
    bool demo_store = false;
    std::shared_ptr<db::Connection> connection =
        OpenStore(options, out, demo_store);
    if (options.list_cards) {
      return ListCardsOn(options, std::move(connection), demo_store, out, err);
    }
    if (!PrepareSettingsFile(settings, err)) return 1;
    SetBusinessDate(options, demo_store, settings, out);
    return Deduct(options, script, std::move(connection), settings, out, err);
  } catch (const ScriptSyntaxError& e) {
    err << "kelmacc-host: " << e.what() << "\n";
    return 2;
  } catch (const ui::ScriptError& e) {
    err << "script error: " << e.what() << "\n";
  } catch (const Error& e) {
    err << "error " << e.number() << ": " << e.description() << "\n";
  }
  return 1;
}

}  // namespace

int RunHost(int argc, char** argv, std::istream& in, std::ostream& out,
            std::ostream& err) {
  // Every message is masked with the passwords of the connection string
  // given, wherever it appears, and any PWD=/Password= value.
  std::string connection_string;
  // Scans the raw arguments because the buffers must know the string before ParseOptions can fail
  // and quote it. The bound leaves out a final --odbc without a value, and a later --odbc replaces
  // an earlier one.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--odbc") connection_string = argv[i + 1];
  }
  MaskingBuffer masked_out(out, connection_string);
  MaskingBuffer masked_err(err, connection_string);
  std::ostream masked_out_stream(&masked_out);
  std::ostream masked_err_stream(&masked_err);
  const int code = Run(argc, argv, in, masked_out_stream, masked_err_stream);
  // Sends out a last line that has no line end. The buffers are declared before the streams, so
  // they outlive them.
  masked_out_stream.flush();
  masked_err_stream.flush();
  return code;
}

}  // namespace kelmacc::host
