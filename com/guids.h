// The three identities of kelmacclib, fixed for good: the registry and
// early-bound hosts find the type library, the class and the interface by
// them. kelmacclib.idl carries the same values (a test checks the built type
// library against these), and so do ADO's, which belong to Microsoft.
#ifndef KELMACC_COM_GUIDS_H_
#define KELMACC_COM_GUIDS_H_

#include <guiddef.h>

namespace kelmacc::com {

// The type library kelmacclib 1.0.
inline constexpr GUID kLibid = {
    0x2688CA15,
    0x028C,
    0x47A2,
    {0x9E, 0xC4, 0xAF, 0x2C, 0x98, 0x7A, 0x5B, 0x9A}};
// The coclass Class1.
inline constexpr GUID kClsidClass1 = {
    0x73633EDE,
    0xDE8B,
    0x460C,
    {0x94, 0x8E, 0x17, 0x9A, 0xD9, 0x01, 0x8B, 0x8F}};
// The dual interface _Class1.
inline constexpr GUID kIidClass1 = {
    0x67E1BE49,
    0x9161,
    0x4F8A,
    {0x9F, 0xAB, 0xAD, 0x46, 0x16, 0x6D, 0x8E, 0x3E}};

inline constexpr WORD kLibMajor = 1;
inline constexpr WORD kLibMinor = 0;
inline constexpr wchar_t kProgId[] = L"kelmacclib.Class1";
// The Source of the error information of every failed call.
inline constexpr wchar_t kErrorSource[] = L"kelmacclib.Class1";

// ADO 2.5: the library that defines the connection a host passes in, and the
// connection interface.
inline constexpr GUID kLibidAdo25 = {
    0x00000205,
    0x0000,
    0x0010,
    {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr GUID kIidAdoConnection = {
    0x00000550,
    0x0000,
    0x0010,
    {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

}  // namespace kelmacc::com

#endif  // KELMACC_COM_GUIDS_H_
