// The type library kelmacclib.dll registers: the identities every host
// binds to, and the contract it describes.
#include <windows.h>
// windows.h comes first; with initguid.h, widl's header defines the IDL's
// GUIDs here.
#include <initguid.h>

#include <vector>

#include "com/tests/host/com_host.h"

namespace kelmacc::com {
namespace {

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

}  // namespace
}  // namespace kelmacc::com
