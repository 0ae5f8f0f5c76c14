#include "kelmacc/base/money.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "kelmacc/base/error.h"

namespace kelmacc {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kMaxMagnitudePositive = static_cast<uint64_t>(kMax);
// The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
constexpr uint64_t kMaxMagnitudeNegative = static_cast<uint64_t>(kMax) + 1;

// The signed value of a magnitude, or error 6 when it does not fit.
int64_t FromMagnitude(uint64_t magnitude, bool negative) {
  if (negative) {
    if (magnitude > kMaxMagnitudeNegative) throw Overflow();
    // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMaxMagnitudeNegative
               ? kMin
               : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxMagnitudePositive) throw Overflow();
  return static_cast<int64_t>(magnitude);
}

bool IsSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

Currency Currency::FromUnits(int64_t units) {
  // Both quotients truncate towards zero, so the limits are 922337203685477 and its negative, and
  // the product below cannot overflow.
  if (units > kMax / kScale || units < kMin / kScale) throw Overflow();
  return Currency(units * kScale);
}

Currency Currency::FromDouble(double value) {
  if (!std::isfinite(value)) throw Overflow();
  // A finite double is exactly mantissa * 2^exponent. Its product with 10,000
  // is formed exactly in 128 bits, and the bits shifted out decide the
  // rounding, so the answer is the exact value rounded (a tie only when the
  // double itself is one: 0.00015 is a little below 1.5 ten-thousandths).
  const auto bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t mantissa =
      biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, which makes the mantissa an integer.
  // Denormals have no hidden bit and share the exponent of biased value 1.
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  if (mantissa == 0) return Currency(0);

  // mantissa * 10,000 as hi:lo (below 2^67).
  const uint64_t low_part = (mantissa & 0xFFFFFFFFu) * kScale;
  const uint64_t high_part = (mantissa >> 32) * kScale;
  uint64_t lo = low_part + (high_part << 32);
  // The sum in lo wraps when it exceeds 64 bits, and then it is smaller than either addend; that
  // carry belongs in hi.
  uint64_t hi = (high_part >> 32) + (lo < low_part ? 1 : 0);

  uint64_t magnitude = 0;
  if (exponent >= 0) {
    // A whole number: it must fit in 64 bits after the shift.
    if (hi != 0 || exponent >= 64) throw Overflow();
    // An exponent of 0 is kept out because a shift by 64 is undefined.
    if (exponent > 0 && (lo >> (64 - exponent)) != 0) throw Overflow();
    magnitude = lo << exponent;
  } else {
    const int shift = -exponent;
    if (shift >= 68) return Currency(0);  // below half a ten-thousandth
    // quotient = hi:lo >> shift; the remainder against half of 2^shift.
    uint64_t quotient_hi, quotient, rest_hi, rest;
    // Shifting a 64-bit word by 64 or more is undefined, so large shifts work on hi alone. In the
    // other branch shift is 1 to 63, which keeps 64 - shift valid too.
    if (shift >= 64) {
      quotient_hi = 0;
      quotient = hi >> (shift - 64);
      rest_hi = shift == 64 ? 0 : hi & ((uint64_t{1} << (shift - 64)) - 1);
      rest = lo;
    } else {
      quotient_hi = hi >> shift;
      quotient = (lo >> shift) | (hi << (64 - shift));
      rest_hi = 0;
      rest = lo & ((uint64_t{1} << shift) - 1);
    }
    if (quotient_hi != 0) throw Overflow();
    // half = 2^(shift - 1) as half_hi:half_lo.
    const uint64_t half_hi = shift - 1 >= 64 ? uint64_t{1} << (shift - 65) : 0;
    const uint64_t half = shift - 1 >= 64 ? 0 : uint64_t{1} << (shift - 1);
    const bool above = rest_hi > half_hi || (rest_hi == half_hi && rest > half);
    const bool tie = rest_hi == half_hi && rest == half;
    magnitude = quotient;
    // For 1.0 / 32 the shift is 57, the quotient 312 and the rest exactly half, 2^56; 312 is even,
    // so it stays.
    if (above || (tie && (quotient & 1) != 0)) {
      // Without this check the increment would wrap to 0 and pass the range check as a zero
      // amount.
      if (magnitude == std::numeric_limits<uint64_t>::max()) throw Overflow();
      ++magnitude;
    }
  }
  return Currency(FromMagnitude(magnitude, negative));
}

// Works on the digits alone, so a decimal tie is a real tie: "0.00015" keeps 1, drops "5" and
// rounds to the even 2, where the double of the same spelling gives 1.
Currency Currency::FromDecimalText(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string kept;  // integer digits and the first four decimals
  std::string dropped;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    kept.push_back(text[i]);
  size_t decimals = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (decimals < 4) {
        kept.push_back(text[i]);
        ++decimals;
      } else {
        dropped.push_back(text[i]);
      }
    }
  }
  // At least one digit is required, on either side of the period: "5." and ".5" pass, "-" and "."
  // do not. Stopping short of the end means a foreign character, such as a blank or an exponent.
  if ((kept.empty() && dropped.empty()) || i != text.size()) {
    throw TypeMismatch();
  }
  // Padding to four decimals makes the digits a count of ten-thousandths: "12.5" becomes 125000.
  kept.append(4 - decimals, '0');
  uint64_t magnitude = 0;
  for (char c : kept) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude cannot wrap. The wider negative limit serves
    // both signs here; FromMagnitude rejects 2^63 for a positive amount.
    if (magnitude > (kMaxMagnitudeNegative - digit) / 10) throw Overflow();
    magnitude = magnitude * 10 + digit;
  }
  if (!dropped.empty()) {
    const bool tail_nonzero =
        dropped.find_first_not_of('0', 1) != std::string::npos;
    const bool up = dropped[0] > '5' || (dropped[0] == '5' && tail_nonzero) ||
                    (dropped[0] == '5' && (magnitude & 1) != 0);
    if (up) {
      if (magnitude == kMaxMagnitudeNegative) throw Overflow();
      ++magnitude;
    }
  }
  return Currency(FromMagnitude(magnitude, negative));
}

