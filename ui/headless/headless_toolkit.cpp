/*
 * Runs form windows without a screen, with a queue of scripted actions in the user's place.
 * ShowModal builds a HeadlessWindow, delivers its load event and feeds it actions until its
 * unloaded flag is set. An action calls the window's user methods, which check that the control
 * takes input, update the state and deliver the event; the handler answers by calling the Form
 * operations on the same window. The focus is an index into the window's controls, or -1 for none.
 * A window opened by a handler draws on the same queue.
 */
#include "ui/headless/headless_toolkit.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/error.h"

namespace kelmacc::ui {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// The key code and shift state a keyboard sends for a typed character.
std::pair<int, int> KeyOf(char c) {
  // 'a' and 'A' give the same key code, 65, and differ in the shift mask. Other characters give
  // their own byte value and no shift.
  if (c >= 'a' && c <= 'z') return {c - 'a' + 'A', 0};
  if (c >= 'A' && c <= 'Z') return {c, kShiftMask};
  return {static_cast<unsigned char>(c), 0};
}

}  // namespace

// The controls point into layout_, the window's own copy, so the caller's layout need not outlive
// the constructor. controls_ gets one entry for each layout row, in the same order, and does not
// change size afterwards, which keeps indexes and references into it valid.
HeadlessWindow::HeadlessWindow(const FormLayout& layout, FormHandler* handler)
    : layout_(layout), handler_(handler) {
  controls_.reserve(layout_.controls.size());
  for (const ControlLayout& control : layout_.controls) {
    std::string text = control.caption;
    // A max_length of 0 means no limit. The limit counts bytes, here as in SetText and
    // InsertTyped.
    if (control.max_length > 0 && text.size() > control.max_length) {
      text.resize(control.max_length);
    }
    controls_.push_back({&control, std::move(text), control.left,
                         control.enabled, control.visible, true,
                         control.selected_tab,
                         layout_.TabIndex(control.id).has_value()});
  }
  for (const ControlLayout* row : layout_.TabOrder()) {
    // A row's distance from the start of the layout's controls is also its index in controls_.
    tab_order_.push_back(static_cast<int>(row - layout_.controls.data()));
  }
}

namespace {

// The same control id, the index compared first: most controls of a window
// share a name ("Txt") and differ by index.
bool SameId(const ControlId& a, const ControlId& b) {
  return a.index == b.index && a.name == b.name;
}

}  // namespace

HeadlessWindow::Control& HeadlessWindow::Get(const ControlId& id) {
  return const_cast<Control&>(std::as_const(*this).Get(id));
}

// Throws an Error for an unknown id, so a handler's mistake ends up as a message on the form.
// Require throws ScriptError instead, which ends the run.
const HeadlessWindow::Control& HeadlessWindow::Get(const ControlId& id) const {
  for (const Control& control : controls_) {
    if (SameId(control.layout->id, id)) return control;
  }
  throw Error(kToolkitError,
              "Window " + layout_.name + " has no control " + id.Text());
}

HeadlessWindow::Control& HeadlessWindow::Require(const ControlId& id) {
  for (Control& control : controls_) {
    if (SameId(control.layout->id, id)) return control;
  }
  throw ScriptError("Window " + layout_.name + " has no control " + id.Text());
}

// Null for a control that lies directly on the window. A container name the window does not have
// throws through Get.
const HeadlessWindow::Control* HeadlessWindow::Container(
    const Control& control) const {
  if (control.layout->container.name.empty()) return nullptr;
  return &Get(control.layout->container);
}

// Climbs from the control to the window, checking at each step that the container is visible and,
// for a tab control, that the page of the child just left is selected. A field on page 1 is not
// shown while page 0 is selected, nor is anything nested inside a frame on that page.
bool HeadlessWindow::IsShown(const ControlId& id) const {
  const Control* control = &Get(id);
  if (!control->visible) return false;
  for (const Control* c = control; c != nullptr;) {
    const Control* parent = Container(*c);
    if (parent == nullptr) break;
    if (!parent->visible) return false;
    if (parent->layout->kind == ControlKind::kTabControl &&
        parent->selected_tab != c->layout->tab_page) {
      return false;
    }
    c = parent;
  }
  return true;
}

// Enabled and shown, and every container enabled.
bool HeadlessWindow::TakesInput(const Control& control) const {
  if (!control.enabled || !IsShown(control.layout->id)) return false;
  for (const Control* c = Container(control); c != nullptr; c = Container(*c)) {
    if (!c->enabled) return false;
  }
  return true;
}

