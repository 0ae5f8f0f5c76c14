// One set of tests for every adapter of the database layer: what the lookup
// relies on of a connection and its record sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/db/connection.h"
#if KELMACC_WITH_ADO
#include <windows.h>
// windows.h comes first: the headers below build on it.
#include <objbase.h>

#include "com/ado_connection.h"
#include "com/tests/ado_double_client.h"
#endif
#if KELMACC_WITH_POSTGRES
#include "support/postgres.h"
#endif
#include "support/error_of.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using db::Connection;
using db::Parameter;
using db::Value;

// An adapter, how it opens a store holding the schema and `rows` (`dir` is a
// fresh directory for files), and how the store's schema is changed behind
// the connection's back (by another connection where the adapter's is
// read-only).
struct Adapter {
  const char* name;
  std::function<std::shared_ptr<Connection>(const std::string& dir,
                                            const std::string& rows)>
      open;
  std::function<void(const std::string& dir, Connection& connection,
                     const std::string& script)>
      change;
};

// Whether the adapter reaches the store through the SQLite ODBC driver.
bool OverTheSqliteOdbcDriver(const Adapter& adapter) {
  const std::string name = adapter.name;
  return name == "OdbcSqliteDriver" || name == "AdoDouble";
}

// The ADO adapter keeps no statements of its own: it makes an ADODB.Command
// for every command and leaves what is prepared to ADO and its provider.
bool KeepsStatements(const Adapter& adapter) {
  return std::string(adapter.name) != "AdoDouble";
}

void ChangeSqliteFile(const std::string& dir, Connection&,
                      const std::string& script) {
  testing::ChangeSqliteStoreFile(dir + "/store.db", script);
}

size_t CachedStatements(Connection& connection) {
#if KELMACC_WITH_SQLITE
  if (auto* sqlite = dynamic_cast<db::SqliteConnection*>(&connection)) {
    return sqlite->cached_statements();
  }
#endif
#if KELMACC_WITH_ODBC
  return dynamic_cast<db::OdbcConnection&>(connection).cached_statements();
#else
  ADD_FAILURE() << "not an adapter of this build";
  return 0;
#endif
}

size_t CacheCapacity(Connection& connection) {
#if KELMACC_WITH_SQLITE
#if KELMACC_WITH_ODBC
  if (dynamic_cast<db::SqliteConnection*>(&connection) == nullptr) {
    return db::OdbcConnection::kStatementCacheCapacity;
  }
#endif
  (void)connection;
  return db::SqliteConnection::kStatementCacheCapacity;
#else
  (void)connection;
  return db::OdbcConnection::kStatementCacheCapacity;
#endif
}

void PrintTo(const Adapter& adapter, std::ostream* out) {
  *out << adapter.name;
}

const char kRows[] = R"sql(
  insert into dral_mt_staff values ('1001', 'S001', 'Alice', 'D', 100.00, 0);
  insert into dral_mt_staff values ('10''01', 'S002', null, 'M', 100.005, 0);
  insert into dral_mt_staff values ('', 'S003', '', null, 0, 0);
  insert into kelm_eod_bills values (1, '2014-03-15', 0);
  insert into kelm_eod_bills values (2, '2014-03-15 10:30:00', 0);
  insert into kelm_eod_bills values (3, '2013-12-31', 0);
)sql";

class DbContractTest : public ::testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override { connection_ = GetParam().open(dir_.path(), kRows); }
  std::unique_ptr<db::Recordset> Run(const std::string& command,
                                     const std::vector<Parameter>& p = {}) {
    return connection_->Execute(command, p);
  }
  template <typename Call>
  Error ErrorOf(Call&& call,
                std::source_location where = std::source_location::current()) {
    return testing::ErrorOf(std::forward<Call>(call), where);
  }

  testing::TempDir dir_;
  std::shared_ptr<Connection> connection_;
};

TEST_P(DbContractTest, PositionedOnTheFirstRowWithEof) {
  auto rows = Run("select StaffCode from dral_mt_staff order by StaffCode");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("StaffCode").AsText(), "S001");
  rows->MoveNext();
  EXPECT_EQ(rows->Field("StaffCode").AsText(), "S002");
  rows->MoveNext();
  rows->MoveNext();
  EXPECT_TRUE(rows->Eof());
  rows->Close();
  EXPECT_TRUE(Run("select * from dral_mt_staff where 1=0")->Eof());
}

TEST_P(DbContractTest, FieldNamesIgnoreLetterCase) {
  auto rows = Run("select * from dral_mt_staff where StaffCode='S001'");
  EXPECT_EQ(rows->Field("staffname").AsText(), "Alice");
  EXPECT_EQ(rows->Field("STAFFNAME").AsText(), "Alice");
  EXPECT_EQ(rows->Field("msrcardno").AsText(), "1001");
}

TEST_P(DbContractTest, NullIsToldApartFromEmptyTextAndZero) {
  auto rows = Run("select * from dral_mt_staff where StaffCode='S003'");
  EXPECT_EQ(rows->Field("posallowancetype").kind(), Value::Kind::kNull);
  EXPECT_EQ(rows->Field("StaffName").kind(), Value::Kind::kText);
  EXPECT_EQ(rows->Field("StaffName").AsText(), "");
  EXPECT_EQ(rows->Field("MSRCardNo").AsText(), "");
  EXPECT_FALSE(rows->Field("posstaffallowance").IsNull());
  EXPECT_EQ(rows->Field("posstaffallowance").AsCurrency(), Currency());
  EXPECT_EQ(ErrorOf([&] { rows->Field("posallowancetype").AsText(); }).number(),
            kInvalidUseOfNull);
}

