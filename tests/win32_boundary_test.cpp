// The Windows boundary of the base: the text converter, the system-error
// text, and the owners of handles and COM references.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "support/code_page_double.h"

namespace kelmacc::win32 {
namespace {

// On valid text the lenient and the strict converter agree, and Narrow undoes both.
TEST(Win32TextTest, Utf8AndUtf16RoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  };
  // The surrogate pair worked out: U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give
  // D83D and its lower ten, 0x200, give DE00. The row with the NUL passes its length explicitly,
  // because a string made from the bare literal would end at the NUL; it shows that the converters
  // go by length.
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "S002", L"S002"},
      {"two-byte", "Caf\xC3\xA9", L"Caf\u00E9"},
      {"three-byte", "\xE6\xB5\x8B\xE8\xAF\x95", L"\u6D4B\u8BD5"},
      {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80",
       L"\xD83D\xDE00"},
      {"an embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.utf8), c.utf16);
    EXPECT_EQ(WidenStrictly(c.utf8), c.utf16);
    EXPECT_EQ(Narrow(c.utf16), c.utf8);
  }
}

TEST(Win32TextTest, InvalidTextIsReplacedOrRefused) {
  // The second literal is split because a hex escape takes in all the hex digits after it, and 'b'
  // is one.
  const std::string invalid[] = {
      "\xC3",  // cut short
      "a\xFF"
      "b",             // never in UTF-8
      "\xC0\xAF",      // overlong '/'
      "\xED\xA0\x80",  // an encoded surrogate
  };
  for (const std::string& text : invalid) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Only the presence of U+FFFD is checked, not how many of them replace one bad sequence.
    EXPECT_NE(Widen(text).find(L'\uFFFD'), std::wstring::npos);
    EXPECT_EQ(WidenStrictly(text), std::nullopt);
    EXPECT_EQ(Utf8ToCodePage(text, 1252), std::nullopt);
  }
  // An unpaired surrogate becomes U+FFFD in UTF-8.
  EXPECT_EQ(Narrow(std::wstring(L"x\xD800y")), "x\xEF\xBF\xBDy");
}

TEST(Win32TextTest, CodePagesTakeNoBestFitGuess) {
  // Starts as true, so the false expected after the first call shows that the function sets the
  // flag itself.
  bool defaulted = true;
  EXPECT_EQ(WideToCodePage(L"Caf\u00E9", 1252, &defaulted), "Caf\xE9");
  EXPECT_FALSE(defaulted);
  // A character 1252 lacks is its default character, and said so.
  EXPECT_EQ(WideToCodePage(L"A\u6D4B", 1252, &defaulted), "A?");
  EXPECT_TRUE(defaulted);
  // WideCharToMultiByte rejects a used-default flag for UTF-8, so the converter has to report
  // "nothing replaced" without asking the system for it.
  EXPECT_EQ(WideToCodePage(L"\u6D4B", CP_UTF8, &defaulted), "\xE6\xB5\x8B");
  EXPECT_FALSE(defaulted);
  // No such code page: nothing, and the system says why.
  ::SetLastError(0);
  // The last error was set to 0 just before, so the code read afterwards comes from this call and
  // has survived the converter's return.
  EXPECT_EQ(WideToCodePage(L"A", 12345, &defaulted), std::nullopt);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // This converter has no flag to report a replaced character, so it refuses the whole text
  // instead of returning a '?'.
  EXPECT_EQ(Utf8ToCodePage("Caf\xC3\xA9", 1252), "Caf\xE9");
  EXPECT_EQ(Utf8ToCodePage("A\xE6\xB5\x8B", 1252), std::nullopt);
  EXPECT_EQ(Utf8ToCodePage("A\xE6\xB5\x8B", CP_UTF8), "A\xE6\xB5\x8B");
}

