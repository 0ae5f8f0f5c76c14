// A C++ host of kelmacclib.dll under Wine: the type library, early binding
// through the vtable, late binding through IDispatch::Invoke, the error
// information, the per-apartment deduction state and the unload check, and
// the ADO adapter over the test-double ADO on the SQLite store.
//
// The prefix has kelmacclib.dll and the TEST DOUBLE ado_double.dll
// registered (com/tests/wine.sh). Environment: KELMACC_TEST_STORE, the Unix
// path of the SQLite store; KELMACC_TSQL_EXTENSION, the Linux Transact-SQL
// functions for SQLite (loaded by the Linux SQLite ODBC driver that Wine's
// odbc32 reaches).
//
// A call whose business date loads stores the connection and then shows the
// real "Validation" window (the DLL's Win32 windows, on the Wine desktop). A
// driver thread works that window by messages, as a cashier and a card
// reader would: it presses Exit where a test only looks at the state the call
// leaves, and goes through the lookup and Save in the whole deductions.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h comes first: the headers below build on it.

// clang-format off
#include <commctrl.h>
// clang-format on
#include <initguid.h>
#include <objbase.h>
#include <oleauto.h>

// With initguid.h, widl's header defines the IDL's GUIDs here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/com_ptr.h"
#include "base/error.h"
#include "base/win32_handle.h"
#include "com/ado_connection.h"
#include "com/dispatch_call.h"
#include "com/guids.h"
#include "com/wide_text.h"
#include "deduction/deduction_state.h"
#include "dialogs/validation/lookup.h"
#include "dialogs/validation/validation_layout.h"
#include "kelmacclib.h"
#include "tests/support/win32_windows.h"
#include "ui/headless/headless_toolkit.h"
#include "ui/win32/win32_toolkit.h"

namespace kelmacc::com {
namespace {

constexpr HRESULT kTypeMismatchHresult = static_cast<HRESULT>(0x800A000D);
constexpr wchar_t kSettingsPath[] = L"c:\\kelm7Temp.ini";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Raw writes of the settings file (truncated, then written): a call that
// reads the file meanwhile may find it empty. Only while no call runs, so a
// test with calls on several threads writes it before they start.
void WriteSettings(const char* text) {
  std::ofstream out(kSettingsPath, std::ios::binary | std::ios::trunc);
  out << text;
}
void RemoveSettings() { DeleteFileW(kSettingsPath); }
void WriteGoodBusinessDate() {
  WriteSettings("[Temp]\r\nBusDate=2014-03-15\r\n");
}

// A COM apartment on the calling thread for one scope.
class Apartment {
 public:
  explicit Apartment(DWORD model = COINIT_APARTMENTTHREADED) {
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, model)));
  }
  ~Apartment() {
    if (!ended_) CoUninitialize();
  }
  void End() {
    ended_ = true;
    CoUninitialize();
  }

 private:
  bool ended_ = false;
};

template <typename T>
using Ptr = win32::ComPtr<T>;

void CreateClass1(Ptr<_Class1>& out) {
  ASSERT_EQ(S_OK, CoCreateInstance(kClsidClass1, nullptr, CLSCTX_INPROC_SERVER,
                                   kIidClass1, reinterpret_cast<void**>(&out)));
}

CY Amount(LONGLONG raw) {
  CY cy;
  cy.int64 = raw;
  return cy;
}

// The test-double ADO's count of references on all its live connections.
LONG ConnectionReferences() {
  HMODULE ado = GetModuleHandleW(L"ado_double.dll");
  if (ado == nullptr) return 0;  // not loaded: no connection is alive
  auto count = reinterpret_cast<LONG(WINAPI*)()>(reinterpret_cast<void*>(
      GetProcAddress(ado, "AdoDoubleConnectionReferences")));
  return count == nullptr ? -1 : count();
}

// The test-double ADO's log of the commands run since it was last cleared:
// one line each, "open=N TYPE:SIZE ...", N the record sets of the
// connection still open when the command ran, then each parameter's ADO type
// and size.
std::vector<std::string> CommandLog() {
  HMODULE ado = GetModuleHandleW(L"ado_double.dll");
  auto log = reinterpret_cast<LONG(WINAPI*)(wchar_t*, LONG)>(
      reinterpret_cast<void*>(GetProcAddress(ado, "AdoDoubleCommandLog")));
  if (log == nullptr) {
    ADD_FAILURE() << "the test-double ADO has no command log";
    return {};
  }
  std::wstring text(static_cast<size_t>(log(nullptr, 0)) + 1, L'\0');
  log(text.data(), static_cast<LONG>(text.size()));
  text.resize(text.size() - 1);
  std::vector<std::string> lines;
  std::string all = Narrow(text);
  for (size_t start = 0, end;
       (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  return lines;
}

void ClearCommandLog() {
  HMODULE ado = GetModuleHandleW(L"ado_double.dll");
  auto clear = reinterpret_cast<void(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(ado, "AdoDoubleClearCommandLog")));
  ASSERT_NE(nullptr, clear);
  clear();
}

// Keeps ado_double.dll loaded for the test, so that its count stays readable
// after CoUninitialize.
class PinnedAdoDouble {
 public:
  PinnedAdoDouble() {
    wchar_t clsid[64] = {};
    LONG size = sizeof clsid;
    RegQueryValueW(HKEY_CLASSES_ROOT, L"ADODB.Connection\\CLSID", clsid, &size);
    wchar_t path[MAX_PATH] = {};
    size = sizeof path;
    RegQueryValueW(
        HKEY_CLASSES_ROOT,
        (std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32").c_str(), path,
        &size);
    module_.Reset(LoadLibraryW(path));
    EXPECT_TRUE(module_) << "test-double ADO not registered";
  }

 private:
  win32::LoadedModule module_;
};

// An open connection of the test-double ADO on the store.
IDispatch* OpenStore() {
  CLSID clsid;
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"ADODB.Connection", &clsid));
  IDispatch* connection = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDispatch,
                                   reinterpret_cast<void**>(&connection)));
  if (connection == nullptr) return nullptr;
  const std::wstring text =
      Widen("Driver={SQLite3};Database=" + Env("KELMACC_TEST_STORE") +
            ";LoadExt=" + Env("KELMACC_TSQL_EXTENSION"));
  Variant arg = Variant::Text(text.data(), static_cast<UINT>(text.size()));
  try {
    Invoke(connection, L"Open", DISPATCH_METHOD, {arg.get()});
  } catch (const Error& e) {
    ADD_FAILURE() << "Open failed: " << e.description();
  }
  return connection;
}

_Connection* AsConnection(IDispatch* connection) {
  return reinterpret_cast<_Connection*>(connection);
}

