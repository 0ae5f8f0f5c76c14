// Store databases on a private PostgreSQL server, reached through the
// PostgreSQL ODBC driver: a networked driver that hands numbers over as exact
// decimals, as FreeTDS does with SQL Server's money. CTest starts the server
// (tests/postgres_server.sh) for the tests that need it.
#ifndef KELMACC_TESTS_SUPPORT_POSTGRES_H_
#define KELMACC_TESTS_SUPPORT_POSTGRES_H_

#include <memory>
#include <string>

#include "kelmacc/db/odbc/odbc_connection.h"
#include "support/store.h"  // RunScript

namespace kelmacc::testing {

// A new database of its own with the store schema (money as numeric(19,4),
// datetime as timestamp), month() and year(), and then `rows` run.
// `driver_options` ("UseServerSidePrepare=0;...") go into the returned
// connection's connection string.
std::shared_ptr<db::OdbcConnection> MakePostgresStore(
    const std::string& rows, const std::string& driver_options = "");

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_POSTGRES_H_