TEST_P(DbContractTest, MoneyValuesConvertToCurrencyExactly) {
  auto rows =
      Run("select posstaffallowance from dral_mt_staff order by StaffCode");
  EXPECT_EQ(rows->Field("posstaffallowance").AsCurrency().raw(), 1000000);
  rows->MoveNext();
  EXPECT_EQ(rows->Field("posstaffallowance").AsCurrency().raw(), 1000050);
}

TEST_P(DbContractTest, TextAndIntegerParametersAreBound) {
  // A quote in a parameter is an ordinary character.
  auto rows = Run("select StaffCode from dral_mt_staff where MSRCardNo=?",
                  {std::string("10'01")});
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("StaffCode").AsText(), "S002");
  EXPECT_TRUE(Run("select * from dral_mt_staff where MSRCardNo=?",
                  {std::string("1001' or '1'='1")})
                  ->Eof());
  auto counted =
      Run("select count(*) as N from kelm_eod_bills where trsno > ? and "
          "trsdate = ?",
          {int64_t{0}, std::string("2014-03-15")});
  EXPECT_EQ(counted->Field("N").AsCurrency(), Currency::FromUnits(1));
}

TEST_P(DbContractTest, DateParametersMatchTheDayAtMidnight) {
  // Bill 1 is dated 2014-03-15, bill 2 at 10:30 that day, bill 3 on
  // 2013-12-31: a date compares equal to a datetime at midnight only.
  struct Case {
    db::Date date;
    const char* bills;
  };
  for (const Case& c : {Case{{2014, 3, 15}, "1"}, Case{{2013, 12, 31}, "3"},
                        Case{{2014, 3, 16}, ""}, Case{{2014, 1, 3}, ""}}) {
    auto rows =
        Run("select trsno from kelm_eod_bills where trsdate = ?", {c.date});
    std::string found;
    for (; !rows->Eof(); rows->MoveNext())
      found += rows->Field("trsno").AsText();
    EXPECT_EQ(found, c.bills) << db::IsoText(c.date);
  }
}

// Whether the adapter's store runs the library's SQLite stand-ins (month(),
// year(), sum()).
bool RunsTheSqliteStandIns(const Adapter& adapter) {
  return std::string(adapter.name).rfind("OdbcPostgres", 0) != 0;
}

// The day condition of the lookup: a bill counts from the business date's
// midnight up to the next day's, the two dates bound as date parameters,
// whatever the time of day and in each form a store writes it in.
TEST_P(DbContractTest, TheDayRunsFromItsMidnightToTheNextOnes) {
  GetParam().change(dir_.path(), *connection_, R"sql(
    insert into kelm_eod_bills values (11, '2014-03-15', 0);
    insert into kelm_eod_bills values (12, '2014-03-15 00:00:00', 0);
    insert into kelm_eod_bills values (13, '2014-03-15 10:30:00', 0);
    insert into kelm_eod_bills values (14, '2014-03-15T10:30:00', 0);
    insert into kelm_eod_bills values (15, '2014-03-15 23:59:59.997', 0);
    insert into kelm_eod_bills values (16, '2014-03-16 00:00:00', 0);
    insert into kelm_eod_bills values (17, '2014-03-16', 0);
    insert into kelm_eod_bills values (18, '2014-03-14 23:59:59.997', 0);
    insert into kelm_eod_bills values (19, '2014-03-14', 0);
    insert into kelm_eod_bills values (20, '2014-12-31 23:59:59.997', 0);
    insert into kelm_eod_bills values (21, '2015-01-01', 0);
  )sql");
  struct Case {
    db::Date day;
    db::Date next;
    const char* bills;
  };
  for (const Case& c : {Case{{2014, 3, 15}, {2014, 3, 16}, "1112131415"},
                        Case{{2014, 3, 16}, {2014, 3, 17}, "1617"},
                        Case{{2014, 3, 14}, {2014, 3, 15}, "1819"},
                        Case{{2014, 12, 31}, {2015, 1, 1}, "20"}}) {
    auto rows = Run(
        "select trsno from kelm_eod_bills where trsno > 10 and trsdate >= ? "
        "and trsdate < ? order by trsno",
        {c.day, c.next});
    std::string found;
    for (; !rows->Eof(); rows->MoveNext())
      found += rows->Field("trsno").AsText();
    EXPECT_EQ(found, c.bills) << db::IsoText(c.day);
  }
  // Month and year agree with the day on every form.
  auto month =
      Run("select count(*) as N from kelm_eod_bills where trsno > 10 and "
          "month(trsdate) = 3 and year(trsdate) = 2014");
  EXPECT_EQ(month->Field("N").AsText(), "9");
}

// SQLite keeps any text in a money column: the stand-in sum fails on one
// that is no number, as a sum over a typed column cannot meet it. PostgreSQL
// refuses such a text when it is written.
TEST_P(DbContractTest, ASumOverAnAmountThatIsNoNumberFails) {
  if (!RunsTheSqliteStandIns(GetParam())) {
    GTEST_SKIP() << "a typed money column holds numbers only";
  }
  GetParam().change(dir_.path(), *connection_, R"sql(
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'T1', 2.5);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'T1', 'xyz');
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'T2', 2.5);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'T2', 1);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'T2', null);
  )sql");
  const std::string sum =
      "select coalesce(sum(amount), 0) as TAmount from "
      "kelm_eod_generaldetails where staffpurchasecode = ?";
  const Error e = ErrorOf([&] { Run(sum, {std::string("T1")}); });
  EXPECT_EQ(e.number(), kDatabaseError);
  EXPECT_NE(e.description().find(db::kAmountNotANumber), std::string::npos)
      << e.description();
  EXPECT_NE(e.description().find("'xyz'"), std::string::npos)
      << e.description();
  EXPECT_EQ(Run(sum, {std::string("T2")})->Field("TAmount").AsCurrency(),
            Currency::FromDecimalText("3.5"));
}

