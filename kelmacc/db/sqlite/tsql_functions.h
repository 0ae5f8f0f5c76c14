// Transact-SQL functions for SQLite that the library's command texts use.
//
//   month(d), year(d): the month (1 to 12) and year of a date and time given
//   as text: "yyyy-mm-dd" (or "yyyy/mm/dd", month and day in one or two
//   digits), optionally followed by a time of day "hh:mm[:ss[.fffffff]]"
//   after blanks or a "T", blanks around it allowed. Null gives Null. Any
//   other value fails, as SQL Server's conversion of the text fails: a date
//   that does not exist ("2014-02-31"), a year outside 0001 to 9999
//   ("0000-01-01"), a time outside the day ("2014-03-15 24:00"), anything
//   that is no date.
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
