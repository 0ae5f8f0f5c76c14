// Many tills on one store: 20 till processes look members up and Save while
// 5 writer processes insert bills, on one SQLite file and on one PostgreSQL
// server through ODBC. A timed run, not a test.
//
//   kelmacc-bench-many-tills --store=sqlite|postgres [--dir=DIR]
//       [--postgres=CONNECTION-PREFIX] [--tills=20] [--writers=5]
//       [--seconds=20] [--members=100] [--seed=N]
//
// Every till runs the library's member lookup (LookupMember on a headless
// "Validation" window, the connection in its thread's DeductionState) for a
// member drawn from the seed, then Save's re-check (MemberBalance, compared
// with the balance shown, as Save does) for a value to deduct of 1.00 to
// 20.00; when the re-check passes, the till writes the bill as a host does,
// in a transaction of its own. Every lookup must end with the balance its
// queries saw, "not found" never (every card is on file), or the busy words'
// cause (Cause::kStoreBusy); any other failure is counted and makes the run
// fail. Writers insert a bill of 1.00 to 5.00 for a member drawn the same way
// every 20 ms.
//
// The window between Save's re-check and the host's write of the bill is
// measured: a till takes the store's write lock for its bill (SQLite: BEGIN
// IMMEDIATE; PostgreSQL: a lock on kelm_eod_bills that no other writer
// shares), reads the member's balance again through the library, and counts
// the Save as "passed on a spent balance" when another bill has been written
// since the re-check (the balance is lower than the one the re-check saw),
// and as "overdrawn" when the balance left no longer covers its value. The
// bill is written either way, as a host that does not check again would.
//
// Each process writes its samples to DIR; the parent starts them together
// (fork and exec of this program), waits for them and prints p50 and p99 of
// the lookup and Save times (the re-check alone, and with the host's write),
// the busy count and the window's counts.
//
// --postgres gives a connection string to which "Database=many_tills" is
// appended; scripts/bench.sh --tills starts a private server for it
// (tests/postgres_server.sh) and makes the database.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/rounds.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"
#include "kelmacc/db/odbc/odbc_connection.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

namespace kelmacc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBusinessDate[] = "2014-03-15";

struct Options {
  std::string store = "sqlite";
  std::string dir = "build/bench/tills";
  std::string postgres;
  int tills = 20;
  int writers = 5;
  int seconds = 20;
  int members = 100;
  uint64_t seed = 1;
  // A child's part: "till" or "writer", its number, and when to start.
  std::string role;
  int index = 0;
  long long start_ms = 0;  // on the system clock
};

std::string Card(int member) { return "C" + std::to_string(10000 + member); }
std::string StaffCode(int member) {
  return "T" + std::to_string(10000 + member);
}

std::string ConnectionString(const Options& options) {
  return options.postgres + ";Database=many_tills";
}

// The store's schema and its members: day allowances of 1,000.00, each member
// with one bill of 10.00 on the business day already.
std::string StoreRows(const Options& options) {
  std::string rows =
      "insert into morx_mt_discount values ('STF', 'STAFF-ALLOWO');\n";
  for (int m = 0; m < options.members; ++m) {
    rows += "insert into dral_mt_staff values ('" + Card(m) + "', '" +
            StaffCode(m) + "', 'Member " + std::to_string(m) +
            "', 'D', 1000.00, 0);\n";
    rows += "insert into kelm_eod_bills values (" + std::to_string(m + 1) +
            ", '" + kBusinessDate + "', 0);\n";
    rows += "insert into kelm_eod_generaldetails values (" +
            std::to_string(m + 1) + ", 'D', 'STF', '" + StaffCode(m) +
            "', 10.00);\n";
  }
  return rows;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Schema(bool postgres) {
  std::string schema =
      ReadFile(std::string(KELMACC_SQL_DIR) + "/store_schema.sql");
  if (postgres) {
    schema =
        std::regex_replace(schema, std::regex("\\bmoney\\b"), "numeric(19,4)");
    schema =
        std::regex_replace(schema, std::regex("\\bdatetime\\b"), "timestamp");
  }
  return schema;
}

// Runs each ";"-ended statement of `script` in turn (ODBC runs one at a time).
void RunStatements(db::Connection& connection, const std::string& script) {
  std::string statement;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comment = line.find("--");
    if (comment != std::string::npos) line.resize(comment);
    statement += line + "\n";
    if (line.find(';') == std::string::npos) continue;
    if (statement.find_first_not_of(" \t\r\n;") != std::string::npos) {
      connection.Execute(statement, {});
    }
    statement.clear();
  }
}

std::string SqlitePath(const Options& options) {
  return options.dir + "/store.db";
}

