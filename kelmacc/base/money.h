// Money amounts and the texts they are shown and returned in.
//
// Currency is the OLE Automation CURRENCY type: a signed 64-bit count of
// ten-thousandths of the money unit. Arithmetic on it never goes through a
// double. The three text rules here are shared by the service and both
// dialogs:
//   MoneyText   "#0.00": two decimals, halves away from zero ("12.35").
//   FieldValue  the number that the leading characters of a text spell.
//   NumberText  a double rounded to 15 significant digits, trailing zeros
//               dropped ("12.5", "10", "0").
#ifndef KELMACC_BASE_MONEY_H_
#define KELMACC_BASE_MONEY_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmacc/base/api.h"

namespace kelmacc {

class KELMACC_API Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;

  // The amount whose ten-thousandths count is `raw`.
  static constexpr Currency FromRaw(int64_t raw) { return Currency(raw); }
  // A whole number of money units; error 6 "Overflow" outside the range.
  static Currency FromUnits(int64_t units);
  // `value` times 10,000 rounded to the nearest integer, a tie going to the
  // even neighbour, computed exactly on the double's binary value: 0.00015 is
  // stored a little below 1.5 ten-thousandths and gives 1, 1.0 / 32 is an exact
  // tie and gives 312, and 922337203685477 stays exact. Error 6 "Overflow"
  // outside the range, and for NaN and infinities.
  static Currency FromDouble(double value);
  // An exact decimal text as databases deliver it: optional sign, digits, an
  // optional period and more digits ("-12.3456", "100.005000"). Digits past the
  // fourth decimal are rounded half to even. Error 13 "Type mismatch" for any
  // other text, error 6 "Overflow" outside the range.
  static Currency FromDecimalText(std::string_view text);

  constexpr int64_t raw() const { return raw_; }
  double ToDouble() const;

  // Rounded to whole cents, halves away from zero (the "#0.00" rounding).
  Currency RoundedToCents() const;

  // Error 6 "Overflow" when the result leaves the range.
  Currency operator+(Currency other) const;
  Currency operator-(Currency other) const;

  constexpr auto operator<=>(const Currency&) const = default;

 private:
  constexpr explicit Currency(int64_t raw) : raw_(raw) {}
  int64_t raw_ = 0;
};

// "#0.00": rounded to two decimals (halves away from zero), "-" for a negative
// result, at least one integer digit, no thousands separator.
// 12.345 -> "12.35", -3.455 -> "-3.46", 0 -> "0.00", -0.004 -> "0.00".
KELMACC_API std::string MoneyText(Currency amount);

// The value of a field: blanks, tabs and line feeds are skipped wherever they
// stand; an optional sign may lead; then digits with at most one period.
// Reading stops at the first character that cannot continue the number. A text
// that starts with no number, and the empty text, read as 0.
// "12.50" -> 12.5, "1,500" -> 1, " - 7" -> -7, "abc" -> 0, "1.2.3" -> 1.2.
// The nearest double, denormals included; a number too small even for those
// reads as 0, one too large for a double as infinity.
KELMACC_API double FieldValue(std::string_view text);

// A double rounded to 15 significant digits in plain decimal form with a
// period, trailing fractional zeros and a bare period dropped; zero (and
// negative zero) is "0". Magnitudes of 1e15 and above, and nonzero ones below
// 1e-4, use the exponent form "1.5E+15" / "1E-05".
KELMACC_API std::string NumberText(double value);

}  // namespace kelmacc

#endif  // KELMACC_BASE_MONEY_H_
