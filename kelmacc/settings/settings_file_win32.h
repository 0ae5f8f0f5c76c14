// What the Windows settings file's writers share beyond this library: the
// name of the mutex they take.
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_WIN32_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_WIN32_H_

#include <string>

namespace kelmacc::win32 {

// The name of the mutex that the writers of the settings file `path` take:
// one name for every spelling of the file's full path (letter case, "." and
// ".." parts), the same in 32- and 64-bit processes.
std::wstring SettingsMutexName(const std::string& path);

}  // namespace kelmacc::win32

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_WIN32_H_
