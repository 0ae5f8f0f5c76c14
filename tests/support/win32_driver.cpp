/*
 * Operates real Win32 windows for tests, in two arrangements. Win32Driver starts the call on one
 * long-lived UI thread and runs the steps on the test's thread; after each input it posts a marker
 * and waits until a message loop on the UI thread takes it. Drive does the reverse: the call stays
 * on the calling thread while a worker runs the steps, and failures are collected and reported
 * after the join. Both look windows up afresh by thread, since they come and go as the call
 * proceeds. Shared helpers send input, read text, capture pixels and measure contrast.
 */
#include "support/win32_driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kelmacc/base/win32_handle.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/ui/win32/win32_toolkit.h"

namespace kelmacc::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = kDriverTimeLimit;
// The in-window message's static.
constexpr int kBannerId = 999;

// The thread the deductions run on. It never ends: a thread of a -static
// mingw build that ends while others allocate can crash in the runtime's
// thread_local destructors, and every scenario would risk it.
class UiThread {
 public:
  static UiThread& Get() {
    static UiThread* thread = new UiThread;  // lives as long as the process
    return *thread;
  }

  DWORD id() const { return id_; }

  // Runs `job` on the thread; Done() once it has returned.
  void Start(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    // Cleared under the same lock that hands over the job, so a wait that follows cannot see the
    // previous job's end. Start a job only when the last one is done: a job that ends sets done_
    // even if another is already queued.
    done_ = false;
    changed_.notify_all();
  }
  bool Done() {
    std::unique_lock lock(mutex_);
    return done_;
  }
  // Waits until the job has returned or `until`; returns Done().
  bool AwaitDone(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return done_; });
    return done_;
  }

  // Posts a marker to the thread and waits until a message loop takes it
  // out of the queue (or the job returns): everything sent and posted to
  // the thread before has been taken by then.
  bool Settle() { return RunInLoop(nullptr); }

  // Settles, running `work` (when given) on the thread inside the message
  // loop that takes the marker; false when the job returned first or the
  // time limit passed.
  bool RunInLoop(const std::function<void()>* work) {
    std::unique_lock lock(mutex_);
    // With no job running there is no message loop to take a marker. Settling has then succeeded
    // trivially, but work could not be run.
    if (done_) return work == nullptr;
    // Marks only grow, so a late one cannot pass for a newer one: if mark 7 timed out and is taken
    // while 8 is awaited, seen_mark_ becomes 7 and the wait goes on.
    const uint64_t mark = ++next_mark_;
    work_ = work;
    PostThreadMessageW(id_, mark_message_, static_cast<WPARAM>(mark), 0);
    const bool seen = changed_.wait_until(lock, Clock::now() + kTimeLimit, [&] {
      return done_ || seen_mark_ >= mark;
    });
    // The hook sets work_ to null once it has run it, so a pointer still set means the job
    // returned or time ran out first. Clearing it keeps a late marker from calling a function that
    // belongs to a caller already gone.
    const bool ran = work_ == nullptr;
    work_ = nullptr;
    return seen && (work == nullptr || ran);
  }

 private:
  UiThread() : mark_message_(RegisterWindowMessageW(L"KelmaccDriverMark")) {
    // Started in the body, when the members the thread uses are initialised. The wait for id_
    // below makes sure nobody posts a marker before the thread can receive it.
    std::thread thread([this] { Loop(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return id_ != 0; });
    thread.detach();
  }

  // Windows calls this whenever GetMessage or PeekMessage on the thread is about to hand over a
  // message. Markers are therefore noticed in modal loops too, such as a message box's, whose code
  // cannot be changed to look for them.
  static LRESULT CALLBACK GetMessageHook(int code, WPARAM wparam,
                                         LPARAM lparam) {
    UiThread& self = Get();
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && msg->hwnd == nullptr &&
        msg->message == self.mark_message_) {
      std::unique_lock lock(self.mutex_);
      // Only the newest mark may run the work. A message that is peeked and later removed passes
      // through here twice; work_ is null by the second time, so the work runs once.
      if (self.work_ != nullptr &&
          static_cast<uint64_t>(msg->wParam) == self.next_mark_) {
        const std::function<void()>* work = self.work_;
        // The mutex is not recursive, and the work may itself pump messages and enter this hook
        // again, so it must run unlocked.
        lock.unlock();
        (*work)();
        lock.lock();
        self.work_ = nullptr;
      }
      // The maximum, because a nested loop inside the work can take a later marker before this one
      // is recorded.
      self.seen_mark_ = std::max<uint64_t>(self.seen_mark_,
                                           static_cast<uint64_t>(msg->wParam));
      self.changed_.notify_all();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  void Loop() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    SetWindowsHookExW(WH_GETMESSAGE, &GetMessageHook, nullptr,
                      GetCurrentThreadId());
    ui::SetThreadToolkit(std::make_shared<ui::Win32Toolkit>());
    {
      std::unique_lock lock(mutex_);
      // Published last: once the constructor sees the id, the message queue and the hook exist.
      // PostThreadMessageW fails for a thread that has no queue.
      id_ = GetCurrentThreadId();
      changed_.notify_all();
    }
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return job_ != nullptr; });
        job = std::move(job_);
        // A moved-from std::function is not guaranteed to be empty, and the wait above would start
        // a job again if it were not.
        job_ = nullptr;
      }
      // Markers of an earlier job are of no use.
      while (PeekMessageW(&msg, nullptr, mark_message_, mark_message_,
                          PM_REMOVE)) {
      }
      // Each job begins with a default state, so nothing carries over from the scenario before.
      // The job must not throw, as an exception leaving this thread ends the process.
      CurrentDeductionState() = DeductionState();
      job();
      std::unique_lock lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
  }

  const UINT mark_message_;
  std::mutex mutex_;
  std::condition_variable changed_;
  DWORD id_ = 0;
  std::function<void()> job_;
  bool done_ = true;
  uint64_t next_mark_ = 0;
  uint64_t seen_mark_ = 0;
  const std::function<void()>* work_ = nullptr;
};