TEST_P(DbContractTest, ADateThatDoesNotExistIsRefusedBeforeTheCommandRuns) {
  for (const db::Date& date :
       {db::Date{2014, 2, 29}, db::Date{2014, 13, 1}, db::Date{2014, 4, 31},
        db::Date{0, 1, 1}, db::Date{10000, 1, 1}, db::Date{2014, 1, 0}}) {
    const Error e = ErrorOf([&] {
      Run("select count(*) as N from kelm_eod_bills where trsdate = ?", {date});
    });
    EXPECT_EQ(e.number(), kDatabaseError) << db::IsoText(date);
    EXPECT_NE(e.description().find("not a calendar date"), std::string::npos)
        << e.description();
  }
  // 29 February of a leap year exists.
  EXPECT_TRUE(Run("select trsno from kelm_eod_bills where trsdate = ?",
                  {db::Date{2016, 2, 29}})
                  ->Eof());
}

TEST_P(DbContractTest, MonthAndYearFunctions) {
  auto rows = Run(
      "select count(*) as N from kelm_eod_bills where month(trsdate) = ? and "
      "year(trsdate) = ?",
      {int64_t{3}, int64_t{2014}});
  EXPECT_EQ(rows->Field("N").AsCurrency(), Currency::FromUnits(2));
  auto dec =
      Run("select month(trsdate) as M, year(trsdate) as Y from "
          "kelm_eod_bills where trsno = 3");
  EXPECT_EQ(dec->Field("M").AsText(), "12");
  EXPECT_EQ(dec->Field("Y").AsText(), "2013");
  auto null_date = Run("select month(null) as M");
  EXPECT_TRUE(null_date->Field("M").IsNull());
}

// month() and year() of a text convert it as SQL Server does, and fail where
// SQL Server's conversion fails, instead of giving a number.
TEST_P(DbContractTest, MonthAndYearFailWhereTheDateConversionFails) {
  struct Case {
    const char* text;
    int month;  // 0: the conversion fails
    int year;
    bool iso = true;  // false: the SQLite stand-ins fail on it
  };
  constexpr bool kNotIso = false;
  const Case cases[] = {
      {"2014-03-15", 3, 2014},
      {"2016-02-29", 2, 2016},
      {"2000-02-29", 2, 2000},
      // Where the day condition, comparing texts, would miss the bill's day
      // on SQLite, the stand-ins fail too; the PostgreSQL server reads them.
      {"2014/12/31", 12, 2014, kNotIso},
      {"2014-3-5", 3, 2014, kNotIso},
      {" 2014-03-15", 3, 2014, kNotIso},
      {"2014-03-15 10:30:00", 3, 2014},
      {"2014-03-15T23:59:59.997", 3, 2014},
      {"2014-03-15 23:59:59.997  ", 3, 2014},
      {"2014-03-15 10:30", 3, 2014},
      {"0001-01-01", 1, 1},
      {"9999-12-31 23:59:59", 12, 9999},
      {"2014-02-31", 0, 0},
      {"2014-04-31", 0, 0},
      {"2013-02-29", 0, 0},
      {"1900-02-29", 0, 0},
      {"0000-01-01", 0, 0},
      {"2014-13-01", 0, 0},
      {"2014-00-10", 0, 0},
      {"2014-03-00", 0, 0},
      {"10000-01-01", 0, 0},
      {"2014-03-15 24:00:00", 0, 0},
      {"2014-03-15 10:60", 0, 0},
      {"2014-03-15 xyz", 0, 0},
      {"15/03/2014", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const char* part : {"month", "year"}) {
      const std::string query =
          std::string("select ") + part + "('" + c.text + "') as P";
      if (c.month == 0 || (!c.iso && RunsTheSqliteStandIns(GetParam()))) {
        EXPECT_EQ(ErrorOf([&] { Run(query)->Field("P"); }).number(),
                  kDatabaseError)
            << part;
      } else {
        EXPECT_EQ(
            Run(query)->Field("P").AsText(),
            std::to_string(std::string(part) == "month" ? c.month : c.year))
            << part;
      }
    }
  }
}

TEST_P(DbContractTest, CoalescedSumIsZeroWhenNoRowQualifies) {
  auto rows =
      Run("select coalesce(sum(amount), 0) as TAmount from "
          "kelm_eod_generaldetails where staffpurchasecode = ?",
          {std::string("nobody")});
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("TAmount").AsCurrency(), Currency());
}

TEST_P(DbContractTest, ASecondCommandRunsWhileARecordSetIsOpen) {
  auto first = Run("select * from dral_mt_staff order by StaffCode");
  auto second = Run("select count(*) as N from kelm_eod_bills");
  EXPECT_EQ(second->Field("N").AsCurrency(), Currency::FromUnits(3));
  second->Close();
  EXPECT_EQ(first->Field("StaffCode").AsText(), "S001");
  first->Close();
}

TEST_P(DbContractTest, ASecondRunOfTheSameTextWhileItsRecordSetIsOpen) {
  const std::string query =
      "select StaffCode from dral_mt_staff where MSRCardNo=?";
  auto first = Run(query, {std::string("1001")});
  auto second = Run(query, {std::string("10'01")});
  EXPECT_EQ(second->Field("StaffCode").AsText(), "S002");
  EXPECT_EQ(first->Field("StaffCode").AsText(), "S001");
  second->Close();
  first->Close();
}

