// The SQLite adapter of the database layer (SQLite's C API).
//
// Runs the library's Transact-SQL command texts on a SQLite database: on
// opening it registers the few functions those texts use that SQLite lacks
// (month, year).
//
// A record set reads its rows as it moves over them: while it is open and has
// a current row its statement is running, and SQLite's read of the database
// (the implicit read transaction of autocommit mode) stays open, so a second
// command run meanwhile on the connection reads the same state of the store
// without opening a read of its own. Close (or destroying the record set)
// ends the statement; a record set whose rows are all read, or that has none,
// has already ended it. No transaction is ever started: callers close their
// record sets within the call that opened them.
//
// Statements are prepared once per command text and kept in a small cache
// (the least recently used goes when it is full); a reused statement gets its
// parameters bound anew. The cache is released with the connection. A cached
// statement whose run fails is dropped, and a reused one is prepared afresh
// once, so a schema changed since it was prepared is picked up.
//
// The connection's page cache holds up to kPageCacheKib of the store's pages
// (SQLite's own default is 2 MiB): a day's used-allowance query visits the
// lines of every bill of the day, scattered over the store, and once they no
// longer fit in the cache every lookup reads each of them from the file again.
//
// A store that another program holds locked is waited for up to
// kStoreWaitSeconds (SQLite's busy timeout) by every statement; then the
// command fails with the busy cause. Opening never waits for the lock: the
// page-cache setting, which needs the schema and so the lock, is applied when
// it can be had at once, at the latest by the first command that runs.
#ifndef KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
#define KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kelmacc/base/api.h"
#include "kelmacc/db/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelmacc::db {

// The database handle and the statement cache, shared by the connection and
// the record sets it returns, so that either may go first.
struct SqliteHandles;

class KELMACC_API SqliteConnection : public Connection {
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

  // The most the page cache holds, in KiB; it fills only as pages are read.
  static constexpr int kPageCacheKib = 32 * 1024;

  // How many prepared statements the connection keeps at most, and now.
  static constexpr size_t kStatementCacheCapacity = 16;
  size_t cached_statements() const;

 private:
  explicit SqliteConnection(std::shared_ptr<SqliteHandles> handles);
  std::unique_ptr<Recordset> Run(sqlite3_stmt* statement, bool reused,
                                 std::string_view command,
                                 const std::vector<Parameter>& parameters);

  std::shared_ptr<SqliteHandles> handles_;
};

}  // namespace kelmacc::db

#endif  // KELMACC_DB_SQLITE_SQLITE_CONNECTION_H_
