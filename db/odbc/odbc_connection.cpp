#include "db/odbc/odbc_connection.h"

// clang-format off
#ifdef _WIN32
#include <windows.h>  // mingw's <sql.h> needs its types first
#endif
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <charconv>
#include <cstring>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/secrets.h"
#include "base/text.h"

namespace kelmacc::db {
namespace {

bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of a handle: "[SQLSTATE] message; ...".
Error OdbcError(SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  std::string text = "ODBC: " + std::string(what);
  std::string first_state;
  for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE && record <= 5;
       ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetDiagRec(type, handle, record, state, &native, message,
                                 sizeof message, &length))) {
      break;
    }
    const std::string sql_state(reinterpret_cast<char*>(state));
    if (first_state.empty()) first_state = sql_state;
    text += (record == 1 ? ": [" : "; [") + sql_state + "] " +
            reinterpret_cast<char*>(message);
  }
  return Error(kDatabaseError, text, first_state);
}

enum class Reading { kInteger, kReal, kDecimal, kText };

Reading ReadingFor(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
      return Reading::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Reading::kReal;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Reading::kDecimal;
    default:
      return Reading::kText;
  }
}

// The whole text of a character column, read in pieces; nothing for Null.
std::optional<std::string> ReadText(SQLHSTMT statement, SQLUSMALLINT column) {
  std::string text;
  char buffer[1024];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, buffer,
                                    sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) {
      throw OdbcError(SQL_HANDLE_STMT, statement, "cannot read a column");
    }
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const size_t piece = (indicator == SQL_NO_TOTAL ||
                          indicator >= static_cast<SQLLEN>(sizeof buffer))
                             ? sizeof buffer - 1
                             : static_cast<size_t>(indicator);
    text.append(buffer, piece);
    if (rc == SQL_SUCCESS) break;  // SUCCESS_WITH_INFO: more to come
  }
  return text;
}

Value ReadValue(SQLHSTMT statement, SQLUSMALLINT column, Reading reading) {
  SQLLEN indicator = 0;
  switch (reading) {
    case Reading::kInteger: {
      // Read as text: the SQLite driver describes a computed column (a sum)
      // by the value it had when the statement first ran, so a column said
      // to be whole may hold 11.44 on a later run; an integer read would cut
      // that to 11.
      char text[64];
      if (!Succeeded(SQLGetData(statement, column, SQL_C_CHAR, text,
                                sizeof text, &indicator))) {
        throw OdbcError(SQL_HANDLE_STMT, statement, "cannot read a column");
      }
      if (indicator == SQL_NULL_DATA) return Value::Null();
      const std::string_view number(text, std::strlen(text));
      int64_t whole = 0;
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), whole);
      if (error == std::errc() && end == number.data() + number.size()) {
        return Value::Integer(whole);
      }
      double real = 0;
      const auto [real_end, real_error] =
          std::from_chars(number.data(), number.data() + number.size(), real);
      if (real_error == std::errc() &&
          real_end == number.data() + number.size()) {
        return Value::Real(real);
      }
      return Value::Text(std::string(number));
    }
    case Reading::kReal: {
      double number = 0;
      if (!Succeeded(SQLGetData(statement, column, SQL_C_DOUBLE, &number,
                                sizeof number, &indicator))) {
        throw OdbcError(SQL_HANDLE_STMT, statement, "cannot read a column");
      }
      return indicator == SQL_NULL_DATA ? Value::Null() : Value::Real(number);
    }
    case Reading::kDecimal: {
      auto text = ReadText(statement, column);
      return text ? Value::Decimal(std::string(Trim(*text, " ")))
                  : Value::Null();
    }
    case Reading::kText: {
      auto text = ReadText(statement, column);
      return text ? Value::Text(std::move(*text)) : Value::Null();
    }
  }
  return Value::Null();
}

}  // namespace

// The result columns of a prepared statement, as the driver described them:
// described once per statement, and again only when the number of columns
// changes.
struct ResultColumns {
  bool described = false;
  std::vector<std::string> names;
  std::vector<Reading> readings;
};

// A prepared statement, the command text it was prepared from, and its
// result columns.
struct OdbcCachedStatement {
  std::string command;
  SQLHSTMT handle = SQL_NULL_HSTMT;
  ResultColumns columns;
};

