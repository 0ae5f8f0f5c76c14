// The exception barrier of the COM boundary.
//
// Every exported function and interface method runs its body through
// Barrier(), so that no C++ exception crosses into the host. A kelmacc::Error
// becomes HRESULT 0x800A0000 | number (numbers that already are HRESULTs, such
// as vbObjectError + 513 or E_FAIL from a database, pass as they are) with
// error information: the description, and Source "kelmacclib.Class1".
// Other exceptions become the library's error as CurrentExceptionAsError
// (kelmacc/base/error.h) gives it.
#ifndef KELMACC_COM_ERROR_BARRIER_H_
#define KELMACC_COM_ERROR_BARRIER_H_

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string_view>

namespace kelmacc::com {

// The HRESULT that reports Automation error `number`.
HRESULT HresultOfErrorNumber(int32_t number);

// Records error information for the calling thread and returns the HRESULT of
// `number`.
HRESULT ReportError(int32_t number, std::string_view description);

// Turns the exception being handled into an HRESULT with error information.
// Call only inside a catch block.
HRESULT ReportCurrentException() noexcept;

template <typename Body>
HRESULT Barrier(Body&& body) noexcept {
  try {
    body();
    SetErrorInfo(0, nullptr);
    return S_OK;
  } catch (...) {
    return ReportCurrentException();
  }
}

}  // namespace kelmacc::com

#endif  // KELMACC_COM_ERROR_BARRIER_H_
