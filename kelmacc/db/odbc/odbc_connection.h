// The ODBC adapter of the database layer (unixODBC on Linux, the system's ODBC
// elsewhere): any driver. SQL Server is reached through FreeTDS; the tests use
// the SQLite ODBC driver with the kelmacc_tsql extension loaded
// ("LoadExt=.../kelmacc_tsql.so" in the connection string).
//
// Results are read whole into a BufferedRecordset and the statement's cursor
// closed at once, so a second command can run while a record set is open on
// drivers that allow one active statement per connection, and the host's
// connection is never left busy between calls.
//
// Statements are prepared once per command text and kept in a small cache
// (the least recently used is freed when it is full); a reused statement gets
// its parameters bound anew. The cache is released with the connection. A
// cached statement whose run fails is freed, and a reused one is prepared
// afresh once, so a schema changed since it was prepared is picked up. Errors
// carry the driver's message and SQLSTATE; the connection string, which may
// hold a password, is never part of an error.
//
// A store that another program holds locked is waited for up to
// kStoreWaitSeconds: every statement gets that SQL_ATTR_QUERY_TIMEOUT. The
// SQLite ODBC driver ignores that attribute and waits for a lock up to its
// own Timeout keyword (100 s by default), once at the connect and twice over
// at a statement: on that driver Open adds "Timeout=2500" (half the bound) to
// the connection string unless it names a Timeout of its own.
#ifndef KELMACC_DB_ODBC_ODBC_CONNECTION_H_
#define KELMACC_DB_ODBC_ODBC_CONNECTION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kelmacc/base/api.h"
#include "kelmacc/db/connection.h"

namespace kelmacc::db {

// `connection_string` as Open connects with it: with the SQLite ODBC
// driver's "Timeout=" keyword (half of kStoreWaitSeconds, in milliseconds)
// added when its driver, or the driver of its data source (`dsn_driver`, as
// the driver manager names it), is a SQLite driver and it gives no Timeout;
// else as it is.
KELMACC_API std::string WithStoreWait(std::string_view connection_string,
                                      std::string_view dsn_driver = {});

class KELMACC_API OdbcConnection : public Connection {
 public:
  // Connects with a driver connection string ("Driver=...;Database=...").
  static std::shared_ptr<OdbcConnection> Open(
      const std::string& connection_string);
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  std::unique_ptr<Recordset> Execute(
      std::string_view command,
      const std::vector<Parameter>& parameters) override;

  // How many prepared statements the connection keeps at most, and now.
  static constexpr size_t kStatementCacheCapacity = 16;
  size_t cached_statements() const;

 private:
  struct Handles;
  explicit OdbcConnection(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace kelmacc::db

#endif  // KELMACC_DB_ODBC_ODBC_CONNECTION_H_
