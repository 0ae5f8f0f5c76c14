// The till's own access to the settings file it shares with kelmacc: an INI
// file with section [Temp], where the till writes BusDate before a charge and
// reads StaffReturnCode after it.
#ifndef KELMACC_EXAMPLE_TILL_SETTINGS_H_
#define KELMACC_EXAMPLE_TILL_SETTINGS_H_

#include <string>

namespace till {

// Writes the file at `path` whole, with BusDate = `business_date`; this till
// keeps nothing else in it (a host with keys of its own there would replace
// only BusDate). Throws std::runtime_error when the file cannot be written.
void WriteBusinessDate(const std::string& path,
                       const std::string& business_date);

// StaffReturnCode of section [Temp]; empty when it is missing.
std::string ReadStaffReturnCode(const std::string& path);

}  // namespace till

#endif  // KELMACC_EXAMPLE_TILL_SETTINGS_H_
