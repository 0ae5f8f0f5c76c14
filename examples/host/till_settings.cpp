/*
 * Forwards both settings calls to the library, whose exceptions pass through.
 */
#include "till_settings.h"

#include <kelmacc/settings/host_settings.h>

namespace till {

void WriteBusinessDate(const std::string& path,
                       const std::string& business_date) {
  // Without `kelmacc::` this would call itself endlessly.
  kelmacc::WriteBusinessDate(path, business_date);
}

std::string ReadStaffReturnCode(const std::string& path) {
  return kelmacc::ReadStaffReturnCode(path);
}

}  // namespace till
