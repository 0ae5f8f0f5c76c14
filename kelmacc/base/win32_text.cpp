/*
 * Converts texts between UTF-8, UTF-16 and the system's code pages, and turns system error codes
 * into message text. Conversions between two byte encodings pass through UTF-16. ToWide and
 * FromWide make the system calls, one to measure and one to fill a string of that length. The
 * public functions differ in the flags they pass and in whether they hand on a failure as an empty
 * optional or turn it into an empty string.
 */
#include "kelmacc/base/win32_text.h"

#include <windows.h>

#include <cstdio>

#include "kelmacc/base/win32_handle.h"

namespace kelmacc::win32 {
namespace {

// MultiByteToWideChar over the whole text; nothing when it fails (with
// MB_ERR_INVALID_CHARS: when the text is not valid in `code_page`).
std::optional<std::wstring> ToWide(std::string_view text, UINT code_page,
                                   DWORD flags) {
  // The system call rejects a length of zero and answers 0, which would read as a failure below,
  // so an empty text is answered here.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(),
                        length);
  return wide;
}

// WideCharToMultiByte over the whole text; `defaulted` null for code pages
// that take no default character (UTF-8).
std::optional<std::string> FromWide(std::wstring_view wide, UINT code_page,
                                    DWORD flags, BOOL* defaulted) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // Without an output buffer the call returns the number of bytes needed. The input length is
  // explicit, so no terminating null is counted.
  const int length = ::WideCharToMultiByte(code_page, flags, wide.data(), size,
                                           nullptr, 0, nullptr, defaulted);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(),
                        length, nullptr, defaulted);
  return text;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  return ToWide(utf8, CP_UTF8, 0).value_or(std::wstring());
}

std::string Narrow(std::wstring_view utf16) {
  return FromWide(utf16, CP_UTF8, 0, nullptr).value_or(std::string());
}

std::optional<std::wstring> WidenStrictly(std::string_view utf8) {
  return ToWide(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
}

std::optional<std::string> WideToCodePage(std::wstring_view utf16,
                                          uint32_t code_page, bool* defaulted) {
  *defaulted = false;
  // For UTF-8, WideCharToMultiByte refuses both WC_NO_BEST_FIT_CHARS and a pointer for the
  // default-character report, so this case must branch off before the general call.
  if (code_page == CP_UTF8) return Narrow(utf16);
  BOOL used_default = FALSE;
  std::optional<std::string> text =
      FromWide(utf16, code_page, WC_NO_BEST_FIT_CHARS, &used_default);
  *defaulted = used_default != FALSE;
  return text;
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8,
                                          uint32_t code_page) {
  const std::optional<std::wstring> wide = WidenStrictly(utf8);
  if (!wide) return std::nullopt;
  // The strict widening has already shown the text to be valid, so its bytes are returned
  // unchanged.
  if (code_page == CP_UTF8) return std::string(utf8);
  bool defaulted = false;
  std::optional<std::string> text =
      WideToCodePage(*wide, code_page, &defaulted);
  // One substituted character is enough to discard the whole result, so no caller gets an altered
  // text.
  if (defaulted) return std::nullopt;
  return text;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToCodePage(utf8, CP_ACP);
}

std::string AnsiToUtf8(std::string_view ansi) {
  return Narrow(ToWide(ansi, CP_ACP, 0).value_or(std::wstring()));
}

std::string SystemErrorText(uint32_t code) {
  LocalMemory<wchar_t> buffer;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function writes the address of its own block into the
  // argument, hence the cast of Put(); `buffer` frees the block on return.
  // FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are
  // passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.Put()), 0, nullptr);
  std::string text = length > 0 && buffer
                         ? Narrow(std::wstring_view(buffer.get(), length))
                         : std::string();
  // "Access is denied.\r\n" loses the line feed, the carriage return and the full stop, in that
  // order.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // The longest results are "65535" and ten characters such as "0x80004005", so 16 bytes are
  // enough.
  char number[16];
  std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08lX" : "%lu",
                static_cast<unsigned long>(code));
  const std::string system_error = std::string("system error ") + number;
  return text.empty() ? system_error : text + " (" + system_error + ")";
}

}  // namespace kelmacc::win32
