// The member lookup of the library (LookupMember on the "Validation" window's
// fields) against its floor, and the cost of a lookup as the store grows.
//
//   kelmacc-bench-lookup [--store-dir=DIR] [--shape=store|uniform]
//                        [--sizes=10k,100k,1M] [--rounds=N] [--lookups=N]
//                        [--round-ms=N]
//                        [--seed=N] [--only=TEXT] [--page-cache-kib=N]
//   kelmacc-bench-lookup --curve [--postgres=CONNECTION-PREFIX] [same options]
//   kelmacc-bench-lookup --writes [same options]
//   kelmacc-bench-lookup [--curve] --make-stores [same options]
//
// Ratios (the default): through the SQLite adapter and through the ODBC
// adapter with the SQLite ODBC driver, against floors that do the same work
// with the raw SQLite C API and raw ODBC calls: the same two command texts,
// each statement prepared once and kept; per lookup the staff statement is
// run, its row read (StaffCode, StaffName, posallowancetype,
// posstaffallowance) and its statement reset or its cursor closed, and then
// the used-allowance statement of the member's type is run, its one row read
// and reset or closed; then the member's five detail fields are written to a
// headless window of the "Validation" layout and Save is enabled when the
// rule holds, as LookupMember does on its window. The floor opens SQLite with
// the page cache the adapter gives an embedded store and binds the
// parameters of the types the adapter binds.
//
// Each case is one allowance type on one store and adapter: its members (all
// of that type, active or not) are looked up in an order drawn from the seed,
// --lookups of them a round (by default as many as take the library about
// --round-ms, 10 ms, and at least enough for every member to be looked up
// over the --rounds rounds, 40), the next ones in the next round; in each round
// the library and the floor look up the same members, in an order drawn anew.
// The figure is the median of the per-round ratios.
//
// --curve: the library alone, at 10k, 100k, 1M and 4M bill lines (--sizes),
// on the SQLite store without and with the indexes of sql/lookup_indexes.sql,
// interleaved the same way, and on PostgreSQL through ODBC when --postgres
// gives a connection string to which "Database=<name>" is appended: the
// databases store_<shape>_<lines> and store_<shape>_<lines>_indexed, loaded
// from the SQLite stores beforehand (scripts/bench.sh --curve does that).
//
// --writes: what the indexes cost the host's writes, at the --curve sizes:
// bills of five lines written to a copy of the store without and with them,
// a transaction a bill, in interleaved rounds; and the sizes of the files.
//
// --make-stores makes the stores of the sizes (with --curve the indexed ones
// too) and prints "store <lines> <path>" for each, without timing anything.
//
// The stores are made in DIR when they are not there yet. Before timing,
// every member of every store is looked up by both sides (library and floor,
// or without and with the indexes) and the balances must be the same: the
// program stops with a message when one is not.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "bench/store_generator.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/odbc/odbc_connection.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/db/sqlite/tsql_functions.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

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

int TypeIndex(char type) { return type == 'D' ? 0 : type == 'M' ? 1 : 2; }

// What every lookup ends with, the floors' as the library's: a found
// member's account ID, name, allowance type, credit limit and balance in the
// window's detail fields, and Save enabled when the value to deduct (0.00
// here) is not above the balance the window shows. The floors write them to
// a headless window of the same layout, so that the toolkit's cost falls on
// both sides.
class FloorWindow {
 public:
  // Returns the balance text.
  Balance Show(const std::string& code, const std::string& name,
               const std::string& type, long long limit_cents,
               long long balance_cents) {
    using validation::Txt;
    window_.SetText(Txt(0), code);
    window_.SetText(Txt(1), name);
    window_.SetText(Txt(2), type);
    window_.SetText(Txt(3), CentsText(limit_cents));
    Balance balance = CentsText(balance_cents);
    window_.SetText(Txt(validation::kBalance), balance);
    shown_balance_cents_ = balance_cents;
    ApplySaveRule();
    return balance;
  }
  // Not found: the fields stay, the Save rule applies to them.
  Balance NotFound() {
    ApplySaveRule();
    return "-";
  }

 private:
  void ApplySaveRule() {
    if (shown_balance_cents_ >= 0) window_.SetEnabled(validation::kSave, true);
  }
  ui::HeadlessWindow window_{validation::Layout(), nullptr};
  long long shown_balance_cents_ = 0;
};

// The page cache to open SQLite with, in KiB; 0: as the adapter opens it.
int page_cache_kib = 0;

