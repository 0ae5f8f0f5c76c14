// Part of the kelmacc shared library only: makes the Qt windows the default
// for every thread of a host that links the library.
#include "kelmacc/ui/qt/qt_toolkit.h"

namespace kelmacc::ui {
namespace {

const bool kQtIsTheDefault = [] {
  SetDefaultToolkitFactory(&MakeQtToolkit);
  return true;
}();

}  // namespace
}  // namespace kelmacc::ui