void MakeStore(const Options& options) {
  if (options.store == "sqlite") {
    std::remove(SqlitePath(options).c_str());
    auto store = db::SqliteConnection::Open(
        SqlitePath(options), db::SqliteConnection::Mode::kCreate);
    store->ExecuteScript(Schema(false));
    store->ExecuteScript("begin;" + StoreRows(options) + "commit;");
    return;
  }
  auto store = db::OdbcConnection::Open(ConnectionString(options));
  RunStatements(*store,
                "drop table if exists dral_mt_staff, morx_mt_discount, "
                "kelm_eod_bills, kelm_eod_generaldetails;");
  RunStatements(*store, Schema(true));
  RunStatements(*store, StoreRows(options));
}

// The till's or writer's way of writing a bill: a transaction, the write lock
// taken first.
class BillWriter {
 public:
  explicit BillWriter(const Options& options)
      : sqlite_(options.store == "sqlite") {
    if (sqlite_) {
      sqlite_store_ = db::SqliteConnection::Open(
          SqlitePath(options), db::SqliteConnection::Mode::kReadWrite);
    } else {
      odbc_store_ = db::OdbcConnection::Open(ConnectionString(options));
    }
  }
  void Begin() {
    if (sqlite_) {
      sqlite_store_->ExecuteScript("begin immediate;");
    } else {
      // psqlODBC's autocommit is on: the transaction is the driver's own
      // statements.
      odbc_store_->Execute("begin", {});
      odbc_store_->Execute(
          "lock table kelm_eod_bills in share row exclusive mode", {});
    }
  }
  void Insert(int64_t trsno, const std::string& staff_code, Currency amount) {
    const std::string insert_bill = "insert into kelm_eod_bills values (?, '" +
                                    std::string(kBusinessDate) + "', 0)";
    const std::string insert_line =
        "insert into kelm_eod_generaldetails values (?, 'D', 'STF', ?, " +
        MoneyText(amount) + ")";
    db::Connection& store =
        sqlite_ ? static_cast<db::Connection&>(*sqlite_store_) : *odbc_store_;
    store.Execute(insert_bill, {trsno});
    store.Execute(insert_line, {trsno, staff_code});
  }
  void Commit() {
    if (sqlite_) {
      sqlite_store_->ExecuteScript("commit;");
    } else {
      odbc_store_->Execute("commit", {});
    }
  }
  void Rollback() {
    try {
      if (sqlite_) {
        sqlite_store_->ExecuteScript("rollback;");
      } else {
        odbc_store_->Execute("rollback", {});
      }
    } catch (const Error&) {
      // No transaction was open.
    }
  }

 private:
  bool sqlite_;
  std::shared_ptr<db::SqliteConnection> sqlite_store_;
  std::shared_ptr<db::OdbcConnection> odbc_store_;
};

std::shared_ptr<db::Connection> OpenReader(const Options& options) {
  if (options.store == "sqlite") {
    return db::SqliteConnection::Open(SqlitePath(options),
                                      db::SqliteConnection::Mode::kReadOnly);
  }
  return db::OdbcConnection::Open(ConnectionString(options));
}

void WaitForStart(const Options& options) {
  const auto start = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(options.start_ms));
  std::this_thread::sleep_until(start);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

std::string ResultPath(const Options& options, const std::string& role,
                       int index) {
  return options.dir + "/" + role + "-" + std::to_string(index) + ".txt";
}