struct ErrorInfoText {
  std::string source, description;
};
ErrorInfoText TakeErrorInfo() {
  ErrorInfoText out;
  Ptr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR text = nullptr;
    info->GetSource(&text);
    out.source = FromBstr(text);
    SysFreeString(text);
    info->GetDescription(&text);
    out.description = FromBstr(text);
    SysFreeString(text);
  }
  return out;
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// --- The type library --------------------------------------------------

TEST(TypeLibraryTest, IdentitiesArePinned) {
  // Changing any of these breaks every registered till and early-bound host.
  EXPECT_EQ(L"{2688CA15-028C-47A2-9EC4-AF2C987A5B9A}", GuidText(kLibid));
  EXPECT_EQ(L"{73633EDE-DE8B-460C-948E-179AD9018B8F}", GuidText(kClsidClass1));
  EXPECT_EQ(L"{67E1BE49-9161-4F8A-9FAB-AD46166D8E3E}", GuidText(kIidClass1));
  EXPECT_EQ(L"{00000205-0000-0010-8000-00AA006D2EA4}", GuidText(kLibidAdo25));
  EXPECT_EQ(L"{00000550-0000-0010-8000-00AA006D2EA4}",
            GuidText(kIidAdoConnection));
  // The IDL's values (through widl's header) are the header's.
  EXPECT_TRUE(IsEqualGUID(LIBID_kelmacclib, kLibid));
  EXPECT_TRUE(IsEqualGUID(CLSID_Class1, kClsidClass1));
  EXPECT_TRUE(IsEqualGUID(IID__Class1, kIidClass1));
}

TEST(TypeLibraryTest, RegisteredLibraryDescribesTheContract) {
  Apartment apartment;
  Ptr<ITypeLib> library;
  ASSERT_EQ(S_OK, LoadRegTypeLib(kLibid, 1, 0, 0, &library));
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(attr->guid, kLibid));
  EXPECT_EQ(1, attr->wMajorVerNum);
  EXPECT_EQ(0, attr->wMinorVerNum);
  EXPECT_EQ(0u, attr->lcid);
  EXPECT_EQ(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, attr->syskind);
  library->ReleaseTLibAttr(attr);

  // The coclass: creatable, _Class1 its default interface, no events.
  Ptr<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(kClsidClass1, &coclass));
  TYPEATTR* type = nullptr;
  ASSERT_EQ(S_OK, coclass->GetTypeAttr(&type));
  EXPECT_EQ(TKIND_COCLASS, type->typekind);
  EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(1, type->cImplTypes);
  EXPECT_EQ(1, type->wMajorVerNum);
  coclass->ReleaseTypeAttr(type);
  INT impl_flags = 0;
  ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &impl_flags));
  EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, impl_flags);

  // _Class1: dual, hidden, nonextensible, oleautomation; its vtable half
  // has ApplyMemberDeduction and GetVersion as entries 8 and 9.
  Ptr<ITypeInfo> dispatch;
  ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(kIidClass1, &dispatch));
  ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&type));
  const WORD wanted =
      TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE;
  EXPECT_EQ(wanted, type->wTypeFlags & wanted);
  EXPECT_EQ(1, type->wMajorVerNum);
  dispatch->ReleaseTypeAttr(type);
  HREFTYPE vtable_ref = 0;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(-1, &vtable_ref));
  Ptr<ITypeInfo> vtable;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(vtable_ref, &vtable));
  // The vtable half carries the oleautomation flag.
  ASSERT_EQ(S_OK, vtable->GetTypeAttr(&type));
  EXPECT_EQ(TKIND_INTERFACE, type->typekind);
  EXPECT_EQ(wanted | TYPEFLAG_FOLEAUTOMATION,
            type->wTypeFlags & (wanted | TYPEFLAG_FOLEAUTOMATION));
  vtable->ReleaseTypeAttr(type);

  struct Method {
    const wchar_t* name;
    MEMBERID id;
    int entry;  // 1-based, after IUnknown's 3 and IDispatch's 4
    std::vector<VARTYPE> params;
  };
  const Method methods[] = {
      {L"ApplyMemberDeduction", 0x60030000, 8, {VT_PTR, VT_CY, VT_PTR}},
      {L"GetVersion", 0x60030001, 9, {VT_PTR}},
  };
  for (UINT i = 0; i < 2; ++i) {
    const Method& m = methods[i];
    FUNCDESC* f = nullptr;
    ASSERT_EQ(S_OK, vtable->GetFuncDesc(i, &f));
    BSTR name = nullptr;
    UINT count = 0;
    vtable->GetNames(f->memid, &name, 1, &count);
    EXPECT_EQ(std::wstring(m.name), std::wstring(name));
    SysFreeString(name);
    EXPECT_EQ(m.id, f->memid) << i;
    EXPECT_EQ(INVOKE_FUNC, f->invkind) << i;
    EXPECT_EQ((m.entry - 1) * static_cast<int>(sizeof(void*)), f->oVft) << i;
    ASSERT_EQ(m.params.size(), static_cast<size_t>(f->cParams)) << i;
    for (size_t p = 0; p < m.params.size(); ++p)
      EXPECT_EQ(m.params[p], f->lprgelemdescParam[p].tdesc.vt) << i << "/" << p;
    // The last parameter is [out, retval] BSTR*.
    const ELEMDESC& last = f->lprgelemdescParam[f->cParams - 1];
    EXPECT_EQ(
        PARAMFLAG_FOUT | PARAMFLAG_FRETVAL,
        last.paramdesc.wParamFlags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL));
    EXPECT_EQ(VT_BSTR, last.tdesc.lptdesc->vt);
    if (i == 0) {
      // The connection is ADO 2.5's _Connection, not one of ours.
      const TYPEDESC* pointee = f->lprgelemdescParam[0].tdesc.lptdesc;
      ASSERT_EQ(VT_USERDEFINED, pointee->vt);
      Ptr<ITypeInfo> connection;
      ASSERT_EQ(S_OK, vtable->GetRefTypeInfo(pointee->hreftype, &connection));
      TYPEATTR* c = nullptr;
      ASSERT_EQ(S_OK, connection->GetTypeAttr(&c));
      EXPECT_TRUE(IsEqualGUID(c->guid, kIidAdoConnection));
      connection->ReleaseTypeAttr(c);
      Ptr<ITypeLib> ado;
      UINT index = 0;
      ASSERT_EQ(S_OK, connection->GetContainingTypeLib(&ado, &index));
      TLIBATTR* a = nullptr;
      ASSERT_EQ(S_OK, ado->GetLibAttr(&a));
      EXPECT_TRUE(IsEqualGUID(a->guid, kLibidAdo25));
      EXPECT_EQ(2, a->wMajorVerNum);
      EXPECT_EQ(5, a->wMinorVerNum);
      ado->ReleaseTLibAttr(a);
    }
    vtable->ReleaseFuncDesc(f);
  }
}

// --- Early and late binding, errors -----------------------------------

