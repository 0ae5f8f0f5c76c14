#include "kelmacc/ui/win32/win32_window.h"
// The window header brings <windows.h>, which <commctrl.h> needs first.
// clang-format off
#include <commctrl.h>

#include <algorithm>
// clang-format on

// Native messages turned into the state's user actions, and the state's
// changes painted onto the native windows.
namespace kelmacc::ui::win32 {

void FillTabPage(HWND tabs, HBRUSH brush) {
  RECT page;
  GetClientRect(tabs, &page);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  FillRect(WindowDc(tabs).get(), &page, brush);
}

// On a margin of the button face that covers what the button drew.
void DrawGreyedPicture(HWND button, HBITMAP picture) {
  RECT client;
  GetClientRect(button, &client);
  BITMAP size = {};
  GetObjectW(picture, sizeof(size), &size);
  const int left = (client.right - size.bmWidth) / 2;
  const int top = (client.bottom - size.bmHeight) / 2;
  constexpr int kMargin = 2;
  RECT around = {left - kMargin, top - kMargin, left + size.bmWidth + kMargin,
                 top + size.bmHeight + kMargin};
  // Never over the button's edges.
  InflateRect(&client, -3, -3);
  IntersectRect(&around, &around, &client);
  const WindowDc dc(button);
  FillRect(dc.get(), &around, GetSysColorBrush(COLOR_BTNFACE));
  const DcHandle memory(CreateCompatibleDC(dc.get()));
  HGDIOBJ old = SelectObject(memory.get(), picture);
  BitBlt(dc.get(), left, top, size.bmWidth, size.bmHeight, memory.get(), 0, 0,
         SRCCOPY);
  SelectObject(memory.get(), old);
}

namespace {

int ShiftState() {
  int shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= kShiftMask;
  if (GetKeyState(VK_CONTROL) < 0) shift |= kCtrlMask;
  if (GetKeyState(VK_MENU) < 0) shift |= kAltMask;
  return shift;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), length + 1));
  return Narrow(text);
}

COLORREF ToColorRef(Color color) {
  return RGB(color.red, color.green, color.blue);
}

// What a control tells its parent (a click, a notification, a request for
// its colours): a frame or the tab control that holds controls passes it on
// to the form window, which handles it for every control.
bool IsChildNotice(UINT message) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return true;
    default:
      return false;
  }
}

// The exception barrier of every window procedure: nothing a handler or the
// procedure throws reaches Win32.
template <typename Body>
LRESULT Barrier(Win32Window* window, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (window != nullptr) {
      try {
        window->Report(CurrentExceptionAsError());
      } catch (...) {
      }
    }
  }
  return 0;
}

// The window procedure of our window classes: the window's Win32Window
// comes with WM_NCCREATE and is kept in the window's user data; `handler`
// takes the messages, behind the barrier.
using WindowHandler = LRESULT (Win32Window::*)(HWND, UINT, WPARAM, LPARAM);
LRESULT RouteToWindow(WindowHandler handler, HWND hwnd, UINT message,
                      WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* window =
      reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return Barrier(window, [&] {
    return (window->*handler)(hwnd, message, wparam, lparam);
  });
}

}  // namespace

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam,
                          LPARAM lparam) noexcept {
  return RouteToWindow(&Win32Window::FormMessage, hwnd, message, wparam,
                       lparam);
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wparam,
                           LPARAM lparam) noexcept {
  return RouteToWindow(&Win32Window::FrameMessage, hwnd, message, wparam,
                       lparam);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wparam,
                             LPARAM lparam, UINT_PTR, DWORD_PTR data) noexcept {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &ControlProc, kSubclassId);
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }
  auto* window = reinterpret_cast<Win32Window*>(data);
  return Barrier(window, [&] {
    return window->ControlMessage(hwnd, message, wparam, lparam);
  });
}

template <typename Action>
void Win32Window::Run(Action&& action) {
  try {
    action();
  } catch (...) {
    Report(CurrentExceptionAsError());
  }
}

void Win32Window::Report(const std::exception& error) {
  state_.ShowMessage(FailureMessage(error));
}