double Currency::ToDouble() const {
  // Whole units and the fraction apart, so that amounts below 2^53 units keep
  // every digit the double can hold.
  return static_cast<double>(raw_ / kScale) +
         static_cast<double>(raw_ % kScale) / kScale;
}

Currency Currency::RoundedToCents() const {
  int64_t cents = raw_ / 100;
  // The remainder takes the sign of raw_, hence the two mirrored tests: -34550 gives -345 and -50,
  // which rounds to -346 cents.
  const int64_t rest = raw_ % 100;
  if (rest >= 50) ++cents;
  if (rest <= -50) --cents;
  // The ends of the range have rests of 7 and -8: they round inwards.
  return Currency(cents * 100);
}

Currency Currency::operator+(Currency other) const {
  // The room left is compared before adding, since signed overflow is undefined.
  if ((other.raw_ > 0 && raw_ > kMax - other.raw_) ||
      (other.raw_ < 0 && raw_ < kMin - other.raw_))
    throw Overflow();
  return Currency(raw_ + other.raw_);
}

Currency Currency::operator-(Currency other) const {
  // Negating other.raw_ would itself overflow for the minimum, so the limits are moved instead:
  // kMax + kMin is -1, and -1 minus the minimum is exactly the maximum.
  if ((other.raw_ < 0 && raw_ > kMax + other.raw_) ||
      (other.raw_ > 0 && raw_ < kMin + other.raw_))
    throw Overflow();
  return Currency(raw_ - other.raw_);
}

std::string MoneyText(Currency amount) {
  const int64_t raw = amount.raw();
  bool negative = raw < 0;
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(raw)
                                      : static_cast<uint64_t>(raw);
  uint64_t cents = magnitude / 100;
  if (magnitude % 100 >= 50) ++cents;
  if (cents == 0) negative = false;
  // Written from the last digit back: two digits of cents, the period, then
  // the whole units (at least one digit).
  char text[32];
  char* const end = text + sizeof text;
  char* at = end;
  *--at = static_cast<char>('0' + cents % 10);
  *--at = static_cast<char>('0' + cents / 10 % 10);
  *--at = '.';
  uint64_t units = cents / 100;
  do {
    *--at = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units != 0);
  if (negative) *--at = '-';
  return std::string(at, end);
}