// Relative luminance from linearised sRGB channels, between 0 for black and 1 for white, as the
// weights add up to 1. The curve matters: mid grey (128, 128, 128) comes to about 0.216, not 0.5.
double Luminance(COLORREF colour) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) +
         0.7152 * channel(GetGValue(colour)) +
         0.0722 * channel(GetBValue(colour));
}

BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

// Tests the condition before looking at the clock, so even a zero limit gives it one chance. The
// condition runs on the caller's thread, about every 10 ms, and may act as well as look.
bool AwaitCondition(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() > until) return false;
    Sleep(10);
  }
}

std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(thread, &AddWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool IsMessageBox(HWND window) {
  // A class name that does not fit is cut to 15 characters, which cannot equal the short dialog
  // class compared here.
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return std::wstring(name) == L"#32770";
}

bool IsForm(HWND window) { return !ui::Win32Toolkit::FormName(window).empty(); }

std::vector<HWND> ThreadForms(DWORD thread) {
  std::vector<HWND> forms;
  for (HWND window : ThreadWindows(thread)) {
    if (IsForm(window)) forms.push_back(window);
  }
  return forms;
}

HWND ThreadMessageBox(DWORD thread, HWND owner) {
  for (HWND window : ThreadWindows(thread)) {
    if (IsMessageBox(window) && IsWindowVisible(window) &&
        (owner == nullptr || GetWindow(window, GW_OWNER) == owner)) {
      return window;
    }
  }
  return nullptr;
}

namespace {
GUITHREADINFO GuiThreadInfo(DWORD thread) {
  GUITHREADINFO info = {};
  // GetGUIThreadInfo fails unless the size is filled in. The struct starts zeroed, so a failed
  // call reads as no focus and no active window.
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(thread, &info);
  return info;
}
}  // namespace

HWND ThreadFocus(DWORD thread) { return GuiThreadInfo(thread).hwndFocus; }

HWND ThreadActiveWindow(DWORD thread) {
  return GuiThreadInfo(thread).hwndActive;
}

bool TakesInput(HWND form) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) {
    return false;
  }
  // The focus has to be on a child. IsChild is false for the form itself and for null, so a form
  // that is active but has not yet placed its focus does not count.
  return IsWindowVisible(form) && info.hwndActive == form &&
         IsChild(form, info.hwndFocus);
}

std::string WindowText(HWND window) {
  if (window == nullptr) return "";
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // One more than the length, for the terminator that WM_GETTEXT writes but leaves out of its
  // result. For "OK" the buffer holds 3, the message returns 2, and the resize drops the null.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                   reinterpret_cast<LPARAM>(text.data()))));
  return ui::Narrow(text);
}

std::string MessageBoxText(HWND box) {
  return WindowText(GetDlgItem(box, 0xFFFF));
}

