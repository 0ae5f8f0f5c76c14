// Reading layout tables in tests.
#ifndef KELMACC_TESTS_SUPPORT_LAYOUT_H_
#define KELMACC_TESTS_SUPPORT_LAYOUT_H_

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ui/form.h"

namespace kelmacc::testing {

// The controls that can take the focus, in tab order.
inline std::vector<std::string> TabOrder(const ui::FormLayout& layout) {
  std::vector<std::pair<int, std::string>> order;
  for (const auto& c : layout.controls) {
    if (c.tab_order >= 0) order.emplace_back(c.tab_order, c.id.Text());
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> names;
  for (const auto& [index, name] : order) names.push_back(name);
  return names;
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_LAYOUT_H_