// Controls of other kinds, and those outside the tab order, are refused even when enabled and
// shown.
bool HeadlessWindow::CanTakeFocus(const Control& control) const {
  const ControlKind kind = control.layout->kind;
  return control.in_tab_order &&
         (kind == ControlKind::kTextField || kind == ControlKind::kButton ||
          kind == ControlKind::kTabControl) &&
         TakesInput(control);
}

std::string HeadlessWindow::Text(const ControlId& field) const {
  return Get(field).text;
}

// Text over the limit is cut, not refused, and the handler gets no event.
void HeadlessWindow::SetText(const ControlId& field, std::string_view text) {
  Control& control = Get(field);
  const size_t limit = control.layout->max_length;
  control.text = std::string(
      limit > 0 && text.size() > limit ? text.substr(0, limit) : text);
}

void HeadlessWindow::SetFocus(const ControlId& id) {
  const Control& control = Get(id);
  if (!CanTakeFocus(control)) {
    throw Error(kInvalidArgument, "Invalid procedure call or argument: " +
                                      id.Text() + " cannot take the focus");
  }
  // controls_ is contiguous, so the distance from its start is the control's index.
  focus_ = static_cast<int>(&control - controls_.data());
}

void HeadlessWindow::SetLeft(const ControlId& id, int twips) {
  Get(id).left = twips;
}

void HeadlessWindow::SetVisible(const ControlId& id, bool visible) {
  Get(id).visible = visible;
  // Checked after every change, not just for the focused control itself, because hiding a
  // container also hides what is inside it. The focus is dropped, not moved on.
  if (focus_ >= 0 && !CanTakeFocus(controls_[focus_])) focus_ = -1;
}

void HeadlessWindow::SetBorderNone(const ControlId& id) {
  Get(id).border = false;
}

void HeadlessWindow::SetEnabled(const ControlId& id, bool enabled) {
  Get(id).enabled = enabled;
  // Disabling a container takes input from the controls inside it, so the focus is checked here as
  // well.
  if (focus_ >= 0 && !CanTakeFocus(controls_[focus_])) focus_ = -1;
}

std::string HeadlessWindow::Caption(const ControlId& id) const {
  return Get(id).text;
}

int HeadlessWindow::SelectedTab(const ControlId& id) const {
  return Get(id).selected_tab;
}

// Only sets the flag. The window object lives on until ShowModal leaves its loop, so a handler can
// go on using the form after this call.
void HeadlessWindow::Unload() { unloaded_ = true; }

void HeadlessWindow::ShowMessage(std::string_view text) { message_ = text; }

void HeadlessWindow::FocusFirstInTabOrder() {
  focus_ = -1;
  for (int i : tab_order_) {
    if (CanTakeFocus(controls_[i])) {
      focus_ = i;
      return;
    }
  }
}

// True means that the click was taken, even if the handler then failed and left a message.
bool HeadlessWindow::Click(const ControlId& id) {
  if (unloaded_) return false;
  Control& control = Require(id);
  if (control.layout->kind != ControlKind::kButton || !TakesInput(control)) {
    return false;
  }
  // The focus moves before the handler runs, so the handler can move it elsewhere. A button
  // outside the tab order is clicked without taking the focus.
  if (CanTakeFocus(control))
    focus_ = static_cast<int>(&control - controls_.data());
  if (handler_ != nullptr) DeliverClick(*handler_, *this, id);
  return true;
}

bool HeadlessWindow::PickTab(const ControlId& id, int tab) {
  if (unloaded_) return false;
  Control& control = Require(id);
  if (control.layout->kind != ControlKind::kTabControl ||
      !TakesInput(control) || tab < 0 ||
      tab >= static_cast<int>(control.layout->tabs.size())) {
    return false;
  }
  const int previous = control.selected_tab;
  // Changed before the event, so SelectedTab() already gives the new tab in the handler and the
  // old one arrives as an argument. Picking the tab already selected delivers the event too, with
  // both equal.
  control.selected_tab = tab;
  // The focus goes to the tab control itself, as it could otherwise stay on a control of the page
  // just left.
  focus_ = static_cast<int>(&control - controls_.data());
  if (handler_ != nullptr) DeliverTabClick(*handler_, *this, id, previous);
  return true;
}

