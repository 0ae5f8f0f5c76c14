#include "kelmacc/db/odbc/odbc_connection.h"

// clang-format off
#ifdef _WIN32
#include <windows.h>  // mingw's <sql.h> needs its types first
#endif
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kelmacc/base/ascii.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/secrets.h"
#include "kelmacc/base/text.h"

namespace kelmacc::db {
namespace {

bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of a handle: "[SQLSTATE] message; ...".
Error OdbcError(SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  std::string text = "ODBC: " + std::string(what);
  std::string first_state;
  bool sqlite_busy = false;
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
    // The SQLite ODBC driver reports a locked store as the general HY000,
    // with SQLite's own code (5 busy, 6 locked) and message; states that
    // say it themselves (HYT00 and the like) are read from the SQLSTATE.
    const std::string_view said(reinterpret_cast<char*>(message));
    if (sql_state == "HY000" && (native == 5 || native == 6) &&
        (said.find("database is locked") != std::string_view::npos ||
         said.find("database table is locked") != std::string_view::npos)) {
      sqlite_busy = true;
    }
    text += (record == 1 ? ": [" : "; [") + sql_state + "] " +
            reinterpret_cast<char*>(message);
  }
  Error error(kDatabaseError, text, first_state);
  // PostgreSQL ends a statement whose query time-out ran out (waiting for a
  // lock, as a rule) with 57014, query_canceled.
  if (sqlite_busy || first_state == "57014") error.WithCause(Cause::kStoreBusy);
  return error;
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

// A column described as whole, from its text: whole when it is, else a real
// number, else the text itself. The SQLite driver describes a computed column
// (a sum) by the value it had when the statement first ran, so a column said
// to be whole may hold 11.44 on a later run; an integer read would cut that to
// 11.
Value WholeFromText(std::string_view number) {
  int64_t whole = 0;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), whole);
  if (error == std::errc() && end == number.data() + number.size()) {
    return Value::Integer(whole);
  }
  double real = 0;
  const auto [real_end, real_error] =
      std::from_chars(number.data(), number.data() + number.size(), real);
  if (real_error == std::errc() && real_end == number.data() + number.size()) {
    return Value::Real(real);
  }
  return Value::Text(std::string(number));
}

Value ReadValue(SQLHSTMT statement, SQLUSMALLINT column, Reading reading) {
  SQLLEN indicator = 0;
  switch (reading) {
    case Reading::kInteger: {
      auto text = ReadText(statement, column);
      return text ? WholeFromText(*text) : Value::Null();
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

// A result column bound to a buffer of its own (SQLBindCol), so a fetch fills
// every column in one call. A text longer than the buffer is read whole with
// SQLGetData, which drivers that report SQL_GD_BOUND allow on a bound column.
struct BoundColumn {
  static constexpr SQLLEN kTextSize = 256;
  char text[kTextSize];
  double real = 0;
  SQLLEN indicator = 0;
};

Value BoundValue(SQLHSTMT statement, SQLUSMALLINT column, Reading reading,
                 const BoundColumn& bound) {
  if (bound.indicator == SQL_NULL_DATA) return Value::Null();
  if (reading == Reading::kReal) return Value::Real(bound.real);
  if (bound.indicator == SQL_NO_TOTAL ||
      bound.indicator >= BoundColumn::kTextSize) {
    return ReadValue(statement, column, reading);
  }
  const std::string_view text(bound.text, static_cast<size_t>(bound.indicator));
  switch (reading) {
    case Reading::kInteger:
      return WholeFromText(text);
    case Reading::kDecimal:
      return Value::Decimal(std::string(Trim(text, " ")));
    default:
      return Value::Text(std::string(text));
  }
}

// A parameter's buffer, bound once (SQLBindParameter) and filled on every
// run; bound anew only when its kind changes or a text outgrows it.
struct BoundParameter {
  enum class Kind { kText, kDate, kInteger } kind = Kind::kText;
  std::vector<char> text;  // its size is the bound column size
  SQL_DATE_STRUCT date = {};
  SQLBIGINT integer = 0;
  SQLLEN length = 0;
};

BoundParameter::Kind KindOf(const Parameter& parameter) {
  if (std::holds_alternative<std::string>(parameter)) {
    return BoundParameter::Kind::kText;
  }
  if (std::holds_alternative<Date>(parameter)) {
    return BoundParameter::Kind::kDate;
  }
  return BoundParameter::Kind::kInteger;
}

// The keywords of a connection string and their values, in order: pairs
// separated by ";", a value in braces kept whole ("{a;b}", "}}" for a brace),
// blanks around a keyword dropped.
std::vector<std::pair<std::string, std::string>> Keywords(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    const size_t semicolon = text.find(';', at);
    if (equals == std::string_view::npos || semicolon < equals) {
      if (semicolon == std::string_view::npos) break;
      at = semicolon + 1;  // a piece without "=": not a keyword
      continue;
    }
    std::string key(Trim(text.substr(at, equals - at), " \t"));
    size_t value_at = equals + 1;
    while (value_at < text.size() && text[value_at] == ' ') ++value_at;
    std::string value;
    if (value_at < text.size() && text[value_at] == '{') {
      size_t i = value_at + 1;
      for (; i < text.size(); ++i) {
        if (text[i] != '}') {
          value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '}') {
          value += '}';
          ++i;
        } else {
          break;
        }
      }
      at = text.find(';', i);
    } else {
      at = text.find(';', value_at);
      value = std::string(
          Trim(text.substr(value_at,
                           at == std::string_view::npos ? at : at - value_at),
               " \t"));
    }
    pairs.emplace_back(std::move(key), std::move(value));
    if (at == std::string_view::npos) break;
    ++at;
  }
  return pairs;
}

bool NamesSqlite(std::string_view driver) {
  std::string lower(driver);
  for (char& c : lower) c = LowerAscii(c);
  return lower.find("sqlite") != std::string::npos;
}

// The driver the driver manager lists for data source `dsn`, or nothing.
std::string DriverOfDataSource(SQLHENV environment, std::string_view dsn) {
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR driver[256];
  SQLSMALLINT name_length = 0;
  SQLSMALLINT driver_length = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    const SQLRETURN rc =
        SQLDataSources(environment, direction, name, sizeof name, &name_length,
                       driver, sizeof driver, &driver_length);
    if (!Succeeded(rc)) return {};
    if (EqualsIgnoringAsciiCase(reinterpret_cast<const char*>(name), dsn)) {
      return reinterpret_cast<const char*>(driver);
    }
  }
}

}  // namespace