namespace {

// FieldValue's common case: a number whose digits make a whole number below
// 2^53 and that has at most 22 digits after the period. Both that whole
// number and the power of ten are exact doubles, so their quotient is the
// double nearest the text, as from_chars gives it. False for any other text,
// and for every text where double arithmetic is carried out in a wider
// format (the x87 unit of a 32-bit build), whose quotient is rounded twice.
bool ShortFieldValue(std::string_view text, double* value) {
  if constexpr (FLT_EVAL_METHOD != 0) return false;
  static constexpr double kPowersOfTen[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // At most this before a digit is added keeps the whole number below 2^53.
  constexpr uint64_t kMostBeforeADigit = ((uint64_t{1} << 53) - 9) / 10;
  uint64_t whole = 0;
  size_t fraction_digits = 0;
  bool digit_seen = false;
  bool negative = false;
  bool sign_allowed = true;
  bool period_seen = false;
  for (char c : text) {
    if (IsSkippedBlank(c)) continue;
    if (sign_allowed && (c == '-' || c == '+')) {
      negative = c == '-';
      sign_allowed = false;
      continue;
    }
    sign_allowed = false;
    if (c >= '0' && c <= '9') {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (whole > kMostBeforeADigit) return false;
      whole = whole * 10 + digit;
      digit_seen = true;
      if (period_seen && ++fraction_digits >= std::size(kPowersOfTen)) {
        return false;
      }
    } else if (c == '.' && !period_seen) {
      period_seen = true;
    } else {
      break;
    }
  }
  if (!digit_seen) {
    *value = 0;
    return true;
  }
  const double magnitude =
      static_cast<double>(whole) / kPowersOfTen[fraction_digits];
  *value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

double FieldValue(std::string_view text) {
  if (double value; ShortFieldValue(text, &value)) return value;
  std::string number;
  bool sign_allowed = true;
  bool period_seen = false;
  for (char c : text) {
    if (IsSkippedBlank(c)) continue;
    if (sign_allowed && (c == '-' || c == '+')) {
      if (c == '-') number.push_back('-');
      sign_allowed = false;
      continue;
    }
    sign_allowed = false;
    if (c >= '0' && c <= '9') {
      number.push_back(c);
    } else if (c == '.' && !period_seen) {
      period_seen = true;
      number.push_back('.');
    } else {
      break;
    }
  }
  const bool negative = !number.empty() && number.front() == '-';
  std::string digits = negative ? number.substr(1) : number;
  if (digits.find_first_of("0123456789") == std::string::npos) return 0;
  if (digits.front() == '.') digits.insert(0, "0");
  if (digits.back() == '.') digits.pop_back();
  double value = 0;
  const auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double. The text has no exponent, so it is
    // too small exactly when its integer part is zero: that reads as 0 (below
    // the smallest denormal), anything else as infinity.
    const size_t period = digits.find('.');
    const bool below_one =
        digits.substr(0, period).find_first_not_of('0') == std::string::npos;
    value = below_one ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

std::string NumberText(double value) {
  if (value == 0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // 15 significant digits, locale-independent: "d.dddddddddddddde+XX".
  char buffer[64];
  // One digit before the point and 14 after it make the 15. Rounding happens here, so a carry into
  // a new digit is already in the exponent.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, 14);
  std::string scientific(buffer, result.ptr);
  const bool negative = scientific.front() == '-';
  if (negative) scientific.erase(0, 1);
  const size_t e = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e + 1));
  // Joins the digits around the point: 12.5 arrives as "1.25000000000000e+01" and leaves "125"
  // with exponent 1, printed with two integer digits.
  std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text;
  if (exponent >= 15 || exponent < -4) {
    text = digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    std::string power = std::to_string(exponent < 0 ? -exponent : exponent);
    if (power.size() < 2) power.insert(0, "0");
    text += std::string("E") + (exponent < 0 ? "-" : "+") + power;
  } else if (exponent >= 0) {
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      // Refills the integer zeros stripped above: 100 is "1" with exponent 2.
      text = digits + std::string(integer_digits - digits.size(), '0');
    } else {
      text = digits.substr(0, integer_digits) + "." +
             digits.substr(integer_digits);
    }
  } else {
    // 0.05 has exponent -2 and the digit "5", so one zero follows the period.
    text = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return (negative ? "-" : "") + text;
}

}  // namespace kelmacc