HWND ControlWindow(HWND form, const ui::ControlId& id,
                   const ui::FormLayout* layout) {
  return layout != nullptr ? ui::Win32Toolkit::ControlWindow(form, *layout, id)
                           : ui::Win32Toolkit::ControlWindow(form, id);
}

HWND BannerWindow(HWND form) { return GetDlgItem(form, kBannerId); }

// Returns only when the click has been handled. If the handler opens a modal window, that is after
// the window closes, so use PostClick when the next step has to deal with it.
void SendClick(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void SendCharacters(HWND to, std::wstring_view text) {
  for (wchar_t c : text) {
    if (c == L'\r') {
      // Enter goes out as a full key stroke, for code that acts on the key and not on the
      // character. Other characters are sent as WM_CHAR alone.
      SendMessageW(to, WM_KEYDOWN, VK_RETURN, 1);
      SendMessageW(to, WM_CHAR, c, 1);
      SendMessageW(to, WM_KEYUP, VK_RETURN, 0xC0000001);
    } else {
      SendMessageW(to, WM_CHAR, c, 1);
    }
  }
}

void SendKeyStroke(HWND to, int virtual_key) {
  SendMessageW(to, WM_KEYDOWN, static_cast<WPARAM>(virtual_key), 1);
  SendMessageW(to, WM_KEYUP, static_cast<WPARAM>(virtual_key), 0xC0000001);
}

void SelectTab(HWND tabs, int index) {
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  // TCM_SETCURSEL changes the tab without telling the parent, so the notification a user's click
  // would cause is built and sent by hand. Without it the parent would not react to the new tab.
  NMHDR header = {tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)),
                  static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(GetParent(tabs), WM_NOTIFY, header.idFrom,
               reinterpret_cast<LPARAM>(&header));
}