// The statement kept for a text is run again with the new values, never with
// the old ones or with the old result.
TEST_P(DbContractTest, TheSameTextWithNewParametersGivesNewResults) {
  const std::string query =
      "select StaffCode, StaffName from dral_mt_staff where MSRCardNo=?";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1001", "S001"}, {"10'01", "S002"}, {"1001", "S001"}, {"", "S003"}};
  for (const auto& [card, staff_code] : cases) {
    auto rows = Run(query, {card});
    ASSERT_FALSE(rows->Eof()) << card;
    EXPECT_EQ(rows->Field("StaffCode").AsText(), staff_code) << card;
    rows->Close();
  }
  EXPECT_TRUE(Run(query, {std::string("none")})->Eof());
  const std::string counted =
      "select count(*) as N from kelm_eod_bills where year(trsdate) = ?";
  EXPECT_EQ(Run(counted, {int64_t{2014}})->Field("N").AsCurrency(),
            Currency::FromUnits(2));
  EXPECT_EQ(Run(counted, {int64_t{2013}})->Field("N").AsCurrency(),
            Currency::FromUnits(1));
  EXPECT_EQ(Run(counted, {int64_t{2012}})->Field("N").AsCurrency(), Currency());
}

// A computed column whose first run gave a whole number gives a fraction on
// a later run of the kept statement in full (the SQLite driver describes such
// a column by its first value).
TEST_P(DbContractTest, AKeptSumGivesFractionsAfterAWholeNumber) {
  GetParam().change(dir_.path(), *connection_,
                    "insert into kelm_eod_generaldetails values "
                    "(1, 'D', 'STF', 'S001', 12.34);");
  const std::string query =
      "select coalesce(sum(amount), 0) as TAmount from "
      "kelm_eod_generaldetails where staffpurchasecode = ?";
  EXPECT_EQ(Run(query, {std::string("nobody")})->Field("TAmount").AsCurrency(),
            Currency());
  EXPECT_EQ(Run(query, {std::string("S001")})->Field("TAmount").AsCurrency(),
            Currency::FromDecimalText("12.34"));
}

// A kept statement reads its columns into buffers of a fixed size and fills
// its parameters' buffers anew on every run: texts longer than either still
// arrive whole, short ones after long ones keep nothing of the long ones.
TEST_P(DbContractTest, LongTextsPassAKeptStatementWhole) {
  const std::string long_code(100, 'k');
  const std::string medium(300, 'm');
  const std::string huge = std::string(2999, 'h') + "!";
  GetParam().change(dir_.path(), *connection_,
                    "create table kelm_notes (code varchar(200), note "
                    "varchar(6000));"
                    "insert into kelm_notes values ('a', 'abc');"
                    "insert into kelm_notes values ('" +
                        long_code + "', '" + medium +
                        "');"
                        "insert into kelm_notes values ('b', '" +
                        huge + "');");
  const std::string query = "select note from kelm_notes where code = ?";
  const struct {
    std::string code;
    std::string note;
  } cases[] = {{"a", "abc"}, {long_code, medium}, {"b", huge},
               {"a", "abc"}, {long_code, medium}, {"a", "abc"}};
  for (const auto& c : cases) {
    auto rows = Run(query, {c.code});
    ASSERT_FALSE(rows->Eof()) << c.code.size();
    EXPECT_EQ(rows->Field("note").AsText(), c.note) << c.code.size();
  }
  EXPECT_TRUE(Run(query, {long_code + "k"})->Eof());
}

// A table dropped and made again with other columns after a text was run:
// the text then fails while the table is missing and afterwards reads the
// new table.
TEST_P(DbContractTest, AChangedSchemaIsPickedUpByAKeptStatement) {
  const std::string query = "select * from kelm_eod_bills where trsno = ?";
  EXPECT_EQ(Run(query, {int64_t{3}})->Field("trsdate").AsText().substr(0, 10),
            "2013-12-31");
  GetParam().change(dir_.path(), *connection_, "drop table kelm_eod_bills;");
  const Error missing = ErrorOf([&] { Run(query, {int64_t{3}}); });
  EXPECT_EQ(missing.number(), kDatabaseError);
  EXPECT_NE(missing.description().find("kelm_eod_bills"), std::string::npos)
      << missing.description();
  GetParam().change(dir_.path(), *connection_,
                    "create table kelm_eod_bills (trsno int, till "
                    "varchar(4), voidstatus int);"
                    "insert into kelm_eod_bills values (3, 'T7', 1);");
  auto rows = Run(query, {int64_t{3}});
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("till").AsText(), "T7");
  EXPECT_EQ(ErrorOf([&] { rows->Field("trsdate"); }).number(), kItemNotFound);
}

// Also when the change is a column added to a table whose statement is kept
// and has run before: "select *" then returns the new column.
TEST_P(DbContractTest, AnAddedColumnShowsInAKeptSelectStar) {
  if (OverTheSqliteOdbcDriver(GetParam())) {
    GTEST_SKIP() << "The SQLite ODBC driver reports the columns of a table "
                    "as they were when the connection first read them for "
                    "\"select *\", also in a statement prepared after the "
                    "change; nothing an adapter can mend.";
  }
  const std::string query = "select * from kelm_eod_bills where trsno = ?";
  EXPECT_EQ(ErrorOf([&] { Run(query, {int64_t{1}})->Field("till"); }).number(),
            kItemNotFound);
  GetParam().change(dir_.path(), *connection_,
                    "alter table kelm_eod_bills add till varchar(4);"
                    "update kelm_eod_bills set till = 'T1' where trsno = 1;");
  EXPECT_EQ(Run(query, {int64_t{1}})->Field("till").AsText(), "T1");
}

