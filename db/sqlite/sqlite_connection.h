// The SQLite adapter of the database layer (SQLite's C API).
//
// Runs the library's Transact-SQL command texts on a SQLite database: on
// opening it registers the few functions those texts use that SQLite lacks
// (month, year). Results are read whole into a BufferedRecordset and the
// statement reset at once, so further commands can run while a record set is
// open and no statement is left running between calls.
//
// Statements are prepared once per command text and kept in a small cache
// (the least recently used goes when it is full); a reused statement gets its
// parameters bound anew. The cache is released with the connection. A cached
// statement whose run fails is dropped, and a reused one is prepared afresh
// once, so a schema changed since it was prepared is picked up.
#ifndef KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
#define KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"

struct sqlite3;
struct sqlite3_stmt;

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

  // How many prepared statements the connection keeps at most, and now.
  static constexpr size_t kStatementCacheCapacity = 16;
  size_t cached_statements() const { return cache_.size(); }

 private:
  struct CachedStatement {
    std::string command;
    sqlite3_stmt* statement;
  };
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  // The cached statement for `command`, moved to the front, or a newly
  // prepared one that is not yet cached; `reused` tells which.
  sqlite3_stmt* Prepared(std::string_view command, bool* reused);
  // Caches a statement that has just run well, finalizing the least recently
  // used one when the cache is full.
  void Keep(std::string_view command, sqlite3_stmt* statement);
  // Finalizes a statement, dropping it from the cache when it is there.
  void Forget(sqlite3_stmt* statement);
  std::unique_ptr<Recordset> Run(sqlite3_stmt* statement,
                                 const std::vector<Parameter>& parameters);

  sqlite3* db_;
  // Most recently used first.
  std::list<CachedStatement> cache_;
};

}  // namespace kelmacc::db

#endif  // KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
