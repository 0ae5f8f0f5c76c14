/*
 * Shows a form described by a FormLayout as a native modal window and turns Win32 messages into
 * calls on a FormHandler. ShowModal builds a hidden Win32Window, delivers the load event, then
 * runs a nested message loop until the window is marked unloaded. Messages reach that object
 * through three noexcept window procedures; clicks, tab changes and keys go on to the handler, and
 * what a handler throws is shown in a banner. The layout is attached to the window as a property,
 * so the static lookups can map between control windows and control ids by row. Layout and handler
 * are borrowed and must outlive the window.
 */
#include "ui/win32/win32_toolkit.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/thread_slot.h"
#include "ui/pictures/green_tick.xpm"
#include "ui/pictures/red_cross.xpm"

namespace kelmacc::ui {
namespace {

// At 96 dpi one pixel is 15 twips, so a width of 5175 twips becomes 345 pixels.
constexpr int kTwipsPerInch = 1440;
// Control windows carry 1000 + the row of their layout as control id, so that
// no control answers to IDOK or IDCANCEL and tests can find them by row.
constexpr int kFirstControlId = 1000;
// Lies below kFirstControlId, so ControlOfWindow computes row -1 for the banner and reports no
// control.
constexpr int kBannerId = 999;
constexpr const wchar_t* kFrameClass = L"KelmaccFrame";
// The layout of a form window, for FormName and ControlWindow.
constexpr const wchar_t* kLayoutProperty = L"KelmaccLayout";
// Together with the address of ControlProc this identifies the subclass, so setting and removing
// it must use the same value.
constexpr UINT_PTR kSubclassId = 1;
constexpr int kPictureSize = 48;
// Pixels between a tab's edge and its caption, and what the tab control
// keeps beside the caption besides (its edges and the focus frame).
constexpr int kTabPadding = 2;
constexpr int kTabTextMargin = 4;

// Stays null until UseWin32ToolkitByDefault runs; the Win32Toolkit constructor replaces a null
// module with the one that contains this code.
std::atomic<HINSTANCE> default_module{nullptr};

Error ToolkitError(const std::string& text) {
  return Error(kToolkitError, text);
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address through
// the cast pointer, so the buffer has to go back through LocalFree. The trailing line break and
// full stop are trimmed to let the code follow in brackets: "Access is denied." becomes "Access is
// denied (system error 5)". A code without a system text still yields the bracketed number.
std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = Narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text + " (system error " + std::to_string(code) + ")";
}

// Falls back to 96, the Windows baseline, when there is no screen context or it reports no
// resolution, so that callers can scale by the result without checking it.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The default kind has no colour of its own here and would fall through to the rgb fields; callers
// test for it before they call.
COLORREF ToColorRef(const ColorSetting& color) {
  if (color.kind == ColorSetting::Kind::kButtonFace) {
    return GetSysColor(COLOR_BTNFACE);
  }
  return RGB(color.rgb.red, color.rgb.green, color.rgb.blue);
}

// A 48 x 48 picture from the library's XPM artwork (one character a pixel),
// the transparent pixels in the button-face colour. `greyed`: the picture a
// disabled button shows, each drawn pixel a light grey of its brightness.
HBITMAP MakePicture(const char* const* xpm, bool greyed) {
  // The header string holds width, height, number of colours and characters per pixel. The palette
  // lookup uses a single char as its key, so more than one character per pixel is refused.
  int width = 0, height = 0, colours = 0, chars = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) !=
          4 ||
      chars != 1 || width <= 0 || height <= 0) {
    throw ToolkitError("A button picture is not a one-character XPM image");
  }
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  std::map<char, COLORREF> palette;
  for (int i = 1; i <= colours; ++i) {
    const char* line = xpm[i];
    // After the pixel's key, which may itself be '#'.
    const char* hash = std::strchr(line + 1, '#');
    unsigned value = 0;
    // A colour without a readable hex value, such as None, becomes the button face. "#00FF80" is
    // read as 0x00FF80 and split into red 0, green 255 and blue 128.
    palette[line[0]] =
        hash != nullptr && std::sscanf(hash + 1, "%x", &value) == 1
            ? RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
            : face;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    throw ToolkitError("A button picture could not be made: " +
                       SystemErrorText(GetLastError()));
  }
  // Rows of a 32-bit bitmap need no padding, so pixel (x, y) is simply at y * width + x.
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    // The pixel rows follow the header string and one string for each colour.
    const char* row = xpm[1 + colours + y];
    for (int x = 0; x < width; ++x) {
      const auto found = palette.find(row[x]);
      COLORREF c = found != palette.end() ? found->second : face;
      // Pixels equal to the button face keep that colour, so the background of the greyed picture
      // still blends into the button.
      if (greyed && c != face) {
        const int brightness =
            (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) /
            1000;
        // Maps brightness 0 to 255 onto 128 to 213, which keeps shapes apart but pale. Pure red
        // has brightness 255 * 299 / 1000 = 76 and becomes 128 + 25 = 153.
        const int grey = 128 + brightness / 3;
        c = RGB(grey, grey, grey);
      }
      // A COLORREF keeps red in its low byte while the bitmap keeps blue there, so the channels
      // are packed anew instead of copying the value.
      pixels[y * width + x] =
          (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  }
  // The caller owns the bitmap; Build puts it in pictures_, from which Destroy deletes it.
  return bitmap;
}

// Draws `picture` in the middle of `button`, where the button draws its
// bitmap, on a margin of the button face that covers what the button drew.
void DrawGreyedPicture(HWND button, HBITMAP picture) {
  RECT client;
  GetClientRect(button, &client);
  // A button with a client width of 100 puts the picture at 26, and the cleared area around it
  // then runs from 24 to 76.
  const int left = (client.right - kPictureSize) / 2;
  const int top = (client.bottom - kPictureSize) / 2;
  constexpr int kMargin = 2;
  RECT around = {left - kMargin, top - kMargin, left + kPictureSize + kMargin,
                 top + kPictureSize + kMargin};
  // Never over the button's edges.
  InflateRect(&client, -3, -3);
  IntersectRect(&around, &around, &client);
  // A plain GetDC is used and not BeginPaint, because the button's own painting has already run
  // and validated the update region.
  HDC dc = GetDC(button);
  FillRect(dc, &around, GetSysColorBrush(COLOR_BTNFACE));
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, picture);
  BitBlt(dc, left, top, kPictureSize, kPictureSize, memory, 0, 0, SRCCOPY);
  // The picture must leave the memory context before that is deleted, since a bitmap can be
  // selected into one context at a time and this one is drawn again on later paints.
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(button, dc);
}

// A stack of the windows whose modal loops are running, the innermost last. RunModal pushes and
// pops, and ShowMessageBox takes its owner from the back.
std::vector<class Win32Window*>& OpenWindows() {
  return ThreadObject<std::vector<class Win32Window*>>();
}

