#include "kelmacc/dialogs/validation/lookup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <memory>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#if KELMACC_WITH_POSTGRES
#include "support/postgres.h"
#endif
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/business_day.h"
#include "support/demo_store.h"
#include "support/error_of.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using validation::kSave;
using validation::Txt;

// A staff row, a qualifying discount and the bills of the period tests.
const char kBaseRows[] = R"sql(
  insert into morx_mt_discount values ('STF', 'STAFF-ALLOWO');
  insert into morx_mt_discount values ('PRM', 'STAFF-PROMOX');
  insert into morx_mt_discount values ('SHT', 'SHORT');
  insert into morx_mt_discount values ('NUL', null);
)sql";

// GoogleTest builds a new fixture object for each test, so window_ starts fresh, while the
// deduction state does not belong to the fixture and has to be set up again. The helpers are
// protected so that the parameterised fixtures below can share them.
class LookupTest : public ::testing::Test {
 protected:
  // The 10.00 in TXT(5) is the value to deduct that the save rule compares with the balance. A
  // test that does not change it therefore expects Save to become enabled only for a balance of at
  // least 10.00.
  void SetUp() override {
    testing::StartOnTheDemoDay();
    window_.SetText(Txt(5), "10.00");
  }
  // Runs the base rows first, so `rows` can refer to the discount codes STF, PRM, SHT and NUL
  // without inserting them. A second call in the same test replaces the whole store, so the same
  // keys can be inserted again.
  void UseStore(const std::string& rows) {
    CurrentDeductionState().DbConnection =
        testing::MakeSqliteStore(std::string(kBaseRows) + rows);
  }
  // Returns TXT(0) to TXT(5) in order: staff code, name, allowance type, credit limit, balance,
  // value to deduct. The expected lists in the tests depend on this order.
  std::vector<std::string> Fields() const {
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(window_.Text(Txt(i)));
    return texts;
  }
  // The default for `where` is evaluated at the call, so a lookup that raises nothing is reported
  // at the line of the test and not inside this helper.
  Error LookupError(
      const std::string& card,
      std::source_location where = std::source_location::current()) {
    return testing::ErrorOf([&] { LookupMember(window_, card); }, where);
  }

  ui::HeadlessWindow window_{validation::Layout(), nullptr};
};

// The member has no bills, so the used amount is 0 and the balance equals the limit. The 10.00 to
// deduct is below 100.00, which enables Save.
TEST_F(LookupTest, FoundMemberFillsTheDetailsAndEnablesSave) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1001', 'S001', 'Alice Tan', 'D', 100, 0);
  )sql");
  EXPECT_TRUE(LookupMember(window_, "1001"));
  EXPECT_EQ(Fields(), (std::vector<std::string>{"S001", "Alice Tan", "D",
                                                "100.00", "100.00", "10.00"}));
  EXPECT_TRUE(window_.IsEnabled(kSave));
}

TEST_F(LookupTest, NotFoundAndInactiveKeepTheFields) {
  // The last staff column is the nonactive flag. Only 0 counts as active here: both 1 and null
  // make the lookup return false, just like a card without a row.
  UseStore(R"sql(
    insert into dral_mt_staff values ('1004', 'S004', 'Gone', 'D', 100, 1);
    insert into dral_mt_staff values ('1005', 'S005', 'Null', 'D', 100, null);
  )sql");
  // Marker values that no row contains, so a field that the lookup had overwritten or emptied
  // would show.
  window_.SetText(Txt(0), "S009");
  window_.SetText(Txt(4), "5.00");
  for (const char* card : {"9999", "1004", "1005"}) {
    EXPECT_FALSE(LookupMember(window_, card)) << card;
    EXPECT_EQ(window_.Text(Txt(0)), "S009");
    EXPECT_EQ(window_.Text(Txt(4)), "5.00");
    EXPECT_FALSE(window_.IsEnabled(kSave));  // 10.00 > 5.00
  }
}

// The return value and the save rule are independent: the lookup returns false and yet enables
// Save, because 0.00 to deduct is not above a balance of 0.
TEST_F(LookupTest, NotFoundStillAppliesTheSaveRuleToTheFieldsAsTheyStand) {
  UseStore("");
  window_.SetText(Txt(5), "0.00");  // empty balance reads as 0
  EXPECT_FALSE(LookupMember(window_, "1"));
  EXPECT_TRUE(window_.IsEnabled(kSave));
}

