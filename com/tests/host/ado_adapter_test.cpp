// The ADO adapter's own cases over the test-double ADO, beside the database
// contract suite it runs as one adapter of (tests/db_contract_test.cpp): how
// it binds its parameters, how many results it keeps open, the service's
// queries through it, and how it converts ADO's values.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/ado_connection.h"
#include "com/tests/host/com_host.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/code_page_double.h"

namespace kelmacc::com {
namespace {

class AdoAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Ptr<IDispatch> host;
    host.Attach(OpenStore());
    ASSERT_TRUE(host);
    connection_ = MakeAdoConnection(host.get());
  }
  void TearDown() override {
    connection_.reset();
    CurrentDeductionState().DbConnection.reset();
    CoUninitialize();
  }
  // Makes the adapter the deduction's connection, on business day
  // 2014-03-15; false when the store has no month() and year() here.
  bool UseForTheDeduction() {
    if (Env("KELMACC_TSQL_EXTENSION").empty()) return false;
    DeductionState& state = CurrentDeductionState();
    state.DbConnection = connection_;
    state.BusinessDate = "2014-03-15";
    state.BusinessMonth = 3;
    state.BusinessYear = 2014;
    return true;
  }
  std::shared_ptr<db::Connection> connection_;
};

TEST_F(AdoAdapterTest, UsedAllowanceQueryWithItsParameters) {
  if (!UseForTheDeduction()) {
    GTEST_SKIP() << "no Linux Transact-SQL extension of this bitness "
                    "(the build has no ODBC adapter)";
  }
  EXPECT_EQ(Currency::FromDecimalText("12.345"), GetUsedAllowance("S001", "D"));
  EXPECT_EQ(Currency::FromDecimalText("60.25"), GetUsedAllowance("S002", "M"));
  EXPECT_EQ(Currency::FromDecimalText("60.25"), GetUsedAllowance("S002", "Y"));
  EXPECT_EQ(Currency::FromDecimalText("0"), GetUsedAllowance("S002", "D"));
}

// SQL Server compares an nvarchar parameter with a varchar column by
// converting the column, which turns an index seek into a scan: a text the
// ANSI code page holds exactly is bound as adVarChar (200), any other as
// adVarWChar (202), so that it reaches the server unchanged; all with one
// size, 4000, so that the server sees one declaration for every run.
TEST_F(AdoAdapterTest, TextParametersAsVarcharWhereTheCodePageHoldsThem) {
  struct Case {
    std::string text;
    const char* binding;
  };
  std::vector<Case> cases = {
      {"1001", "200:4000"},
      {"", "200:4000"},
      {"12'34", "200:4000"},
      // Tibetan: in no ANSI code page.
      {"S\xE0\xBD\x80", "202:4000"},
      {std::string(4000, '7'), "200:4000"},
      {std::string(4001, '7'), "200:4001"},  // too long: its own size
      {std::string(3999, '7') + "\xE0\xBD\x80", "202:4000"},
      {std::string(4000, '7') + "\xE0\xBD\x80", "202:4001"},
  };
  // Wine, like Windows in western Europe, has code page 1252 here unless the
  // test's environment sets another.
  if (GetACP() == 1252) cases.push_back({"Ren\xC3\xA9", "200:4000"});
  if (GetACP() == 936) cases.push_back({"\xE4\xB8\xAD", "200:4000"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12));
    ClearCommandLog();
    auto rows = connection_->Execute(
        "select count(*) as N from dral_mt_staff where MSRCardNo = ?",
        {c.text});
    EXPECT_EQ(c.text == "1001" ? "1" : "0", rows->Field("N").AsText());
    rows->Close();
    EXPECT_EQ(std::vector<std::string>{"open=0 " + std::string(c.binding)},
              CommandLog());
  }
  // Numbers and dates keep their own types: adInteger, adDBDate.
  ClearCommandLog();
  connection_
      ->Execute(
          "select count(*) as N from kelm_eod_bills where trsno = ? and "
          "trsdate = ?",
          {int64_t{1}, db::Date{2014, 3, 15}})
      ->Close();
  EXPECT_EQ(std::vector<std::string>{"open=0 3:4 133:0"}, CommandLog());
}

// With UTF-8 as the ANSI code page (played by the code-page double, which
// refuses what Windows refuses) every text is exact in it: all go as
// adVarChar, sized in UTF-8 bytes.
TEST_F(AdoAdapterTest, WithUtf8AsTheAnsiCodePageEveryTextIsVarchar) {
  const std::string tibetan = "S\xE0\xBD\x80";
  struct Case {
    std::string text;
    const char* binding;
  };
  const Case cases[] = {
      {"1001", "200:4000"},
      {tibetan, "200:4000"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "200:4000"},
      {std::string(3999, '7') + tibetan, "200:4003"},
  };
  testing::CodePageDouble system(CP_UTF8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12));
    ClearCommandLog();
    auto rows = connection_->Execute(
        "select count(*) as N from dral_mt_staff where MSRCardNo = ?",
        {c.text});
    EXPECT_EQ(c.text == "1001" ? "1" : "0", rows->Field("N").AsText());
    rows->Close();
    EXPECT_EQ(std::vector<std::string>{"open=0 " + std::string(c.binding)},
              CommandLog());
  }
  EXPECT_FALSE(system.Calls().empty());
  EXPECT_EQ(system.Refused(), std::vector<std::string>{});
}

