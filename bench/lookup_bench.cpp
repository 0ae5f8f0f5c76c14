// The member lookup and used allowance of the library (LookupMember on the
// "Validation" window's fields, through the SQLite adapter and through the
// ODBC adapter with the SQLite ODBC driver) against their floor: the same two
// command texts run with the raw SQLite C API and with raw ODBC calls, each
// statement prepared once, then bound, stepped, read and reset per lookup.
//
//   kelmacc-bench-lookup [--store-dir=DIR] [benchmark flags]
//
// The stores (100,000 and 1,000,000 bill lines, 2,000 staff, three years of
// bills, seed 1) are made in DIR when they are not there yet. Before timing,
// every member of every store is looked up both ways and the balances must be
// the same: the program stops with a message when one is not.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "bench/ratio_reporter.h"
#include "bench/store_generator.h"
#include "db/odbc/odbc_connection.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/sqlite/tsql_functions.h"
#include "dialogs/validation/lookup.h"
#include "dialogs/validation/validation_layout.h"
#include "service/deduction_state.h"
#include "ui/headless/headless_toolkit.h"

namespace kelmacc::bench {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kelmacc-bench-lookup: %s\n", message.c_str());
  std::exit(1);
}

// The balance text of a found member, "-" for a card nobody holds.
using Balance = std::string;

std::string CentsText(long long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                std::llabs(cents) / 100, std::llabs(cents) % 100);
  return text;
}

// The library: LookupMember fills the window's fields from the connection in
// the thread's DeductionState.
class ProjectLookup {
 public:
  explicit ProjectLookup(std::shared_ptr<db::Connection> connection)
      : connection_(std::move(connection)) {}
  Balance Look(const std::string& card) {
    DeductionState& state = CurrentDeductionState();
    state.DbConnection = connection_;
    state.BusinessDate = kBusinessDate;
    state.BusinessMonth = kBusinessMonth;
    state.BusinessYear = kBusinessYear;
    window_.SetText(validation::Txt(validation::kValueToDeduct), "0.00");
    if (!LookupMember(window_, card)) return "-";
    return window_.Text(validation::Txt(validation::kBalance));
  }

 private:
  std::shared_ptr<db::Connection> connection_;
  ui::HeadlessWindow window_{validation::Layout(), nullptr};
};

