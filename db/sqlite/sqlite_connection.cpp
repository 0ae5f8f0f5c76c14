#include "db/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

#include "base/error.h"
#include "db/sqlite/tsql_functions.h"

namespace kelmacc::db {
namespace {

Error SqliteError(sqlite3* db, std::string_view what) {
  return Error(kDatabaseError, "SQLite: " + std::string(what) + ": " +
                                   (db ? sqlite3_errmsg(db) : "out of memory"));
}

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Value ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_column_double(statement, column));
    default: {
      const auto* text =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return Value::Text(std::string(text ? text : "",
                                     sqlite3_column_bytes(statement, column)));
    }
  }
}

}  // namespace

std::shared_ptr<SqliteConnection> SqliteConnection::Open(
    const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case Mode::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::kCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = SqliteError(db, "cannot open " + path);
    sqlite3_close(db);
    throw error;
  }
  if (RegisterTsqlFunctions(db) != SQLITE_OK) {
    Error error = SqliteError(db, "cannot register functions");
    sqlite3_close(db);
    throw error;
  }
  return std::shared_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

std::unique_ptr<Recordset> SqliteConnection::Execute(
    std::string_view command, const std::vector<Parameter>& parameters) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, command.data(), static_cast<int>(command.size()),
                         &raw, &tail) != SQLITE_OK) {
    throw SqliteError(db_, "cannot run the command");
  }
  Statement statement(raw);
  if (!statement)
    throw Error(kDatabaseError, "SQLite: the command text is empty");
  if (tail != nullptr && std::string_view(tail).find_first_not_of(" \t\r\n;") !=
                             std::string_view::npos) {
    throw Error(kDatabaseError,
                "SQLite: the command holds more than one statement");
  }
  if (sqlite3_bind_parameter_count(raw) !=
      static_cast<int>(parameters.size())) {
    throw Error(kDatabaseError,
                "SQLite: the command has " +
                    std::to_string(sqlite3_bind_parameter_count(raw)) +
                    " parameter markers but " +
                    std::to_string(parameters.size()) + " values were given");
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&parameters[i])) {
      rc = sqlite3_bind_text(raw, position, text->data(),
                             static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int64(raw, position, std::get<int64_t>(parameters[i]));
    }
    if (rc != SQLITE_OK) throw SqliteError(db_, "cannot bind a parameter");
  }
  const int columns = sqlite3_column_count(raw);
  std::vector<std::string> names;
  names.reserve(columns);
  for (int c = 0; c < columns; ++c)
    names.emplace_back(sqlite3_column_name(raw, c));
  std::vector<std::vector<Value>> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw SqliteError(db_, "the command failed");
    std::vector<Value> row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(raw, c));
    rows.push_back(std::move(row));
  }
  return std::make_unique<BufferedRecordset>(std::move(names), std::move(rows));
}

void SqliteConnection::ExecuteScript(const std::string& script) {
  char* message = nullptr;
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(kDatabaseError, "SQLite: the script failed: " + text);
  }
}

}  // namespace kelmacc::db