// SQL Server without multiple active result sets runs a command issued while
// another result of the connection is open on a second, implicit connection
// (refused inside a host's transaction): the lookup closes the staff record
// set before the used-allowance query runs.
TEST_F(AdoAdapterTest, TheLookupHasOneResultOpenAtATime) {
  if (!UseForTheDeduction()) {
    GTEST_SKIP() << "no Linux Transact-SQL extension of this bitness "
                    "(the build has no ODBC adapter)";
  }
  // The log sees a record set left open, and one released without a close.
  ClearCommandLog();
  {
    auto first = connection_->Execute("select * from dral_mt_staff", {});
    connection_->Execute("select * from dral_mt_staff", {});
  }
  connection_->Execute("select * from dral_mt_staff", {});
  EXPECT_EQ((std::vector<std::string>{"open=0", "open=1", "open=0"}),
            CommandLog());

  ui::HeadlessWindow form(validation::Layout(), nullptr);
  ClearCommandLog();
  ASSERT_TRUE(LookupMember(form, "1001"));   // type D
  ASSERT_TRUE(LookupMember(form, "1002"));   // type M
  EXPECT_FALSE(LookupMember(form, "1003"));  // inactive
  // The day query takes the business date and the next day, both adDBDate
  // (133); the month query the month and year as adInteger (3).
  EXPECT_EQ(
      (std::vector<std::string>{
          "open=0 200:4000", "open=0 200:4000 133:0 133:0", "open=0 200:4000",
          "open=0 200:4000 3:4 3:4", "open=0 200:4000"}),
      CommandLog());
  EXPECT_EQ("S002", form.Text(validation::Txt(0)));
  EXPECT_EQ("-10.25", form.Text(validation::Txt(4)));
}

TEST(AdoValueTest, VariantsConvertExactly) {
  struct Case {
    const char* what;
    VARIANT value;
    db::Value::Kind kind;
    std::string text;  // AsText(), when not Null
  };
  auto v = [](VARTYPE type) {
    VARIANT x;
    VariantInit(&x);
    x.vt = type;
    return x;
  };
  VARIANT cy = v(VT_CY);
  cy.cyVal.int64 = 1000050;  // 100.005
  VARIANT negative_cy = v(VT_CY);
  negative_cy.cyVal.int64 = -102500;  // -10.25
  VARIANT dec = v(VT_DECIMAL);
  dec.decVal.scale = 4;
  dec.decVal.sign = DECIMAL_NEG;
  dec.decVal.Hi32 = 0;
  dec.decVal.Lo64 = 123456789;  // -12345.6789
  VARIANT big_dec = v(VT_DECIMAL);
  big_dec.decVal.scale = 2;
  big_dec.decVal.Hi32 = 1;
  big_dec.decVal.Lo64 = 0;  // 2^64 / 100
  VARIANT r8 = v(VT_R8);
  r8.dblVal = 0.1;
  VARIANT i4 = v(VT_I4);
  i4.lVal = -7;
  VARIANT null = v(VT_NULL);
  VARIANT empty_text = v(VT_BSTR);
  empty_text.bstrVal = SysAllocString(L"");
  VARIANT text = v(VT_BSTR);
  text.bstrVal = SysAllocString(L"Zo\u00eb");
  const Case cases[] = {
      {"currency", cy, db::Value::Kind::kNumber, "100.005"},
      {"negative currency", negative_cy, db::Value::Kind::kNumber, "-10.25"},
      {"decimal", dec, db::Value::Kind::kNumber, "-12345.6789"},
      {"96-bit decimal", big_dec, db::Value::Kind::kNumber,
       "184467440737095516.16"},
      {"double", r8, db::Value::Kind::kNumber, "0.1"},
      {"long", i4, db::Value::Kind::kNumber, "-7"},
      {"null", null, db::Value::Kind::kNull, ""},
      {"empty text", empty_text, db::Value::Kind::kText, ""},
      {"text", text, db::Value::Kind::kText, "Zo\xc3\xab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const db::Value value = ValueOfVariant(c.value);
    EXPECT_EQ(c.kind, value.kind());
    if (c.kind != db::Value::Kind::kNull) {
      EXPECT_EQ(c.text, value.AsText());
    }
  }
  EXPECT_EQ(Currency::FromRaw(1000050), ValueOfVariant(cy).AsCurrency());
  EXPECT_EQ(Currency::FromRaw(-123456789), ValueOfVariant(dec).AsCurrency());
  SysFreeString(empty_text.bstrVal);
  SysFreeString(text.bstrVal);
}

}  // namespace
}  // namespace kelmacc::com
