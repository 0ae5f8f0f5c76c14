#include "kelmacc/ui/form_state.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kelmacc/base/error.h"

namespace kelmacc::ui {
namespace {

// The length of the UTF-8 sequence that starts with `lead`; 1 for a byte
// that starts none, so that a broken text still moves on byte by byte.
size_t SequenceLength(unsigned char lead) {
  // The ranges leave out 0xC0, 0xC1 and everything from 0xF5 up, which valid UTF-8 never contains.
  // 0xF5 fails this test and gets 1 from the next one; continuation bytes (0x80 to 0xBF) fall
  // through to the last line.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The next character of `text` from `at`: its bytes (a whole sequence, or
// one byte where the sequence is broken).
std::string_view NextCharacter(std::string_view text, size_t at) {
  const size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
  // A sequence cut off by the end of the text counts as broken. The result is never empty, so
  // loops that advance by its size come to an end; `at` must lie inside the text.
  if (length == 1 || at + length > text.size()) return text.substr(at, 1);
  for (size_t i = 1; i < length; ++i) {
    // Continuation bytes have the bit form 10xxxxxx. For the bytes E2 41 42 the check fails at 41,
    // so E2 is returned alone and 41 is read next as a character of its own.
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
      return text.substr(at, 1);
    }
  }
  return text.substr(at, length);
}

// UTF-16 units of one character as NextCharacter gives it: a four-byte
// sequence is a surrogate pair; a broken byte becomes U+FFFD, one unit.
size_t Units(std::string_view character) {
  return character.size() == 4 ? 2 : 1;
}

// The key code and shift state a keyboard sends for a typed character; 0
// for a character no key of the keyboard types.
std::pair<int, int> KeyOf(std::string_view character) {
  if (character.size() != 1) return {0, 0};
  const char c = character[0];
  // Both cases of a letter share the capital's code: 'a' gives 65 without shift, 'A' gives 65 with
  // kShiftMask.
  if (c >= 'a' && c <= 'z') return {c - 'a' + 'A', 0};
  if (c >= 'A' && c <= 'Z') return {c, kShiftMask};
  return {static_cast<unsigned char>(c), 0};
}

// The same control id, the index compared first: most controls of a window
// share a name ("TXT") and differ by index. The names are a few bytes long:
// compared here rather than through a call to memcmp.
bool SameId(const ControlId& a, const ControlId& b) {
  if (a.index != b.index || a.name.size() != b.name.size()) return false;
  for (size_t i = 0; i < a.name.size(); ++i) {
    if (a.name[i] != b.name[i]) return false;
  }
  return true;
}

// A control id's hash for the table of rows: FNV-1a over the name's bytes,
// then the index, the high bits folded into the low ones the table uses.
uint32_t HashOf(const ControlId& id) {
  uint32_t hash = 2166136261u;
  for (const char c : id.name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  hash = (hash ^ static_cast<uint32_t>(id.index)) * 16777619u;
  return hash ^ (hash >> 16);
}

// The row of `id` in a table of rows made as FormState makes it (open
// addressing on HashOf), or -1.
int SlotRow(const std::vector<int>& slots, const FormLayout& layout,
            const ControlId& id) {
  const size_t mask = slots.size() - 1;
  for (size_t at = HashOf(id) & mask;; at = (at + 1) & mask) {
    const int row = slots[at];
    if (row < 0 || SameId(layout.controls[row].id, id)) return row;
  }
}

// Row()'s error, out of line: the lookup itself stays small.
[[noreturn]] [[gnu::noinline]] void ThrowNoControl(const std::string& window,
                                                   const ControlId& id) {
  throw Error(kToolkitError,
              "Window " + window + " has no control " + id.Text());
}

bool CanEverTakeFocus(ControlKind kind) {
  return kind == ControlKind::kTextField || kind == ControlKind::kButton ||
         kind == ControlKind::kTabControl;
}

}  // namespace

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) {
    const std::string_view character = NextCharacter(utf8, at);
    units += Units(character);
    at += character.size();
  }
  return units;
}

