/*
 * Works out a per-user cache path and builds a SQLite store there when none exists yet. An
 * existing file is returned untouched; otherwise the schema, demo rows and indexes go into a
 * temporary file, which is renamed into place only once the whole script has run.
 */
#include "host/demo_store.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/demo_sql.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"

namespace kelmacc::host {

std::string DemoStorePath() {
  std::filesystem::path base;
  // A variable that is set but empty counts as unset.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".cache";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return (base / "kelmacc" / "demo-store.db").string();
}

std::string EnsureDemoStore(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    throw Error(kPathFileAccessError,
                "Path/File access error: cannot make " +
                    fs::path(path).parent_path().string() + ": " +
                    ec.message());
  }
  // The process id keeps two hosts started together from writing the same temporary file, and
  // staying in the target's directory keeps the rename within one directory.
  const std::string temp = path + ".new" + std::to_string(::getpid());
  fs::remove(temp, ec);
  try {
    auto store =
        db::SqliteConnection::Open(temp, db::SqliteConnection::Mode::kCreate);
    store->ExecuteScript(std::string(kStoreSchemaSql) +
                         std::string(kDemoStoreSql) +
                         std::string(kLookupIndexesSql));
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Error(kPathFileAccessError, "Path/File access error: cannot make " +
                                          path + ": " + ec.message());
  }
  return path;
}

}  // namespace kelmacc::host
