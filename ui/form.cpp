/*
 * Provides the part of forms that does not depend on a toolkit: parsing and printing control ids,
 * building and searching layouts, delivering events to a handler, and finding the toolkit that
 * shows windows. Events pass through Guarded, which turns an Error thrown by the handler into a
 * message on the form. The toolkit is held per thread and made on first use by a factory that all
 * threads share.
 */
#include "ui/form.h"

#include <atomic>
#include <charconv>
#include <utility>

#include "base/error.h"

namespace kelmacc::ui {
namespace {

std::atomic<ToolkitFactory> default_factory{nullptr};

std::shared_ptr<Toolkit>& ThreadToolkitSlot() {
  thread_local std::shared_ptr<Toolkit> toolkit;
  return toolkit;
}

// Exceptions of types other than Error are not caught and pass through to the caller of the
// Deliver function.
template <typename Action>
void Guarded(Form& form, Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    form.ShowMessage(FailureMessage(e));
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
  // The last character is ')' and lies after the '(', so this length cannot drop below zero.
  // "Txt(12)" has size 7 and the '(' at 3, which leaves the 2 characters "12".
  const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  int index = 0;
  const auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // Rejects "Txt()", "Txt(1x)", "Txt(-1)" and a number too large for an int.
  if (digits.empty() || result.ec != std::errc() ||
      result.ptr != digits.data() + digits.size() || index < 0) {
    return std::nullopt;
  }
  return ControlId{std::string(name), index};
}

ControlLayout MakeControl(ControlId id, ControlKind kind, ControlId container,
                          std::string caption, int left, int top, int width,
                          int height, int tab_order) {
  ControlLayout c;
  c.id = std::move(id);
  c.kind = kind;
  c.container = std::move(container);
  c.caption = std::move(caption);
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.tab_order = tab_order;
  return c;
}

// The pointer leads into `controls` and holds until that vector changes; it is null when no
// control has the id.
const ControlLayout* FormLayout::Find(const ControlId& id) const {
  for (const ControlLayout& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::string FailureMessage(const std::exception& error) {
  if (const auto* e = dynamic_cast<const Error*>(&error)) {
    return e->description() + " (error " + std::to_string(e->number()) + ")";
  }
  return error.what();
}

void DeliverLoad(FormHandler& handler, Form& form) {
  Guarded(form, [&] { handler.Load(form); });
}

void DeliverClick(FormHandler& handler, Form& form, const ControlId& id) {
  // Removes the message of an earlier event, so that one showing afterwards comes from this click.
  // DeliverKeyDown does not do this, so typing alone leaves a message standing.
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
  Guarded(form, [&] { handler.KeyDown(form, id, key_code, shift); });
}

Toolkit& CurrentToolkit() {
  std::shared_ptr<Toolkit>& toolkit = ThreadToolkitSlot();
  if (!toolkit) {
    // The thread keeps the toolkit it gets here, so a factory set later reaches only threads that
    // have none yet.
    const ToolkitFactory factory = default_factory.load();
    if (factory != nullptr) toolkit = factory();
  }
  if (!toolkit) {
    throw Error(kToolkitError,
                "No window toolkit is available to show windows");
  }
  return *toolkit;
}

// A null pointer empties the slot, and the next CurrentToolkit() on this thread asks the factory
// again.
void SetThreadToolkit(std::shared_ptr<Toolkit> toolkit) {
  ThreadToolkitSlot() = std::move(toolkit);
}

void SetDefaultToolkitFactory(ToolkitFactory factory) {
  default_factory.store(factory);
}

}  // namespace kelmacc::ui
