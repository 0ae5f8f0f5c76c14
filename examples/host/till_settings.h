// The till's own access to the settings file it shares with kelmacc: an INI
// file with section [Temp], where the till writes BusDate before a charge and
// reads StaffReturnCode after it. Both go through the library's own writer
// and reader (<kelmacc/settings/host_settings.h>): the till's write is locked
// against the library's and replaces the file whole, keeping every other key.
#ifndef KELMACC_EXAMPLE_TILL_SETTINGS_H_
#define KELMACC_EXAMPLE_TILL_SETTINGS_H_

#include <string>

namespace till {

// Writes BusDate = `business_date` into the settings file at `path`. Throws
// kelmacc::Error when the file cannot be written (it is then unchanged).
void WriteBusinessDate(const std::string& path,
                       const std::string& business_date);

// StaffReturnCode of section [Temp]; empty when it is missing. Throws
// kelmacc::Error when the file is there but cannot be read.
std::string ReadStaffReturnCode(const std::string& path);

}  // namespace till

#endif  // KELMACC_EXAMPLE_TILL_SETTINGS_H_
