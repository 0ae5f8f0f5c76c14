// Texts across the Win32 boundary (Windows builds only): the library's UTF-8
// texts in a code page of the system and back, and the system's own message
// for an error code.
#ifndef KELMACC_BASE_WIN32_TEXT_H_
#define KELMACC_BASE_WIN32_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc::win32 {

// The text in code page `code_page`; nothing when `utf8` is not valid UTF-8
// or holds a character the code page cannot show (no best-fit guesses).
std::optional<std::string> Utf8ToCodePage(std::string_view utf8,
                                          uint32_t code_page);

// The same for the system's ANSI code page (CP_ACP), which the ...A functions
// take.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

// A text in the system's ANSI code page as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// FormatMessage's text for a system error code, without its line end
// ("Access is denied."); "error N" when the system has none.
std::string SystemMessage(uint32_t error);

}  // namespace kelmacc::win32

#endif  // KELMACC_BASE_WIN32_TEXT_H_