std::string WithStoreWait(std::string_view connection_string,
                          std::string_view dsn_driver) {
  bool sqlite = false;
  for (const auto& [key, value] : Keywords(connection_string)) {
    if (EqualsIgnoringAsciiCase(key, "Timeout")) {
      return std::string(connection_string);
    }
    if (EqualsIgnoringAsciiCase(key, "Driver")) sqlite = NamesSqlite(value);
  }
  if (!sqlite && !NamesSqlite(dsn_driver)) {
    return std::string(connection_string);
  }
  std::string bounded(connection_string);
  if (!bounded.empty() && bounded.back() != ';') bounded += ';';
  // The driver waits its Timeout twice over on a statement that meets a
  // lock (once at the connect): half the bound each time.
  return bounded + "Timeout=" + std::to_string(kStoreWaitSeconds * 500);
}

// What a prepared statement keeps from run to run: its result columns as the
// driver described them (described once, and again only when the number of
// columns changes), the buffers its columns are bound to, and its bound
// parameters. Held on the heap so that the bound buffers never move.
struct OdbcStatementState {
  bool described = false;
  // Shared with the record sets it gives.
  std::shared_ptr<const std::vector<std::string>> names =
      std::make_shared<const std::vector<std::string>>();
  std::vector<Reading> readings;
  bool columns_bound = false;
  std::vector<BoundColumn> columns;
  bool parameters_bound = false;
  std::vector<BoundParameter> parameters;
};

// A prepared statement, the command text it was prepared from, and what it
// keeps between runs.
struct OdbcCachedStatement {
  std::string command;
  SQLHSTMT handle = SQL_NULL_HSTMT;
  std::unique_ptr<OdbcStatementState> state;
};

struct OdbcConnection::Handles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  bool connected = false;
  // The driver lets SQLGetData read a bound column (SQL_GD_BOUND), so result
  // columns can be bound and a text longer than its buffer still read whole.
  bool bind_columns = false;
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
    // A driver without query time-outs says so (HYC00, 01S02) and runs the
    // statement all the same: its own wait bounds it.
    SQLSetStmtAttr(
        handle, SQL_ATTR_QUERY_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kStoreWaitSeconds)),
        0);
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
  void Keep(std::string_view command, SQLHSTMT handle,
            std::unique_ptr<OdbcStatementState> state) {
    if (statements.size() >= kStatementCacheCapacity) {
      SQLFreeHandle(SQL_HANDLE_STMT, statements.back().handle);
      statements.pop_back();
    }
    statements.push_front(
        OdbcCachedStatement{std::string(command), handle, std::move(state)});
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
  std::string dsn_driver;
  for (const auto& [key, value] : Keywords(connection_string)) {
    if (EqualsIgnoringAsciiCase(key, "DSN")) {
      dsn_driver = DriverOfDataSource(handles->environment, value);
    }
  }
  const std::string bounded = WithStoreWait(connection_string, dsn_driver);
  std::vector<SQLCHAR> text(bounded.begin(), bounded.end());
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
  SQLUINTEGER getdata = 0;
  if (Succeeded(SQLGetInfo(handles->connection, SQL_GETDATA_EXTENSIONS,
                           &getdata, sizeof getdata, nullptr))) {
    handles->bind_columns = (getdata & SQL_GD_BOUND) != 0;
  }
  return std::shared_ptr<OdbcConnection>(
      new OdbcConnection(std::move(handles)));
}