// Both rows are active and match the card, so the query returns two records. The limit is checked
// as well as the code, to show that the details come from one row and are not mixed.
TEST_F(LookupTest, TwoRowsForOneCardTakeTheFirst) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('2002', 'S020', 'First', 'D', 10, 0);
    insert into dral_mt_staff values ('2002', 'S021', 'Second', 'D', 20, 0);
  )sql");
  EXPECT_TRUE(LookupMember(window_, "2002"));
  EXPECT_EQ(window_.Text(Txt(0)), "S020");
  EXPECT_EQ(window_.Text(Txt(3)), "10.00");
}

TEST_F(LookupTest, NullNameAndTypeLeaveTheirFieldsEmpty) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1', 'S001', 'Old', 'D', 10, 0);
    insert into dral_mt_staff values ('2', 'S002', null, 'M', 40, 0);
  )sql");
  // Fills the name with "Old" first. Without this lookup an empty name after the second one would
  // not prove that a null clears the field.
  ASSERT_TRUE(LookupMember(window_, "1"));
  EXPECT_TRUE(LookupMember(window_, "2"));
  EXPECT_EQ(Fields(), (std::vector<std::string>{"S002", "", "M", "40.00",
                                                "40.00", "10.00"}));
}

// The limit and the used amount are each rounded to cents, halves away from zero, before the
// subtraction. With 100.00 and 12.345 the order matters: 100.00 - 12.35 gives 87.65, while
// rounding only the difference 87.655 would give 87.66.
TEST_F(LookupTest, BalanceRounding) {
  struct Case {
    const char* limit;
    const char* used;  // one qualifying line; nullptr for none
    const char* limit_text;
    const char* balance_text;
  };
  const Case cases[] = {
      {"100.00", nullptr, "100.00", "100.00"},
      {"100.00", "12.345", "100.00", "87.65"},   // used counts as 12.35
      {"100.005", nullptr, "100.01", "100.01"},  // limit shown and used rounded
      {"100.005", "12.345", "100.01", "87.66"},
      {"50.00", "60.25", "50.00", "-10.25"},
      {"0", "0.004", "0.00", "0.00"},
  };
  for (const Case& c : cases) {
    // The limit goes into the SQL as a number without quotes, so the store gets the unrounded
    // 100.005 and the rounding is left to the code under test.
    std::string rows =
        "insert into dral_mt_staff values ('7', 'S7', 'M', 'D', " +
        std::string(c.limit) + ", 0);";
    // Without a bill the used-allowance query finds no lines, and the balance then has to equal
    // the rounded limit.
    if (c.used) {
      rows +=
          "insert into kelm_eod_bills values (1, '2014-03-15', 0);"
          "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S7', " +
          std::string(c.used) + ");";
    }
    UseStore(rows);
    ASSERT_TRUE(LookupMember(window_, "7"));
    EXPECT_EQ(window_.Text(Txt(3)), c.limit_text) << c.limit;
    // `used` may be null here. GoogleTest's message stream prints a null pointer as "(null)", so
    // the failure text works for those cases too.
    EXPECT_EQ(window_.Text(Txt(4)), c.balance_text) << c.limit << " " << c.used;
  }
}

TEST_F(LookupTest, SaveRuleAtTheBalance) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1', 'S1', 'A', 'D', 50.00, 0);
    insert into dral_mt_staff values ('2', 'S2', 'B', 'D', 50.00, 0);
    insert into kelm_eod_bills values (1, '2014-03-15', 0);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S2', 60.25);
  )sql");
  window_.SetText(Txt(5), "50.00");  // equal: allowed
  EXPECT_TRUE(LookupMember(window_, "1"));
  EXPECT_TRUE(window_.IsEnabled(kSave));

  // A second window is needed because Save is already enabled on the first one, and a lookup that
  // fails the rule does not switch it off, as the last step of this test shows. Save on the reused
  // window would stay enabled whatever the rule said.
  ui::HeadlessWindow fresh(validation::Layout(), nullptr);
  fresh.SetText(Txt(5), "50.01");  // one cent above: not allowed
  EXPECT_TRUE(LookupMember(fresh, "1"));
  EXPECT_FALSE(fresh.IsEnabled(kSave));

  // A member over the limit leaves an earlier Save enabled.
  window_.SetText(Txt(5), "10.00");
  // 50.00 - 60.25 gives -10.25, so the rule itself would not allow the 10.00. Save stays enabled
  // only because of the lookup of card 1.
  EXPECT_TRUE(LookupMember(window_, "2"));
  EXPECT_EQ(window_.Text(Txt(4)), "-10.25");
  EXPECT_TRUE(window_.IsEnabled(kSave));
}

// One bill date tried against one allowance type: D matches the business day, M its month and Y
// its year.
struct PeriodCase {
  const char* type;
  // Copied as it stands into the SQL, with or without a time. The time matters for D, where
  // "2014-03-15 09:00:00" is not equal to the day and does not count, but not for M, where the
  // last second of March 31 still counts.
  const char* bill_date;
  bool counts;
};

