// UTF-8 (the library's strings) to UTF-16 (COM's) and back.
#ifndef KELMACC_COM_WIDE_TEXT_H_
#define KELMACC_COM_WIDE_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace kelmacc::com {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A new BSTR with `utf8`'s text; throws std::bad_alloc when none can be made.
BSTR ToBstr(std::string_view utf8);
// The text of a BSTR (NULL reads as the empty text).
std::string FromBstr(BSTR text);

}  // namespace kelmacc::com

#endif  // KELMACC_COM_WIDE_TEXT_H_