TEST(Class1Test, GetVersionEarlyAndLateBound) {
  Apartment apartment;
  Ptr<_Class1> object;
  CreateClass1(object);
  BSTR version = nullptr;
  ASSERT_EQ(S_OK, object->GetVersion(&version));
  EXPECT_EQ("20131206", FromBstr(version));
  SysFreeString(version);

  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"GetVersion");
  ASSERT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(0x60030001, id);
  name = const_cast<LPOLESTR>(L"ApplyMemberDeduction");
  ASSERT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(0x60030000, id);

  Variant result = Invoke(object.get(), L"GetVersion", DISPATCH_METHOD);
  ASSERT_EQ(VT_BSTR, (*result).vt);
  EXPECT_EQ("20131206", FromBstr((*result).bstrVal));
}

// Business dates that do not load: error 13 before any window is shown.
const char* const kUnreadableSettings[] = {
    nullptr,                             // no settings file
    "[Temp]\r\nStaffReturnCode=S9\r\n",  // no BusDate
    "[Temp]\r\nBusDate=\r\n",            // empty
    "[Temp]\r\nBusDate=15/03/2014\r\n",  // not a date form we read
};

TEST(Class1Test, UnreadableBusinessDateIsError13EarlyBound) {
  Apartment apartment;
  Ptr<_Class1> object;
  CreateClass1(object);
  Ptr<ISupportErrorInfo> supports;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_ISupportErrorInfo,
                                         reinterpret_cast<void**>(&supports)));
  EXPECT_EQ(S_OK, supports->InterfaceSupportsErrorInfo(kIidClass1));
  for (const char* settings : kUnreadableSettings) {
    SCOPED_TRACE(settings == nullptr ? "(no file)" : settings);
    if (settings == nullptr) {
      RemoveSettings();
    } else {
      WriteSettings(settings);
    }
    BSTR result = SysAllocString(L"left from before");
    BSTR before = result;
    EXPECT_EQ(kTypeMismatchHresult,
              object->ApplyMemberDeduction(nullptr, Amount(125000), &result));
    EXPECT_EQ(nullptr, result);
    SysFreeString(before);
    const ErrorInfoText info = TakeErrorInfo();
    EXPECT_EQ("kelmacclib.Class1", info.source);
    EXPECT_EQ("Type mismatch", info.description);
  }
}

TEST(Class1Test, UnreadableBusinessDateIsDispExceptionLateBound) {
  Apartment apartment;
  Ptr<_Class1> object;
  CreateClass1(object);
  RemoveSettings();
  DISPID id = 0x60030000;
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_CY;  // last argument first
  args[0].cyVal = Amount(125000);
  args[1].vt = VT_DISPATCH;  // Nothing
  args[1].pdispVal = nullptr;
  DISPPARAMS params = {args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info = {};
  UINT bad = 0;
  ASSERT_EQ(DISP_E_EXCEPTION, object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD,
                                             &params, &result, &info, &bad));
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  EXPECT_EQ(kTypeMismatchHresult, info.scode);
  EXPECT_EQ("kelmacclib.Class1", FromBstr(info.bstrSource));
  EXPECT_EQ("Type mismatch", FromBstr(info.bstrDescription));
  // No string comes back. (Wine's ITypeInfo::Invoke hands back the NULL
  // BSTR that the method left, as a VT_BSTR of no characters; Windows leaves
  // VT_EMPTY.)
  EXPECT_TRUE(result.vt == VT_EMPTY ||
              (result.vt == VT_BSTR && SysStringLen(result.bstrVal) == 0))
      << result.vt;
  VariantClear(&result);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
}

TEST(Class1Test, NullResultPointerIsRefused) {
  Apartment apartment;
  Ptr<_Class1> object;
  CreateClass1(object);
  EXPECT_EQ(E_POINTER, object->GetVersion(nullptr));
  EXPECT_EQ(E_POINTER,
            object->ApplyMemberDeduction(nullptr, Amount(0), nullptr));
}

// --- Driving the windows a call shows --------------------------------------

// Works the "Validation" window of the calling thread's deduction from a
// thread of its own, started before the call and joined after it.
class WindowDriver {
 public:
  using Steps = std::function<void(WindowDriver&, HWND)>;
  // Waits for the form `first` (the "Validation" window unless said) on the
  // calling thread, then runs `steps` on it.
  explicit WindowDriver(Steps steps, std::string first = "MNACC")
      : caller_(GetCurrentThreadId()), thread_([this, steps, first] {
          HWND form = WaitForForm(first);
          if (form == nullptr) {
            Fail("the window " + first + " did not open");
            return;
          }
          steps(*this, form);
          // Whatever the steps left open is closed, so the call returns.
          for (int waited = 0; IsWindow(form) && waited < 20000; waited += 50) {
            Sleep(50);
          }
          if (IsWindow(form)) {
            Fail("the window " + first + " was left open");
            PostMessageW(form, WM_CLOSE, 0, 0);
          }
        }) {}
  // The steps' failures, once the driver is done.
  std::vector<std::string> Finish() {
    thread_.join();
    return failures_;
  }

