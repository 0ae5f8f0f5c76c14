// Transact-SQL functions for SQLite that the library's command texts use.
//
//   month(d), year(d): the month (1 to 12) and year of a date given as text
//   beginning "yyyy-mm-dd" (a time of day may follow). Null gives Null; any
//   other value fails as SQL Server's date conversion does.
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