std::string_view CutToUtf16Units(std::string_view utf8, size_t limit) {
  // No character has more UTF-16 units than bytes.
  if (limit == 0 || utf8.size() <= limit) return utf8;
  size_t units = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    const std::string_view character = NextCharacter(utf8, at);
    if (units + Units(character) > limit) break;
    units += Units(character);
    at += character.size();
  }
  return utf8.substr(0, at);
}

Font MessageFont(const FormLayout& layout) {
  return {layout.font.face, MessageLook::kPoints, layout.font.bold};
}

FormState::FormState(const FormLayout& layout, FormHandler* handler)
    : layout_(layout), handler_(handler) {
  size_t slots = 8;
  while (slots < 2 * layout_.controls.size()) slots *= 2;
  row_slots_.assign(slots, -1);
  for (size_t row = 0; row < layout_.controls.size(); ++row) {
    const ControlId& id = layout_.controls[row].id;
    for (size_t at = HashOf(id) & (slots - 1);; at = (at + 1) & (slots - 1)) {
      if (row_slots_[at] < 0) {
        row_slots_[at] = static_cast<int>(row);
        break;
      }
      if (SameId(layout_.controls[row_slots_[at]].id, id)) break;
    }
  }
  controls_.reserve(layout_.controls.size());
  for (const ControlLayout& control : layout_.controls) {
    int container = -1;
    if (!control.container.name.empty()) {
      const size_t row = Row(control.container);
      if (row >= controls_.size()) {
        throw Error(kToolkitError, "Window " + layout_.name + ": " +
                                       control.id.Text() +
                                       " lies in a container listed after it");
      }
      container = static_cast<int>(row);
    }
    controls_.push_back(
        {std::string(CutToUtf16Units(control.caption, control.max_length)),
         control.left, control.enabled, control.visible, true,
         control.selected_tab, layout_.TabIndex(control.id).has_value(),
         container});
  }
  for (const ControlLayout* row : layout_.TabOrder()) {
    tab_order_.push_back(static_cast<size_t>(row - layout_.controls.data()));
  }
}

std::optional<size_t> FormState::FindRow(const ControlId& id) const {
  const int row = SlotRow(row_slots_, layout_, id);
  if (row < 0) return std::nullopt;
  return static_cast<size_t>(row);
}

size_t FormState::Row(const ControlId& id) const {
  const int row = SlotRow(row_slots_, layout_, id);
  if (row < 0) ThrowNoControl(layout_.name, id);
  return static_cast<size_t>(row);
}

// Call it after the new value is stored. Without a painter the change is dropped and not replayed
// when one is set later, so a backend has to read the starting state itself.
void FormState::Notify(size_t row, unsigned changes) {
  if (painter_ != nullptr && changes != 0) {
    painter_->ControlChanged(row, changes);
  }
}

bool FormState::IsShown(size_t row) const {
  if (!controls_[row].visible) return false;
  for (size_t at = row; controls_[at].container >= 0;) {
    const size_t parent = static_cast<size_t>(controls_[at].container);
    if (!controls_[parent].visible) return false;
    // Each step compares the page of the control just left with the page its parent has selected.
    // For a field in a frame on page 1, it is the frame's tab_page that counts at the tab control,
    // not the field's.
    if (layout_.controls[parent].kind == ControlKind::kTabControl &&
        controls_[parent].selected_tab != layout_.controls[at].tab_page) {
      return false;
    }
    at = parent;
  }
  return true;
}

bool FormState::TakesInput(size_t row) const {
  if (!IsShown(row)) return false;
  // Starts at the control itself and climbs to the window, so one disabled container blocks
  // everything inside it.
  for (int at = static_cast<int>(row); at >= 0; at = controls_[at].container) {
    if (!controls_[at].enabled) return false;
  }
  return true;
}

bool FormState::CanTakeFocus(size_t row) const {
  return controls_[row].in_tab_order &&
         CanEverTakeFocus(layout_.controls[row].kind) && TakesInput(row);
}