  HWND WaitForForm(const std::string& name) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (HWND form : testing::ThreadWindows(caller_)) {
        if (ui::Win32Toolkit::FormName(form) == name && IsWindowVisible(form) &&
            Gui().hwndActive == form && IsChild(form, Gui().hwndFocus)) {
          return form;
        }
      }
      Sleep(20);
    }
    return nullptr;
  }
  HWND Control(HWND form, const ui::ControlId& id) {
    HWND control = ui::Win32Toolkit::ControlWindow(form, id);
    if (control == nullptr) Fail("no control " + id.Text());
    return control;
  }
  void Click(HWND form, const ui::ControlId& id) {
    SendMessageW(Control(form, id), BM_CLICK, 0, 0);
  }
  // A click whose handler waits in a modal window (a message box, another
  // form): posted, so that this thread can work that window.
  void PostClick(HWND form, const ui::ControlId& id) {
    PostMessageW(Control(form, id), BM_CLICK, 0, 0);
  }
  // The calling thread's message box owned by `owner`, once it shows.
  HWND WaitForMessageBox(HWND owner) {
    for (int waited = 0; waited < 20000; waited += 20) {
      if (HWND box = testing::FindMessageBox(caller_, owner)) return box;
      Sleep(20);
    }
    std::string seen;
    for (HWND window : testing::ThreadWindows(caller_)) {
      wchar_t name[64] = {};
      GetClassNameW(window, name, 64);
      seen += " " + ui::Narrow(name) +
              (IsWindowVisible(window) ? " (visible)" : " (hidden)");
    }
    Fail("no message box opened; the thread's windows:" + seen);
    return nullptr;
  }
  // The message of a message box; it is then closed with OK.
  std::string TakeMessage(HWND box) {
    if (box == nullptr) return {};
    wchar_t text[1024] = {};
    GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 1024);
    SendMessageW(box, WM_COMMAND, IDOK, 0);
    for (int waited = 0; IsWindow(box) && waited < 20000; waited += 20) {
      Sleep(20);
    }
    return ui::Narrow(text);
  }
  // The card keyed on the "Keypad" tab (the tab the window opens on) and the
  // tick pressed; the lookup runs before this returns.
  void KeyCard(HWND form, const std::string& card) {
    for (char digit : card) Click(form, validation::Digit(digit - '0'));
    Click(form, validation::kLookUp);
  }
  // What a click on a tab does: the selection changes, the parent is told.
  void PickTab(HWND form, const ui::ControlId& id, int index) {
    HWND tabs = Control(form, id);
    SendMessageW(tabs, TCM_SETCURSEL, index, 0);
    NMHDR header = {tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)),
                    static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(GetParent(tabs), WM_NOTIFY, header.idFrom,
                 reinterpret_cast<LPARAM>(&header));
  }
  // Characters to the focused control, as a card reader's keyboard sends
  // them; '\r' is its Enter.
  void Type(const std::wstring& text) {
    for (wchar_t c : text) {
      HWND focus = Gui().hwndFocus;
      if (c == L'\r') {
        SendMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
        SendMessageW(focus, WM_CHAR, c, 1);
        SendMessageW(focus, WM_KEYUP, VK_RETURN, 0xC0000001);
      } else {
        SendMessageW(focus, WM_CHAR, c, 1);
      }
    }
  }
  std::string Text(HWND form, const ui::ControlId& id) {
    wchar_t text[512] = {};
    GetWindowTextW(Control(form, id), text, 512);
    return ui::Narrow(text);
  }
  void Expect(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  void Fail(const std::string& what) {
    const std::lock_guard lock(mutex_);
    failures_.push_back(what);
  }

 private:
  GUITHREADINFO Gui() const {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(caller_, &info);
    return info;
  }

  DWORD caller_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

// Presses Exit on the window of a call.
void PressExit(WindowDriver& d, HWND form) { d.Click(form, validation::kExit); }

void ExpectNoFailures(WindowDriver& driver) {
  for (const std::string& failure : driver.Finish()) ADD_FAILURE() << failure;
}

// --- The deduction state of an apartment --------------------------------

// Runs a call whose business date loads (the caller has written it): it
// stores the connection, shows the window, and returns "ERROR" when Exit is
// pressed on it.
void CallPastTheDate(_Class1* object, IDispatch* connection) {
  BSTR result = nullptr;
  WindowDriver driver(&PressExit);
  const HRESULT hr = object->ApplyMemberDeduction(AsConnection(connection),
                                                  Amount(500000), &result);
  ExpectNoFailures(driver);
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ("ERROR", FromBstr(result));
  SysFreeString(result);
}

// Runs a call that fails on the business date: it leaves the connection as
// it was.
void CallWithBadDate(_Class1* object, IDispatch* connection) {
  RemoveSettings();
  BSTR result = nullptr;
  EXPECT_EQ(kTypeMismatchHresult,
            object->ApplyMemberDeduction(AsConnection(connection), Amount(1),
                                         &result));
}

TEST(ApartmentStateTest,
     ConnectionKeptUntilReplacedAndReleasedAtCoUninitialize) {
  PinnedAdoDouble pinned;
  std::thread([] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> first, second;
    first.Attach(OpenStore());
    second.Attach(OpenStore());
    ASSERT_EQ(2, ConnectionReferences());

    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), first.get());
    EXPECT_EQ(3, ConnectionReferences()) << "the state holds the first";
    CallWithBadDate(object.get(), second.get());
    EXPECT_EQ(3, ConnectionReferences()) << "a failed date keeps the first";
    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), second.get());
    EXPECT_EQ(3, ConnectionReferences()) << "the first released, second held";

    first.Reset();
    second.Reset();
    object.Reset();
    EXPECT_EQ(1, ConnectionReferences()) << "held after the object is gone";
    apartment.End();
    EXPECT_EQ(0, ConnectionReferences()) << "released at CoUninitialize";
  }).join();
}

TEST(ApartmentStateTest, TwoObjectsOnOneThreadShareOneState) {
  PinnedAdoDouble pinned;
  std::thread([] {
    Apartment apartment;
    Ptr<_Class1> a, b;
    CreateClass1(a);
    CreateClass1(b);
    Ptr<IDispatch> first, second;
    first.Attach(OpenStore());
    second.Attach(OpenStore());
    WriteGoodBusinessDate();
    CallPastTheDate(a.get(), first.get());
    ASSERT_EQ(3, ConnectionReferences());
    // The call through b replaces what the call through a stored.
    CallPastTheDate(b.get(), second.get());
    first.Reset();
    EXPECT_EQ(2, ConnectionReferences()) << "only second: host and state";
    // A Nothing connection is accepted, and replaces the stored one.
    CallPastTheDate(a.get(), nullptr);
    EXPECT_EQ(1, ConnectionReferences()) << "only the host's own";
  }).join();
  EXPECT_EQ(0, ConnectionReferences());
}

