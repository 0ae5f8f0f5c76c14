// UTF-8 (the library's strings) as COM's BSTRs and back, over the one UTF-8
// <-> UTF-16 converter (kelmacc/base/win32_text.h), which COM code uses as
// Widen and Narrow.
#ifndef KELMACC_COM_WIDE_TEXT_H_
#define KELMACC_COM_WIDE_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "kelmacc/base/win32_text.h"

namespace kelmacc::com {

using win32::Narrow;
using win32::Widen;

// A new BSTR with `utf8`'s text; throws std::bad_alloc when none can be made.
BSTR ToBstr(std::string_view utf8);
// The text of a BSTR (NULL reads as the empty text).
std::string FromBstr(BSTR text);

}  // namespace kelmacc::com

#endif  // KELMACC_COM_WIDE_TEXT_H_
