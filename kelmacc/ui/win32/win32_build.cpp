#include "kelmacc/ui/win32/win32_window.h"
// The window header brings <windows.h>, which <commctrl.h> needs first.
// clang-format off
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"

// Building a window: the native windows made from the layout and the state,
// one table row per control kind.
namespace kelmacc::ui::win32 {
namespace {

// Pixels between a tab's edge and its caption, and what the tab control
// keeps beside the caption besides (its edges and the focus frame).
constexpr int kTabPadding = 2;
constexpr int kTabTextMargin = 4;

COLORREF ToColorRef(const ColorSetting& color) {
  if (color.kind == ColorSetting::Kind::kButtonFace) {
    return GetSysColor(COLOR_BTNFACE);
  }
  return RGB(color.rgb.red, color.rgb.green, color.rgb.blue);
}

// A 48 x 48 picture from the library's XPM artwork (one character a pixel),
// the transparent pixels in `face`. `greyed`: the picture a disabled button
// shows, each drawn pixel a light grey of its brightness.
// A picture from its XPM artwork (drawn for 96 dpi), `scale` times its
// size: each pixel of the bitmap the mean of 4 x 4 points of the artwork
// under it, so that its edges stay smooth at 150 %.
BitmapHandle MakePicture(const char* const* xpm, bool greyed, COLORREF face,
                         double scale) {
  int width = 0, height = 0, colours = 0, chars = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) !=
          4 ||
      chars != 1 || width <= 0 || height <= 0) {
    throw ToolkitError("A button picture is not a one-character XPM image");
  }
  std::map<char, COLORREF> palette;
  for (int i = 1; i <= colours; ++i) {
    const char* line = xpm[i];
    // After the pixel's key, which may itself be '#'.
    const char* hash = std::strchr(line + 1, '#');
    unsigned value = 0;
    palette[line[0]] =
        hash != nullptr && std::sscanf(hash + 1, "%x", &value) == 1
            ? RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
            : face;
  }
  auto artwork = [&](int x, int y) {
    const auto found = palette.find(xpm[1 + colours + y][x]);
    COLORREF c = found != palette.end() ? found->second : face;
    if (greyed && c != face) {
      const int brightness =
          (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
      const int grey = 128 + brightness / 3;
      c = RGB(grey, grey, grey);
    }
    return c;
  };
  const int out_width =
      std::max(1, static_cast<int>(std::lround(width * scale)));
  const int out_height =
      std::max(1, static_cast<int>(std::lround(height * scale)));
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = out_width;
  info.bmiHeader.biHeight = -out_height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  BitmapHandle bitmap(
      CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) {
    throw ToolkitError("A button picture could not be made: " +
                       SystemErrorText(GetLastError()));
  }
  auto* pixels = static_cast<uint32_t*>(bits);
  constexpr int kSamples = 4;
  for (int y = 0; y < out_height; ++y) {
    for (int x = 0; x < out_width; ++x) {
      int red = 0, green = 0, blue = 0;
      for (int j = 0; j < kSamples; ++j) {
        const int sy = std::min(
            height - 1,
            static_cast<int>((y + (j + 0.5) / kSamples) * height / out_height));
        for (int i = 0; i < kSamples; ++i) {
          const int sx = std::min(
              width - 1,
              static_cast<int>((x + (i + 0.5) / kSamples) * width / out_width));
          const COLORREF c = artwork(sx, sy);
          red += GetRValue(c);
          green += GetGValue(c);
          blue += GetBValue(c);
        }
      }
      constexpr int kCount = kSamples * kSamples;
      pixels[y * out_width + x] = ((red + kCount / 2) / kCount << 16) |
                                  ((green + kCount / 2) / kCount << 8) |
                                  ((blue + kCount / 2) / kCount);
    }
  }
  return bitmap;
}

}  // namespace

Error ToolkitError(const std::string& text) {
  return Error(kToolkitError, text);
}

int ScreenDpi() {
  const WindowDc screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
  return dpi > 0 ? dpi : 96;
}