// The library: LookupMember fills the window's fields from the connection in
// the thread's DeductionState.
class ProjectLookup {
 public:
  explicit ProjectLookup(std::shared_ptr<db::Connection> connection)
      : connection_(std::move(connection)) {
    // LookupMember never writes the value to deduct.
    window_.SetText(validation::Txt(validation::kValueToDeduct), "0.00");
  }
  Balance Look(const std::string& card) {
    // The thread's state names this lookup's connection (two lookups take
    // turns on one thread).
    DeductionState& state = CurrentDeductionState();
    if (state.DbConnection != connection_) {
      state.DbConnection = connection_;
      state.BusinessDate = kBusinessDate;
      state.BusinessMonth = kBusinessMonth;
      state.BusinessYear = kBusinessYear;
    }
    if (!LookupMember(window_, card)) return "-";
    return window_.Text(validation::Txt(validation::kBalance));
  }

 private:
  std::shared_ptr<db::Connection> connection_;
  ui::HeadlessWindow window_{validation::Layout(), nullptr};
};

std::shared_ptr<db::SqliteConnection> OpenSqlite(const std::string& path) {
  auto connection =
      db::SqliteConnection::Open(path, db::SqliteConnection::Mode::kReadOnly);
  if (page_cache_kib > 0) {
    connection->Execute(
        "pragma cache_size = -" + std::to_string(page_cache_kib), {});
  }
  return connection;
}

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
    const int cache_kib = page_cache_kib > 0
                              ? page_cache_kib
                              : db::SqliteConnection::kPageCacheKib;
    const std::string pragma =
        "pragma cache_size = -" + std::to_string(cache_kib);
    if (sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      Fail(sqlite3_errmsg(db_));
    }
    staff_ = Prepare(std::string(kStaffQuery));
    for (int t = 0; t < 3; ++t)
      used_[t] = Prepare(UsedAllowanceQuery(kTypes[t]));
    for (int c = 0; c < sqlite3_column_count(staff_); ++c) {
      const std::string name = sqlite3_column_name(staff_, c);
      if (name == "StaffCode") code_column_ = c;
      if (name == "StaffName") name_column_ = c;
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
      return window_.NotFound();
    }
    // The row's four fields are copied, then the staff statement is reset
    // before the used-allowance query runs, as the library does.
    const std::string code = Text(staff_, code_column_);
    const std::string name = Text(staff_, name_column_);
    const std::string type = Text(staff_, type_column_);
    const double limit = sqlite3_column_double(staff_, limit_column_);
    sqlite3_reset(staff_);
    const int t = TypeIndex(type.empty() ? ' ' : type[0]);
    sqlite3_stmt* used = used_[t];
    sqlite3_bind_text(used, 1, code.data(), static_cast<int>(code.size()),
                      SQLITE_TRANSIENT);
    if (t == 0) {
      // The business day runs up to the next day's midnight.
      sqlite3_bind_text(used, 2, kBusinessDate, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(used, 3, kNextDate, -1, SQLITE_TRANSIENT);
    } else if (t == 1) {
      sqlite3_bind_int64(used, 2, kBusinessMonth);
      sqlite3_bind_int64(used, 3, kBusinessYear);
    } else {
      sqlite3_bind_int64(used, 2, kBusinessYear);
    }
    if (sqlite3_step(used) != SQLITE_ROW) Fail(sqlite3_errmsg(db_));
    const double total = sqlite3_column_double(used, 0);
    sqlite3_reset(used);
    const long long limit_cents = std::llround(limit * 100);
    return window_.Show(code, name, type, limit_cents,
                        limit_cents - std::llround(total * 100));
  }

 private:
  static constexpr const char* kTypes[] = {"D", "M", "Y"};
  sqlite3_stmt* Prepare(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
      Fail(sqlite3_errmsg(db_));
    }
    return statement;
  }
  static std::string Text(sqlite3_stmt* s, int column) {
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? text : "";
  }

  FloorWindow window_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* staff_ = nullptr;
  sqlite3_stmt* used_[3] = {};
  int code_column_ = -1;
  int name_column_ = -1;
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
    // The business date as a date, the month and year as whole numbers of
    // 64 bits, as the library passes them.
    SQLBindParameter(used_[0], 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE,
                     SQL_TYPE_DATE, 10, 0, &date_, sizeof date_, &date_length_);
    SQLBindParameter(used_[0], 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE,
                     SQL_TYPE_DATE, 10, 0, &next_date_, sizeof next_date_,
                     &date_length_);
    BindInteger(used_[1], 2, &month_);
    BindInteger(used_[1], 3, &year_);
    BindInteger(used_[2], 2, &year_);
    date_ = {kBusinessYear, kBusinessMonth, kBusinessDay};
    next_date_ = {kBusinessYear, kBusinessMonth, kBusinessDay + 1};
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
      if (n == "StaffName") name_column_ = c;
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
      return window_.NotFound();
    }
    // The row's four fields, then the fetch to the end of the result and the
    // cursor closed before the used-allowance query runs, as the library
    // does.
    SQLLEN indicator = 0;
    SQLGetData(staff_, code_column_, SQL_C_CHAR, code_, sizeof code_,
               &indicator);
    code_length_ = indicator;
    char name[64] = {};
    SQLGetData(staff_, name_column_, SQL_C_CHAR, name, sizeof name, &indicator);
    char type[8] = {};
    SQLGetData(staff_, type_column_, SQL_C_CHAR, type, sizeof type, &indicator);
    double limit = 0;
    SQLGetData(staff_, limit_column_, SQL_C_DOUBLE, &limit, sizeof limit,
               &indicator);
    while (SQL_SUCCEEDED(SQLFetch(staff_))) {
    }
    SQLCloseCursor(staff_);
    SQLHSTMT used = used_[TypeIndex(type[0])];
    if (!SQL_SUCCEEDED(SQLExecute(used)) || !SQL_SUCCEEDED(SQLFetch(used))) {
      Fail("the used-allowance query failed");
    }
    double total = 0;
    SQLGetData(used, 1, SQL_C_DOUBLE, &total, sizeof total, &indicator);
    while (SQL_SUCCEEDED(SQLFetch(used))) {
    }
    SQLCloseCursor(used);
    const long long limit_cents = std::llround(limit * 100);
    return window_.Show(std::string(code_, static_cast<size_t>(code_length_)),
                        name, type, limit_cents,
                        limit_cents - std::llround(total * 100));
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
    SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0,
                     buffer, 32, length);
  }
  static void BindInteger(SQLHSTMT s, SQLUSMALLINT n, SQLBIGINT* value) {
    SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                     value, 0, nullptr);
  }

  FloorWindow window_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT staff_ = SQL_NULL_HSTMT;
  SQLHSTMT used_[3] = {};
  char card_[32] = {};
  SQLLEN card_length_ = 0;
  char code_[32] = {};
  SQLLEN code_length_ = 0;
  SQL_DATE_STRUCT date_ = {};
  SQL_DATE_STRUCT next_date_ = {};
  SQLLEN date_length_ = 0;
  SQLBIGINT month_ = 0;
  SQLBIGINT year_ = 0;
  SQLUSMALLINT code_column_ = 0;
  SQLUSMALLINT name_column_ = 0;
  SQLUSMALLINT type_column_ = 0;
  SQLUSMALLINT limit_column_ = 0;
};