TEST(ApartmentStateTest, TwoApartmentsOnTwoThreadsHaveTheirOwnState) {
  PinnedAdoDouble pinned;
  const win32::KernelHandle stored_event(
      CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win32::KernelHandle first_ended_event(
      CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE stored = stored_event.get();
  const HANDLE first_ended = first_ended_event.get();
  LONG after_first_ended = -1;
  // Both calls read the file, one after the other.
  WriteGoodBusinessDate();
  std::thread second([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    CallPastTheDate(object.get(), connection.get());
    connection.Reset();
    SetEvent(stored);
    // A limit, so that a hang is reported as what it is.
    if (WaitForSingleObject(first_ended, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the first thread did not end its apartment";
      return;
    }
    after_first_ended = ConnectionReferences();
  });
  std::thread first([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    if (WaitForSingleObject(stored, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the second thread's call did not end";
      SetEvent(first_ended);
      return;
    }
    CallPastTheDate(object.get(), connection.get());
    connection.Reset();
    EXPECT_EQ(2, ConnectionReferences()) << "each state holds its own";
    object.Reset();
    apartment.End();
    SetEvent(first_ended);
  });
  first.join();
  second.join();
  EXPECT_EQ(1, after_first_ended) << "the second thread's is still held";
  EXPECT_EQ(0, ConnectionReferences());
}

// --- Whole deductions through the windows --------------------------------

std::string ReadSettings() {
  std::ifstream in(kSettingsPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A deduction on the store through the real window, early bound: what the
// call returns and what the settings file holds after it.
struct Deduction {
  HRESULT hr = E_FAIL;
  std::string result;
  std::string settings;
};
// `with_store` false: the host passes Nothing; `closed`: the host passes a
// connection it has closed.
Deduction Deduct(LONGLONG amount, WindowDriver::Steps steps,
                 bool with_store = true, bool closed = false) {
  Deduction out;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    if (with_store) {
      connection.Attach(OpenStore());
      ASSERT_NE(nullptr, connection.get());
      if (closed) Invoke(connection.get(), L"Close", DISPATCH_METHOD);
    }
    WriteGoodBusinessDate();
    BSTR result = nullptr;
    WindowDriver driver(steps);
    out.hr = object->ApplyMemberDeduction(AsConnection(connection.get()),
                                          Amount(amount), &result);
    ExpectNoFailures(driver);
    out.result = FromBstr(result);
    SysFreeString(result);
    out.settings = ReadSettings();
  }).join();
  return out;
}

TEST(WholeDeductionTest, ExitReturnsErrorAndLeavesTheSettingsAlone) {
  PinnedAdoDouble pinned;
  const Deduction d = Deduct(500000, &PressExit);
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("ERROR", d.result);
  EXPECT_EQ("[Temp]\r\nBusDate=2014-03-15\r\n", d.settings);
}

// A swipe on "MSR Slot" (the reader types the card and Enter), then Save:
// the value comes back and the member's staff code is in the settings file.
TEST(WholeDeductionTest, SwipeThenSaveReturnsTheValueAndStoresTheStaffCode) {
  PinnedAdoDouble pinned;
  const Deduction d = Deduct(500000, [](WindowDriver& w, HWND form) {
    w.PickTab(form, validation::kTabs, validation::kReaderTab);
    w.Type(L"1001\r");
    w.Expect(w.Text(form, validation::Txt(0)) == "S001",
             "TXT(0) after the swipe: " + w.Text(form, validation::Txt(0)));
    w.Expect(w.Text(form, validation::Txt(1)) == "Alice",
             "TXT(1) after the swipe: " + w.Text(form, validation::Txt(1)));
    w.Expect(IsWindowEnabled(w.Control(form, validation::kSave)) != FALSE,
             "Save disabled after the swipe");
    w.Click(form, validation::kSave);
  });
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("50", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
  EXPECT_NE(std::string::npos, d.settings.find("BusDate=2014-03-15"))
      << d.settings;
}

// The same deduction keyed on the "Keypad" tab, the tab the window opens on.
TEST(WholeDeductionTest, KeyedCardThenSaveReturnsTheValue) {
  PinnedAdoDouble pinned;
  const Deduction d = Deduct(125000, [](WindowDriver& w, HWND form) {
    w.KeyCard(form, "1001");
    w.Expect(w.Text(form, validation::Txt(0)) == "S001",
             "TXT(0) after the tick: " + w.Text(form, validation::Txt(0)));
    w.Expect(w.Text(form, validation::Txt(5)) == "12.50",
             "TXT(5): " + w.Text(form, validation::Txt(5)));
    w.Click(form, validation::kSave);
  });
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("12.5", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
}

// The window's message line: a child of the form without a control of the
// layout (the only such child that shows text), with its line breaks as
// "\n".
std::string BannerText(HWND form) {
  HWND banner = nullptr;
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (!ui::Win32Toolkit::ControlOf(child) && IsWindowVisible(child)) {
      banner = child;
    }
  }
  wchar_t text[1024] = {};
  if (banner != nullptr) GetWindowTextW(banner, text, 1024);
  std::string message;
  for (char c : ui::Narrow(text)) {
    if (c != '\r') message.push_back(c);
  }
  return message;
}

constexpr const char* kUnreachable =
    "The store's database cannot be reached. Check the till's connection to "
    "the store, then try again; if it goes on, call a supervisor.";

// Nothing as the connection, or a connection the host has closed (ADO
// refuses every command on it, 3709), is not refused on entry: the window
// opens, and the first lookup tells the cashier that the store cannot be
// reached, with the technical line under it; Save stays disabled, nothing is
// written, and Exit ends the call.
TEST(WholeDeductionTest, NoUsableConnectionIsTheStoreOutOfReach) {
  struct Case {
    const char* what;
    bool with_store;
    bool closed;
    const char* detail;  // what the technical line holds
  };
  for (const Case& c : {Case{"Nothing", false, false, "No database connection"},
                        Case{"closed", true, true, "(error 3709)"}}) {
    SCOPED_TRACE(c.what);
    PinnedAdoDouble pinned;
    const Deduction d = Deduct(
        500000,
        [&c](WindowDriver& w, HWND form) {
          w.KeyCard(form, "1001");
          const std::string message = BannerText(form);
          const std::string first = std::string(kUnreachable) + "\n";
          w.Expect(
              message.rfind(first, 0) == 0 &&
                  message.find(c.detail, first.size()) != std::string::npos,
              "the window's message: \"" + message + "\"");
          w.Expect(IsWindowVisible(form) != FALSE,
                   "the window closed after the failed lookup");
          w.Expect(w.Text(form, validation::Txt(0)).empty(),
                   "TXT(0) after the failed lookup: " +
                       w.Text(form, validation::Txt(0)));
          w.Expect(IsWindowEnabled(w.Control(form, validation::kSave)) == FALSE,
                   "Save enabled after the failed lookup");
          w.Click(form, validation::kExit);
        },
        c.with_store, c.closed);
    EXPECT_EQ(S_OK, d.hr);
    EXPECT_EQ("ERROR", d.result);
    EXPECT_EQ("[Temp]\r\nBusDate=2014-03-15\r\n", d.settings);
  }
}

// What the host timer of the re-entry test did, on the calling thread.
struct Reentry {
  _Class1* object = nullptr;
  IDispatch* connection = nullptr;
  HANDLE done = nullptr;
  HRESULT hr = S_OK;
  std::string result = "not called";
  ErrorInfoText info;
};
Reentry* reentry = nullptr;

void CALLBACK CallAgainFromTheTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  BSTR result = nullptr;
  reentry->hr = reentry->object->ApplyMemberDeduction(
      AsConnection(reentry->connection), Amount(10000), &result);
  reentry->result = result == nullptr ? "NULL" : FromBstr(result);
  SysFreeString(result);
  reentry->info = TakeErrorInfo();
  SetEvent(reentry->done);
}

// A host timer fires in the window's message loop and calls again on the
// same thread: that call fails with error 5 and leaves the running
// deduction alone, which then ends with Save as usual.
TEST(WholeDeductionTest, ACallFromTheWindowsMessageLoopIsRefused) {
  PinnedAdoDouble pinned;
  Reentry state;
  const win32::KernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state.done = done.get();
  reentry = &state;
  Deduction d;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    ASSERT_NE(nullptr, connection.get());
    state.object = object.get();
    state.connection = connection.get();
    WriteGoodBusinessDate();
    // Thread timers are dispatched by whatever message loop runs: here the
    // window's, while the call below waits in it.
    SetTimer(nullptr, 0, 100, &CallAgainFromTheTimer);
    BSTR result = nullptr;
    WindowDriver driver([&](WindowDriver& w, HWND form) {
      w.Expect(WaitForSingleObject(state.done, 20000) == WAIT_OBJECT_0,
               "the timer did not fire in the window's loop");
      w.Expect(IsWindowVisible(form) != FALSE,
               "the refused call closed the running window");
      w.Expect(
          w.Text(form, validation::Txt(5)) == "50.00",
          "TXT(5) after the refused call: " + w.Text(form, validation::Txt(5)));
      w.KeyCard(form, "1001");
      w.Click(form, validation::kSave);
    });
    d.hr = object->ApplyMemberDeduction(AsConnection(connection.get()),
                                        Amount(500000), &result);
    ExpectNoFailures(driver);
    d.result = FromBstr(result);
    SysFreeString(result);
    d.settings = ReadSettings();
  }).join();
  reentry = nullptr;
  EXPECT_EQ(static_cast<HRESULT>(0x800A0005), state.hr);
  EXPECT_EQ("NULL", state.result);
  EXPECT_EQ("kelmacclib.Class1", state.info.source);
  EXPECT_NE(std::string::npos, state.info.description.find("already running"))
      << state.info.description;
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("50", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
}

// Two apartments on two threads show their own "Validation" windows at the
// same time, each its own call's: one is saved, the other left with Exit.
TEST(ApartmentStateTest, TwoApartmentsShowTheirOwnWindowsAtOnce) {
  PinnedAdoDouble pinned;
  const win32::KernelHandle open_events[2] = {
      win32::KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      win32::KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  const HANDLE open[2] = {open_events[0].get(), open_events[1].get()};
  HWND forms[2] = {nullptr, nullptr};
  DWORD owners[2] = {0, 0};
  std::string results[2];
  auto run = [&](int me, LONGLONG amount) {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    BSTR result = nullptr;
    WindowDriver driver([&, me](WindowDriver& w, HWND form) {
      forms[me] = form;
      owners[me] = GetWindowThreadProcessId(form, nullptr);
      SetEvent(open[me]);
      // Both windows are open before either is worked.
      w.Expect(WaitForSingleObject(open[1 - me], 20000) == WAIT_OBJECT_0,
               "the other apartment's window did not open");
      w.Expect(w.Text(form, validation::Txt(5)) == (me == 0 ? "50.00" : "7.00"),
               "TXT(5) of window " + std::to_string(me) + ": " +
                   w.Text(form, validation::Txt(5)));
      if (me == 0) {
        w.KeyCard(form, "1001");
        w.Click(form, validation::kSave);
      } else {
        w.Click(form, validation::kExit);
      }
    });
    EXPECT_EQ(S_OK, object->ApplyMemberDeduction(AsConnection(connection.get()),
                                                 Amount(amount), &result));
    ExpectNoFailures(driver);
    EXPECT_EQ(GetCurrentThreadId(), owners[me])
        << "window " << me << " belongs to another thread";
    results[me] = FromBstr(result);
    SysFreeString(result);
  };
  // Written once before both calls: rewriting the file in place from one
  // thread while the other reads it can let that read find it empty.
  WriteGoodBusinessDate();
  // The second call starts once the first window is open, with the first
  // window's edit fonts kept (Wine's fault, see EditFontCaches).
  std::thread first(run, 0, 500000);
  const bool first_open = WaitForSingleObject(open[0], 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(first_open) << "the first apartment's window did not open";
  std::optional<testing::EditFontCaches> kept;
  if (first_open) kept.emplace(forms[0]);
  std::thread second(run, 1, 70000);
  first.join();
  second.join();
  EXPECT_NE(forms[0], forms[1]);
  EXPECT_EQ("50", results[0]);
  EXPECT_EQ("ERROR", results[1]);
}

// --- The printer test window inside the DLL ----------------------------

using ShowWindowEntry = void(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);

ShowWindowEntry PrinterTestEntry() {
  HMODULE module = GetModuleHandleW(L"kelmacclib.dll");
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ShowWindowEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "ShowPrinterTestWindow")));
}

// "GET " runs a deduction of 50 through the service with the connection the
// apartment's last call left: a card keyed on it is found in the store, and
// the saved value is shown in a message box over Form1.
TEST(PrinterTestWindowTest, GetDeductsOnTheApartmentsLastConnection) {
  PinnedAdoDouble pinned;
  std::string shown;
  std::string settings;
  LONG held_after = -1;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), connection.get());  // Exit: nothing saved
    connection.Reset();  // from here on only the apartment's state holds it
    ASSERT_EQ(1, ConnectionReferences());
    ShowWindowEntry show = PrinterTestEntry();
    ASSERT_NE(nullptr, show) << "no export ShowPrinterTestWindow";
    WindowDriver driver(
        [&](WindowDriver& w, HWND form1) {
          w.PostClick(form1, ui::ControlId{"Command3"});
          HWND form = w.WaitForForm("MNACC");
          if (form == nullptr) {
            w.Fail("GET showed no Validation window");
          } else {
            w.Expect(w.Text(form, validation::Txt(5)) == "50.00",
                     "TXT(5): " + w.Text(form, validation::Txt(5)));
            w.KeyCard(form, "1001");
            w.Expect(
                w.Text(form, validation::Txt(0)) == "S001",
                "TXT(0) after the tick: " + w.Text(form, validation::Txt(0)));
            w.Click(form, validation::kSave);
          }
          shown = w.TakeMessage(w.WaitForMessageBox(form1));
          PostMessageW(form1, WM_CLOSE, 0, 0);
        },
        "Form1");
    show(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ExpectNoFailures(driver);
    held_after = ConnectionReferences();
    settings = ReadSettings();
  }).join();
  EXPECT_EQ("50", shown);
  EXPECT_NE(std::string::npos, settings.find("StaffReturnCode=S001"))
      << settings;
  EXPECT_EQ(1, held_after) << "GET keeps the apartment's connection";
  EXPECT_EQ(0, ConnectionReferences());
}

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

