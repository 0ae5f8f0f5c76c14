#include "settings/settings_path.h"

#ifndef KELMACC_SETTINGS_PATH
#ifdef _WIN32
#define KELMACC_SETTINGS_PATH "c:\\kelm7Temp.ini"
#else
#error "KELMACC_SETTINGS_PATH must be defined by the build"
#endif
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