// Take this snapshot before changing a visible setting or a selected page; afterwards IsShown()
// can no longer tell the old state.
std::vector<bool> FormState::ShownRows() const {
  std::vector<bool> shown(controls_.size());
  for (size_t row = 0; row < controls_.size(); ++row) shown[row] = IsShown(row);
  return shown;
}

// All focus changes pass through here, and the painter hears only of real ones. The row is not
// checked, so callers test CanTakeFocus() first.
void FormState::SetFocusRow(std::optional<size_t> row) {
  const int next = row ? static_cast<int>(*row) : -1;
  if (next == focus_) return;
  focus_ = next;
  if (painter_ != nullptr) painter_->FocusChanged(row);
}

void FormState::AfterVisibilityChange(const std::vector<bool>& shown_before) {
  for (size_t row = 0; row < controls_.size(); ++row) {
    if (IsShown(row) != shown_before[row]) Notify(row, kShown);
  }
  if (focus_ < 0 || CanTakeFocus(static_cast<size_t>(focus_))) return;
  // The next control after the holder in tab order that can take the focus.
  const auto at = std::find(tab_order_.begin(), tab_order_.end(),
                            static_cast<size_t>(focus_));
  std::optional<size_t> next;
  if (at != tab_order_.end()) {
    const size_t start = static_cast<size_t>(at - tab_order_.begin());
    for (size_t step = 1; step < tab_order_.size(); ++step) {
      // Walks on from the old holder and wraps once: with four entries and the holder at position
      // 2, it tries 3, 0 and 1. Starting at step 1 leaves out the holder, which has just failed
      // the test.
      const size_t candidate = tab_order_[(start + step) % tab_order_.size()];
      if (CanTakeFocus(candidate)) {
        next = candidate;
        break;
      }
    }
  }
  // With no candidate found, `next` is still empty and the window is left without a focus.
  SetFocusRow(next);
}

std::string FormState::Text(const ControlId& field) const {
  return controls_[Row(field)].text;
}

void FormState::SetText(const ControlId& field, std::string_view text) {
  const size_t row = Row(field);
  const ControlLayout& control = layout_.controls[row];
  if (control.kind != ControlKind::kTextField) {
    throw Error(kToolkitError, "Window " + layout_.name + ": " + field.Text() +
                                   " is not a text field");
  }
  const std::string_view kept = CutToUtf16Units(text, control.max_length);
  // Compares the cut text, so setting an overlong text again causes no second report.
  if (controls_[row].text == kept) return;
  controls_[row].text = kept;
  Notify(row, kText);
}

void FormState::SetFocus(const ControlId& control) {
  const size_t row = Row(control);
  if (!CanTakeFocus(row)) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: " + control.Text() +
                    " cannot take the focus");
  }
  SetFocusRow(row);
}

void FormState::SetLeft(const ControlId& control, int twips) {
  const size_t row = Row(control);
  if (controls_[row].left == twips) return;
  controls_[row].left = twips;
  Notify(row, kLeft);
}

// The control's own setting and what is shown are reported apart: inside a hidden container
// kVisible is sent without kShown, while hiding a frame sends kShown for each row in it that was
// shown.
void FormState::SetVisible(const ControlId& control, bool visible) {
  const size_t row = Row(control);
  if (controls_[row].visible == visible) return;
  const std::vector<bool> shown = ShownRows();
  controls_[row].visible = visible;
  Notify(row, kVisible);
  AfterVisibilityChange(shown);
}

// Works one way, as nothing here turns a border on again. A control that is not a frame is ignored
// without an error, but an unknown id throws in Row().
void FormState::SetBorderNone(const ControlId& frame) {
  const size_t row = Row(frame);
  if (layout_.controls[row].kind != ControlKind::kFrame ||
      !controls_[row].border) {
    return;
  }
  controls_[row].border = false;
  Notify(row, kBorder);
}

