#include "support/code_page_double.h"

#include <windows.h>

#include <cstdio>

namespace kelmacc::testing {
namespace {

// Microsoft's documentation of MultiByteToWideChar and WideCharToMultiByte:
// for these code pages dwFlags must be 0 (ERROR_INVALID_FLAGS otherwise).
bool TakesNoFlags(uint32_t code_page) {
  switch (code_page) {
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 65000:  // UTF-7
    case 42:     // Symbol
      return true;
    default:
      return code_page >= 57002 && code_page <= 57011;  // ISCII
  }
}

// UTF-8 and GB18030 take only the flag that refuses invalid text (or none),
// and no default character or used-default flag (ERROR_INVALID_PARAMETER).
bool IsUnicodeLike(uint32_t code_page) {
  return code_page == CP_UTF8 || code_page == 54936;
}

std::string Described(const char* function, uint32_t code_page, uint32_t flags,
                      bool default_char, bool used_default) {
  char line[160];
  std::snprintf(line, sizeof line, "%s(%u, flags 0x%X%s%s)", function,
                static_cast<unsigned>(code_page), static_cast<unsigned>(flags),
                default_char ? ", default char" : "",
                used_default ? ", used-default flag" : "");
  return line;
}

}  // namespace

CodePageDouble::CodePageDouble(uint32_t ansi_code_page)
    : ansi_code_page_(ansi_code_page), in_place_(this) {}

int CodePageDouble::MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                        const char* text, int size,
                                        wchar_t* out, int out_size) {
  if (code_page == CP_ACP) code_page = ansi_code_page_;
  const std::string call =
      Described("MultiByteToWideChar", code_page, flags, false, false);
  calls_.push_back(call);
  constexpr uint32_t kKnown =
      MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  bool valid = (flags & ~kKnown) == 0 &&
               !((flags & MB_PRECOMPOSED) != 0 && (flags & MB_COMPOSITE) != 0);
  if (IsUnicodeLike(code_page)) valid = (flags & ~MB_ERR_INVALID_CHARS) == 0;
  if (TakesNoFlags(code_page)) valid = flags == 0;
  if (!valid) {
    refused_.push_back(call);
    ::SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return ::MultiByteToWideChar(code_page, flags, text, size, out, out_size);
}

int CodePageDouble::WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                        const wchar_t* text, int size,
                                        char* out, int out_size,
                                        const char* default_char,
                                        int* used_default) {
  if (code_page == CP_ACP) code_page = ansi_code_page_;
  const std::string call =
      Described("WideCharToMultiByte", code_page, flags,
                default_char != nullptr, used_default != nullptr);
  calls_.push_back(call);
  constexpr uint32_t kKnown = WC_COMPOSITECHECK | WC_DEFAULTCHAR |
                              WC_DISCARDNS | WC_SEPCHARS | WC_NO_BEST_FIT_CHARS;
  DWORD error = ERROR_SUCCESS;
  if (IsUnicodeLike(code_page)) {
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) error = ERROR_INVALID_FLAGS;
    if (default_char != nullptr || used_default != nullptr)
      error = ERROR_INVALID_PARAMETER;
  } else if (TakesNoFlags(code_page)) {
    if (flags != 0) error = ERROR_INVALID_FLAGS;
    if (code_page == CP_UTF7 &&
        (default_char != nullptr || used_default != nullptr))
      error = ERROR_INVALID_PARAMETER;
  } else if ((flags & ~kKnown) != 0) {
    error = ERROR_INVALID_FLAGS;  // WC_ERR_INVALID_CHARS among them
  }
  if (error != ERROR_SUCCESS) {
    refused_.push_back(call);
    ::SetLastError(error);
    return 0;
  }
  return ::WideCharToMultiByte(code_page, flags, text, size, out, out_size,
                               default_char, used_default);
}

}  // namespace kelmacc::testing
