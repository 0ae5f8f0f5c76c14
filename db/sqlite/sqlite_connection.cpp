/*
 * Runs SQL commands on one SQLite database and returns each result fully read into memory. Execute
 * takes a statement from Prepared, which searches a list ordered by last use, and hands it to Run
 * to bind, step and reset. A new statement joins the list through Keep only after it has run well;
 * one that fails leaves through Forget. Errors from SQLite become Error objects that carry its
 * message, so that text must be read before the next call on the connection replaces it.
 */
#include "db/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

#include "base/error.h"
#include "db/sqlite/tsql_functions.h"

namespace kelmacc::db {
namespace {

// The message is copied into the Error, so it outlives the connection; a null `db` means SQLite
// could not even allocate a handle.
Error SqliteError(sqlite3* db, std::string_view what) {
  return Error(kDatabaseError, "SQLite: " + std::string(what) + ": " +
                                   (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Chooses by the type of the value in this row, not by the column's declared type, so one column
// may yield different kinds from row to row.
Value ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_column_double(statement, column));
    default: {
      // Fetch the text before asking for its byte count: the fetch may convert the value and so
      // change its size.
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
  // NOMUTEX drops SQLite's own locking on the connection, so two threads must not use it at the
  // same time.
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
    // A failed open usually still yields a handle, which holds the message and has to be closed
    // after it is read.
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

SqliteConnection::~SqliteConnection() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (const CachedStatement& cached : cache_)
    sqlite3_finalize(cached.statement);
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteConnection::Prepared(std::string_view command,
                                         bool* reused) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->command != command) continue;
    // Splicing relinks the node without copying it, so `it` stays valid for the return below.
    cache_.splice(cache_.begin(), cache_, it);
    *reused = true;
    return it->statement;
  }
  *reused = false;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, command.data(), static_cast<int>(command.size()),
                         SQLITE_PREPARE_PERSISTENT, &raw, &tail) != SQLITE_OK) {
    throw SqliteError(db_, "cannot run the command");
  }
  // Blank text or a lone comment prepares without error but gives no statement.
  if (raw == nullptr)
    throw Error(kDatabaseError, "SQLite: the command text is empty");
  const char* end = command.data() + command.size();
  // SQLite compiles just the first statement and points `tail` past it. "SELECT 1; " leaves a
  // blank and passes; "SELECT 1; SELECT 2" is refused rather than half run.
  if (tail != nullptr &&
      std::string_view(tail, end - tail).find_first_not_of(" \t\r\n;") !=
          std::string_view::npos) {
    sqlite3_finalize(raw);
    throw Error(kDatabaseError,
                "SQLite: the command holds more than one statement");
  }
  return raw;
}

// Takes over the statement; Execute calls it just for commands not found in the list, so no
// command is listed twice.
void SqliteConnection::Keep(std::string_view command, sqlite3_stmt* statement) {
  if (cache_.size() >= kStatementCacheCapacity) {
    sqlite3_finalize(cache_.back().statement);
    cache_.pop_back();
  }
  cache_.push_front(CachedStatement{std::string(command), statement});
}

void SqliteConnection::Forget(sqlite3_stmt* statement) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->statement != statement) continue;
    cache_.erase(it);
    break;
  }
  sqlite3_finalize(statement);
}

std::unique_ptr<Recordset> SqliteConnection::Execute(
    std::string_view command, const std::vector<Parameter>& parameters) {
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    sqlite3_stmt* statement = Prepared(command, &reused);
    try {
      std::unique_ptr<Recordset> records = Run(statement, parameters);
      if (!reused) Keep(command, statement);
      return records;
    } catch (const Error&) {
      // Run's Resetter has already fired during unwinding, so the reset comes before this
      // finalize.
      Forget(statement);
      // A statement prepared before the schema changed may fail where a new
      // one runs (or fails with today's message): prepare it once more.
      if (!reused || attempt > 0) throw;
    }
  }
}

std::unique_ptr<Recordset> SqliteConnection::Run(
    sqlite3_stmt* statement, const std::vector<Parameter>& parameters) {
  // The statement is reset whatever happens, so that it holds no read of the
  // database once the call returns.
  struct Resetter {
    sqlite3_stmt* statement;
    ~Resetter() { sqlite3_reset(statement); }
  } resetter{statement};
  // SQLite would read an unbound marker as NULL. Equal counts also mean every binding left by an
  // earlier run is overwritten, since a reset keeps them.
  if (sqlite3_bind_parameter_count(statement) !=
      static_cast<int>(parameters.size())) {
    throw Error(kDatabaseError,
                "SQLite: the command has " +
                    std::to_string(sqlite3_bind_parameter_count(statement)) +
                    " parameter markers but " +
                    std::to_string(parameters.size()) + " values were given");
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    // Markers count from 1, so parameters[0] goes to position 1.
    const int position = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&parameters[i])) {
      rc = sqlite3_bind_text(statement, position, text->data(),
                             static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* date = std::get_if<Date>(&parameters[i])) {
      // SQLite has no date type: its stores keep dates as "yyyy-mm-dd" text
      // (a time of day after it for a datetime), which compares as the date.
      if (!IsCalendarDate(*date)) throw InvalidDateParameter(*date);
      const std::string iso = IsoText(*date);
      // SQLITE_TRANSIENT makes SQLite copy the text, as `iso` is gone before the first step.
      rc = sqlite3_bind_text(statement, position, iso.data(),
                             static_cast<int>(iso.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int64(statement, position,
                              std::get<int64_t>(parameters[i]));
    }
    if (rc != SQLITE_OK) throw SqliteError(db_, "cannot bind a parameter");
  }
  std::vector<std::vector<Value>> rows;
  int rc = sqlite3_step(statement);
  // Names are read after the first step: a statement that SQLite prepared
  // anew for a changed schema may have other columns.
  const int columns = sqlite3_column_count(statement);
  std::vector<std::string> names;
  names.reserve(columns);
  for (int c = 0; c < columns; ++c)
    names.emplace_back(sqlite3_column_name(statement, c));
  // Starts with the `rc` of the step above, so the first row is not skipped; a command without a
  // result ends at once with no rows.
  for (;; rc = sqlite3_step(statement)) {
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw SqliteError(db_, "the command failed");
    std::vector<Value> row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(statement, c));
    rows.push_back(std::move(row));
  }
  return std::make_unique<BufferedRecordset>(std::move(names), std::move(rows));
}

void SqliteConnection::ExecuteScript(const std::string& script) {
  char* message = nullptr;
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    // The message was allocated by SQLite, so it is copied and then freed with sqlite3_free, which
    // accepts null.
    sqlite3_free(message);
    throw Error(kDatabaseError, "SQLite: the script failed: " + text);
  }
}

}  // namespace kelmacc::db
