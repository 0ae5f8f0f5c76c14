// Texts across the Win32 boundary (Windows builds only): the library's UTF-8
// texts as the UTF-16 the ...W functions and COM take, or in a code page of
// the system, and back; and the system's own message for an error code, in
// the one form every message of the library embeds it.
#ifndef KELMACC_BASE_WIN32_TEXT_H_
#define KELMACC_BASE_WIN32_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc::win32 {

// UTF-8 to UTF-16 and back; invalid UTF-8 and unpaired surrogates become
// U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The same, strict: nothing when `utf8` is not valid UTF-8.
std::optional<std::wstring> WidenStrictly(std::string_view utf8);

// `utf16` in code page `code_page` (a number, or CP_ACP for the ANSI code
// page in force), each character the code page lacks as the code page's
// default character, never a best-fit guess; `*defaulted` says whether any
// did (in UTF-8 and GB18030, which hold every character, only an unpaired
// surrogate: U+FFFD). Each code page gets only the flags Windows takes for
// it. Nothing when the system cannot convert to that code page
// (GetLastError() says why).
std::optional<std::string> WideToCodePage(std::wstring_view utf16,
                                          uint32_t code_page, bool* defaulted);

// The text in code page `code_page` (or CP_ACP); nothing when `utf8` is not
// valid UTF-8 or holds a character the code page cannot show (no best-fit
// guesses). With UTF-8 in force, `utf8` itself.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8,
                                          uint32_t code_page);

// The same for the system's ANSI code page (CP_ACP), which the ...A functions
// take.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

// The system's ANSI code page (GetACP(): 1252 on a western Windows, 936 on a
// Chinese one, 65001 where "Use Unicode UTF-8 for worldwide language
// support" is set).
uint32_t AnsiCodePage();

// A text in the system's ANSI code page as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// A system error code (GetLastError()'s, or an HRESULT) as a message embeds
// it: the system's text without its line end and final full stop, and the
// code, "Access is denied (system error 5)", "Unspecified error (system error
// 0x80004005)"; "system error N" when the system has no text for it. Codes
// above 0xFFFF (HRESULTs) are given in hexadecimal.
std::string SystemErrorText(uint32_t code);

// The system calls under the conversions above: GetACP, MultiByteToWideChar
// and WideCharToMultiByte, with the system's arguments (DWORD as uint32_t,
// BOOL as int). The system's own unless a test puts another in place on its
// thread (ScopedCodePageCalls): this is how a system with another ANSI code
// page is played where the one at hand cannot be switched.
class CodePageCalls {
 public:
  virtual ~CodePageCalls() = default;
  virtual uint32_t AnsiCodePage() = 0;
  virtual int MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                  const char* text, int size, wchar_t* out,
                                  int out_size) = 0;
  virtual int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                  const wchar_t* text, int size, char* out,
                                  int out_size, const char* default_char,
                                  int* used_default) = 0;
};

// `calls` in place of the system's for the conversions of the thread that
// makes it, until it is destroyed.
class ScopedCodePageCalls {
 public:
  explicit ScopedCodePageCalls(CodePageCalls* calls);
  ~ScopedCodePageCalls();
  ScopedCodePageCalls(const ScopedCodePageCalls&) = delete;
  ScopedCodePageCalls& operator=(const ScopedCodePageCalls&) = delete;

 private:
  CodePageCalls* previous_;
};

}  // namespace kelmacc::win32

#endif  // KELMACC_BASE_WIN32_TEXT_H_
