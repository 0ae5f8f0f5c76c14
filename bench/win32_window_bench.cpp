// The time from CoCreateInstance of Class1 to its "Validation" window shown
// and painted, under Wine (or Windows), against the floor: a window that the
// benchmark builds itself from plain Win32 controls, with the same controls,
// fonts, colours and pictures, taken from the window's layout table, after
// reading the business date from the settings file, as the call does.
//
//   kelmacc-bench-win32-window [--rounds=N] [--seed=N]
//
// kelmacclib.dll must be registered (regsvr32); scripts/bench.sh --win32
// does that in a Wine prefix of its own with a virtual desktop. The program
// writes c:\kelm7Temp.ini (BusDate 2014-03-15) and puts back what was there.
//
// Rounds (200 by default) of one showing of each window, in an order drawn
// anew for every round; the figure is the median of the per-round ratios.
//
// The end point, the same for both: the window is visible and every part of
// it painted, when its modal loop takes its first message. Before each
// showing the benchmark posts a message to its own thread; nothing
// retrieves it before the loop, which comes after ShowWindow and
// UpdateWindow (which paints the window and every child at once). A message
// hook sees the loop retrieve it, paints at once whatever part of the
// window still waits to be painted (RedrawWindow with RDW_UPDATENOW, as the
// loop would paint it next), takes the time, checks that the window is
// visible and that nothing waits to be painted any more (the run stops
// otherwise), and closes the window with WM_CLOSE, outside the measured
// time.
#include <windows.h>
// windows.h comes first: the headers below build on it.

// clang-format off
#include <commctrl.h>
// clang-format on
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/rounds.h"
#include "com/guids.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/form.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"
#include "kelmacclib.h"

namespace kelmacc::bench {
namespace {

using Clock = std::chrono::steady_clock;
using ui::ControlKind;
using ui::ControlLayout;
using ui::FormLayout;
using ui::Picture;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kelmacc-bench-win32-window: %s\n", message.c_str());
  std::exit(1);
}

// --- The end point --------------------------------------------------------

UINT marker = 0;  // the message posted before each showing
Clock::time_point end_time;
bool ended = false;

struct PaintSearch {
  int waiting = 0;
  std::string names;  // class and id of each
};

void NoteWaiting(HWND window, PaintSearch& search) {
  if (!IsWindowVisible(window) || !GetUpdateRect(window, nullptr, FALSE)) {
    return;
  }
  ++search.waiting;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  char narrow[64] = {};
  WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr,
                      nullptr);
  search.names +=
      " " + std::string(narrow) + "#" + std::to_string(GetDlgCtrlID(window));
}

BOOL CALLBACK CountWaiting(HWND child, LPARAM data) {
  NoteWaiting(child, *reinterpret_cast<PaintSearch*>(data));
  return TRUE;
}