// Posted, so the caller does not wait for a close handler that may open a window of its own. A
// message box is answered with OK, a form is asked to close.
void PostClose(HWND window) {
  if (IsMessageBox(window)) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

Win32Pixels CaptureWindow(HWND window) { return CaptureWindow(window, true); }

Win32Pixels CaptureWindow(HWND window, bool redraw) {
  // Painted anew: at once on the window's own thread; from another thread
  // invalidated, then waited for until no part of it or its children is left
  // to paint (painting it from there with RDW_UPDATENOW sends WM_PAINT across
  // threads, which at times never returned under Wine).
  if (!redraw) {
  } else if (GetWindowThreadProcessId(window, nullptr) ==
             GetCurrentThreadId()) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                     RDW_UPDATENOW);
  } else {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  // EnumChildWindows goes down through grandchildren as well, so the wait covers the whole tree.
  // Hidden windows are passed over below, since they are not painted.
  std::vector<HWND> windows = {window};
  EnumChildWindows(window, &AddWindow, reinterpret_cast<LPARAM>(&windows));
  // After five seconds the capture goes on with whatever is on the screen, so a window that keeps
  // invalidating itself cannot hold up the test.
  const auto until = Clock::now() + std::chrono::seconds(5);
  auto painted = [&] {
    for (HWND w : windows) {
      if (IsWindowVisible(w) && GetUpdateRect(w, nullptr, FALSE)) return false;
    }
    return true;
  };
  while (!painted() && Clock::now() < until) Sleep(5);
  // Wine copies a thread's drawing to the screen when that thread waits for
  // messages again: a message sent to it returns once it has.
  if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  }
  RECT rect;
  GetWindowRect(window, &rect);
  Win32Pixels pixels;
  pixels.width = rect.right - rect.left;
  pixels.height = rect.bottom - rect.top;
  if (pixels.width <= 0 || pixels.height <= 0) return pixels;
  const win32::WindowDc screen_dc(nullptr);
  const HDC screen = screen_dc.get();
  const win32::DcHandle memory(CreateCompatibleDC(screen));
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const win32::BitmapHandle bitmap(
      CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  // Copies from the screen at the window's screen rectangle, frame included. Anything lying in
  // front of the window there ends up in the picture too.
  BitBlt(memory.get(), 0, 0, pixels.width, pixels.height, screen, rect.left,
         rect.top, SRCCOPY);
  // GDI may batch its calls; the bitmap's memory can be read directly only after the flush.
  GdiFlush();
  const auto* first = static_cast<const uint32_t*>(bits);
  pixels.colours.resize(static_cast<size_t>(pixels.width) * pixels.height);
  for (size_t i = 0; i < pixels.colours.size(); ++i) {
    const uint32_t p = first[i];
    // The bitmap keeps red in the higher byte and COLORREF keeps it in the lowest: 0x00FF8000 is
    // read as red 255, green 128, blue 0 and stored as 0x000080FF.
    pixels.colours[i] = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // The bitmap must leave the DC before the handles are released. It is destroyed first, being
  // declared later, and GDI does not delete a bitmap that is still selected.
  SelectObject(memory.get(), old);
  return pixels;
}

bool SaveBmp(const Win32Pixels& pixels, const std::string& path) {
  // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes: 15 + 3 = 18, and
  // clearing the low two bits gives 16.
  const DWORD row = ((pixels.width * 3) + 3) & ~3u;
  std::vector<unsigned char> bits(static_cast<size_t>(row) * pixels.height);
  for (int y = 0; y < pixels.height; ++y) {
    // A positive biHeight means the bottom row comes first, so row y is written counting from the
    // end.
    unsigned char* line = bits.data() + (pixels.height - 1 - y) * row;
    for (int x = 0; x < pixels.width; ++x) {
      const COLORREF c = pixels.At(x, y);
      line[x * 3] = GetBValue(c);
      line[x * 3 + 1] = GetGValue(c);
      line[x * 3 + 2] = GetRValue(c);
    }
  }
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = pixels.width;
  header.biHeight = pixels.height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  // The pixels follow the two headers of 14 and 40 bytes, at offset 54. A 5 by 2 image has 32
  // bytes of pixels and makes a file of 86.
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(bits.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(bits.data()),
            static_cast<std::streamsize>(bits.size()));
  return out.good();
}

// The order of the colours does not matter. The result runs from 1 for equal luminance to 21 for
// black on white, (1 + 0.05) / (0 + 0.05).
double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes the commonest colour in the area as the background and returns the strongest contrast any
// other colour has with it. Smoothed glyph edges lie between text and background, so the maximum
// picks out the full text colour. The area is clipped to the picture; an empty one gives 1, as
// does an area of a single colour.
double TextContrast(const Win32Pixels& pixels, RECT area) {
  std::map<COLORREF, int> counts;
  for (int y = std::max(0L, area.top);
       y < std::min<LONG>(area.bottom, pixels.height); ++y) {
    for (int x = std::max(0L, area.left);
         x < std::min<LONG>(area.right, pixels.width); ++x) {
      ++counts[pixels.At(x, y)];
    }
  }
  if (counts.empty()) return 1;
  COLORREF background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  double best = 1;
  for (const auto& [colour, count] : counts) {
    best = std::max(best, ContrastRatio(colour, background));
  }
  return best;
}

EditFontCaches::EditFontCaches(HWND form) {
  // The window's pending paints first, which lay its texts out.
  RedrawWindow(form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  EnumChildWindows(form, &Keep, reinterpret_cast<LPARAM>(this));
}

EditFontCaches::~EditFontCaches() {
  // Runs before the fonts are released, while the edits still use them. DestroyWindow works only
  // on the thread that created a window, so create and destroy this object on the same thread.
  for (HWND edit : edits_) DestroyWindow(edit);
}

BOOL CALLBACK EditFontCaches::Keep(HWND child, LPARAM data) {
  auto* self = reinterpret_cast<EditFontCaches*>(data);
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  LOGFONTW logical = {};
  const auto font =
      reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
  if (_wcsicmp(name, L"Edit") != 0 || font == nullptr ||
      GetObjectW(font, sizeof(logical), &logical) == 0) {
    return TRUE;
  }
  for (const win32::FontHandle& kept : self->fonts_) {
    LOGFONTW other = {};
    GetObjectW(kept.get(), sizeof(other), &other);
    // Compares descriptions, not handles: controls with separate but identical fonts share one
    // hidden edit. Each exit returns TRUE, because FALSE would end the enumeration of the form's
    // children.
    if (std::memcmp(&other, &logical, sizeof(other)) == 0) return TRUE;
  }
  // A copy of its own, so the hidden edit does not depend on how long the form keeps its font.
  win32::FontHandle copy(CreateFontIndirectW(&logical));
  if (!copy) return TRUE;
  HWND edit = CreateWindowExW(0, L"EDIT", L"0123456789", WS_POPUP, 0, 0, 200,
                              40, nullptr, nullptr, nullptr, nullptr);
  if (edit == nullptr) return TRUE;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(copy.get()), FALSE);
  self->fonts_.push_back(std::move(copy));
  self->edits_.push_back(edit);
  // Laid out once in the font: the edit control keeps that layout.
  const win32::WindowDc dc(edit);
  // The popup is not shown and so gets no WM_PAINT; asking it to draw into a DC makes it lay out
  // its text all the same.
  SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()),
               PRF_CLIENT);
  return TRUE;
}