TEST(UnloadTest, DllCanUnloadNowWaitsForObjectsLocksAndHeldConnections) {
  PinnedAdoDouble pinned;
  HMODULE module = nullptr;
  win32::LoadedModule kept_mapped;
  CanUnloadNow can_unload = nullptr;
  std::thread([&] {
    Apartment apartment;
    {
      Ptr<_Class1> object;
      CreateClass1(object);
      module = GetModuleHandleW(L"kelmacclib.dll");
      ASSERT_NE(nullptr, module);
      // Keep the code mapped for the checks after CoUninitialize.
      wchar_t path[MAX_PATH];
      GetModuleFileNameW(module, path, MAX_PATH);
      kept_mapped.Reset(LoadLibraryW(path));
      can_unload = reinterpret_cast<CanUnloadNow>(
          reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
      ASSERT_NE(nullptr, can_unload);
      EXPECT_EQ(S_FALSE, can_unload()) << "an object is alive";

      Ptr<IClassFactory> factory;
      ASSERT_EQ(S_OK, CoGetClassObject(kClsidClass1, CLSCTX_INPROC_SERVER,
                                       nullptr, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory)));
      factory->LockServer(TRUE);
      object.Reset();
      EXPECT_EQ(S_FALSE, can_unload()) << "locked";
      factory->LockServer(FALSE);

      Ptr<_Class1> again;
      CreateClass1(again);
      Ptr<IDispatch> connection;
      connection.Attach(OpenStore());
      WriteGoodBusinessDate();
      CallPastTheDate(again.get(), connection.get());
    }
    // No object and no lock, but the state still holds the connection.
    EXPECT_EQ(1, ConnectionReferences());
    EXPECT_EQ(S_FALSE, can_unload()) << "a host connection is still held";
    apartment.End();
    EXPECT_EQ(0, ConnectionReferences());
    EXPECT_EQ(S_OK, can_unload()) << "nothing left after the apartment ended";
  }).join();
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A caller in the MTA: COM runs Class1 (ThreadingModel Apartment) in an STA
// of its own and marshals _Class1, the connection and the error information
// through the type libraries (ours and the stand-in ADO 2.5 one). Run in a
// process of its own (com/tests/CMakeLists.txt): the apartment COM makes for
// the object lives until the process ends, which the unload test would see.
TEST(ZMtaTest, ACallFromTheMtaIsMarshalledToAnApartment) {
  PinnedAdoDouble pinned;
  std::thread([] {
    Apartment apartment(COINIT_MULTITHREADED);
    Ptr<_Class1> object;
    CreateClass1(object);
    ASSERT_NE(nullptr, object.get());
    BSTR version = nullptr;
    ASSERT_EQ(S_OK, object->GetVersion(&version));
    EXPECT_EQ("20131206", FromBstr(version));
    SysFreeString(version);

    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    RemoveSettings();
    BSTR result = nullptr;
    const HRESULT hr = object->ApplyMemberDeduction(
        AsConnection(connection.get()), Amount(1), &result);
    EXPECT_EQ(nullptr, result);
    if (RunningUnderWine()) {
      // Wine 8's type-library marshaller cannot marshal this call (a
      // CURRENCY and a _Connection* by value), also for a Nothing connection,
      // while GetVersion above goes through: the 64-bit one fails with
      // RPC_X_BAD_STUB_DATA, the 32-bit one with an access violation
      // (0xC0000005) in the stub, before the call reaches the object.
      // Windows marshals it; the branch below is what Windows gives.
      const HRESULT wine_failure = sizeof(void*) == 8
                                       ? static_cast<HRESULT>(0x800706F7)
                                       : static_cast<HRESULT>(0xC0000005);
      EXPECT_EQ(wine_failure, hr);
      return;
    }
    EXPECT_EQ(kTypeMismatchHresult, hr);
    const ErrorInfoText info = TakeErrorInfo();
    EXPECT_EQ("kelmacclib.Class1", info.source);
    EXPECT_EQ("Type mismatch", info.description);
  }).join();
}

// --- The ADO adapter over the test-double ADO ---------------------------

class AdoAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Ptr<IDispatch> host;
    host.Attach(OpenStore());
    ASSERT_TRUE(host);
    connection_ = MakeAdoConnection(host.get());
  }
  void TearDown() override {
    connection_.reset();
    CurrentDeductionState().DbConnection.reset();
    CoUninitialize();
  }
  // Makes the adapter the deduction's connection, on business day
  // 2014-03-15; false when the store has no month() and year() here.
  bool UseForTheDeduction() {
    if (Env("KELMACC_TSQL_EXTENSION").empty()) return false;
    DeductionState& state = CurrentDeductionState();
    state.DbConnection = connection_;
    state.BusinessDate = "2014-03-15";
    state.BusinessMonth = 3;
    state.BusinessYear = 2014;
    return true;
  }
  std::shared_ptr<db::Connection> connection_;
};

