// One set of tests for every adapter of the database layer: what the lookup
// relies on of a connection and its record sets.
#include <gtest/gtest.h>

#include <functional>

#include "base/error.h"
#include "db/connection.h"
#include "support/postgres.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using db::Connection;
using db::Parameter;
using db::Value;

// An adapter, and how it opens a store holding the schema and `rows`; `dir`
// is a fresh directory for files.
struct Adapter {
  const char* name;
  std::function<std::shared_ptr<Connection>(const std::string& dir,
                                            const std::string& rows)>
      open;
};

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
  Error ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return Error(0, "");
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

TEST_P(DbContractTest, FailuresCarryTheDriversMessage) {
  const Error missing = ErrorOf([&] { Run("select * from no_such_table"); });
  EXPECT_EQ(missing.number(), kDatabaseError);
  EXPECT_NE(missing.description().find("no_such_table"), std::string::npos)
      << missing.description();
  EXPECT_EQ(ErrorOf([&] { Run(""); }).number(), kDatabaseError);
  EXPECT_EQ(ErrorOf([&] { Run("selec nothing"); }).number(), kDatabaseError);
}

TEST_P(DbContractTest, RecordSetErrors) {
  auto rows = Run("select StaffCode from dral_mt_staff where 1=0");
  EXPECT_EQ(ErrorOf([&] { rows->Field("StaffCode"); }).number(),
            kNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rows->Field("nosuchcolumn"); }).number(),
            kItemNotFound);
  rows->Close();
  EXPECT_EQ(ErrorOf([&] { rows->Eof(); }).number(), kObjectClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, DbContractTest,
    ::testing::Values(
        Adapter{"Sqlite",
                [](const std::string& dir,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                  return db::SqliteConnection::Open(
                      dir + "/store.db", db::SqliteConnection::Mode::kReadOnly);
                }},
        Adapter{"OdbcSqliteDriver",
                [](const std::string& dir,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                  return db::OdbcConnection::Open(
                      testing::SqliteOdbcConnectionString(dir + "/store.db"));
                }},
        Adapter{"OdbcPostgres",
                [](const std::string&,
                   const std::string& rows) -> std::shared_ptr<Connection> {
                  return testing::MakePostgresStore(rows);
                }}),
    [](const ::testing::TestParamInfo<Adapter>& info) {
      return std::string(info.param.name);
    });

TEST(OdbcConnection, ConnectFailureNamesNoConnectionString) {
  try {
    db::OdbcConnection::Open("Driver=NoSuchDriver;Server=x;UID=sa;PWD=s3cret!");
    ADD_FAILURE() << "connected";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kDatabaseError);
    EXPECT_EQ(e.description().find("s3cret"), std::string::npos);
    EXPECT_FALSE(e.sql_state().empty());
  }
}

TEST(OdbcConnection, PasswordsAreRedactedFromMessages) {
  EXPECT_EQ(db::RedactPasswords("login failed for pos with s3cret",
                                "Driver=FreeTDS;UID=pos;PWD=s3cret;Port=1433"),
            "login failed for pos with ***");
  EXPECT_EQ(db::RedactPasswords("bad {a;b=c} and a;b=c",
                                "Driver=X; password = {a;b=c};UID=u"),
            "bad *** and ***");
  EXPECT_EQ(db::RedactPasswords("nothing secret", "Driver=X;PWD=;UID=u"),
            "nothing secret");
}

TEST(SqliteConnection, MissingFileFailsToOpenReadOnly) {
  testing::TempDir dir;
  EXPECT_THROW(db::SqliteConnection::Open(
                   dir.File("none.db"), db::SqliteConnection::Mode::kReadOnly),
               Error);
}

}  // namespace
}  // namespace kelmacc