// A table made anew with its columns in another order between two runs of a
// kept statement: the names go with the right values.
TEST_P(DbContractTest, ATableMadeAnewInAnotherOrderReadsByTheNewNames) {
  const std::string query =
      "select trsno, voidstatus from kelm_eod_bills where trsno = ?";
  EXPECT_EQ(Run(query, {int64_t{1}})->Field("voidstatus").AsText(), "0");
  GetParam().change(dir_.path(), *connection_,
                    "drop table kelm_eod_bills;"
                    "create table kelm_eod_bills (voidstatus int, trsno int);"
                    "insert into kelm_eod_bills values (7, 1);");
  auto rows = Run(query, {int64_t{1}});
  EXPECT_EQ(rows->Field("voidstatus").AsText(), "7");
  EXPECT_EQ(rows->Field("trsno").AsText(), "1");
}

TEST_P(DbContractTest, AnInvalidCommandIsNotKeptAndFailsEachTime) {
  if (!KeepsStatements(GetParam())) {
    GTEST_SKIP() << "the adapter keeps no statements";
  }
  const size_t before = CachedStatements(*connection_);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ErrorOf([&] { Run("selec nothing"); }).number(), kDatabaseError);
    EXPECT_EQ(CachedStatements(*connection_), before);
  }
  EXPECT_FALSE(Run("select * from dral_mt_staff")->Eof());
}

TEST_P(DbContractTest, TheStatementCacheIsBounded) {
  if (!KeepsStatements(GetParam())) {
    GTEST_SKIP() << "the adapter keeps no statements";
  }
  const size_t capacity = CacheCapacity(*connection_);
  for (size_t n = 0; n < 3 * capacity; ++n) {
    auto rows = Run("select count(*) + " + std::to_string(n) +
                        " as N from dral_mt_staff where StaffCode <> ?",
                    {std::string("S001")});
    EXPECT_EQ(rows->Field("N").AsCurrency(),
              Currency::FromUnits(static_cast<int64_t>(n) + 2));
    EXPECT_LE(CachedStatements(*connection_), capacity);
  }
  EXPECT_EQ(CachedStatements(*connection_), capacity);
  // The first text was dropped long ago and is prepared again.
  EXPECT_EQ(Run("select count(*) + 0 as N from dral_mt_staff where "
                "StaffCode <> ?",
                {std::string("S002")})
                ->Field("N")
                .AsCurrency(),
            Currency::FromUnits(2));
}

TEST_P(DbContractTest, FailuresCarryTheDriversMessage) {
  const Error missing = ErrorOf([&] { Run("select * from no_such_table"); });
  EXPECT_EQ(missing.number(), kDatabaseError);
  EXPECT_NE(missing.description().find("no_such_table"), std::string::npos)
      << missing.description();
  EXPECT_EQ(ErrorOf([&] { Run(""); }).number(), kDatabaseError);
  EXPECT_EQ(ErrorOf([&] { Run("selec nothing"); }).number(), kDatabaseError);
}

// With ADO's numbers, and descriptions that say what went wrong.
TEST_P(DbContractTest, RecordSetErrors) {
  auto rows = Run("select StaffCode from dral_mt_staff where 1=0");
  struct Case {
    const char* what;
    std::function<void()> action;
    int32_t number;
    const char* text;  // part of the description
  };
  const Case cases[] = {
      {"past the end", [&] { rows->Field("StaffCode"); }, kNoCurrentRecord,
       "current record"},
      {"no such field", [&] { rows->Field("nosuchcolumn"); }, kItemNotFound,
       "Item"},
      {"closed",
       [&] {
         rows->Close();
         rows->Eof();
       },
       kObjectClosed, "closed"},
  };
  for (const Case& c : cases) {
    const Error e = ErrorOf(c.action);
    EXPECT_EQ(e.number(), c.number) << c.what;
    EXPECT_NE(e.description().find(c.text), std::string::npos)
        << c.what << ": " << e.description();
  }
}

