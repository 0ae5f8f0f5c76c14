// Fuzzes the business-date reader. Checks: a date read is a real calendar date;
// its "yyyy-mm-dd" form reads back as the same date; a text without letters
// (all digits and separators) reads only year first, so day and month can
// never swap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelmacc/settings/business_date.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto day = kelmacc::ParseBusinessDate(text);
  if (!day) return 0;

  Check(day->month >= 1 && day->month <= 12, "a real month");
  Check(day->day >= 1 && day->day <= DaysIn(day->year, day->month),
        "a real day of the month");
  Check(day->year >= 100 && day->year <= 9999, "a year of four digits");

  const std::string formatted = kelmacc::FormatBusinessDate(*day);
  const auto again = kelmacc::ParseBusinessDate(formatted);
  Check(again && again->year == day->year && again->month == day->month &&
            again->day == day->day,
        "the date reads back the same");

  // Without a month name (three letters or more) the text must lead with the
  // four-digit year after blanks; shorter runs of letters can only be the
  // time of day's "T", "AM" or "PM".
  const size_t first = text.find_first_not_of(" \t");
  const std::string_view rest = text.substr(first);
  size_t run = 0;
  size_t longest_run = 0;
  for (const char c : rest) {
    run = IsLetter(c) ? run + 1 : 0;
    if (run > longest_run) longest_run = run;
  }
  if (longest_run < 3) {
    Check(rest.size() >= 4, "a year first");
    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
      Check(rest[i] >= '0' && rest[i] <= '9', "four digits of the year first");
      year = year * 10 + (rest[i] - '0');
    }
    Check(year == day->year, "the leading digits are the year");
  }
  return 0;
}
