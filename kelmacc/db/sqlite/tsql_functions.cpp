#include "kelmacc/db/sqlite/tsql_functions.h"

#ifdef KELMACC_SQLITE_LOADABLE
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1
#else
#include <sqlite3.h>
#endif

#include "kelmacc/db/connection.h"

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

bool TakeFixed(const unsigned char* text, int length, int* pos, int digits,
               int* value) {
  if (length - *pos < digits) return false;
  const int start = *pos;
  *value = TakeDigits(text, length, pos, digits);
  return *pos - start == digits;
}

// Reads a bill's date as the library's day condition counts it, so that
// month() and year() take a month and year from exactly the texts whose day
// the condition finds: "yyyy-mm-dd", optionally followed by a time of day
// after a blank or a "T" ("hh:mm", "hh:mm:ss" or "hh:mm:ss.fffffff"), then
// blanks. The date must exist in the years 0001 to 9999 and the time must lie
// within the day. False for anything else ("2014/03/15", "2014-3-5", blanks
// before the date), where SQL Server's conversion of the text fails or the
// day condition, comparing texts, would not find the bill's day.
bool ReadDate(sqlite3_value* value, int* year, int* month) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  int pos = 0;
  int day = 0;
  if (!TakeFixed(text, length, &pos, 4, year) || pos >= length ||
      text[pos++] != '-' || !TakeFixed(text, length, &pos, 2, month) ||
      pos >= length || text[pos++] != '-' ||
      !TakeFixed(text, length, &pos, 2, &day)) {
    return false;
  }
  if (*year < 1 || *month < 1 || *month > 12 || day < 1 ||
      day > DaysInMonth(*year, *month)) {
    return false;
  }
  if (pos < length && (text[pos] == 'T' || text[pos] == ' ')) {
    const bool t = text[pos++] == 'T';
    int hour = 0;
    int minute = 0;
    if (pos < length && text[pos] != ' ') {
      if (!TakeFixed(text, length, &pos, 2, &hour) || hour > 23 ||
          pos >= length || text[pos++] != ':' ||
          !TakeFixed(text, length, &pos, 2, &minute) || minute > 59) {
        return false;
      }
      if (pos < length && text[pos] == ':') {
        ++pos;
        int second = 0;
        if (!TakeFixed(text, length, &pos, 2, &second) || second > 59) {
          return false;
        }
        if (pos < length && text[pos] == '.') {
          ++pos;
          if (TakeDigits(text, length, &pos, 7) < 0) return false;
        }
      }
    } else if (t) {
      return false;
    }
    while (pos < length && text[pos] == ' ') ++pos;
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

// True for a text that reads wholly as a decimal number: blanks, a sign,
// digits with one period among or after them, blanks.
bool IsDecimalText(const unsigned char* text, int length) {
  int pos = 0;
  while (pos < length && text[pos] == ' ') ++pos;
  if (pos < length && (text[pos] == '+' || text[pos] == '-')) ++pos;
  int digits = 0;
  bool period = false;
  for (; pos < length; ++pos) {
    if (text[pos] >= '0' && text[pos] <= '9') {
      ++digits;
    } else if (text[pos] == '.' && !period) {
      period = true;
    } else {
      break;
    }
  }
  while (pos < length && text[pos] == ' ') ++pos;
  return digits > 0 && pos == length;
}

// sum() as over a typed column: SQLite's own sum reads a text that is no
// number ("xyz", "NaN", "99,00") as 0 or as the number its start spells,
// which lowers the sum silently; this one fails instead. A text that reads
// wholly as a decimal number adds its number, Null adds nothing. The sum is
// a whole number while every value is one (an overflow fails) and a double
// otherwise, added with compensation; Null when no value was added.
struct SumState {
  bool any = false;
  bool approximate = false;
  sqlite3_int64 integer = 0;
  double real = 0;
  double compensation = 0;
};

void AddReal(SumState* state, double x) {
  const double t = state->real + x;
  if (__builtin_fabs(state->real) >= __builtin_fabs(x)) {
    state->compensation += (state->real - t) + x;
  } else {
    state->compensation += (x - t) + state->real;
  }
  state->real = t;
}

void SumStep(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_value* value = args[0];
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return;
  if (type == SQLITE_TEXT &&
      IsDecimalText(sqlite3_value_text(value), sqlite3_value_bytes(value))) {
    type = sqlite3_value_numeric_type(value);
  }
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
    const unsigned char* text = sqlite3_value_text(value);
    const int bytes = sqlite3_value_bytes(value);
    char message[128];
    sqlite3_snprintf(
        sizeof message, message, "%s: '%.40s'%s", kAmountNotANumber.data(),
        text ? text : (const unsigned char*)"", bytes > 40 ? "..." : "");
    sqlite3_result_error(context, message, -1);
    return;
  }
  auto* state = static_cast<SumState*>(
      sqlite3_aggregate_context(context, sizeof(SumState)));
  if (state == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  state->any = true;
  if (type == SQLITE_INTEGER && !state->approximate) {
    const sqlite3_int64 x = sqlite3_value_int64(value);
    if (__builtin_add_overflow(state->integer, x, &state->integer)) {
      sqlite3_result_error(context, "integer overflow", -1);
    }
    return;
  }
  if (!state->approximate) {
    state->approximate = true;
    state->real = static_cast<double>(state->integer);
  }
  AddReal(state, sqlite3_value_double(value));
}

void SumFinal(sqlite3_context* context) {
  auto* state = static_cast<SumState*>(sqlite3_aggregate_context(context, 0));
  if (state == nullptr || !state->any) {
    sqlite3_result_null(context);
  } else if (state->approximate) {
    sqlite3_result_double(context, state->real + state->compensation);
  } else {
    sqlite3_result_int64(context, state->integer);
  }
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
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "sum", 1, kFlags, nullptr, nullptr,
                                 SumStep, SumFinal);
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