// Adds the visible, enabled top-level windows other than the list's first.
BOOL CALLBACK CollectEnabled(HWND other, LPARAM data) {
  // The list must already hold one window, as front() is read unchecked. Windows that are disabled
  // already are left out, so an inner modal window does not later enable what an outer one had
  // disabled.
  auto* list = reinterpret_cast<std::vector<HWND>*>(data);
  if (other != list->front() && IsWindowVisible(other) &&
      IsWindowEnabled(other)) {
    list->push_back(other);
  }
  return TRUE;
}

// Carries the wanted id into the enumeration and the result out of it; `found` stays null when no
// child has that id.
struct ChildSearch {
  int control_id;
  HWND found;
};

// EnumChildWindows also visits the children of children, so controls inside frames and tab
// controls are found. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  if (GetDlgCtrlID(child) != search->control_id) return TRUE;
  search->found = child;
  return FALSE;
}

LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM) noexcept;
LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM) noexcept;
LRESULT CALLBACK ControlProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR,
                             DWORD_PTR) noexcept;

// Registers the window classes in `module`, again when a class of that name
// is left from a module that has since been unloaded and loaded anew.
void RegisterClasses(HINSTANCE module) {
  // Serialises the look-up, unregister and register steps below, so that two threads opening forms
  // at once do not work on the same class name together.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::pair<const wchar_t*, WNDPROC> classes[] = {
      {Win32Toolkit::kFormClass, &FormProc}, {kFrameClass, &FrameProc}};
  for (const auto& [name, proc] : classes) {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(module, name, &existing)) {
      // A class that already points at our procedure is ready for use. A different procedure
      // address means a stale class, which has to go before the name can be registered again.
      if (existing.lpfnWndProc == proc) continue;
      UnregisterClassW(name, module);
    }
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Windows takes a system colour as a class brush when it is passed as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    if (RegisterClassExW(&wc) == 0 &&
        GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw ToolkitError("The window class could not be registered: " +
                         SystemErrorText(GetLastError()));
    }
  }
  // The tab control class belongs to the common controls library and has to be initialised before
  // Build creates one; once per process is enough.
  static std::once_flag common_controls;
  std::call_once(common_controls, [] {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_TAB_CLASSES};
    InitCommonControlsEx(&init);
  });
}

// Compares the class name before anything reads the layout property, so a foreign window handle
// yields false instead of a stray pointer.
bool IsFormWindow(HWND hwnd) {
  wchar_t name[32] = {};
  return hwnd != nullptr && GetClassNameW(hwnd, name, 32) > 0 &&
         std::wcscmp(name, Win32Toolkit::kFormClass) == 0;
}

// The pointer is borrowed from the caller of ShowModal. Create sets the property just after the
// window exists and Destroy removes it before the window goes, so outside that span the result is
// null.
const FormLayout* LayoutOf(HWND form) {
  if (!IsFormWindow(form)) return nullptr;
  return static_cast<const FormLayout*>(GetPropW(form, kLayoutProperty));
}

// The form window a control window lies in.
HWND FormOf(HWND control) {
  // GA_ROOT follows the parent chain and not the owner chain, so the search stops at the form
  // itself even when that form has an owner.
  HWND root = GetAncestor(control, GA_ROOT);
  return IsFormWindow(root) ? root : nullptr;
}

// One live window: the form window built from a layout, and the form
// operations its handlers use.
class Win32Window : public Form {
 public:
  // A constructor that throws gets no destructor call, so the catch block releases whatever Create
  // had made by then. Destroy copes with a window built halfway.
  Win32Window(const FormLayout& layout, FormHandler& handler, HINSTANCE module)
      : layout_(layout), handler_(handler), module_(module) {
    try {
      Create();
    } catch (...) {
      Destroy();
      throw;
    }
  }
  // RunModal may have called Destroy already; a second call finds null handles and empty
  // containers and does nothing.
  ~Win32Window() override { Destroy(); }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // ShowModal asks this after the load event, so a form that unloads itself while loading is never
  // shown.
  bool unloaded() const { return unloaded_; }

