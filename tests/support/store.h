// Store databases for tests: the host's four tables from the repository's
// schema script, filled by each test with the rows it needs.
//
// Where the build has the SQLite library (Linux), the stores are made with it.
// The Windows builds have none: there the same stores are made through ODBC
// (Wine's odbc32, the host's unixODBC and its SQLite driver, with the
// Transact-SQL functions loaded from the Linux build of the extension), by
// running the schema and the rows as commands.
#ifndef KELMACC_TESTS_SUPPORT_STORE_H_
#define KELMACC_TESTS_SUPPORT_STORE_H_

#include <memory>
#include <string>

#include "kelmacc/db/connection.h"
#if KELMACC_WITH_SQLITE
#include "kelmacc/db/sqlite/sqlite_connection.h"
#endif
#if KELMACC_WITH_ODBC
#include "kelmacc/db/odbc/odbc_connection.h"
#endif

namespace kelmacc::testing {

std::string ReadSqlScript(const std::string& name);  // e.g. "store_schema.sql"

// Runs a script of statements ended by ";" ("--" comments allowed), one
// command at a time.
void RunScript(db::Connection& connection, const std::string& script);

// The adapter the store helpers open stores with.
#if KELMACC_WITH_SQLITE
using StoreConnection = db::SqliteConnection;
#else
using StoreConnection = db::OdbcConnection;
#endif

// A private in-memory SQLite store with the schema and then `rows` run.
std::shared_ptr<StoreConnection> MakeSqliteStore(const std::string& rows);

// Writes a SQLite store file with the schema and `rows` at `path`.
void WriteSqliteStoreFile(const std::string& path, const std::string& rows);

// A private in-memory SQLite store with no tables at all.
std::shared_ptr<StoreConnection> MakeEmptySqliteStore();

// The SQLite store file at `path` as a till opens it (read-only where the
// adapter can open it so), or as another till that writes to it.
std::shared_ptr<StoreConnection> OpenSqliteStoreFile(const std::string& path,
                                                     bool writer = false);

// Runs `script` on a store of the helpers above (with the adapter's own
// script runner where it has one).
void RunStoreScript(StoreConnection& store, const std::string& script);

// Runs `script` on the SQLite store file at `path` through a connection of
// its own that can write (another till, as far as the tests' connection can
// tell).
void ChangeSqliteStoreFile(const std::string& path, const std::string& script);

#if KELMACC_WITH_ODBC
// The connection string of the SQLite ODBC driver for `path`, with the
// Transact-SQL functions loaded.
std::string SqliteOdbcConnectionString(const std::string& path);
#endif

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_STORE_H_