std::string SqliteOdbcConnectionString(const std::string& path) {
  return "Driver=SQLite3;Database=" + path + ";LoadExt=" KELMACC_TSQL_EXTENSION;
}

struct Options {
  std::string store_dir = "bench-stores";
  StoreShape shape = StoreShape::kStore;
  std::vector<int64_t> sizes;
  int rounds = 40;
  int lookups = 0;  // 0: as many as take round_ms
  double round_ms = 10;
  uint64_t seed = 1;
  std::string only;
  bool curve = false;
  bool make_only = false;
  bool writes = false;
  std::string postgres;
};

constexpr int kStaff = 2'000;

std::string SizeLabel(int64_t lines) {
  if (lines % 1'000'000 == 0) return std::to_string(lines / 1'000'000) + "M";
  if (lines % 1'000 == 0) return std::to_string(lines / 1'000) + "k";
  return std::to_string(lines);
}

// Both sides give the same balance for every member (and the same "not
// found" for those who have left), or the program stops.
template <typename A, typename B>
void CheckSameBalances(const std::string& what, A& a, B& b) {
  int found = 0;
  for (int n = 0; n < kStaff; ++n) {
    const std::string card = CardNumber(n);
    const Balance first = a.Look(card);
    const Balance second = b.Look(card);
    if (first != second) {
      Fail(what + ": member " + card + " has the balance " + first +
           " on one side but " + second + " on the other");
    }
    if (first != "-") ++found;
  }
  if (found == 0) Fail(what + ": no member was found at all");
  std::printf("%s: the same balance for all %d members (%d found)\n",
              what.c_str(), kStaff, found);
  std::fflush(stdout);
}

