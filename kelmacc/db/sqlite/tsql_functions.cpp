#include "kelmacc/db/sqlite/tsql_functions.h"

#ifdef KELMACC_SQLITE_LOADABLE
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1
#else
#include <sqlite3.h>
#endif

namespace kelmacc::db {
namespace {

constexpr char kConversionFailed[] =
    "Conversion failed when converting date and/or time from character string.";

// Reads 1 to `max` digits at `*pos`; -1 when there is none.
int TakeDigits(const unsigned char* text, int length, int* pos, int max) {
  int value = 0;
  int count = 0;
  while (*pos < length && count < max && text[*pos] >= '0' &&
         text[*pos] <= '9') {
    value = value * 10 + (text[(*pos)++] - '0');
    ++count;
  }
  return count == 0 ? -1 : value;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

void SkipBlanks(const unsigned char* text, int length, int* pos) {
  while (*pos < length && text[*pos] == ' ') ++*pos;
}

// Reads a date and time text as SQL Server converts a string for month() and
// year() (into a datetime2): blanks, then "yyyy-mm-dd" ("/" as the separator
// too, month and day in one or two digits), optionally a time of day after
// blanks or a "T" ("h:mm", "h:mm:ss" or "h:mm:ss.fffffff"), then blanks.
// The date must exist in the years 0001 to 9999 and the time must lie within
// the day; false for anything else, where SQL Server's conversion fails.
bool ReadDate(sqlite3_value* value, int* year, int* month) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  int pos = 0;
  SkipBlanks(text, length, &pos);
  const int start = pos;
  *year = TakeDigits(text, length, &pos, 4);
  if (pos - start != 4 || pos >= length ||
      (text[pos] != '-' && text[pos] != '/')) {
    return false;
  }
  const unsigned char separator = text[pos++];
  *month = TakeDigits(text, length, &pos, 2);
  if (pos >= length || text[pos++] != separator) return false;
  const int day = TakeDigits(text, length, &pos, 2);
  if (*year < 1 || *month < 1 || *month > 12 || day < 1 ||
      day > DaysInMonth(*year, *month)) {
    return false;
  }
  if (pos < length && (text[pos] == 'T' || text[pos] == ' ')) {
    const bool t = text[pos] == 'T';
    ++pos;
    if (!t) SkipBlanks(text, length, &pos);
    if (pos < length || t) {
      const int hour = TakeDigits(text, length, &pos, 2);
      if (hour < 0 || hour > 23 || pos >= length || text[pos++] != ':') {
        return false;
      }
      const int minute = TakeDigits(text, length, &pos, 2);
      if (minute < 0 || minute > 59) return false;
      if (pos < length && text[pos] == ':') {
        ++pos;
        const int second = TakeDigits(text, length, &pos, 2);
        if (second < 0 || second > 59) return false;
        if (pos < length && text[pos] == '.') {
          ++pos;
          if (TakeDigits(text, length, &pos, 7) < 0) return false;
        }
      }
      SkipBlanks(text, length, &pos);
    }
  }
  return pos == length;
}

void DatePart(sqlite3_context* context, sqlite3_value* value, bool want_year) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  int year = 0;
  int month = 0;
  if (!ReadDate(value, &year, &month)) {
    sqlite3_result_error(context, kConversionFailed, -1);
    return;
  }
  sqlite3_result_int(context, want_year ? year : month);
}

void MonthFunction(sqlite3_context* context, int, sqlite3_value** args) {
  DatePart(context, args[0], /*want_year=*/false);
}

void YearFunction(sqlite3_context* context, int, sqlite3_value** args) {
  DatePart(context, args[0], /*want_year=*/true);
}

}  // namespace

int RegisterTsqlFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function(db, "month", 1, kFlags, nullptr,
                                   MonthFunction, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "year", 1, kFlags, nullptr, YearFunction,
                                 nullptr, nullptr);
  }
  return rc;
}

}  // namespace kelmacc::db

#ifdef KELMACC_SQLITE_LOADABLE
// Entry points: the one SQLite derives from the file name kelmacc_tsql, and
// the generic one.
extern "C" int sqlite3_kelmacctsql_init(sqlite3* db, char**,
                                        const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return kelmacc::db::RegisterTsqlFunctions(db);
}

extern "C" int sqlite3_extension_init(sqlite3* db, char** error,
                                      const sqlite3_api_routines* api) {
  return sqlite3_kelmacctsql_init(db, error, api);
}
#endif