// Another program writing the store holds every reader off. A lock shorter
// than the library's bound is waited out; a longer one fails with the busy
// cause (the window tells the cashier to try again) once the bound has passed
// and well within a second after it, on a command run before (its statement
// kept) and on a new one. The lock is another connection's, let go by another
// thread or by the test.
TEST_P(DbContractTest, ALockedStoreIsWaitedForWithinTheBound) {
  // The other program: on SQLite a writer's exclusive lock; PostgreSQL's
  // readers never wait for a writer, but do for a lock on the table.
  const bool postgres =
      std::string(GetParam().name).find("Postgres") != std::string::npos;
  std::function<std::shared_ptr<Connection>()> open_other = [&] {
    return std::shared_ptr<Connection>(
        testing::OpenSqliteStoreFile(dir_.File("store.db"), /*writer=*/true));
  };
  std::function<void(Connection&)> lock = [](Connection& other) {
    other.Execute("BEGIN EXCLUSIVE", {});
  };
#if KELMACC_WITH_POSTGRES
  if (postgres) {
    const std::string database =
        Run("select current_database() as name")->Field("name").AsText();
    open_other = [database] {
      return std::shared_ptr<Connection>(db::OdbcConnection::Open(
          std::string("Driver=PostgreSQL Unicode;Servername=") +
          KELMACC_PG_SOCKET_DIR + ";Port=" + KELMACC_PG_PORT +
          ";Username=kelmacc;Database=" + database));
    };
    lock = [](Connection& other) {
      other.Execute("begin", {});
      other.Execute("lock table dral_mt_staff in access exclusive mode", {});
    };
  }
#endif
  const auto unlock = [postgres](Connection& other) {
    other.Execute(postgres ? "rollback" : "ROLLBACK", {});
  };
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const double bound = db::kStoreWaitSeconds;
  struct Case {
    const char* what;
    const char* command;
    double held;  // seconds; 0: until the command has failed
  };
  const Case cases[] = {
      {"a short lock, a kept statement", "select * from dral_mt_staff", 1.5},
      {"a short lock, a new statement", "select StaffCode from dral_mt_staff",
       1.5},
      {"a long lock, a kept statement", "select * from dral_mt_staff", 0},
      {"a long lock, a new statement", "select StaffName from dral_mt_staff",
       0},
  };
  Run("select * from dral_mt_staff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<Connection> other_program = open_other();
    lock(*other_program);
    const Clock::time_point locked = Clock::now();
    std::thread release;
    if (c.held > 0) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(c.held));
        unlock(*other_program);
      });
    }
    std::optional<Error> failure;
    try {
      EXPECT_FALSE(Run(c.command)->Eof());
    } catch (const Error& e) {
      failure = e;
    }
    const double waited = seconds_since(locked);
    if (c.held > 0) {
      release.join();
      EXPECT_FALSE(failure) << failure->description();
      // It did wait for the lock, and not for the bound.
      EXPECT_GE(waited, c.held - 0.05);
      EXPECT_LT(waited, bound);
    } else {
      unlock(*other_program);
      ASSERT_TRUE(failure) << "ran on a locked store";
      // ADO raises a command's time-out as "Query timeout expired".
      EXPECT_EQ(failure->number(), std::string(GetParam().name) == "AdoDouble"
                                       ? static_cast<int32_t>(0x80040E31u)
                                       : kDatabaseError);
      EXPECT_EQ(CauseOf(*failure), Cause::kStoreBusy) << failure->description();
      EXPECT_GE(waited, bound - 0.1);
      EXPECT_LE(waited, bound + 1);
      EXPECT_FALSE(Run(c.command)->Eof());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, DbContractTest,
    ::testing::Values(
// The Windows builds have no SQLite library, and no PostgreSQL driver for
// both bitnesses of Wine: they test the ODBC adapter on the SQLite driver.
#if KELMACC_WITH_SQLITE
        Adapter{"Sqlite",
                [](const std::string& dir,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                  return db::SqliteConnection::Open(
                      dir + "/store.db", db::SqliteConnection::Mode::kReadOnly);
                },
                ChangeSqliteFile}
#endif
#if KELMACC_WITH_SQLITE && KELMACC_WITH_ODBC
        ,
#endif
#if KELMACC_WITH_ODBC
        Adapter{"OdbcSqliteDriver",
                [](const std::string& dir,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                  return db::OdbcConnection::Open(
                      testing::SqliteOdbcConnectionString(dir + "/store.db"));
                },
                ChangeSqliteFile}
#endif
#if KELMACC_WITH_POSTGRES
        ,
        Adapter{"OdbcPostgres",
                [](const std::string&,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  return testing::MakePostgresStore(rows);
                },
                [](const std::string&, Connection& connection,
                   const std::string& script) {
                  testing::RunScript(connection, script);
                }},
        // psqlODBC writing the parameters, with their bound types, into the
        // command instead of preparing it on the server.
        Adapter{"OdbcPostgresTypedParameters",
                [](const std::string&,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  return testing::MakePostgresStore(rows,
                                                    "UseServerSidePrepare=0");
                },
                [](const std::string&, Connection& connection,
                   const std::string& script) {
                  testing::RunScript(connection, script);
                }}
#endif
#if KELMACC_WITH_ADO
        ,
        // The ADO adapter on a host's connection of the TEST DOUBLE ADO
        // (com/ado_double, registered by the program), which runs the
        // commands through odbc32 and the SQLite ODBC driver.
        Adapter{"AdoDouble",
                [](const std::string& dir,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                  // The test's thread is one apartment for the whole
                  // program, so that no connection outlives its apartment.
                  static const HRESULT apartment =
                      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                  static const bool registered = com::RegisterAdoDouble(
                      std::string("Z:") + KELMACC_ADO_DOUBLE_DLL);
                  if (FAILED(apartment) || !registered) {
                    throw Error(kDatabaseError,
                                "no COM apartment or no test-double ADO");
                  }
                  IDispatch* host = com::OpenAdoConnection(
                      testing::SqliteOdbcConnectionString(dir + "/store.db"));
                  if (host == nullptr) {
                    throw Error(kDatabaseError, "no ADO connection");
                  }
                  auto connection = com::MakeAdoConnection(host);
                  host->Release();
                  return connection;
                },
                ChangeSqliteFile}
#endif
        ),
    [](const ::testing::TestParamInfo<Adapter>& info) {
      return std::string(info.param.name);
    });