struct OdbcConnection::Handles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  bool connected = false;
  // Most recently used first; freed before the connection.
  std::list<OdbcCachedStatement> statements;
  ~Handles() {
    for (const OdbcCachedStatement& cached : statements)
      SQLFreeHandle(SQL_HANDLE_STMT, cached.handle);
    if (connected) SQLDisconnect(connection);
    if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
    if (environment != SQL_NULL_HENV)
      SQLFreeHandle(SQL_HANDLE_ENV, environment);
  }

  // The cached statement for `command`, moved to the front, or a newly
  // prepared one that is not yet cached; `reused` tells which.
  SQLHSTMT Prepared(std::string_view command, bool* reused) {
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->command != command) continue;
      statements.splice(statements.begin(), statements, it);
      *reused = true;
      return it->handle;
    }
    *reused = false;
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle))) {
      throw OdbcError(SQL_HANDLE_DBC, connection,
                      "cannot allocate a statement");
    }
    std::vector<SQLCHAR> text(command.begin(), command.end());
    text.push_back('\0');
    if (!Succeeded(SQLPrepare(handle, text.data(), SQL_NTS))) {
      const Error error =
          OdbcError(SQL_HANDLE_STMT, handle, "cannot run the command");
      SQLFreeHandle(SQL_HANDLE_STMT, handle);
      throw error;
    }
    return handle;
  }

  // Keeps a statement that has just run well, freeing the least recently used
  // one when the cache is full.
  void Keep(std::string_view command, SQLHSTMT handle, ResultColumns columns) {
    if (statements.size() >= kStatementCacheCapacity) {
      SQLFreeHandle(SQL_HANDLE_STMT, statements.back().handle);
      statements.pop_back();
    }
    statements.push_front(
        OdbcCachedStatement{std::string(command), handle, std::move(columns)});
  }

  // Frees a statement, dropping it from the cache when it is there.
  void Forget(SQLHSTMT handle) {
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->handle != handle) continue;
      statements.erase(it);
      break;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
};

size_t OdbcConnection::cached_statements() const {
  return handles_->statements.size();
}

OdbcConnection::OdbcConnection(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

OdbcConnection::~OdbcConnection() = default;

std::shared_ptr<OdbcConnection> OdbcConnection::Open(
    const std::string& connection_string) {
  auto handles = std::make_unique<Handles>();
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE,
                                &handles->environment))) {
    throw Error(kDatabaseError, "ODBC: cannot allocate an environment");
  }
  SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, handles->environment,
                                &handles->connection))) {
    throw OdbcError(SQL_HANDLE_ENV, handles->environment,
                    "cannot allocate a connection");
  }
  std::vector<SQLCHAR> text(connection_string.begin(), connection_string.end());
  text.push_back('\0');
  const SQLRETURN rc =
      SQLDriverConnect(handles->connection, nullptr, text.data(), SQL_NTS,
                       nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!Succeeded(rc)) {
    const Error error =
        OdbcError(SQL_HANDLE_DBC, handles->connection, "cannot connect");
    throw Error(error.number(),
                MaskPasswords(error.description(), connection_string),
                error.sql_state());
  }
  handles->connected = true;
  return std::shared_ptr<OdbcConnection>(
      new OdbcConnection(std::move(handles)));
}

