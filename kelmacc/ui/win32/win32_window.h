// The Win32 backend's window, inside the backend only.
//
// A Win32Window owns the window's FormState (the Form its handlers get) and
// paints each change the state reports onto the native windows. Its jobs
// live in three files:
//   win32_build.cpp     the native windows from the layout and the state,
//                       made from a table per control kind;
//   win32_messages.cpp  native messages turned into the state's user
//                       actions, and the state's changes painted;
//   win32_toolkit.cpp   the modal loop and the toolkit's functions.
// No window rule is worked out here: focus, visibility, maximum length and
// the tab click are the state's.
#ifndef KELMACC_UI_WIN32_WIN32_WINDOW_H_
#define KELMACC_UI_WIN32_WIN32_WINDOW_H_

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/ui/form_state.h"
#include "kelmacc/ui/win32/win32_toolkit.h"

namespace kelmacc::ui::win32 {

// Control windows carry 1000 + the row of their layout as control id, so that
// no control answers to IDOK or IDCANCEL and tests can find them by row.
inline constexpr int kFirstControlId = 1000;
// The in-window message's window.
inline constexpr int kBannerId = 999;
inline constexpr const wchar_t* kFrameClass = L"KelmaccFrame";
// The layout of a form window, for FormName and ControlWindow.
inline constexpr const wchar_t* kLayoutProperty = L"KelmaccLayout";
inline constexpr UINT_PTR kSubclassId = 1;
// Puts the native focus where the state has it (posted by the window to
// itself).
inline constexpr UINT kApplyFocusMessage = WM_APP + 1;

Error ToolkitError(const std::string& text);
using ::kelmacc::win32::BitmapHandle;
using ::kelmacc::win32::BrushHandle;
using ::kelmacc::win32::DcHandle;
using ::kelmacc::win32::FontHandle;
using ::kelmacc::win32::SystemErrorText;
using ::kelmacc::win32::WindowDc;
int ScreenDpi();
// Registers the window classes in `module`, again when a class of that name
// is left from a module that has since been unloaded and loaded anew.
void RegisterClasses(HINSTANCE module);
bool IsFormWindow(HWND hwnd);
const FormLayout* LayoutOf(HWND form);
// The colour a layout's setting names.
COLORREF ColorOf(const ColorSetting& color);

// The GDI objects the windows of one thread share: made on first use and
// kept until the thread ends or the DLL is unloaded
// (kelmacc/base/thread_object.h), so that a window that opens again makes none
// of them. Per thread, not per process: a bitmap can be selected into one
// device context at a time, and the buttons of two threads' windows may paint
// at the same moment.
class GdiObjects {
 public:
  // A picture button's two bitmaps: as drawn, and greyed for the disabled
  // button (each drawn pixel a light grey of its brightness).
  struct Pictures {
    BitmapHandle plain;
    BitmapHandle greyed;
  };

  GdiObjects() = default;
  GdiObjects(const GdiObjects&) = delete;
  GdiObjects& operator=(const GdiObjects&) = delete;

  // Each throws kelmacc::Error (kToolkitError) when the object cannot be
  // made. The font of a layout's setting (an empty face: the system's
  // message font).
  HFONT FontOf(const Font& font);
  // The font a tab row draws `captions` in: `font`, or the same font drawn
  // narrower until the widest caption fits `room` pixels; and the height of
  // `font`'s characters, which sets the tabs' height.
  struct TabFont {
    HFONT font = nullptr;
    int text_height = 0;
    FontHandle narrowed;  // `font` when a narrower one was made
  };
  const TabFont& TabFontOf(HFONT font, const std::vector<std::string>& captions,
                           int room);
  // The pictures at the screen's dpi, their transparent pixels in today's
  // button face.
  const Pictures& PicturesOf(Picture picture);
  HBRUSH BrushOf(COLORREF colour);