std::vector<HWND> Win32ThreadDriver::Forms() const {
  return ThreadForms(thread_);
}

HWND Win32ThreadDriver::WaitForForm(const std::string& name) {
  HWND found = nullptr;
  AwaitCondition([&] {
    for (HWND form : Forms()) {
      // Being open is not enough: the form must also be active with the focus on one of its
      // controls, or the input that follows could go astray.
      if (ui::Win32Toolkit::FormName(form) == name && TakesInput(form)) {
        found = form;
        return true;
      }
    }
    return false;
  });
  if (found == nullptr) throw DriveFailure("window " + name + " did not open");
  return found;
}

HWND Win32ThreadDriver::WaitForMessageBox(HWND owner) {
  HWND box = nullptr;
  if (AwaitCondition([&] {
        return (box = ThreadMessageBox(thread_, owner)) != nullptr;
      })) {
    return box;
  }
  // Lists the thread's top-level windows by class and visibility, so the failure shows what was
  // open instead of the box.
  std::string seen;
  for (HWND window : TopLevel()) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    seen += " " + ui::Narrow(name) +
            (IsWindowVisible(window) ? " (visible)" : " (hidden)");
  }
  throw DriveFailure(
      "no message box owned by the window opened; the thread's windows:" +
      seen);
}

void Win32ThreadDriver::WaitGone(HWND window) {
  if (!AwaitCondition([&] { return !IsWindow(window); })) {
    throw DriveFailure("a window did not close");
  }
  // A destroyed window does not mean its thread is ready for more. A reply to WM_NULL shows that
  // it is handling messages again. A form that vanishes while being asked is no failure, hence the
  // IsWindow check.
  const UINT limit =
      static_cast<UINT>(std::chrono::milliseconds(kDriverTimeLimit).count());
  for (HWND other : Forms()) {
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutW(other, WM_NULL, 0, 0, SMTO_NORMAL, limit,
                            &ignored) == 0 &&
        IsWindow(other)) {
      throw DriveFailure("the window's thread did not come back to its loop");
    }
  }
}

bool Win32ThreadDriver::BecomesActive(HWND window) const {
  return AwaitCondition([&] { return Active() == window; });
}

HWND Win32ThreadDriver::Control(HWND form, const ui::ControlId& id) {
  HWND control = ControlWindow(form, id);
  if (control == nullptr) {
    throw DriveFailure(ui::Win32Toolkit::FormName(form) + " has no " +
                       id.Text());
  }
  return control;
}

std::string Win32ThreadDriver::TakeMessage(HWND box) {
  // Read before OK is sent, since that destroys the box and its text.
  const std::string text = MessageBoxText(box);
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  WaitGone(box);
  return text;
}

void Win32ThreadDriver::FocusIs(HWND form, const ui::ControlId& id,
                                const std::string& when) {
  HWND expected = Control(form, id);
  if (AwaitCondition([&] { return Focus() == expected; })) return;
  const auto on = ui::Win32Toolkit::ControlOf(Focus());
  // Recorded, not thrown, so the remaining steps still run. A missing control, by contrast, throws
  // from Control and ends them.
  Fail("focus " + when + ": on " + (on ? on->Text() : std::string("?")) +
       ", expected " + id.Text());
}

void Win32ThreadDriver::Fail(const std::string& what) {
  const std::lock_guard lock(mutex_);
  failures_.push_back(what);
}