// One till: lookups and Saves until the time is up. Lines of its result file:
//   lookup <ms> shown|busy|failed
//   save <re-check ms> <with write ms> passed|refused|busy|failed [spent]
//        [overdrawn]
//   error <text>
int RunTill(const Options& options) {
  std::ofstream out(ResultPath(options, "till", options.index));
  std::mt19937_64 random(options.seed * 1000 + options.index);
  DeductionState& state = CurrentDeductionState();
  state.DbConnection = OpenReader(options);
  state.BusinessDate = kBusinessDate;
  state.BusinessMonth = 3;
  state.BusinessYear = 2014;
  BillWriter writer(options);
  int64_t next_trsno = 1'000'000LL * (options.index + 1);
  WaitForStart(options);
  const Clock::time_point end =
      Clock::now() + std::chrono::seconds(options.seconds);
  while (Clock::now() < end) {
    const int member = static_cast<int>(random() % options.members);
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    const Currency value = Currency::FromUnits(1 + random() % 20);
    window.SetText(validation::Txt(validation::kValueToDeduct),
                   MoneyText(value));
    Clock::time_point started = Clock::now();
    try {
      const bool found = LookupMember(window, Card(member));
      out << "lookup " << MsSince(started)
          << (found ? " shown\n" : " failed\n");
      if (!found)
        out << "error the card " << Card(member) << " was not found\n";
      if (!found) continue;
    } catch (const Error& e) {
      const bool busy = CauseOf(e) == Cause::kStoreBusy;
      out << "lookup " << MsSince(started) << (busy ? " busy\n" : " failed\n");
      if (!busy) out << "error " << e.description() << "\n";
      continue;
    }
    // The cashier cannot Save a value the shown balance does not cover.
    if (!SaveRuleHolds(window)) continue;
    // Save: the re-check as Save runs it, then the host's bill.
    started = Clock::now();
    const std::string shown =
        window.Text(validation::Txt(validation::kBalance));
    std::string rechecked;
    try {
      rechecked = MoneyText(MemberBalance(window));
    } catch (const Error& e) {
      const bool busy = CauseOf(e) == Cause::kStoreBusy;
      out << "save " << MsSince(started) << " 0"
          << (busy ? " busy\n" : " failed\n");
      if (!busy) out << "error " << e.description() << "\n";
      continue;
    }
    const double recheck_ms = MsSince(started);
    window.SetText(validation::Txt(validation::kBalance), rechecked);
    if (rechecked != shown && !SaveRuleHolds(window)) {
      out << "save " << recheck_ms << " 0 refused\n";
      continue;
    }
    std::string marks;
    try {
      writer.Begin();
      const Currency now = MemberBalance(window);
      if (MoneyText(now) != rechecked) marks += " spent";
      if (now < value) marks += " overdrawn";
      writer.Insert(next_trsno++, StaffCode(member), value);
      writer.Commit();
    } catch (const Error& e) {
      writer.Rollback();
      const bool busy = CauseOf(e) == Cause::kStoreBusy;
      out << "save " << recheck_ms << " " << MsSince(started)
          << (busy ? " busy\n" : " failed\n");
      if (!busy) out << "error the bill: " << e.description() << "\n";
      continue;
    }
    out << "save " << recheck_ms << " " << MsSince(started) << " passed"
        << marks << "\n";
  }
  return 0;
}

// One writer: a bill every 20 ms. Lines: "bill <ms> written|busy|failed".
int RunWriter(const Options& options) {
  std::ofstream out(ResultPath(options, "writer", options.index));
  std::mt19937_64 random(options.seed * 7777 + options.index);
  BillWriter writer(options);
  int64_t next_trsno = 100'000'000LL * (options.index + 1);
  WaitForStart(options);
  const Clock::time_point end =
      Clock::now() + std::chrono::seconds(options.seconds);
  while (Clock::now() < end) {
    const int member = static_cast<int>(random() % options.members);
    const Clock::time_point started = Clock::now();
    try {
      writer.Begin();
      writer.Insert(next_trsno++, StaffCode(member),
                    Currency::FromUnits(1 + random() % 5));
      writer.Commit();
      out << "bill " << MsSince(started) << " written\n";
    } catch (const Error& e) {
      writer.Rollback();
      const bool busy = CauseOf(e) == Cause::kStoreBusy;
      out << "bill " << MsSince(started) << (busy ? " busy\n" : " failed\n");
      if (!busy) out << "error " << e.description() << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

struct Totals {
  std::vector<double> lookups;   // shown
  std::vector<double> rechecks;  // every Save that ran its re-check
  std::vector<double> saves;     // re-check and the host's bill
  std::vector<double> bills;     // writers' bills
  int lookup_busy = 0, lookup_failed = 0;
  int save_busy = 0, save_failed = 0, refused = 0, passed = 0;
  int spent = 0, overdrawn = 0;
  int bill_busy = 0, bill_failed = 0;
  std::vector<std::string> errors;
};

void Read(const std::string& path, Totals& totals) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "error") {
      if (totals.errors.size() < 10) totals.errors.push_back(line);
      continue;
    }
    double ms = 0;
    words >> ms;
    if (kind == "lookup") {
      std::string outcome;
      words >> outcome;
      if (outcome == "shown") totals.lookups.push_back(ms);
      if (outcome == "busy") ++totals.lookup_busy;
      if (outcome == "failed") ++totals.lookup_failed;
    } else if (kind == "save") {
      double with_write = 0;
      std::string outcome;
      words >> with_write >> outcome;
      if (outcome == "busy") ++totals.save_busy;
      if (outcome == "failed") ++totals.save_failed;
      if (outcome == "refused") ++totals.refused;
      if (outcome == "passed") {
        ++totals.passed;
        totals.rechecks.push_back(ms);
        totals.saves.push_back(with_write);
        std::string mark;
        while (words >> mark) {
          if (mark == "spent") ++totals.spent;
          if (mark == "overdrawn") ++totals.overdrawn;
        }
      } else if (outcome == "refused") {
        totals.rechecks.push_back(ms);
      }
    } else if (kind == "bill") {
      std::string outcome;
      words >> outcome;
      if (outcome == "written") totals.bills.push_back(ms);
      if (outcome == "busy") ++totals.bill_busy;
      if (outcome == "failed") ++totals.bill_failed;
    }
  }
}

