/*
 * Chooses the settings file's path: the calling thread's override first, then the process-wide
 * one, then the path compiled in. An empty override counts as unset.
 */
#include "kelmacc/settings/settings_path.h"

#include "kelmacc/base/thread_object.h"

// The build defines the path, per platform, in one place (CMakeLists.txt).
#ifndef KELMACC_SETTINGS_PATH
#error "KELMACC_SETTINGS_PATH must be defined by the build"
#endif

namespace kelmacc {
namespace {

std::string& OverridePath() {
  static std::string path;
  return path;
}

std::string& ThreadOverridePath() {
  // A type local to this function, so its slot can't be shared with another std::string kept per
  // thread.
  struct ThreadPath {};
  return ThreadObject<std::string, ThreadPath>();
}

}  // namespace

std::string SettingsPath() {
  if (!ThreadOverridePath().empty()) return ThreadOverridePath();
  const std::string& override_path = OverridePath();
  return override_path.empty() ? std::string(KELMACC_SETTINGS_PATH)
                               : override_path;
}

namespace internal {
void OverrideSettingsPathForTesting(const std::string& path) {
  OverridePath() = path;
}
void OverrideSettingsPathForThreadForTesting(const std::string& path) {
  ThreadOverridePath() = path;
}
}  // namespace internal

}  // namespace kelmacc
