// Reading layout tables in tests.
#ifndef KELMACC_TESTS_SUPPORT_LAYOUT_H_
#define KELMACC_TESTS_SUPPORT_LAYOUT_H_

#include <string>
#include <vector>

#include "kelmacc/ui/form.h"

namespace kelmacc::testing {

// The names of the controls that can take the focus, in tab order.
inline std::vector<std::string> TabOrder(const ui::FormLayout& layout) {
  std::vector<std::string> names;
  for (const ui::ControlLayout* row : layout.TabOrder()) {
    names.push_back(row->id.Text());
  }
  return names;
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_LAYOUT_H_
