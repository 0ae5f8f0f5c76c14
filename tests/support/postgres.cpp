#include "support/postgres.h"

#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>

#include "kelmacc/base/error.h"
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
  // SQL Server's month() and year(). On a timestamp column: a timestamp
  // outside SQL Server's years 0001 to 9999 fails, as SQL Server's conversion
  // of its text fails. On a text (a literal or a text parameter): the forms
  // the SQLite stand-in reads (kelmacc/db/sqlite/tsql_functions.h), the hour
  // within the day (the server itself reads "24:00" as the next midnight); an
  // impossible date then fails in the server's own conversion. ("{0,1}"
  // stands for "?", which the ODBC driver would take for a parameter.)
  const std::string fail =
      "raise exception using errcode = '22008', message = 'Conversion failed "
      "when converting date and/or time from character string.'; ";
  for (const std::string part : {"month", "year"}) {
    store->Execute("create function " + part +
                       "(d timestamp) returns int language plpgsql immutable "
                       "as $$ begin "
                       "if d < '0001-01-01' or d >= '10000-01-01' then " +
                       fail + "end if; return extract(" + part +
                       " from d)::int; end $$",
                   {});
    store->Execute(
        "create function " + part +
            "(t text) returns int language plpgsql immutable as $$ begin "
            "if t !~ '^ *[0-9]{4}([-/])[0-9]{1,2}\\1[0-9]{1,2}"
            "((T| +)([01]{0,1}[0-9]|2[0-3]):[0-5]{0,1}[0-9]"
            "(:[0-5]{0,1}[0-9](\\.[0-9]{1,7}){0,1}){0,1}){0,1} *$' then " +
            fail + "end if; return " + part + "(t::timestamp); end $$",
        {});
  }
  RunScript(*store, rows);
  return store;
}

}  // namespace kelmacc::testing
