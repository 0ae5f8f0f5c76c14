// Where the host's settings file lives.
//
// The path is fixed at build time: "c:\kelm7Temp.ini" on Windows, and on
// other systems the absolute path of the CMake cache variable
// KELMACC_SETTINGS_PATH. The library has no setting for it; the host uses the
// same path.
#ifndef KELMACC_SETTINGS_SETTINGS_PATH_H_
#define KELMACC_SETTINGS_SETTINGS_PATH_H_

#include <string>

namespace kelmacc {

// The settings file that ReadBusinessDate reads and Save writes.
std::string SettingsPath();

namespace internal {
// Test seam, not part of the public interface: while `path` is non-empty,
// SettingsPath() returns it instead of the fixed path. Set it while no
// deduction runs on any thread; the empty text restores the fixed path.
void OverrideSettingsPathForTesting(const std::string& path);
// The same for the calling thread only, ahead of the override above.
void OverrideSettingsPathForThreadForTesting(const std::string& path);
}  // namespace internal

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_SETTINGS_PATH_H_