// Each conversion in a Windows with ANSI code page 65001 (UTF-8), 1252 and
// 936, played by the code-page double, which refuses what Windows refuses:
// only the flags and default character each code page takes reach the system,
// and with UTF-8 every text is exact.
TEST(Win32TextTest, EachAnsiCodePageGetsOnlyTheFlagsItTakes) {
  const char* const kTibetan = "S\xE0\xBD\x80";  // in no ANSI code page
  const char* const kEmoji = "\xF0\x9F\x98\x80";
  struct Case {
    uint32_t ansi_code_page;
    std::string utf8;
    std::optional<std::string> ansi;  // nothing: not exactly in the code page
  };
  const Case cases[] = {
      {1252, "S002", "S002"},
      {1252, "Ren\xC3\xA9", "Ren\xE9"},
      {1252, "\xE4\xB8\xAD", std::nullopt},
      {1252, kTibetan, std::nullopt},
      {936, "S002", "S002"},
      {936, "\xE4\xB8\xAD", "\xD6\xD0"},
      {936, kTibetan, std::nullopt},
      {936, kEmoji, std::nullopt},
      {CP_UTF8, "S002", "S002"},
      {CP_UTF8, "Ren\xC3\xA9", "Ren\xC3\xA9"},
      {CP_UTF8, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {CP_UTF8, kTibetan, kTibetan},
      {CP_UTF8, kEmoji, kEmoji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ansi_code_page << " "
                                      << ::testing::PrintToString(c.utf8));
    testing::CodePageDouble system(c.ansi_code_page);
    EXPECT_EQ(AnsiCodePage(), c.ansi_code_page);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    EXPECT_EQ(Utf8ToCodePage(c.utf8, CP_ACP), c.ansi);
    if (c.ansi) {
      EXPECT_EQ(AnsiToUtf8(*c.ansi), c.utf8);
    }
    // A text that is not UTF-8 is refused in every code page.
    EXPECT_EQ(Utf8ToAnsi(c.utf8 + "\xC3"), std::nullopt);
    bool defaulted = !c.ansi;
    const std::optional<std::string> bytes =
        WideToCodePage(Widen(c.utf8), AnsiCodePage(), &defaulted);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(defaulted, !c.ansi);
    if (c.ansi) {
      EXPECT_EQ(*bytes, *c.ansi);
    }
    EXPECT_FALSE(system.Calls().empty()) << "the system's calls went round it";
    EXPECT_EQ(system.Refused(), std::vector<std::string>{});
  }
  // An unpaired surrogate in UTF-8: U+FFFD, and said to be a stand-in.
  testing::CodePageDouble utf8(CP_UTF8);
  bool defaulted = false;
  EXPECT_EQ(WideToCodePage(std::wstring(L"x\xD800y"), CP_UTF8, &defaulted),
            "x\xEF\xBF\xBDy");
  EXPECT_TRUE(defaulted);
  EXPECT_EQ(utf8.Refused(), std::vector<std::string>{});
}

// The code pages with rules of their own, which Wine does not convert (or not
// all of): what reaches the system is what Windows takes.
TEST(Win32TextTest, CodePagesWithFlagRulesOfTheirOwnGetNoRefusedFlag) {
  const uint32_t code_pages[] = {54936, 50220, 50221, 50222,   50225, 50227,
                                 50229, 57002, 57011, CP_UTF7, 42};
  for (const uint32_t code_page : code_pages) {
    SCOPED_TRACE(code_page);
    testing::CodePageDouble system(code_page);
    Utf8ToAnsi("Ren\xC3\xA9");
    AnsiToUtf8("S002");
    bool defaulted = false;
    WideToCodePage(L"A\u6D4B", CP_ACP, &defaulted);
    EXPECT_FALSE(system.Calls().empty());
    EXPECT_EQ(system.Refused(), std::vector<std::string>{});
  }
}

// The double itself refuses what Windows refuses.
TEST(Win32TextTest, TheCodePageDoubleRefusesWhatWindowsRefuses) {
  testing::CodePageDouble system(CP_UTF8);
  BOOL used = FALSE;
  SetLastError(0);
  EXPECT_EQ(system.WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"a", 1,
                                       nullptr, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(system.WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, nullptr,
                                       &used),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(
      system.MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, nullptr, 0),
      0);
  EXPECT_EQ(system.MultiByteToWideChar(50220, MB_ERR_INVALID_CHARS, "a", 1,
                                       nullptr, 0),
            0);
  EXPECT_EQ(system.WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"a", 1,
                                       nullptr, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(system.Refused().size(), 5u);
  // What Windows takes, the system converts.
  EXPECT_EQ(system.WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, L"a", 1,
                                       nullptr, 0, nullptr, nullptr),
            1);
  EXPECT_EQ(system.WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, L"a", 1,
                                       nullptr, 0, nullptr, &used),
            1);
  EXPECT_EQ(system.Refused().size(), 5u);
}

