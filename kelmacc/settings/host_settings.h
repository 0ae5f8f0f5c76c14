// What a host needs of the settings file it shares with the library: where
// the library's notices about it go and, on Linux, the host's own two keys
// written and read as the library writes and reads them.
//
// The file is an INI file at one fixed path (SettingsFilePath(); on Windows
// "c:\kelm7Temp.ini"): before ApplyMemberDeduction the host writes the
// business date as BusDate in section [Temp]; after a Save the library has
// written the member's staff code there as StaffReturnCode.
#ifndef KELMACC_SETTINGS_HOST_SETTINGS_H_
#define KELMACC_SETTINGS_HOST_SETTINGS_H_

#include <functional>
#include <string>
#include <string_view>

#include "kelmacc/base/api.h"

namespace kelmacc {

// Receives one notice: something a write of the settings file could not do as
// asked and that did not stop it (a stale temporary file removed, the file's
// owner not kept, a write made in place), in words for a maintainer, without
// a line break.
using SettingsNoticeHandler = std::function<void(const std::string& notice)>;

// Sends every later notice, from any thread, to `handler` (an empty one
// restores the default). The handler runs on the thread that writes, while
// the write's caller waits; it must not block for long, and what it throws is
// dropped. By default the library prints nothing: on Linux a notice goes
// nowhere, on Windows to OutputDebugStringW, which only a debugger shows.
KELMACC_API void SetSettingsNoticeHandler(SettingsNoticeHandler handler);

#if !defined(_WIN32)
// Linux and other POSIX systems. (On Windows a host writes BusDate with
// WritePrivateProfileStringA and reads StaffReturnCode with
// GetPrivateProfileStringA, as the library reads and writes through them.)

// The settings file the library reads and writes, chosen when it was built
// (the CMake package's kelmacc_SETTINGS_PATH, pkg-config's settings_path).
KELMACC_API std::string SettingsFilePath();

// Writes `business_date` as BusDate in section [Temp] of the settings file at
// `settings_file` (normally SettingsFilePath()), as the library writes
// StaffReturnCode: under the writers' lock, through a temporary file that
// replaces the file whole, every other byte kept (so a crash or another
// writer never cuts the file or loses a key). Creates the file or the section
// when missing.
//
// Throws kelmacc::Error 5 when the text holds CR, LF or NUL (or cannot be
// stored in the file's encoding), Error 75 "Path/File access error" naming the
// path and the reason when the file cannot be read or replaced or another
// writer held it too long, Error 7 when it does not fit in memory; the file is
// then as it was.
KELMACC_API void WriteBusinessDate(const std::string& settings_file,
                                   std::string_view business_date);

// StaffReturnCode of section [Temp] of the settings file at `settings_file`,
// read as the library reads BusDate: empty when the file, the section or the
// key is missing (or the value is empty). Throws kelmacc::Error 75 naming the
// path and the reason when a file is there but cannot be read.
KELMACC_API std::string ReadStaffReturnCode(const std::string& settings_file);
#endif

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_HOST_SETTINGS_H_
