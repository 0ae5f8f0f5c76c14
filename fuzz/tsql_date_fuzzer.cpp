// Fuzzes the Transact-SQL month() and year() that SQLite stores get
// (kelmacc/db/sqlite/tsql_functions.cpp), run by a real SQLite on the input as
// a text value. Judged against a reference conversion written apart from them:
// the text's form by a regular expression, the date's existence by a round trip
// through a count of days (no table of month lengths). Checks: a text the
// reference converts gives its month and year; any other text fails with the
// conversion error, as SQL Server's conversion of it fails; Null gives Null.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "kelmacc/db/sqlite/tsql_functions.h"

namespace {

void Check(bool ok, const char* what, const std::string& text) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s for \"%s\"\n", what, text.c_str());
    std::abort();
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based method: 400-year eras of 146097 days, years starting in March).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

struct YearMonth {
  int64_t year, month;
};

// The reference: what SQL Server's conversion of the text to a datetime2
// gives, in the forms the stand-in documents (those the library's day
// condition finds on their day: ISO dates, a time after one blank or a T).
std::optional<YearMonth> Reference(const std::string& text) {
  static const std::regex form(
      "^([0-9]{4})(-)([0-9]{2})-([0-9]{2})"
      "(?:(?: |T)([0-9]{2}):([0-9]{2})"
      "(?::([0-9]{2})(?:\\.[0-9]{1,7})?)?)? *$");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  const int64_t year = std::stoll(match[1]);
  const int64_t month = std::stoll(match[3]);
  const int64_t day = std::stoll(match[4]);
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return std::nullopt;
  }
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(DaysFromCivil(year, month, day), &y, &m, &d);
  if (y != year || m != month || d != day) return std::nullopt;  // no such day
  if (match[5].matched) {
    if (std::stoll(match[5]) > 23 || std::stoll(match[6]) > 59) {
      return std::nullopt;
    }
    if (match[7].matched && std::stoll(match[7]) > 59) return std::nullopt;
  }
  return YearMonth{year, month};
}

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK ||
        kelmacc::db::RegisterTsqlFunctions(opened) != SQLITE_OK) {
      std::abort();
    }
    return opened;
  }();
  return db;
}

// Runs `function`(the text) and returns its whole number, or nullopt with
// `*error` set to SQLite's message when it fails.
std::optional<int64_t> Run(const char* function, const std::string& text,
                           bool null_argument, std::string* error) {
  const std::string sql = std::string("select ") + function + "(?1)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Database(), sql.c_str(), -1, &stmt, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  if (null_argument) {
    sqlite3_bind_null(stmt, 1);
  } else {
    sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  std::optional<int64_t> result;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    result = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                 ? -1
                 : sqlite3_column_int64(stmt, 0);
  } else {
    *error = sqlite3_errmsg(Database());
  }
  sqlite3_finalize(stmt);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;  // longer texts add nothing to the forms
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<YearMonth> expected = Reference(text);
  for (const char* function : {"month", "year"}) {
    std::string error;
    const std::optional<int64_t> got = Run(function, text, false, &error);
    if (expected) {
      Check(got.has_value(), "a date the reference converts is read", text);
      Check(*got == (std::strcmp(function, "month") == 0 ? expected->month
                                                         : expected->year),
            "the month and year of the reference", text);
    } else {
      Check(!got.has_value(), "a text the reference refuses fails", text);
      Check(error.find("Conversion failed when converting date and/or time") !=
                std::string::npos,
            "the failure is the conversion error", text);
    }
  }
  std::string error;
  Check(Run("month", text, true, &error) == -1, "Null gives Null", text);
  return 0;
}