// Shown by the test list and in failures instead of the case's bytes.
void PrintTo(const PeriodCase& c, std::ostream* out) {
  *out << c.type << " " << c.bill_date;
}

// Bills on both sides of each period's bounds, for a business date of
// 2014-03-15: whether a line of the bill counts for the allowance type.
const PeriodCase kPeriodCases[] = {
    // The day: every bill of it, whatever its time, in each form a store
    // writes a date and time in.
    PeriodCase{"D", "2014-03-15", true},
    PeriodCase{"D", "2014-03-15 00:00:00", true},
    PeriodCase{"D", "2014-03-15 10:30:00", true},
    PeriodCase{"D", "2014-03-15T10:30:00", true},
    PeriodCase{"D", "2014-03-15 23:59:59.997", true},
    PeriodCase{"D", "2014-03-16", false},
    PeriodCase{"D", "2014-03-16 00:00:00", false},
    PeriodCase{"D", "2014-03-14", false},
    PeriodCase{"D", "2014-03-14 23:59:59.997", false},
    PeriodCase{"M", "2014-03-01", true},
    PeriodCase{"M", "2014-03-31 23:59:59", true},
    PeriodCase{"M", "2014-03-31T23:59:59", true},
    PeriodCase{"M", "2014-03-31 23:59:59.997", true},
    PeriodCase{"M", "2014-02-28", false},
    PeriodCase{"M", "2014-02-28 23:59:59.997", false},
    PeriodCase{"M", "2014-04-01", false},
    PeriodCase{"M", "2014-04-01 00:00:00", false},
    PeriodCase{"M", "2013-03-15", false},
    PeriodCase{"Y", "2014-01-01", true},
    PeriodCase{"Y", "2014-01-01T00:00:00", true},
    PeriodCase{"Y", "2014-12-31", true},
    PeriodCase{"Y", "2014-12-31 23:59:59.997", true},
    PeriodCase{"Y", "2013-12-31", false},
    PeriodCase{"Y", "2013-12-31 23:59:59.997", false},
    PeriodCase{"Y", "2015-01-01", false},
};

// Adds only the parameter to LookupTest, so each period case runs as a test of its own with its
// own store and window.
class PeriodTest : public LookupTest,
                   public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodTest, BillsOnBothSidesOfThePeriodBounds) {
  const PeriodCase& c = GetParam();
  // One member with a limit of 100 and one qualifying line of 25. The balance is 75.00 when the
  // bill falls in the period and 100.00 when it does not.
  UseStore("insert into dral_mt_staff values ('1', 'S1', 'A', '" +
           std::string(c.type) +
           "', 100, 0);"
           "insert into kelm_eod_bills values (1, '" +
           c.bill_date +
           "', 0);"
           "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', "
           "25);");
  ASSERT_TRUE(LookupMember(window_, "1"));
  EXPECT_EQ(window_.Text(Txt(4)), c.counts ? "75.00" : "100.00")
      << c.type << " " << c.bill_date;
}

