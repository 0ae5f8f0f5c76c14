#include "kelmacc/db/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kelmacc/base/ascii.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/tsql_functions.h"

namespace kelmacc::db {
namespace {

Error SqliteError(sqlite3* db, std::string_view what) {
  Error error(kDatabaseError, "SQLite: " + std::string(what) + ": " +
                                  (db ? sqlite3_errmsg(db) : "out of memory"));
  // A store that another connection holds locked: the cashier can try again.
  const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    error.WithCause(Cause::kStoreBusy);
  } else if (code == SQLITE_CANTOPEN) {
    error.WithCause(Cause::kStoreUnreachable);
  }
  return error;
}

// The column's value of the statement's current row. Read through the
// column's sqlite3_value: one lookup of the column where the column calls
// make one each (the connection is used on one thread, opened without
// SQLite's mutex, so the value needs no protection).
Value ColumnValue(sqlite3_stmt* statement, int column) {
  sqlite3_value* value = sqlite3_column_value(statement, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_value_double(value));
    default: {
      // The text first, then its length in bytes of that text.
      const auto* text =
          reinterpret_cast<const char*>(sqlite3_value_text(value));
      return Value::Text(
          std::string(text ? text : "", sqlite3_value_bytes(value)));
    }
  }
}

}  // namespace

// The column names of a statement's result, and how a record set finds a
// field by name among them: the first column whose name matches without
// regard to letter case. Made when the statement is prepared (or SQLite
// prepares it anew), shared by the record sets of its runs.
struct SqliteColumns {
  explicit SqliteColumns(sqlite3_stmt* statement) {
    const int count = sqlite3_column_count(statement);
    names.reserve(count);
    for (int c = 0; c < count; ++c)
      names.emplace_back(sqlite3_column_name(statement, c));
    first_alike.reserve(count);
    for (int c = 0; c < count; ++c) {
      int first = 0;
      while (!EqualsIgnoringAsciiCase(names[first], names[c])) ++first;
      first_alike.push_back(first);
    }
  }

  // The column of `name`, or -1. A name spelt as the column is (the common
  // case) is found without folding letter case.
  int Find(std::string_view name) const {
    for (size_t c = 0; c < names.size(); ++c) {
      if (names[c].size() == name.size() &&
          (name.empty() ||
           (names[c][0] == name[0] &&
            std::memcmp(names[c].data(), name.data(), name.size()) == 0))) {
        return first_alike[c];
      }
    }
    for (size_t c = 0; c < names.size(); ++c) {
      if (EqualsIgnoringAsciiCase(names[c], name)) return static_cast<int>(c);
    }
    return -1;
  }

  std::vector<std::string> names;
  // For each column, the first column whose name matches its name.
  std::vector<int> first_alike;
};

// A prepared statement, the command text it was prepared from, and whether a
// record set is now reading its rows.
struct SqliteCachedStatement {
  std::string command;
  sqlite3_stmt* statement;
  bool busy = false;
  // The columns of its last run, shared with the record sets it gave, and
  // how many times SQLite had prepared it anew by then (for a changed
  // schema): the columns hold while that count stays.
  std::shared_ptr<const SqliteColumns> columns;
  int reprepared = 0;
};

struct SqliteHandles {
  explicit SqliteHandles(sqlite3* handle) : db(handle) {}
  ~SqliteHandles() {
    for (const SqliteCachedStatement& cached : cache)
      sqlite3_finalize(cached.statement);
    sqlite3_close(db);
    ::operator delete(spare_recordset);
  }