namespace {

// Whether `parameters` fit the buffers bound last time: the same number, each
// of the same kind, no text longer than its buffer.
bool ParametersFit(const OdbcStatementState& state,
                   const std::vector<Parameter>& parameters) {
  if (!state.parameters_bound || state.parameters.size() != parameters.size()) {
    return false;
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const BoundParameter& bound = state.parameters[i];
    if (bound.kind != KindOf(parameters[i])) return false;
    if (const auto* value = std::get_if<std::string>(&parameters[i])) {
      if (value->size() > bound.text.size()) return false;
    }
  }
  return true;
}

// Copies `parameter` into its buffer; a text buffer is sized first when the
// parameter is to be bound anew (`resize`).
void FillParameter(BoundParameter& bound, const Parameter& parameter,
                   bool resize) {
  bound.kind = KindOf(parameter);
  if (const auto* value = std::get_if<std::string>(&parameter)) {
    if (resize) bound.text.resize(std::max<size_t>(value->size(), 32));
    std::memcpy(bound.text.data(), value->data(), value->size());
    bound.length = static_cast<SQLLEN>(value->size());
  } else if (const auto* date = std::get_if<Date>(&parameter)) {
    if (!IsCalendarDate(*date)) throw InvalidDateParameter(*date);
    bound.date.year = static_cast<SQLSMALLINT>(date->year);
    bound.date.month = static_cast<SQLUSMALLINT>(date->month);
    bound.date.day = static_cast<SQLUSMALLINT>(date->day);
    bound.length = sizeof(SQL_DATE_STRUCT);
  } else {
    bound.integer = std::get<int64_t>(parameter);
    bound.length = 0;
  }
}

// Binds one parameter's buffer (SQLBindParameter) at `position` (from 1).
void BindParameter(SQLHSTMT statement, SQLUSMALLINT position,
                   BoundParameter& bound) {
  SQLRETURN rc = SQL_SUCCESS;
  switch (bound.kind) {
    case BoundParameter::Kind::kText:
      rc = SQLBindParameter(
          statement, position, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
          bound.text.size(), 0, bound.text.data(),
          static_cast<SQLLEN>(bound.text.size()), &bound.length);
      break;
    case BoundParameter::Kind::kDate:
      // A date without a time of day, as the driver's date type: SQL Server
      // compares it with a datetime at midnight whatever the login's
      // DATEFORMAT; column size 10 ("yyyy-mm-dd"), no fractional digits.
      rc = SQLBindParameter(statement, position, SQL_PARAM_INPUT,
                            SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &bound.date,
                            sizeof(SQL_DATE_STRUCT), &bound.length);
      break;
    case BoundParameter::Kind::kInteger:
      rc = SQLBindParameter(statement, position, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                            SQL_BIGINT, 0, 0, &bound.integer, 0, &bound.length);
      break;
  }
  if (!Succeeded(rc)) {
    throw OdbcError(SQL_HANDLE_STMT, statement, "cannot bind a parameter");
  }
}

// Puts `parameters` into the statement's bound buffers, binding them anew
// only when their kinds or sizes no longer fit.
void BindParameters(SQLHSTMT statement,
                    const std::vector<Parameter>& parameters,
                    OdbcStatementState& state) {
  const bool fits = ParametersFit(state, parameters);
  if (!fits) {
    if (state.parameters_bound) SQLFreeStmt(statement, SQL_RESET_PARAMS);
    state.parameters_bound = false;
    state.parameters.assign(parameters.size(), BoundParameter());
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    FillParameter(state.parameters[i], parameters[i], !fits);
  }
  for (size_t i = 0; !fits && i < parameters.size(); ++i) {
    BindParameter(statement, static_cast<SQLUSMALLINT>(i + 1),
                  state.parameters[i]);
  }
  state.parameters_bound = true;
}

void ExecuteStatement(SQLHSTMT statement) {
  const SQLRETURN executed = SQLExecute(statement);
  if (!Succeeded(executed) && executed != SQL_NO_DATA) {
    throw OdbcError(SQL_HANDLE_STMT, statement, "the command failed");
  }
}

// The names and readings of the result's `column_count` columns, as the
// driver describes them.
void DescribeColumns(SQLHSTMT statement, SQLSMALLINT column_count,
                     OdbcStatementState& state) {
  std::vector<std::string> names;
  names.reserve(column_count);
  state.readings.clear();
  state.readings.reserve(column_count);
  for (SQLSMALLINT c = 1; c <= column_count; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT name_length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (!Succeeded(SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(c), name,
                                  sizeof name, &name_length, &type, &size,
                                  &digits, &nullable))) {
      throw OdbcError(SQL_HANDLE_STMT, statement, "cannot describe the result");
    }
    names.emplace_back(reinterpret_cast<char*>(name));
    state.readings.push_back(ReadingFor(type));
  }
  state.names =
      std::make_shared<const std::vector<std::string>>(std::move(names));
  state.described = true;
}