 private:
  std::map<std::tuple<std::string, double, bool>, FontHandle> fonts_;
  std::map<std::tuple<HFONT, std::vector<std::string>, int>, TabFont>
      tab_fonts_;
  std::map<std::tuple<Picture, COLORREF, int>, Pictures> pictures_;
  std::map<COLORREF, BrushHandle> brushes_;
};
GdiObjects& ThreadGdiObjects();

// The rows of a window in the order their windows are made, so that each
// is stacked as on a form without being moved (see win32_build.cpp).
std::vector<size_t> CreationOrder(const FormState& state);

// Paints the page of a tab control (the part below its tabs) with `brush`,
// over the themed white pane the control draws; the controls on the page
// are left out.
void FillTabPage(HWND tabs, HBRUSH brush);

// Draws a disabled picture button's greyed picture in its middle, where the
// button draws its bitmap (a disabled bitmap button draws one grey square).
void DrawGreyedPicture(HWND button, HBITMAP picture);

LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM) noexcept;
LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM) noexcept;
LRESULT CALLBACK ControlProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR,
                             DWORD_PTR) noexcept;

class Win32Window : public FormState::Painter {
 public:
  // The window's state, loaded from its design settings; no native window
  // is made yet, so that the Load handler's changes are made in the state
  // only and each control is then made once, as the handler left it.
  Win32Window(const FormLayout& layout, FormHandler& handler, HINSTANCE module);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  FormState& state() { return state_; }
  HWND hwnd() const { return hwnd_; }

  // Builds the native windows, hidden, from the layout and the state.
  // Throws kelmacc::Error when they cannot be built.
  void Create();
  // Shows the window and runs its modal loop until it unloads.
  void RunModal();

  // Window procedures; every exception is caught by their callers.
  LRESULT FormMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT FrameMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT ControlMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Whatever a handler or a window procedure lets through is shown.
  void Report(const std::exception& error);

  // The painter.
  void ControlChanged(size_t row, unsigned changes) override;
  void FocusChanged(std::optional<size_t> row) override;
  void MessageChanged() override;
  void Unloaded() override;

 private:
  struct Entry {
    HWND hwnd = nullptr;
    // Picture buttons: what the button shows while it is disabled (kept by
    // the thread's GdiObjects).
    HBITMAP greyed_picture = nullptr;
  };
  // What each control kind is made of (the table is in win32_build.cpp):
  // its window class, styles, whether its caption is the window's text and
  // whether its alignment is a style (labels and edits share the values 0,
  // 1, 2 for left, centre, right), whether the window is subclassed for its
  // messages, and what is set up once it exists.
  struct ControlMaking {
    const wchar_t* window_class;
    DWORD style;
    DWORD ex_style;
    bool caption_is_text;
    bool aligned;
    bool subclassed;
    void (Win32Window::*set_up)(size_t row, HFONT font);
  };
  static const ControlMaking& MakingOf(ControlKind kind);

  // Building (win32_build.cpp).
  void Destroy();
  void Build(size_t row);
  void SetUpTextField(size_t row, HFONT font);
  void SetUpButton(size_t row, HFONT font);
  void SetUpTabControl(size_t row, HFONT font);
  // The in-window message's window, made when the first message shows.
  void MakeBanner();
  HBRUSH Brush(COLORREF colour) { return ThreadGdiObjects().BrushOf(colour); }
  COLORREF BackgroundOf(size_t row) const;

  // Messages and painting (win32_messages.cpp).
  template <typename Action>
  void Run(Action&& action);
  std::optional<size_t> RowOf(HWND hwnd) const;
  HBRUSH ControlColors(HDC dc, HWND control);
  void PaintText(size_t row);
  void PaintEnabled(size_t row);
  void PaintTabSelection(size_t row);
  // The native focus where the state has it (the window itself when no
  // control has it).
  void ApplyFocus();
  void PlaceMessage();
  void PaintMessage(HDC dc);
  void TabNotified(size_t row, const NMHDR& header);

  const FormLayout& layout_;
  HINSTANCE module_;
  FormState state_;
  HWND hwnd_ = nullptr;
  HWND banner_ = nullptr;
  HFONT window_font_ = nullptr;
  HFONT banner_font_ = nullptr;
  std::vector<Entry> entries_;  // by row
  bool shown_ = false;
  // The backend's own changes of the native windows, which report nothing
  // back to the state.
  bool painting_ = false;
  // A tab click: where the button went down, and whether that press
  // changed the selection (TCN_SELCHANGE, which reported the click).
  POINT tab_press_ = {-1, -1};
  bool tab_press_reported_ = false;
};

}  // namespace kelmacc::ui::win32

#endif  // KELMACC_UI_WIN32_WIN32_WINDOW_H_