void RegisterClasses(HINSTANCE module) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::pair<const wchar_t*, WNDPROC> classes[] = {
      {Win32Toolkit::kFormClass, &FormProc}, {kFrameClass, &FrameProc}};
  for (const auto& [name, proc] : classes) {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(module, name, &existing)) {
      if (existing.lpfnWndProc == proc) continue;
      UnregisterClassW(name, module);
    }
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    if (RegisterClassExW(&wc) == 0 &&
        GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw ToolkitError("The window class could not be registered: " +
                         SystemErrorText(GetLastError()));
    }
  }
  static std::once_flag common_controls;
  std::call_once(common_controls, [] {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_TAB_CLASSES};
    InitCommonControlsEx(&init);
  });
}

bool IsFormWindow(HWND hwnd) {
  wchar_t name[32] = {};
  return hwnd != nullptr && GetClassNameW(hwnd, name, 32) > 0 &&
         std::wcscmp(name, Win32Toolkit::kFormClass) == 0;
}

const FormLayout* LayoutOf(HWND form) {
  if (!IsFormWindow(form)) return nullptr;
  return static_cast<const FormLayout*>(GetPropW(form, kLayoutProperty));
}

const Win32Window::ControlMaking& Win32Window::MakingOf(ControlKind kind) {
  static const ControlMaking kFrame = {
      kFrameClass, WS_CLIPCHILDREN, 0, false, false, false, nullptr};
  // A label takes no focus and no input: it needs no subclass.
  static const ControlMaking kLabel = {L"STATIC", SS_NOPREFIX, 0,      true,
                                       true,      false,       nullptr};
  static const ControlMaking kTextField = {L"EDIT",
                                           ES_AUTOHSCROLL,
                                           WS_EX_CLIENTEDGE,
                                           true,
                                           true,
                                           true,
                                           &Win32Window::SetUpTextField};
  // Never a default push button: Enter has nothing to press.
  static const ControlMaking kButton = {L"BUTTON",
                                        BS_PUSHBUTTON,
                                        0,
                                        true,
                                        false,
                                        true,
                                        &Win32Window::SetUpButton};
  static const ControlMaking kTabControl = {
      WC_TABCONTROLW,
      WS_CLIPCHILDREN | TCS_FIXEDWIDTH | TCS_SINGLELINE | TCS_FOCUSONBUTTONDOWN,
      0,
      false,
      false,
      true,
      &Win32Window::SetUpTabControl};
  switch (kind) {
    case ControlKind::kFrame:
      return kFrame;
    case ControlKind::kLabel:
      return kLabel;
    case ControlKind::kTextField:
      return kTextField;
    case ControlKind::kButton:
      return kButton;
    case ControlKind::kTabControl:
      return kTabControl;
  }
  return kLabel;
}

Win32Window::Win32Window(const FormLayout& layout, FormHandler& handler,
                         HINSTANCE module)
    : layout_(layout), module_(module), state_(layout, &handler) {}

Win32Window::~Win32Window() { Destroy(); }

void Win32Window::Create() {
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
    style |= WS_BORDER;
  }
  const DWORD ex_style = WS_EX_CONTROLPARENT;
  RECT rect = {0, 0, Win32Toolkit::ToPixels(layout_.client_width),
               Win32Toolkit::ToPixels(layout_.client_height)};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (layout_.centered) {
    // The whole window, frame included, centred on the work area.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  } else if (!(style & WS_CAPTION) || (style & WS_POPUP)) {
    x = y = 0;  // CW_USEDEFAULT is for overlapped windows only
  }
  const std::wstring caption = Widen(layout_.caption);
  hwnd_ = CreateWindowExW(ex_style, Win32Toolkit::kFormClass, caption.c_str(),
                          style, x, y, width, height, nullptr, nullptr, module_,
                          this);
  if (hwnd_ == nullptr) {
    throw ToolkitError(
        "The window " + layout_.name +
        " could not be created: " + SystemErrorText(GetLastError()));
  }
  SetPropW(hwnd_, kLayoutProperty,
           const_cast<FormLayout*>(&layout_));  // read only through LayoutOf
  window_font_ = ThreadGdiObjects().FontOf(layout_.font);
  std::set<std::string> names;
  for (const ControlLayout& control : layout_.controls) {
    if (!names.insert(control.id.Text()).second) {
      throw ToolkitError("Window " + layout_.name + " has two controls " +
                         control.id.Text());
    }
  }
  entries_.resize(layout_.controls.size());
  for (size_t row : CreationOrder(state_)) Build(row);
  // Focus rectangles are for keyboard use: a clicked button keeps none.
  // Told to every control, once they all exist.
  SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
  // A message the Load handler left (its failure) shows from the start.
  if (!state_.message().empty()) PlaceMessage();
  state_.SetPainter(this);
}

