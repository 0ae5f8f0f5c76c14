// ParseBusinessDate, FormatBusinessDate and ReadBusinessDate.
#include "kelmacc/settings/business_date.h"

#include <array>
#include <cstdio>
#include <string>

#include "kelmacc/base/ascii.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/text.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"

namespace kelmacc {
namespace {

// A cursor over text it does not own, so the text must outlive it. A failed Take leaves the
// position alone, but a failed TakeNumber may have moved past some digits; a scan that fails is
// therefore abandoned with its Scanner, not resumed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  size_t pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }

  bool Take(char c) {
    // Peek answers '\0' at the end, so without the AtEnd test Take('\0') would step past the text.
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  // At least one blank.
  bool TakeBlanks() {
    const size_t start = pos_;
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
    return pos_ > start;
  }
  // Between `min` and `max` digits.
  std::optional<int> TakeNumber(size_t min, size_t max) {
    size_t count = 0;
    int value = 0;
    // Callers ask for at most 9 digits, so the value stays below 1,000,000,000 and cannot overflow
    // a 32-bit int.
    while (!AtEnd() && count < max && Peek() >= '0' && Peek() <= '9') {
      value = value * 10 + (Peek() - '0');
      ++pos_;
      ++count;
    }
    // A longer run of digits is refused, not split: with a maximum of 2, "201" fails instead of
    // giving 20 and leaving "1".
    if (count < min || (!AtEnd() && Peek() >= '0' && Peek() <= '9')) {
      return std::nullopt;
    }
    return value;
  }
  // May return an empty view, which MonthFromName refuses and ScanTimeOfDay takes as no suffix.
  std::string_view TakeLetters() {
    const size_t start = pos_;
    while (!AtEnd() && ((Peek() >= 'a' && Peek() <= 'z') ||
                        (Peek() >= 'A' && Peek() <= 'Z'))) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Accepts the full name or exactly its first three letters, in any ASCII letter case: "MAR"
// matches index 2 and gives 3, while "Marc" gives nothing. "sept" is the one four-letter short
// form.
std::optional<int> MonthFromName(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  const std::string lower = Lower(name);
  if (lower == "sept") return 9;
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (lower == kNames[i] ||
        (lower.size() == 3 && kNames[i].substr(0, 3) == lower))
      return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsRealDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays. The scans also let through years such as
  // "0099", which are refused here.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  // February of 2012 gives 28 + 1 = 29; of 2014, 28.
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

// "2014-03-15", "2014/3/5", "2014.03.15": the same separator twice.
bool ScanYearFirst(Scanner& s, BusinessDay& day) {
  // Exactly four digits are required, so "15/03/2014" fails here; the other two scans need a month
  // name, so a day-first date in figures alone is refused, not guessed at.
  const auto year = s.TakeNumber(4, 4);
  if (!year) return false;
  const char separator = s.Peek();
  if (separator != '-' && separator != '/' && separator != '.') return false;
  s.Take(separator);
  const auto month = s.TakeNumber(1, 2);
  // Taking the same character again refuses mixed forms such as "2014-03/15".
  if (!month || !s.Take(separator)) return false;
  const auto dom = s.TakeNumber(1, 2);
  if (!dom) return false;
  day = {*year, static_cast<int16_t>(*month), static_cast<int16_t>(*dom)};
  return true;
}

// Blanks, or one "-" or "/" with blanks around it, or ", ".
bool TakeNameSeparator(Scanner& s) {
  bool any = s.TakeBlanks();
  if (s.Take('-') || s.Take('/') || s.Take(',')) {
    any = true;
    s.TakeBlanks();
  }
  return any;
}

// "15 March 2014", "15-Mar-2014".
bool ScanDayMonthName(Scanner& s, BusinessDay& day) {
  const auto dom = s.TakeNumber(1, 2);
  if (!dom || !TakeNameSeparator(s)) return false;
  const auto month = MonthFromName(s.TakeLetters());
  if (!month || !TakeNameSeparator(s)) return false;
  const auto year = s.TakeNumber(4, 4);
  if (!year) return false;
  day = {*year, static_cast<int16_t>(*month), static_cast<int16_t>(*dom)};
  return true;
}

// "March 15, 2014", "Mar 15 2014".
bool ScanMonthNameDay(Scanner& s, BusinessDay& day) {
  const auto month = MonthFromName(s.TakeLetters());
  if (!month || !TakeNameSeparator(s)) return false;
  const auto dom = s.TakeNumber(1, 2);
  if (!dom || !TakeNameSeparator(s)) return false;
  const auto year = s.TakeNumber(4, 4);
  if (!year) return false;
  day = {*year, static_cast<int16_t>(*month), static_cast<int16_t>(*dom)};
  return true;
}

// "10:30", "10:30:15", "10:30:15.250", "10:30 PM", "10:30:15AM".
bool ScanTimeOfDay(Scanner& s) {
  // The time is only checked, and its value is dropped. The hour's range has to wait until the
  // suffix is known.
  const auto hour = s.TakeNumber(1, 2);
  if (!hour || !s.Take(':')) return false;
  const auto minute = s.TakeNumber(2, 2);
  if (!minute || *minute > 59) return false;
  if (s.Take(':')) {
    const auto second = s.TakeNumber(2, 2);
    if (!second || *second > 59) return false;
    if (s.Take('.') && !s.TakeNumber(1, 9)) return false;
  }
  const size_t before_suffix = s.pos();
  s.TakeBlanks();
  const std::string suffix = Lower(s.TakeLetters());
  if (suffix == "am" || suffix == "pm") {
    // With a suffix the hour is on the 12-hour clock, so "0:30 AM" and "13:00 PM" are refused;
    // without one, 0 to 23 is accepted.
    return *hour >= 1 && *hour <= 12;
  }
  if (!suffix.empty()) return false;
  // No suffix followed, so the blanks taken while looking for one are given back to the caller.
  s.Reset(before_suffix);
  return *hour <= 23;
}

}  // namespace

std::optional<BusinessDay> ParseBusinessDate(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;

  using ScanFunction = bool (*)(Scanner&, BusinessDay&);
  // Each format starts with a fresh Scanner at the beginning of the text, because a failed scan
  // stops somewhere in the middle.
  for (ScanFunction scan :
       {ScanYearFirst, ScanDayMonthName, ScanMonthNameDay}) {
    Scanner s(text);
    BusinessDay day;
    if (!scan(s, day)) continue;
    if (!s.AtEnd()) {
      // A time of day after blanks or a "T".
      if (!s.TakeBlanks() && !s.Take('T')) continue;
      if (!ScanTimeOfDay(s)) continue;
      s.TakeBlanks();
      if (!s.AtEnd()) continue;
    }
    // The whole text has matched a format by now, so an impossible day such as "2014-02-30" ends
    // the search instead of trying the next format.
    if (!IsRealDate(day.year, day.month, day.day)) return std::nullopt;
    return day;
  }
  return std::nullopt;
}

std::string FormatBusinessDate(const BusinessDay& day) {
  // Large enough for any three ints: 3 x 11 characters, two hyphens and the terminator make 36.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d",
                static_cast<int>(day.year), static_cast<int>(day.month),
                static_cast<int>(day.day));
  return buffer;
}

BusinessDay ReadBusinessDate() {
  const std::string path = SettingsPath();
  const IniLookup found = LookUpIniValue("Temp", "BusDate", path);
  if (!found.problem.empty()) {
    // Read as a missing file, but say why the file could not be read.
    throw Error(kTypeMismatch, "Type mismatch: cannot read the settings file " +
                                   path + ": " + found.problem);
  }
  // A missing entry is parsed as empty text, which yields no date, so it ends in the same type
  // mismatch as an unreadable one.
  const auto day = ParseBusinessDate(found.value.value_or(std::string()));
  if (!day) throw TypeMismatch();
  return *day;
}

}  // namespace kelmacc