  // Shows the window and runs its modal loop until it unloads.
  void RunModal() {
    HWND previous = GetActiveWindow();
    // The thread's other top-level windows take no input while this is open.
    std::vector<HWND> disabled = {hwnd_};
    EnumThreadWindows(GetCurrentThreadId(), &CollectEnabled,
                      reinterpret_cast<LPARAM>(&disabled));
    disabled.erase(disabled.begin());
    for (HWND other : disabled) EnableWindow(other, FALSE);
    OpenWindows().push_back(this);

    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
    UpdateWindow(hwnd_);
    // The control is checked again because it may have been hidden or disabled after SetFocus
    // remembered it. Activation above may already have put the focus on the first control, which
    // this overrides.
    if (pending_focus_ != nullptr && CanTakeFocus(pending_focus_)) {
      ::SetFocus(pending_focus_);
    } else {
      FocusFirstInTabOrder();
    }
    pending_focus_ = nullptr;

    bool quit = false;
    WPARAM quit_code = 0;
    MSG msg;
    // The flag is tested after each dispatched message, so a handler that calls Unload runs to its
    // end before the window is torn down.
    while (!unloaded_) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      // GetMessageW gives 0 for WM_QUIT, which this loop has then consumed, and -1 for an error;
      // neither leaves a message to dispatch.
      if (got == 0) {
        quit = true;
        quit_code = msg.wParam;
        break;
      }
      if (got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A loop ended by a quit or an error also counts as unloaded.
    unloaded_ = true;

    OpenWindows().pop_back();
    // The other windows are enabled before this one hides. With all of them still disabled,
    // Windows would pick a window of another program to activate. Those destroyed in the meantime
    // are skipped.
    for (HWND other : disabled) {
      if (IsWindow(other)) EnableWindow(other, TRUE);
    }
    ShowWindow(hwnd_, SW_HIDE);
    Destroy();
    if (previous != nullptr && IsWindow(previous)) SetActiveWindow(previous);
    // The caller's loop must see the quit too.
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
  }

  HWND hwnd() const { return hwnd_; }

  // Form operations.
  std::string Text(const ControlId& id) const override {
    // For anything but a text field the stored caption is the answer, since frames, picture
    // buttons and tab controls are created with an empty window text.
    const Entry& entry = Get(id);
    if (entry.layout->kind != ControlKind::kTextField) return entry.caption;
    const int length = GetWindowTextLengthW(entry.hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // The buffer has one extra unit for the terminator, and the reported length may be larger than
    // the real one, so the string is cut to the number of units actually copied.
    text.resize(GetWindowTextW(entry.hwnd, text.data(), length + 1));
    return Narrow(text);
  }
  void SetText(const ControlId& id, std::string_view text) override {
    const Entry& entry = Get(id);
    if (entry.layout->kind != ControlKind::kTextField) {
      throw ToolkitError(id.Text() + " is not a text field");
    }
    std::wstring wide = Widen(text);
    // The limit counts UTF-16 units, as the edit control does; a pair of
    // surrogates is never split.
    const size_t limit = entry.layout->max_length;
    // EM_LIMITTEXT restricts what the user types but not text set by the program, so the cut is
    // made here. With a limit of 4 and a surrogate pair in units 4 and 5, unit 4 is a high
    // surrogate and 3 units are kept. A limit of 0 means none.
    if (limit > 0 && wide.size() > limit) {
      size_t keep = limit;
      if (IS_HIGH_SURROGATE(wide[keep - 1])) --keep;
      wide.resize(keep);
    }
    SetWindowTextW(entry.hwnd, wide.c_str());
    // The whole field is drawn again: a disabled edit repaints only what
    // changed, which left characters of the old text out on Wine.
    InvalidateRect(entry.hwnd, nullptr, TRUE);
  }
  void SetFocus(const ControlId& id) override {
    const Entry& entry = Get(id);
    // CanTakeFocus leaves the form's own visibility aside, so a load handler may choose a control
    // before the window shows. A hidden or disabled control is an error for the caller, not a
    // silent no-op.
    if (!CanTakeFocus(entry.hwnd)) {
      throw Error(kInvalidArgument, "Invalid procedure call or argument: " +
                                        id.Text() + " cannot take the focus");
    }
    if (IsWindowVisible(hwnd_)) {
      ::SetFocus(entry.hwnd);
    } else {
      pending_focus_ = entry.hwnd;  // taken when the window shows
    }
  }
  void SetLeft(const ControlId& id, int twips) override {
    const Entry& entry = Get(id);
    RECT rect;
    GetWindowRect(entry.hwnd, &rect);
    // The window rectangle comes in screen coordinates, while a child is placed relative to its
    // parent. Both corners are converted, and the top goes back in pixels, so that it suffers no
    // rounding through twips.
    MapWindowPoints(HWND_DESKTOP, GetParent(entry.hwnd),
                    reinterpret_cast<POINT*>(&rect), 2);
    SetWindowPos(entry.hwnd, nullptr, Win32Toolkit::ToPixels(twips), rect.top,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void SetVisible(const ControlId& id, bool visible) override {
    Entry& entry = Get(id);
    // The wish is recorded even when the control lies on a tab page that is not selected; it takes
    // effect when PickTab brings that page up.
    entry.visible = visible;
    ApplyVisibility(entry);
  }
  void SetBorderNone(const ControlId& id) override {
    Entry& entry = Get(id);
    // Kinds other than frames ignore the call. For a frame the flag is read at the next WM_PAINT,
    // which the invalidation brings about.
    if (entry.layout->kind != ControlKind::kFrame) return;
    entry.border = false;
    InvalidateRect(entry.hwnd, nullptr, TRUE);
  }
  void SetEnabled(const ControlId& id, bool enabled) override {
    // The window's own enabled state is the sole record: focus checks, colours and the greyed
    // picture all query it from there.
    EnableWindow(Get(id).hwnd, enabled ? TRUE : FALSE);
  }
  std::string Caption(const ControlId& id) const override {
    // This is the caption from the layout, also for a text field, where Text returns the current
    // contents instead.
    return Get(id).caption;
  }
  int SelectedTab(const ControlId& id) const override {
    const Entry& entry = Get(id);
    if (entry.layout->kind != ControlKind::kTabControl) {
      throw ToolkitError(id.Text() + " has no tabs");
    }
    // PickTab updates this before it delivers the click, so a handler already sees the new tab.
    return entry.selected_tab;
  }
  void Unload() override {
    // Sets the flag without destroying anything, because a handler or window procedure of this
    // window is usually still on the stack. RunModal does the teardown after its loop.
    unloaded_ = true;
    // Wakes the modal loop also when the handler ran inside a message sent
    // from another thread, which GetMessage handles without returning.
    if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_NULL, 0, 0);
  }
  void ShowMessage(std::string_view text) override {
    // There is no banner until the end of Create nor after Destroy, and a message at such a time
    // is dropped.
    if (banner_ == nullptr) return;
    if (text.empty()) {
      ShowWindow(banner_, SW_HIDE);
      return;
    }
    const std::wstring wide = Widen(text);
    SetWindowTextW(banner_, wide.c_str());
    RECT client;
    GetClientRect(hwnd_, &client);
    RECT place;
    if (const auto& area = layout_.message_area) {
      place = {Win32Toolkit::ToPixels(area->left),
               Win32Toolkit::ToPixels(area->top),
               Win32Toolkit::ToPixels(area->left + area->width),
               Win32Toolkit::ToPixels(area->top + area->height)};
    } else {
      // Along the bottom edge, as high as the wrapped text.
      RECT measure = {0, 0, client.right - 16 - 12, 0};
      HDC dc = GetDC(banner_);
      // A fresh device context carries the system font, so the banner's font has to be selected or
      // the wrapped height would be measured wrongly.
      HGDIOBJ old = SelectObject(dc, banner_font_);
      DrawTextW(dc, wide.c_str(), -1, &measure,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
      ReleaseDC(banner_, dc);
      const int height = measure.bottom + 12;
      place = {8, client.bottom - 8 - height, client.right - 8,
               client.bottom - 8};
    }
    // Raised to the top of the stacking order, since it may overlap controls.
    SetWindowPos(banner_, HWND_TOP, place.left, place.top,
                 place.right - place.left, place.bottom - place.top,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    InvalidateRect(banner_, nullptr, TRUE);
  }

  // Window procedures; every exception is caught by their callers.
  LRESULT FormMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_COMMAND:
        // BN_CLICKED is 0, which is also the high word of a menu command; a non-null window handle
        // in lparam tells a real control notification apart.
        if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
          const Entry* entry = Find(reinterpret_cast<HWND>(lparam));
          if (entry != nullptr && entry->layout->kind == ControlKind::kButton) {
            const ControlId id = entry->layout->id;
            Run([&] { DeliverClick(handler_, *this, id); });
          }
        }
        return 0;  // IDOK and IDCANCEL press nothing
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        Entry* entry = Find(header->hwndFrom);
        // The tab control sends TCN_SELCHANGE when the user changes the tab but not for
        // TCM_SETCURSEL, so PickTab can set the selection without coming back here.
        if (entry != nullptr &&
            entry->layout->kind == ControlKind::kTabControl &&
            header->code == TCN_SELCHANGE) {
          PickTab(*entry, static_cast<int>(
                              SendMessageW(entry->hwnd, TCM_GETCURSEL, 0, 0)));
        }
        return 0;
      }
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORBTN:
        // The system uses the returned brush after this call and does not delete it, so it has to
        // come from the brushes_ cache. Null leaves the default colours in place.
        if (HBRUSH brush = ControlColors(reinterpret_cast<HDC>(wparam),
                                         reinterpret_cast<HWND>(lparam))) {
          return reinterpret_cast<LRESULT>(brush);
        }
        break;
      case WM_ACTIVATE:
        // The focus comes back to where it was when the window is active
        // again (see WM_SETFOCUS).
        if (LOWORD(wparam) == WA_INACTIVE) {
          HWND focus = GetFocus();
          // Only a control inside this form is remembered. Control then goes on to DefWindowProcW,
          // which on activation focuses the form and so leads to WM_SETFOCUS.
          if (focus != nullptr && IsChild(hwnd, focus)) last_focus_ = focus;
        }
        break;
      case WM_SETFOCUS:
        // The window itself never keeps the focus: it goes on to the control
        // that had it, else to the first in tab order.
        if (last_focus_ != nullptr && IsWindow(last_focus_) &&
            CanTakeFocus(last_focus_)) {
          ::SetFocus(last_focus_);
        } else {
          FocusFirstInTabOrder();
        }
        return 0;
      case WM_CLOSE:
        // Closed by the system: no handler runs.
        Unload();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // wparam is zero when the session ends up not closing, and then the form stays open.
        if (wparam) Unload();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  LRESULT FrameMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_COMMAND:
      case WM_NOTIFY:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORBTN:
        // Controls notify their direct parent, so a control inside a frame would go unheard
        // without this hand-over to the form.
        return FormMessage(hwnd_, message, wparam, lparam);
      case WM_ERASEBKGND:
        // Reports the background as erased, because WM_PAINT fills the whole area itself; erasing
        // first would only add flicker.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT rect;
        GetClientRect(hwnd, &rect);
        // Null while the frame is still being created, as Build registers it afterwards.
        // BackgroundOf then gives the button face, and no edge is drawn.
        const Entry* entry = Find(hwnd);
        FillRect(dc, &rect, Brush(BackgroundOf(entry)));
        if (entry != nullptr && entry->border) {
          DrawEdge(dc, &rect, EDGE_ETCHED, BF_RECT);
        }
        EndPaint(hwnd, &paint);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  LRESULT ControlMessage(HWND hwnd, UINT message, WPARAM wparam,
                         LPARAM lparam) {
    const Entry* entry = Find(hwnd);
    if (entry == nullptr) return DefSubclassProc(hwnd, message, wparam, lparam);
    const ControlKind kind = entry->layout->kind;
    switch (message) {
      case WM_COMMAND:
      case WM_NOTIFY:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORBTN:
        // The tab control holds the controls of its pages.
        if (kind == ControlKind::kTabControl) {
          return FormMessage(hwnd_, message, wparam, lparam);
        }
        break;
      case WM_KEYDOWN:
        // The modal loop does not call IsDialogMessage, so Tab navigation is done here. Tab is
        // taken before the key handler, which therefore never receives it. A negative key state
        // means the key is held down.
        if (wparam == VK_TAB) {
          MoveFocus(hwnd, GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
          return 0;
        }
        if (kind == ControlKind::kTextField) {
          const int code = static_cast<int>(wparam);
          int shift = 0;
          if (GetKeyState(VK_SHIFT) < 0) shift |= kShiftMask;
          if (GetKeyState(VK_CONTROL) < 0) shift |= kCtrlMask;
          if (GetKeyState(VK_MENU) < 0) shift |= kAltMask;
          const ControlId id = entry->layout->id;
          // The handler runs before the edit control sees the key. Afterwards the key still goes
          // to the control, whatever the handler did.
          Run([&] { DeliverKeyDown(handler_, *this, id, code, shift); });
        }
        break;
      case WM_PAINT:
        // A disabled bitmap button draws its bitmap as one grey square (the
        // system greys every pixel that is not white, and the picture's
        // background is the button face): the greyed picture goes over it.
        if (entry->greyed_picture != nullptr && !IsWindowEnabled(hwnd)) {
          const LRESULT painted =
              DefSubclassProc(hwnd, message, wparam, lparam);
          DrawGreyedPicture(hwnd, entry->greyed_picture);
          return painted;
        }
        break;
      case WM_CHAR:
        // A single-line edit beeps at these; they type nothing.
        if (kind == ControlKind::kTextField &&
            (wparam == '\t' || wparam == '\r' || wparam == 0x1B)) {
          return 0;
        }
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  // Whatever a handler or a window procedure lets through is shown.
  void Report(const std::exception& error) {
    ShowMessage(FailureMessage(error));
  }

  static std::optional<ControlId> ControlOfWindow(HWND control) {
    const FormLayout* layout = LayoutOf(FormOf(control));
    if (layout == nullptr) return std::nullopt;
    // The reverse of the numbering in Build: control id 1003 is row 3. Ids outside the layout's
    // rows, the banner's among them, give no control.
    const int row = GetDlgCtrlID(control) - kFirstControlId;
    if (row < 0 || row >= static_cast<int>(layout->controls.size())) {
      return std::nullopt;
    }
    return layout->controls[row].id;
  }

 private:
  // The state kept for one control beside its window. Entries live in a std::map, whose nodes do
  // not move, so the pointers in by_window_, pages and tab_control stay valid as more controls are
  // added.
  struct Entry {
    const ControlLayout* layout = nullptr;
    HWND hwnd = nullptr;
    std::string caption;
    bool visible = true;  // its own setting; a page not shown hides it too
    bool border = true;   // frames
    bool takes_focus = false;
    // Tab controls: the controls on each page, the page shown.
    std::vector<std::vector<Entry*>> pages;
    int selected_tab = 0;
    // Controls on a tab page: the tab control and the page.
    Entry* tab_control = nullptr;
    int tab_page = -1;
    // Picture buttons: what the button shows while it is disabled.
    HBITMAP greyed_picture = nullptr;
  };

  template <typename Action>
  void Run(Action&& action) {
    // A failing handler ends here with its message in the banner, and the window procedure goes on
    // normally. Exceptions not derived from std::exception pass on to Barrier.
    try {
      action();
    } catch (const std::exception& e) {
      Report(e);
    }
  }

  void Create() {
    // Done before any window exists, so a faulty layout fails with nothing to undo.
    tab_order_ = layout_.TabOrder();  // throws for a faulty list
    const int dpi = ScreenDpi();
    DWORD style = WS_CLIPCHILDREN;
    if (!layout_.title_bar) {
      style |= WS_POPUP;
    } else {
      style |= WS_OVERLAPPED | WS_CAPTION;
      if (layout_.control_box) style |= WS_SYSMENU | WS_MINIMIZEBOX;
    }
    if (layout_.border == FormLayout::Border::kSizable) {
      style |= WS_THICKFRAME;
    } else if (!layout_.title_bar) {
      // A title bar brings its own border through WS_CAPTION, so the thin border is added just for
      // fixed windows without one.
      style |= WS_BORDER;
    }
    const DWORD ex_style = WS_EX_CONTROLPARENT;
    RECT rect = {0, 0, Win32Toolkit::ToPixels(layout_.client_width),
                 Win32Toolkit::ToPixels(layout_.client_height)};
    // The layout states the client size, which is enlarged here by borders and caption. Left and
    // top become negative in the process, hence the differences below for width and height.
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (layout_.centered) {
      // The whole window, frame included, centred on the work area.
      RECT work;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      // A window 600 pixels wide on a work area from 0 to 1920 starts at 660.
      x = work.left + (work.right - work.left - width) / 2;
      y = work.top + (work.bottom - work.top - height) / 2;
    } else if (!(style & WS_CAPTION) || (style & WS_POPUP)) {
      x = y = 0;  // CW_USEDEFAULT is for overlapped windows only
    }
    const std::wstring caption = Widen(layout_.caption);
    // `this` travels as the creation parameter, from which RouteToWindow picks it up at
    // WM_NCCREATE.
    hwnd_ = CreateWindowExW(ex_style, Win32Toolkit::kFormClass, caption.c_str(),
                            style, x, y, width, height, nullptr, nullptr,
                            module_, this);
    if (hwnd_ == nullptr) {
      throw ToolkitError(
          "The window " + layout_.name +
          " could not be created: " + SystemErrorText(GetLastError()));
    }
    SetPropW(hwnd_, kLayoutProperty,
             const_cast<FormLayout*>(&layout_));  // read only through LayoutOf
    window_font_ = MakeFont(layout_.font, dpi);
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_),
                 FALSE);
    // A container must come before its contents in the layout, because ParentOf looks it up among
    // the entries built so far and throws when it is missing.
    for (size_t row = 0; row < layout_.controls.size(); ++row) {
      Build(layout_.controls[row], static_cast<int>(row), dpi);
    }
    // Controls are created without WS_VISIBLE and shown here, once tab pages and selections are
    // known.
    for (auto& [name, entry] : entries_) ApplyVisibility(entry);
    Font banner_font = layout_.font;
    banner_font.points = 11;
    banner_font.bold = false;
    banner_font_ = MakeFont(banner_font, dpi);
    // Created last, hidden and without size; ShowMessage places it. It gets no entry, so id
    // look-ups and focus moves pass it by.
    banner_ = CreateWindowExW(
        0, L"STATIC", L"", WS_CHILD | WS_CLIPSIBLINGS | SS_LEFT | SS_NOPREFIX,
        0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(kBannerId), module_,
        nullptr);
    if (banner_ == nullptr) {
      throw ToolkitError(
          "The window " + layout_.name +
          " could not be created: " + SystemErrorText(GetLastError()));
    }
    SendMessageW(banner_, WM_SETFONT, reinterpret_cast<WPARAM>(banner_font_),
                 FALSE);
  }

  void Destroy() {
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
      // Property and user data are cleared first, so the form's messages during DestroyWindow go
      // to the default procedure and the static look-ups no longer find the layout. Fonts, brushes
      // and bitmaps are deleted after the windows that use them are gone.
      RemovePropW(hwnd_, kLayoutProperty);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
    banner_ = nullptr;
    by_window_.clear();
    for (auto& [key, font] : fonts_) DeleteObject(font);
    fonts_.clear();
    for (HFONT font : fitted_fonts_) DeleteObject(font);
    fitted_fonts_.clear();
    for (auto& [colour, brush] : brushes_) DeleteObject(brush);
    brushes_.clear();
    for (HBITMAP picture : pictures_) DeleteObject(picture);
    pictures_.clear();
  }

  // A caption wider than its tab would be cut: the tab row then draws its
  // captions narrower, at the layout's height and weight, until the widest
  // fits `room` pixels (bold Tahoma at 15.75 points needs 120 pixels for
  // "Touch Card", where each of three tabs of 5175 twips has 109).
  void FitTabCaptions(HWND tabs, const std::vector<std::string>& captions,
                      HFONT font, int room) {
    LOGFONTW logical = {};
    GetObjectW(font, sizeof(logical), &logical);
    HDC dc = GetDC(tabs);
    // Measures in a given font and puts the old one back before returning, so that the loop below
    // can delete a font it has finished with.
    auto widest = [&](HFONT with) {
      HGDIOBJ old = SelectObject(dc, with);
      LONG widest_caption = 0;
      for (const std::string& caption : captions) {
        const std::wstring text = Widen(caption);
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                              &size);
        widest_caption = std::max(widest_caption, size.cx);
      }
      TEXTMETRICW metrics = {};
      GetTextMetricsW(dc, &metrics);
      SelectObject(dc, old);
      return std::make_pair(widest_caption, metrics.tmAveCharWidth);
    };
    auto [width, average] = widest(font);
    HFONT narrower = nullptr;
    // An average character width set in the font scales the glyphs; a few
    // steps correct for the rounding.
    for (int step = 0; width > room && average > 1 && step < 8; ++step) {
      // Integer arithmetic: average 9, room 105 and width 120 give 9 * 105 / 120 = 7. Later rounds
      // use the newly measured width and also subtract the step; the floor of 1 matters because a
      // width of 0 would mean the font's natural width.
      logical.lfWidth = std::max<LONG>(1, average * room / width - step);
      HFONT next = CreateFontIndirectW(&logical);
      if (next == nullptr) break;
      if (narrower != nullptr) DeleteObject(narrower);
      narrower = next;
      width = widest(narrower).first;
    }
    ReleaseDC(tabs, dc);
    // The captions fitted as they were, or no narrower font could be made, and the tab control
    // keeps the font it has.
    if (narrower == nullptr) return;
    // Kept apart from fonts_, whose key has no place for a width; otherwise a later MakeFont could
    // hand the narrowed font to another control.
    fitted_fonts_.push_back(narrower);
    SendMessageW(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(narrower), FALSE);
  }

  HFONT MakeFont(const Font& font, int dpi) {
    // Equal requests share one handle, owned by fonts_ until Destroy, so callers must not delete
    // what they get.
    const auto key = std::make_tuple(font.face, font.points, font.bold);
    if (const auto found = fonts_.find(key); found != fonts_.end()) {
      return found->second;
    }
    HFONT handle = nullptr;
    if (font.face.empty()) {
      // The system's message font: what plain windows show.
      NONCLIENTMETRICSW metrics = {};
      metrics.cbSize = sizeof(metrics);
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                            0);
      // Without a point size the system's own height and weight stay, and `bold` has no effect.
      if (font.points > 0) {
        // A negative height asks for the character height without internal leading. 15.75 points
        // at 96 dpi give 15.75 * 96 / 72 = 21, passed as -21.
        metrics.lfMessageFont.lfHeight =
            -static_cast<LONG>(std::lround(font.points * dpi / 72.0));
        metrics.lfMessageFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
      }
      handle = CreateFontIndirectW(&metrics.lfMessageFont);
    } else {
      const std::wstring face = Widen(font.face);
      handle = CreateFontW(
          -static_cast<int>(std::lround(font.points * dpi / 72.0)), 0, 0, 0,
          font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
          DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    }
    if (handle == nullptr) {
      throw ToolkitError("The font " + font.face + " could not be made: " +
                         SystemErrorText(GetLastError()));
    }
    fonts_.emplace(key, handle);
    return handle;
  }

  // Painting asks for the same few colours over and over, so one brush is kept for each colour
  // until Destroy.
  HBRUSH Brush(COLORREF colour) {
    if (const auto found = brushes_.find(colour); found != brushes_.end()) {
      return found->second;
    }
    HBRUSH brush = CreateSolidBrush(colour);
    brushes_.emplace(colour, brush);
    return brush;
  }

  Entry& Get(const ControlId& id) {
    // Dropping const is legitimate here because the overload is called on a non-const object; the
    // look-up and its error stay in one place.
    return const_cast<Entry&>(std::as_const(*this).Get(id));
  }
  const Entry& Get(const ControlId& id) const {
    // An id missing from the layout throws, which in a handler ends up as a banner message.
    const auto found = entries_.find(id.Text());
    if (found == entries_.end()) {
      throw ToolkitError("Window " + layout_.name + " has no control " +
                         id.Text());
    }
    return found->second;
  }
  // Null for windows without an entry: the form, the banner, and a control still inside its
  // CreateWindowExW call.
  Entry* Find(HWND hwnd) {
    const auto found = by_window_.find(hwnd);
    return found != by_window_.end() ? found->second : nullptr;
  }

  // The colour behind a control: its own, else its container's, else the
  // button face.
  COLORREF BackgroundOf(const Entry* entry) const {
    while (entry != nullptr) {
      if (entry->layout->back_color.kind != ColorSetting::Kind::kDefault) {
        return ToColorRef(entry->layout->back_color);
      }
      // The walk ends at a control placed directly on the window. A label without a colour in a
      // coloured frame takes the frame's colour, while one on a tab page stops at the tab control,
      // whose own colour is not consulted.
      if (entry->layout->container.name.empty()) break;
      entry = &Get(entry->layout->container);
      if (entry->layout->kind == ControlKind::kTabControl) break;
    }
    return GetSysColor(COLOR_BTNFACE);
  }

  HBRUSH ControlColors(HDC dc, HWND control) {
    if (control == banner_) {
      SetTextColor(dc, RGB(160, 0, 0));
      SetBkColor(dc, RGB(255, 255, 192));
      return Brush(RGB(255, 255, 192));
    }
    const Entry* entry = Find(control);
    if (entry == nullptr) return nullptr;
    const ControlLayout& layout = *entry->layout;
    if (layout.fore_color.kind != ColorSetting::Kind::kDefault) {
      SetTextColor(dc, ToColorRef(layout.fore_color));
    }
    if (layout.kind == ControlKind::kTextField) {
      if (layout.back_color.kind == ColorSetting::Kind::kDefault) {
        // A disabled edit asks through WM_CTLCOLORSTATIC, whose default is the button face; the
        // window colour is given explicitly so that the field keeps its usual background.
        if (IsWindowEnabled(control)) return nullptr;  // the window colour
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return Brush(GetSysColor(COLOR_WINDOW));
      }
      const COLORREF back = ToColorRef(layout.back_color);
      SetBkColor(dc, back);
      return Brush(back);
    }
    const COLORREF back = BackgroundOf(entry);
    SetBkColor(dc, back);
    if (layout.fore_color.kind == ColorSetting::Kind::kDefault) {
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    }
    return Brush(back);
  }

  HWND ParentOf(const ControlLayout& control, Entry& entry) {
    if (control.container.name.empty()) return hwnd_;
    Entry& parent = Get(control.container);
    if (parent.layout->kind == ControlKind::kTabControl) {
      // The pages vector is sized when the tab control is built, so a page number can be checked
      // against it here. Besides finding the parent, this records tab control and page in the
      // entry.
      if (control.tab_page < 0 ||
          control.tab_page >= static_cast<int>(parent.pages.size())) {
        throw ToolkitError(control.id.Text() + " lies on no page of " +
                           control.container.Text());
      }
      entry.tab_control = &parent;
      entry.tab_page = control.tab_page;
    }
    // Pages have no windows of their own: controls of all pages are children of the tab control,
    // and ApplyVisibility decides which show.
    return parent.hwnd;
  }

  void Build(const ControlLayout& control, int row, int dpi) {
    // Without this test the map would return the first control's entry and the second would
    // overwrite its handle.
    if (entries_.count(control.id.Text()) > 0) {
      throw ToolkitError("Window " + layout_.name + " has two controls " +
                         control.id.Text());
    }
    Entry& entry = entries_[control.id.Text()];
    entry.layout = &control;
    entry.caption = control.caption;
    entry.visible = control.visible;
    entry.takes_focus = layout_.TabIndex(control.id).has_value();
    HWND parent = ParentOf(control, entry);
    const bool takes_focus = layout_.TabIndex(control.id).has_value();
    // WS_VISIBLE is left out on purpose, so nothing appears before ApplyVisibility has run.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (takes_focus ? WS_TABSTOP : 0);
    DWORD ex_style = 0;
    const wchar_t* window_class = L"STATIC";
    std::wstring text = Widen(control.caption);
    const DWORD align = control.alignment == Alignment::kCenter  ? 1
                        : control.alignment == Alignment::kRight ? 2
                                                                 : 0;
    switch (control.kind) {
      case ControlKind::kFrame:
        window_class = kFrameClass;
        style |= WS_CLIPCHILDREN;
        // The window text is emptied but entry.caption keeps the caption, so Caption and Text
        // still return it.
        text.clear();
        break;
      case ControlKind::kLabel:
        // SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
        style |= SS_NOPREFIX | (align == 1   ? SS_CENTER
                                : align == 2 ? SS_RIGHT
                                             : SS_LEFT);
        break;
      case ControlKind::kTextField:
        window_class = L"EDIT";
        ex_style |= WS_EX_CLIENTEDGE;
        style |= ES_AUTOHSCROLL | (align == 1   ? ES_CENTER
                                   : align == 2 ? ES_RIGHT
                                                : ES_LEFT);
        break;
      case ControlKind::kButton:
        window_class = L"BUTTON";
        style |= BS_PUSHBUTTON;  // never a default push button
        if (control.picture != Picture::kNone) {
          style |= BS_BITMAP;
          text.clear();
        }
        break;
      case ControlKind::kTabControl:
        window_class = WC_TABCONTROLW;
        style |= WS_CLIPCHILDREN | TCS_FIXEDWIDTH | TCS_SINGLELINE |
                 TCS_FOCUSONBUTTONDOWN;
        text.clear();
        break;
    }
    if (!control.enabled) style |= WS_DISABLED;
    // Children's places count from their container's corner.
    entry.hwnd = CreateWindowExW(
        ex_style, window_class, text.c_str(), style,
        Win32Toolkit::ToPixels(control.left),
        Win32Toolkit::ToPixels(control.top),
        Win32Toolkit::ToPixels(control.width),
        Win32Toolkit::ToPixels(control.height), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + row)),
        module_, this);
    if (entry.hwnd == nullptr) {
      throw ToolkitError(
          "The control " + control.id.Text() + " of window " + layout_.name +
          " could not be created: " + SystemErrorText(GetLastError()));
    }
    // From here on Find knows the window; messages sent during its creation had no entry to work
    // with.
    by_window_[entry.hwnd] = &entry;
    // Stacking as on a form: each windowed control above those made before
    // it, labels below all of them (a form draws labels on its surface).
    SetWindowPos(entry.hwnd,
                 control.kind == ControlKind::kLabel ? HWND_BOTTOM : HWND_TOP,
                 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HFONT font = control.font ? MakeFont(*control.font, dpi) : window_font_;
    SendMessageW(entry.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Frames use a class of our own and already reach this object through FrameProc, while the
    // system's controls need the subclass to do so.
    if (control.kind != ControlKind::kFrame &&
        !SetWindowSubclass(entry.hwnd, &ControlProc, kSubclassId,
                           reinterpret_cast<DWORD_PTR>(this))) {
      throw ToolkitError("The control " + control.id.Text() +
                         " could not be subclassed");
    }
    if (control.kind == ControlKind::kTextField) {
      // 0 is the edit control's own largest limit.
      SendMessageW(entry.hwnd, EM_LIMITTEXT, control.max_length, 0);
    }
    if (control.kind == ControlKind::kButton &&
        control.picture != Picture::kNone) {
      const char* const* xpm = control.picture == Picture::kGreenTick
                                   ? green_tick_xpm
                                   : red_cross_xpm;
      HBITMAP picture = MakePicture(xpm, false);
      // Each bitmap is stored right after it is made, so a failure further on still gets it
      // deleted. The button does not take ownership of the image it is given.
      pictures_.push_back(picture);
      entry.greyed_picture = MakePicture(xpm, true);
      pictures_.push_back(entry.greyed_picture);
      SendMessageW(entry.hwnd, BM_SETIMAGE, IMAGE_BITMAP,
                   reinterpret_cast<LPARAM>(picture));
    }
    if (control.kind == ControlKind::kTabControl) {
      const int count = static_cast<int>(control.tabs.size());
      for (int i = 0; i < count; ++i) {
        std::wstring tab = Widen(control.tabs[i]);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = tab.data();
        SendMessageW(entry.hwnd, TCM_INSERTITEMW, i,
                     reinterpret_cast<LPARAM>(&item));
      }
      // Guards the division by `count` below; a tab control without tabs keeps its default sizes.
      if (count > 0) {
        // The tabs share the row in equal parts, as wide as the control.
        TEXTMETRICW metrics = {};
        HDC dc = GetDC(entry.hwnd);
        HGDIOBJ old = SelectObject(dc, font);
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(entry.hwnd, dc);
        // The selected tab stands out by two pixels on either side: the row
        // leaves room for that, so that no scroll arrows appear.
        const int tab_width =
            (Win32Toolkit::ToPixels(control.width) - 6) / count;
        SendMessageW(entry.hwnd, TCM_SETPADDING, 0, MAKELPARAM(kTabPadding, 3));
        SendMessageW(entry.hwnd, TCM_SETITEMSIZE, 0,
                     MAKELPARAM(tab_width, metrics.tmHeight + 8));
        FitTabCaptions(entry.hwnd, control.tabs, font,
                       tab_width - 2 * kTabPadding - kTabTextMargin);
      }
      entry.pages.resize(count);
      entry.selected_tab = control.selected_tab;
      // Sets the starting tab without a notification, so no tab handler runs while the form is
      // being built.
      SendMessageW(entry.hwnd, TCM_SETCURSEL, control.selected_tab, 0);
    }
    if (entry.tab_control != nullptr) {
      entry.tab_control->pages[entry.tab_page].push_back(&entry);
    }
  }

  // A control shows when its own setting says so and, on a tab page, while
  // its page is the one selected.
  void ApplyVisibility(const Entry& entry) {
    bool show = entry.visible;
    if (entry.tab_control != nullptr) {
      show = show && entry.tab_page == entry.tab_control->selected_tab;
    }
    // SW_SHOWNA shows the control without activating it, so a change of visibility does not move
    // the focus.
    ShowWindow(entry.hwnd, show ? SW_SHOWNA : SW_HIDE);
  }

  void PickTab(Entry& tabs, int index) {
    if (index < 0 || index >= static_cast<int>(tabs.pages.size())) return;
    const int previous = tabs.selected_tab;
    // Stored before the loop below, because ApplyVisibility compares each control's page with it.
    tabs.selected_tab = index;
    if (SendMessageW(tabs.hwnd, TCM_GETCURSEL, 0, 0) != index) {
      SendMessageW(tabs.hwnd, TCM_SETCURSEL, index, 0);
    }
    for (const auto& page : tabs.pages) {
      for (const Entry* control : page) ApplyVisibility(*control);
    }
    // Picking a tab gives the tab control the focus, before the handler runs.
    if (CanTakeFocus(tabs.hwnd)) ::SetFocus(tabs.hwnd);
    const ControlId id = tabs.layout->id;
    Run([&] { DeliverTabClick(handler_, *this, id, previous); });
  }

  // Enabled and shown, itself and every container up to the window; the
  // window itself need not be shown yet.
  bool CanTakeFocus(HWND control) const {
    const Entry* entry =
        by_window_.count(control) > 0 ? by_window_.at(control) : nullptr;
    if (entry == nullptr || !entry->takes_focus) return false;
    for (HWND h = control; h != nullptr && h != hwnd_; h = GetParent(h)) {
      // The style bit is read rather than IsWindowVisible, which would also demand a visible form
      // and so refuse every control before the window shows.
      if (!(GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) || !IsWindowEnabled(h)) {
        return false;
      }
    }
    return true;
  }

  std::vector<HWND> TabOrder() const {
    std::vector<HWND> windows;
    for (const ControlLayout* control : tab_order_) {
      windows.push_back(Get(control->id).hwnd);
    }
    return windows;
  }

  void FocusFirstInTabOrder() {
    for (HWND control : TabOrder()) {
      // The first control that qualifies wins; when none does, the focus stays where it is.
      if (CanTakeFocus(control)) {
        ::SetFocus(control);
        return;
      }
    }
  }

  // Tab and Shift+Tab: the next control in tab order that can take the
  // focus, round the end.
  void MoveFocus(HWND from, int step) {
    const std::vector<HWND> order = TabOrder();
    const auto at = std::find(order.begin(), order.end(), from);
    if (at == order.end()) return;
    const int count = static_cast<int>(order.size());
    const int start = static_cast<int>(at - order.begin());
    for (int i = 1; i < count; ++i) {
      // The remainder of a negative number is negative in C++, hence the added count: with 4
      // controls, stepping back from 0 gives -1, then 3. The loop stops short of a full round, so
      // it never lands on the starting control.
      HWND next = order[((start + step * i) % count + count) % count];
      if (CanTakeFocus(next)) {
        ::SetFocus(next);
        return;
      }
    }
  }

  const FormLayout& layout_;
  FormHandler& handler_;
  HINSTANCE module_;
  HWND hwnd_ = nullptr;
  HWND banner_ = nullptr;
  // A choice made before the window shows, used once by RunModal; a later SetFocus call replaces
  // it.
  HWND pending_focus_ = nullptr;
  HWND last_focus_ = nullptr;
  HFONT window_font_ = nullptr;
  HFONT banner_font_ = nullptr;
  std::vector<const ControlLayout*> tab_order_;
  std::map<std::string, Entry> entries_;
  // Points into entries_ and serves the message side, which knows a control by its window and not
  // by its id.
  std::map<HWND, Entry*> by_window_;
  std::map<std::tuple<std::string, double, bool>, HFONT> fonts_;
  std::vector<HFONT> fitted_fonts_;  // tab rows with narrowed captions
  std::map<COLORREF, HBRUSH> brushes_;
  std::vector<HBITMAP> pictures_;
  bool unloaded_ = false;
};

// The exception barrier of every window procedure: nothing a handler or the
// procedure throws reaches Win32.
template <typename Body>
LRESULT Barrier(Win32Window* window, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    if (window != nullptr) {
      // Reporting can itself throw, for instance when memory runs out, and an exception leaving a
      // noexcept function would end the process; so a second failure is dropped.
      try {
        window->Report(e);
      } catch (...) {
      }
    }
  } catch (...) {
    if (window != nullptr) {
      try {
        window->Report(ToolkitError("Unexpected failure in a window"));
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
  // Both form and frames pass their Win32Window as creation parameter, so one routine serves both
  // classes.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* window =
      reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Applies to messages that arrive before WM_NCCREATE, and to the form again once Destroy has
  // cleared the user data.
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return Barrier(window, [&] {
    return (window->*handler)(hwnd, message, wparam, lparam);
  });
}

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
  // The last message a window receives: the subclass has to be removed by then, and the message
  // still goes on down the chain.
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &ControlProc, kSubclassId);
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }
  auto* window = reinterpret_cast<Win32Window*>(data);
  return Barrier(window, [&] {
    return window->ControlMessage(hwnd, message, wparam, lparam);
  });
}

}  // namespace

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  // Looking the module up by an address inside it finds the DLL this code is linked into, where a
  // null name would give the program's executable. The reference count stays unchanged, so nothing
  // has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

std::wstring Widen(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text returns early. Otherwise
  // one call measures and a second fills; with an explicit size no terminator is counted and
  // embedded zeros survive.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size,
                                         nullptr, 0, nullptr, nullptr);
  // The length is in bytes and can exceed the number of UTF-16 units: a euro sign is one unit and
  // three bytes.
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

Win32Toolkit::Win32Toolkit(HINSTANCE module)
    : module_(module != nullptr ? module : ThisModule()) {}

int Win32Toolkit::ToPixels(int twips) {
  // Read once per process, so every position and size is converted with the same value. Halves
  // round away from zero: at 96 dpi 7 twips give 0 pixels and 8 give 1.
  static const int dpi = ScreenDpi();
  return static_cast<int>(
      std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

void Win32Toolkit::ShowModal(const FormLayout& layout, FormHandler& handler) {
  RegisterClasses(module_);
  Win32Window window(layout, handler, module_);
  // The controls exist but the window is still hidden, so the load handler can fill and arrange
  // them unseen. If an exception leaves this call, the destructor removes the window.
  DeliverLoad(handler, window);
  if (window.unloaded()) return;
  window.RunModal();
}

void Win32Toolkit::ShowMessageBox(std::string_view text) {
  // Owned by the thread's innermost window, which it disables while it shows.
  HWND owner =
      !OpenWindows().empty() ? OpenWindows().back()->hwnd() : GetActiveWindow();
  const std::wstring wide = Widen(text);
  if (MessageBoxW(owner, wide.c_str(), L"kelmacc", MB_OK) == 0) {
    throw ToolkitError("The message box could not be shown: " +
                       SystemErrorText(GetLastError()));
  }
}

std::string Win32Toolkit::FormName(HWND form) {
  const FormLayout* layout = LayoutOf(form);
  // An empty name stands for a window that is not one of our forms or has no layout attached.
  return layout != nullptr ? layout->name : std::string();
}

HWND Win32Toolkit::ControlWindow(HWND form, const ControlId& id) {
  const FormLayout* layout = LayoutOf(form);
  if (layout == nullptr) return nullptr;
  return ControlWindow(form, *layout, id);
}

HWND Win32Toolkit::ControlWindow(HWND form, const FormLayout& layout,
                                 const ControlId& id) {
  const auto at =
      std::find_if(layout.controls.begin(), layout.controls.end(),
                   [&](const ControlLayout& c) { return c.id == id; });
  if (at == layout.controls.end()) return nullptr;
  // The position in the layout gives the id assigned in Build: the control in row 2 has 1002. Null
  // comes back when the layout lacks the id or no such child exists.
  ChildSearch search = {
      kFirstControlId + static_cast<int>(at - layout.controls.begin()),
      nullptr};
  EnumChildWindows(form, &FindChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::optional<ControlId> Win32Toolkit::ControlOf(HWND control) {
  return Win32Window::ControlOfWindow(control);
}

std::shared_ptr<Toolkit> MakeWin32Toolkit() {
  // The module is read when the toolkit is made, not when the factory is registered.
  return std::make_shared<Win32Toolkit>(default_module.load());
}

void UseWin32ToolkitByDefault(HINSTANCE module) {
  // Stored before the factory is installed, so a toolkit made right afterwards already sees the
  // module.
  default_module.store(module);
  SetDefaultToolkitFactory(&MakeWin32Toolkit);
}

}  // namespace kelmacc::ui