void PrintTimes(const char* what, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("  %-34s none\n", what);
    return;
  }
  std::printf("  %-34s %7zu   p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms\n",
              what, ms.size(), bench::Quantile(ms, 0.5),
              bench::Quantile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()));
}

int RunParent(const Options& options, const char* self) {
  std::system(("mkdir -p '" + options.dir + "'").c_str());
  MakeStore(options);
  const long long start_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count() +
      3000;  // every child connected by then
  std::vector<pid_t> children;
  auto spawn = [&](const std::string& role, int index) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::vector<std::string> args = {
          self,
          "--store=" + options.store,
          "--dir=" + options.dir,
          "--postgres=" + options.postgres,
          "--seconds=" + std::to_string(options.seconds),
          "--members=" + std::to_string(options.members),
          "--seed=" + std::to_string(options.seed),
          "--role=" + role,
          "--index=" + std::to_string(index),
          "--start-ms=" + std::to_string(start_ms)};
      std::vector<char*> argv;
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(self, argv.data());
      _exit(127);
    }
    children.push_back(pid);
  };
  for (int i = 0; i < options.tills; ++i) spawn("till", i);
  for (int i = 0; i < options.writers; ++i) spawn("writer", i);
  bool all_ended_well = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all_ended_well = false;
  }
  Totals totals;
  for (int i = 0; i < options.tills; ++i)
    Read(ResultPath(options, "till", i), totals);
  for (int i = 0; i < options.writers; ++i)
    Read(ResultPath(options, "writer", i), totals);
  std::printf("%s: %d tills and %d writers for %d s on %d members\n",
              options.store.c_str(), options.tills, options.writers,
              options.seconds, options.members);
  PrintTimes("lookups (balance shown)", totals.lookups);
  PrintTimes("Save's re-check", totals.rechecks);
  PrintTimes("Save with the host's bill", totals.saves);
  PrintTimes("writers' bills", totals.bills);
  const int lookups = static_cast<int>(totals.lookups.size()) +
                      totals.lookup_busy + totals.lookup_failed;
  std::printf("  lookups %d: busy %d, failed otherwise %d\n", lookups,
              totals.lookup_busy, totals.lookup_failed);
  std::printf(
      "  Saves: passed %d, refused by the re-check %d, busy %d, failed "
      "otherwise %d\n",
      totals.passed, totals.refused, totals.save_busy, totals.save_failed);
  std::printf(
      "  passed on a balance spent before the bill was written: %d (%.2f %%), "
      "of them overdrawn: %d\n",
      totals.spent, totals.passed ? 100.0 * totals.spent / totals.passed : 0.0,
      totals.overdrawn);
  std::printf("  writers' bills busy %d, failed otherwise %d\n",
              totals.bill_busy, totals.bill_failed);
  for (const std::string& error : totals.errors)
    std::printf("  %s\n", error.c_str());
  const bool failed = !all_ended_well || totals.lookup_failed > 0 ||
                      totals.save_failed > 0 || totals.bill_failed > 0 ||
                      totals.lookups.empty();
  if (failed) std::printf("FAILED: a process or an operation failed\n");
  return failed ? 1 : 0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = arg.substr(0, equals);
    const std::string value = arg.substr(equals + 1);
    if (key == "--store") {
      options.store = value;
    } else if (key == "--dir") {
      options.dir = value;
    } else if (key == "--postgres") {
      options.postgres = value;
    } else if (key == "--tills") {
      options.tills = std::atoi(value.c_str());
    } else if (key == "--writers") {
      options.writers = std::atoi(value.c_str());
    } else if (key == "--seconds") {
      options.seconds = std::atoi(value.c_str());
    } else if (key == "--members") {
      options.members = std::atoi(value.c_str());
    } else if (key == "--seed") {
      options.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--role") {
      options.role = value;
    } else if (key == "--index") {
      options.index = std::atoi(value.c_str());
    } else if (key == "--start-ms") {
      options.start_ms = std::atoll(value.c_str());
    } else {
      return false;
    }
  }
  return (options.store == "sqlite" ||
          (options.store == "postgres" && !options.postgres.empty())) &&
         options.members > 0 && options.seconds > 0;
}

}  // namespace
}  // namespace kelmacc

int main(int argc, char** argv) {
  kelmacc::Options options;
  if (!kelmacc::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --store=sqlite|postgres [--dir=DIR] "
                 "[--postgres=CONNECTION-PREFIX] [--tills=N] [--writers=N] "
                 "[--seconds=N] [--members=N] [--seed=N]\n",
                 argv[0]);
    return 2;
  }
  try {
    if (options.role == "till") return kelmacc::RunTill(options);
    if (options.role == "writer") return kelmacc::RunWriter(options);
    return kelmacc::RunParent(options, "/proc/self/exe");
  } catch (const kelmacc::Error& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.description().c_str());
    return 1;
  }
}