std::vector<std::string> Win32ThreadDriver::failures() {
  const std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<HWND> Win32ThreadDriver::Open() const {
  std::vector<HWND> open;
  for (HWND window : TopLevel()) {
    if (IsWindowVisible(window) && (IsForm(window) || IsMessageBox(window))) {
      open.push_back(window);
    }
  }
  return open;
}

void Win32ThreadDriver::CloseLeftovers() {
  // Windows first get the usual time limit to close by themselves. After that the drive has
  // failed, and the loop below closes what is open on every poll, as closing one window may bring
  // up another.
  if (AwaitCondition([&] { return Open().empty(); })) return;
  Fail("windows were left open at the end of the drive");
  AwaitCondition([&] {
    for (HWND window : Open()) PostClose(window);
    Sleep(100);
    return Open().empty();
  });
}

void Drive(const std::function<void()>& call,
           const std::function<void(Win32ThreadDriver&)>& steps) {
  // The id is taken here because the windows will belong to this thread; inside the worker it
  // would name the wrong one.
  Win32ThreadDriver driver(GetCurrentThreadId());
  std::thread worker([&] {
    try {
      steps(driver);
    } catch (const std::exception& e) {
      driver.Fail(e.what());
    }
    // Runs after a failed step too. Otherwise a modal window could keep call() from returning, and
    // the join would not be reached.
    driver.CloseLeftovers();
  });
  try {
    call();
  } catch (...) {
    // The worker refers to locals of this function, and destroying a std::thread that is still
    // joinable terminates the process, so join before passing the exception on.
    worker.join();
    throw;
  }
  worker.join();
  for (const std::string& failure : driver.failures()) ADD_FAILURE() << failure;
}

Win32Pixels Win32Driver::Capture(HWND window) {
  // Painted on its own thread, then read from the screen once that thread
  // is back in its loop (where Wine hands what it painted to the screen).
  const std::function<void()> paint = [&] {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                     RDW_UPDATENOW);
  };
  // A false result counts as a failure only while the job is running; a job that has returned may
  // have no window left to paint.
  if (!UiThread::Get().RunInLoop(&paint) && !UiThread::Get().Done()) {
    ADD_FAILURE() << "the windows' thread did not paint";
  }
  Settle();
  return CaptureWindow(window, false);
}

void Win32Driver::SaveScreenshots(std::string dir, std::string prefix) {
  screenshot_dir_ = std::move(dir);
  screenshot_prefix_ = std::move(prefix);
}

DWORD Win32Driver::ui_thread() const { return UiThread::Get().id(); }

void Win32Driver::Settle() {
  if (!UiThread::Get().Settle()) {
    ADD_FAILURE() << "the windows' thread did not come back to a message loop";
  }
}

bool Win32Driver::Await(const std::function<bool()>& condition) {
  return AwaitCondition(condition);
}

HWND Win32Driver::MessageBoxWindow() { return ThreadMessageBox(ui_thread()); }

HWND Win32Driver::Form() {
  // A message box disables its owner, so the search for an enabled form below would miss the form
  // in use. It is found through the box instead.
  if (HWND box = MessageBoxWindow()) {
    HWND owner = GetWindow(box, GW_OWNER);
    if (IsForm(owner)) return owner;
  }
  // Top-level windows come in Z order: the first enabled form is the one
  // in front.
  for (HWND window : ThreadForms(ui_thread())) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) return window;
  }
  return nullptr;
}

HWND Win32Driver::Control(const ui::ControlId& control) {
  HWND form = Form();
  if (form == nullptr) {
    ADD_FAILURE() << "no window is open (looking for " << control.Text() << ")";
    return nullptr;
  }
  HWND window = ControlWindow(form, control);
  if (window == nullptr) {
    ADD_FAILURE() << ui::Win32Toolkit::FormName(form) << " has no control "
                  << control.Text();
  }
  return window;
}

HWND Win32Driver::FocusWindow() { return ThreadFocus(ui_thread()); }

HWND Win32Driver::ActiveWindow() { return ThreadActiveWindow(ui_thread()); }

void Win32Driver::AwaitWindow() {
  UiThread& thread = UiThread::Get();
  // Called before each step. It also succeeds when the call has returned, so a step can run with
  // no window open, and the input methods then report that themselves.
  const bool ready = Await([&] {
    if (thread.Done()) return true;
    Settle();
    HWND front = MessageBoxWindow();
    if (front == nullptr) front = Form();
    // Wine activates a window after it shows, asynchronously.
    return front != nullptr && ActiveWindow() == front;
  });
  if (!ready) ADD_FAILURE() << "no window of the call became active";
}