  // The idle cached statement for `command`, moved to the front, or a newly
  // prepared one that is not cached; `reused` tells which.
  sqlite3_stmt* Prepared(std::string_view command, bool* reused) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->busy || it->command != command) continue;
      cache.splice(cache.begin(), cache, it);
      *reused = true;
      return it->statement;
    }
    *reused = false;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, command.data(), static_cast<int>(command.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw,
                           &tail) != SQLITE_OK) {
      throw SqliteError(db, "cannot run the command");
    }
    if (raw == nullptr)
      throw Error(kDatabaseError, "SQLite: the command text is empty");
    const char* end = command.data() + command.size();
    if (tail != nullptr &&
        std::string_view(tail, end - tail).find_first_not_of(" \t\r\n;") !=
            std::string_view::npos) {
      sqlite3_finalize(raw);
      throw Error(kDatabaseError,
                  "SQLite: the command holds more than one statement");
    }
    return raw;
  }

  // Caches a new statement that has just run well, making room by
  // finalizing the least recently used idle one. False when it is not
  // cached (its text is cached already, in use, or every cached statement is
  // in use): whoever holds it then finalizes it.
  bool Keep(std::string_view command, sqlite3_stmt* statement, bool busy,
            std::shared_ptr<const SqliteColumns> columns, int reprepared) {
    for (const SqliteCachedStatement& cached : cache) {
      if (cached.command == command) return false;
    }
    if (cache.size() >= SqliteConnection::kStatementCacheCapacity) {
      auto idle = cache.end();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (!it->busy) idle = it;
      }
      if (idle == cache.end()) return false;
      sqlite3_finalize(idle->statement);
      cache.erase(idle);
    }
    cache.push_front(SqliteCachedStatement{
        std::string(command), statement, busy, std::move(columns), reprepared});
    return true;
  }

  SqliteCachedStatement* Find(sqlite3_stmt* statement) {
    for (SqliteCachedStatement& cached : cache) {
      if (cached.statement == statement) return &cached;
    }
    return nullptr;
  }

  // Finalizes a statement, dropping it from the cache when it is there.
  void Forget(sqlite3_stmt* statement) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->statement != statement) continue;
      cache.erase(it);
      break;
    }
    sqlite3_finalize(statement);
  }

  // A record set is done with `statement`: a cached one is reset for its
  // next run, any other finalized. Either way its read of the store ends.
  void Release(sqlite3_stmt* statement) {
    if (SqliteCachedStatement* cached = Find(statement)) {
      sqlite3_reset(statement);
      cached->busy = false;
    } else {
      sqlite3_finalize(statement);
    }
  }

  // Sizes the page cache unless that is done: without waiting for a lock
  // (the setting reads the schema), so that a store another program is
  // writing neither fails nor delays the open or a command. False when the
  // store is locked now; another error is thrown.
  bool SizePageCache() {
    if (page_cache_sized) return true;
    const std::string cache_size =
        "pragma cache_size = -" +
        std::to_string(SqliteConnection::kPageCacheKib);
    sqlite3_busy_timeout(db, 0);
    const int rc =
        sqlite3_exec(db, cache_size.c_str(), nullptr, nullptr, nullptr);
    const int code = sqlite3_extended_errcode(db) & 0xFF;
    sqlite3_busy_timeout(db, kStoreWaitSeconds * 1000);
    if (rc == SQLITE_OK) {
      page_cache_sized = true;
      return true;
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return false;
    throw SqliteError(db, "cannot size the page cache");
  }

  sqlite3* db;
  bool page_cache_sized = false;
  // Most recently used first.
  std::list<SqliteCachedStatement> cache;
  // The memory of a record set that is gone, for the next one (see
  // SqliteRecordset).
  void* spare_recordset = nullptr;
};

namespace {

// The names of `columns` as a BufferedRecordset takes them.
std::shared_ptr<const std::vector<std::string>> NamesOf(
    const std::shared_ptr<const SqliteColumns>& columns) {
  return {columns, &columns->names};
}

// The rows of a running statement, read one at a time: a field is read from
// the statement's current row when it is asked for. An empty
// BufferedRecordset of the same columns, made when one is needed, gives the
// errors of every record set (closed, no current row, no such field).
//
// A lookup runs two commands: its record sets are made and dropped at the
// rate of the lookups. The memory of a dropped one is kept by its connection
// for the next (one at a time), so that a result costs no allocation once
// the connection has given one.
class SqliteRecordset final : public Recordset {
 public:
  static std::unique_ptr<Recordset> Make(
      const std::shared_ptr<SqliteHandles>& handles, sqlite3_stmt* statement,
      std::shared_ptr<const SqliteColumns> columns) {
    void* memory = handles->spare_recordset != nullptr
                       ? std::exchange(handles->spare_recordset, nullptr)
                       : ::operator new(sizeof(SqliteRecordset));
    return std::unique_ptr<Recordset>(
        ::new (memory) SqliteRecordset(handles, statement, std::move(columns)));
  }
  // Destroys the record set and gives its memory to its connection, unless
  // the connection keeps one already or goes with it.
  static void operator delete(SqliteRecordset* recordset,
                              std::destroying_delete_t) {
    recordset->Finish();
    const std::shared_ptr<SqliteHandles> handles =
        std::move(recordset->handles_);
    recordset->~SqliteRecordset();
    if (handles.use_count() > 1 && handles->spare_recordset == nullptr) {
      handles->spare_recordset = recordset;
    } else {
      ::operator delete(recordset);
    }
  }
  ~SqliteRecordset() override { Finish(); }
  SqliteRecordset(const SqliteRecordset&) = delete;
  SqliteRecordset& operator=(const SqliteRecordset&) = delete;

  bool Eof() const override {
    if (closed_) Closed().Eof();  // fails
    return statement_ == nullptr;
  }
  Value Field(std::string_view name) const override {
    const int column = closed_ ? -1 : columns_->Find(name);
    if (column >= 0 && statement_ != nullptr) {
      return ColumnValue(statement_, column);
    }
    // Closed, no such field, or past the end: the empty set's error.
    return (closed_ ? Closed() : Ended()).Field(name);
  }
  void MoveNext() override {
    if (closed_) Closed().MoveNext();   // fails
    if (statement_ == nullptr) return;  // stays at the end
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return;
    Error error = SqliteError(handles_->db, "the command failed");
    Finish();
    if (rc != SQLITE_DONE) throw error;
  }
  void Close() override {
    if (closed_) Closed().Close();  // fails
    closed_ = true;
    Finish();
  }

