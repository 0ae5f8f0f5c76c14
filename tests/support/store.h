// Store databases for tests: the host's four tables from the repository's
// schema script, filled by each test with the rows it needs.
#ifndef KELMACC_TESTS_SUPPORT_STORE_H_
#define KELMACC_TESTS_SUPPORT_STORE_H_

#include <memory>
#include <string>

#include "db/sqlite/sqlite_connection.h"
#if KELMACC_WITH_ODBC
#include "db/odbc/odbc_connection.h"
#endif

namespace kelmacc::testing {

std::string ReadSqlScript(const std::string& name);  // e.g. "store_schema.sql"

// A private in-memory SQLite store with the schema and then `rows` run.
std::shared_ptr<db::SqliteConnection> MakeSqliteStore(const std::string& rows);

// Writes a SQLite store file with the schema and `rows` at `path`.
void WriteSqliteStoreFile(const std::string& path, const std::string& rows);

#if KELMACC_WITH_ODBC
// The connection string of the SQLite ODBC driver for `path`, with the
// Transact-SQL functions loaded.
std::string SqliteOdbcConnectionString(const std::string& path);
#endif

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_STORE_H_
