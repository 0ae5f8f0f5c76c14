/*
 * Converts texts between UTF-8 and Windows code pages by way of UTF-16, the form Win32 converts to
 * and from. A conversion calls the API twice, first for the length and then to fill a string of
 * that size. Lengths are passed explicitly, so the results count no terminator.
 */
#include "base/win32_text.h"

#include <windows.h>

namespace kelmacc::win32 {
namespace {

std::optional<std::wstring> Widen(std::string_view text, UINT code_page,
                                  DWORD flags) {
  // The API reports a length of 0 as an error, so an empty text must be answered before the call.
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

}  // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8,
                                          uint32_t code_page) {
  const std::optional<std::wstring> wide =
      Widen(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (!wide) return std::nullopt;
  if (wide->empty()) return std::string();
  // The API refuses the no-best-fit flag and the lossy pointer for UTF-8; Widen has already
  // checked the text.
  if (code_page == CP_UTF8) return std::string(utf8);
  const int size = static_cast<int>(wide->size());
  BOOL lossy = FALSE;
  const int length =
      ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide->data(), size,
                            nullptr, 0, nullptr, &lossy);
  // lossy is set when a character had to be replaced by the code page's default one.
  if (length <= 0 || lossy) return std::nullopt;
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide->data(), size,
                        text.data(), length, nullptr, &lossy);
  if (lossy) return std::nullopt;
  return text;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToCodePage(utf8, CP_ACP);
}

std::string AnsiToUtf8(std::string_view ansi) {
  const std::optional<std::wstring> wide = Widen(ansi, CP_ACP, 0);
  // A failed conversion also gives an empty text, so callers cannot tell the two apart.
  if (!wide || wide->empty()) return std::string();
  const int size = static_cast<int>(wide->size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), size, text.data(), length,
                        nullptr, nullptr);
  return text;
}

std::string SystemMessage(uint32_t error) {
  // With ALLOCATE_BUFFER the system stores its own allocation's address here, hence the cast below
  // and LocalFree.
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = AnsiToUtf8(std::string_view(buffer, length));
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // A message of nothing but line ends and spaces becomes empty and falls back to the number.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace kelmacc::win32
