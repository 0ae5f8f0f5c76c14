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

void RunScript(db::Connection& connection, const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  std::string text;
  while (std::getline(lines, line)) {
    const size_t comment = line.find("--");
    if (comment != std::string::npos) line.erase(comment);
    text += line + "\n";
  }
  size_t start = 0;
  for (size_t end = text.find(';'); end != std::string::npos;
       end = text.find(';', start)) {
    const std::string statement = text.substr(start, end - start);
    if (statement.find_first_not_of(" \t\r\n") != std::string::npos) {
      connection.Execute(statement, {});
    }
    start = end + 1;
  }
}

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
