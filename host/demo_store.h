// The demo store the host simulator opens when it is given no database: a
// SQLite file made from the repository's SQL scripts (compiled in) in the
// user's cache directory, with the optional lookup indexes.
#ifndef KELMACC_HOST_DEMO_STORE_H_
#define KELMACC_HOST_DEMO_STORE_H_

#include <string>

namespace kelmacc::host {

// $XDG_CACHE_HOME/kelmacc/demo-store.db, or ~/.cache/kelmacc/demo-store.db.
std::string DemoStorePath();

// Creates the demo store at `path` when it is missing (written beside it and
// renamed, so a half-made file is never left); returns the path. Throws
// kelmacc::Error when it cannot be made.
std::string EnsureDemoStore(const std::string& path);

// The business date the demo store's bills are laid around.
inline constexpr const char* kDemoBusinessDate = "2014-03-15";

}  // namespace kelmacc::host

#endif  // KELMACC_HOST_DEMO_STORE_H_