INSTANTIATE_TEST_SUITE_P(Periods, PeriodTest, ::testing::ValuesIn(kPeriodCases),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique. The index keeps them unique
                           // even if a case is repeated; the fourth case becomes
                           // "D_2014_03_15_09_00_00_3".
                           std::string name = std::string(info.param.type) +
                                              "_" + info.param.bill_date + "_" +
                                              std::to_string(info.index);
                           for (char& c : name) {
                             // The cast is required because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

#if KELMACC_WITH_ODBC
// A store reached through ODBC, made from the schema and `rows`; `dir` is a
// fresh directory for files.
struct OdbcStore {
  // Also used as the test name suffix without any replacement, so it may hold only letters and
  // digits.
  const char* name;
  // Gets the complete rows, base rows included, since the ODBC tests do not go through UseStore. A
  // store that needs no file ignores `dir`.
  std::function<std::shared_ptr<db::Connection>(const std::string& dir,
                                                const std::string& rows)>
      make;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of OdbcStore. Without it the raw bytes of the struct would be printed.
void PrintTo(const OdbcStore& store, std::ostream* out) { *out << store.name; }

class OdbcPeriodTest : public LookupTest,
                       public ::testing::WithParamInterface<OdbcStore> {
 protected:
  testing::TempDir dir_;
};

TEST_P(OdbcPeriodTest, BillsOnBothSidesOfThePeriodBounds) {
  // One member and one bill per case, all in one store; the day query gets
  // the business date as a date parameter.
  std::string rows = kBaseRows;
  // Case i gets card n, staff code Sn and bill n, with n = i + 1. Sharing one store is possible
  // because a line counts only for its own staff code, so the bills of the other cases do not
  // change a member's balance.
  for (size_t i = 0; i < std::size(kPeriodCases); ++i) {
    const PeriodCase& c = kPeriodCases[i];
    const std::string n = std::to_string(i + 1);
    rows += "insert into dral_mt_staff values ('" + n + "', 'S" + n +
            "', 'A', '" + c.type + "', 100, 0);" +
            "insert into kelm_eod_bills values (" + n + ", '" + c.bill_date +
            "', 0);" + "insert into kelm_eod_generaldetails values (" + n +
            ", 'D', 'STF', 'S" + n + "', 25);";
  }
  CurrentDeductionState().DbConnection = GetParam().make(dir_.path(), rows);
  for (size_t i = 0; i < std::size(kPeriodCases); ++i) {
    const PeriodCase& c = kPeriodCases[i];
    // The window is reused for all cases. ASSERT stops at the first failed lookup, because the
    // balance would otherwise still be that of the previous case.
    ASSERT_TRUE(LookupMember(window_, std::to_string(i + 1)));
    EXPECT_EQ(window_.Text(Txt(4)), c.counts ? "75.00" : "100.00")
        << c.type << " " << c.bill_date;
  }
}

// A SQLite store reached through the SQLite ODBC driver without the library's
// extension has no month() or year(): the month and year lookups fail and
// say what the store lacks; the day needs neither.
TEST_F(LookupTest, AStoreWithoutTheFunctionsOfAPeriodSaysWhichItNeeds) {
  testing::TempDir dir;
  testing::WriteSqliteStoreFile(
      dir.path() + "/store.db",
      "insert into dral_mt_staff values ('1', 'S1', 'A', 'D', 100, 0);"
      "insert into dral_mt_staff values ('2', 'S2', 'B', 'M', 100, 0);"
      "insert into dral_mt_staff values ('3', 'S3', 'C', 'Y', 100, 0);");
  std::string connection =
      testing::SqliteOdbcConnectionString(dir.path() + "/store.db");
  connection.erase(connection.find(";LoadExt="));
  CurrentDeductionState().DbConnection = db::OdbcConnection::Open(connection);
  EXPECT_TRUE(LookupMember(window_, "1"));
  EXPECT_EQ(window_.Text(Txt(4)), "100.00");
  EXPECT_NE(LookupError("2").description().find(
                "the allowance type M needs the store's month() and year()"),
            std::string::npos);
  EXPECT_NE(LookupError("3").description().find(
                "the allowance type Y needs the store's year()"),
            std::string::npos);
}

// The commas before the PostgreSQL entries stand inside the conditional, so the argument list
// stays well formed when those entries are compiled out.
INSTANTIATE_TEST_SUITE_P(
    Stores, OdbcPeriodTest,
    ::testing::Values(
        OdbcStore{"SqliteDriver",
                  [](const std::string& dir, const std::string& rows)
                      -> std::shared_ptr<db::Connection> {
                    // The file has to be written before the driver opens it, since the connection
                    // is made to a store that already has its tables and rows.
                    testing::WriteSqliteStoreFile(dir + "/store.db", rows);
                    return db::OdbcConnection::Open(
                        testing::SqliteOdbcConnectionString(dir + "/store.db"));
                  }}
// The Windows builds have no PostgreSQL driver for both bitnesses of Wine.
#if KELMACC_WITH_POSTGRES
        ,
        OdbcStore{"Postgres",
                  [](const std::string&, const std::string& rows)
                      -> std::shared_ptr<db::Connection> {
                    return testing::MakePostgresStore(rows);
                  }},
        OdbcStore{
            "PostgresTypedParameters",
            [](const std::string&,
               const std::string& rows) -> std::shared_ptr<db::Connection> {
              // The same store with server-side prepare switched off in the driver, so the
              // business date is also tested along the other way in which the driver passes
              // parameters.
              return testing::MakePostgresStore(rows, "UseServerSidePrepare=0");
            }}
#endif
        ),
    [](const ::testing::TestParamInfo<OdbcStore>& info) {
      return std::string(info.param.name);
    });
#endif

// The amounts of the lines that must not count are distinct powers of two, so a wrong total tells
// which line slipped in: a total that is 4.00 too high points to the line of kind S. A line counts
// when its bill is not flagged, its kind is D, the staff code matches and the discount description
// qualifies. A null amount adds nothing.
TEST_F(LookupTest, EveryFilterOfTheUsedAllowanceQuery) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1', 'S1', 'A', 'Y', 1000, 0);
    insert into morx_mt_discount values ('DUP', 'xxxxxxxxxxxO');
    insert into morx_mt_discount values ('DUP', 'yyyyyyyyyyyO');
    insert into kelm_eod_bills values (1, '2014-03-15', 0);
    insert into kelm_eod_bills values (2, '2014-03-15', 1);
    insert into kelm_eod_bills values (3, '2014-05-05', 0);
    insert into kelm_eod_bills values (3, '2014-06-06', 0);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', 1.00);
    insert into kelm_eod_generaldetails values (2, 'D', 'STF', 'S1', 2.00);
    insert into kelm_eod_generaldetails values (1, 'S', 'STF', 'S1', 4.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'PRM', 'S1', 8.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'SHT', 'S1', 16.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'NUL', 'S1', 32.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'NONE', 'S1', 64.00);
    insert into kelm_eod_generaldetails values (9, 'D', 'STF', 'S1', 128.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S2', 256.00);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', null);
    insert into kelm_eod_generaldetails values (1, 'D', 'DUP', 'S1', 0.10);
    insert into kelm_eod_generaldetails values (3, 'D', 'STF', 'S1', 0.01);
  )sql");
  // 1.00, the duplicate discount twice (0.20), the duplicate bill twice (0.02).
  EXPECT_EQ(GetUsedAllowance("S1", "Y"), Currency::FromRaw(12200));
  // The same total seen through the window: 1000.00 - 1.22 leaves 998.78. The bills of May and
  // June count because the type is Y.
  ASSERT_TRUE(LookupMember(window_, "1"));
  EXPECT_EQ(window_.Text(Txt(4)), "998.78");
}

TEST_F(LookupTest, TheCardNumberIsAParameter) {
  // In SQL text a doubled quote stands for one quote, so the stored card number is 12'34.
  UseStore(R"sql(
    insert into dral_mt_staff values ('12''34', 'S1', 'Quote', 'D', 10, 0);
    insert into dral_mt_staff values ('1', 'S2', 'Other', 'D', 10, 0);
  )sql");
  EXPECT_TRUE(LookupMember(window_, "12'34"));
  EXPECT_EQ(window_.Text(Txt(1)), "Quote");
  window_.SetText(Txt(0), "");
  // Pasted into the statement, this text would make the condition true for every row. Passed as a
  // parameter it is just a card number that no row has.
  EXPECT_FALSE(LookupMember(window_, "x' or '1'='1"));
  EXPECT_FALSE(LookupMember(window_, "12''34"));  // no doubling: another card
  EXPECT_EQ(window_.Text(Txt(0)), "");
}

// The type has to match exactly: a lower-case d, a leading blank and null are all refused. The
// error comes after the code and the limit are shown but before a balance is, so the fields show
// how far the lookup got.
TEST_F(LookupTest, UnknownAllowanceTypeIsAClearError) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1', 'S1', 'Low', 'd', 10, 0);
    insert into dral_mt_staff values ('2', 'S2', 'Blank', ' D', 10, 0);
    insert into dral_mt_staff values ('3', 'S3', 'Null', null, 10, 0);
  )sql");
  for (const char* card : {"1", "2", "3"}) {
    // The 9.99 shows that the balance is really emptied. Otherwise the balance of an earlier
    // member could stay next to the new member's details.
    window_.SetText(Txt(4), "9.99");
    const Error e = LookupError(card);
    EXPECT_EQ(e.number(), kMemberDataError);
    // The message has to name the card in quotes, so that the faulty row can be found from the
    // error alone.
    EXPECT_NE(e.description().find("card \"" + std::string(card) + "\""),
              std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find("allowance type"), std::string::npos);
    EXPECT_EQ(window_.Text(Txt(0)), "S" + std::string(card));
    EXPECT_EQ(window_.Text(Txt(3)), "10.00");
    EXPECT_EQ(window_.Text(Txt(4)), "");
    EXPECT_FALSE(window_.IsEnabled(kSave));
  }
}

