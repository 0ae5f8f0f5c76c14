// The form model: windows as layout tables plus handler classes.
//
// A FormLayout describes a window the way a form file does (controls, kinds,
// containers, captions, twips geometry, fonts, colours, alignment, initial
// states, maximum lengths, tab order, pictures). A FormHandler reacts to the
// window's events and works on the live window only through the operations of
// Form, so the same handler runs on every toolkit. A Toolkit turns a layout
// into a live window and runs it modally.
//
// Nothing here touches a GUI toolkit type. Everything runs on the thread that
// shows the window.
#ifndef KELMACC_UI_FORM_H_
#define KELMACC_UI_FORM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/api.h"
#include "kelmacc/base/error.h"

namespace kelmacc::ui {

// A control by name, and by element index for members of a control array
// (kNoIndex otherwise): {"TXT", 5} is TXT(5), {"CARDNO"} is CARDNO.
struct KELMACC_API ControlId {
  static constexpr int kNoIndex = -1;
  std::string name = {};
  int index = kNoIndex;

  // "TXT(5)" or "CARDNO".
  std::string Text() const;
  // Reads "TXT(5)" or "CARDNO"; nothing for any other text.
  static std::optional<ControlId> Parse(std::string_view text);
  bool operator==(const ControlId&) const = default;
};

enum class ControlKind { kFrame, kLabel, kTextField, kButton, kTabControl };
enum class Alignment { kLeft, kCenter, kRight };
enum class Picture { kNone, kGreenTick, kRedCross };

struct KELMACC_API Font {
  std::string face = {};
  double points = 0;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

struct KELMACC_API Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};

// A colour setting: none (the toolkit's default), an RGB colour, or the
// system's button-face colour.
struct KELMACC_API ColorSetting {
  enum class Kind { kDefault, kRgb, kButtonFace };
  Kind kind = Kind::kDefault;
  Color rgb = {};
  static ColorSetting Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return {Kind::kRgb, {r, g, b}};
  }
  static ColorSetting ButtonFace() { return {Kind::kButtonFace, {}}; }
};

// One row of a window's layout table. The fields are in the order of a
// layout table's columns, so a row reads as designated initializers:
//   {.id = kCardNo, .kind = ControlKind::kTextField, .container = kFrame5,
//    .left = 120, .top = 240, .width = 3135, .height = 495, .max_length = 15}
struct KELMACC_API ControlLayout {
  ControlId id = {};
  ControlKind kind = ControlKind::kLabel;
  // The container: the window (empty name), a frame, or a tab control, in
  // which case `tab_page` says on which of its pages the control lies.
  ControlId container = {};
  int tab_page = -1;
  // A button's or label's caption, a text field's initial text.
  std::string caption = {};
  // Twips, within the container's client area.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::optional<Font> font = {};  // nothing: the window's font
  ColorSetting fore_color = {};
  ColorSetting back_color = {};
  Alignment alignment = Alignment::kLeft;
  bool enabled = true;
  bool visible = true;
  // Text fields: the most characters the field holds; 0 is no limit.
  size_t max_length = 0;
  Picture picture = Picture::kNone;
  // Tab controls: the captions of the tabs and the selected one.
  std::vector<std::string> tabs = {};
  int selected_tab = 0;
};

struct KELMACC_API FormLayout {
  enum class Border { kFixed, kSizable };
  std::string name = {};
  std::string caption = {};
  int client_width = 0;  // twips
  int client_height = 0;
  Font font = {};  // empty face: the toolkit's default font
  bool title_bar = true;
  bool control_box = true;  // system menu and close box
  Border border = Border::kFixed;
  bool centered = false;  // otherwise the system chooses the position
  // Where a failed handler's message shows, in twips of the window's client
  // area; nothing: along the bottom edge.
  struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Area> message_area = {};
  std::vector<ControlLayout> controls = {};
  // The controls that can take the keyboard focus, first to last. A control
  // not named here never takes the focus.
  std::vector<ControlId> tab_order = {};

  // The control's layout; nullptr when the window has no such control.
  const ControlLayout* Find(const ControlId& id) const;
  // The rows of `tab_order`, first to last: the order in which Tab moves the
  // focus and in which the focus is placed when the window opens. Throws
  // kelmacc::Error when `tab_order` names a control the window does not have
  // or names one twice.
  std::vector<const ControlLayout*> TabOrder() const;
  // The control's place in `tab_order`; nothing for a control not in it.
  std::optional<size_t> TabIndex(const ControlId& id) const;
};

