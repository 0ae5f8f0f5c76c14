/*
 * Drives real Win32 windows for tests and reports what they do. One half is a single long-lived
 * thread that runs one job at a time; its message, mouse and keyboard hooks count what the thread
 * has taken from its queue, so the driver can send real mouse and key input and wait until it has
 * arrived. The other half keeps the tested call on the calling thread and runs the steps on a
 * worker, which talks to the windows mainly through messages. Both share the free helpers that
 * find forms and message boxes, read their texts, copy their pixels from the screen and measure
 * contrast. In either half the call blocks while its windows are open, so steps that fail or run
 * out must be followed by closing what is left, or the call would not return.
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
// The bound of each wait for a click, for keys and for a marker, and of the wait for the job's end
// once the steps are done.
constexpr auto kTimeLimit = kDriverTimeLimit;
// The in-window message's static.
constexpr int kBannerId = 999;

// The thread the deductions run on. It never ends: a thread of a -static
// mingw build that ends while others allocate can crash in the runtime's
// thread_local destructors, and every scenario would risk it.
class UiThread {
 public:
  // The first call starts the thread and blocks until it is ready for jobs.
  static UiThread& Get() {
    static UiThread* thread = new UiThread;  // lives as long as the process
    return *thread;
  }

  // Read without the mutex: the constructor returns only after the id is set, and it does not
  // change afterwards.
  DWORD id() const { return id_; }

  // Runs `job` on the thread; Done() once it has returned.
  void Start(std::function<void()> job) {
    // The job and the cleared flag change under one lock, so an AwaitDone() right after this
    // cannot see the end of the previous job. There is room for one waiting job only, so the
    // previous one must have ended before the next is started.
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    changed_.notify_all();
  }
  bool Done() {
    std::unique_lock lock(mutex_);
    return done_;
  }
  // Waits until the job has returned or `until`; returns Done().
  bool AwaitDone(Clock::time_point until) {
    // A time already past makes this a plain query, since the flag is tested before the wait.
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return done_; });
    return done_;
  }

  // Input the driver sends (SendInput) carries a mark of its own in its extra
  // information; the thread's mouse hook records the mark of each button-up
  // it takes out of its queue, also one the system then refuses (a click on
  // a window disabled under a modal one), and its keyboard hook counts the
  // keys it takes.
  static constexpr ULONG_PTR kInputTag = 0x4B000000;
  // The top byte of the low 32 bits is the tag and the 24 bits below it the running number.
  static constexpr ULONG_PTR kInputTagMask = 0xFF000000;
  // The first mark is 0x4B000001. After 0xFFFFFF the number wraps to 0 without spilling into the
  // tag, and because of the tag no mark equals the 0 that clicks_taken_ starts with.
  ULONG_PTR NextInputMark() {
    std::unique_lock lock(mutex_);
    next_input_ = (next_input_ + 1) & ~kInputTagMask;
    return kInputTag | next_input_;
  }
  // Waits until the thread has taken the button-up marked `mark`.
  bool AwaitClickTaken(ULONG_PTR mark) {
    // Compares with the last mark taken and not with an order of marks, so clicks go one at a
    // time: a second click taken before this wait looks would hide the first. The end of the job
    // does not wake the wait with success, which is why the caller asks Done() after a false.
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + kTimeLimit,
                               [&] { return clicks_taken_ == mark; });
  }
  // The count runs over the life of the thread and includes key-downs and key-ups. A caller reads
  // it before sending and waits for that value plus the number of events sent.
  uint64_t KeysTaken() {
    std::unique_lock lock(mutex_);
    return keys_taken_;
  }
  // Waits until the thread has taken `count` keys in all.
  bool AwaitKeysTaken(uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + kTimeLimit,
                               [&] { return keys_taken_ >= count; });
  }

  // Posts a marker to the thread and waits until a message loop takes it
  // out of the queue (or the job returns): everything sent and posted to
  // the thread before has been taken by then.
  bool Settle() { return RunInLoop(nullptr); }

  // Settles, running `work` (when given) on the thread inside the message
  // loop that takes the marker; false when the job returned first or the
  // time limit passed.
  bool RunInLoop(const std::function<void()>* work) {
    // The lock is held from setting the work to the start of the wait, so the hook cannot handle
    // the marker in between. With no job running there is no loop to take a marker: plain settling
    // then counts as done, while work that could not run counts as failed.
    std::unique_lock lock(mutex_);
    if (done_) return work == nullptr;
    const uint64_t mark = ++next_mark_;
    work_ = work;
    PostThreadMessageW(id_, mark_message_, static_cast<WPARAM>(mark), 0);
    const bool seen = changed_.wait_until(lock, Clock::now() + kTimeLimit, [&] {
      return done_ || seen_mark_ >= mark;
    });
    // The hook clears work_ once it has run the work, so a null here means it ran. Clearing it
    // again below keeps a marker that is taken after the time limit from reaching a function whose
    // caller has gone.
    const bool ran = work_ == nullptr;
    work_ = nullptr;
    return seen && (work == nullptr || ran);
  }

 private:
  // The message number is registered before the thread starts, because the thread's hook compares
  // with it. The wait for the id means that the message queue and the hooks exist before anyone
  // can post a marker.
  UiThread() : mark_message_(RegisterWindowMessageW(L"KelmaccDriverMark")) {
    std::thread thread([this] { Loop(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return id_ != 0; });
    thread.detach();
  }

  // The system calls this whenever a GetMessage or PeekMessage on the thread is about to hand out
  // a message, also in the loop of a modal message box. A marker has no window, so such a loop
  // would dispatch it to nobody; the hook sees it whichever loop is running.
  static LRESULT CALLBACK GetMessageHook(int code, WPARAM wparam,
                                         LPARAM lparam) {
    UiThread& self = Get();
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && msg->hwnd == nullptr &&
        msg->message == self.mark_message_) {
      std::unique_lock lock(self.mutex_);
      // Only the newest marker runs the work. If marker 4 was left over from a wait that timed out
      // and 5 carries the work, taking 4 leaves the work alone and the waiting thread, which needs
      // 5, goes on waiting.
      if (self.work_ != nullptr &&
          static_cast<uint64_t>(msg->wParam) == self.next_mark_) {
        const std::function<void()>* work = self.work_;
        // The work runs unlocked: painting can bring the thread back into these hooks, and locking
        // the non-recursive mutex twice on one thread would hang it.
        lock.unlock();
        (*work)();
        lock.lock();
        self.work_ = nullptr;
      }
      // Never goes down, so a waiting thread that looks late still finds its marker passed.
      self.seen_mark_ = std::max<uint64_t>(self.seen_mark_,
                                           static_cast<uint64_t>(msg->wParam));
      self.changed_.notify_all();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static LRESULT CALLBACK MouseHook(int code, WPARAM wparam, LPARAM lparam) {
    const auto* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lparam);
    // A button-up on a title bar or close box arrives as the non-client message, so both kinds
    // count. Input without the tag, such as a real mouse, is passed on without being recorded.
    if (code == HC_ACTION &&
        (wparam == WM_LBUTTONUP || wparam == WM_NCLBUTTONUP) &&
        (mouse->dwExtraInfo & kInputTagMask) == kInputTag) {
      UiThread& self = Get();
      std::unique_lock lock(self.mutex_);
      self.clicks_taken_ = mouse->dwExtraInfo;
      self.changed_.notify_all();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static LRESULT CALLBACK KeyboardHook(int code, WPARAM wparam, LPARAM lparam) {
    // Other codes mean that the key was only looked at and stays in the queue; counting those
    // would count a key twice.
    if (code == HC_ACTION) {
      UiThread& self = Get();
      std::unique_lock lock(self.mutex_);
      ++self.keys_taken_;
      self.changed_.notify_all();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  void Loop() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    // Each hook is set for this thread alone, so windows of other threads do not disturb the
    // counts.
    SetWindowsHookExW(WH_GETMESSAGE, &GetMessageHook, nullptr,
                      GetCurrentThreadId());
    SetWindowsHookExW(WH_MOUSE, &MouseHook, nullptr, GetCurrentThreadId());
    SetWindowsHookExW(WH_KEYBOARD, &KeyboardHook, nullptr,
                      GetCurrentThreadId());
    ui::SetThreadToolkit(std::make_shared<ui::Win32Toolkit>());
    {
      // The id is published last, as it is what the constructor waits for: by then the queue, the
      // hooks and the toolkit are in place.
      std::unique_lock lock(mutex_);
      id_ = GetCurrentThreadId();
      changed_.notify_all();
    }
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return job_ != nullptr; });
        job = std::move(job_);
        // A moved-from std::function may still hold something, and the wait above would then take
        // it for a new job.
        job_ = nullptr;
      }
      // Markers of an earlier job are of no use.
      while (PeekMessageW(&msg, nullptr, mark_message_, mark_message_,
                          PM_REMOVE)) {
      }
      // The thread outlives each test, so the state is reset before every job; otherwise a
      // deduction would start with what the one before it left.
      CurrentDeductionState() = DeductionState();
      // Runs without the mutex, since the hooks and the driver's queries need it while the job's
      // windows are open. The job must let no exception out: one that leaves a std::thread's
      // function ends the process.
      job();
      std::unique_lock lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
  }

  const UINT mark_message_;
  // Guards the fields below it, which the windows' thread and the driving thread both use.
  std::mutex mutex_;
  // One condition serves waits for the job, the markers, the clicks and the keys, so each change
  // notifies all and every waiter tests its own predicate.
  std::condition_variable changed_;
  DWORD id_ = 0;
  std::function<void()> job_;
  // Starts true: before the first job there is nothing to wait for and no window to drive.
  bool done_ = true;
  // The number of the marker posted last; seen_mark_ is the highest one taken.
  uint64_t next_mark_ = 0;
  uint64_t seen_mark_ = 0;
  // Points to the caller's function, which lives only as long as RunInLoop() waits; null when
  // there is nothing to run.
  const std::function<void()>* work_ = nullptr;
  ULONG_PTR next_input_ = 0;
  ULONG_PTR clicks_taken_ = 0;
  uint64_t keys_taken_ = 0;
};

// Each channel is taken from its gamma-encoded value to linear light and weighted by how bright it
// looks. The weights add up to 1, so white gives 1 and black 0.
double Luminance(COLORREF colour) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) +
         0.7152 * channel(GetGValue(colour)) +
         0.0722 * channel(GetBValue(colour));
}

// Serves both the enumeration of a thread's windows and that of a window's children; returning
// TRUE keeps the enumeration going.
BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero. It runs on the calling thread every 10 ms or so and may itself have effects, as the
// closing of leftovers does.
bool AwaitCondition(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() > until) return false;
    Sleep(10);
  }
}

// Top-level windows only; controls inside a form are not listed.
std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(thread, &AddWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Goes by the system's dialog class, which message boxes have. A longer class name is cut to 15
// characters and still cannot match.
bool IsMessageBox(HWND window) {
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

// With a null owner any visible box of the thread will do; otherwise only one that belongs to that
// window.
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
// Asks about another thread's focus and active window, which GetFocus and GetActiveWindow do not
// tell across threads. The structure is zeroed, so when the query fails the handles read as null.
GUITHREADINFO GuiThreadInfo(DWORD thread) {
  GUITHREADINFO info = {};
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
  // Being visible is not enough: the form must be active and the focus must be on one of its
  // controls. Focus on the form itself or nowhere gives false, since a window is not its own
  // child.
  return IsWindowVisible(form) && info.hwndActive == form &&
         IsChild(form, info.hwndFocus);
}

std::string WindowText(HWND window) {
  if (window == nullptr) return "";
  // The length leaves out the terminator and may be larger than the text, so the buffer gets one
  // more character and is then cut to what was really copied. For "Total" that is 5, a buffer of
  // 6, and 5 again.
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                   reinterpret_cast<LPARAM>(text.data()))));
  return ui::Narrow(text);
}

std::string MessageBoxText(HWND box) {
  // The box keeps its message in the child with the id 0xFFFF.
  return WindowText(GetDlgItem(box, 0xFFFF));
}

HWND ControlWindow(HWND form, const ui::ControlId& id,
                   const ui::FormLayout* layout) {
  return layout != nullptr ? ui::Win32Toolkit::ControlWindow(form, *layout, id)
                           : ui::Win32Toolkit::ControlWindow(form, id);
}

HWND BannerWindow(HWND form) { return GetDlgItem(form, kBannerId); }

// Returns only when the click has been handled. If the button opens a modal window, that is after
// the window has closed, so a step that wants to drive that window needs PostClick().
void SendClick(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// Ordinary characters go as WM_CHAR alone. Return is also sent as a key going down and up, for
// code that watches the key and not the character. The last argument of the key-up has the two top
// bits set, which mark a key that was down and is now released.
void SendCharacters(HWND to, std::wstring_view text) {
  for (wchar_t c : text) {
    if (c == L'\r') {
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

// TCM_SETCURSEL changes the tab without telling the parent, so the notification a user's click
// would cause is sent by hand afterwards, when the control already reports the new tab.
void SelectTab(HWND tabs, int index) {
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NMHDR header = {tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)),
                  static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(GetParent(tabs), WM_NOTIFY, header.idFrom,
               reinterpret_cast<LPARAM>(&header));
}

// A message box is answered with OK, a form is asked to close. Both are posted, so the caller does
// not wait for handlers that may open further windows.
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
  // The window itself is put in first, since the enumeration gives only what is inside it.
  std::vector<HWND> windows = {window};
  EnumChildWindows(window, &AddWindow, reinterpret_cast<LPARAM>(&windows));
  // When the time is up the capture goes on with what has been painted so far.
  const auto until = Clock::now() + std::chrono::seconds(5);
  auto painted = [&] {
    for (HWND w : windows) {
      // A hidden window gets no paint while it is hidden, so waiting for it would use up the whole
      // time.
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
  // A window without area, or one that no longer exists, gives an image with no colours.
  if (pixels.width <= 0 || pixels.height <= 0) return pixels;
  // The pixels come from the screen and not from the window, so whatever lies in front of the
  // window is copied too: it must be in front and on the screen.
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
  BitBlt(memory.get(), 0, 0, pixels.width, pixels.height, screen, rect.left,
         rect.top, SRCCOPY);
  // GDI may hold drawing back in a batch; the copy must be complete before the bitmap's memory is
  // read directly.
  GdiFlush();
  const auto* first = static_cast<const uint32_t*>(bits);
  pixels.colours.resize(static_cast<size_t>(pixels.width) * pixels.height);
  for (size_t i = 0; i < pixels.colours.size(); ++i) {
    const uint32_t p = first[i];
    // The bitmap has red in bits 16 to 23, a COLORREF has it in the lowest byte. Orange 0x00FF8000
    // becomes RGB(255, 128, 0), which is 0x000080FF. Rows of 32-bit pixels need no padding, so one
    // index runs over the whole image.
    pixels.colours[i] = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // The bitmap handle is destroyed before the memory context, and a bitmap cannot be deleted while
  // it is selected, so the old object goes back first.
  SelectObject(memory.get(), old);
  return pixels;
}

bool SaveBmp(const Win32Pixels& pixels, const std::string& path) {
  // Rows in a BMP file are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, (15 + 3) & ~3
  // makes 16.
  const DWORD row = ((pixels.width * 3) + 3) & ~3u;
  std::vector<unsigned char> bits(static_cast<size_t>(row) * pixels.height);
  for (int y = 0; y < pixels.height; ++y) {
    // A positive height means that the bottom row is stored first, so the rows are filled from the
    // end of the buffer, each pixel as blue, green, red.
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
  // The letters "BM" as they lie in a little-endian file.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(bits.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(bits.data()),
            static_cast<std::streamsize>(bits.size()));
  // False also when the file could not be opened, as the writes then fail.
  return out.good();
}

// The order of the colours does not matter. The result runs from 1 for equal luminance to 1.05 /
// 0.05 = 21 for black on white.
double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes the most frequent colour for the background and returns the strongest contrast any other
// colour has with it. One pixel of a colour is enough to count, so smoothed letter edges do not
// lower the result. The area is clipped to the image; with nothing left, or a single colour, the
// answer is 1.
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
    // Only a higher count replaces the background, so on a tie the lower colour value stays.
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
  // The edits go before the fonts: the fonts are members and are released after this body, when no
  // window uses them any more.
  for (HWND edit : edits_) DestroyWindow(edit);
}

BOOL CALLBACK EditFontCaches::Keep(HWND child, LPARAM data) {
  auto* self = reinterpret_cast<EditFontCaches*>(data);
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  LOGFONTW logical = {};
  const auto font =
      reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
  // Controls other than edits are passed over, as are those that report no font of their own.
  if (_wcsicmp(name, L"Edit") != 0 || font == nullptr ||
      GetObjectW(font, sizeof(logical), &logical) == 0) {
    return TRUE;
  }
  for (const win32::FontHandle& kept : self->fonts_) {
    LOGFONTW other = {};
    GetObjectW(kept.get(), sizeof(other), &other);
    // One edit per distinct font is enough, so a font described by the same bytes as a kept one is
    // skipped.
    if (std::memcmp(&other, &logical, sizeof(other)) == 0) return TRUE;
  }
  // A copy of its own, so that the edit does not depend on how long the form keeps its font.
  win32::FontHandle copy(CreateFontIndirectW(&logical));
  if (!copy) return TRUE;
  // Created without WS_VISIBLE, so it does not appear on the screen or take the focus.
  HWND edit = CreateWindowExW(0, L"EDIT", L"0123456789", WS_POPUP, 0, 0, 200,
                              40, nullptr, nullptr, nullptr, nullptr);
  if (edit == nullptr) return TRUE;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(copy.get()), FALSE);
  self->fonts_.push_back(std::move(copy));
  self->edits_.push_back(edit);
  // Laid out once in the font: the edit control keeps that layout.
  const win32::WindowDc dc(edit);
  SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()),
               PRF_CLIENT);
  return TRUE;
}

std::vector<HWND> Win32ThreadDriver::Forms() const {
  return ThreadForms(thread_);
}

// Waits until the form can take input and not just until it exists, so that a step does not act on
// a window still being set up. The exception skips the remaining steps.
HWND Win32ThreadDriver::WaitForForm(const std::string& name) {
  HWND found = nullptr;
  AwaitCondition([&] {
    for (HWND form : Forms()) {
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
  std::string seen;
  // The list of windows in the failure text tells a box that did not open from one that is hidden
  // or has another owner.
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
  // The window can be gone before its thread has finished the code that closed it. Each remaining
  // form must answer an empty message, which it can do only once the thread handles messages
  // again. A form that closes meanwhile is no failure.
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
  // Read first, because the text goes with the box.
  const std::string text = MessageBoxText(box);
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  WaitGone(box);
  return text;
}

void Win32ThreadDriver::FocusIs(HWND form, const ui::ControlId& id,
                                const std::string& when) {
  // A missing control throws and ends the steps; a wrong focus is only recorded, so the steps
  // after it still run.
  HWND expected = Control(form, id);
  if (AwaitCondition([&] { return Focus() == expected; })) return;
  const auto on = ui::Win32Toolkit::ControlOf(Focus());
  Fail("focus " + when + ": on " + (on ? on->Text() : std::string("?")) +
       ", expected " + id.Text());
}

void Win32ThreadDriver::Fail(const std::string& what) {
  const std::lock_guard lock(mutex_);
  failures_.push_back(what);
}

std::vector<std::string> Win32ThreadDriver::failures() {
  // Returns a copy made under the lock, so a failure added later does not change what the caller
  // holds.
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
  // Windows that are already closing get the full time to go by themselves before it counts as a
  // failure.
  if (AwaitCondition([&] { return Open().empty(); })) return;
  Fail("windows were left open at the end of the drive");
  AwaitCondition([&] {
    // Asks again on each round, because closing one window may let the code behind it open the
    // next.
    for (HWND window : Open()) PostClose(window);
    Sleep(100);
    return Open().empty();
  });
}

void Drive(const std::function<void()>& call,
           const std::function<void(Win32ThreadDriver&)>& steps) {
  // The windows belong to the thread that makes the call, so the call stays here and only the
  // steps move to the worker.
  Win32ThreadDriver driver(GetCurrentThreadId());
  std::thread worker([&] {
    try {
      steps(driver);
    } catch (const std::exception& e) {
      driver.Fail(e.what());
    }
    // Runs after a failed step too: the call below returns only when its windows are closed.
    driver.CloseLeftovers();
  });
  try {
    call();
  } catch (...) {
    // The worker uses the driver and the steps by reference, and destroying a thread that was not
    // joined ends the process, so it is joined before the exception goes on.
    worker.join();
    throw;
  }
  worker.join();
  // Reported after the join and on the thread of the test.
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
  // When the job has returned there is no window left to paint, which is not a failure.
  if (!UiThread::Get().RunInLoop(&paint) && !UiThread::Get().Done()) {
    ADD_FAILURE() << "the windows' thread did not paint";
  }
  Settle();
  // Without a second redraw, which would invalidate what was just painted.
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
  // A message box disables its owner, so the search for an enabled form below would miss it; the
  // box's owner is asked first.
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

// Reports the failure and returns null, so each caller must test the result before using it.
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
  const bool ready = Await([&] {
    // A call that has returned counts as ready: the step may be there to check that no window is
    // open.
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
    // Waits before every step, as the step before may have opened or closed a window.
    AwaitWindow();
    step(*this);
    if (screenshot_dir_.empty()) continue;
    HWND front = MessageBoxWindow();
    if (front == nullptr) front = Form();
    if (front == nullptr || thread.Done()) continue;
    char number[8];
    // Counts only pictures, not steps. With the prefix "run" the first is run-01.bmp, and a step
    // after which no window is left uses up no number.
    std::snprintf(number, sizeof(number), "%02d", ++shot);
    const std::string path =
        screenshot_dir_ + "/" + screenshot_prefix_ + "-" + number + ".bmp";
    if (!SaveBmp(Capture(front), path)) {
      ADD_FAILURE() << "screenshot " << path << " not written";
    }
  }
  if (!thread.AwaitDone(Clock::now() + kTimeLimit)) {
    ADD_FAILURE() << "windows were left open when the steps ran out";
    CloseLeftovers();
  }
}

void Win32Driver::CloseLeftovers() {
  UiThread& thread = UiThread::Get();
  // Goes on until the job has returned, since the thread can take no other job before that. Every
  // 200 ms it asks whatever is open then, because one window's closing may uncover another.
  while (!thread.AwaitDone(Clock::now() + std::chrono::milliseconds(200))) {
    for (HWND window : ThreadWindows(ui_thread())) {
      if (IsWindowVisible(window) && (IsMessageBox(window) || IsForm(window))) {
        PostClose(window);
      }
    }
  }
}

HWND Win32Driver::Front() {
  HWND box = MessageBoxWindow();
  return box != nullptr ? box : Form();
}

std::string Win32Driver::Describe(HWND window) {
  if (window == nullptr) return "no window";
  if (IsMessageBox(window)) return "the message box";
  if (IsForm(window)) return "window " + ui::Win32Toolkit::FormName(window);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return "a window of class " + ui::Narrow(name);
}

// Keys go to the window in the foreground and a click to whatever lies under the pointer, so real
// input needs this first. A failure is reported here; callers just stop.
bool Win32Driver::BringToFront(HWND window) {
  if (window == nullptr) return false;
  if (GetForegroundWindow() == window) return true;
  SetForegroundWindow(window);
  if (Await([&] { return GetForegroundWindow() == window; })) return true;
  ADD_FAILURE() << Describe(window) << " did not come to the front ("
                << Describe(GetForegroundWindow()) << " is there)";
  return false;
}

void Win32Driver::ClickAt(POINT at, const std::string& what) {
  UiThread& thread = UiThread::Get();
  // Absolute coordinates run from 0 to 65536 across the primary screen; the
  // system scales them back down, rounding down.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // All three events carry the mark, but only the button-up is recorded: once it has been taken,
  // the press before it has been too.
  const ULONG_PTR mark = thread.NextInputMark();
  // Each event carries the position: Wine's X11 driver can report a motion
  // of the pointer it moved for an earlier event after a later one, and a
  // button event without a position would then land where that put it.
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dwExtraInfo = mark;
    // Rounded up because the system rounds down. On a screen 1920 wide, x = 100 gives 3414, which
    // comes back as 100; rounding down would give 3413, which comes back as 99. The product is
    // made in 64 bits so that it cannot overflow.
    input.mi.dx = static_cast<LONG>(
        (static_cast<int64_t>(at.x) * 65536 + width - 1) / width);
    input.mi.dy = static_cast<LONG>(
        (static_cast<int64_t>(at.y) * 65536 + height - 1) / height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
  inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  // The pointer goes there first, as a hand moves before it presses.
  auto there = [&] {
    POINT cursor = {};
    return GetCursorPos(&cursor) && cursor.x == at.x && cursor.y == at.y;
  };
  if (SendInput(1, inputs, sizeof(INPUT)) != 1 || !Await(there)) {
    ADD_FAILURE() << "the pointer did not reach " << what << " at " << at.x
                  << "," << at.y;
  }
  // Press and release go in one call, so no other input can come between them.
  if (SendInput(2, inputs + 1, sizeof(INPUT)) != 2) {
    ADD_FAILURE() << "SendInput refused the click on " << what << " (error "
                  << GetLastError() << ")";
    return;
  }
  if (!thread.AwaitClickTaken(mark) && !thread.Done()) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    ADD_FAILURE() << "the click on " << what << " at " << at.x << "," << at.y
                  << " (the cursor at " << cursor.x << "," << cursor.y
                  << ") did not reach the windows' thread; in front: "
                  << Describe(GetForegroundWindow());
  }
  Settle();
}

void Win32Driver::SendKeys(const std::vector<INPUT>& keys,
                           const std::string& what) {
  UiThread& thread = UiThread::Get();
  // Read before sending, because the thread may take the first keys before SendInput returns.
  const uint64_t before = thread.KeysTaken();
  std::vector<INPUT> inputs = keys;
  const UINT sent =
      SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    ADD_FAILURE() << "SendInput refused " << what << " (error "
                  << GetLastError() << ")";
  }
  // Waits for as many events as the system accepted. A shifted letter makes four: Shift down,
  // letter down, letter up, Shift up.
  if (!thread.AwaitKeysTaken(before + sent) && !thread.Done()) {
    ADD_FAILURE() << what << " did not reach the windows' thread; in front: "
                  << Describe(GetForegroundWindow());
  }
  Settle();
}

namespace {

// A key going down or up, as the keyboard gives it.
INPUT KeyInput(WORD virtual_key, bool up, wchar_t unicode = 0) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  // A character sent as such leaves the virtual key at 0 and travels in the scan code field; a
  // real key carries its code and the matching scan code.
  if (unicode != 0) {
    input.ki.wScan = unicode;
    input.ki.dwFlags = KEYEVENTF_UNICODE;
  } else {
    input.ki.wVk = virtual_key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, 0));
  }
  if (up) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  return input;
}

// The screen rectangle of `window`.
RECT ScreenRect(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  return rect;
}

POINT Middle(const RECT& rect) {
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

}  // namespace

void Win32Driver::Tap(const ui::ControlId& control) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open to tap " << control.Text();
    return;
  }
  HWND window = Control(control);
  // Brings the box to the front if one is open, so a tap on a form beneath a box is tried as a
  // user would try it.
  if (window == nullptr || !BringToFront(Front())) return;
  ClickAt(Middle(ScreenRect(window)), control.Text());
}

HWND Win32Driver::Beneath() {
  // Top-level windows come in Z order: the first visible form after the
  // innermost one.
  HWND innermost = Form();
  bool past = false;
  for (HWND window : ThreadForms(ui_thread())) {
    if (!IsWindowVisible(window)) continue;
    if (past) return window;
    // Set after the test, so the innermost form itself is not returned.
    past = window == innermost;
  }
  return nullptr;
}

std::optional<POINT> Win32Driver::PointBeneath(const RECT& target,
                                               const std::string& what) {
  // The windows above the one beneath: the innermost form and a message box.
  std::vector<HWND> above = {Form()};
  if (HWND box = MessageBoxWindow()) above.push_back(box);
  // The largest part of the target that they leave free; its middle.
  std::vector<RECT> parts = {target};
  for (HWND window : above) {
    const RECT cover = ScreenRect(window);
    std::vector<RECT> left;
    for (const RECT& part : parts) {
      RECT overlap;
      if (!IntersectRect(&overlap, &part, &cover)) {
        left.push_back(part);
        continue;
      }
      // The strips left, right, above and below the overlap, each at its full length. They may
      // share corners, which does no harm as only one is used. If a target from 0 to 100 wide and
      // 0 to 40 high is covered from x = 60, only the left strip of 60 by 40 remains, and its
      // middle is (30, 20).
      const RECT pieces[] = {
          {part.left, part.top, overlap.left, part.bottom},
          {overlap.right, part.top, part.right, part.bottom},
          {part.left, part.top, part.right, overlap.top},
          {part.left, overlap.bottom, part.right, part.bottom},
      };
      for (const RECT& piece : pieces) {
        if (piece.right > piece.left && piece.bottom > piece.top) {
          left.push_back(piece);
        }
      }
    }
    parts = left;
  }
  const RECT* best = nullptr;
  auto area = [](const RECT& r) {
    return int64_t{r.right - r.left} * (r.bottom - r.top);
  };
  for (const RECT& part : parts) {
    if (best == nullptr || area(part) > area(*best)) best = &part;
  }
  if (best == nullptr) {
    ADD_FAILURE() << Describe(above.front()) << " covers " << what
                  << " of the window beneath";
    return std::nullopt;
  }
  const POINT at = Middle(*best);
  // The covering windows are measured again, as one may have moved since the strips were cut.
  for (HWND window : above) {
    const RECT cover = ScreenRect(window);
    if (PtInRect(&cover, at)) {
      ADD_FAILURE() << Describe(window) << " covers " << what
                    << " of the window beneath at " << at.x << "," << at.y;
      return std::nullopt;
    }
  }
  return at;
}

void Win32Driver::TapBeneath(const ui::ControlId& control) {
  HWND beneath = UiThread::Get().Done() ? nullptr : Beneath();
  if (beneath == nullptr) {
    ADD_FAILURE() << "no window is open beneath another to tap "
                  << control.Text();
    return;
  }
  HWND window = ControlWindow(beneath, control);
  if (window == nullptr) {
    ADD_FAILURE() << Describe(beneath) << " has no control " << control.Text();
    return;
  }
  // The nested window stays in front: the cashier reaches past it.
  if (!BringToFront(Front())) return;
  if (const auto at = PointBeneath(ScreenRect(window), control.Text())) {
    ClickAt(*at, control.Text() + " of " + Describe(beneath));
  }
}

void Win32Driver::CloseBeneathBySystem() {
  HWND beneath = UiThread::Get().Done() ? nullptr : Beneath();
  if (beneath == nullptr) {
    ADD_FAILURE() << "no window is open beneath another to close";
    return;
  }
  if (!BringToFront(Front())) return;
  // The close box is the last button at the right end of the title bar,
  // inside the window's frame; a window without one (no control box) shows
  // its caption there, and the click lands on that.
  const RECT rect = ScreenRect(beneath);
  const LONG style = GetWindowLongW(beneath, GWL_STYLE);
  // A window that can be resized has a frame of another width than a fixed one, and the close box
  // is measured from the inside of it. With a right edge at 500, a frame of 4 and a button of 30,
  // the box runs from 466 to 496.
  const int frame_x = GetSystemMetrics(
      (style & WS_THICKFRAME) != 0 ? SM_CXSIZEFRAME : SM_CXFIXEDFRAME);
  const int frame_y = GetSystemMetrics(
      (style & WS_THICKFRAME) != 0 ? SM_CYSIZEFRAME : SM_CYFIXEDFRAME);
  const int button = GetSystemMetrics(SM_CXSIZE);
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  const RECT box = {rect.right - frame_x - button, rect.top + frame_y,
                    rect.right - frame_x, rect.top + frame_y + caption};
  if (const auto at = PointBeneath(box, "the close box")) {
    ClickAt(*at, "the close box of " + Describe(beneath));
  }
}

void Win32Driver::PickTab(const ui::ControlId& tab_control, int tab) {
  HWND tabs = Control(tab_control);
  if (tabs == nullptr) return;
  RECT item = {};
  if (!SendMessageW(tabs, TCM_GETITEMRECT, tab,
                    reinterpret_cast<LPARAM>(&item))) {
    ADD_FAILURE() << tab_control.Text() << " has no tab " << tab;
    return;
  }
  // The tab's rectangle is relative to the tab control, while a click needs a point on the screen.
  POINT middle = Middle(item);
  MapWindowPoints(tabs, nullptr, &middle, 1);
  if (!BringToFront(Front())) return;
  ClickAt(middle, "tab " + std::to_string(tab) + " of " + tab_control.Text());
}

void Win32Driver::Type(std::string_view text) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open to type into";
    return;
  }
  if (!BringToFront(Front())) return;
  std::vector<INPUT> keys;
  for (wchar_t c : ui::Widen(text)) {
    const SHORT key = VkKeyScanW(c);
    // The low byte is the key; in the high byte 1 stands for Shift, 2 for Ctrl and 4 for Alt, and
    // -1 means no key gives the character. On a US keyboard "A" is 0x141, so Shift with key 0x41,
    // and "a" is 0x41 alone.
    if (key == -1 || (key & 0x600) != 0) {
      // Not on the keyboard without Ctrl or Alt: as a character of its own.
      keys.push_back(KeyInput(0, false, c));
      keys.push_back(KeyInput(0, true, c));
      continue;
    }
    const bool shifted = (key & 0x100) != 0;
    if (shifted) keys.push_back(KeyInput(VK_SHIFT, false));
    keys.push_back(KeyInput(key & 0xFF, false));
    keys.push_back(KeyInput(key & 0xFF, true));
    if (shifted) keys.push_back(KeyInput(VK_SHIFT, true));
  }
  SendKeys(keys, "typing \"" + std::string(text) + "\"");
}

void Win32Driver::Key(int key_code, int shift) {
  if (UiThread::Get().Done()) {
    ADD_FAILURE() << "no window is open for key " << key_code;
    return;
  }
  if (!BringToFront(Front())) return;
  // Only the Shift bit is used; other bits of the argument have no effect.
  const bool shifted = (shift & ui::kShiftMask) != 0;
  std::vector<INPUT> keys;
  if (shifted) keys.push_back(KeyInput(VK_SHIFT, false));
  keys.push_back(KeyInput(static_cast<WORD>(key_code), false));
  keys.push_back(KeyInput(static_cast<WORD>(key_code), true));
  if (shifted) keys.push_back(KeyInput(VK_SHIFT, true));
  SendKeys(keys, "key " + std::to_string(key_code));
}

void Win32Driver::CloseBySystem() {
  HWND form = Form();
  if (form == nullptr) {
    ADD_FAILURE() << "no window is open to close";
    return;
  }
  // The Validation window and the keypad have no close box: the system's
  // way to close them is its request (the task list's End Task, the end of
  // the session), WM_CLOSE to the top-level window.
  PostMessageW(form, WM_CLOSE, 0, 0);
  Settle();
}

std::string Win32Driver::WindowName() {
  // Empty means that the call has returned or that no form can be found.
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
  // A control's own state does not show that a window around it is disabled, so the parents are
  // asked as well; a form disabled beneath a modal window makes its controls count as disabled.
  for (HWND at = window; at != nullptr; at = GetParent(at)) {
    if (!IsWindowEnabled(at)) return false;
  }
  return true;
}

bool Win32Driver::Shown(const ui::ControlId& control) {
  HWND window = Control(control);
  return window != nullptr && IsWindowVisible(window);
}

int Win32Driver::SelectedTab(const ui::ControlId& tab_control) {
  HWND tabs = Control(tab_control);
  // The control itself answers -1 when no tab is selected, the same value as for a missing
  // control.
  return tabs != nullptr
             ? static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0))
             : -1;
}

std::string Win32Driver::Message() {
  HWND form = Form();
  HWND banner = form != nullptr ? BannerWindow(form) : nullptr;
  // A hidden banner may still hold an old text, so it counts as no message.
  return banner != nullptr && IsWindowVisible(banner) ? WindowText(banner) : "";
}

std::optional<std::string> Win32Driver::TakeMessageBox() {
  HWND box = MessageBoxWindow();
  if (box == nullptr) return std::nullopt;
  const std::string text = MessageBoxText(box);
  // Its OK button, clicked.
  if (BringToFront(box)) {
    ClickAt(Middle(ScreenRect(GetDlgItem(box, IDOK))), "the box's OK");
  }
  // A hidden box counts as closed even if the window still exists for a moment.
  if (!Await([&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
    ADD_FAILURE() << "the message box did not close";
  }
  Settle();
  return text;
}

}  // namespace kelmacc::testing