BOOL CALLBACK FindValidation(HWND window, LPARAM data) {
  wchar_t title[32] = {};
  GetWindowTextW(window, title, 32);
  if (std::wstring(title) != L"Validation") return TRUE;
  *reinterpret_cast<HWND*>(data) = window;
  return FALSE;
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM wparam, LPARAM lparam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && msg->hwnd == nullptr &&
      msg->message == marker) {
    HWND window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &FindValidation,
                      reinterpret_cast<LPARAM>(&window));
    if (window == nullptr || !IsWindowVisible(window)) {
      Fail("the marker was taken before the Validation window showed");
    }
    // What the window left to paint after showing (a control that took the
    // focus after UpdateWindow draws its focus again) is painted now, as
    // the loop would paint it next.
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    end_time = Clock::now();
    ended = true;
    PaintSearch search;
    NoteWaiting(window, search);
    EnumChildWindows(window, &CountWaiting, reinterpret_cast<LPARAM>(&search));
    if (search.waiting > 0) {
      Fail(std::to_string(search.waiting) +
           " windows were still to be painted when the loop started:" +
           search.names);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void Arm() {
  ended = false;
  if (!PostThreadMessageW(GetCurrentThreadId(), marker, 0, 0)) {
    Fail("the marker could not be posted");
  }
}

double Elapsed(Clock::time_point start) {
  if (!ended) Fail("the window's loop never took the marker");
  return std::chrono::duration<double>(end_time - start).count();
}

// --- The project ----------------------------------------------------------

double ShowProjectWindow() {
  Arm();
  const Clock::time_point start = Clock::now();
  win32::ComPtr<_Class1> object;
  HRESULT hr =
      CoCreateInstance(com::kClsidClass1, nullptr, CLSCTX_INPROC_SERVER,
                       com::kIidClass1, object.PutVoid());
  if (FAILED(hr)) {
    Fail(
        "CoCreateInstance of Class1 failed (is kelmacclib.dll registered? "
        "regsvr32 it): HRESULT " +
        std::to_string(static_cast<unsigned long>(hr)));
  }
  CY amount;
  amount.int64 = 125000;  // 12.50
  BSTR result = nullptr;
  hr = object->ApplyMemberDeduction(nullptr, amount, &result);
  const double seconds = Elapsed(start);
  object.Reset();
  const bool closed =
      SUCCEEDED(hr) && result != nullptr && std::wstring(result) == L"ERROR";
  SysFreeString(result);
  if (!closed) Fail("the window did not close as closed by the system");
  return seconds;
}

// --- The floor ------------------------------------------------------------
//
// Everything below is the floor's own code: its controls, fonts, pictures,
// brushes, stacking order and tab pages are made here with the system's
// calls, not with the library's helpers, so that a cost inside those helpers
// shows in the ratio rather than cancelling out of it.

constexpr wchar_t kFloorClass[] = L"KelmaccBenchFloor";
constexpr wchar_t kFloorFrameClass[] = L"KelmaccBenchFloorFrame";
constexpr int kFloorFirstId = 1000;  // control id: this plus the row
constexpr UINT_PTR kFloorSubclassId = 1;
constexpr int kFloorPictureSize = 48;

int FloorDpi() {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    const int found = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return found > 0 ? found : 96;
  }();
  return dpi;
}

int Px(int twips) {
  return static_cast<int>(
      std::lround(static_cast<double>(twips) * FloorDpi() / 1440.0));
}

COLORREF FloorColour(const ui::ColorSetting& colour) {
  if (colour.kind == ui::ColorSetting::Kind::kButtonFace) {
    return GetSysColor(COLOR_BTNFACE);
  }
  return RGB(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(),
                      static_cast<int>(wide.size()));
  return wide;
}

HFONT MakeFloorFont(const ui::Font& font) {
  const LONG height =
      -static_cast<LONG>(std::lround(font.points * FloorDpi() / 72.0));
  HFONT made = nullptr;
  if (font.face.empty()) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                          0);
    if (font.points > 0) {
      metrics.lfMessageFont.lfHeight = height;
      metrics.lfMessageFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    }
    made = CreateFontIndirectW(&metrics.lfMessageFont);
  } else {
    made = CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, Wide(font.face).c_str());
  }
  if (made == nullptr) Fail("a floor font could not be made");
  return made;
}

// The tab row's font: `font`, or the same drawn narrower until the widest
// caption fits `room` pixels; and `font`'s character height.
std::pair<HFONT, int> FloorTabFont(HFONT font,
                                   const std::vector<std::string>& captions,
                                   int room) {
  HDC dc = CreateCompatibleDC(nullptr);
  auto measure = [&](HFONT with, TEXTMETRICW* metrics) {
    HGDIOBJ old = SelectObject(dc, with);
    LONG widest = 0;
    for (const std::string& caption : captions) {
      const std::wstring text = Wide(caption);
      SIZE size = {};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                            &size);
      widest = std::max(widest, size.cx);
    }
    GetTextMetricsW(dc, metrics);
    SelectObject(dc, old);
    return widest;
  };
  TEXTMETRICW metrics = {};
  LONG width = measure(font, &metrics);
  const int height = metrics.tmHeight;
  const LONG average = metrics.tmAveCharWidth;
  LOGFONTW logical = {};
  GetObjectW(font, sizeof(logical), &logical);
  HFONT narrower = nullptr;
  for (int step = 0; width > room && average > 1 && step < 8; ++step) {
    logical.lfWidth = std::max<LONG>(1, average * room / width - step);
    HFONT next = CreateFontIndirectW(&logical);
    if (next == nullptr) break;
    if (narrower != nullptr) DeleteObject(narrower);
    narrower = next;
    TEXTMETRICW ignored = {};
    width = measure(narrower, &ignored);
  }
  DeleteDC(dc);
  return {narrower != nullptr ? narrower : font, height};
}

