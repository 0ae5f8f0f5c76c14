/*
 * Converts UTF-8 to a new BSTR, which the caller must free, and back, passing explicit lengths
 * rather than stopping at a NUL.
 */
#include "com/wide_text.h"

#include <oleauto.h>

#include <new>

namespace kelmacc::com {

BSTR ToBstr(std::string_view utf8) {
  const std::wstring wide = Widen(utf8);
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (text == nullptr) throw std::bad_alloc();
  return text;
}

std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return Narrow(std::wstring_view(text, SysStringLen(text)));
}

}  // namespace kelmacc::com