void Win32Driver::Run(const std::function<void()>& call,
                      const std::vector<Step>& steps) {
  UiThread& thread = UiThread::Get();
  thread.Start(call);
  int shot = 0;
  for (const Step& step : steps) {
    AwaitWindow();
    step(*this);
    if (screenshot_dir_.empty()) continue;
    HWND front = MessageBoxWindow();
    if (front == nullptr) front = Form();
    if (front == nullptr || thread.Done()) continue;
    char number[8];
    // Counts from 01 and only pictures attempted: with directory "out" and prefix "sale" the first
    // is "out/sale-01.bmp". Steps that leave no window in front use up no number.
    std::snprintf(number, sizeof(number), "%02d", ++shot);
    const std::string path =
        screenshot_dir_ + "/" + screenshot_prefix_ + "-" + number + ".bmp";
    if (!SaveBmp(Capture(front), path)) {
      ADD_FAILURE() << "screenshot " << path << " not written";
    }
  }
  // The last step has to leave the call free to return. If it does not, the test fails and the
  // windows are closed, because the shared thread must finish this job before the next Run.
  if (!thread.AwaitDone(Clock::now() + kTimeLimit)) {
    ADD_FAILURE() << "windows were left open when the steps ran out";
    CloseLeftovers();
  }
}

void Win32Driver::CloseLeftovers() {
  UiThread& thread = UiThread::Get();
  // Looks again every 200 ms until the job returns, since closing one window can lead the call to
  // open the next.
  while (!thread.AwaitDone(Clock::now() + std::chrono::milliseconds(200))) {
    for (HWND window : ThreadWindows(ui_thread())) {
      if (IsWindowVisible(window) && (IsMessageBox(window) || IsForm(window))) {
        PostClose(window);
      }
    }
  }
}

void Win32Driver::Click(HWND window, const POINT* point) {
  // Control returns null after reporting the missing control, so there is nothing to add here.
  if (window == nullptr) return;
  POINT at;
  if (point != nullptr) {
    at = *point;
  } else {
    RECT client;
    GetClientRect(window, &client);
    at = {client.right / 2, client.bottom / 2};
  }
  // A disabled window takes no mouse input: its parent gets the click.
  while (!IsWindowEnabled(window) && GetParent(window) != nullptr) {
    // The point moves into the parent's client coordinates at each step up: (10, 5) in a child
    // placed at (30, 40) becomes (40, 45).
    MapWindowPoints(window, GetParent(window), &at, 1);
    window = GetParent(window);
  }
  const LPARAM where = MAKELPARAM(at.x, at.y);
  // Posted, so a click that opens a modal window does not block this thread. Settle then returns
  // as soon as the new window's own loop takes the marker.
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(window, WM_LBUTTONUP, 0, where);
  Settle();
}

void Win32Driver::Tap(const ui::ControlId& control) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open to tap " << control.Text();
    return;
  }
  Click(Control(control));
}

void Win32Driver::PickTab(const ui::ControlId& tab_control, int tab) {
  HWND tabs = Control(tab_control);
  if (tabs == nullptr) return;
  RECT item = {};
  // Fails for an index with no tab. The rectangle is in the tab control's client coordinates, as
  // Click expects.
  if (!SendMessageW(tabs, TCM_GETITEMRECT, tab,
                    reinterpret_cast<LPARAM>(&item))) {
    ADD_FAILURE() << tab_control.Text() << " has no tab " << tab;
    return;
  }
  const POINT middle = {(item.left + item.right) / 2,
                        (item.top + item.bottom) / 2};
  Click(tabs, &middle);
}

void Win32Driver::SendKey(HWND to, int key_code, wchar_t character) {
  const UINT scan =
      MapVirtualKeyW(static_cast<UINT>(key_code), MAPVK_VK_TO_VSC);
  // Repeat count 1 with the scan code in bits 16 to 23; a key-up also sets bits 30 and 31. Enter
  // with scan code 0x1C gives 0x001C0001 down and 0xC01C0001 up.
  const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
  const LPARAM up = down | (LPARAM{3} << 30);
  // Sent without waiting, in order, past the window's loop: a posted key
  // would be translated into a second character there.
  SendNotifyMessageW(to, WM_KEYDOWN, static_cast<WPARAM>(key_code), down);
  if (character != 0) SendNotifyMessageW(to, WM_CHAR, character, down);
  SendNotifyMessageW(to, WM_KEYUP, static_cast<WPARAM>(key_code), up);
  Settle();
}