// The cards of the members of allowance type `t` (0 D, 1 M, 2 Y) in an order
// drawn from `seed`, and a cursor that hands them out round after round.
class MemberCycle {
 public:
  MemberCycle(int t, uint64_t seed) : random_(seed + static_cast<uint64_t>(t)) {
    for (int n = t; n < kStaff; n += 3) cards_.push_back(CardNumber(n));
    std::shuffle(cards_.begin(), cards_.end(), random_);
  }
  // The next `count` cards; after the last card the order is drawn anew.
  std::vector<std::string> Next(int count) {
    std::vector<std::string> next;
    while (static_cast<int>(next.size()) < count) {
      if (position_ == cards_.size()) {
        std::shuffle(cards_.begin(), cards_.end(), random_);
        position_ = 0;
      }
      next.push_back(cards_[position_++]);
    }
    return next;
  }
  size_t size() const { return cards_.size(); }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> cards_;
  size_t position_ = 0;
};

// The seconds per lookup of `cards`, looked up in turn.
template <typename Lookup>
double TimeLookups(Lookup& lookup, const std::vector<std::string>& cards) {
  const auto start = std::chrono::steady_clock::now();
  size_t sink = 0;
  for (const std::string& card : cards) sink += lookup.Look(card).size();
  const auto end = std::chrono::steady_clock::now();
  if (sink == 0) Fail("no lookup gave a balance");
  return std::chrono::duration<double>(end - start).count() /
         static_cast<double>(cards.size());
}

