// Transact-SQL functions for SQLite that the library's command texts use.
//
//   month(d), year(d): the month (1 to 12) and year of a date and time given
//   as text: "yyyy-mm-dd", optionally followed by a time of day
//   "hh:mm[:ss[.fffffff]]" after a blank or a "T", blanks after it allowed:
//   the texts whose day the library's day condition (c.trsdate on or after
//   the business date and before the next day, compared as text) finds, so
//   the day, month and year agree on every bill. Null gives Null. Any other
//   value fails, as SQL Server's conversion of the text fails: a date that
//   does not exist ("2014-02-31"), a year outside 0001 to 9999
//   ("0000-01-01"), a time outside the day ("2014-03-15 24:00"), another
//   form of date ("2014/03/15", "2014-3-5", " 2014-03-15"), anything that is
//   no date.
//
//   sum(x): SQLite's sum, except that a value that is no number fails with
//   kAmountNotANumber (kelmacc/db/connection.h) instead of counting as 0 or
//   as the number its start spells: an integer or a real adds itself, a text
//   adds its number when it reads wholly as a decimal number (blanks, a
//   sign, digits and one period, blanks), Null adds nothing.
//
// The same source is built into the SQLite adapter and as the loadable SQLite
// extension kelmacc_tsql, which the SQLite ODBC driver loads (LoadExt=...).
#ifndef KELMACC_DB_SQLITE_TSQL_FUNCTIONS_H_
#define KELMACC_DB_SQLITE_TSQL_FUNCTIONS_H_

struct sqlite3;

namespace kelmacc::db {

// SQLITE_OK, or SQLite's error code.
int RegisterTsqlFunctions(sqlite3* db);

}  // namespace kelmacc::db

#endif  // KELMACC_DB_SQLITE_TSQL_FUNCTIONS_H_