// The two cards stop at different points. A null code stops the lookup at the first field, while a
// null limit stops it after code, name and type have been filled in.
TEST_F(LookupTest, NullStaffCodeOrLimitIsAClearError) {
  UseStore(R"sql(
    insert into dral_mt_staff values ('1', null, 'No Code', 'D', 10, 0);
    insert into dral_mt_staff values ('2', 'S2', 'No Limit', 'D', null, 0);
  )sql");
  window_.SetText(Txt(0), "OLD");
  Error no_code = LookupError("1");
  EXPECT_EQ(no_code.number(), kMemberDataError);
  EXPECT_NE(no_code.description().find("StaffCode"), std::string::npos);
  EXPECT_EQ(window_.Text(Txt(0)), "");  // emptied just before

  Error no_limit = LookupError("2");
  EXPECT_EQ(no_limit.number(), kMemberDataError);
  EXPECT_NE(no_limit.description().find("credit limit"), std::string::npos);
  EXPECT_EQ(Fields(),
            (std::vector<std::string>{"S2", "No Limit", "D", "", "", "10.00"}));
}

// SQLite keeps whatever a column is given: a qualifying line whose amount is
// no number stops the lookup instead of counting as 0 (or as the number its
// start spells), and nothing can be charged.
TEST_F(LookupTest, AnAmountThatIsNoNumberIsAMemberDataError) {
  for (const char* amount :
       {"'xyz'", "'NaN'", "'99,00'", "''", "'12.5.0'", "x'3132'"}) {
    SCOPED_TRACE(amount);
    UseStore(
        "insert into dral_mt_staff values ('1', 'S1', 'A', 'D', 100, 0);"
        "insert into kelm_eod_bills values (1, '2014-03-15', 0);"
        "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', "
        "30);"
        "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', " +
        std::string(amount) + ");");
    const Error e = LookupError("1");
    EXPECT_EQ(e.number(), kMemberDataError);
    EXPECT_EQ(CauseOf(e), Cause::kMemberData);
    EXPECT_NE(e.description().find("not a number"), std::string::npos)
        << e.description();
    EXPECT_EQ(window_.Text(Txt(4)), "");
    EXPECT_FALSE(window_.IsEnabled(kSave));
  }
}

