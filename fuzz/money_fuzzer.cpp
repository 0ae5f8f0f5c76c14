// Fuzzes the money texts against references of their own: FieldValue against
// the C library's correctly rounded strtod on the number the text spells;
// Currency::FromDecimalText, MoneyText, RoundedToCents, the sum and the
// difference, and FromDouble of the input's first 8 bytes as a double, against
// 128-bit integer arithmetic.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"

namespace {

using kelmacc::Currency;
using kelmacc::Error;
using Wide = __int128;

constexpr Wide kMax = std::numeric_limits<int64_t>::max();
constexpr Wide kMin = std::numeric_limits<int64_t>::min();

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

std::string WideText(Wide value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const int digit = static_cast<int>(value % 10);
    digits.insert(digits.begin(),
                  static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    value /= 10;
  }
  return (negative ? "-" : "") + digits;
}

// The number a field's text spells, as FieldValue's rules read it: blanks,
// tabs and line feeds skipped anywhere, a sign only first, digits with one
// period, up to the first other character.
double ReferenceFieldValue(std::string_view text) {
  std::string number = "0";
  bool negative = false;
  bool first = true;
  bool period = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (first && (c == '-' || c == '+')) {
      negative = c == '-';
      first = false;
      continue;
    }
    first = false;
    if (c >= '0' && c <= '9') {
      number.push_back(c);
    } else if (c == '.' && !period) {
      period = true;
      number.push_back('.');
    } else {
      break;
    }
  }
  // A text that spells no digit reads as 0, whatever sign it has.
  if (number == "0" || number == "0.") return 0.0;
  const double magnitude = std::strtod(number.c_str(), nullptr);
  return negative ? -magnitude : magnitude;
}

// Currency::FromDecimalText's value: optional sign, digits, optional period
// and digits, at least one digit; rounded half to even at the fourth decimal.
// Nothing for a text of another form; kMax + 1 for one out of range.
std::optional<Wide> ReferenceDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i++] == '-';
  }
  Wide scaled = 0;  // ten-thousandths, capped once clearly out of range
  bool big = false;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any_digit = true;
    scaled = scaled * 10 + (text[i] - '0');
    if (scaled > kMax) big = true, scaled = kMax;  // keeps the product small
  }
  scaled *= 10000;
  int decimals = 0;
  int first_dropped = -1;
  bool dropped_nonzero_after_first = false;
  if (i < text.size() && text[i] == '.') {
    Wide fraction = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      any_digit = true;
      const int digit = text[i] - '0';
      if (decimals < 4) {
        fraction = fraction * 10 + digit;
        ++decimals;
      } else if (first_dropped < 0) {
        first_dropped = digit;
      } else if (digit != 0) {
        dropped_nonzero_after_first = true;
      }
    }
    for (int d = decimals; d < 4; ++d) fraction *= 10;
    scaled += fraction;
  }
  if (!any_digit || i != text.size()) return std::nullopt;
  if (first_dropped > 5 ||
      (first_dropped == 5 && dropped_nonzero_after_first) ||
      (first_dropped == 5 && scaled % 2 == 1)) {
    ++scaled;
  }
  const Wide value = negative ? -scaled : scaled;
  if (big || value > kMax || value < kMin) return kMax + 1;
  return value;
}

std::string ReferenceMoneyText(int64_t raw) {
  const Wide magnitude = raw < 0 ? -static_cast<Wide>(raw) : raw;
  const Wide cents = (magnitude + 50) / 100;  // halves away from zero
  std::string fraction = WideText(cents % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (raw < 0 && cents != 0 ? "-" : "") + WideText(cents / 100) + "." +
         fraction;
}

Wide ReferenceRoundedToCents(int64_t raw) {
  const Wide magnitude = raw < 0 ? -static_cast<Wide>(raw) : raw;
  Wide rounded = (magnitude + 50) / 100 * 100;
  if (raw < 0) rounded = -rounded;
  if (rounded > kMax || rounded < kMin)
    rounded = static_cast<Wide>(raw) / 100 * 100;
  return rounded;
}

// Currency::FromDouble's value: the double's exact binary value times 10,000,
// rounded to the nearest integer, a tie to the even one; nothing when out of
// range (or not finite).
std::optional<Wide> ReferenceFromDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  // |value| = mantissa * 2^shift exactly, mantissa < 2^53.
  const auto mantissa = static_cast<Wide>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  const Wide scaled = mantissa * 10000;  // < 2^67
  Wide result = 0;
  if (shift >= 0) {
    if (shift > 60) return std::nullopt;  // at least 2^73
    result = scaled << shift;
  } else if (-shift < 100) {
    const int drop = -shift;
    result = scaled >> drop;
    const Wide rest = scaled - (result << drop);
    const Wide half = Wide{1} << (drop - 1);
    if (rest > half || (rest == half && (result & 1) != 0)) ++result;
  }  // else below half of one ten-thousandth: 0
  if (value < 0) result = -result;
  if (result > kMax || result < kMin) return std::nullopt;
  return result;
}

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         (a == b && std::signbit(a) == std::signbit(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Check(SameDouble(kelmacc::FieldValue(text), ReferenceFieldValue(text)),
        "FieldValue reads the nearest double of the number the text spells");

  const std::optional<Wide> expected = ReferenceDecimal(text);
  try {
    const Currency value = Currency::FromDecimalText(text);
    Check(expected && *expected <= kMax && value.raw() == *expected,
          "FromDecimalText rounds half to even at the fourth decimal");
  } catch (const Error& e) {
    if (!expected) {
      Check(e.number() == kelmacc::kTypeMismatch, "another form is error 13");
    } else {
      Check(*expected > kMax && e.number() == kelmacc::kOverflow,
            "out of range is error 6");
    }
  }

  if (size >= 16) {
    int64_t a = 0;
    int64_t b = 0;
    std::memcpy(&a, data, 8);
    std::memcpy(&b, data + 8, 8);
    double d = 0;
    std::memcpy(&d, data, 8);
    const std::optional<Wide> exact = ReferenceFromDouble(d);
    try {
      const int64_t raw = Currency::FromDouble(d).raw();
      Check(exact && raw == *exact,
            "FromDouble rounds the exact binary value, ties to even");
    } catch (const Error& e) {
      Check(!exact && e.number() == kelmacc::kOverflow,
            "FromDouble fails with error 6 only out of range");
    }
    const Currency x = Currency::FromRaw(a);
    const Currency y = Currency::FromRaw(b);
    Check(kelmacc::MoneyText(x) == ReferenceMoneyText(a), "MoneyText");
    Check(x.RoundedToCents().raw() == ReferenceRoundedToCents(a),
          "RoundedToCents");
    for (const bool sum : {true, false}) {
      const Wide wide = sum ? Wide{a} + b : Wide{a} - b;
      try {
        const Currency result = sum ? x + y : x - y;
        Check(wide >= kMin && wide <= kMax && result.raw() == wide,
              "the sum or difference is exact");
      } catch (const Error& e) {
        Check((wide < kMin || wide > kMax) && e.number() == kelmacc::kOverflow,
              "only a result out of range is error 6");
      }
    }
  }
  return 0;
}