TEST(Win32TextTest, SystemErrorTextGivesTheSystemsWordsAndTheCode) {
  struct Case {
    uint32_t code;
    const char* code_text;
  };
  // Small codes appear in decimal and an HRESULT in hexadecimal, the forms in which each is
  // usually looked up.
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, "(system error 5)"},
      {ERROR_FILE_NOT_FOUND, "(system error 2)"},
      {static_cast<uint32_t>(E_FAIL), "(system error 0x80004005)"},
  };
  for (const Case& c : cases) {
    const std::string text = SystemErrorText(c.code);
    SCOPED_TRACE(text);
    const std::string suffix = std::string(" ") + c.code_text;
    // ASSERT, because the subtraction below would wrap around on a shorter text. The strict
    // comparison also leaves at least one character of words, which back() needs.
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    // The system's own sentence before it, without its full stop or line
    // end, so that it reads inside a message.
    const std::string words = text.substr(0, text.size() - suffix.size());
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(words.back(), '.');
    EXPECT_NE(words.back(), ' ');
  }
  // Each code its own words.
  EXPECT_NE(SystemErrorText(ERROR_ACCESS_DENIED).substr(0, 6),
            SystemErrorText(ERROR_FILE_NOT_FOUND).substr(0, 6));
  // A code the system has no text for (a customer code) is the code alone.
  EXPECT_EQ(SystemErrorText(0x20001234u), "system error 0x20001234");
}

// The query fails on a closed handle. Windows may give a freed value to the next handle opened, so
// a check for "closed" is reliable only while no new handle has been made since the close.
bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

// An unnamed event serves as a cheap kernel object; whoever calls this must close it.
HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandleTest, ClosesWhatItOwnsOnceAndNothingElse) {
  HANDLE raw = NewEvent();
  {
    const KernelHandle owner(raw);
    EXPECT_TRUE(owner);
    EXPECT_TRUE(IsOpenHandle(raw));
  }
  EXPECT_FALSE(IsOpenHandle(raw)) << "closed at the end of its scope";

  // Moved: the new owner closes it, the old one holds nothing.
  raw = NewEvent();
  KernelHandle first(raw);
  KernelHandle second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(second.get(), raw);
  // Moved back into the owner that was emptied: the event changes hands twice and must stay open
  // until the Reset.
  first = std::move(second);
  EXPECT_TRUE(IsOpenHandle(raw));
  first.Reset();
  EXPECT_FALSE(IsOpenHandle(raw));

  // Reset with another, and Put, close the one held first.
  HANDLE a = NewEvent();
  HANDLE b = NewEvent();
  KernelHandle owner(a);
  owner.Reset(b);
  EXPECT_FALSE(IsOpenHandle(a));
  EXPECT_TRUE(IsOpenHandle(b));
  *owner.Put() = NewEvent();
  // In C++17 the right side of an assignment is evaluated first, so the new event existed before
  // Put closed b. In the other order it could have received b's freed value, and b would still
  // look open.
  EXPECT_FALSE(IsOpenHandle(b));
  EXPECT_TRUE(owner);

  // Detached: the caller's to close.
  HANDLE detached = owner.Detach();
  EXPECT_FALSE(owner);
  EXPECT_TRUE(IsOpenHandle(detached));
  ::CloseHandle(detached);

  // CreateFile's failure value is no handle.
  EXPECT_FALSE(KernelHandle(INVALID_HANDLE_VALUE));
  // Windows functions report failure with either value, so both must make an empty owner.
  EXPECT_FALSE(KernelHandle(nullptr));
}

