// What the C++ host tests of kelmacclib.dll under Wine share (com/tests/host/):
// the settings file, a COM apartment and references, Class1 and its
// arguments, the store through the test-double ADO, the error information,
// and the windows a call shows, worked by the tests' Win32 driver.
//
// The prefix has kelmacclib.dll and the TEST DOUBLE ado_double.dll
// registered (com/tests/CMakeLists.txt). Environment: KELMACC_TEST_STORE, the
// Unix path of the SQLite store; KELMACC_TSQL_EXTENSION, the Linux
// Transact-SQL functions for SQLite (loaded by the Linux SQLite ODBC driver
// that Wine's odbc32 reaches).
//
// A call whose business date loads stores the connection and then shows the
// real "Validation" window (the DLL's Win32 windows, on the Wine desktop). A
// driver thread works that window by messages, as a cashier and a card
// reader would: it presses Exit where a test only looks at the state the call
// leaves, and goes through the lookup and Save in the whole deductions.
#ifndef KELMACC_COM_TESTS_HOST_COM_HOST_H_
#define KELMACC_COM_TESTS_HOST_COM_HOST_H_

#include <gtest/gtest.h>
#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <objbase.h>
#include <oleauto.h>

#include <functional>
#include <string>

#include "com/dispatch_call.h"
#include "com/guids.h"
#include "com/tests/ado_double_client.h"
#include "com/wide_text.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacclib.h"
#include "support/win32_driver.h"

namespace kelmacc::com {

constexpr HRESULT kTypeMismatchHresult = static_cast<HRESULT>(0x800A000D);

// The environment variable's value; empty when it is not set.
std::string Env(const char* name);

// Raw writes of the settings file (truncated, then written): a call that
// reads the file meanwhile may find it empty. Only while no call runs, so a
// test with calls on several threads writes it before they start.
void WriteSettings(const char* text);
void RemoveSettings();
void WriteGoodBusinessDate();
std::string ReadSettings();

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

void CreateClass1(Ptr<_Class1>& out);
CY Amount(LONGLONG raw);

// An open connection of the test-double ADO on the store.
IDispatch* OpenStore();
_Connection* AsConnection(IDispatch* connection);

struct ErrorInfoText {
  std::string source, description;
};
// The thread's error information, taken.
ErrorInfoText TakeErrorInfo();

// --- Driving the windows a call shows --------------------------------------

using FormSteps = std::function<void(testing::Win32ThreadDriver&, HWND)>;
// Runs `call` on this thread while `steps` work the form `first` it shows
// (the "Validation" window unless said) from a thread of their own, once it
// takes input.
void DriveForm(const std::function<void()>& call, const FormSteps& steps,
               const std::string& first = "MNACC");
// Presses Exit on the window of a call.
void PressExit(testing::Win32ThreadDriver& d, HWND form);
// The card keyed on the "Keypad" tab (the tab the window opens on) and the
// tick pressed; the lookup runs before this returns.
void KeyCard(testing::Win32ThreadDriver& d, HWND form, const std::string& card);

// Runs a call whose business date loads (the caller has written it): it
// stores the connection, shows the window, and returns "ERROR" when Exit is
// pressed on it.
void CallPastTheDate(_Class1* object, IDispatch* connection);
// Runs a call that fails on the business date: it leaves the connection as
// it was.
void CallWithBadDate(_Class1* object, IDispatch* connection);

}  // namespace kelmacc::com

#endif  // KELMACC_COM_TESTS_HOST_COM_HOST_H_