// A text column holding numbers as text, and lines that do not qualify
// whatever their amount: the sum is as a typed column gives it.
TEST_F(LookupTest, AmountsThatReadWhollyAsNumbersCount) {
  UseStore(R"sql(
    drop table kelm_eod_generaldetails;
    create table kelm_eod_generaldetails (trsno, billtype, generalcode,
                                          staffpurchasecode, amount text);
    insert into dral_mt_staff values ('1', 'S1', 'A', 'D', 100, 0);
    insert into kelm_eod_bills values (1, '2014-03-15', 0);
    insert into kelm_eod_bills values (2, '2014-03-14', 0);
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', '12.50');
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', ' 7 ');
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', '-.25');
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S1', null);
    insert into kelm_eod_generaldetails values (2, 'D', 'STF', 'S1', 'xyz');
    insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S2', 'xyz');
  )sql");
  ASSERT_TRUE(LookupMember(window_, "1"));
  EXPECT_EQ(window_.Text(Txt(4)), "80.75");
  EXPECT_TRUE(window_.IsEnabled(kSave));
}

// Save hands the staff code to the host through the settings file, whose
// reader drops blanks and a pair of quotes around a value, ends it at a line
// break and returns 254 characters at most: a code that would not come back
// as it is charges nobody, or another member, and is refused.
TEST_F(LookupTest, AStaffCodeThatWouldNotComeBackIsAMemberDataError) {
  struct Case {
    std::string code;  // a SQL expression
    const char* problem;
  };
  const Case cases[] = {
      {"''", "empty"},
      {"'   '", "only blanks"},
      {"' S001'", "blanks around it"},
      {"char(9) || 'S001'", "blanks around it"},
      {"'S001' || char(9)", "blanks around it"},
      {"'\"S001\"'", "quotes"},
      {"'''S001'''", "quotes"},
      {"'\"S001\"  '", "quotes"},
      {"'S0' || char(13) || '01'", "line break"},
      {"'S0' || char(10) || '01'", "line break"},
#ifndef _WIN32
      // The SQLite ODBC driver, the Windows builds' way to a SQLite store,
      // ends a text at a NUL: the code arrives as "S0", the part the host
      // reads back too.
      {"'S0' || char(0) || '01'", "NUL"},
#endif
      {"'S' || replace(hex(zeroblob(127)), '00', 'xx')", "longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    UseStore("insert into dral_mt_staff values ('1', " + c.code +
             ", 'A', 'D', 100, 0);");
    window_.SetText(Txt(0), "OLD");
    window_.SetText(Txt(5), "0.00");
    const Error e = LookupError("1");
    EXPECT_EQ(e.number(), kMemberDataError);
    EXPECT_EQ(CauseOf(e), Cause::kMemberData);
    EXPECT_NE(e.description().find("StaffCode"), std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find(c.problem), std::string::npos)
        << e.description();
    EXPECT_EQ(Fields(), (std::vector<std::string>{"", "", "", "", "", "0.00"}));
    EXPECT_FALSE(window_.IsEnabled(kSave));
  }
}

// Codes that come back as they are: blanks at the end (a char(n) column pads
// every code with them; the host reads the code without them, the same code
// on SQL Server), a quote that is not a pair around it, 254 characters.
TEST_F(LookupTest, AStaffCodeThatComesBackIsCharged) {
  for (const std::string& code :
       {std::string("S001      "), std::string("\"S001"), std::string("S'0'01"),
        std::string(kLongestStaffCode, 'S')}) {
    SCOPED_TRACE(code);
    std::string quoted;
    for (char c : code)
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    UseStore("insert into dral_mt_staff values ('1', '" + quoted +
             "', 'A', 'D', 100, 0);"
             "insert into kelm_eod_bills values (1, '2014-03-15', 0);"
             "insert into kelm_eod_generaldetails values (1, 'D', 'STF', '" +
             quoted + "', 30);");
    ClearDetailFields(window_);
    window_.SetEnabled(kSave, false);
    ASSERT_TRUE(LookupMember(window_, "1"));
    EXPECT_EQ(window_.Text(Txt(0)), code);
    EXPECT_EQ(window_.Text(Txt(4)), "70.00");
    EXPECT_TRUE(window_.IsEnabled(kSave));
  }
}

TEST_F(LookupTest, DatabaseErrorsLeaveTheFieldsAsFarAsTheLookupGot) {
  // The staff query fails: nothing changes.
  auto broken = testing::MakeEmptySqliteStore();
  // The test keeps its own pointer to the connection, so that the script further down can add a
  // table to the very store that the lookup uses.
  CurrentDeductionState().DbConnection = broken;
  window_.SetText(Txt(0), "KEEP");
  EXPECT_EQ(LookupError("1").number(), kDatabaseError);
  EXPECT_EQ(window_.Text(Txt(0)), "KEEP");

  // The used-allowance query fails: details shown, balance empty, Save as it
  // was.
  testing::RunStoreScript(
      *broken,
      "create table dral_mt_staff (MSRCardNo, StaffCode, StaffName, "
      "posallowancetype, posstaffallowance, nonactive);"
      "insert into dral_mt_staff values ('1', 'S1', 'A', 'D', 10, 0);");
  // The store now has the staff table but no bill tables, so the first query succeeds and the
  // second fails. The 1.00 is there to show that the balance is emptied before the second query
  // runs.
  window_.SetText(Txt(4), "1.00");
  const Error e = LookupError("1");
  EXPECT_EQ(e.number(), kDatabaseError);
  EXPECT_NE(e.description().find("kelm_eod_generaldetails"), std::string::npos)
      << e.description();
  EXPECT_EQ(Fields(),
            (std::vector<std::string>{"S1", "A", "D", "10.00", "", "10.00"}));
  EXPECT_FALSE(window_.IsEnabled(kSave));
}

// Sets no store on purpose. The test depends on SetUp leaving no connection over from an earlier
// test in the same process.
TEST_F(LookupTest, NoConnectionIsADatabaseError) {
  EXPECT_EQ(LookupError("1").number(), kDatabaseError);
}

// Filling all the fields with the same text shows which ones are emptied: TXT(0) to TXT(4) are,
// and only TXT(5) keeps its x.
TEST_F(LookupTest, ClearDetailFieldsKeepsTheValueToDeduct) {
  for (int i = 0; i < 6; ++i) window_.SetText(Txt(i), "x");
  window_.SetVisible(validation::kErrorPanel, true);
  ClearDetailFields(window_);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"", "", "", "", "", "x"}));
}

