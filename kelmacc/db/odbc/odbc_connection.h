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
#ifndef KELMACC_DB_ODBC_ODBC_CONNECTION_H_
#define KELMACC_DB_ODBC_ODBC_CONNECTION_H_

#include <cstddef>
#include <memory>
#include <string>

#include "kelmacc/base/api.h"
#include "kelmacc/db/connection.h"

namespace kelmacc::db {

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
