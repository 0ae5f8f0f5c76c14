// When kelmacclib.dll may unload: DllCanUnloadNow waits for objects, locks
// and the connections the apartments' states hold.
#include <thread>

#include "com/tests/host/com_host.h"

namespace kelmacc::com {
namespace {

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

}  // namespace
}  // namespace kelmacc::com