// A host opens the store while another program holds it locked for writing:
// the open neither fails nor waits longer than the bound (the SQLite
// library's adapter does not wait at all), a command then waits within the
// bound, and once the store is free everything runs, the page cache sized.
TEST(StoreOpen, WhileAnotherProgramWritesTheStore) {
  struct Case {
    const char* adapter;
    double most_seconds;  // the open's longest wait
    std::function<std::shared_ptr<Connection>(const std::string&)> open;
  };
  std::vector<Case> cases;
#if KELMACC_WITH_SQLITE
  for (const auto mode : {db::SqliteConnection::Mode::kReadOnly,
                          db::SqliteConnection::Mode::kReadWrite}) {
    cases.push_back({mode == db::SqliteConnection::Mode::kReadOnly
                         ? "Sqlite read-only"
                         : "Sqlite read-write",
                     1.0, [mode](const std::string& file) {
                       return db::SqliteConnection::Open(file, mode);
                     }});
  }
#endif
#if KELMACC_WITH_ODBC
  cases.push_back({"OdbcSqliteDriver", db::kStoreWaitSeconds + 1.0,
                   [](const std::string& file) {
                     return db::OdbcConnection::Open(
                         testing::SqliteOdbcConnectionString(file));
                   }});
#endif
  using Clock = std::chrono::steady_clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    testing::TempDir dir;
    const std::string file = dir.File("store.db");
    testing::WriteSqliteStoreFile(file, kRows);
    const auto other_program =
        testing::OpenSqliteStoreFile(file, /*writer=*/true);
    testing::RunStoreScript(*other_program, "BEGIN EXCLUSIVE;");
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Connection> till;
    try {
      till = c.open(file);
    } catch (const Error& e) {
      ADD_FAILURE() << "the open failed: " << e.description();
    }
    const double waited =
        std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(waited, c.most_seconds);
    const Error busy = testing::ErrorOf([&] {
      if (till) till->Execute("select * from dral_mt_staff", {});
    });
    EXPECT_EQ(CauseOf(busy), Cause::kStoreBusy) << busy.description();
    testing::RunStoreScript(*other_program, "ROLLBACK;");
    if (!till) continue;
    EXPECT_FALSE(till->Execute("select * from dral_mt_staff", {})->Eof());
#if KELMACC_WITH_SQLITE
    if (dynamic_cast<db::SqliteConnection*>(till.get()) != nullptr) {
      EXPECT_EQ(
          till->Execute("pragma cache_size", {})->Field("cache_size").AsText(),
          "-" + std::to_string(db::SqliteConnection::kPageCacheKib));
    }
#endif
  }
}

#if KELMACC_WITH_ODBC
// The SQLite ODBC driver bounds its wait for a lock only by its Timeout
// keyword: the adapter gives it the library's bound unless the caller chose.
TEST(OdbcConnection, TheSqliteDriverIsGivenTheBoundUnlessTheCallerChose) {
  struct Case {
    const char* given;
    const char* dsn_driver;
    const char* connected;
  };
  const Case cases[] = {
      {"Driver=SQLite3;Database=a.db", "",
       "Driver=SQLite3;Database=a.db;Timeout=2500"},
      {"DRIVER={SQLite3 ODBC Driver};Database=a.db;", "",
       "DRIVER={SQLite3 ODBC Driver};Database=a.db;Timeout=2500"},
      {"DSN=store", "SQLite3", "DSN=store;Timeout=2500"},
      {"Driver=SQLite3;Database=a.db;timeout=100000", "",
       "Driver=SQLite3;Database=a.db;timeout=100000"},
      {"Driver=SQLite3; Timeout = 0 ;Database=a.db", "",
       "Driver=SQLite3; Timeout = 0 ;Database=a.db"},
      // A brace hides what looks like a keyword.
      {"Driver=SQLite3;PWD={x;Timeout=1};Database=a.db", "",
       "Driver=SQLite3;PWD={x;Timeout=1};Database=a.db;Timeout=2500"},
      {"Driver={PostgreSQL Unicode};Server=db", "",
       "Driver={PostgreSQL Unicode};Server=db"},
      {"DSN=store", "PostgreSQL Unicode", "DSN=store"},
      {"Driver={ODBC Driver 18 for SQL Server};Server=db", "",
       "Driver={ODBC Driver 18 for SQL Server};Server=db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::WithStoreWait(c.given, c.dsn_driver), c.connected) << c.given;
  }
}

TEST(OdbcConnection, ConnectFailureNamesNoConnectionString) {
  const Error e = testing::ErrorOf([] {
    db::OdbcConnection::Open("Driver=NoSuchDriver;Server=x;UID=sa;PWD=s3cret!");
  });
  EXPECT_EQ(e.number(), kDatabaseError);
  EXPECT_EQ(e.description().find("s3cret"), std::string::npos)
      << e.description();
  EXPECT_FALSE(e.sql_state().empty());
}
#endif

#if KELMACC_WITH_ODBC && !defined(_WIN32)
// SQL Server compares an nvarchar parameter with a varchar column by
// converting the column, which turns an index seek into a scan: the adapter
// binds texts as SQL_VARCHAR. The driver manager's own trace shows the type
// each parameter was bound as; it is switched on for this test's connection
// by a copy of the drivers' list with tracing on (ODBCSYSINI).
TEST(OdbcConnection, TextParametersAreBoundAsVarchar) {
  testing::TempDir dir;
  {
    std::ifstream drivers("/etc/odbcinst.ini");
    std::ofstream traced(dir.File("odbcinst.ini"));
    traced << drivers.rdbuf()
           << "\n[ODBC]\nTrace=Yes\nTraceFile=" << dir.File("trace.log")
           << "\n";
  }
  const char* const before = std::getenv("ODBCSYSINI");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("ODBCSYSINI", dir.path().c_str(), 1);
  testing::WriteSqliteStoreFile(dir.File("store.db"), kRows);
  {
    auto store = db::OdbcConnection::Open(
        testing::SqliteOdbcConnectionString(dir.File("store.db")));
    auto rows = store->Execute(
        "select StaffCode from dral_mt_staff where MSRCardNo = ? and "
        "nonactive = ?",
        {std::string("1001"), int64_t{0}});
    EXPECT_EQ(rows->Field("StaffCode").AsText(), "S001");
    rows->Close();
  }
  if (before != nullptr) {
    ::setenv("ODBCSYSINI", kept.c_str(), 1);
  } else {
    ::unsetenv("ODBCSYSINI");
  }
  std::ifstream trace_file(dir.File("trace.log"));
  ASSERT_TRUE(trace_file) << "the driver manager wrote no trace";
  const std::string trace((std::istreambuf_iterator<char>(trace_file)),
                          std::istreambuf_iterator<char>());
  std::vector<std::string> bound;  // the SQL type of each binding, in order
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t type = line.find("SQL Type = ");
    if (type != std::string::npos) bound.push_back(line.substr(type));
  }
  EXPECT_EQ(bound, (std::vector<std::string>{"SQL Type = 12 SQL_VARCHAR",
                                             "SQL Type = -5 SQL_BIGINT"}))
      << trace.substr(0, 2000);
}
#endif

