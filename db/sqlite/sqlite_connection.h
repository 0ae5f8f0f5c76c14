// The SQLite adapter of the database layer (SQLite's C API).
//
// Runs the library's Transact-SQL command texts on a SQLite database: on
// opening it registers the few functions those texts use that SQLite lacks
// (month, year). Results are read whole into a BufferedRecordset, so further
// commands can run while a record set is open.
#ifndef KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
#define KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_

#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"

struct sqlite3;

namespace kelmacc::db {

class SqliteConnection : public Connection {
 public:
  enum class Mode { kReadOnly, kReadWrite, kCreate };

  // Opens the database file at `path` (":memory:" for a private in-memory
  // database). Throws kelmacc::Error when it cannot be opened.
  static std::shared_ptr<SqliteConnection> Open(const std::string& path,
                                                Mode mode);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  std::unique_ptr<Recordset> Execute(
      std::string_view command,
      const std::vector<Parameter>& parameters) override;

  // Runs a script of several statements without parameters (creating a store).
  void ExecuteScript(const std::string& script);

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace kelmacc::db

#endif  // KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
