// Currency::FromDouble against the platform's own conversion, oleaut32's
// VarCyFromR8, on a table of values and on every amount with five decimals in
// a range (Windows builds, run under Wine).
#include <gtest/gtest.h>
#include <windows.h>
// oleauto.h needs the types of windows.h.
#include <oleauto.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kelmacc/base/money.h"

namespace kelmacc {
namespace {

// True when value * 10,000 lies exactly halfway between two integers, that is
// when 20,000 * value = 625 * 2^5 * value is an odd integer: with value =
// m * 2^e and m odd, exactly when e + 5 == 0. Worked out apart from the code
// under test.
bool IsExactTie(double value) {
  if (value == 0) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  return exponent + 5 == 0;
}

int64_t PlatformRaw(double value) {
  CY cy{};
  EXPECT_EQ(::VarCyFromR8(value, &cy), S_OK) << value;
  return cy.int64;
}

// Compares one value exactly. For an exact tie both answers must also be the
// even neighbour: VarCyFromR8 rounds a tie to even ("banker's rounding"), as
// Windows documents and as Wine 8's oleaut32 does in both bitnesses.
void ExpectPlatformAnswer(double value, int* ties) {
  const int64_t ours = Currency::FromDouble(value).raw();
  const int64_t platform = PlatformRaw(value);
  EXPECT_EQ(ours, platform) << value;
  if (IsExactTie(value)) {
    ++*ties;
    EXPECT_EQ(ours % 2, 0) << "tie " << value << " not to even: " << ours;
  }
}

TEST(CurrencyFromDoubleOnWindows, AgreesWithVarCyFromR8OnATable) {
  const double values[] = {
      0.0, -0.0, 1.0, 0.00005, 0.00015, 0.00025, -0.00015, 0.00006, 12.3456,
      12.345, 100.005, 70.00495, -70.00495, 0.12345, 1234.56785, 9.99995,
      123456789012.3456, 922337203685477.0, -922337203685477.0,
      922337203685477.5, -922337203685477.5, 1e-300, 5e-324, 1.0 / 3, 2.0 / 3,
      1.0 / 64,
      // Exact ties from here on. Where the two neighbours of a tie differ in
      // parity, to even and away from zero give different answers: 1/32 is
      // 312.5 ten-thousandths (312, not 313), 5/32 is 1562.5 (1562), 17/32
      // is 5312.5 (5312). 3/32 is 937.5, where both rules give 938.
      1.0 / 32, -1.0 / 32, 5.0 / 32, -5.0 / 32, 0.5 + 1.0 / 32, 3.0 / 32,
      -3.0 / 32,
      4096 + 1.0 / 32,  // 40960312.5
  };
  int ties = 0;
  for (double value : values) ExpectPlatformAnswer(value, &ties);
  EXPECT_EQ(ties, 8);  // the last eight values, and only they, are ties
}

TEST(CurrencyFromDoubleOnWindows,
     AgreesWithVarCyFromR8OnEveryFiveDecimalAmount) {
  // Every amount from -20.00000 to 20.00000 in steps of 0.00001, typed as a
  // five-decimal text and read as the nearest double, as a keypad or a
  // database column hands it over.
  int ties = 0;
  for (int k = -2000000; k <= 2000000; ++k) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%05d", k < 0 ? "-" : "",
                  std::abs(k) / 100000, std::abs(k) % 100000);
    const double value = std::strtod(text, nullptr);
    ExpectPlatformAnswer(value, &ties);
    if (HasFailure()) break;  // one report, not thousands
  }
  EXPECT_GT(ties, 0);  // amounts such as 0.03125 are exact ties
}

}  // namespace
}  // namespace kelmacc
