#include "kelmacc/ui/form.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <new>
#include <utility>

#include "kelmacc/base/error.h"
#include "kelmacc/base/thread_object.h"
#include "kelmacc/ui/cashier_messages.h"

namespace kelmacc::ui {
namespace {

std::atomic<ToolkitFactory> default_factory{nullptr};

std::shared_ptr<Toolkit>& ThreadToolkitSlot() {
  return ThreadObject<std::shared_ptr<Toolkit>>();
}

template <typename Action>
void Guarded(Form& form, Action&& action) {
  try {
    action();
  } catch (const RunAborted&) {
    // Caught ahead of the general clause, which would otherwise show it in the window and let the
    // run go on.
    throw;
  } catch (...) {
    form.ShowMessage(FailureMessage(CurrentExceptionAsError()));
  }
}

}  // namespace

std::string ControlId::Text() const {
  return index == kNoIndex ? name : name + "(" + std::to_string(index) + ")";
}

std::optional<ControlId> ControlId::Parse(std::string_view text) {
  const size_t open = text.find('(');
  const std::string_view name = text.substr(0, open);
  if (name.empty() || name.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                          "0123456789_") != std::string_view::npos) {
    return std::nullopt;
  }
  if (open == std::string_view::npos) return ControlId{std::string(name)};
  if (text.back() != ')') return std::nullopt;
  // The text ends in ')' after the '(', so the length cannot wrap: in TXT(5), open is 3 and the
  // size 6, leaving 1 digit.
  const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  int index = 0;
  const auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // from_chars stops at the first character that does not fit a number and accepts a minus sign,
  // so 5x and -1 need these checks; -1 would also equal kNoIndex.
  if (digits.empty() || result.ec != std::errc() ||
      result.ptr != digits.data() + digits.size() || index < 0) {
    return std::nullopt;
  }
  return ControlId{std::string(name), index};
}

const ControlLayout* FormLayout::Find(const ControlId& id) const {
  for (const ControlLayout& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::vector<const ControlLayout*> FormLayout::TabOrder() const {
  // The pointers lead into controls and hold only while that vector is not changed.
  std::vector<const ControlLayout*> rows;
  rows.reserve(tab_order.size());
  for (const ControlId& id : tab_order) {
    const ControlLayout* row = Find(id);
    if (row == nullptr) {
      throw Error(kToolkitError, "The tab order of window " + name + " names " +
                                     id.Text() +
                                     ", which the window does not have");
    }
    if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
      throw Error(kToolkitError, "The tab order of window " + name + " names " +
                                     id.Text() + " twice");
    }
    rows.push_back(row);
  }
  return rows;
}

std::optional<size_t> FormLayout::TabIndex(const ControlId& id) const {
  const auto found = std::find(tab_order.begin(), tab_order.end(), id);
  if (found == tab_order.end()) return std::nullopt;
  return static_cast<size_t>(found - tab_order.begin());
}

std::string FailureMessage(const std::exception& error) {
  if (const auto* e = dynamic_cast<const Error*>(&error)) {
    return CashierMessage(*e);
  }
  return error.what();
}

void DeliverLoad(FormHandler& handler, Form& form) {
  Guarded(form, [&] { handler.Load(form); });
}

void DeliverClick(FormHandler& handler, Form& form, const ControlId& id) {
  // Cleared before the handler runs, so a message from its own failure stays on show.
  form.ShowMessage("");
  Guarded(form, [&] { handler.Click(form, id); });
}

void DeliverTabClick(FormHandler& handler, Form& form, const ControlId& id,
                     int previous_tab) {
  form.ShowMessage("");
  Guarded(form, [&] { handler.TabClick(form, id, previous_tab); });
}

void DeliverKeyDown(FormHandler& handler, Form& form, const ControlId& id,
                    int key_code, int shift) {
  form.ShowMessage("");
  Guarded(form, [&] { handler.KeyDown(form, id, key_code, shift); });
}

Toolkit& CurrentToolkit() {
  std::shared_ptr<Toolkit>& toolkit = ThreadToolkitSlot();
  if (!toolkit) {
    const ToolkitFactory factory = default_factory.load();
    // A toolkit made here is kept in the thread's slot, so a later change of the default factory
    // does not reach this thread until its slot is reset.
    if (factory != nullptr) toolkit = factory();
  }
  if (!toolkit) {
    throw Error(kToolkitError,
                "No window toolkit is available to show windows");
  }
  return *toolkit;
}

void SetThreadToolkit(std::shared_ptr<Toolkit> toolkit) {
  ThreadToolkitSlot() = std::move(toolkit);
}

void SetDefaultToolkitFactory(ToolkitFactory factory) {
  default_factory.store(factory);
}

}  // namespace kelmacc::ui