// One case: the members of type `t` in rounds of `options.lookups`, both
// sides on the same cards in each round.
template <typename A, typename B>
Paired RunCase(const std::string& name, int t, const Options& options, A& a,
               B& b) {
  MemberCycle cycle(t, options.seed);
  // Enough lookups a round for about --round-ms on the library's side, and
  // enough rounds' worth to look every member up at least once.
  int lookups = options.lookups;
  if (lookups == 0) {
    const double each = TimeLookups(a, cycle.Next(20));
    lookups = static_cast<int>(options.round_ms / 1e3 / each);
  }
  const int per_cycle =
      static_cast<int>((cycle.size() + options.rounds - 1) / options.rounds);
  lookups = std::clamp(std::max(lookups, per_cycle), 1, 2'000);
  std::printf("%s: %d lookups a round\n", name.c_str(), lookups);
  std::fflush(stdout);
  std::vector<std::string> cards;
  return Interleave(
      name, options.rounds, options.seed,
      [&] {
        cards = cycle.Next(lookups);
        return TimeLookups(a, cards);
      },
      [&] { return TimeLookups(b, cards); });
}

// A case, or a store and adapter, that --only names (a part of its name; for a
// store and adapter also the name of one of its cases).
bool Selected(const Options& options, const std::string& name) {
  return options.only.empty() || name.find(options.only) != std::string::npos ||
         options.only.rfind(name + "/", 0) == 0;
}

const char* const kTypeNames[] = {"D", "M", "Y"};

// Library against floor, SQLite and ODBC, at each size.
bool RunRatios(const Options& options) {
  bool all_hold = true;
  std::vector<Paired> results;
  for (int64_t lines : options.sizes) {
    const StoreSize size{lines, kStaff, 1, options.shape};
    const std::string path = EnsureStore(options.store_dir, size, false);
    const std::string label = SizeLabel(lines);
    auto run = [&](const std::string& adapter, auto& project, auto& floor) {
      if (!Selected(options, adapter + "/" + label)) return;
      CheckSameBalances(adapter + "/" + label, project, floor);
      for (int t = 0; t < 3; ++t) {
        const std::string name = adapter + "/" + label + "/" + kTypeNames[t];
        if (!Selected(options, name)) continue;
        results.push_back(RunCase(name, t, options, project, floor));
      }
    };
    {
      ProjectLookup project(OpenSqlite(path));
      RawSqliteLookup floor(path);
      run("sqlite", project, floor);
    }
    {
      ProjectLookup project(
          db::OdbcConnection::Open(SqliteOdbcConnectionString(path)));
      RawOdbcLookup floor(SqliteOdbcConnectionString(path));
      run("odbc", project, floor);
    }
  }
  std::printf("\n");
  PrintHeader("library", "floor");
  for (const Paired& paired : results) all_hold &= PrintRow(paired, 1.05);
  return all_hold;
}

// The library on each store without and with the lookup indexes.
bool RunCurve(const Options& options) {
  std::vector<Paired> results;
  for (int64_t lines : options.sizes) {
    const StoreSize size{lines, kStaff, 1, options.shape};
    const std::string plain_path = EnsureStore(options.store_dir, size, false);
    const std::string indexed_path = EnsureStore(options.store_dir, size, true);
    const std::string label = SizeLabel(lines);
    auto run = [&](const std::string& backend,
                   std::shared_ptr<db::Connection> with,
                   std::shared_ptr<db::Connection> without) {
      if (!Selected(options, backend + "/" + label)) return;
      ProjectLookup indexed(std::move(with));
      ProjectLookup plain(std::move(without));
      CheckSameBalances(backend + "/" + label + " without and with indexes",
                        plain, indexed);
      for (int t = 0; t < 3; ++t) {
        const std::string name = backend + "/" + label + "/" + kTypeNames[t];
        if (!Selected(options, name)) continue;
        results.push_back(RunCase(name, t, options, indexed, plain));
      }
    };
    run("sqlite", OpenSqlite(indexed_path), OpenSqlite(plain_path));
    if (!options.postgres.empty()) {
      const std::string database = std::string("store_") +
                                   ShapeName(options.shape) + "_" +
                                   std::to_string(lines);
      run("postgres",
          db::OdbcConnection::Open(options.postgres + ";Database=" + database +
                                   "_indexed"),
          db::OdbcConnection::Open(options.postgres + ";Database=" + database));
    }
  }
  std::printf("\n");
  PrintHeader("indexed", "plain");
  for (const Paired& paired : results) PrintRow(paired, 0);
  return true;
}

// What the indexes cost the host's writes: bills of five lines each written
// to a copy of each store, a transaction a bill as a till writes them,
// without and with the indexes in turn; and what they add to the file.
bool RunWrites(const Options& options) {
  namespace fs = std::filesystem;
  std::vector<Paired> results;
  std::vector<std::string> sizes;
  for (int64_t lines : options.sizes) {
    const StoreSize size{lines, kStaff, 1, options.shape};
    const std::string plain_path = EnsureStore(options.store_dir, size, false);
    const std::string indexed_path = EnsureStore(options.store_dir, size, true);
    const std::string label = SizeLabel(lines);
    if (!Selected(options, "writes/" + label)) continue;
    const std::string plain_copy = plain_path + ".writes";
    const std::string indexed_copy = indexed_path + ".writes";
    fs::copy_file(plain_path, plain_copy, fs::copy_options::overwrite_existing);
    fs::copy_file(indexed_path, indexed_copy,
                  fs::copy_options::overwrite_existing);
    char text[160];
    std::snprintf(text, sizeof text, "%s: %.1f MB without, %.1f MB with",
                  label.c_str(),
                  static_cast<double>(fs::file_size(plain_path)) / 1e6,
                  static_cast<double>(fs::file_size(indexed_path)) / 1e6);
    sizes.push_back(text);
    {
      auto plain = db::SqliteConnection::Open(
          plain_copy, db::SqliteConnection::Mode::kReadWrite);
      auto indexed = db::SqliteConnection::Open(
          indexed_copy, db::SqliteConnection::Mode::kReadWrite);
      int64_t next_bill = 100'000'000;
      constexpr int kBillsARound = 20;
      constexpr int kLines = 5;
      // The seconds per bill line of kBillsARound bills, each bill and its
      // lines in a transaction of their own.
      auto write = [&](db::SqliteConnection& store, int64_t first_bill) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBillsARound; ++b) {
          const int64_t trsno = first_bill + b;
          store.ExecuteScript("begin");
          store.Execute("insert into kelm_eod_bills values (?, ?, 0)",
                        {trsno, std::string(kBusinessDate)});
          const std::string staff =
              "S" + std::to_string(100'000 + trsno % kStaff).substr(1);
          for (int l = 0; l < kLines; ++l) {
            store.Execute(
                "insert into kelm_eod_generaldetails values (?, 'D', 'STF', "
                "?, ?)",
                {trsno, staff, std::string("12.50")});
          }
          store.ExecuteScript("commit");
        }
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(end - start).count() /
               (kBillsARound * kLines);
      };
      int64_t round_bill = next_bill;
      results.push_back(Interleave(
          "writes/" + label, options.rounds, options.seed,
          [&] {
            round_bill = next_bill;
            next_bill += kBillsARound;
            return write(*indexed, round_bill);
          },
          [&] { return write(*plain, round_bill); }));
    }
    fs::remove(plain_copy);
    fs::remove(indexed_copy);
  }
  std::printf("\nA bill line written (a bill of five lines a transaction):\n");
  PrintHeader("indexed", "plain");
  for (const Paired& paired : results) PrintRow(paired, 0);
  std::printf("Store files without and with the lookup indexes:\n");
  for (const std::string& line : sizes) std::printf("  %s\n", line.c_str());
  return true;
}

