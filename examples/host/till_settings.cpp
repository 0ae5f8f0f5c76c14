/*
 * Exchanges values with the library through an INI file, writing the date before a charge and
 * scanning for the staff code after it.
 */
#include "till_settings.h"

#include <fstream>
#include <stdexcept>

namespace till {

void WriteBusinessDate(const std::string& path,
                       const std::string& business_date) {
  // Truncating also removes a StaffReturnCode left by an earlier charge.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Temp]\r\nBusDate=" << business_date << "\r\n";
  // Closing flushes the buffer, so the check below also catches a failed final write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadStaffReturnCode(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool in_temp = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_temp = line == "[Temp]";
    } else if (in_temp && line.rfind("StaffReturnCode=", 0) == 0) {
      return line.substr(sizeof "StaffReturnCode=" - 1);
    }
  }
  return {};
}

}  // namespace till