// The demo store on every adapter: what the window shows for each card on the
// demo business date, as sql/demo_store.sql lists it. On PostgreSQL the
// decimals come exactly from the driver; on every adapter the bill at 10:30
// on the business day counts for the day.
struct StoreAdapter {
  const char* name;
  // Opens the complete demo store. Adapters that need a file put it into `dir`, and the others
  // ignore the argument.
  std::function<std::shared_ptr<db::Connection>(const std::string& dir)> open;
};

void PrintTo(const StoreAdapter& adapter, std::ostream* out) {
  *out << adapter.name;
}

class DemoStoreTest : public LookupTest,
                      public ::testing::WithParamInterface<StoreAdapter> {
 protected:
  testing::TempDir dir_;
};

TEST_P(DemoStoreTest, EveryCardShowsItsMemberAndBalance) {
  CurrentDeductionState().DbConnection = GetParam().open(dir_.path());
  for (const testing::DemoMember& member : testing::kDemoMembers) {
    // Cleared before each card, so that a value left by the previous member cannot pass for this
    // one's.
    ClearDetailFields(window_);
    ASSERT_TRUE(LookupMember(window_, member.card)) << member.card;
    std::vector<std::string> shown = Fields();
    shown.pop_back();  // TXT(5), the value to deduct, is not the lookup's
    EXPECT_EQ(shown, member.Fields()) << member.card;
  }
  EXPECT_FALSE(LookupMember(window_, testing::kDemoInactiveCard));
}