bool ParseSizes(const std::string& text, std::vector<int64_t>* sizes) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    int64_t scale = 1;
    if (!item.empty() && (item.back() == 'k' || item.back() == 'M')) {
      scale = item.back() == 'k' ? 1'000 : 1'000'000;
      item.pop_back();
    }
    char* rest = nullptr;
    const long long value = std::strtoll(item.c_str(), &rest, 10);
    if (item.empty() || *rest != '\0' || value <= 0) return false;
    sizes->push_back(value * scale);
    start = end + 1;
  }
  return !sizes->empty();
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: kelmacc-bench-lookup [--curve | --writes] [--make-stores] "
      "[--store-dir=DIR] "
      "[--shape=store|uniform] [--sizes=10k,100k,1M] [--rounds=N] "
      "[--lookups=N] [--round-ms=N] [--seed=N] [--only=TEXT] "
      "[--page-cache-kib=N] "
      "[--postgres=CONNECTION-PREFIX]\n");
  return 2;
}

}  // namespace
}  // namespace kelmacc::bench

int main(int argc, char** argv) {
  using namespace kelmacc::bench;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    const std::string key = arg.substr(0, equals);
    const std::string value =
        equals == std::string::npos ? "" : arg.substr(equals + 1);
    auto number = [&](long long low) {
      char* rest = nullptr;
      const long long n = std::strtoll(value.c_str(), &rest, 10);
      if (value.empty() || *rest != '\0' || n < low) std::exit(Usage());
      return n;
    };
    if (arg == "--curve") {
      options.curve = true;
    } else if (arg == "--writes") {
      options.writes = true;
    } else if (arg == "--make-stores") {
      options.make_only = true;
    } else if (key == "--store-dir") {
      options.store_dir = value;
    } else if (key == "--shape") {
      if (!ParseShape(value, &options.shape)) return Usage();
    } else if (key == "--sizes") {
      if (!ParseSizes(value, &options.sizes)) return Usage();
    } else if (key == "--rounds") {
      options.rounds = static_cast<int>(number(1));
    } else if (key == "--lookups") {
      options.lookups = static_cast<int>(number(1));
    } else if (key == "--round-ms") {
      options.round_ms = static_cast<double>(number(1));
    } else if (key == "--seed") {
      options.seed = static_cast<uint64_t>(number(0));
    } else if (key == "--only") {
      options.only = value;
    } else if (key == "--page-cache-kib") {
      page_cache_kib = static_cast<int>(number(1));
    } else if (key == "--postgres") {
      options.postgres = value;
    } else {
      return Usage();
    }
  }
  if (options.sizes.empty()) {
    options.sizes =
        options.curve || options.writes
            ? std::vector<int64_t>{10'000, 100'000, 1'000'000, 4'000'000}
            : std::vector<int64_t>{10'000, 100'000, 1'000'000};
  }
  if (options.make_only) {
    try {
      for (int64_t lines : options.sizes) {
        const StoreSize size{lines, kStaff, 1, options.shape};
        const std::string path = EnsureStore(options.store_dir, size, false);
        if (options.curve) EnsureStore(options.store_dir, size, true);
        std::printf("store %lld %s\n", static_cast<long long>(lines),
                    path.c_str());
      }
    } catch (const kelmacc::Error& e) {
      Fail(e.description());
    }
    return 0;
  }
  std::printf(
      "stores: shape %s, %d staff, seed 1; %d rounds a case, seed %llu\n",
      ShapeName(options.shape), kStaff, options.rounds,
      static_cast<unsigned long long>(options.seed));
  PrintMachineState("before");
  bool holds = true;
  try {
    holds = options.writes  ? RunWrites(options)
            : options.curve ? RunCurve(options)
                            : RunRatios(options);
  } catch (const kelmacc::Error& e) {
    Fail(e.description());
  }
  PrintMachineState("after");
  return holds ? 0 : 1;
}
