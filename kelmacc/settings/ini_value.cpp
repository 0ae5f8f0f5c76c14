// ReadIniValue over the settings file's one reader, LookUpIniValue.
#include <string>
#include <string_view>

#include "kelmacc/settings/ini_file.h"

namespace kelmacc {

std::string ReadIniValue(std::string_view section, std::string_view key,
                         const std::string& file) {
  return LookUpIniValue(section, key, file).value.value_or(std::string());
}

}  // namespace kelmacc
