#include "support/store.h"

#include <sstream>

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "kelmacc/base/win32_text.h"
#endif

namespace kelmacc::testing {
namespace {

#ifdef _WIN32
// The driver runs on the Unix side of Wine and opens Unix paths: a Windows
// path (a temporary directory on C:) becomes the Unix path Wine maps it to,
// through Wine's own kernel32 export. Paths that are Unix paths already (the
// build tree's, as CMake passes them) are left as they are. A Windows without
// that export has Windows drivers, which take the path as it is.
std::string DriverPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path == ":memory:") return path;
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto to_unix =
      reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return path;
  const std::wstring wide = win32::Widen(path);
  char* unix_path = to_unix(wide.c_str());
  if (unix_path == nullptr) return path;
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}
#endif

}  // namespace

std::string ReadSqlScript(const std::string& name) {
  return ReadFile(std::string(KELMACC_SQL_DIR) + "/" + name);
}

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

#if KELMACC_WITH_SQLITE
std::shared_ptr<db::SqliteConnection> MakeSqliteStore(const std::string& rows) {
  auto store = db::SqliteConnection::Open(":memory:",
                                          db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(ReadSqlScript("store_schema.sql"));
  store->ExecuteScript(rows);
  return store;
}

void WriteSqliteStoreFile(const std::string& path, const std::string& rows) {
  auto store =
      db::SqliteConnection::Open(path, db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(ReadSqlScript("store_schema.sql"));
  store->ExecuteScript(rows);
}

std::shared_ptr<db::SqliteConnection> MakeEmptySqliteStore() {
  return db::SqliteConnection::Open(":memory:",
                                    db::SqliteConnection::Mode::kCreate);
}

std::shared_ptr<db::SqliteConnection> OpenSqliteStoreFile(
    const std::string& path, bool writer) {
  return db::SqliteConnection::Open(
      path, writer ? db::SqliteConnection::Mode::kReadWrite
                   : db::SqliteConnection::Mode::kReadOnly);
}

void RunStoreScript(db::SqliteConnection& store, const std::string& script) {
  store.ExecuteScript(script);
}
#else
// The SQLite ODBC driver opens a file for writing whatever a connection then
// does with it: a till's connection and another till's are alike here. It
// waits for a store another connection has locked as long as the ODBC adapter
// lets it (the library's bound), as the SQLite library's adapter does.
std::shared_ptr<db::OdbcConnection> MakeEmptySqliteStore() {
  return db::OdbcConnection::Open(SqliteOdbcConnectionString(":memory:"));
}

std::shared_ptr<db::OdbcConnection> OpenSqliteStoreFile(const std::string& path,
                                                        bool /*writer*/) {
  return db::OdbcConnection::Open(SqliteOdbcConnectionString(path));
}

void RunStoreScript(db::OdbcConnection& store, const std::string& script) {
  RunScript(store, script);
}
#endif

void ChangeSqliteStoreFile(const std::string& path, const std::string& script) {
  RunStoreScript(*OpenSqliteStoreFile(path, /*writer=*/true), script);
}

#if !KELMACC_WITH_SQLITE
std::shared_ptr<db::OdbcConnection> MakeSqliteStore(const std::string& rows) {
  auto store = db::OdbcConnection::Open(SqliteOdbcConnectionString(":memory:"));
  RunScript(*store, ReadSqlScript("store_schema.sql"));
  RunScript(*store, rows);
  return store;
}

void WriteSqliteStoreFile(const std::string& path, const std::string& rows) {
  auto store = db::OdbcConnection::Open(SqliteOdbcConnectionString(path));
  RunScript(*store, ReadSqlScript("store_schema.sql"));
  RunScript(*store, rows);
}

#endif

#if KELMACC_WITH_ODBC
std::string SqliteOdbcConnectionString(const std::string& path) {
#ifdef _WIN32
  const std::string driver_path = DriverPath(path);
#else
  const std::string& driver_path = path;
#endif
  return "Driver=SQLite3;Database=" + driver_path +
         ";LoadExt=" + KELMACC_TSQL_EXTENSION;
}
#endif

}  // namespace kelmacc::testing