// Around a real adapter's connection: for each command run, how many record
// sets of the connection were still open when it started.
class OpenResultsWatch : public db::Connection {
 public:
  explicit OpenResultsWatch(std::shared_ptr<db::Connection> inner)
      : inner_(std::move(inner)) {}
  // The count is noted before the command runs, so a command that fails is recorded too. It does
  // not raise the number of open results, because the wrapper is only built after the inner call
  // has returned.
  std::unique_ptr<db::Recordset> Execute(
      std::string_view command,
      const std::vector<db::Parameter>& parameters) override {
    open_at_execute_.push_back(*open_);
    auto records = inner_->Execute(command, parameters);
    return std::make_unique<Watched>(std::move(records), open_);
  }
  const std::vector<int>& open_at_execute() const { return open_at_execute_; }
  int open() const { return *open_; }

 private:
  // Counts as open from its construction until Close or, without a Close, until its destruction. A
  // non-null inner_ marks the open state, which keeps the count from being lowered twice.
  class Watched : public db::Recordset {
   public:
    // The counter is shared and not referenced, so a record set can be destroyed after the
    // connection that made it.
    Watched(std::unique_ptr<db::Recordset> inner, std::shared_ptr<int> open)
        : inner_(std::move(inner)), open_(std::move(open)) {
      ++*open_;
    }
    ~Watched() override {
      if (inner_) --*open_;  // released without a close
    }
    bool Eof() const override { return inner_->Eof(); }
    db::Value Field(std::string_view name) const override {
      return inner_->Field(name);
    }
    void MoveNext() override { inner_->MoveNext(); }
    // After this call inner_ is null, so neither the reading methods nor Close may be called
    // again. If the inner Close throws, inner_ stays set and the destructor lowers the count.
    void Close() override {
      inner_->Close();
      inner_.reset();
      --*open_;
    }

   private:
    std::unique_ptr<db::Recordset> inner_;
    std::shared_ptr<int> open_;
  };

  std::shared_ptr<db::Connection> inner_;
  std::shared_ptr<int> open_ = std::make_shared<int>(0);
  std::vector<int> open_at_execute_;
};

// SQL Server without multiple active result sets cannot run a command while
// another result of the connection is open: the lookup closes the staff
// query's record set before the used-allowance query runs.
TEST_P(DemoStoreTest, OneResultIsOpenAtATime) {
  auto watch = std::make_shared<OpenResultsWatch>(GetParam().open(dir_.path()));
  CurrentDeductionState().DbConnection = watch;
  for (const char* card : {"1001", "1002", "1003", "1012"}) {
    ASSERT_TRUE(LookupMember(window_, card)) << card;
  }
  EXPECT_FALSE(LookupMember(window_, "1004"));  // inactive: one query
  // Four members found with two queries each, and one query for the inactive card, make 4 * 2 + 1
  // = 9 commands. All of them have to start with no result open.
  EXPECT_EQ(watch->open_at_execute(), std::vector<int>(9, 0));
  EXPECT_EQ(watch->open(), 0);
  // A failing used-allowance query leaves nothing open either.
  CurrentDeductionState().BusinessDate = "not a date";
  // The staff query still succeeds here. The error comes from the business date, which only the
  // second step of the lookup needs.
  EXPECT_EQ(LookupError("1001").number(), kTypeMismatch);
  EXPECT_EQ(watch->open(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, DemoStoreTest,
    ::testing::Values(
        StoreAdapter{"Sqlite",
                     [](const std::string&) -> std::shared_ptr<db::Connection> {
                       return testing::MakeSqliteStore(
                           testing::ReadSqlScript("demo_store.sql"));
                     }}
#if KELMACC_WITH_ODBC
        ,
        StoreAdapter{
            "OdbcSqliteDriver",
            [](const std::string& dir) -> std::shared_ptr<db::Connection> {
              // The directory belongs to the fixture object, so two tests on this adapter do not
              // share a file.
              const std::string file = dir + "/store.db";
              testing::WriteSqliteStoreFile(
                  file, testing::ReadSqlScript("demo_store.sql"));
              return db::OdbcConnection::Open(
                  testing::SqliteOdbcConnectionString(file));
            }}
#endif
#if KELMACC_WITH_POSTGRES
        ,
        StoreAdapter{"OdbcPostgres",
                     [](const std::string&) -> std::shared_ptr<db::Connection> {
                       return testing::MakePostgresStore(
                           testing::ReadSqlScript("demo_store.sql"));
                     }}
#endif
        ),
    [](const ::testing::TestParamInfo<StoreAdapter>& info) {
      // Used without replacement, so the adapter names have to be unique and made of letters and
      // digits only.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kelmacc
