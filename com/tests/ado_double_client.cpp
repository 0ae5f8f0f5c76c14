/*
 * Registers, opens and inspects the test-double ADO for the tests. A connection is made through
 * COM, while counts and logs come from exports of the DLL. Those functions look only among modules
 * already loaded and add no reference, so a test that reads them after COM has shut down must hold
 * a PinnedAdoDouble.
 */
#include "com/tests/ado_double_client.h"

#include <gtest/gtest.h>

#include "com/dispatch_call.h"
#include "com/wide_text.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"

namespace kelmacc::com {

bool RegisterAdoDouble(const std::string& dll) {
  const win32::LoadedModule module(LoadLibraryW(Widen(dll).c_str()));
  if (!module) return false;
  auto do_register =
      reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(
          GetProcAddress(module.get(), "DllRegisterServer")));
  return do_register != nullptr && SUCCEEDED(do_register());
}

IDispatch* OpenAdoConnection(const std::string& connection_string) {
  CLSID clsid;
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"ADODB.Connection", &clsid));
  IDispatch* connection = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDispatch,
                                   reinterpret_cast<void**>(&connection)));
  if (connection == nullptr) return nullptr;
  const std::wstring text = Widen(connection_string);
  Variant arg = Variant::Text(text.data(), static_cast<UINT>(text.size()));
  // The error is caught here because the raw pointer would be lost if it left the function; the
  // caller releases the unopened connection.
  try {
    Invoke(connection, L"Open", DISPATCH_METHOD, {arg.get()});
  } catch (const Error& e) {
    ADD_FAILURE() << "Open failed: " << e.description();
  }
  return connection;
}

LONG ConnectionReferences() {
  HMODULE ado = GetModuleHandleW(L"ado_double.dll");
  if (ado == nullptr) return 0;  // not loaded: no connection is alive
  auto count = reinterpret_cast<LONG(WINAPI*)()>(reinterpret_cast<void*>(
      GetProcAddress(ado, "AdoDoubleConnectionReferences")));
  // -1 marks a loaded DLL without the export, apart from a true count of 0.
  return count == nullptr ? -1 : count();
}

std::vector<std::string> CommandLog() {
  HMODULE ado = GetModuleHandleW(L"ado_double.dll");
  auto log = reinterpret_cast<LONG(WINAPI*)(wchar_t*, LONG)>(
      reinterpret_cast<void*>(GetProcAddress(ado, "AdoDoubleCommandLog")));
  if (log == nullptr) {
    ADD_FAILURE() << "the test-double ADO has no command log";
    return {};
  }
  // The first call asks for the length without the terminator, the second fills the buffer. For
  // "open=0" and a newline, 7 characters, the buffer has 8 and is cut back to 7.
  std::wstring text(static_cast<size_t>(log(nullptr, 0)) + 1, L'\0');
  log(text.data(), static_cast<LONG>(text.size()));
  text.resize(text.size() - 1);
  std::vector<std::string> lines;
  std::string all = Narrow(text);
  // Only text ended by a newline becomes a line.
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

// Follows the ProgID to the CLSID and on to the DLL path, as COM does, to pin the file that COM
// loads. A missing key leaves the path empty, and the check below fails.
PinnedAdoDouble::PinnedAdoDouble() {
  wchar_t clsid[64] = {};
  LONG size = sizeof clsid;
  RegQueryValueW(HKEY_CLASSES_ROOT, L"ADODB.Connection\\CLSID", clsid, &size);
  wchar_t path[MAX_PATH] = {};
  // `size` is in bytes and the first query overwrote it, so it is set again.
  size = sizeof path;
  RegQueryValueW(
      HKEY_CLASSES_ROOT,
      (std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32").c_str(), path,
      &size);
  module_.Reset(LoadLibraryW(path));
  EXPECT_TRUE(module_) << "test-double ADO not registered";
}

}  // namespace kelmacc::com
