#include "com/tests/host/com_host.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::com {
namespace {

constexpr wchar_t kSettingsPath[] = L"c:\\kelm7Temp.ini";

}  // namespace

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void WriteSettings(const char* text) {
  std::ofstream out(kSettingsPath, std::ios::binary | std::ios::trunc);
  out << text;
}
void RemoveSettings() { DeleteFileW(kSettingsPath); }
void WriteGoodBusinessDate() {
  WriteSettings("[Temp]\r\nBusDate=2014-03-15\r\n");
}

std::string ReadSettings() {
  std::ifstream in(kSettingsPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void CreateClass1(Ptr<_Class1>& out) {
  ASSERT_EQ(S_OK, CoCreateInstance(kClsidClass1, nullptr, CLSCTX_INPROC_SERVER,
                                   kIidClass1, reinterpret_cast<void**>(&out)));
}

CY Amount(LONGLONG raw) {
  CY cy;
  cy.int64 = raw;
  return cy;
}

IDispatch* OpenStore() {
  return OpenAdoConnection(
      "Driver={SQLite3};Database=" + Env("KELMACC_TEST_STORE") +
      ";LoadExt=" + Env("KELMACC_TSQL_EXTENSION"));
}

_Connection* AsConnection(IDispatch* connection) {
  return reinterpret_cast<_Connection*>(connection);
}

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

void DriveForm(const std::function<void()>& call, const FormSteps& steps,
               const std::string& first) {
  testing::Drive(call, [&](testing::Win32ThreadDriver& d) {
    steps(d, d.WaitForForm(first));
  });
}

void PressExit(testing::Win32ThreadDriver& d, HWND form) {
  d.Click(form, validation::kExit);
}

void KeyCard(testing::Win32ThreadDriver& d, HWND form,
             const std::string& card) {
  for (char digit : card) d.Click(form, validation::Digit(digit - '0'));
  d.Click(form, validation::kLookUp);
}

void CallPastTheDate(_Class1* object, IDispatch* connection) {
  BSTR result = nullptr;
  HRESULT hr = E_FAIL;
  DriveForm(
      [&] {
        hr = object->ApplyMemberDeduction(AsConnection(connection),
                                          Amount(500000), &result);
      },
      &PressExit);
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ("ERROR", FromBstr(result));
  SysFreeString(result);
}

void CallWithBadDate(_Class1* object, IDispatch* connection) {
  RemoveSettings();
  BSTR result = nullptr;
  EXPECT_EQ(kTypeMismatchHresult,
            object->ApplyMemberDeduction(AsConnection(connection), Amount(1),
                                         &result));
}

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
