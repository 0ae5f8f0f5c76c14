// The version of the library, as its packages carry it.
#ifndef KELMACC_BASE_VERSION_H_
#define KELMACC_BASE_VERSION_H_

#include <string>

#include "kelmacc/base/api.h"

namespace kelmacc {

// The version of the library the host runs with, "MAJOR.MINOR" or
// "MAJOR.MINOR.PATCH" (e.g. "1.0.1"): the version of its Debian packages, of
// its CMake and pkg-config packages and, on Windows, of kelmacclib.dll's
// version resource and its MSI. It is the version of the library loaded at
// run time, not of the headers the host was compiled with. Class1::GetVersion
// is another thing: the fixed text "20131206" that hosts compare.
KELMACC_API std::string LibraryVersion();

}  // namespace kelmacc

#endif  // KELMACC_BASE_VERSION_H_
