// ASCII letter case for names that compare without regard to it (INI
// sections and keys, record-set field names).
#ifndef KELMACC_BASE_ASCII_H_
#define KELMACC_BASE_ASCII_H_

#include <string_view>

namespace kelmacc {

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace kelmacc

#endif  // KELMACC_BASE_ASCII_H_