// Binds every described column to a buffer of its own (SQLBindCol): a real
// number as a double, anything else as text.
void BindResultColumns(SQLHSTMT statement, OdbcStatementState& state) {
  state.columns.assign(state.readings.size(), BoundColumn());
  for (size_t c = 0; c < state.readings.size(); ++c) {
    BoundColumn& bound = state.columns[c];
    const auto column = static_cast<SQLUSMALLINT>(c + 1);
    const SQLRETURN rc =
        state.readings[c] == Reading::kReal
            ? SQLBindCol(statement, column, SQL_C_DOUBLE, &bound.real,
                         sizeof bound.real, &bound.indicator)
            : SQLBindCol(statement, column, SQL_C_CHAR, bound.text,
                         sizeof bound.text, &bound.indicator);
    if (!Succeeded(rc)) {
      throw OdbcError(SQL_HANDLE_STMT, statement,
                      "cannot bind a result column");
    }
  }
  state.columns_bound = true;
}

// The number of the executed statement's result columns, described (and bound
// when `bind_columns`) unless the statement's description still fits.
SQLSMALLINT DescribeResult(SQLHSTMT statement, OdbcStatementState& state,
                           bool bind_columns) {
  SQLSMALLINT column_count = 0;
  if (!Succeeded(SQLNumResultCols(statement, &column_count))) {
    throw OdbcError(SQL_HANDLE_STMT, statement, "cannot read the result");
  }
  if (state.described &&
      state.names->size() == static_cast<size_t>(column_count)) {
    return column_count;
  }
  if (state.columns_bound) SQLFreeStmt(statement, SQL_UNBIND);
  state.described = false;
  state.columns_bound = false;
  DescribeColumns(statement, column_count, state);
  if (bind_columns) BindResultColumns(statement, state);
  return column_count;
}

// Every row of the result, read through the bound buffers or column by
// column.
std::vector<std::vector<Value>> FetchRows(SQLHSTMT statement,
                                          SQLSMALLINT column_count,
                                          const OdbcStatementState& state) {
  const std::vector<Reading>& readings = state.readings;
  const size_t width = state.names->size();
  std::vector<std::vector<Value>> rows;
  for (;;) {
    const SQLRETURN rc = column_count > 0 ? SQLFetch(statement) : SQL_NO_DATA;
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) {
      throw OdbcError(SQL_HANDLE_STMT, statement, "cannot fetch a row");
    }
    std::vector<Value> row;
    row.reserve(width);
    for (size_t c = 0; c < width; ++c) {
      const auto column = static_cast<SQLUSMALLINT>(c + 1);
      row.push_back(
          state.columns_bound
              ? BoundValue(statement, column, readings[c], state.columns[c])
              : ReadValue(statement, column, readings[c]));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Binds `parameters`, executes the prepared `statement` and reads its whole
// result, describing and binding its columns unless that is done already. The
// cursor is closed whatever happens; a statement whose run fails is freed by
// the caller, bindings and all.
std::unique_ptr<Recordset> Run(SQLHSTMT statement,
                               const std::vector<Parameter>& parameters,
                               OdbcStatementState& state, bool bind_columns) {
  struct Closer {
    SQLHSTMT statement;
    ~Closer() { SQLFreeStmt(statement, SQL_CLOSE); }
  } closer{statement};
  BindParameters(statement, parameters, state);
  ExecuteStatement(statement);
  const SQLSMALLINT column_count =
      DescribeResult(statement, state, bind_columns);
  return std::make_unique<BufferedRecordset>(
      state.names, FetchRows(statement, column_count, state));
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
        return Run(statement, parameters, *handles_->statements.front().state,
                   handles_->bind_columns);
      }
      auto state = std::make_unique<OdbcStatementState>();
      std::unique_ptr<Recordset> records =
          Run(statement, parameters, *state, handles_->bind_columns);
      handles_->Keep(command, statement, std::move(state));
      return records;
    } catch (const Error& error) {
      handles_->Forget(statement);
      // A statement prepared before the schema changed may fail where a new
      // one runs (or fails with today's message): prepare it once more. A
      // store still locked after the wait is not waited for twice.
      if (!reused || attempt > 0 || CauseOf(error) == Cause::kStoreBusy) throw;
    }
  }
}

}  // namespace kelmacc::db
