// A test double of the system's code-page calls (kelmacc::win32::CodePageCalls)
// that plays a Windows whose ANSI code page is the one it is given, 65001
// (UTF-8) included, which Wine cannot be switched to. Every call is checked
// against the arguments Microsoft documents as valid for its code page; a call
// Windows refuses fails here as it does there (0, with ERROR_INVALID_FLAGS or
// ERROR_INVALID_PARAMETER) and is recorded, one the system takes is forwarded
// to it (CP_ACP as the played code page).
#ifndef KELMACC_TESTS_SUPPORT_CODE_PAGE_DOUBLE_H_
#define KELMACC_TESTS_SUPPORT_CODE_PAGE_DOUBLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kelmacc/base/win32_text.h"

namespace kelmacc::testing {

class CodePageDouble final : public win32::CodePageCalls {
 public:
  // In place for the calling thread's conversions while it lives.
  explicit CodePageDouble(uint32_t ansi_code_page);

  uint32_t AnsiCodePage() override { return ansi_code_page_; }
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                          int size, wchar_t* out, int out_size) override;
  int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                          const wchar_t* text, int size, char* out,
                          int out_size, const char* default_char,
                          int* used_default) override;

  // The calls made so far, one line each, "WideCharToMultiByte(65001,
  // flags 0x400, default char, used-default flag)", and the refused ones.
  const std::vector<std::string>& Calls() const { return calls_; }
  const std::vector<std::string>& Refused() const { return refused_; }

 private:
  uint32_t ansi_code_page_;
  std::vector<std::string> calls_;
  std::vector<std::string> refused_;
  win32::ScopedCodePageCalls in_place_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_CODE_PAGE_DOUBLE_H_