TEST_F(AdoAdapterTest, StaffLookupWithABoundCardNumber) {
  struct Case {
    std::string card;
    bool found;
    std::string name;  // "(null)" for Null
    std::string limit;
  };
  const Case cases[] = {
      {"1001", true, "Alice", "100.005"},
      {"1002", true, "(null)", "50"},
      {"1003", false, "", ""},  // nonactive
      {"1'1", false, "", ""},   // a quote is data, not SQL
      {"9999", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    auto rows = connection_->Execute(
        "select * from dral_mt_staff where nonactive = 0 and MSRCardNo = ?",
        {c.card});
    ASSERT_EQ(!c.found, rows->Eof());
    if (c.found) {
      const db::Value name = rows->Field("staffname");  // any letter case
      EXPECT_EQ(c.name, name.IsNull() ? "(null)" : name.AsText());
      EXPECT_EQ(Currency::FromDecimalText(c.limit),
                rows->Field("POSSTAFFALLOWANCE").AsCurrency());
      rows->MoveNext();
      EXPECT_TRUE(rows->Eof());
    }
    rows->Close();
  }
}

TEST_F(AdoAdapterTest, UsedAllowanceQueryWithItsParameters) {
  if (!UseForTheDeduction()) {
    GTEST_SKIP() << "no Linux Transact-SQL extension of this bitness "
                    "(the build has no ODBC adapter)";
  }
  EXPECT_EQ(Currency::FromDecimalText("12.345"), GetUsedAllowance("S001", "D"));
  EXPECT_EQ(Currency::FromDecimalText("60.25"), GetUsedAllowance("S002", "M"));
  EXPECT_EQ(Currency::FromDecimalText("60.25"), GetUsedAllowance("S002", "Y"));
  EXPECT_EQ(Currency::FromDecimalText("0"), GetUsedAllowance("S002", "D"));
}

// SQL Server compares an nvarchar parameter with a varchar column by
// converting the column, which turns an index seek into a scan: a text the
// ANSI code page holds exactly is bound as adVarChar (200), any other as
// adVarWChar (202), so that it reaches the server unchanged; all with one
// size, 4000, so that the server sees one declaration for every run.
TEST_F(AdoAdapterTest, TextParametersAsVarcharWhereTheCodePageHoldsThem) {
  struct Case {
    std::string text;
    const char* binding;
  };
  std::vector<Case> cases = {
      {"1001", "200:4000"},
      {"", "200:4000"},
      {"12'34", "200:4000"},
      // Tibetan: in no ANSI code page.
      {"S\xE0\xBD\x80", "202:4000"},
      {std::string(4000, '7'), "200:4000"},
      {std::string(4001, '7'), "200:4001"},  // too long: its own size
      {std::string(3999, '7') + "\xE0\xBD\x80", "202:4000"},
      {std::string(4000, '7') + "\xE0\xBD\x80", "202:4001"},
  };
  // Wine, like Windows in western Europe, has code page 1252 here unless the
  // test's environment sets another.
  if (GetACP() == 1252) cases.push_back({"Ren\xC3\xA9", "200:4000"});
  if (GetACP() == 936) cases.push_back({"\xE4\xB8\xAD", "200:4000"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12));
    ClearCommandLog();
    auto rows = connection_->Execute(
        "select count(*) as N from dral_mt_staff where MSRCardNo = ?",
        {c.text});
    EXPECT_EQ(c.text == "1001" ? "1" : "0", rows->Field("N").AsText());
    rows->Close();
    EXPECT_EQ(std::vector<std::string>{"open=0 " + std::string(c.binding)},
              CommandLog());
  }
  // Numbers and dates keep their own types: adInteger, adDBDate.
  ClearCommandLog();
  connection_
      ->Execute(
          "select count(*) as N from kelm_eod_bills where trsno = ? and "
          "trsdate = ?",
          {int64_t{1}, db::Date{2014, 3, 15}})
      ->Close();
  EXPECT_EQ(std::vector<std::string>{"open=0 3:4 133:0"}, CommandLog());
}

