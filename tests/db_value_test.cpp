// db::Value, the field value every adapter hands to the lookup: its text and
// Currency conversions, on each kind of value a driver delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "kelmacc/base/error.h"
#include "kelmacc/db/connection.h"
#include "support/error_of.h"

namespace kelmacc::db {
namespace {

using kelmacc::testing::ErrorOf;

struct TextCase {
  const char* name;
  Value value;
  std::string text;
};

// Integers print as plain digits, while reals are cut to 15 significant digits: 0.1 + 0.2 is
// stored as 0.30000000000000004 and prints as 0.3. A decimal drops the zeros at the end of its
// fraction, and the period too when nothing follows it, so 100.0000 becomes 100. Without a period
// the zeros are significant, so 1200 stays whole.
TEST(DbValue, TextIsWhatAHostsStringConversionGives) {
  const TextCase cases[] = {
      {"text", Value::Text(" a b "), " a b "},
      {"empty_text", Value::Text(""), ""},
      {"integer", Value::Integer(-42), "-42"},
      {"large_integer", Value::Integer(std::numeric_limits<int64_t>::max()),
       "9223372036854775807"},
      {"real", Value::Real(12.5), "12.5"},
      {"real_15_digits", Value::Real(0.1 + 0.2), "0.3"},
      {"real_large", Value::Real(1.5e15), "1.5E+15"},
      {"decimal_trailing_zeros", Value::Decimal("100.0050"), "100.005"},
      {"decimal_whole", Value::Decimal("100.0000"), "100"},
      {"decimal_negative", Value::Decimal("-0.50"), "-0.5"},
      {"decimal_without_period", Value::Decimal("1200"), "1200"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.value.AsText(), c.text) << c.name;
    // The empty text row matters most here: a text of no characters is still a value and must not
    // be taken for Null.
    EXPECT_FALSE(c.value.IsNull()) << c.name;
  }
}

struct CurrencyCase {
  const char* name;
  Value value;
  int64_t raw;  // ten-thousandths
};

// Amounts are held as whole ten-thousandths, so digits beyond the fourth place must be rounded.
// The decimal 0.00025 is 2.5 units, a tie that goes to the even 2, while 0.000251 is 2.51 units
// and goes to 3. Blanks around a text number are ignored.
TEST(DbValue, CurrencyFollowsTheCurrencyConversion) {
  const CurrencyCase cases[] = {
      {"integer", Value::Integer(-7), -70000},
      {"real", Value::Real(100.005), 1000050},
      // The double's exact value times 10,000, a tie to even: 1/32 and 3/32
      // are exact ties; the double nearest 0.00015 lies a little below one.
      {"real_tie_to_even_down", Value::Real(0.03125), 312},
      {"real_tie_to_even_up", Value::Real(0.09375), 938},
      {"real_just_below_a_tie", Value::Real(0.00015), 1},
      {"decimal_exact", Value::Decimal("100.0050"), 1000050},
      {"decimal_rounded_half_to_even", Value::Decimal("0.00025"), 2},
      {"decimal_rounded_up", Value::Decimal("0.000251"), 3},
      {"text_with_blanks", Value::Text("  12.5  "), 125000},
      {"text_negative", Value::Text("-0.01"), -100},
  };
  for (const CurrencyCase& c : cases) {
    // The expected side is built from raw units, so it does not pass through the conversion under
    // test.
    EXPECT_EQ(c.value.AsCurrency(), Currency::FromRaw(c.raw)) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  Value value;
  int32_t number;
};

// The decimal 922337203685477.5808 scales to 9223372036854775808, one unit more than a signed
// 64-bit integer holds, so it marks the exact upper edge.
TEST(DbValue, ConversionsThatCannotBeMadeRaiseTheirErrors) {
  const ErrorCase currency_cases[] = {
      {"null", Value::Null(), kInvalidUseOfNull},
      {"empty_text", Value::Text(""), kTypeMismatch},
      {"blank_text", Value::Text("   "), kTypeMismatch},
      {"words", Value::Text("twelve"), kTypeMismatch},
      {"comma_decimal", Value::Text("12,50"), kTypeMismatch},
      {"tab_is_no_blank", Value::Text("\t12"), kTypeMismatch},
      {"integer_out_of_range",
       Value::Integer(std::numeric_limits<int64_t>::max()), kOverflow},
      {"real_out_of_range", Value::Real(1e300), kOverflow},
      {"decimal_out_of_range", Value::Decimal("922337203685477.5808"),
       kOverflow},
  };
  for (const ErrorCase& c : currency_cases) {
    // The lambda delays the conversion until ErrorOf runs it, so the error comes back as a value
    // to compare.
    EXPECT_EQ(ErrorOf([&] { c.value.AsCurrency(); }).number(), c.number)
        << c.name;
  }
  const Error null_text = ErrorOf([] { Value::Null().AsText(); });
  EXPECT_EQ(null_text.number(), kInvalidUseOfNull);
  EXPECT_EQ(null_text.description(), "Invalid use of Null");
}

TEST(DbValue, NullIsToldApartFromEveryTextAndNumber) {
  EXPECT_TRUE(Value().IsNull());
  EXPECT_EQ(Value::Null().kind(), Value::Kind::kNull);
  EXPECT_EQ(Value::Text("").kind(), Value::Kind::kText);
  // Zero in each numeric form must stay a number and give the same text and amount; the decimal
  // loses its whole fraction on the way to "0".
  for (const Value& number :
       {Value::Integer(0), Value::Real(0.0), Value::Decimal("0.0000")}) {
    EXPECT_EQ(number.kind(), Value::Kind::kNumber);
    EXPECT_EQ(number.AsText(), "0");
    EXPECT_EQ(number.AsCurrency(), Currency());
  }
}

// Century years are leap years only when divisible by 400, hence 2000 passes and 1900 fails. Years
// run from 1 to 9999.
TEST(DbDate, CalendarDatesAndTheirText) {
  struct Case {
    Date date;
    bool calendar;
    const char* text;
  };
  const Case cases[] = {
      {{2014, 3, 5}, true, "2014-03-05"},
      {{2012, 2, 29}, true, "2012-02-29"},
      {{2000, 2, 29}, true, "2000-02-29"},
      {{1900, 2, 29}, false, "1900-02-29"},
      {{2014, 2, 29}, false, "2014-02-29"},
      {{2014, 4, 31}, false, "2014-04-31"},
      {{2014, 13, 1}, false, "2014-13-01"},
      {{2014, 0, 1}, false, "2014-00-01"},
      {{2014, 1, 0}, false, "2014-01-00"},
      {{1, 1, 1}, true, "0001-01-01"},
      {{9999, 12, 31}, true, "9999-12-31"},
      {{10000, 1, 1}, false, "10000-01-01"},
      {{0, 1, 1}, false, "0000-01-01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCalendarDate(c.date), c.calendar) << c.text;
    // The text is expected for impossible dates as well, because formatting only pads the parts
    // and does not validate them; a five-digit year is written in full.
    EXPECT_EQ(IsoText(c.date), c.text);
  }
}

}  // namespace
}  // namespace kelmacc::db
