#include "support/postgres.h"

#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>

#include "base/error.h"
#include "support/store.h"

namespace kelmacc::testing {
namespace {

std::string ConnectionString(const std::string& database) {
  return std::string("Driver=PostgreSQL Unicode;Servername=") +
         KELMACC_PG_SOCKET_DIR + ";Port=" + KELMACC_PG_PORT +
         ";Username=kelmacc;Database=" + database;
}

}  // namespace

std::shared_ptr<db::OdbcConnection> MakePostgresStore(
    const std::string& rows, const std::string& driver_options) {
  static std::atomic<int> counter{0};
  const std::string name =
      "store_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  std::shared_ptr<db::OdbcConnection> server;
  try {
    server = db::OdbcConnection::Open(ConnectionString("postgres"));
  } catch (const Error& e) {
    // Run outside ctest, the test finds no server: say how to start one.
    throw Error(e.number(),
                e.description() +
                    "\nRun the test through ctest, or start the "
                    "server first: tests/postgres_server.sh start " +
                    KELMACC_PG_SOCKET_DIR + " " + KELMACC_PG_PORT,
                e.sql_state());
  }
  server->Execute("create database " + name, {});
  auto store =
      db::OdbcConnection::Open(ConnectionString(name) + ";" + driver_options);
  // SQL Server's money is an exact decimal with four places.
  std::string schema = ReadSqlScript("store_schema.sql");
  schema =
      std::regex_replace(schema, std::regex("\\bmoney\\b"), "numeric(19,4)");
  schema =
      std::regex_replace(schema, std::regex("\\bdatetime\\b"), "timestamp");
  RunScript(*store, schema);
  RunScript(*store,
            "create function month(timestamp) returns int language sql "
            "immutable as 'select extract(month from $1)::int';"
            "create function year(timestamp) returns int language sql "
            "immutable as 'select extract(year from $1)::int';");
  RunScript(*store, rows);
  return store;
}

}  // namespace kelmacc::testing