// A 48 x 48 bitmap from the XPM artwork (one character a pixel), the
// transparent pixels in `face`; `greyed`: each drawn pixel a light grey of
// its brightness, as a disabled button shows it.
HBITMAP MakeFloorBitmap(const char* const* xpm, bool greyed, COLORREF face) {
  int width = 0, height = 0, colours = 0, chars = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) !=
          4 ||
      chars != 1) {
    Fail("a picture is not a one-character XPM image");
  }
  COLORREF palette[256];
  for (COLORREF& c : palette) c = face;
  for (int i = 1; i <= colours; ++i) {
    const char* hash = std::strchr(xpm[i] + 1, '#');
    unsigned value = 0;
    if (hash != nullptr && std::sscanf(hash + 1, "%x", &value) == 1) {
      palette[static_cast<unsigned char>(xpm[i][0])] =
          RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    }
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) Fail("a floor picture could not be made");
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    const char* line = xpm[1 + colours + y];
    for (int x = 0; x < width; ++x) {
      COLORREF c = palette[static_cast<unsigned char>(line[x])];
      if (greyed && c != face) {
        const int grey = 128 + (GetRValue(c) * 299 + GetGValue(c) * 587 +
                                GetBValue(c) * 114) /
                                   3000;
        c = RGB(grey, grey, grey);
      }
      pixels[y * width + x] =
          (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  }
  return bitmap;
}

// What the floor works out and makes once per process, as the library keeps
// its GDI objects once per thread: the order the controls are made in (each
// stacked as on a form without being moved: among the children of one
// parent the windowed controls last row first, then the labels in row
// order; each container before what it holds), which are shown at the
// start, each control's font, colours and brushes, the pictures and the tab
// row's font. The process never makes a second set.
struct FloorPlan {
  std::vector<size_t> order;
  std::vector<size_t> parent;  // the row of the container; size(): window
  std::vector<bool> shown;
  std::vector<bool> tab_stop;
  std::vector<COLORREF> background;  // behind the control
  std::vector<HBRUSH> background_brush;
  std::vector<COLORREF> text_colour;
  std::vector<COLORREF> field_colour;  // an edit's own background
  std::vector<HBRUSH> field_brush;
  std::vector<HFONT> font;
  std::vector<HBITMAP> plain;
  std::vector<HBITMAP> greyed;
  HFONT tab_font = nullptr;
  int tab_width = 0;
  int tab_height = 0;
  size_t first_focus = 0;
};

size_t RowOf(const FormLayout& layout, const ui::ControlId& id) {
  for (size_t row = 0; row < layout.controls.size(); ++row) {
    if (layout.controls[row].id == id) return row;
  }
  Fail("the layout has no control " + id.Text());
}

HBRUSH FloorBrush(COLORREF colour) {
  static std::vector<std::pair<COLORREF, HBRUSH>> brushes;
  for (const auto& [made, brush] : brushes) {
    if (made == colour) return brush;
  }
  HBRUSH brush = CreateSolidBrush(colour);
  if (brush == nullptr) Fail("a floor brush could not be made");
  brushes.emplace_back(colour, brush);
  return brush;
}