void HeadlessWindow::InsertTyped(Control& field, char c) {
  const size_t limit = field.layout->max_length;
  if (limit == 0 || field.text.size() < limit) field.text.push_back(c);
}

void HeadlessWindow::Type(std::string_view text) {
  for (char c : text) {
    // Looked up afresh for each character, because the handler may unload the window or move the
    // focus in between. If it moves the focus at the third key, the third character still goes to
    // the old field and the fourth to the new one.
    if (unloaded_ || focus_ < 0) return;
    Control* field = &controls_[focus_];
    // Characters typed on a button or a tab control are dropped without an event.
    if (field->layout->kind != ControlKind::kTextField) continue;
    // Each byte counts as one key, so a character outside ASCII sends several key downs.
    const auto [key_code, shift] = KeyOf(c);
    if (handler_ != nullptr) {
      DeliverKeyDown(*handler_, *this, field->layout->id, key_code, shift);
    }
    // The character goes to the field that had the focus at key down.
    if (!unloaded_ && TakesInput(*field)) InsertTyped(*field, c);
  }
}

void HeadlessWindow::PressKey(int key_code, int shift) {
  if (unloaded_) return;
  if (key_code == kKeyTab) {
    // The controls that can take the focus right now form a ring. With 2, 5 and 7 in it, Tab goes
    // from 7 to 2 and Shift+Tab from 2 to 7. The Tab key is not delivered to the handler.
    std::vector<int> order;
    for (int i : tab_order_) {
      if (CanTakeFocus(controls_[i])) order.push_back(i);
    }
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), focus_);
    const bool backwards = (shift & kShiftMask) != 0;
    // Without a focus in the ring, Tab enters at its first control and Shift+Tab at its last.
    if (at == order.end()) {
      focus_ = backwards ? order.back() : order.front();
    } else if (backwards) {
      focus_ = at == order.begin() ? order.back() : *(at - 1);
    } else {
      focus_ = (at + 1 == order.end()) ? order.front() : *(at + 1);
    }
    return;
  }
  if (focus_ < 0) return;
  const Control& field = controls_[focus_];
  // The handler gets the key, but the window itself does nothing with it: Enter presses no button
  // and no text is edited.
  if (field.layout->kind == ControlKind::kTextField && handler_ != nullptr) {
    DeliverKeyDown(*handler_, *this, field.layout->id, key_code, shift);
  }
}

void HeadlessWindow::CloseBySystem() { unloaded_ = true; }

std::optional<ControlId> HeadlessWindow::focus() const {
  if (focus_ < 0) return std::nullopt;
  return controls_[focus_].layout->id;
}

bool HeadlessWindow::IsEnabled(const ControlId& id) const {
  return Get(id).enabled;
}

bool HeadlessWindow::IsVisible(const ControlId& id) const {
  return Get(id).visible;
}

int HeadlessWindow::Left(const ControlId& id) const { return Get(id).left; }

bool HeadlessWindow::HasBorder(const ControlId& id) const {
  return Get(id).border;
}

// Controls come in layout order, keyed by ControlId::Text(). "enabled" and "visible" are the
// control's own settings, while "shown" also takes its containers into account. An empty message
// is written as null.
std::string HeadlessWindow::DumpJson() const {
  std::string out = "{\"window\":";
  AppendJsonString(out, layout_.name);
  out += ",\"focus\":";
  if (const auto focused = focus()) {
    AppendJsonString(out, focused->Text());
  } else {
    out += "null";
  }
  out += ",\"message\":";
  if (message_.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, message_);
  }
  out += ",\"controls\":{";
  bool first = true;
  for (const Control& control : controls_) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, control.layout->id.Text());
    out += ":{\"text\":";
    AppendJsonString(out, control.text);
    out += ",\"enabled\":";
    out += control.enabled ? "true" : "false";
    out += ",\"visible\":";
    out += control.visible ? "true" : "false";
    out += ",\"shown\":";
    out += IsShown(control.layout->id) ? "true" : "false";
    if (control.layout->kind == ControlKind::kTabControl) {
      out += ",\"tab\":" + std::to_string(control.selected_tab);
    }
    out.push_back('}');
  }
  out += "}}";
  return out;
}

void HeadlessToolkit::Push(Action action, std::string what, Where where) {
  actions_.push_back({std::move(action), std::move(what), where});
}

