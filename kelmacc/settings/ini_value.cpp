// What every platform's settings file answers the same way, over its
// LookUpIniValue.
#include <optional>
#include <string>
#include <string_view>

#include "kelmacc/settings/ini_file.h"

namespace kelmacc {

std::optional<std::string> FindIniValue(std::string_view section,
                                        std::string_view key,
                                        const std::string& file) {
  return LookUpIniValue(section, key, file).value;
}

std::string ReadIniValue(std::string_view section, std::string_view key,
                         const std::string& file) {
  return FindIniValue(section, key, file).value_or(std::string());
}

}  // namespace kelmacc
