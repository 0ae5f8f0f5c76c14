// A till in C++: one staff-allowance deduction through kelmacclib,
// early-bound, through the header widl makes from kelmacclib.idl.
//
//   early_bound_till CONNECTION AMOUNT [BUSDATE]
//
// As till.vbs: CONNECTION is the ADO connection string of the store (the
// till's own ADODB.Connection is opened on it), AMOUNT the amount due (a dot
// for the decimals: 12.5), BUSDATE the business date (yyyy-mm-dd, default
// today). The till writes BusDate in [Temp] of c:\kelm7Temp.ini with the
// profile functions, creates Class1 with CoCreateInstance, calls
// ApplyMemberDeduction through its _Class1 interface, which shows the
// Validation window, and prints what the cashier did:
//   charged 12.5 to S001     exit code 0 (StaffReturnCode read back)
//   not charged              exit code 1 (Exit pressed, window closed)
//   error 0xHHHHHHHH: TEXT   exit code 2
//
// Build it with the developer folder's kelmacclib.h and kelmacclib_i.c (the
// GUIDs), e.g. with mingw-w64:
//   x86_64-w64-mingw32-g++ -municode -DUNICODE -D_UNICODE early_bound_till.cpp
//       kelmacclib_i.c -lole32 -loleaut32 -luuid -o early_bound_till.exe
// or with Visual C++: cl /DUNICODE /D_UNICODE early_bound_till.cpp
//   kelmacclib_i.c ole32.lib oleaut32.lib
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "kelmacclib.h"

namespace {

constexpr const wchar_t* kSettings = L"c:\\kelm7Temp.ini";
// ADO's _Connection interface, which ApplyMemberDeduction takes.
constexpr IID kIidConnection = {
    0x00000550,
    0x0000,
    0x0010,
    {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

// Prints TEXT (UTF-16) as UTF-8, with a line end.
void PrintLine(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), size,
                        nullptr, nullptr);
  }
  std::printf("%s\n", bytes.c_str());
}

// Prints the failure of WHAT with the error information the object left, and
// gives the till's exit code for it.
int Fail(const wchar_t* what, HRESULT result) {
  std::wstring text = what;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) &&
        description != nullptr) {
      text += L": ";
      text += description;
      SysFreeString(description);
    }
    info->Release();
  }
  wchar_t number[16];
  std::swprintf(number, 16, L"0x%08lX", static_cast<unsigned long>(result));
  PrintLine(L"error " + std::wstring(number) + L": " + text);
  return 2;
}

// The till, once COM is initialised on this thread.
int Till(const wchar_t* connection_text, const wchar_t* amount_text,
         const std::wstring& business_date) {
  // The amount as a Currency, with a dot for the decimals whatever the
  // system's settings.
  CY amount{};
  HRESULT result = VarCyFromStr(const_cast<wchar_t*>(amount_text),
                                LOCALE_INVARIANT, 0, &amount);
  if (FAILED(result)) return Fail(L"amount", result);

  // The store: ADODB.Connection opened late-bound, as a till does.
  CLSID ado_class{};
  result = CLSIDFromProgID(L"ADODB.Connection", &ado_class);
  if (FAILED(result)) return Fail(L"ADODB.Connection", result);
  IDispatch* ado = nullptr;
  result = CoCreateInstance(ado_class, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&ado));
  if (FAILED(result)) return Fail(L"ADODB.Connection", result);
  LPOLESTR open_name = const_cast<LPOLESTR>(L"Open");
  DISPID open_id = 0;
  result = ado->GetIDsOfNames(IID_NULL, &open_name, 1, LOCALE_USER_DEFAULT,
                              &open_id);
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = SysAllocString(connection_text);
  DISPPARAMS parameters{&argument, nullptr, 1, 0};
  EXCEPINFO exception{};
  if (SUCCEEDED(result)) {
    result =
        ado->Invoke(open_id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                    &parameters, nullptr, &exception, nullptr);
  }
  VariantClear(&argument);
  if (FAILED(result)) {
    ado->Release();
    // ADO's own words, when it raised an exception.
    std::wstring what = L"opening the store";
    if (result == DISP_E_EXCEPTION) {
      if (exception.scode != 0) result = exception.scode;
      if (exception.bstrDescription != nullptr) {
        what += L": ";
        what += exception.bstrDescription;
      }
    }
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return Fail(what.c_str(), result);
  }
  // The header only declares _Connection (ADO's headers define it): the
  // reference is held as the IUnknown it derives from.
  IUnknown* store = nullptr;
  result =
      ado->QueryInterface(kIidConnection, reinterpret_cast<void**>(&store));
  ado->Release();
  if (FAILED(result)) return Fail(L"ADO's _Connection", result);

  if (!WritePrivateProfileStringW(L"Temp", L"BusDate", business_date.c_str(),
                                  kSettings)) {
    store->Release();
    return Fail(L"writing BusDate to c:\\kelm7Temp.ini",
                HRESULT_FROM_WIN32(GetLastError()));
  }

  // Class1, early-bound: its _Class1 interface, its GUIDs from the header.
  _Class1* service = nullptr;
  result = CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER,
                            IID__Class1, reinterpret_cast<void**>(&service));
  if (FAILED(result)) {
    store->Release();
    return Fail(L"kelmacclib.Class1", result);
  }
  BSTR charged = nullptr;
  result = service->ApplyMemberDeduction(reinterpret_cast<_Connection*>(store),
                                         amount, &charged);
  service->Release();
  store->Release();
  if (FAILED(result)) return Fail(L"ApplyMemberDeduction", result);
  std::wstring value = charged != nullptr ? charged : L"";
  SysFreeString(charged);
  if (value == L"ERROR") {
    PrintLine(L"not charged");
    return 1;
  }
  wchar_t staff[256] = L"";
  GetPrivateProfileStringW(L"Temp", L"StaffReturnCode", L"", staff, 256,
                           kSettings);
  PrintLine(L"charged " + value + L" to " + staff);
  return 0;
}

// Today as yyyy-mm-dd.
std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t text[16];
  std::swprintf(text, 16, L"%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) {
    PrintLine(L"usage: early_bound_till CONNECTION AMOUNT [BUSDATE]");
    return 2;
  }
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result)) return Fail(L"CoInitializeEx", result);
  int status = Till(argv[1], argv[2], argc == 4 ? argv[3] : Today());
  CoUninitialize();
  return status;
}