void HeadlessToolkit::Queue(Action action, Where where) {
  Push(std::move(action), "an action", where);
}

void HeadlessToolkit::QueueClick(const ControlId& button, Where where) {
  // The result of Click is dropped, so a click on a disabled or hidden button passes silently,
  // whereas a name the window does not have ends the run.
  Push([button](HeadlessWindow& w) { w.Click(button); },
       "click " + button.Text(), where);
}

void HeadlessToolkit::QueueType(std::string text, Where where) {
  // Built before the next statement moves `text` away.
  std::string what = "type \"" + text + "\"";
  Push([text = std::move(text)](HeadlessWindow& w) { w.Type(text); },
       std::move(what), where);
}

void HeadlessToolkit::QueueKey(int key_code, int shift, Where where) {
  Push([=](HeadlessWindow& w) { w.PressKey(key_code, shift); },
       "key " + std::to_string(key_code), where);
}

void HeadlessToolkit::QueuePickTab(const ControlId& tab_control, int tab,
                                   Where where) {
  Push([=](HeadlessWindow& w) { w.PickTab(tab_control, tab); },
       "pick tab " + std::to_string(tab) + " of " + tab_control.Text(), where);
}

void HeadlessToolkit::QueueSwipe(std::string text, Where where) {
  std::string what = "swipe \"" + text + "\"";
  Push(
      [text = std::move(text)](HeadlessWindow& w) {
        // Both steps are one action and so go to the same window. Enter goes to the control
        // focused after the text; if the handler unloaded the window meanwhile, PressKey does
        // nothing.
        w.Type(text);
        w.PressKey(kKeyEnter);
      },
      std::move(what), where);
}

std::vector<std::string> HeadlessToolkit::Unrun() const {
  std::vector<std::string> unrun;
  for (const Queued& queued : actions_) {
    std::string file = queued.where.file_name();
    // Keeps the file name alone, whichever slash the compiler wrote: "a/b/test.cpp" becomes
    // "test.cpp".
    if (const size_t slash = file.find_last_of("/\\");
        slash != std::string::npos) {
      file.erase(0, slash + 1);
    }
    unrun.push_back(queued.what + ", queued at " + file + ":" +
                    std::to_string(queued.where.line()));
  }
  return unrun;
}

namespace {

void Record(std::vector<std::string>& record, std::string_view entry) {
  // At the limit the oldest entry makes room, so the 65th entry pushes out the first.
  if (record.size() >= HeadlessToolkit::kRecordLimit)
    record.erase(record.begin());
  record.emplace_back(entry);
}

}  // namespace

void HeadlessToolkit::ShowModal(const FormLayout& layout,
                                FormHandler& handler) {
  HeadlessWindow window(layout, &handler);
  Record(shown_windows_, layout.name);
  open_.push_back(&window);
  // Takes the window off open_ on every way out, including a ScriptError, since the pointer would
  // otherwise outlive the window.
  struct Pop {
    std::vector<HeadlessWindow*>& open;
    ~Pop() { open.pop_back(); }
  } pop{open_};
  DeliverLoad(handler, window);
  // Runs after the load handler so that it sees what the handler hid or disabled. It starts
  // afresh, whatever focus the handler set.
  window.FocusFirstInTabOrder();
  while (!window.unloaded()) {
    // The source is asked only when the queue is empty, and for one action at a time, so queued
    // actions go first.
    if (actions_.empty() && source_) {
      if (std::optional<Action> next = source_()) {
        actions_.push_back(
            {std::move(*next), "an action of the source", Where::current()});
      }
    }
    if (actions_.empty()) {
      throw ScriptError("The script ended while window " + layout.name +
                        " is still open");
    }
    // Taken off the queue before it runs, because the action may open another window whose
    // ShowModal draws on the same queue. With a click that opens a window, then a typed text and a
    // click on its button queued, the inner loop runs the last two, and this loop goes on once the
    // inner window is unloaded.
    Queued queued = std::move(actions_.front());
    actions_.pop_front();
    queued.action(window);
  }
}

// Returns at once and uses up no queued action. Both records get one entry per box and share one
// limit, so entries at the same index belong together.
void HeadlessToolkit::ShowMessageBox(std::string_view text) {
  Record(message_boxes_, text);
  Record(message_box_owners_, open_.empty()
                                  ? std::string_view()
                                  : std::string_view(open_.back()->name()));
}

}  // namespace kelmacc::ui