// SQL Server without multiple active result sets runs a command issued while
// another result of the connection is open on a second, implicit connection
// (refused inside a host's transaction): the lookup closes the staff record
// set before the used-allowance query runs.
TEST_F(AdoAdapterTest, TheLookupHasOneResultOpenAtATime) {
  if (!UseForTheDeduction()) {
    GTEST_SKIP() << "no Linux Transact-SQL extension of this bitness "
                    "(the build has no ODBC adapter)";
  }
  // The log sees a record set left open, and one released without a close.
  ClearCommandLog();
  {
    auto first = connection_->Execute("select * from dral_mt_staff", {});
    connection_->Execute("select * from dral_mt_staff", {});
  }
  connection_->Execute("select * from dral_mt_staff", {});
  EXPECT_EQ((std::vector<std::string>{"open=0", "open=1", "open=0"}),
            CommandLog());

  ui::HeadlessWindow form(validation::Layout(), nullptr);
  ClearCommandLog();
  ASSERT_TRUE(LookupMember(form, "1001"));   // type D
  ASSERT_TRUE(LookupMember(form, "1002"));   // type M
  EXPECT_FALSE(LookupMember(form, "1003"));  // inactive
  EXPECT_EQ((std::vector<std::string>{
                "open=0 200:4000", "open=0 200:4000 133:0", "open=0 200:4000",
                "open=0 200:4000 3:4 3:4", "open=0 200:4000"}),
            CommandLog());
  EXPECT_EQ("S002", form.Text(validation::Txt(0)));
  EXPECT_EQ("-10.25", form.Text(validation::Txt(4)));
}

TEST_F(AdoAdapterTest, ErrorsCarryNumberAndDescription) {
  struct Case {
    const char* what;
    std::function<void()> action;
    int32_t number;
    std::string text;  // part of the description
  };
  auto open = [this] {
    return connection_->Execute("select * from dral_mt_staff", {});
  };
  const Case cases[] = {
      {"provider error",
       [this] { connection_->Execute("select * from nowhere", {}); },
       kDatabaseError, "nowhere"},
      {"no such field", [&] { open()->Field("nothere"); }, kItemNotFound,
       "Item"},
      {"past the end",
       [&] {
         auto rows = connection_->Execute(
             "select * from dral_mt_staff where MSRCardNo = ?",
             {std::string("x")});
         rows->Field("StaffCode");
       },
       kNoCurrentRecord, "current record"},
      {"closed",
       [&] {
         auto rows = open();
         rows->Close();
         rows->Eof();
       },
       kObjectClosed, "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(c.number, e.number());
      EXPECT_NE(std::string::npos, e.description().find(c.text))
          << e.description();
    }
  }
}

TEST(AdoValueTest, VariantsConvertExactly) {
  struct Case {
    const char* what;
    VARIANT value;
    db::Value::Kind kind;
    std::string text;  // AsText(), when not Null
  };
  auto v = [](VARTYPE type) {
    VARIANT x;
    VariantInit(&x);
    x.vt = type;
    return x;
  };
  VARIANT cy = v(VT_CY);
  cy.cyVal.int64 = 1000050;  // 100.005
  VARIANT negative_cy = v(VT_CY);
  negative_cy.cyVal.int64 = -102500;  // -10.25
  VARIANT dec = v(VT_DECIMAL);
  dec.decVal.scale = 4;
  dec.decVal.sign = DECIMAL_NEG;
  dec.decVal.Hi32 = 0;
  dec.decVal.Lo64 = 123456789;  // -12345.6789
  VARIANT big_dec = v(VT_DECIMAL);
  big_dec.decVal.scale = 2;
  big_dec.decVal.Hi32 = 1;
  big_dec.decVal.Lo64 = 0;  // 2^64 / 100
  VARIANT r8 = v(VT_R8);
  r8.dblVal = 0.1;
  VARIANT i4 = v(VT_I4);
  i4.lVal = -7;
  VARIANT null = v(VT_NULL);
  VARIANT empty_text = v(VT_BSTR);
  empty_text.bstrVal = SysAllocString(L"");
  VARIANT text = v(VT_BSTR);
  text.bstrVal = SysAllocString(L"Zo\u00eb");
  const Case cases[] = {
      {"currency", cy, db::Value::Kind::kNumber, "100.005"},
      {"negative currency", negative_cy, db::Value::Kind::kNumber, "-10.25"},
      {"decimal", dec, db::Value::Kind::kNumber, "-12345.6789"},
      {"96-bit decimal", big_dec, db::Value::Kind::kNumber,
       "184467440737095516.16"},
      {"double", r8, db::Value::Kind::kNumber, "0.1"},
      {"long", i4, db::Value::Kind::kNumber, "-7"},
      {"null", null, db::Value::Kind::kNull, ""},
      {"empty text", empty_text, db::Value::Kind::kText, ""},
      {"text", text, db::Value::Kind::kText, "Zo\xc3\xab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const db::Value value = ValueOfVariant(c.value);
    EXPECT_EQ(c.kind, value.kind());
    if (c.kind != db::Value::Kind::kNull) {
      EXPECT_EQ(c.text, value.AsText());
    }
  }
  EXPECT_EQ(Currency::FromRaw(1000050), ValueOfVariant(cy).AsCurrency());
  EXPECT_EQ(Currency::FromRaw(-123456789), ValueOfVariant(dec).AsCurrency());
  SysFreeString(empty_text.bstrVal);
  SysFreeString(text.bstrVal);
}

}  // namespace
}  // namespace kelmacc::com

// Ends the process at once when the tests are done. Under Wine 8 a process in
// which deductions ran on worker threads' apartments at times never finishes
// ExitProcess: every DLL has had its detach call, and the process stays
// blocked in the Wine server (always in a prefix without a virtual desktop,
// now and then in the 32-bit build with one). TerminateProcess ends it. On
// Windows a normal exit would do; see the issue notes.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