TEST(UniqueHandleTest, GdiObjectsAndRegistryKeysAreGivenBack) {
  HFONT font =
      ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  // Without a font the check for type 0 after the scope would pass and prove nothing.
  ASSERT_NE(font, nullptr);
  { const FontHandle owner(font); }
  // GetObjectType gives 0 for a handle that no longer names a GDI object.
  EXPECT_EQ(::GetObjectType(font), 0u) << "deleted";

  HBRUSH brush = ::CreateSolidBrush(RGB(1, 2, 3));
  { const BrushHandle owner(brush); }
  EXPECT_EQ(::GetObjectType(brush), 0u) << "deleted";

  HKEY key = nullptr;
  {
    RegistryKey owner;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ,
                              owner.Put()),
              ERROR_SUCCESS);
    // A plain copy of the value that owns nothing; it is used after the scope to show that the key
    // was closed with its owner.
    key = owner.get();
    DWORD subkeys = 0;
    EXPECT_EQ(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys,
                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(
      ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      ERROR_INVALID_HANDLE)
      << "closed";
}

// A COM object whose count the test reads; it answers IUnknown only.
class Counted : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      // By COM's rule a pointer handed out carries a reference, which the receiver must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero does not delete the object: the tests keep it on the stack and read the count
  // afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;  // the test's own
};

TEST(ComPtrTest, CountsReferencesAsCopiesAttachAndDetachSay) {
  Counted object;
  {
    ComPtr<Counted> held(&object);
    EXPECT_EQ(object.refs, 2u) << "made from a raw pointer: AddRef";
    ComPtr<Counted> copy = held;
    EXPECT_EQ(object.refs, 3u) << "a copy: AddRef";
    ComPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(object.refs, 3u) << "a move takes the reference over";
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move)
    // Through the reference the next line is a copy assignment from the same object; it must end
    // with the count unchanged and the pointer still held.
    const ComPtr<Counted>& same = moved;
    moved = same;
    EXPECT_EQ(object.refs, 3u) << "assigned to itself";
    moved = nullptr;
    EXPECT_EQ(object.refs, 2u) << "replaced: Release";

    // Makes the reference that Attach then adopts: the count goes from 2 to 3 here and stays at 3
    // through both Attach and Detach. The Release on the detached pointer brings it back to 2.
    object.AddRef();
    ComPtr<Counted> attached;
    attached.Attach(&object);
    EXPECT_EQ(object.refs, 3u) << "Attach adopts the caller's reference";
    Counted* detached = attached.Detach();
    EXPECT_EQ(object.refs, 3u) << "Detach hands it back";
    EXPECT_FALSE(attached);
    detached->Release();

    Counted* out = held.CopyOut();
    EXPECT_EQ(object.refs, 3u) << "an out parameter gets a reference";
    out->Release();
  }
  EXPECT_EQ(object.refs, 1u) << "every reference taken was released";
}

// Each way of handing out the pointer's address empties it first; otherwise the reference held
// would be overwritten and lost, and the second fill would leave the count at 3 instead of 2.
TEST(ComPtrTest, OutParametersReleaseWhatWasHeld) {
  Counted object;
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(object.QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(object.refs, 2u);
  // Filled again: the reference held is released first.
  ASSERT_EQ(object.QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(object.refs, 2u);

  ComPtr<IUnknown> again;
  EXPECT_EQ(unknown.QueryInterface(IID_IUnknown, again), S_OK);
  EXPECT_EQ(object.refs, 3u);
  ComPtr<IDispatch> none;
  EXPECT_EQ(unknown.QueryInterface(IID_IDispatch, none), E_NOINTERFACE);
  EXPECT_FALSE(none);
  // Asking through an empty pointer returns an error instead of calling through null. `again` held
  // the third reference, and emptying it takes the count from 3 to 2.
  EXPECT_EQ(ComPtr<IUnknown>().QueryInterface(IID_IUnknown, again), E_POINTER);
  EXPECT_EQ(object.refs, 2u) << "the failed call emptied `again` first";

  // The overloaded operator gives the address of the raw pointer inside, not of the ComPtr, and
  // releases on the way: taking the address is not a harmless look at the object.
  IUnknown** address = &unknown;
  EXPECT_EQ(*address, nullptr) << "address-of releases";
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
}  // namespace kelmacc::win32