namespace {

// Binds `parameters`, executes the prepared `statement` and reads its whole
// result, describing its columns into `columns` unless they are described
// already. The cursor is closed and the parameters unbound whatever happens.
std::unique_ptr<Recordset> Run(SQLHSTMT statement,
                               const std::vector<Parameter>& parameters,
                               ResultColumns& columns) {
  struct Closer {
    SQLHSTMT statement;
    ~Closer() {
      SQLFreeStmt(statement, SQL_CLOSE);
      SQLFreeStmt(statement, SQL_RESET_PARAMS);
    }
  } closer{statement};
  // Parameter buffers stay alive until SQLExecute has read them.
  std::vector<SQLBIGINT> integers(parameters.size());
  std::vector<SQL_DATE_STRUCT> dates(parameters.size());
  std::vector<SQLLEN> lengths(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto position = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    if (const auto* value = std::get_if<std::string>(&parameters[i])) {
      lengths[i] = static_cast<SQLLEN>(value->size());
      rc = SQLBindParameter(statement, position, SQL_PARAM_INPUT, SQL_C_CHAR,
                            SQL_VARCHAR, value->empty() ? 1 : value->size(), 0,
                            const_cast<char*>(value->data()), lengths[i],
                            &lengths[i]);
    } else if (const auto* date = std::get_if<Date>(&parameters[i])) {
      // A date without a time of day, as the driver's date type: SQL Server
      // compares it with a datetime at midnight whatever the login's
      // DATEFORMAT; column size 10 ("yyyy-mm-dd"), no fractional digits.
      if (!IsCalendarDate(*date)) throw InvalidDateParameter(*date);
      dates[i].year = static_cast<SQLSMALLINT>(date->year);
      dates[i].month = static_cast<SQLUSMALLINT>(date->month);
      dates[i].day = static_cast<SQLUSMALLINT>(date->day);
      lengths[i] = sizeof(SQL_DATE_STRUCT);
      rc = SQLBindParameter(statement, position, SQL_PARAM_INPUT,
                            SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &dates[i],
                            sizeof(SQL_DATE_STRUCT), &lengths[i]);
    } else {
      integers[i] = std::get<int64_t>(parameters[i]);
      lengths[i] = 0;
      rc = SQLBindParameter(statement, position, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                            SQL_BIGINT, 0, 0, &integers[i], 0, &lengths[i]);
    }
    if (!Succeeded(rc)) {
      throw OdbcError(SQL_HANDLE_STMT, statement, "cannot bind a parameter");
    }
  }
  const SQLRETURN executed = SQLExecute(statement);
  if (!Succeeded(executed) && executed != SQL_NO_DATA) {
    throw OdbcError(SQL_HANDLE_STMT, statement, "the command failed");
  }
  SQLSMALLINT column_count = 0;
  if (!Succeeded(SQLNumResultCols(statement, &column_count))) {
    throw OdbcError(SQL_HANDLE_STMT, statement, "cannot read the result");
  }
  if (!columns.described ||
      columns.names.size() != static_cast<size_t>(column_count)) {
    columns = ResultColumns();
    columns.names.reserve(column_count);
    columns.readings.reserve(column_count);
    for (SQLSMALLINT c = 1; c <= column_count; ++c) {
      SQLCHAR name[256] = {};
      SQLSMALLINT name_length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      if (!Succeeded(SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(c),
                                    name, sizeof name, &name_length, &type,
                                    &size, &digits, &nullable))) {
        throw OdbcError(SQL_HANDLE_STMT, statement,
                        "cannot describe the result");
      }
      columns.names.emplace_back(reinterpret_cast<char*>(name));
      columns.readings.push_back(ReadingFor(type));
    }
    columns.described = true;
  }
  const std::vector<Reading>& readings = columns.readings;
  std::vector<std::string> names = columns.names;
  std::vector<std::vector<Value>> rows;
  for (;;) {
    const SQLRETURN rc = column_count > 0 ? SQLFetch(statement) : SQL_NO_DATA;
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) {
      throw OdbcError(SQL_HANDLE_STMT, statement, "cannot fetch a row");
    }
    std::vector<Value> row;
    row.reserve(names.size());
    for (size_t c = 0; c < names.size(); ++c) {
      row.push_back(
          ReadValue(statement, static_cast<SQLUSMALLINT>(c + 1), readings[c]));
    }
    rows.push_back(std::move(row));
  }
  return std::make_unique<BufferedRecordset>(std::move(names), std::move(rows));
}

}  // namespace

std::unique_ptr<Recordset> OdbcConnection::Execute(
    std::string_view command, const std::vector<Parameter>& parameters) {
  // Some drivers run an empty text as a statement that does nothing; as a
  // command it is a fault on every driver.
  if (command.find_first_not_of(" \t\r\n;") == std::string_view::npos) {
    throw Error(kDatabaseError, "ODBC: the command text is empty");
  }
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    SQLHSTMT statement = handles_->Prepared(command, &reused);
    try {
      if (reused) {
        return Run(statement, parameters, handles_->statements.front().columns);
      }
      ResultColumns columns;
      std::unique_ptr<Recordset> records = Run(statement, parameters, columns);
      handles_->Keep(command, statement, std::move(columns));
      return records;
    } catch (const Error&) {
      handles_->Forget(statement);
      // A statement prepared before the schema changed may fail where a new
      // one runs (or fails with today's message): prepare it once more.
      if (!reused || attempt > 0) throw;
    }
  }
}

}  // namespace kelmacc::db