void FormState::SetEnabled(const ControlId& control, bool enabled) {
  const size_t row = Row(control);
  if (controls_[row].enabled == enabled) return;
  controls_[row].enabled = enabled;
  // Only this row is reported. Controls inside a disabled container keep their own setting,
  // although TakesInput() now refuses them.
  Notify(row, kEnabled);
  // Enabling shows nothing and hides nothing, but the focus may have to
  // move on.
  AfterVisibilityChange(ShownRows());
}

std::string FormState::Caption(const ControlId& button) const {
  return controls_[Row(button)].text;
}

int FormState::SelectedTab(const ControlId& tab_control) const {
  const size_t row = Row(tab_control);
  if (layout_.controls[row].kind != ControlKind::kTabControl) {
    throw Error(kToolkitError, "Window " + layout_.name + ": " +
                                   tab_control.Text() + " has no tabs");
  }
  return controls_[row].selected_tab;
}

// Only marks the window as unloaded; the object and its values stay readable. A second call does
// nothing, so the painter is told once.
void FormState::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  if (painter_ != nullptr) painter_->Unloaded();
}

void FormState::ShowMessage(std::string_view text) {
  if (message_ == text) return;
  message_ = text;
  if (painter_ != nullptr) painter_->MessageChanged();
}

bool FormState::Click(size_t row) {
  if (unloaded_ || layout_.controls[row].kind != ControlKind::kButton ||
      !TakesInput(row)) {
    return false;
  }
  // A button outside the tab order can still be clicked; it then leaves the focus where it is.
  if (CanTakeFocus(row)) SetFocusRow(row);
  if (handler_ != nullptr) {
    DeliverClick(*handler_, *this, layout_.controls[row].id);
  }
  return true;
}

bool FormState::PickTab(size_t row, int tab) {
  const ControlLayout& control = layout_.controls[row];
  if (unloaded_ || control.kind != ControlKind::kTabControl ||
      !TakesInput(row) || tab < 0 ||
      tab >= static_cast<int>(control.tabs.size())) {
    return false;
  }
  // The handler receives the page selected before the click; when the selected tab is clicked
  // again, that equals the current one.
  const int previous = controls_[row].selected_tab;
  if (previous != tab) {
    // Must come before selected_tab changes, because IsShown() reads it.
    const std::vector<bool> shown = ShownRows();
    controls_[row].selected_tab = tab;
    Notify(row, kSelectedTab);
    for (size_t r = 0; r < controls_.size(); ++r) {
      if (IsShown(r) != shown[r]) Notify(r, kShown);
    }
  }
  // The tab control takes the focus before the handler runs: a handler that
  // puts it elsewhere wins.
  if (CanTakeFocus(row)) SetFocusRow(row);
  if (handler_ != nullptr) {
    DeliverTabClick(*handler_, *this, control.id, previous);
  }
  return true;
}

void FormState::KeyDown(int key_code, int shift) {
  if (unloaded_) return;
  // Handled before the focus check, so Tab also works when no control has the focus, and the
  // key-down handler never sees it.
  if (key_code == kKeyTab) {
    MoveFocus((shift & kShiftMask) != 0);
    return;
  }
  if (focus_ < 0) return;
  const ControlLayout& control = layout_.controls[focus_];
  if (control.kind == ControlKind::kTextField && handler_ != nullptr) {
    DeliverKeyDown(*handler_, *this, control.id, key_code, shift);
  }
}

void FormState::InsertTyped(size_t row, std::string_view character) {
  const size_t limit = layout_.controls[row].max_length;
  std::string& text = controls_[row].text;
  // A character that does not fit is refused whole: a field with limit 5 that holds 4 units
  // rejects a surrogate pair (4 + 2 = 6) but still takes a plain letter.
  if (limit > 0 && Utf16Length(text) + Units(character) > limit) return;
  text += character;
  Notify(row, kText);
}

