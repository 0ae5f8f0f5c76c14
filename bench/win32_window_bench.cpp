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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "com/guids.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/settings/business_date.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/form_state.h"
#include "kelmacc/ui/win32/win32_toolkit.h"
#include "kelmacc/ui/win32/win32_window.h"
#include "kelmacclib.h"

namespace kelmacc::bench {
namespace {

using Clock = std::chrono::steady_clock;
using ui::ControlKind;
using ui::ControlLayout;
using ui::FormLayout;
using ui::Picture;
using ui::Win32Toolkit;
using ui::win32::ThreadGdiObjects;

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
  search.names += " " + kelmacc::ui::Narrow(name) + "#" +
                  std::to_string(GetDlgCtrlID(window));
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

constexpr wchar_t kFloorClass[] = L"KelmaccBenchFloor";
constexpr wchar_t kFloorFrameClass[] = L"KelmaccBenchFloorFrame";

struct FloorControl {
  const ControlLayout* layout = nullptr;
  HWND hwnd = nullptr;
  COLORREF background = 0;  // behind the control (frames, labels, buttons)
  HBITMAP greyed = nullptr;
  bool border = true;
};

// What the floor computes once per process, as the library keeps its GDI
// objects once per thread: the order the controls are made in, which are
// shown at the start, and the colours behind them.
struct FloorPlan {
  std::vector<size_t> order;
  std::vector<size_t> parent;  // the row of the container; size(): window
  std::vector<bool> shown;
  std::vector<COLORREF> background;
  size_t first_focus = 0;
};

const FloorPlan& Plan() {
  static const FloorPlan plan = [] {
    const FormLayout& layout = validation::Layout();
    const ui::FormState state(layout, nullptr);
    FloorPlan made;
    made.order = ui::win32::CreationOrder(state);
    const size_t count = layout.controls.size();
    for (size_t row = 0; row < count; ++row) {
      const ControlLayout& control = layout.controls[row];
      const size_t parent =
          control.container.name.empty() ? count : state.Row(control.container);
      made.parent.push_back(parent);
      bool shown = control.visible;
      COLORREF background = GetSysColor(COLOR_BTNFACE);
      if (control.back_color.kind != ui::ColorSetting::Kind::kDefault) {
        background = ui::win32::ColorOf(control.back_color);
      }
      if (parent < count) {
        const ControlLayout& holder = layout.controls[parent];
        shown = shown && made.shown[parent];
        if (holder.kind == ControlKind::kTabControl) {
          shown = shown && control.tab_page == holder.selected_tab;
        } else if (control.back_color.kind ==
                   ui::ColorSetting::Kind::kDefault) {
          background = made.background[parent];
        }
      }
      made.shown.push_back(shown);
      made.background.push_back(background);
    }
    made.first_focus = state.Row(layout.tab_order.front());
    return made;
  }();
  return plan;
}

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
  const int row = GetDlgCtrlID(control) - ui::win32::kFirstControlId;
  if (row < 0 || row >= static_cast<int>(controls_.size())) return 0;
  const FloorControl& floor = controls_[row];
  const ControlLayout& layout = *floor.layout;
  const bool own_text =
      layout.fore_color.kind != ui::ColorSetting::Kind::kDefault;
  COLORREF back = floor.background;
  if (layout.kind == ControlKind::kTextField) {
    back = layout.back_color.kind != ui::ColorSetting::Kind::kDefault
               ? ui::win32::ColorOf(layout.back_color)
               : GetSysColor(COLOR_WINDOW);
    SetTextColor(dc, own_text ? ui::win32::ColorOf(layout.fore_color)
                              : GetSysColor(COLOR_WINDOWTEXT));
  } else {
    SetTextColor(dc, own_text ? ui::win32::ColorOf(layout.fore_color)
                              : GetSysColor(COLOR_BTNTEXT));
  }
  SetBkColor(dc, back);
  return reinterpret_cast<LRESULT>(ThreadGdiObjects().BrushOf(back));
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
        window->controls_[GetDlgCtrlID(hwnd) - ui::win32::kFirstControlId];
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT rect;
    GetClientRect(hwnd, &rect);
    FillRect(dc, &rect, ThreadGdiObjects().BrushOf(frame.background));
    if (frame.border) DrawEdge(dc, &rect, EDGE_ETCHED, BF_RECT);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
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
      RemoveWindowSubclass(hwnd, &ControlProc, ui::win32::kSubclassId);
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
        ui::win32::FillTabPage(hwnd,
                               ThreadGdiObjects().BrushOf(control->background));
        return painted;
      }
      if (control->greyed != nullptr && !IsWindowEnabled(hwnd)) {
        const LRESULT painted = DefSubclassProc(hwnd, message, wparam, lparam);
        ui::win32::DrawGreyedPicture(hwnd, control->greyed);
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
  floor.background = plan.background[row];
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
      text = ui::Widen(control.caption);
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
        text = ui::Widen(control.caption);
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
  if (layout_.TabIndex(control.id).has_value()) style |= WS_TABSTOP;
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
      ex_style, window_class, text.c_str(), style, Win32Toolkit::ToPixels(left),
      Win32Toolkit::ToPixels(control.top),
      Win32Toolkit::ToPixels(control.width),
      Win32Toolkit::ToPixels(control.height), parent,
      reinterpret_cast<HMENU>(
          static_cast<INT_PTR>(ui::win32::kFirstControlId + row)),
      GetModuleHandleW(nullptr), this);
  if (hwnd == nullptr) Fail("a floor control could not be made");
  floor.hwnd = hwnd;
  const ui::Font& font_setting = control.font ? *control.font : layout_.font;
  HFONT font = ThreadGdiObjects().FontOf(font_setting);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (control.kind == ControlKind::kTextField ||
      control.kind == ControlKind::kButton ||
      control.kind == ControlKind::kTabControl) {
    SetWindowSubclass(hwnd, &ControlProc, ui::win32::kSubclassId,
                      reinterpret_cast<DWORD_PTR>(&floor));
  }
  if (control.kind == ControlKind::kTextField) {
    SendMessageW(hwnd, EM_LIMITTEXT, control.max_length, 0);
  } else if (control.kind == ControlKind::kButton &&
             control.picture != Picture::kNone) {
    const ui::win32::GdiObjects::Pictures& pictures =
        ThreadGdiObjects().PicturesOf(control.picture);
    floor.greyed = pictures.greyed.get();
    SendMessageW(hwnd, BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(pictures.plain.get()));
  } else if (control.kind == ControlKind::kTabControl) {
    const int count = static_cast<int>(control.tabs.size());
    for (int i = 0; i < count; ++i) {
      std::wstring tab = ui::Widen(control.tabs[i]);
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = tab.data();
      SendMessageW(hwnd, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    // Three equal tabs with the library's padding and its narrowed font.
    const int tab_width = (Win32Toolkit::ToPixels(control.width) - 6) / count;
    const ui::win32::GdiObjects::TabFont& fitted =
        ThreadGdiObjects().TabFontOf(font, control.tabs, tab_width - 2 * 2 - 4);
    SendMessageW(hwnd, TCM_SETPADDING, 0, MAKELPARAM(2, 3));
    SendMessageW(hwnd, TCM_SETITEMSIZE, 0,
                 MAKELPARAM(tab_width, fitted.text_height + 8));
    if (fitted.font != font) {
      SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fitted.font),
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
  RECT rect = {0, 0, Win32Toolkit::ToPixels(layout_.client_width),
               Win32Toolkit::ToPixels(layout_.client_height)};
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

// The floor's whole timed path: the business date from the settings file,
// then the window, shown modally until the hook closes it.
double ShowFloorWindow() {
  Arm();
  const Clock::time_point start = Clock::now();
  const std::string bus_date = ReadIniValue("Temp", "BusDate", SettingsPath());
  if (!ParseBusinessDate(bus_date)) Fail("the settings file has no BusDate");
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
              static_cast<int>(8 * sizeof(void*)), rounds,
              kelmacc::ui::win32::ScreenDpi());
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
