// A caller in the multithreaded apartment, marshalled to an apartment of
// Class1's own.
#include <thread>

#include "com/tests/host/com_host.h"

namespace kelmacc::com {
namespace {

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

}  // namespace
}  // namespace kelmacc::com
