#include "settings/settings_path.h"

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

}  // namespace

std::string SettingsPath() {
  const std::string& override_path = OverridePath();
  return override_path.empty() ? std::string(KELMACC_SETTINGS_PATH)
                               : override_path;
}

namespace internal {
void OverrideSettingsPathForTesting(const std::string& path) {
  OverridePath() = path;
}
}  // namespace internal

}  // namespace kelmacc