 private:
  SqliteRecordset(std::shared_ptr<SqliteHandles> handles,
                  sqlite3_stmt* statement,
                  std::shared_ptr<const SqliteColumns> columns)
      : handles_(std::move(handles)),
        statement_(statement),
        columns_(std::move(columns)) {}

  void Finish() {
    if (statement_ == nullptr) return;
    handles_->Release(statement_);
    statement_ = nullptr;
  }
  // An empty set of the same columns, open or closed.
  BufferedRecordset Ended() const {
    return BufferedRecordset(NamesOf(columns_), {});
  }
  BufferedRecordset Closed() const {
    BufferedRecordset closed = Ended();
    closed.Close();
    return closed;
  }

  std::shared_ptr<SqliteHandles> handles_;
  // On its current row; nothing once its rows are read or it is closed.
  sqlite3_stmt* statement_;
  std::shared_ptr<const SqliteColumns> columns_;
  bool closed_ = false;
};

}  // namespace

SqliteConnection::SqliteConnection(std::shared_ptr<SqliteHandles> handles)
    : handles_(std::move(handles)) {}

size_t SqliteConnection::cached_statements() const {
  return handles_->cache.size();
}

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
  auto handles = std::make_shared<SqliteHandles>(db);
  sqlite3_busy_timeout(db, kStoreWaitSeconds * 1000);
  // A store locked now is sized by the first command that finds it free.
  handles->SizePageCache();
  return std::shared_ptr<SqliteConnection>(
      new SqliteConnection(std::move(handles)));
}

SqliteConnection::~SqliteConnection() = default;

std::unique_ptr<Recordset> SqliteConnection::Execute(
    std::string_view command, const std::vector<Parameter>& parameters) {
  handles_->SizePageCache();
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    sqlite3_stmt* statement = handles_->Prepared(command, &reused);
    try {
      return Run(statement, reused, command, parameters);
    } catch (const Error& error) {
      handles_->Forget(statement);
      // A statement prepared before the schema changed may fail where a new
      // one runs (or fails with today's message): prepare it once more. A
      // store still locked after the wait is not waited for twice.
      if (!reused || attempt > 0 || CauseOf(error) == Cause::kStoreBusy) throw;
    }
  }
}

std::unique_ptr<Recordset> SqliteConnection::Run(
    sqlite3_stmt* statement, bool reused, std::string_view command,
    const std::vector<Parameter>& parameters) {
  sqlite3* db_ = handles_->db;
  if (sqlite3_bind_parameter_count(statement) !=
      static_cast<int>(parameters.size())) {
    throw Error(kDatabaseError,
                "SQLite: the command has " +
                    std::to_string(sqlite3_bind_parameter_count(statement)) +
                    " parameter markers but " +
                    std::to_string(parameters.size()) + " values were given");
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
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
      rc = sqlite3_bind_text(statement, position, iso.data(),
                             static_cast<int>(iso.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int64(statement, position,
                              std::get<int64_t>(parameters[i]));
    }
    if (rc != SQLITE_OK) throw SqliteError(db_, "cannot bind a parameter");
  }
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Error error = SqliteError(db_, "the command failed");
    sqlite3_reset(statement);
    throw error;
  }
  // Columns are read after the first step: a statement that SQLite prepared
  // anew for a changed schema may have other columns. A kept statement's
  // columns of its last run are shared while SQLite has not prepared it anew.
  SqliteCachedStatement* cached = reused ? handles_->Find(statement) : nullptr;
  const int reprepared =
      sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
  std::shared_ptr<const SqliteColumns> columns;
  if (cached && cached->columns && cached->reprepared == reprepared) {
    columns = cached->columns;
  } else {
    columns = std::make_shared<const SqliteColumns>(statement);
    if (cached) {
      cached->columns = columns;
      cached->reprepared = reprepared;
    }
  }
  const bool running = rc == SQLITE_ROW;
  bool owned_by_cache = reused;
  if (cached) {
    cached->busy = running;
  } else {
    owned_by_cache =
        handles_->Keep(command, statement, running, columns, reprepared);
  }
  if (!running) {
    // No row: the statement has ended; nothing is left to hold.
    if (owned_by_cache) {
      sqlite3_reset(statement);
    } else {
      sqlite3_finalize(statement);
    }
    return std::make_unique<BufferedRecordset>(
        NamesOf(columns), std::vector<std::vector<Value>>{});
  }
  return SqliteRecordset::Make(handles_, statement, std::move(columns));
}

void SqliteConnection::ExecuteScript(const std::string& script) {
  char* message = nullptr;
  if (sqlite3_exec(handles_->db, script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(handles_->db);
    sqlite3_free(message);
    throw Error(kDatabaseError, "SQLite: the script failed: " + text);
  }
}

}  // namespace kelmacc::db
