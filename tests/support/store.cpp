#include "support/store.h"

#include "support/temp_dir.h"

namespace kelmacc::testing {

std::string ReadSqlScript(const std::string& name) {
  return ReadFile(std::string(KELMACC_SQL_DIR) + "/" + name);
}

std::shared_ptr<db::SqliteConnection> MakeSqliteStore(const std::string& rows) {
  auto store = db::SqliteConnection::Open(":memory:",
                                          db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(ReadSqlScript("store_schema.sql"));
  store->ExecuteScript(rows);
  return store;
}

void WriteSqliteStoreFile(const std::string& path, const std::string& rows) {
  auto store =
      db::SqliteConnection::Open(path, db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(ReadSqlScript("store_schema.sql"));
  store->ExecuteScript(rows);
}

#if KELMACC_WITH_ODBC
std::string SqliteOdbcConnectionString(const std::string& path) {
  return "Driver=SQLite3;Database=" + path +
         ";LoadExt=" + KELMACC_TSQL_EXTENSION;
}
#endif

}  // namespace kelmacc::testing