// The floor through the SQLite C API.
class RawSqliteLookup {
 public:
  explicit RawSqliteLookup(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        db::RegisterTsqlFunctions(db_) != SQLITE_OK) {
      Fail("cannot open " + path);
    }
    staff_ = Prepare(std::string(kStaffQuery));
    for (int t = 0; t < 3; ++t)
      used_[t] = Prepare(UsedAllowanceQuery(kTypes[t]));
    for (int c = 0; c < sqlite3_column_count(staff_); ++c) {
      const std::string name = sqlite3_column_name(staff_, c);
      if (name == "StaffCode") code_column_ = c;
      if (name == "posallowancetype") type_column_ = c;
      if (name == "posstaffallowance") limit_column_ = c;
    }
  }
  ~RawSqliteLookup() {
    sqlite3_finalize(staff_);
    for (sqlite3_stmt* s : used_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  Balance Look(const std::string& card) {
    sqlite3_bind_text(staff_, 1, card.data(), static_cast<int>(card.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(staff_) != SQLITE_ROW) {
      sqlite3_reset(staff_);
      return "-";
    }
    const std::string code = Text(staff_, code_column_);
    const std::string type = Text(staff_, type_column_);
    const double limit = sqlite3_column_double(staff_, limit_column_);
    sqlite3_reset(staff_);
    const int t = type == "D" ? 0 : type == "M" ? 1 : 2;
    sqlite3_stmt* used = used_[t];
    sqlite3_bind_text(used, 1, code.data(), static_cast<int>(code.size()),
                      SQLITE_TRANSIENT);
    if (t == 0) {
      sqlite3_bind_text(used, 2, kBusinessDate, -1, SQLITE_STATIC);
    } else if (t == 1) {
      sqlite3_bind_int(used, 2, kBusinessMonth);
      sqlite3_bind_int(used, 3, kBusinessYear);
    } else {
      sqlite3_bind_int(used, 2, kBusinessYear);
    }
    if (sqlite3_step(used) != SQLITE_ROW) Fail(sqlite3_errmsg(db_));
    const double total = sqlite3_column_double(used, 0);
    sqlite3_reset(used);
    return CentsText(std::llround(limit * 100) - std::llround(total * 100));
  }

 private:
  static constexpr const char* kTypes[] = {"D", "M", "Y"};
  sqlite3_stmt* Prepare(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) !=
        SQLITE_OK) {
      Fail(sqlite3_errmsg(db_));
    }
    return statement;
  }
  static std::string Text(sqlite3_stmt* s, int column) {
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? text : "";
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* staff_ = nullptr;
  sqlite3_stmt* used_[3] = {};
  int code_column_ = -1;
  int type_column_ = -1;
  int limit_column_ = -1;
};

// The floor through raw ODBC calls: each statement prepared once, its
// parameters bound once to buffers that each lookup fills.
class RawOdbcLookup {
 public:
  explicit RawOdbcLookup(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connection_string;
    if (!SQL_SUCCEEDED(SQLDriverConnect(
            dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
      Fail("cannot connect through ODBC");
    }
    staff_ = Prepare(std::string(kStaffQuery));
    Bind(staff_, 1, card_, &card_length_);
    for (int t = 0; t < 3; ++t) {
      used_[t] = Prepare(UsedAllowanceQuery(t == 0 ? "D" : t == 1 ? "M" : "Y"));
      Bind(used_[t], 1, code_, &code_length_);
    }
    // The business date as a date, as the library passes it.
    SQLBindParameter(used_[0], 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE,
                     SQL_TYPE_DATE, 10, 0, &date_, sizeof date_, &date_length_);
    BindInteger(used_[1], 2, &month_);
    BindInteger(used_[1], 3, &year_);
    BindInteger(used_[2], 2, &year_);
    date_ = {kBusinessYear, kBusinessMonth, kBusinessDay};
    date_length_ = sizeof date_;
    month_ = kBusinessMonth;
    year_ = kBusinessYear;
    // select * from dral_mt_staff: MSRCardNo, StaffCode, StaffName,
    // posallowancetype, posstaffallowance, nonactive.
    SQLSMALLINT columns = 0;
    SQLNumResultCols(staff_, &columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[64] = {};
      SQLSMALLINT length = 0;
      SQLDescribeCol(staff_, c, name, sizeof name, &length, nullptr, nullptr,
                     nullptr, nullptr);
      const std::string n = reinterpret_cast<char*>(name);
      if (n == "StaffCode") code_column_ = c;
      if (n == "posallowancetype") type_column_ = c;
      if (n == "posstaffallowance") limit_column_ = c;
    }
  }
  ~RawOdbcLookup() {
    SQLFreeHandle(SQL_HANDLE_STMT, staff_);
    for (SQLHSTMT s : used_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  Balance Look(const std::string& card) {
    std::snprintf(card_, sizeof card_, "%s", card.c_str());
    card_length_ = static_cast<SQLLEN>(card.size());
    if (!SQL_SUCCEEDED(SQLExecute(staff_))) Fail("the staff query failed");
    if (SQLFetch(staff_) != SQL_SUCCESS) {
      SQLCloseCursor(staff_);
      return "-";
    }
    SQLLEN indicator = 0;
    SQLGetData(staff_, code_column_, SQL_C_CHAR, code_, sizeof code_,
               &indicator);
    code_length_ = indicator;
    char type[8] = {};
    SQLGetData(staff_, type_column_, SQL_C_CHAR, type, sizeof type, &indicator);
    double limit = 0;
    SQLGetData(staff_, limit_column_, SQL_C_DOUBLE, &limit, sizeof limit,
               &indicator);
    SQLCloseCursor(staff_);
    SQLHSTMT used = used_[type[0] == 'D' ? 0 : type[0] == 'M' ? 1 : 2];
    if (!SQL_SUCCEEDED(SQLExecute(used)) || !SQL_SUCCEEDED(SQLFetch(used))) {
      Fail("the used-allowance query failed");
    }
    double total = 0;
    SQLGetData(used, 1, SQL_C_DOUBLE, &total, sizeof total, &indicator);
    SQLCloseCursor(used);
    return CentsText(std::llround(limit * 100) - std::llround(total * 100));
  }

 private:
  SQLHSTMT Prepare(const std::string& text) {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    std::string copy = text;
    if (!SQL_SUCCEEDED(SQLPrepare(
            statement, reinterpret_cast<SQLCHAR*>(copy.data()), SQL_NTS))) {
      Fail("cannot prepare " + text);
    }
    return statement;
  }
  static void Bind(SQLHSTMT s, SQLUSMALLINT n, char* buffer, SQLLEN* length) {
    SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                     buffer, 32, length);
  }
  static void BindInteger(SQLHSTMT s, SQLUSMALLINT n, SQLINTEGER* value) {
    SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                     value, 0, nullptr);
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT staff_ = SQL_NULL_HSTMT;
  SQLHSTMT used_[3] = {};
  char card_[32] = {};
  SQLLEN card_length_ = 0;
  char code_[32] = {};
  SQLLEN code_length_ = 0;
  SQL_DATE_STRUCT date_ = {};
  SQLLEN date_length_ = 0;
  SQLINTEGER month_ = 0;
  SQLINTEGER year_ = 0;
  SQLUSMALLINT code_column_ = 0;
  SQLUSMALLINT type_column_ = 0;
  SQLUSMALLINT limit_column_ = 0;
};

struct StoreFile {
  std::string label;  // "100k"
  std::string path;
};

constexpr int kStaff = 2'000;

std::string OdbcConnectionString(const std::string& path) {
  return "Driver=SQLite3;Database=" + path + ";LoadExt=" KELMACC_TSQL_EXTENSION;
}

// Both ways give the same balance for every member (and the same "not
// found" for those who have left), or the program stops.
template <typename Project, typename Floor>
void CheckSameBalances(const std::string& what, Project& project,
                       Floor& floor) {
  int found = 0;
  for (int n = 0; n < kStaff; ++n) {
    const std::string card = CardNumber(n);
    const Balance ours = project.Look(card);
    const Balance raw = floor.Look(card);
    if (ours != raw) {
      Fail(what + ": member " + card + " has the balance " + ours +
           " from the library but " + raw + " from the raw queries");
    }
    if (ours != "-") ++found;
  }
  if (found == 0) Fail(what + ": no member was found at all");
  std::printf("%s: the same balance for all %d members (%d found)\n",
              what.c_str(), kStaff, found);
}

double Goal(const std::string& case_name) {
  return case_name.find("/1M/") != std::string::npos ? 1.10 : 1.15;
}

// Members 0, 1 and 2 are active and have the allowance types D, M and Y.
const char* const kMembers[] = {"D", "M", "Y"};

template <typename Lookup>
void Register(const std::string& name, std::shared_ptr<Lookup> lookup,
              int member) {
  benchmark::RegisterBenchmark(
      name.c_str(),
      [lookup, card = CardNumber(member)](benchmark::State& state) {
        for (auto _ : state) {
          Balance balance = lookup->Look(card);
          benchmark::DoNotOptimize(balance);
        }
      })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace kelmacc::bench

int main(int argc, char** argv) {
  using namespace kelmacc::bench;
  std::string store_dir = "bench-stores";
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--store-dir=", 0) == 0) {
      store_dir = arg.substr(12);
    } else {
      rest.push_back(argv[i]);
    }
  }
  mkdir(store_dir.c_str(), 0755);
  std::vector<StoreFile> stores;
  for (const auto& [label, lines] :
       std::vector<std::pair<std::string, int64_t>>{{"100k", 100'000},
                                                    {"1M", 1'000'000}}) {
    const std::string path =
        store_dir + "/store-" + std::to_string(lines) + "-seed1.db";
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      std::printf("Making %s (%s bill lines)...\n", path.c_str(),
                  label.c_str());
      std::fflush(stdout);
      try {
        GenerateStore(path + ".part", ReadStoreSchema(), {lines, kStaff, 1});
      } catch (const kelmacc::Error& e) {
        Fail(e.description());
      }
      std::rename((path + ".part").c_str(), path.c_str());
    }
    stores.push_back({label, path});
  }

  try {
    for (const StoreFile& store : stores) {
      auto sqlite =
          std::make_shared<ProjectLookup>(kelmacc::db::SqliteConnection::Open(
              store.path, kelmacc::db::SqliteConnection::Mode::kReadOnly));
      auto raw_sqlite = std::make_shared<RawSqliteLookup>(store.path);
      CheckSameBalances("sqlite/" + store.label, *sqlite, *raw_sqlite);
      auto odbc = std::make_shared<ProjectLookup>(
          kelmacc::db::OdbcConnection::Open(OdbcConnectionString(store.path)));
      auto raw_odbc =
          std::make_shared<RawOdbcLookup>(OdbcConnectionString(store.path));
      CheckSameBalances("odbc/" + store.label, *odbc, *raw_odbc);
      for (int m = 0; m < 3; ++m) {
        const std::string base = "/" + store.label + "/" + kMembers[m];
        Register("sqlite" + base + "/project", sqlite, m);
        Register("sqlite" + base + "/floor", raw_sqlite, m);
        Register("odbc" + base + "/project", odbc, m);
        Register("odbc" + base + "/floor", raw_odbc, m);
      }
    }
  } catch (const kelmacc::Error& e) {
    Fail(e.description());
  }

  std::vector<char*> args = WithDefaultFlags(
      static_cast<int>(rest.size()), rest.data(),
      {"--benchmark_enable_random_interleaving=true",
       "--benchmark_repetitions=20", "--benchmark_report_aggregates_only=true",
       "--benchmark_min_time=0.05"});
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.PrintRatios(Goal) ? 0 : 1;
}
