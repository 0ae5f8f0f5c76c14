// Class1 early bound through the vtable and late bound through
// IDispatch::Invoke, and the errors a call raises before any window shows.
#include "com/tests/host/com_host.h"

namespace kelmacc::com {
namespace {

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

}  // namespace
}  // namespace kelmacc::com
