#include "db/sqlite/tsql_functions.h"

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

// Reads up to `max` digits (at least one) at `*pos`; -1 when there is none.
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

// Reads "yyyy-mm-dd" ("/" separators and one-digit month or day too) at the
// start of a text value, optionally followed by a blank or "T" and a time;
// false for anything else.
bool ReadDate(sqlite3_value* value, int* year, int* month) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  int pos = 0;
  *year = TakeDigits(text, length, &pos, 4);
  if (pos != 4 || pos >= length || (text[pos] != '-' && text[pos] != '/')) {
    return false;
  }
  const unsigned char separator = text[pos++];
  *month = TakeDigits(text, length, &pos, 2);
  if (pos >= length || text[pos++] != separator) return false;
  const int day = TakeDigits(text, length, &pos, 2);
  if (pos < length && text[pos] != ' ' && text[pos] != 'T') return false;
  return *month >= 1 && *month <= 12 && day >= 1 && day <= 31;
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