// The toolkit operations a handler may use on its live window. Every operation
// names a control of the window's layout; naming any other control is a
// programming fault and throws kelmacc::Error.
class KELMACC_API Form {
 public:
  virtual ~Form() = default;
  virtual std::string Text(const ControlId& field) const = 0;
  // Keeps only the first max-length characters of `text`.
  virtual void SetText(const ControlId& field, std::string_view text) = 0;
  virtual void SetFocus(const ControlId& control) = 0;
  virtual void SetLeft(const ControlId& control, int twips) = 0;
  virtual void SetVisible(const ControlId& control, bool visible) = 0;
  // A frame without frame line and caption area.
  virtual void SetBorderNone(const ControlId& frame) = 0;
  virtual void SetEnabled(const ControlId& control, bool enabled) = 0;
  virtual std::string Caption(const ControlId& button) const = 0;
  virtual int SelectedTab(const ControlId& tab_control) const = 0;
  // Unloads the window; the modal showing returns once the handler ends.
  virtual void Unload() = 0;
  // Shows a message inside the window (the orderly report of a failed
  // handler) until the next click; the empty text removes it.
  virtual void ShowMessage(std::string_view text) = 0;
};

// Virtual-key codes and shift bits as key-down events carry them.
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;

// A window's event handlers. Handlers that fail throw kelmacc::Error; the
// toolkit delivers events through Deliver* below, which shows the error in the
// window and keeps it open.
class KELMACC_API FormHandler {
 public:
  virtual ~FormHandler() = default;
  virtual void Load(Form&) {}
  virtual void Click(Form&, const ControlId&) {}
  // The user picked a tab; `previous_tab` is the tab selected before.
  virtual void TabClick(Form&, const ControlId&, int /*previous_tab*/) {}
  virtual void KeyDown(Form&, const ControlId&, int /*key_code*/,
                       int /*shift*/) {}
};

// A failure that ends the whole run of the windows instead of being shown in
// one (the headless toolkit's scripted user fails this way). Handler guards
// let it through.
class KELMACC_API RunAborted : public Error {
 public:
  explicit RunAborted(const std::string& description)
      : Error(kToolkitError, description) {}
};

// Event delivery shared by every toolkit: runs the handler and turns any
// exception it throws (but RunAborted) into a message inside the window, so
// that no exception reaches the toolkit's event loop. A click or a key press
// first removes the message of an earlier failure.
KELMACC_API void DeliverLoad(FormHandler& handler, Form& form);
KELMACC_API void DeliverClick(FormHandler& handler, Form& form,
                              const ControlId& id);
KELMACC_API void DeliverTabClick(FormHandler& handler, Form& form,
                                 const ControlId& id, int previous_tab);
KELMACC_API void DeliverKeyDown(FormHandler& handler, Form& form,
                                const ControlId& id, int key_code, int shift);

// The text a failed handler shows: for a kelmacc::Error, the cashier's words
// for its cause and the technical line under them (CashierMessage); for any
// other exception its text.
KELMACC_API std::string FailureMessage(const std::exception& error);

class KELMACC_API Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Loads a new window from `layout`, runs handler.Load, shows it modally and
  // returns when a handler has unloaded it. Windows nest: a handler may show
  // another window modally.
  virtual void ShowModal(const FormLayout& layout, FormHandler& handler) = 0;
  // A message box with an OK button; returns when it is dismissed. While a
  // window is open the box belongs to the innermost one, which stays open
  // behind it and takes no input until it is dismissed.
  virtual void ShowMessageBox(std::string_view text) = 0;
};

// The toolkit the calling thread shows its windows with: the one set for the
// thread, else the process's default. Throws kelmacc::Error when there is
// none.
KELMACC_API Toolkit& CurrentToolkit();
// The toolkit for the calling thread's windows; nullptr goes back to the
// default.
KELMACC_API void SetThreadToolkit(std::shared_ptr<Toolkit> toolkit);
// The process's default toolkit, made on first need on each thread that has
// none of its own.
using ToolkitFactory = std::shared_ptr<Toolkit> (*)();
KELMACC_API void SetDefaultToolkitFactory(ToolkitFactory factory);

}  // namespace kelmacc::ui

#endif  // KELMACC_UI_FORM_H_