HFONT FloorFont(const ui::Font& font) {
  static std::vector<std::pair<ui::Font, HFONT>> fonts;
  for (const auto& [made, handle] : fonts) {
    if (made == font) return handle;
  }
  HFONT handle = MakeFloorFont(font);
  fonts.emplace_back(font, handle);
  return handle;
}

FloorPlan MakePlan() {
  const FormLayout& layout = validation::Layout();
  const size_t count = layout.controls.size();
  FloorPlan plan;
  std::vector<std::vector<size_t>> children(count + 1);
  for (size_t row = 0; row < count; ++row) {
    const ControlLayout& control = layout.controls[row];
    const size_t parent = control.container.name.empty()
                              ? count
                              : RowOf(layout, control.container);
    plan.parent.push_back(parent);
    children[parent].push_back(row);
  }
  std::vector<std::vector<size_t>> stacked(count + 1);
  for (size_t at = 0; at <= count; ++at) {
    for (auto row = children[at].rbegin(); row != children[at].rend(); ++row) {
      if (layout.controls[*row].kind != ControlKind::kLabel) {
        stacked[at].push_back(*row);
      }
    }
    for (size_t row : children[at]) {
      if (layout.controls[row].kind == ControlKind::kLabel) {
        stacked[at].push_back(row);
      }
    }
  }
  std::vector<size_t> pending(stacked[count].rbegin(), stacked[count].rend());
  while (!pending.empty()) {
    const size_t row = pending.back();
    pending.pop_back();
    plan.order.push_back(row);
    pending.insert(pending.end(), stacked[row].rbegin(), stacked[row].rend());
  }

  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  HBITMAP pictures[2][2] = {};  // [tick, cross][plain, greyed]
  for (size_t row = 0; row < count; ++row) {
    const ControlLayout& control = layout.controls[row];
    const size_t parent = plan.parent[row];
    bool shown = control.visible;
    COLORREF background = face;
    if (control.back_color.kind != ui::ColorSetting::Kind::kDefault) {
      background = FloorColour(control.back_color);
    }
    if (parent < count) {
      const ControlLayout& holder = layout.controls[parent];
      shown = shown && plan.shown[parent];
      if (holder.kind == ControlKind::kTabControl) {
        shown = shown && control.tab_page == holder.selected_tab;
      } else if (control.back_color.kind == ui::ColorSetting::Kind::kDefault) {
        background = plan.background[parent];
      }
    }
    plan.shown.push_back(shown);
    plan.tab_stop.push_back(std::find(layout.tab_order.begin(),
                                      layout.tab_order.end(),
                                      control.id) != layout.tab_order.end());
    plan.background.push_back(background);
    plan.background_brush.push_back(FloorBrush(background));
    const bool own_text =
        control.fore_color.kind != ui::ColorSetting::Kind::kDefault;
    const bool field = control.kind == ControlKind::kTextField;
    plan.text_colour.push_back(
        own_text ? FloorColour(control.fore_color)
                 : GetSysColor(field ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    const COLORREF field_colour =
        control.back_color.kind != ui::ColorSetting::Kind::kDefault
            ? FloorColour(control.back_color)
            : GetSysColor(COLOR_WINDOW);
    plan.field_colour.push_back(field_colour);
    plan.field_brush.push_back(field ? FloorBrush(field_colour) : nullptr);
    plan.font.push_back(FloorFont(control.font ? *control.font : layout.font));
    HBITMAP plain = nullptr, greyed = nullptr;
    if (control.kind == ControlKind::kButton &&
        control.picture != Picture::kNone) {
      const int which = control.picture == Picture::kGreenTick ? 0 : 1;
      if (pictures[which][0] == nullptr) {
        const char* const* xpm = which == 0 ? green_tick_xpm : red_cross_xpm;
        pictures[which][0] = MakeFloorBitmap(xpm, false, face);
        pictures[which][1] = MakeFloorBitmap(xpm, true, face);
      }
      plain = pictures[which][0];
      greyed = pictures[which][1];
    }
    plan.plain.push_back(plain);
    plan.greyed.push_back(greyed);
    if (control.kind == ControlKind::kTabControl) {
      // Three equal tabs with the library's padding (2 pixels, and 4 the
      // control keeps beside a caption) and its narrowed font.
      const int tabs = static_cast<int>(control.tabs.size());
      plan.tab_width = (Px(control.width) - 6) / tabs;
      const auto [font, height] = FloorTabFont(plan.font.back(), control.tabs,
                                               plan.tab_width - 2 * 2 - 4);
      plan.tab_font = font;
      plan.tab_height = height + 8;
    }
  }
  plan.first_focus = RowOf(layout, layout.tab_order.front());
  return plan;
}

const FloorPlan& Plan() {
  static const FloorPlan plan = MakePlan();
  return plan;
}

struct FloorControl {
  const ControlLayout* layout = nullptr;
  HWND hwnd = nullptr;
  size_t row = 0;
  bool border = true;
};

class FloorWindow {
 public:
  FloorWindow() : layout_(validation::Layout()) {}
  ~FloorWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  FloorWindow(const FloorWindow&) = delete;
  FloorWindow& operator=(const FloorWindow&) = delete;

  void Build();
  void RunModal();

  static LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ControlProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR,
                                      DWORD_PTR);

 private:
  LRESULT Colours(HDC dc, HWND control);
  void Make(size_t row);

  const FormLayout& layout_;
  HWND hwnd_ = nullptr;
  std::vector<FloorControl> controls_;
  bool closed_ = false;
};

FloorWindow* WindowOf(HWND hwnd) {
  return reinterpret_cast<FloorWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool IsNotice(UINT message) {
  return message == WM_COMMAND || message == WM_NOTIFY ||
         message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT ||
         message == WM_CTLCOLORBTN;
}

void KeepWindow(HWND hwnd, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(
            reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
}

LRESULT FloorWindow::Colours(HDC dc, HWND control) {
  const int row = GetDlgCtrlID(control) - kFloorFirstId;
  if (row < 0 || row >= static_cast<int>(controls_.size())) return 0;
  const FloorPlan& plan = Plan();
  SetTextColor(dc, plan.text_colour[row]);
  if (layout_.controls[row].kind == ControlKind::kTextField) {
    SetBkColor(dc, plan.field_colour[row]);
    return reinterpret_cast<LRESULT>(plan.field_brush[row]);
  }
  SetBkColor(dc, plan.background[row]);
  return reinterpret_cast<LRESULT>(plan.background_brush[row]);
}

LRESULT CALLBACK FloorWindow::FormProc(HWND hwnd, UINT message, WPARAM wparam,
                                       LPARAM lparam) {
  KeepWindow(hwnd, message, lparam);
  FloorWindow* window = WindowOf(hwnd);
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return window->Colours(reinterpret_cast<HDC>(wparam),
                             reinterpret_cast<HWND>(lparam));
    case WM_COMMAND:
    case WM_NOTIFY:
      return 0;
    case WM_SETFOCUS:
      SetFocus(window->controls_[Plan().first_focus].hwnd);
      return 0;
    case WM_CLOSE:
      window->closed_ = true;
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

LRESULT CALLBACK FloorWindow::FrameProc(HWND hwnd, UINT message, WPARAM wparam,
                                        LPARAM lparam) {
  KeepWindow(hwnd, message, lparam);
  FloorWindow* window = WindowOf(hwnd);
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (IsNotice(message)) {
    return SendMessageW(window->hwnd_, message, wparam, lparam);
  }
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    const FloorControl& frame =
        window->controls_[GetDlgCtrlID(hwnd) - kFloorFirstId];
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT rect;
    GetClientRect(hwnd, &rect);
    FillRect(dc, &rect, Plan().background_brush[frame.row]);
    if (frame.border) DrawEdge(dc, &rect, EDGE_ETCHED, BF_RECT);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The page below the tabs in the window's colour, over the pane the control
// draws (the controls on the page clip themselves out).
void PaintFloorTabPage(HWND tabs, HBRUSH brush) {
  RECT page;
  GetClientRect(tabs, &page);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  HDC dc = GetDC(tabs);
  FillRect(dc, &page, brush);
  ReleaseDC(tabs, dc);
}

// A disabled picture button's greyed picture in its middle, on a margin of
// the button face over the grey square the button draws.
void PaintFloorGreyed(HWND button, HBITMAP picture) {
  RECT client;
  GetClientRect(button, &client);
  const int left = (client.right - kFloorPictureSize) / 2;
  const int top = (client.bottom - kFloorPictureSize) / 2;
  RECT around = {left - 2, top - 2, left + kFloorPictureSize + 2,
                 top + kFloorPictureSize + 2};
  InflateRect(&client, -3, -3);
  IntersectRect(&around, &around, &client);
  HDC dc = GetDC(button);
  FillRect(dc, &around, GetSysColorBrush(COLOR_BTNFACE));
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, picture);
  BitBlt(dc, left, top, kFloorPictureSize, kFloorPictureSize, memory, 0, 0,
         SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(button, dc);
}

// The subclass of edits, buttons and the tab control, which the library's
// windows need for their behaviour (the focus rules, Tab, the tab click);
// here only what the showing draws: the pages in the window's colour, the
// disabled picture greyed, no focus rectangle on a picture button.
LRESULT CALLBACK FloorWindow::ControlProc(HWND hwnd, UINT message,
                                          WPARAM wparam, LPARAM lparam,
                                          UINT_PTR, DWORD_PTR data) {
  const auto* control = reinterpret_cast<const FloorControl*>(data);
  const ControlKind kind = control->layout->kind;
  switch (message) {
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &ControlProc, kFloorSubclassId);
      break;
    case WM_QUERYUISTATE:
      if (kind == ControlKind::kButton &&
          control->layout->picture != Picture::kNone) {
        return UISF_HIDEFOCUS | UISF_HIDEACCEL;
      }
      break;
    case WM_PAINT:
      if (kind == ControlKind::kTabControl) {
        const LRESULT painted = DefSubclassProc(hwnd, message, wparam, lparam);
        PaintFloorTabPage(hwnd, Plan().background_brush[control->row]);
        return painted;
      }
      if (Plan().greyed[control->row] != nullptr && !IsWindowEnabled(hwnd)) {
        const LRESULT painted = DefSubclassProc(hwnd, message, wparam, lparam);
        PaintFloorGreyed(hwnd, Plan().greyed[control->row]);
        return painted;
      }
      break;
    default:
      if (kind == ControlKind::kTabControl && IsNotice(message)) {
        return SendMessageW(GetAncestor(hwnd, GA_ROOT), message, wparam,
                            lparam);
      }
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

void FloorWindow::Make(size_t row) {
  const FloorPlan& plan = Plan();
  const ControlLayout& control = layout_.controls[row];
  FloorControl& floor = controls_[row];
  floor.layout = &control;
  floor.row = row;
  HWND parent = plan.parent[row] < controls_.size()
                    ? controls_[plan.parent[row]].hwnd
                    : hwnd_;
  const wchar_t* window_class = L"STATIC";
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD ex_style = 0;
  std::wstring text;
  switch (control.kind) {
    case ControlKind::kFrame:
      window_class = kFloorFrameClass;
      style |= WS_CLIPCHILDREN;
      break;
    case ControlKind::kLabel:
      style |= SS_NOPREFIX;
      text = Wide(control.caption);
      break;
    case ControlKind::kTextField:
      window_class = L"EDIT";
      style |= ES_AUTOHSCROLL;
      ex_style = WS_EX_CLIENTEDGE;
      if (control.id == validation::Txt(validation::kValueToDeduct)) {
        text = L"12.50";
      }
      break;
    case ControlKind::kButton:
      window_class = L"BUTTON";
      style |= BS_PUSHBUTTON;
      if (control.picture != Picture::kNone) {
        style |= BS_BITMAP;
      } else {
        text = Wide(control.caption);
      }
      break;
    case ControlKind::kTabControl:
      window_class = WC_TABCONTROLW;
      style |= WS_CLIPCHILDREN | TCS_FIXEDWIDTH | TCS_SINGLELINE |
               TCS_FOCUSONBUTTONDOWN;
      break;
  }
  if (control.kind == ControlKind::kLabel ||
      control.kind == ControlKind::kTextField) {
    style |= control.alignment == ui::Alignment::kCenter  ? SS_CENTER
             : control.alignment == ui::Alignment::kRight ? SS_RIGHT
                                                          : SS_LEFT;
  }
  if (plan.tab_stop[row]) style |= WS_TABSTOP;
  if (plan.shown[row]) style |= WS_VISIBLE;
  if (control.kind == ControlKind::kTextField) {
    if (!control.enabled) style |= ES_READONLY;
  } else if (!control.enabled) {
    style |= WS_DISABLED;
  }
  // As the window's Load handler leaves them: the reader's field out of
  // sight, no frame line round the red panel.
  const int left = control.id == validation::kReaderCardNo
                       ? validation::kHiddenLeft
                       : control.left;
  floor.border = control.id != validation::kErrorPanel;
  HWND hwnd = CreateWindowExW(
      ex_style, window_class, text.c_str(), style, Px(left), Px(control.top),
      Px(control.width), Px(control.height), parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFloorFirstId + row)),
      GetModuleHandleW(nullptr), this);
  if (hwnd == nullptr) Fail("a floor control could not be made");
  floor.hwnd = hwnd;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(plan.font[row]),
               FALSE);
  if (control.kind == ControlKind::kTextField ||
      control.kind == ControlKind::kButton ||
      control.kind == ControlKind::kTabControl) {
    SetWindowSubclass(hwnd, &ControlProc, kFloorSubclassId,
                      reinterpret_cast<DWORD_PTR>(&floor));
  }
  if (control.kind == ControlKind::kTextField) {
    SendMessageW(hwnd, EM_LIMITTEXT, control.max_length, 0);
  } else if (plan.plain[row] != nullptr) {
    SendMessageW(hwnd, BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(plan.plain[row]));
  } else if (control.kind == ControlKind::kTabControl) {
    const int count = static_cast<int>(control.tabs.size());
    for (int i = 0; i < count; ++i) {
      std::wstring tab = Wide(control.tabs[i]);
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = tab.data();
      SendMessageW(hwnd, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(hwnd, TCM_SETPADDING, 0, MAKELPARAM(2, 3));
    SendMessageW(hwnd, TCM_SETITEMSIZE, 0,
                 MAKELPARAM(plan.tab_width, plan.tab_height));
    if (plan.tab_font != plan.font[row]) {
      SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(plan.tab_font),
                   FALSE);
    }
    SendMessageW(hwnd, TCM_SETCURSEL, control.selected_tab, 0);
  }
}

void FloorWindow::Build() {
  // The library's window style: caption, no control box, fixed border,
  // centred on the work area, frame included.
  const DWORD style = WS_CLIPCHILDREN | WS_OVERLAPPED | WS_CAPTION;
  const DWORD ex_style = WS_EX_CONTROLPARENT;
  RECT rect = {0, 0, Px(layout_.client_width), Px(layout_.client_height)};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  hwnd_ = CreateWindowExW(ex_style, kFloorClass, L"Validation", style,
                          work.left + (work.right - work.left - width) / 2,
                          work.top + (work.bottom - work.top - height) / 2,
                          width, height, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) Fail("the floor window could not be made");
  controls_.resize(layout_.controls.size());
  for (size_t row : Plan().order) Make(row);
  SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
}

BOOL CALLBACK DisableOther(HWND other, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(data);
  if (other != list->front() && IsWindowVisible(other) &&
      IsWindowEnabled(other)) {
    list->push_back(other);
  }
  return TRUE;
}

void FloorWindow::RunModal() {
  // Modal as the library's window: the thread's other windows disabled.
  std::vector<HWND> others = {hwnd_};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOther,
                    reinterpret_cast<LPARAM>(&others));
  for (size_t i = 1; i < others.size(); ++i) EnableWindow(others[i], FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
  SetFocus(controls_[Plan().first_focus].hwnd);
  UpdateWindow(hwnd_);
  MSG msg;
  while (!closed_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  for (size_t i = 1; i < others.size(); ++i) EnableWindow(others[i], TRUE);
  ShowWindow(hwnd_, SW_HIDE);
}

void RegisterFloorClasses() {
  for (const auto& [name, proc] :
       {std::pair{kFloorClass, &FloorWindow::FormProc},
        std::pair{kFloorFrameClass, &FloorWindow::FrameProc}}) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    if (RegisterClassExW(&wc) == 0) Fail("a floor class could not be made");
  }
  INITCOMMONCONTROLSEX init = {sizeof(init), ICC_TAB_CLASSES};
  InitCommonControlsEx(&init);
}

// The settings file, as the library names it (c:\kelm7Temp.ini).
const std::string& FloorSettingsPath() {
  static const std::string path = kelmacc::SettingsPath();
  return path;
}

// The floor's whole timed path: the business date read from the settings
// file with the system's profile function and parsed, then the window,
// shown modally until the hook closes it.
double ShowFloorWindow() {
  Arm();
  const Clock::time_point start = Clock::now();
  char bus_date[64] = {};
  GetPrivateProfileStringA("Temp", "BusDate", "", bus_date, sizeof bus_date,
                           FloorSettingsPath().c_str());
  int year = 0, month = 0, day = 0;
  char rest = 0;
  if (std::sscanf(bus_date, "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3 ||
      month < 1 || month > 12 || day < 1 || day > 31) {
    Fail("the settings file has no BusDate");
  }
  {
    FloorWindow window;
    window.Build();
    window.RunModal();
  }
  return Elapsed(start);
}

int Usage() {
  std::fprintf(stderr,
               "usage: kelmacc-bench-win32-window [--rounds=N] [--seed=N]\n");
  return 2;
}

}  // namespace
}  // namespace kelmacc::bench

int main(int argc, char** argv) {
  using namespace kelmacc::bench;
  long long rounds = 200;
  long long seed = 1;
  if (!ReadCountOptions(argc, argv,
                        {{"--rounds", &rounds}, {"--seed", &seed}})) {
    return Usage();
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    Fail("CoInitializeEx failed");
  }
  const std::string settings = kelmacc::SettingsPath();
  std::ostringstream kept;
  const bool had_settings = static_cast<bool>(std::ifstream(settings));
  if (had_settings) kept << std::ifstream(settings, std::ios::binary).rdbuf();
  std::ofstream(settings, std::ios::binary | std::ios::trunc)
      << "[Temp]\r\nBusDate=2014-03-15\r\n";
  marker = RegisterWindowMessageW(L"KelmaccBenchShown");
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &GetMessageHook, nullptr,
                                 GetCurrentThreadId());
  if (hook == nullptr) Fail("the message hook could not be set");
  RegisterFloorClasses();

  // One showing of each before timing: the DLL loaded, fonts and pictures
  // made once for both.
  ShowProjectWindow();
  ShowFloorWindow();

  PrintMachineState("before");
  std::printf("%d-bit, %lld rounds, DPI %d\n",
              static_cast<int>(8 * sizeof(void*)), rounds, FloorDpi());
  PrintHeader("library", "floor");
  const bool holds = PrintRow(Interleave("win32 window/shown", rounds, seed,
                                         &ShowProjectWindow, &ShowFloorWindow),
                              1.15);
  PrintMachineState("after");

  UnhookWindowsHookEx(hook);
  if (had_settings) {
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << kept.str();
  } else {
    DeleteFileA(settings.c_str());
  }
  CoUninitialize();
  return holds ? 0 : 1;
}