void Win32Window::Destroy() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    RemovePropW(hwnd_, kLayoutProperty);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  hwnd_ = nullptr;
  banner_ = nullptr;
}

// Each control's window is made once, at its place and in its state, and
// stacked as on a form without moving it afterwards: among the children of
// one parent, each windowed control above those before it in the layout and
// the labels below all of them (a form draws labels on its surface), the
// first label topmost. A new child window goes below its siblings, so the
// siblings are made from the top down: the windowed controls last row
// first, then the labels in row order, each container before what it
// holds.
std::vector<size_t> CreationOrder(const FormState& state) {
  const FormLayout& layout = state.layout();
  const size_t count = layout.controls.size();
  // The children of each row, and of the window (the last list).
  std::vector<std::vector<size_t>> children(count + 1);
  for (size_t row = 0; row < count; ++row) {
    const ControlLayout& control = layout.controls[row];
    const size_t parent =
        control.container.name.empty() ? count : state.Row(control.container);
    children[parent].push_back(row);
  }
  for (std::vector<size_t>& siblings : children) {
    std::stable_partition(siblings.begin(), siblings.end(), [&](size_t row) {
      return layout.controls[row].kind != ControlKind::kLabel;
    });
    const auto labels =
        std::find_if(siblings.begin(), siblings.end(), [&](size_t row) {
          return layout.controls[row].kind == ControlKind::kLabel;
        });
    std::reverse(siblings.begin(), labels);
  }
  std::vector<size_t> order;
  order.reserve(count);
  // Depth first: a parent's children follow it, its first child first.
  std::vector<size_t> stack(children[count].rbegin(), children[count].rend());
  while (!stack.empty()) {
    const size_t row = stack.back();
    stack.pop_back();
    order.push_back(row);
    stack.insert(stack.end(), children[row].rbegin(), children[row].rend());
  }
  return order;
}

void Win32Window::Build(size_t row) {
  const ControlLayout& control = layout_.controls[row];
  const ControlMaking& making = MakingOf(control.kind);
  HWND parent = hwnd_;
  if (!control.container.name.empty()) {
    // The state has checked that the container comes first.
    const size_t container = state_.Row(control.container);
    const ControlLayout& holder = layout_.controls[container];
    if (holder.kind == ControlKind::kTabControl &&
        (control.tab_page < 0 ||
         control.tab_page >= static_cast<int>(holder.tabs.size()))) {
      throw ToolkitError(control.id.Text() + " lies on no page of " +
                         control.container.Text());
    }
    parent = entries_[container].hwnd;
  }
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | making.style;
  if (layout_.TabIndex(control.id).has_value()) style |= WS_TABSTOP;
  if (making.aligned) {
    style |= control.alignment == Alignment::kCenter  ? 1
             : control.alignment == Alignment::kRight ? 2
                                                      : 0;
  }
  if (state_.IsShown(row)) style |= WS_VISIBLE;
  // A disabled edit draws grey whatever its colours say: a field the cashier
  // only reads is a read-only edit, refused the focus (ControlMessage).
  if (control.kind == ControlKind::kTextField) {
    if (!state_.IsEnabled(row)) style |= ES_READONLY;
  } else if (!state_.IsEnabled(row)) {
    style |= WS_DISABLED;
  }
  if (control.kind == ControlKind::kButton &&
      control.picture != Picture::kNone) {
    style |= BS_BITMAP;
  }
  const std::wstring text =
      making.caption_is_text && control.picture == Picture::kNone
          ? Widen(state_.Text(row))
          : std::wstring();
  // Children's places count from their container's corner.
  HWND hwnd = CreateWindowExW(
      making.ex_style, making.window_class, text.c_str(), style,
      Win32Toolkit::ToPixels(state_.Left(row)),
      Win32Toolkit::ToPixels(control.top),
      Win32Toolkit::ToPixels(control.width),
      Win32Toolkit::ToPixels(control.height), parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + row)),
      module_, this);
  if (hwnd == nullptr) {
    throw ToolkitError(
        "The control " + control.id.Text() + " of window " + layout_.name +
        " could not be created: " + SystemErrorText(GetLastError()));
  }
  entries_[row].hwnd = hwnd;
  HFONT font =
      control.font ? ThreadGdiObjects().FontOf(*control.font) : window_font_;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (making.subclassed &&
      !SetWindowSubclass(hwnd, &ControlProc, kSubclassId,
                         reinterpret_cast<DWORD_PTR>(this))) {
    throw ToolkitError("The control " + control.id.Text() +
                       " could not be subclassed");
  }
  if (making.set_up != nullptr) (this->*making.set_up)(row, font);
}

