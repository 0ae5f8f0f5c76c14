#include "kelmacc/base/win32_text.h"

#include <windows.h>

#include <cstdio>

#include "kelmacc/base/win32_handle.h"

namespace kelmacc::win32 {
namespace {

class SystemCodePageCalls final : public CodePageCalls {
 public:
  uint32_t AnsiCodePage() override { return ::GetACP(); }
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                          int size, wchar_t* out, int out_size) override {
    return ::MultiByteToWideChar(code_page, flags, text, size, out, out_size);
  }
  int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                          const wchar_t* text, int size, char* out,
                          int out_size, const char* default_char,
                          int* used_default) override {
    return ::WideCharToMultiByte(code_page, flags, text, size, out, out_size,
                                 default_char, used_default);
  }
};

thread_local CodePageCalls* code_page_calls = nullptr;

CodePageCalls& Calls() {
  static SystemCodePageCalls system;
  return code_page_calls != nullptr ? *code_page_calls : system;
}

// What a conversion may ask of a code page, as Microsoft documents
// MultiByteToWideChar and WideCharToMultiByte: anything else fails with
// ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER. Wine takes more, so only
// the code-page double of the tests shows a refused flag.
enum class CodePageKind {
  // UTF-8 and GB18030 (54936): every character has its bytes. Only the flag
  // that refuses invalid text (MB_/WC_ERR_INVALID_CHARS), no default
  // character and no used-default flag.
  kUnicode,
  // The ISO-2022 and ISCII code pages, UTF-7 and Symbol: no flag at all
  // (nothing refuses a best-fit guess); UTF-7 takes no default character or
  // used-default flag either.
  kNoFlags,
  // Every other: WC_NO_BEST_FIT_CHARS and the used-default flag.
  kOrdinary,
};

CodePageKind KindOf(UINT code_page) {
  switch (code_page) {
    case CP_UTF8:
    case 54936:
      return CodePageKind::kUnicode;
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case CP_UTF7:
    case 42:
      return CodePageKind::kNoFlags;
    default:
      return code_page >= 57002 && code_page <= 57011 ? CodePageKind::kNoFlags
                                                      : CodePageKind::kOrdinary;
  }
}

// The code page a conversion works in: CP_ACP as the ANSI code page in force,
// whose rules are those of its number.
UINT InForce(uint32_t code_page) {
  return code_page == CP_ACP ? Calls().AnsiCodePage() : code_page;
}

// MultiByteToWideChar over the whole text; nothing when it fails. `strict`
// refuses text that is not valid in the code page (where the code page takes
// MB_ERR_INVALID_CHARS: all but the kNoFlags ones).
std::optional<std::wstring> ToWide(std::string_view text, uint32_t code_page,
                                   bool strict) {
  if (text.empty()) return std::wstring();
  const UINT page = InForce(code_page);
  const DWORD flags = strict && KindOf(page) != CodePageKind::kNoFlags
                          ? MB_ERR_INVALID_CHARS
                          : 0;
  const int size = static_cast<int>(text.size());
  const int length =
      Calls().MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  Calls().MultiByteToWideChar(page, flags, text.data(), size, wide.data(),
                              length);
  return wide;
}

// WideCharToMultiByte over the whole text, with the system's default
// character; `defaulted` null for code pages that take no used-default flag.
std::optional<std::string> FromWide(std::wstring_view wide, UINT code_page,
                                    DWORD flags, BOOL* defaulted) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int length = Calls().WideCharToMultiByte(
      code_page, flags, wide.data(), size, nullptr, 0, nullptr, defaulted);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<size_t>(length), '\0');
  Calls().WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(),
                              length, nullptr, defaulted);
  return text;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  return ToWide(utf8, CP_UTF8, false).value_or(std::wstring());
}

std::string Narrow(std::wstring_view utf16) {
  return FromWide(utf16, CP_UTF8, 0, nullptr).value_or(std::string());
}

std::optional<std::wstring> WidenStrictly(std::string_view utf8) {
  return ToWide(utf8, CP_UTF8, true);
}

std::optional<std::string> WideToCodePage(std::wstring_view utf16,
                                          uint32_t code_page, bool* defaulted) {
  *defaulted = false;
  const UINT page = InForce(code_page);
  switch (KindOf(page)) {
    case CodePageKind::kUnicode: {
      // Only an unpaired surrogate has no bytes: U+FFFD's stand in for it.
      if (std::optional<std::string> text =
              FromWide(utf16, page, WC_ERR_INVALID_CHARS, nullptr)) {
        return text;
      }
      if (::GetLastError() != ERROR_NO_UNICODE_TRANSLATION) return std::nullopt;
      *defaulted = true;
      return FromWide(utf16, page, 0, nullptr);
    }
    case CodePageKind::kNoFlags: {
      // Nothing refuses a best-fit guess here: the text is exact when its
      // bytes read back as itself.
      std::optional<std::string> text = FromWide(utf16, page, 0, nullptr);
      if (text) {
        const DWORD error = ::GetLastError();
        *defaulted = ToWide(*text, page, false) != std::wstring(utf16);
        ::SetLastError(error);
      }
      return text;
    }
    case CodePageKind::kOrdinary:
      break;
  }
  BOOL used_default = FALSE;
  std::optional<std::string> text =
      FromWide(utf16, page, WC_NO_BEST_FIT_CHARS, &used_default);
  *defaulted = used_default != FALSE;
  return text;
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8,
                                          uint32_t code_page) {
  const std::optional<std::wstring> wide = WidenStrictly(utf8);
  if (!wide) return std::nullopt;
  const UINT page = InForce(code_page);
  if (page == CP_UTF8) return std::string(utf8);
  bool defaulted = false;
  std::optional<std::string> text = WideToCodePage(*wide, page, &defaulted);
  if (defaulted) return std::nullopt;
  return text;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToCodePage(utf8, CP_ACP);
}

std::string AnsiToUtf8(std::string_view ansi) {
  return Narrow(ToWide(ansi, CP_ACP, false).value_or(std::wstring()));
}

uint32_t AnsiCodePage() { return Calls().AnsiCodePage(); }

ScopedCodePageCalls::ScopedCodePageCalls(CodePageCalls* calls)
    : previous_(code_page_calls) {
  code_page_calls = calls;
}

ScopedCodePageCalls::~ScopedCodePageCalls() { code_page_calls = previous_; }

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
