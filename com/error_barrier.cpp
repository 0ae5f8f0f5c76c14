/*
 * Turns a C++ exception into an HRESULT plus error information for the thread:
 * ReportCurrentException converts the exception, and ReportError records the text and returns the
 * code even when COM cannot create the error object.
 */
#include "com/error_barrier.h"

#include <oleauto.h>

#include <new>
#include <string>

#include "com/guids.h"
#include "com/wide_text.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/error.h"

namespace kelmacc::com {

HRESULT HresultOfErrorNumber(int32_t number) {
  if (number < 0) return static_cast<HRESULT>(number);
  // 13 gives 0x800A000D; only the low 16 bits of a positive number survive.
  return static_cast<HRESULT>(0x800A0000u |
                              (static_cast<uint32_t>(number) & 0xFFFFu));
}

HRESULT ReportError(int32_t number, std::string_view description) {
  win32::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    const std::wstring text = Widen(description);
    create->SetGUID(kIidClass1);
    create->SetSource(const_cast<LPOLESTR>(kErrorSource));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    win32::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.QueryInterface(IID_IErrorInfo, info))) {
      SetErrorInfo(0, info.get());
    }
  }
  return HresultOfErrorNumber(number);
}

HRESULT ReportCurrentException() noexcept {
  try {
    // Widening the text in ReportError can throw too, and nothing may leave a noexcept function.
    const Error error = CurrentExceptionAsError();
    return ReportError(error.number(), error.description());
  } catch (...) {
    // Reporting itself ran out of memory.
    return HresultOfErrorNumber(kOutOfMemory);
  }
}

}  // namespace kelmacc::com