void Win32Driver::Type(std::string_view text) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open to type into";
    return;
  }
  for (wchar_t c : ui::Widen(text)) {
    // The low byte is the key and the high byte its shift state: on a US layout "A" gives 0x0141,
    // so key 0x41. A character no key produces gives -1 and is sent with key code 0.
    const SHORT key = VkKeyScanW(c);
    // Looked up again for every character, because the one before may have moved the focus.
    HWND focus = FocusWindow();
    if (focus == nullptr) continue;  // the keys reach no window
    SendKey(focus, key == -1 ? 0 : (key & 0xFF), c);
  }
}

void Win32Driver::Key(int key_code, int shift) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open for key " << key_code;
    return;
  }
  HWND focus = FocusWindow();
  if (focus == nullptr) return;
  const bool shifted = (shift & ui::kShiftMask) != 0;
  BYTE keys[256] = {};
  if (shifted) {
    // The UI thread reads Shift from its key state: shared for the key.
    AttachThreadInput(GetCurrentThreadId(), ui_thread(), TRUE);
    GetKeyboardState(keys);
    keys[VK_SHIFT] |= 0x80;
    SetKeyboardState(keys);
  }
  // The character a message loop would normally derive from the key. Other keys, such as arrows,
  // are sent without one.
  const wchar_t character = key_code == ui::kKeyEnter    ? L'\r'
                            : key_code == ui::kKeyEscape ? 0x1B
                            : key_code == ui::kKeyTab    ? L'\t'
                                                         : 0;
  SendKey(focus, key_code, character);
  // SendKey has settled by now, so the key has been taken with Shift down. Releasing it and
  // detaching keeps Shift from sticking for later keys.
  if (shifted) {
    keys[VK_SHIFT] &= 0x7F;
    SetKeyboardState(keys);
    AttachThreadInput(GetCurrentThreadId(), ui_thread(), FALSE);
  }
}

void Win32Driver::CloseBySystem() {
  HWND form = Form();
  if (form == nullptr) {
    ADD_FAILURE() << "no window is open to close";
    return;
  }
  PostMessageW(form, WM_CLOSE, 0, 0);
  Settle();
}

std::string Win32Driver::WindowName() {
  if (UiThread::Get().Done()) return "";
  HWND form = Form();
  return form != nullptr ? ui::Win32Toolkit::FormName(form) : "";
}

std::optional<ui::ControlId> Win32Driver::Focus() {
  HWND focus = FocusWindow();
  if (focus == nullptr) return std::nullopt;
  return ui::Win32Toolkit::ControlOf(focus);
}

std::string Win32Driver::Text(const ui::ControlId& control) {
  HWND window = Control(control);
  return window != nullptr ? WindowText(window) : "";
}

bool Win32Driver::Enabled(const ui::ControlId& control) {
  HWND window = Control(control);
  if (window == nullptr) return false;
  // A read-only edit takes no input: to the cashier it is not enabled.
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (_wcsicmp(name, L"Edit") == 0 &&
      (GetWindowLongW(window, GWL_STYLE) & ES_READONLY) != 0) {
    return false;
  }
  // A control keeps its own enabled flag when a window around it is disabled, so every ancestor is
  // asked as well.
  for (HWND at = window; at != nullptr; at = GetParent(at)) {
    if (!IsWindowEnabled(at)) return false;
  }
  return true;
}

bool Win32Driver::Shown(const ui::ControlId& control) {
  HWND window = Control(control);
  // IsWindowVisible takes the ancestors into account, so a control on a hidden page counts as not
  // shown.
  return window != nullptr && IsWindowVisible(window);
}

int Win32Driver::SelectedTab(const ui::ControlId& tab_control) {
  HWND tabs = Control(tab_control);
  // The result is -1 both when the control is missing, which Control has reported, and when no tab
  // is selected.
  return tabs != nullptr
             ? static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0))
             : -1;
}

std::string Win32Driver::Message() {
  HWND form = Form();
  HWND banner = form != nullptr ? BannerWindow(form) : nullptr;
  return banner != nullptr && IsWindowVisible(banner) ? WindowText(banner) : "";
}

std::optional<std::string> Win32Driver::TakeMessageBox() {
  HWND box = MessageBoxWindow();
  if (box == nullptr) return std::nullopt;
  // Read before the click, while the box still exists. A box that is merely hidden afterwards
  // counts as closed too, and the final Settle lets the call go on to its next message loop.
  const std::string text = MessageBoxText(box);
  // Its OK button, clicked.
  Click(GetDlgItem(box, IDOK));
  if (!Await([&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
    ADD_FAILURE() << "the message box did not close";
  }
  Settle();
  return text;
}

}  // namespace kelmacc::testing