std::optional<size_t> Win32Window::RowOf(HWND hwnd) const {
  // A control's window carries its row in its id.
  if (hwnd == nullptr) return std::nullopt;
  const int row = GetDlgCtrlID(hwnd) - kFirstControlId;
  if (row < 0 || row >= static_cast<int>(entries_.size()) ||
      entries_[row].hwnd != hwnd) {
    return std::nullopt;
  }
  return static_cast<size_t>(row);
}

// --- Native messages to the state ------------------------------------------

LRESULT Win32Window::FormMessage(HWND hwnd, UINT message, WPARAM wparam,
                                 LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const auto row = RowOf(reinterpret_cast<HWND>(lparam));
      if (!row || painting_) return 0;  // IDOK and IDCANCEL press nothing
      const ControlKind kind = layout_.controls[*row].kind;
      if (kind == ControlKind::kButton && HIWORD(wparam) == BN_CLICKED) {
        Run([&] { state_.Click(*row); });
      } else if (kind == ControlKind::kTextField &&
                 HIWORD(wparam) == EN_CHANGE) {
        // The edit typed the character itself; a field that takes no input
        // shows the state's text again.
        const std::string text = WindowText(entries_[*row].hwnd);
        Run([&] {
          if (!state_.TextEdited(*row, text)) PaintText(*row);
        });
      }
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      const auto row = RowOf(header->hwndFrom);
      if (row && layout_.controls[*row].kind == ControlKind::kTabControl) {
        TabNotified(*row, *header);
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      if (HBRUSH brush = ControlColors(reinterpret_cast<HDC>(wparam),
                                       reinterpret_cast<HWND>(lparam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      break;
    case WM_SETFOCUS:
      // The window itself keeps the focus only while no control has it.
      // Inside the backend's own focus change (SetFocus activates the
      // window first, which focuses the window) the control is focused
      // once that change is over: Wine gives up a SetFocus whose window
      // did not become active at once, as when another thread's window is
      // in front.
      if (painting_) {
        PostMessageW(hwnd_, kApplyFocusMessage, 0, 0);
      } else {
        ApplyFocus();
      }
      return 0;
    case WM_ACTIVATE: {
      // Activated (also late, by Wine's desktop): the focus goes back to
      // the control that has it in the state, once the activation is over.
      const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE) {
        PostMessageW(hwnd_, kApplyFocusMessage, 0, 0);
      }
      return result;
    }
    case kApplyFocusMessage:
      if (!state_.unloaded()) ApplyFocus();
      return 0;
    case WM_CLOSE:
      // Closed by the system: no handler runs.
      Run([&] { state_.CloseBySystem(); });
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) Run([&] { state_.CloseBySystem(); });
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Window::TabNotified(size_t row, const NMHDR& header) {
  if (painting_) return;
  HWND tabs = entries_[row].hwnd;
  int tab = -1;
  if (header.code == TCN_SELCHANGE) {
    // A click or a key changed the selection.
    tab_press_reported_ = true;
    tab = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
  } else if (header.code == NM_CLICK) {
    // Every click is reported, also on the selected tab; a click that
    // changed the selection was reported already.
    const bool reported = tab_press_reported_;
    tab_press_reported_ = false;
    if (reported) return;
    TCHITTESTINFO hit = {tab_press_, 0};
    tab = static_cast<int>(
        SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  }
  if (tab < 0) return;
  Run([&] {
    if (!state_.PickTab(row, tab)) PaintTabSelection(row);
  });
}

LRESULT Win32Window::FrameMessage(HWND hwnd, UINT message, WPARAM wparam,
                                  LPARAM lparam) {
  if (IsChildNotice(message))
    return FormMessage(hwnd_, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_GETFONT:
      // The message's font, which its text is measured and drawn in.
      return hwnd == banner_ ? reinterpret_cast<LRESULT>(banner_font_) : 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      if (hwnd == banner_) {
        PaintMessage(dc);
      } else if (const auto row = RowOf(hwnd)) {
        RECT rect;
        GetClientRect(hwnd, &rect);
        FillRect(dc, &rect, Brush(BackgroundOf(*row)));
        if (state_.HasBorder(*row)) DrawEdge(dc, &rect, EDGE_ETCHED, BF_RECT);
      }
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::ControlMessage(HWND hwnd, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  const auto row = RowOf(hwnd);
  if (!row) return DefSubclassProc(hwnd, message, wparam, lparam);
  const ControlKind kind = layout_.controls[*row].kind;
  // The tab control holds the controls of its pages.
  if (kind == ControlKind::kTabControl && IsChildNotice(message)) {
    return FormMessage(hwnd_, message, wparam, lparam);
  }
  switch (message) {
    case WM_SETFOCUS: {
      const LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
      // A control the state refuses the focus (a field the cashier only
      // reads, a control out of the tab order) gives it back at once.
      if (!painting_ && !state_.unloaded() && !state_.FocusByUser(*row)) {
        ApplyFocus();
      }
      return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (kind == ControlKind::kTextField && !state_.CanTakeFocus(*row)) {
        return 0;  // a field for reading: the click takes no focus
      }
      if (kind == ControlKind::kTabControl) {
        tab_press_ = {static_cast<short>(LOWORD(lparam)),
                      static_cast<short>(HIWORD(lparam))};
        tab_press_reported_ = false;
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_TAB) {
        Run([&] { state_.KeyDown(kKeyTab, ShiftState()); });
        return 0;
      }
      if (kind == ControlKind::kTextField) {
        // Before the edit acts on the key and types its character.
        Run([&] { state_.KeyDown(static_cast<int>(wparam), ShiftState()); });
      }
      break;
    case WM_CHAR:
      // A single-line edit beeps at these; they type nothing.
      if (kind == ControlKind::kTextField &&
          (wparam == '\t' || wparam == '\r' || wparam == 0x1B)) {
        return 0;
      }
      break;
    case WM_QUERYUISTATE:
      // A picture button shows no focus rectangle: after a click it would
      // stay round the picture.
      if (kind == ControlKind::kButton &&
          layout_.controls[*row].picture != Picture::kNone) {
        return UISF_HIDEFOCUS | UISF_HIDEACCEL;
      }
      break;
    case WM_PAINT:
      if (kind == ControlKind::kTabControl) {
        // The pages in the window's colour, as the window around them (a
        // themed pane is white); the controls on them are left out.
        const LRESULT painted = DefSubclassProc(hwnd, message, wparam, lparam);
        FillTabPage(hwnd, Brush(BackgroundOf(*row)));
        return painted;
      }
      // A disabled bitmap button draws its bitmap as one grey square (the
      // system greys every pixel that is not white, and the picture's
      // background is the button face): the greyed picture goes over it.
      if (entries_[*row].greyed_picture != nullptr && !IsWindowEnabled(hwnd)) {
        const LRESULT painted = DefSubclassProc(hwnd, message, wparam, lparam);
        DrawGreyedPicture(hwnd, entries_[*row].greyed_picture);
        return painted;
      }
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// --- The state's changes to the native windows -----------------------------

void Win32Window::ControlChanged(size_t row, unsigned changes) {
  painting_ = true;
  HWND hwnd = entries_[row].hwnd;
  if (changes & FormState::kText) PaintText(row);
  if (changes & FormState::kEnabled) PaintEnabled(row);
  if (changes & (FormState::kVisible | FormState::kShown)) {
    ShowWindow(hwnd, state_.IsShown(row) ? SW_SHOWNA : SW_HIDE);
  }
  if (changes & FormState::kLeft) {
    RECT rect;
    GetWindowRect(hwnd, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd),
                    reinterpret_cast<POINT*>(&rect), 2);
    SetWindowPos(hwnd, nullptr, Win32Toolkit::ToPixels(state_.Left(row)),
                 rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (changes & FormState::kBorder) InvalidateRect(hwnd, nullptr, TRUE);
  if (changes & FormState::kSelectedTab) PaintTabSelection(row);
  painting_ = false;
}

void Win32Window::PaintText(size_t row) {
  const ControlLayout& control = layout_.controls[row];
  if (!MakingOf(control.kind).caption_is_text ||
      control.picture != Picture::kNone) {
    return;
  }
  HWND hwnd = entries_[row].hwnd;
  const std::wstring text = Widen(state_.Text(row));
  if (Widen(WindowText(hwnd)) == text) return;
  const bool was_painting = painting_;
  painting_ = true;
  SetWindowTextW(hwnd, text.c_str());
  if (control.kind == ControlKind::kTextField) {
    // The caret after the text, where the next digit goes.
    const auto end = static_cast<WPARAM>(text.size());
    SendMessageW(hwnd, EM_SETSEL, end, static_cast<LPARAM>(end));
  }
  // The whole control is drawn again: an edit repaints only what changed,
  // which left characters of the old text out on Wine.
  InvalidateRect(hwnd, nullptr, TRUE);
  painting_ = was_painting;
}

void Win32Window::PaintEnabled(size_t row) {
  HWND hwnd = entries_[row].hwnd;
  if (layout_.controls[row].kind == ControlKind::kTextField) {
    SendMessageW(hwnd, EM_SETREADONLY, state_.IsEnabled(row) ? FALSE : TRUE, 0);
    InvalidateRect(hwnd, nullptr, TRUE);
  } else {
    EnableWindow(hwnd, state_.IsEnabled(row) ? TRUE : FALSE);
  }
}

void Win32Window::PaintTabSelection(size_t row) {
  HWND tabs = entries_[row].hwnd;
  const int tab = state_.SelectedTab(row);
  if (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) != tab) {
    SendMessageW(tabs, TCM_SETCURSEL, tab, 0);
  }
}

void Win32Window::FocusChanged(std::optional<size_t>) {
  // Before the window shows, RunModal puts the focus where the state has it.
  if (shown_) ApplyFocus();
}

void Win32Window::ApplyFocus() {
  const std::optional<size_t> row = state_.focus_row();
  HWND target = row ? entries_[*row].hwnd : hwnd_;
  if (GetFocus() == target) return;
  const bool was_painting = painting_;
  painting_ = true;
  ::SetFocus(target);
  painting_ = was_painting;
}

void Win32Window::Unloaded() {
  // Wakes the modal loop also when the handler ran inside a message sent
  // from another thread, which GetMessage handles without returning.
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void Win32Window::MessageChanged() { PlaceMessage(); }

namespace {

// How the message's text is laid out, measured and drawn alike: wrapped at
// word breaks, a word wider than the line (a file's path) at a character.
constexpr UINT kMessageFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

// A layout's area in client pixels.
RECT PixelsOf(const FormLayout::Area& area) {
  return {Win32Toolkit::ToPixels(area.left), Win32Toolkit::ToPixels(area.top),
          Win32Toolkit::ToPixels(area.left + area.width),
          Win32Toolkit::ToPixels(area.top + area.height)};
}

}  // namespace

void Win32Window::PlaceMessage() {
  if (hwnd_ == nullptr) return;
  const std::string& message = state_.message();
  if (message.empty()) {
    if (banner_ != nullptr) ShowWindow(banner_, SW_HIDE);
    return;
  }
  if (banner_ == nullptr) MakeBanner();
  const std::wstring wide = Widen(message);
  SetWindowTextW(banner_, wide.c_str());
  const int margin = Win32Toolkit::ToPixels(MessageLook::kInnerMarginTwips);
  // The message's width: the layout's area, or the client area less the
  // outer margins.
  RECT place = PixelsOf(state_.MessagePlace(0));
  // The wrapped text's height at that width, in the message's font, and
  // both inner margins.
  RECT measure = {0, 0, place.right - place.left - 2 * margin, 0};
  {
    const WindowDc dc(banner_);
    HGDIOBJ old = SelectObject(dc.get(), banner_font_);
    DrawTextW(dc.get(), wide.c_str(), -1, &measure,
              kMessageFormat | DT_CALCRECT);
    SelectObject(dc.get(), old);
  }
  const int height = measure.bottom + 2 * margin;
  if (!layout_.message_area) {
    // Along the bottom edge, as high as the text.
    static const int dpi = ScreenDpi();
    place = PixelsOf(state_.MessagePlace((height * 1440 + dpi - 1) / dpi));
  } else if (height > place.bottom - place.top) {
    // The layout's area is too low for the text: the message grows within
    // the panel the area lies in, down to its inner edge, then up, over
    // what the panel shows above the area, so that none of it is cut off.
    RECT panel = {0, 0, Win32Toolkit::ToPixels(layout_.client_width),
                  Win32Toolkit::ToPixels(layout_.client_height)};
    HWND panel_window = nullptr;
    for (size_t row = 0; row < layout_.controls.size(); ++row) {
      const ControlLayout& c = layout_.controls[row];
      RECT frame = PixelsOf({c.left, c.top, c.width, c.height});
      RECT both;
      if (c.kind == ControlKind::kFrame && c.container.name.empty() &&
          state_.IsShown(row) && IntersectRect(&both, &frame, &place) &&
          EqualRect(&both, &place)) {
        panel = frame;
        panel_window = entries_[row].hwnd;
        break;
      }
    }
    // Half the area's inset from the panel's side, clear of its border.
    const int edge = std::max<int>(1, (place.left - panel.left) / 2);
    place.bottom = std::max<LONG>(
        place.bottom, std::min<LONG>(panel.bottom - edge, place.top + height));
    place.top = std::max<LONG>(panel.top + edge, place.bottom - height);
    // A control the message reaches over is covered whole, never cut through
    // (a value half hidden reads as another value).
    for (bool moved = true; moved && panel_window != nullptr;) {
      moved = false;
      // Shown as the form state has it: while Load runs, the window and so
      // every control in it is not visible yet.
      for (size_t row = 0; row < entries_.size(); ++row) {
        const Entry& entry = entries_[row];
        if (entry.hwnd == nullptr || !state_.IsShown(row) ||
            !IsChild(panel_window, entry.hwnd)) {
          continue;
        }
        RECT control;
        GetWindowRect(entry.hwnd, &control);
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&control), 2);
        if (control.top < place.top && control.bottom > place.top &&
            control.right > place.left && control.left < place.right) {
          place.top = std::max<LONG>(panel.top + edge, control.top - edge);
          moved = true;
        }
      }
    }
  }
  SetWindowPos(banner_, HWND_TOP, place.left, place.top,
               place.right - place.left, place.bottom - place.top,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  InvalidateRect(banner_, nullptr, TRUE);
}

void Win32Window::PaintMessage(HDC dc) {
  RECT rect;
  GetClientRect(banner_, &rect);
  FillRect(dc, &rect, Brush(ToColorRef(MessageLook::kBack)));
  const int margin = Win32Toolkit::ToPixels(MessageLook::kInnerMarginTwips);
  InflateRect(&rect, -margin, -margin);
  const std::wstring text = Widen(state_.message());
  HGDIOBJ old = SelectObject(dc, banner_font_);
  SetTextColor(dc, ToColorRef(MessageLook::kText));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), -1, &rect, kMessageFormat);
  SelectObject(dc, old);
}

HBRUSH Win32Window::ControlColors(HDC dc, HWND control) {
  const auto row = RowOf(control);
  if (!row) return nullptr;
  const ControlLayout& layout = layout_.controls[*row];
  const bool own_text = layout.fore_color.kind != ColorSetting::Kind::kDefault;
  COLORREF back;
  if (layout.kind == ControlKind::kTextField) {
    // Also a read-only field: black on its colour, as the cashier reads it.
    back = layout.back_color.kind != ColorSetting::Kind::kDefault
               ? ColorOf(layout.back_color)
               : GetSysColor(COLOR_WINDOW);
    SetTextColor(dc, own_text ? ColorOf(layout.fore_color)
                              : GetSysColor(COLOR_WINDOWTEXT));
  } else {
    back = BackgroundOf(*row);
    SetTextColor(
        dc, own_text ? ColorOf(layout.fore_color) : GetSysColor(COLOR_BTNTEXT));
  }
  SetBkColor(dc, back);
  return Brush(back);
}

}  // namespace kelmacc::ui::win32