void Win32Window::SetUpTextField(size_t row, HFONT) {
  // The state keeps the same limit in the same units; 0 is the edit
  // control's own largest limit.
  SendMessageW(entries_[row].hwnd, EM_LIMITTEXT,
               layout_.controls[row].max_length, 0);
}

void Win32Window::SetUpButton(size_t row, HFONT) {
  const ControlLayout& control = layout_.controls[row];
  if (control.picture == Picture::kNone) return;
  const GdiObjects::Pictures& pictures =
      ThreadGdiObjects().PicturesOf(control.picture);
  entries_[row].greyed_picture = pictures.greyed.get();
  SendMessageW(entries_[row].hwnd, BM_SETIMAGE, IMAGE_BITMAP,
               reinterpret_cast<LPARAM>(pictures.plain.get()));
}

void Win32Window::SetUpTabControl(size_t row, HFONT font) {
  const ControlLayout& control = layout_.controls[row];
  HWND tabs = entries_[row].hwnd;
  const int count = static_cast<int>(control.tabs.size());
  for (int i = 0; i < count; ++i) {
    std::wstring tab = Widen(control.tabs[i]);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = tab.data();
    SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  if (count > 0) {
    // The tabs share the row in equal parts, as wide as the control.
    // The selected tab stands out by two pixels on either side: the row
    // leaves room for that, so that no scroll arrows appear.
    const int tab_width = (Win32Toolkit::ToPixels(control.width) - 6) / count;
    const GdiObjects::TabFont& fitted = ThreadGdiObjects().TabFontOf(
        font, control.tabs, tab_width - 2 * kTabPadding - kTabTextMargin);
    SendMessageW(tabs, TCM_SETPADDING, 0, MAKELPARAM(kTabPadding, 3));
    SendMessageW(tabs, TCM_SETITEMSIZE, 0,
                 MAKELPARAM(tab_width, fitted.text_height + 8));
    if (fitted.font != font) {
      SendMessageW(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(fitted.font),
                   FALSE);
    }
  }
  SendMessageW(tabs, TCM_SETCURSEL, state_.SelectedTab(row), 0);
}

void Win32Window::MakeBanner() {
  banner_font_ = ThreadGdiObjects().FontOf(MessageFont(layout_));
  // Painted by the frame class's procedure (see FrameMessage), above every
  // control.
  banner_ = CreateWindowExW(0, kFrameClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0,
                            0, 0, 0, hwnd_, reinterpret_cast<HMENU>(kBannerId),
                            module_, this);
  if (banner_ == nullptr) {
    throw ToolkitError(
        "The window " + layout_.name +
        " could not be created: " + SystemErrorText(GetLastError()));
  }
  SendMessageW(banner_, WM_SETFONT, reinterpret_cast<WPARAM>(banner_font_),
               FALSE);
}

HFONT GdiObjects::FontOf(const Font& font) {
  static const int dpi = ScreenDpi();
  const auto key = std::make_tuple(font.face, font.points, font.bold);
  if (const auto found = fonts_.find(key); found != fonts_.end()) {
    return found->second.get();
  }
  FontHandle handle;
  if (font.face.empty()) {
    // The system's message font: what plain windows show.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                          0);
    if (font.points > 0) {
      metrics.lfMessageFont.lfHeight =
          -static_cast<LONG>(std::lround(font.points * dpi / 72.0));
      metrics.lfMessageFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    }
    handle.Reset(CreateFontIndirectW(&metrics.lfMessageFont));
  } else {
    const std::wstring face = Widen(font.face);
    handle.Reset(CreateFontW(
        -static_cast<int>(std::lround(font.points * dpi / 72.0)), 0, 0, 0,
        font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
        DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
  }
  if (!handle) {
    throw ToolkitError("The font " + font.face + " could not be made: " +
                       SystemErrorText(GetLastError()));
  }
  return fonts_.emplace(key, std::move(handle)).first->second.get();
}

// A caption wider than its tab would be cut: the tab row then draws its
// captions narrower, at the layout's height and weight, until the widest
// fits `room` pixels (bold Tahoma at 15.75 points needs 120 pixels for
// "Touch Card", where each of three tabs of 5175 twips has 109).
const GdiObjects::TabFont& GdiObjects::TabFontOf(
    HFONT font, const std::vector<std::string>& captions, int room) {
  const auto key = std::make_tuple(font, captions, room);
  if (const auto found = tab_fonts_.find(key); found != tab_fonts_.end()) {
    return found->second;
  }
  LOGFONTW logical = {};
  GetObjectW(font, sizeof(logical), &logical);
  const DcHandle memory(CreateCompatibleDC(nullptr));
  const HDC dc = memory.get();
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
  TEXTMETRICW metrics = {};
  HGDIOBJ old = SelectObject(dc, font);
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  auto [width, average] = widest(font);
  FontHandle narrower;
  // An average character width set in the font scales the glyphs; a few
  // steps correct for the rounding.
  for (int step = 0; width > room && average > 1 && step < 8; ++step) {
    logical.lfWidth = std::max<LONG>(1, average * room / width - step);
    FontHandle next(CreateFontIndirectW(&logical));
    if (!next) break;
    narrower = std::move(next);
    width = widest(narrower.get()).first;
  }
  TabFont made = {narrower ? narrower.get() : font,
                  static_cast<int>(metrics.tmHeight), std::move(narrower)};
  return tab_fonts_.emplace(key, std::move(made)).first->second;
}

const GdiObjects::Pictures& GdiObjects::PicturesOf(Picture picture) {
  // The transparent pixels take the button face, which the user may have
  // changed since the last window.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // Drawn for 96 dpi, scaled once to the screen's: the buttons' sizes
  // follow it.
  static const int dpi = ScreenDpi();
  const auto key = std::make_tuple(picture, face, dpi);
  if (const auto found = pictures_.find(key); found != pictures_.end()) {
    return found->second;
  }
  const char* const* xpm =
      picture == Picture::kGreenTick ? green_tick_xpm : red_cross_xpm;
  const double scale = dpi / 96.0;
  Pictures made = {MakePicture(xpm, false, face, scale),
                   MakePicture(xpm, true, face, scale)};
  return pictures_.emplace(key, std::move(made)).first->second;
}

HBRUSH GdiObjects::BrushOf(COLORREF colour) {
  if (const auto found = brushes_.find(colour); found != brushes_.end()) {
    return found->second.get();
  }
  BrushHandle brush(CreateSolidBrush(colour));
  if (!brush) {
    throw ToolkitError("A brush could not be made: " +
                       SystemErrorText(GetLastError()));
  }
  return brushes_.emplace(colour, std::move(brush)).first->second.get();
}

GdiObjects& ThreadGdiObjects() { return ThreadObject<GdiObjects>(); }

// The colour behind a control: its own, else its container's, else the
// button face.
COLORREF Win32Window::BackgroundOf(size_t row) const {
  for (;;) {
    const ControlLayout& control = layout_.controls[row];
    if (control.back_color.kind != ColorSetting::Kind::kDefault) {
      return ToColorRef(control.back_color);
    }
    if (control.container.name.empty()) break;
    row = state_.Row(control.container);
    if (layout_.controls[row].kind == ControlKind::kTabControl) break;
  }
  return GetSysColor(COLOR_BTNFACE);
}

COLORREF ColorOf(const ColorSetting& color) { return ToColorRef(color); }

}  // namespace kelmacc::ui::win32
