/*
 * Runs a scripted user against modal windows without a screen. Queue methods store closures with a
 * description and source position. ShowModal puts a window on the open stack and feeds it actions
 * from the front of the queue until its state reports it unloaded. An action whose handler opens
 * another window re-enters ShowModal, so nested loops share one queue and one stack, and the outer
 * action resumes when the inner window closes. Window methods turn control ids into rows, refuse
 * input while covered, and leave the rest to FormState.
 */
#include "kelmacc/ui/headless/headless_toolkit.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kelmacc/base/error.h"

namespace kelmacc::ui {
namespace {

// Appends the text as a quoted JSON string. Iterating as unsigned char matters: UTF-8 bytes from
// 0x80 up would be negative as a signed char, pass the control-character test and be escaped,
// whereas here they are copied unchanged.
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

}  // namespace

// LayoutCopy is the first base, so the copy exists before FormState binds its reference to it and
// is destroyed after it. Passing the parameter on instead would leave the state referring to the
// caller's layout.
HeadlessWindow::HeadlessWindow(const FormLayout& layout, FormHandler* handler)
    : LayoutCopy{layout}, FormState(LayoutCopy::layout, handler) {}

// Uses FindRow rather than Row, so that an unknown id ends the script with ScriptError instead of
// raising the error Row throws.
size_t HeadlessWindow::Require(const ControlId& id) const {
  if (const std::optional<size_t> row = FindRow(id)) return *row;
  throw ScriptError("Window " + name() + " has no control " + id.Text());
}

// The order of the checks decides the outcome: an unloaded window returns false even for an
// unknown id, while a covered window still throws for one.
bool HeadlessWindow::Click(const ControlId& button) {
  if (unloaded()) return false;
  const size_t row = Require(button);
  if (covered()) return false;
  return FormState::Click(row);
}

bool HeadlessWindow::PickTab(const ControlId& tab_control, int tab) {
  if (unloaded()) return false;
  const size_t row = Require(tab_control);
  if (covered()) return false;
  return FormState::PickTab(row, tab);
}

bool HeadlessWindow::Tap(const ControlId& control) {
  if (unloaded()) return false;
  const size_t row = Require(control);
  if (covered()) return false;
  switch (RowLayout(row).kind) {
    case ControlKind::kButton:
      return FormState::Click(row);
    case ControlKind::kTextField:
      return FocusByUser(row);
    default:
      // Nothing changes here; the result only tells whether the control was there to be clicked.
      return IsShown(row);  // a label, a frame or a tab row's panel
  }
}

void HeadlessWindow::PressKey(int key_code, int shift) {
  if (covered()) return;
  KeyDown(key_code, shift);
}

// Runs no handler. When the window is open in ShowModal, its loop sees the unloaded state after
// the current action and ends.
bool HeadlessWindow::Close() {
  if (unloaded() || covered()) return false;
  CloseBySystem();
  return true;
}

// The queries by id look up through Row, so an unknown id raises its kelmacc::Error, not
// ScriptError.
bool HeadlessWindow::IsEnabled(const ControlId& id) const {
  return IsEnabled(Row(id));
}

bool HeadlessWindow::IsVisible(const ControlId& id) const {
  return IsVisible(Row(id));
}

bool HeadlessWindow::IsShown(const ControlId& id) const {
  return IsShown(Row(id));
}

int HeadlessWindow::Left(const ControlId& id) const { return Left(Row(id)); }

bool HeadlessWindow::HasBorder(const ControlId& id) const {
  return FormState::HasBorder(Row(id));
}

// Controls appear in layout order, keyed by id. No focus and an empty message are both written as
// null.
std::string HeadlessWindow::DumpJson() const {
  std::string out = "{\"window\":";
  AppendJsonString(out, name());
  out += ",\"focus\":";
  if (const auto focused = focus()) {
    AppendJsonString(out, focused->Text());
  } else {
    out += "null";
  }
  out += ",\"message\":";
  if (message().empty()) {
    out += "null";
  } else {
    AppendJsonString(out, message());
  }
  out += ",\"controls\":{";
  for (size_t row = 0; row < size(); ++row) {
    const ControlLayout& control = RowLayout(row);
    if (row > 0) out.push_back(',');
    AppendJsonString(out, control.id.Text());
    out += ":{\"text\":";
    AppendJsonString(out, FormState::Text(row));
    out += ",\"enabled\":";
    out += IsEnabled(row) ? "true" : "false";
    out += ",\"visible\":";
    out += IsVisible(row) ? "true" : "false";
    out += ",\"shown\":";
    out += IsShown(row) ? "true" : "false";
    if (control.kind == ControlKind::kTabControl) {
      out += ",\"tab\":" + std::to_string(FormState::SelectedTab(row));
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
  Push([button](HeadlessWindow& w) { w.Click(button); },
       "click " + button.Text(), where);
}

void HeadlessToolkit::QueueType(std::string text, Where where) {
  // Built before the next statement moves the text into the closure.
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
  // Text and Enter form one action, so both reach the same window, even if typing opens and closes
  // a nested one.
  Push(
      [text = std::move(text)](HeadlessWindow& w) {
        w.Type(text);
        w.PressKey(kKeyEnter);
      },
      std::move(what), where);
}

std::vector<std::string> HeadlessToolkit::Unrun() const {
  std::vector<std::string> unrun;
  for (const Queued& queued : actions_) {
    std::string file = queued.where.file_name();
    // Keeps only what follows the last slash of either kind: "a/b/test.cpp" gives "test.cpp".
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

// At the limit the oldest entry goes first, so a record never exceeds kRecordLimit entries.
void Record(std::vector<std::string>& record, std::string_view entry) {
  if (record.size() >= HeadlessToolkit::kRecordLimit)
    record.erase(record.begin());
  record.emplace_back(entry);
}

}  // namespace

void HeadlessToolkit::ShowModal(const FormLayout& layout,
                                FormHandler& handler) {
  HeadlessWindow window(layout, &handler);
  Record(shown_windows_, layout.name);
  // The window beneath takes no input while this one is open.
  if (!open_.empty()) {
    window.owner_ = open_.back();
    ++window.owner_->covered_;
  }
  open_.push_back(&window);
  // Declared after the window, so it is destroyed first: the owner is uncovered and the pointer
  // popped while the window still exists, also when an exception leaves the loop.
  struct Pop {
    std::vector<HeadlessWindow*>& open;
    ~Pop() {
      if (HeadlessWindow* owner = open.back()->owner_) --owner->covered_;
      open.pop_back();
    }
  } pop{open_};
  // Load comes before the first focus, so the choice sees what the handler enabled or hid. A
  // handler that unloads the window here keeps the loop from running at all.
  DeliverLoad(handler, window);
  window.FocusFirstInTabOrder();
  while (!window.unloaded()) {
    // The source is asked only when the queue is empty, so queued actions always go first.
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
    // Taken off the queue before it runs: the action may open a nested window, whose loop would
    // otherwise find the same action at the front and run it again.
    Queued queued = std::move(actions_.front());
    actions_.pop_front();
    queued.action(window);
  }
}

// Text and owner are recorded together under the same limit, so equal indexes in the two lists
// belong to the same box.
void HeadlessToolkit::ShowMessageBox(std::string_view text) {
  ++message_box_count_;
  Record(message_boxes_, text);
  Record(message_box_owners_, open_.empty()
                                  ? std::string_view()
                                  : std::string_view(open_.back()->name()));
}

}  // namespace kelmacc::ui
