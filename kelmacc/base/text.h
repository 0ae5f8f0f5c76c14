// Small text helpers shared by the settings reader, the database adapters and
// the host simulator.
#ifndef KELMACC_BASE_TEXT_H_
#define KELMACC_BASE_TEXT_H_

#include <string_view>

namespace kelmacc {

// Spaces and tabs: the blanks around INI keys and values and business dates.
inline constexpr std::string_view kBlanks = " \t";

// `text` without the characters of `blanks` at either end; a view into
// `text`.
constexpr std::string_view Trim(std::string_view text,
                                std::string_view blanks = kBlanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace kelmacc

#endif  // KELMACC_BASE_TEXT_H_