#if KELMACC_WITH_POSTGRES
TEST(OdbcConnection, ADateParameterReachesTheServerAsADate) {
  // The server names the type each parameter arrived as. psqlODBC sends the
  // bound type when it writes the parameters into the command
  // (UseServerSidePrepare=0); when it prepares on the server it leaves every
  // parameter's type for the server to infer from the command, so the type
  // could not be seen there. A date bound as text would arrive as "unknown",
  // a text the server has to read by its session's date style (as SQL Server
  // reads a text by the login's DATEFORMAT).
  auto store = testing::MakePostgresStore("", "UseServerSidePrepare=0");
  auto rows =
      store->Execute("select pg_typeof(?)::text as D, pg_typeof(?)::text as T",
                     {db::Date{2014, 3, 5}, std::string("2014-03-05")});
  EXPECT_EQ(rows->Field("D").AsText(), "date");
  EXPECT_NE(rows->Field("T").AsText(), "date");
  // Day arithmetic works on a date, not on a text.
  auto next =
      store->Execute("select (? + 1)::text as N", {db::Date{2014, 2, 28}});
  EXPECT_EQ(next->Field("N").AsText(), "2014-03-01");
}

#endif

#if KELMACC_WITH_SQLITE  // the SQLite library's adapter itself
// An open record set with a current row keeps its read of the store (a
// command run meanwhile on the connection shares it), and Close, or reading
// to the end, gives it up: nothing is left holding the store between calls.
TEST(SqliteConnection, AnOpenRecordSetHoldsItsReadUntilClosedOrReadToTheEnd) {
  testing::TempDir dir;
  testing::WriteSqliteStoreFile(dir.File("store.db"), kRows);
  auto reader = db::SqliteConnection::Open(
      dir.File("store.db"), db::SqliteConnection::Mode::kReadOnly);
  auto writer = db::SqliteConnection::Open(
      dir.File("store.db"), db::SqliteConnection::Mode::kReadWrite);
  auto Write = [&](int trsno) {
    writer->ExecuteScript("insert into kelm_eod_bills values (" +
                          std::to_string(trsno) + ", '2014-01-01', 0);");
  };
  auto staff = reader->Execute(
      "select StaffCode from dral_mt_staff order by StaffCode", {});
  EXPECT_THROW(Write(10), Error);  // the store is being read
  EXPECT_EQ(reader->Execute("select count(*) as N from kelm_eod_bills", {})
                ->Field("N")
                .AsCurrency(),
            Currency::FromUnits(3));
  EXPECT_EQ(staff->Field("StaffCode").AsText(), "S001");
  staff->Close();
  EXPECT_NO_THROW(Write(11));

  auto all = reader->Execute("select StaffCode from dral_mt_staff", {});
  int rows = 0;
  for (; !all->Eof(); all->MoveNext()) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_NO_THROW(Write(12));  // read to the end, still open
  all->Close();
}

// Record sets are made and dropped in turn (the connection keeps the memory
// of a dropped one for the next), and either a record set or its connection
// may go first.
TEST(SqliteConnection, RecordSetsOutliveTheirConnection) {
  testing::TempDir dir;
  testing::WriteSqliteStoreFile(dir.File("store.db"), kRows);
  auto reader = db::SqliteConnection::Open(
      dir.File("store.db"), db::SqliteConnection::Mode::kReadOnly);
  const std::string staff =
      "select StaffCode from dral_mt_staff order by StaffCode";
  for (int run = 0; run < 3; ++run) {
    auto rows = reader->Execute(staff, {});
    EXPECT_EQ(rows->Field("StaffCode").AsText(), "S001") << run;
  }
  auto kept = reader->Execute(staff, {});
  auto counted =
      reader->Execute("select count(*) as N from kelm_eod_bills", {});
  reader.reset();
  EXPECT_EQ(counted->Field("N").AsCurrency(), Currency::FromUnits(3));
  counted.reset();
  int rows = 0;
  for (; !kept->Eof(); kept->MoveNext()) {
    EXPECT_FALSE(kept->Field("StaffCode").AsText().empty());
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  kept->Close();
  EXPECT_EQ(testing::ErrorOf([&] { kept->Eof(); }).number(), kObjectClosed);
}

TEST(SqliteConnection, MissingFileFailsToOpenReadOnly) {
  testing::TempDir dir;
  EXPECT_THROW(db::SqliteConnection::Open(
                   dir.File("none.db"), db::SqliteConnection::Mode::kReadOnly),
               Error);
}
#endif

}  // namespace
}  // namespace kelmacc