void FormState::Type(std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    const std::string_view character = NextCharacter(utf8, at);
    // Advanced before anything can skip the rest of the loop body, or `continue` would read the
    // same character forever.
    at += character.size();
    // Checked for every character, since the handler for the previous one may have moved the focus
    // or unloaded the window. If the handler for the "a" of "ab" moves the focus to another field,
    // "a" goes to the old field and "b" to the new one.
    if (unloaded_ || focus_ < 0) return;
    const size_t row = static_cast<size_t>(focus_);
    if (layout_.controls[row].kind != ControlKind::kTextField) continue;
    const auto [key_code, shift] = KeyOf(character);
    if (handler_ != nullptr) {
      DeliverKeyDown(*handler_, *this, layout_.controls[row].id, key_code,
                     shift);
    }
    // The character goes to the field that had the focus at key down.
    if (!unloaded_ && TakesInput(row)) InsertTyped(row, character);
  }
}

// Runs no key-down handler, and returns true also when the text had to be cut.
bool FormState::TextEdited(size_t row, std::string_view text) {
  if (unloaded_ || layout_.controls[row].kind != ControlKind::kTextField ||
      !TakesInput(row)) {
    return false;
  }
  const std::string_view kept =
      CutToUtf16Units(text, layout_.controls[row].max_length);
  // Reported also to the backend that made the edit when the text was cut
  // to the maximum length, even to what the state held already: the widget
  // holds more.
  if (controls_[row].text != kept || kept.size() != text.size()) {
    controls_[row].text = kept;
    Notify(row, kText);
  }
  return true;
}

bool FormState::FocusByUser(size_t row) {
  if (unloaded_ || !CanTakeFocus(row)) return false;
  SetFocusRow(row);
  return true;
}

void FormState::MoveFocus(bool backwards) {
  if (unloaded_) return;
  // Built anew on each call, because any handler may have hidden or disabled controls since the
  // last one. If it stays empty, the focus is left as it is.
  std::vector<size_t> order;
  for (size_t row : tab_order_) {
    if (CanTakeFocus(row)) order.push_back(row);
  }
  if (order.empty()) return;
  const auto at =
      std::find(order.begin(), order.end(), static_cast<size_t>(focus_));
  if (focus_ < 0 || at == order.end()) {
    SetFocusRow(backwards ? order.back() : order.front());
  } else if (backwards) {
    // Wraps at both ends: with rows 4, 7 and 9 in order, going back from 4 leads to 9, and going
    // forward from 9 leads to 4.
    SetFocusRow(at == order.begin() ? order.back() : *(at - 1));
  } else {
    SetFocusRow(at + 1 == order.end() ? order.front() : *(at + 1));
  }
}

void FormState::FocusFirstInTabOrder() {
  for (size_t row : tab_order_) {
    if (CanTakeFocus(row)) {
      SetFocusRow(row);
      return;
    }
  }
  SetFocusRow(std::nullopt);
}

void FormState::CloseBySystem() { Unload(); }

std::optional<size_t> FormState::focus_row() const {
  if (focus_ < 0) return std::nullopt;
  return static_cast<size_t>(focus_);
}

std::optional<ControlId> FormState::focus() const {
  if (focus_ < 0) return std::nullopt;
  return layout_.controls[focus_].id;
}

// Both margins count on both sides: 2 * 120 + 2 * 90 = 420 twips, so a client width of 6000 leaves
// 5580.
int FormState::MessageTextWidth() const {
  return layout_.client_width - 2 * MessageLook::kOuterMarginTwips -
         2 * MessageLook::kInnerMarginTwips;
}

// A message area in the layout wins and ignores the box height. Otherwise a box 500 high in a
// client area of 6000 by 4000 gives {120, 3380, 5760, 500}.
FormLayout::Area FormState::MessagePlace(int box_height_twips) const {
  if (layout_.message_area) return *layout_.message_area;
  const int margin = MessageLook::kOuterMarginTwips;
  return {margin, layout_.client_height - margin - box_height_twips,
          layout_.client_width - 2 * margin, box_height_twips};
}

}  // namespace kelmacc::ui
