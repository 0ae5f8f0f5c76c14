/*
 * Pins down how money values are converted, computed, rounded and written, mostly with tables that
 * give an input and its exact result. Currency results are compared through raw(), a signed 64-bit
 * count of ten-thousandths, so 1.0 is 10000 and no comparison depends on a printed form. Two
 * rounding rules meet here: reading to four decimals sends ties to the even neighbour, while
 * reducing to cents sends them away from zero. Failures raise an error whose number is checked
 * through ErrorNumberOf. FieldValue is the lenient reader of field text, and its double can go on
 * to Currency::FromDouble or NumberText.
 */
#include "kelmacc/base/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "support/error_of.h"

namespace kelmacc {
namespace {

// The number of the error `call` raised; the test fails when it raised none.
template <typename Call>
int32_t ErrorNumberOf(
    Call&& call, std::source_location where = std::source_location::current()) {
  // The default argument is evaluated at the caller, so handing `where` on passes the test's own
  // line instead of this one.
  return testing::ErrorOf(std::forward<Call>(call), where).number();
}

TEST(CurrencyFromDouble, MultipliesByTenThousandAndRoundsHalfToEven) {
  // The product is rounded on the double's exact binary value: a typed
  // 0.00015 is stored as 0.000149999999999999993... and gives 1, a typed
  // 0.00025 is stored a little above 2.5 ten-thousandths and gives 3.
  struct Case {
    double value;
    int64_t raw;
  };
  // No five-decimal amount here is an exact tie, so the stored double decides. 70.00495 gives the
  // odd 700049, which a true tie at 700049.5 would not, and 0.12345 gives the odd 1235 because it
  // is stored a little above 1234.5.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.0, 10000},
      {12.3456, 123456},
      {-12.3456, -123456},
      {0.00005, 1},  // 0.500000000000000024 ten-thousandths
      {0.00015, 1},  // 1.49999999999999999 ten-thousandths
      {0.00025, 3},  // 2.50000000000000005
      {-0.00015, -1},
      {0.00006, 1},
      {100.005, 1000050},
      {12.345, 123450},
      {70.00495, 700049},  // a credit limit of 70.00495 shows 70.00
      {0.12345, 1235},
      {1234.56785, 12345678},
      {1.0 / 64, 156},  // 156.25
      {922337203685477.0, 9223372036854770000},
      {-922337203685477.0, -9223372036854770000},
      {123456789012.3456, 1234567890123456},
      {1e-300, 0},
      {5e-324, 0},  // the smallest subnormal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Currency::FromDouble(c.value).raw(), c.raw) << c.value;
  }
}

// 10,000 / 32 is 312.5 and a double holds thirty-seconds exactly, so odd multiples of 1/32 are
// real ties with no representation error to tip them.
TEST(CurrencyFromDouble, BinaryExactTiesGoToTheEvenNeighbour) {
  EXPECT_EQ(Currency::FromDouble(1.0 / 32).raw(), 312);  // 312.5
  // Rounding half away from zero gives 938 too; the 312 above is what tells the two rules apart.
  EXPECT_EQ(Currency::FromDouble(3.0 / 32).raw(), 938);  // 937.5
  EXPECT_EQ(Currency::FromDouble(-1.0 / 32).raw(), -312);
  // Rounding ties upwards would give -937 here, though it would pass the line before.
  EXPECT_EQ(Currency::FromDouble(-3.0 / 32).raw(), -938);
  EXPECT_EQ(Currency::FromDouble(0.5 + 1.0 / 32).raw(), 5312);  // 5312.5
}

TEST(CurrencyFromDouble, OutOfRangeIsOverflow) {
  // NaN compares false with both bounds, so a range check that only asks whether the value is too
  // large or too small would let it through.
  for (double value : {922337203685478.0, -922337203685478.0, 1e19, -1e300,
                       std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ErrorNumberOf([&] { Currency::FromDouble(value); }), kOverflow)
        << value;
  }
}

// Doubles of this size are 0.125 apart, and near 2^63 they are 1024 apart. A product rounded to
// double would make 922337203685477.5 come out as 9223372036854774784, so the expected raw value
// needs a more exact multiplication.
TEST(CurrencyFromDouble, ExtremesOfTheRange) {
  // The double nearest to the bottom of the range is 922337203685477.625,
  // outside it; the largest double inside is 922337203685477.5.
  EXPECT_EQ(Currency::FromDouble(922337203685477.5).raw(), 9223372036854775000);
  EXPECT_EQ(Currency::FromDouble(-922337203685477.5).raw(),
            -9223372036854775000);
  // This is 9223372036854776250 ten-thousandths, 443 above the largest int64_t.
  EXPECT_EQ(ErrorNumberOf([] { Currency::FromDouble(922337203685477.625); }),
            kOverflow);
}

TEST(CurrencyFromDecimalText, ExactWithHalfToEvenPastFourDecimals) {
  struct Case {
    const char* text;
    int64_t raw;
  };
  // Every digit past the fourth decimal counts: 1.00005 is a tie and stays at 10000, but the
  // further 1 in 1.000051 lifts it to 10001. The negative end reaches one unit further than the
  // positive one, so its magnitude does not fit in an int64_t before the sign is applied.
  const Case cases[] = {
      {"0", 0},
      {"100.005", 1000050},
      {"100.0050", 1000050},
      {"-12.3456", -123456},
      {"+7", 70000},
      {".5", 5000},
      {"5.", 50000},
      {"1.00005", 10000},  // tie, 0 is even
      {"1.00015", 10002},  // tie, 1 goes to 2
      {"1.000051", 10001},
      {"1.00004999", 10000},
      {"922337203685477.5807", std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Currency::FromDecimalText(c.text).raw(), c.raw) << c.text;
  }
}

TEST(CurrencyFromDecimalText, Errors) {
  // One unit above the maximum, although the same digits with a minus sign are valid.
  EXPECT_EQ(
      ErrorNumberOf([] { Currency::FromDecimalText("922337203685477.5808"); }),
      kOverflow);
  // Twenty nines exceed even an unsigned 64-bit integer, so overflow must be caught while the
  // digits accumulate, before any scaling.
  EXPECT_EQ(
      ErrorNumberOf([] { Currency::FromDecimalText("99999999999999999999"); }),
      kOverflow);
  // The whole text must be a number with at least one digit. FieldValue is looser: it reads
  // "1.2.3" as 1.2 and "1e5" as 1.
  for (const char* text : {"", "-", ".", "12a", "1.2.3", " 1", "1e5"}) {
    EXPECT_EQ(ErrorNumberOf([&] { Currency::FromDecimalText(text); }),
              kTypeMismatch)
        << text;
  }
}

TEST(CurrencyArithmetic, ExactAndChecked) {
  const Currency limit = Currency::FromRaw(1000100);  // 100.01
  const Currency used = Currency::FromRaw(123500);    // 12.35
  EXPECT_EQ((limit - used).raw(), 876600);
  EXPECT_EQ((used - limit).raw(), -876600);
  EXPECT_EQ((limit + used).raw(), 1123600);
  const Currency max = Currency::FromRaw(std::numeric_limits<int64_t>::max());
  const Currency min = Currency::FromRaw(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ErrorNumberOf([&] { (void)(max + Currency::FromRaw(1)); }),
            kOverflow);
  EXPECT_EQ(ErrorNumberOf([&] { (void)(min - Currency::FromRaw(1)); }),
            kOverflow);
  // The minimum has no positive counterpart, so subtraction cannot be checked by negating the
  // right operand and adding.
  EXPECT_EQ(ErrorNumberOf([&] { (void)(Currency() - min); }), kOverflow);
}

TEST(CurrencyRoundedToCents, HalvesAwayFromZero) {
  struct Case {
    int64_t raw;
    int64_t rounded;
  };
  // A cent is 100 raw units. 1250 is 12.5 cents and becomes 13, where rounding to even would give
  // 12.
  const Case cases[] = {{123450, 123500},
                        {123449, 123400},
                        {-123450, -123500},
                        {-123449, -123400},
                        {1250, 1300},
                        {-50, -100},
                        {49, 0},
                        {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Currency::FromRaw(c.raw).RoundedToCents().raw(), c.rounded)
        << c.raw;
  }
  // The ends of the range round inwards, so rounding never leaves it.
  EXPECT_EQ(Currency::FromRaw(std::numeric_limits<int64_t>::max())
                .RoundedToCents()
                .raw(),
            9223372036854775800);
  // The two ends finish in 07 and 08, both below the half cent of 50, so both drop towards zero.
  EXPECT_EQ(Currency::FromRaw(std::numeric_limits<int64_t>::min())
                .RoundedToCents()
                .raw(),
            -9223372036854775800);
}

TEST(MoneyText, FormatsHashZeroPointZeroZero) {
  struct Case {
    int64_t raw;
    const char* text;
  };
  // The sign follows the rounded amount, not the raw one: -40 rounds to zero and loses its minus,
  // while -50 rounds to a whole cent and keeps it.
  const Case cases[] = {
      {0, "0.00"},
      {50000, "5.00"},
      {12345000, "1234.50"},
      {123450, "12.35"},
      {1250, "0.13"},
      {-34550, "-3.46"},
      {-102500, "-10.25"},
      {123456, "12.35"},
      {-40, "0.00"},  // rounds to zero: no minus sign
      {-50, "-0.01"},
      {10000000000, "1000000.00"},  // no thousands separator
      {std::numeric_limits<int64_t>::max(), "922337203685477.58"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.58"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoneyText(Currency::FromRaw(c.raw)), c.text) << c.raw;
  }
}

TEST(FieldValue, ReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops at the first character that cannot continue the number, and no digits by then
  // means 0. In "--5" the second sign ends it before any digit, and in "1,500" the comma leaves 1.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"12.50", 12.5},
      {"0.00", 0},
      {"-10.25", -10.25},
      {"+3", 3},
      {"1,500", 1},
      {"12.5abc", 12.5},
      {"1.2.3", 1.2},
      {"  42", 42},
      {"\t\n7", 7},
      {"1 2 3", 123},  // blanks are skipped inside the number too
      {"- 7", -7},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"-", 0},
      {".", 0},
      {"--5", 0},
      {"007", 7},
      {"1e5", 1},  // no exponent: the letter ends the number
      {"922337203685477", 922337203685477.0},
      {"999999999999999", 999999999999999.0},
  };
  for (const Case& c : cases) {
    // The quotes make empty and blank texts visible in a failure message.
    EXPECT_EQ(FieldValue(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(FieldValue, HugeDigitStringsReadAsInfinity) {
  EXPECT_TRUE(std::isinf(FieldValue(std::string(400, '9'))));
  // An oversized field raises nothing when read; the error comes when the infinity is turned into
  // Currency.
  EXPECT_EQ(ErrorNumberOf([] {
              Currency::FromDouble(FieldValue(std::string(400, '9')));
            }),
            kOverflow);
}

TEST(FieldValue, ExtremesReadAsTheNearestDouble) {
  const std::string zeros330(330, '0');
  const std::string zeros400(400, '0');
  struct Case {
    std::string text;
    double value;
  };
  // The long runs of zeros catch scaling by a power of ten that itself overflows: 10^401 is
  // infinite as a double, yet 400 zeros before "12.5" must not matter.
  const Case cases[] = {
      // Below the smallest denormal: 0, never infinity.
      {"0." + zeros330 + "1", 0.0},
      {"0." + zeros400 + "1", 0.0},
      {"-0." + zeros400 + "1", -0.0},
      {"." + zeros400 + "9", 0.0},
      {zeros400 + "." + zeros400 + "1", 0.0},
      // Denormals stay denormals.
      {"0." + std::string(310, '0') + "1", 1e-311},
      {"0." + std::string(323, '0') + "5", 5e-324},
      // Leading zeros and long fractions.
      {zeros400 + "12.5", 12.5},
      {"1." + std::string(100000, '0') + "1", 1.0},
      {"0.1" + std::string(100000, '9'), 0.2},
      // Too large for a double: infinity.
      {"1" + zeros400, std::numeric_limits<double>::infinity()},
      {"-1" + zeros400 + ".5", -std::numeric_limits<double>::infinity()},
      {std::string(100000, '7'), std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    const double value = FieldValue(c.text);
    EXPECT_EQ(value, c.value)
        << c.text.substr(0, 40) << "... (" << c.text.size() << " characters)";
    // -0.0 equals 0.0 under EXPECT_EQ, so the sign of a vanished negative number needs its own
    // check.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value))
        << c.text.substr(0, 40);
  }
}

// Short numbers are read without the general parser; every one must still be
// the double nearest its text (what strtod gives), at the short reading's
// edges (2^53 in its digits, 22 and 23 digits after the period) and for
// numbers of up to 19 digits with the period anywhere.
TEST(FieldValue, ShortNumbersReadAsTheNearestDouble) {
  // 9007199254740993 is 2^53 + 1, which no double holds; it lies midway and goes to the even
  // 9007199254740992. 10^22 is the largest power of ten that a double holds exactly, hence the
  // pairs with 22 and 23 decimals.
  std::vector<std::string> texts = {
      "9007199254740992",
      "9007199254740993",
      "9007199254740994",
      "900719925474099.3",
      "0.9007199254740993",
      "90071992547409921",
      "0.1",
      "0.3",
      "-0.7",
      "1.0000000000000000000001",
      "1.00000000000000000000001",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "123456.7890123456789012",
      "-000000000000000000000000012.5",
  };
  // The standard fixes this generator's sequence, so with a constant seed a failing text turns up
  // again on the next run.
  std::mt19937_64 random(7);
  for (int n = 0; n < 20000; ++n) {
    const int digits = 1 + static_cast<int>(random() % 19);
    std::string text;
    if (random() % 4 == 0) text.push_back('-');
    for (int d = 0; d < digits; ++d)
      text.push_back(static_cast<char>('0' + random() % 10));
    // The offset from the end is at most `digits`, so the period may come first or last among the
    // digits but never before the minus sign.
    text.insert(text.size() - random() % (digits + 1), ".");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const double nearest = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(FieldValue(text), nearest) << text;
    EXPECT_EQ(std::signbit(FieldValue(text)), std::signbit(nearest)) << text;
  }
}

TEST(NumberText, FifteenSignificantDigitsTrailingZerosDropped) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation ends where 15 digits no longer suffice: 1e15 needs sixteen and switches to an
  // exponent, as does 0.00001 at the small end. 123456789012345.6 has sixteen digits and is
  // rounded to fifteen.
  const Case cases[] = {
      {12.5, "12.5"},
      {10.0, "10"},
      {1234.56, "1234.56"},
      {0.0, "0"},
      {-0.0, "0"},
      {-10.25, "-10.25"},
      {12.35, "12.35"},
      {0.1 + 0.2, "0.3"},  // rounded to 15 significant digits
      {100.0, "100"},
      {922337203685477.0, "922337203685477"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {1e15, "1E+15"},
      {1.5e15, "1.5E+15"},
      {123456789012345.6, "123456789012346"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  }
}

TEST(NumberText, ReadsBackToItself) {
  // Save records a number text and the service reads it back and writes it
  // again: the result must not drift.
  for (const char* shown : {"12.50", "10.00", "1234.56", "0.00", "-3.46",
                            "999999999999.99", "0.01"}) {
    // The first pass may change the text, "12.50" becoming "12.5", so the second pass is compared
    // with `recorded` and not with `shown`.
    const std::string recorded = NumberText(FieldValue(shown));
    EXPECT_EQ(NumberText(FieldValue(recorded)), recorded) << shown;
  }
}

}  // namespace
}  // namespace kelmacc
