#include "kelmacc/base/version.h"

// KELMACC_VERSION_TEXT is the build's KELMACC_VERSION, given to this file
// alone (the top-level CMakeLists.txt), so that a new version compiles it
// again and nothing else.
#ifndef KELMACC_VERSION_TEXT
#error "KELMACC_VERSION_TEXT is set by the build"
#endif

namespace kelmacc {

std::string LibraryVersion() { return KELMACC_VERSION_TEXT; }

}  // namespace kelmacc
