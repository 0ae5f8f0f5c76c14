// The Win32 windows under Wine, what is Win32's own: each window built from
// its layout table (places, fonts, styles, pictures, pixels and contrast),
// modality and the thread's other windows, WM_QUIT and the end of the
// session, threads with windows at once, the dialog manager's IDOK and
// IDCANCEL, handler errors and windows that cannot be built. What a cashier
// does at the windows is the scenario table's, on every toolkit
// (win32_cashier_scenarios_test here). Windows are driven by window messages
// from a second thread; the windows run their modal loops on the test's
// thread, and the driver finds them by that thread, so tests running at the
// same time never touch each other's windows.
//
// Tests that look members up use the store fixture through Wine's odbc32 and
// the host's SQLite ODBC driver with the host build's kelmacc_tsql.so; they
// are skipped when the build names none. Screenshots of the windows go to
// the build tree's screenshots directory. The build's settings
// (KELMACC_SQL_DIR, KELMACC_TSQL_EXTENSION, KELMACC_STORE_DIR,
// KELMACC_SCREENSHOT_DIR) can be overridden by environment variables of the
// same names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/db/connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/keypad/amount_keypad.h"
#include "kelmacc/dialogs/keypad/amount_keypad_layout.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/cashier_messages.h"
#include "support/cashier_scenarios.h"
#include "support/demo_store.h"
#ifdef KELMACC_WITH_ODBC
#include "support/scenario_host.h"
#endif
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/ui/form_state.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"
#include "kelmacc/ui/win32/win32_toolkit.h"
#include "support/win32_driver.h"
#ifdef KELMACC_WITH_ODBC
#include "kelmacc/db/odbc/odbc_connection.h"
#endif
// clang-format off
#include <commctrl.h>
// clang-format on

namespace kelmacc {
namespace {

using ui::ControlId;
using ui::Win32Toolkit;

#ifndef KELMACC_SQL_DIR
#define KELMACC_SQL_DIR ""
#define KELMACC_TSQL_EXTENSION ""
#define KELMACC_STORE_DIR ""
#define KELMACC_SCREENSHOT_DIR ""
#endif

// The environment's value, else the build's.
std::string Setting(const char* name, const char* built) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built;
}

// A path of the Linux side as Wine's programs see it.
std::string WinePath(const std::string& unix_path) {
  return !unix_path.empty() && unix_path[0] == '/' ? "Z:" + unix_path
                                                   : unix_path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using testing::Drive;
using Driver = testing::Win32ThreadDriver;

// The keypad's digit buttons pressed, one after another.
void Digits(Driver& d, HWND form, const std::string& digits) {
  for (char digit : digits) d.Click(form, {"TBUT", digit - '0'});
}

// The screen's dots per inch.
int Dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// The window as the screen shows it, as a BMP file (named with the dpi
// when it is not 96).
void Screenshot(Driver& d, HWND window, const std::string& shot) {
  const std::string dir =
      Setting("KELMACC_SCREENSHOT_DIR", KELMACC_SCREENSHOT_DIR);
  if (dir.empty()) return;
  const std::string name =
      Dpi() == 96 ? shot : shot + "-" + std::to_string(Dpi()) + "dpi";
  d.Check(testing::SaveBmp(testing::CaptureWindow(window),
                           WinePath(dir) + "/" + name + ".bmp"),
          "screenshot " + name + " not written");
}

// The box around what the artwork draws (its pixels that are not None).
RECT ArtworkExtent(const char* const* xpm) {
  int width = 0, height = 0, colours = 0, chars = 0;
  std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars);
  char none = ' ';
  for (int i = 1; i <= colours; ++i) {
    if (std::strstr(xpm[i], "None") != nullptr) none = xpm[i][0];
  }
  RECT box = {width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (xpm[1 + colours + y][x] == none) continue;
      box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
             std::max<LONG>(box.right, x + 1),
             std::max<LONG>(box.bottom, y + 1)};
    }
  }
  return box;
}

// Whether a picture button shows its picture as large as the screen's dpi
// makes the button: inside the button's edges some pixels are the button
// face (the picture's background) and some are drawn darker (its shape),
// and the shape spans what the artwork (drawn for 96 dpi) spans, scaled to
// the screen's dpi. A disabled bitmap button that the system greys shows one
// even grey square there instead. `fill`: the colour of the picture's shape,
// or nullopt for a disabled button, whose shape is grey.
void PictureShown(Driver& d, HWND form, const ControlId& id,
                  const char* const* xpm, std::optional<COLORREF> fill,
                  const std::string& what) {
  const testing::Win32Pixels pixels =
      testing::CaptureWindow(d.Control(form, id));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  int background = 0, shape = 0, filled = 0, coloured = 0;
  RECT drawn = {pixels.width, pixels.height, 0, 0};
  for (int y = 4; y < pixels.height - 4; ++y) {
    for (int x = 4; x < pixels.width - 4; ++x) {
      const COLORREF c = pixels.At(x, y);
      if (c == face) {
        ++background;
      } else if (GetRValue(c) + GetGValue(c) + GetBValue(c) + 60 <
                 GetRValue(face) + GetGValue(face) + GetBValue(face)) {
        ++shape;
        drawn = {std::min<LONG>(drawn.left, x), std::min<LONG>(drawn.top, y),
                 std::max<LONG>(drawn.right, x + 1),
                 std::max<LONG>(drawn.bottom, y + 1)};
        if (fill && c == *fill) ++filled;
        if (GetRValue(c) != GetGValue(c) || GetGValue(c) != GetBValue(c)) {
          ++coloured;
        }
      }
    }
  }
  d.Check(background > 100 && shape > 100,
          what + ": no picture (" + std::to_string(background) +
              " background and " + std::to_string(shape) + " shape pixels)");
  if (fill) {
    d.Check(filled > 100, what + ": " + std::to_string(filled) +
                              " pixels in the picture's colour");
  } else {
    d.Check(coloured == 0,
            what + ": " + std::to_string(coloured) + " coloured pixels");
  }
  // Its smoothed edge may fall under the darkness threshold: 2 pixels.
  const RECT artwork = ArtworkExtent(xpm);
  const double scale = Dpi() / 96.0;
  const long width = std::lround((artwork.right - artwork.left) * scale);
  const long height = std::lround((artwork.bottom - artwork.top) * scale);
  const long shown_width = drawn.right - drawn.left;
  const long shown_height = drawn.bottom - drawn.top;
  d.Check(std::abs(shown_width - width) <= 2 &&
              std::abs(shown_height - height) <= 2,
          what + ": the picture spans " + std::to_string(shown_width) + " x " +
              std::to_string(shown_height) + " pixels, its artwork at " +
              std::to_string(Dpi()) + " dpi " + std::to_string(width) + " x " +
              std::to_string(height));
}

// The store fixture: a SQLite file made through ODBC from the repository's
// scripts, reached by the host's SQLite driver through Wine's odbc32.
// `path_out`, when given, receives the store file's path (the host's).
std::shared_ptr<db::Connection> OpenStore(std::string* path_out = nullptr) {
#ifndef KELMACC_WITH_ODBC
  (void)path_out;
  return {};
#else
  const std::string sql_dir = Setting("KELMACC_SQL_DIR", KELMACC_SQL_DIR);
  const std::string extension =
      Setting("KELMACC_TSQL_EXTENSION", KELMACC_TSQL_EXTENSION);
  const std::string store_dir = Setting("KELMACC_STORE_DIR", KELMACC_STORE_DIR);
  if (sql_dir.empty() || extension.empty() || store_dir.empty()) return {};
  static std::atomic<int> counter{0};
  const std::string path = store_dir + "/store-" +
                           std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++) + ".db";
  std::remove(WinePath(path).c_str());
  if (path_out != nullptr) *path_out = path;
  auto store = db::OdbcConnection::Open("Driver={SQLite3};Database=" + path +
                                        ";LoadExt=" + extension);
  for (const char* script : {"store_schema.sql", "demo_store.sql"}) {
    std::istringstream text(ReadWholeFile(WinePath(sql_dir) + "/" + script));
    std::string line, statement;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("--", 0) == 0) continue;
      // A comment after the end of a statement.
      const size_t end = line.find(';');
      if (end != std::string::npos &&
          line.find_first_not_of(' ', end + 1) == line.find("--", end)) {
        line.resize(end + 1);
      }
      statement += line + "\n";
      if (!line.empty() && line.back() == ';') {
        try {
          store->Execute(statement, {});
        } catch (const Error& e) {
          throw Error(e.number(), e.description() + " in: " + statement);
        }
        statement.clear();
      }
    }
  }
  return store;
#endif
}

class Win32WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentDeductionState() = DeductionState();
    ui::SetThreadToolkit(std::make_shared<Win32Toolkit>());
    // kernel32's profile functions want a full path.
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    settings_path_ = std::string(directory) + "\\settings-" +
                     std::to_string(GetCurrentProcessId()) + ".ini";
    internal::OverrideSettingsPathForTesting(settings_path_);
    std::ofstream(settings_path_, std::ios::binary)
        << "[Temp]\r\nBusDate=2014-03-15\r\n";
  }
  void TearDown() override {
    ui::SetThreadToolkit(nullptr);
    internal::OverrideSettingsPathForTesting("");
    std::remove(settings_path_.c_str());
  }
  std::shared_ptr<db::Connection> Store() {
    auto store = OpenStore();
    if (!store) ADD_FAILURE() << "no store fixture in the environment";
    return store;
  }
  std::string Settings() { return ReadWholeFile(settings_path_); }

  std::string settings_path_;
};

#define REQUIRE_STORE(store)                                          \
  auto store = OpenStore();                                           \
  if (!store) GTEST_SKIP() << "no store fixture (KELMACC_STORE_DIR)"; \
  static_assert(true)

// Every control where its layout table puts it, in its font, and the window
// with its border, caption and place.
void ExpectLayout(Driver& d, HWND form, const ui::FormLayout& layout) {
  const LONG style = GetWindowLongW(form, GWL_STYLE);
  d.Equal(testing::WindowText(form), layout.caption, layout.name + " caption");
  d.Equal((style & WS_CAPTION) == WS_CAPTION, layout.title_bar,
          layout.name + " title bar");
  d.Equal((style & WS_SYSMENU) != 0, layout.control_box,
          layout.name + " control box");
  d.Equal((style & WS_THICKFRAME) != 0,
          layout.border == ui::FormLayout::Border::kSizable,
          layout.name + " sizable border");
  RECT client;
  GetClientRect(form, &client);
  d.Equal(client.right, Win32Toolkit::ToPixels(layout.client_width),
          layout.name + " client width");
  d.Equal(client.bottom, Win32Toolkit::ToPixels(layout.client_height),
          layout.name + " client height");
  if (layout.centered) {
    RECT frame, work;
    GetWindowRect(form, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    d.Check(
        std::abs((frame.left + frame.right) - (work.left + work.right)) <= 2 &&
            std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <=
                2,
        layout.name + " is not centred");
  }
  const int dpi = GetDeviceCaps(win32::WindowDc(nullptr).get(), LOGPIXELSY);
  for (const ui::ControlLayout& c : layout.controls) {
    HWND control = d.Control(form, c.id);
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control),
                    reinterpret_cast<POINT*>(&rect), 2);
    const int left = c.id == validation::kReaderCardNo && layout.name == "MNACC"
                         ? validation::kHiddenLeft
                         : c.left;
    const std::string name = layout.name + " " + c.id.Text();
    d.Equal(rect.left, Win32Toolkit::ToPixels(left), name + " left");
    d.Equal(rect.top, Win32Toolkit::ToPixels(c.top), name + " top");
    d.Equal(rect.right - rect.left, Win32Toolkit::ToPixels(c.width),
            name + " width");
    d.Equal(rect.bottom - rect.top, Win32Toolkit::ToPixels(c.height),
            name + " height");
    if (c.kind == ui::ControlKind::kFrame) continue;
    const ui::Font& font = c.font ? *c.font : layout.font;
    LOGFONTW logical = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)),
               sizeof(logical), &logical);
    if (!font.face.empty()) {
      d.Equal(ui::Narrow(logical.lfFaceName), font.face, name + " font");
      d.Equal(logical.lfHeight,
              -static_cast<LONG>(std::lround(font.points * dpi / 72.0)),
              name + " font height");
      // The face the text is drawn with, not only the one asked for: a
      // system without the layout's face substitutes a wider one silently,
      // and the captions no longer fit their controls.
      // A memory DC of the screen maps the font as the control's DC does,
      // without borrowing a DC of a window that another thread paints.
      const win32::DcHandle dc(CreateCompatibleDC(nullptr));
      HGDIOBJ old = SelectObject(dc.get(), reinterpret_cast<HFONT>(SendMessageW(
                                               control, WM_GETFONT, 0, 0)));
      wchar_t drawn[LF_FACESIZE] = {};
      GetTextFaceW(dc.get(), LF_FACESIZE, drawn);
      d.Equal(ui::Narrow(drawn), font.face, name + " face drawn");
      SelectObject(dc.get(), old);
    }
    d.Equal(logical.lfWeight >= FW_BOLD, font.bold, name + " bold");
    // Every tab's caption fits its tab, with room for the tab's edges.
    if (c.kind == ui::ControlKind::kTabControl) {
      const win32::WindowDc control_dc(control);
      const HDC dc = control_dc.get();
      HGDIOBJ old = SelectObject(
          dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
      for (size_t i = 0; i < c.tabs.size(); ++i) {
        RECT item = {};
        SendMessageW(control, TCM_GETITEMRECT, i,
                     reinterpret_cast<LPARAM>(&item));
        const std::wstring caption = ui::Widen(c.tabs[i]);
        SIZE size = {};
        GetTextExtentPoint32W(dc, caption.c_str(),
                              static_cast<int>(caption.size()), &size);
        d.Check(size.cx + 8 <= item.right - item.left,
                name + " tab \"" + c.tabs[i] + "\" is cut: " +
                    std::to_string(size.cx) + " pixels in a tab of " +
                    std::to_string(item.right - item.left));
      }
      SelectObject(dc, old);
    }
    // No default push button anywhere: Enter has nothing to press.
    if (c.kind == ui::ControlKind::kButton) {
      d.Check((GetWindowLongW(control, GWL_STYLE) & 0xF) != BS_DEFPUSHBUTTON,
              name + " is a default button");
    }
    if (c.kind == ui::ControlKind::kTextField) {
      const auto limit = SendMessageW(control, EM_GETLIMITTEXT, 0, 0);
      if (c.max_length > 0) {
        d.Equal(static_cast<size_t>(limit), c.max_length, name + " limit");
      }
    }
  }
}

TEST_F(Win32WindowsTest, ValidationWindowOpensAsItsLayoutSays) {
  std::string result;
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction({}, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        ExpectLayout(d, w, validation::Layout());
        d.FocusIs(w, validation::kTabs, "when the window opens");
        d.Equal(
            SendMessageW(d.Control(w, validation::kTabs), TCM_GETCURSEL, 0, 0),
            validation::kKeypadTab, "tab in front");
        d.Check(d.Visible(w, validation::kCardNo), "CARDNO shown");
        d.Check(!d.Visible(w, {"LBL", 0}), "the MSR Slot page is shown");
        d.Equal(d.Text(w, validation::Txt(5)), "50.00", "TXT(5)");
        d.Check(!d.Enabled(w, validation::kSave), "Save enabled");
        PictureShown(d, w, validation::kSave, green_tick_xpm, std::nullopt,
                     "disabled Save");
        PictureShown(d, w, validation::kExit, red_cross_xpm,
                     RGB(0xD4, 0x20, 0x20), "Exit");
        d.Check(d.Visible(w, validation::kDetails), "details hidden");
        d.Check(!d.Visible(w, validation::kErrorPanel), "error panel shown");
        // The details are for reading: read-only edits, which draw their
        // text in the colour they are given (a disabled edit draws grey).
        for (int i = 0; i < 6; ++i) {
          d.Check((GetWindowLongW(d.Control(w, validation::Txt(i)), GWL_STYLE) &
                   ES_READONLY) != 0,
                  "TXT takes input");
        }
        // Stacked as on a form, though no control is moved once made: the
        // red panel above the details it covers when it shows, a later
        // button above an earlier one, the version label below the tab row
        // it touches.
        auto above = [](HWND upper, HWND lower) {
          for (HWND h = GetWindow(upper, GW_HWNDNEXT); h != nullptr;
               h = GetWindow(h, GW_HWNDNEXT)) {
            if (h == lower) return true;
          }
          return false;
        };
        d.Check(above(d.Control(w, validation::kErrorPanel),
                      d.Control(w, validation::kDetails)),
                "the red panel lies below the details");
        d.Check(above(d.Control(w, validation::kLookUp),
                      d.Control(w, validation::Digit(0))),
                "the tick lies below the 0 key");
        d.Check(
            above(d.Control(w, validation::kTabs), d.Control(w, {"Label2"})),
            "the version label lies above the tab row");
        Screenshot(d, w, "win32-mnacc-open");
        d.Click(w, validation::kExit);
      });
  EXPECT_EQ(result, "ERROR");
  EXPECT_EQ(Settings().find("StaffReturnCode"), std::string::npos);
}

TEST_F(Win32WindowsTest, SwipeOnMsrSlotShowsTheMember) {
  REQUIRE_STORE(store);
  std::string result;
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction(store, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        // Before MSR Slot is picked the swipe reaches no card field.
        d.Type(L"1001");
        d.Key(VK_RETURN);
        d.Equal(d.Text(w, validation::Txt(0)), "", "TXT(0) before the tab");
        d.PickTab(w, validation::kTabs, validation::kReaderTab);
        d.FocusIs(w, validation::kReaderCardNo, "after MSR Slot");
        d.Check(d.Visible(w, {"LBL", 0}), "prompt hidden on MSR Slot");
        d.Check(!d.Visible(w, validation::kCardNo), "CARDNO on MSR Slot");
        d.Type(L"1002");
        d.Key(VK_RETURN);
        const testing::DemoMember& bala = testing::DemoCard("1002");
        d.Equal(d.Text(w, validation::Txt(0)), bala.staff_code, "TXT(0)");
        d.Equal(d.Text(w, validation::Txt(1)), bala.name, "TXT(1)");
        d.Equal(d.Text(w, validation::Txt(4)), bala.balance, "TXT(4)");
        d.Equal(d.Text(w, validation::kReaderCardNo), "", "MsrCardNo");
        d.FocusIs(w, validation::kReaderCardNo, "after the swipe");
        d.Check(d.Enabled(w, validation::kSave), "Save disabled");
        PictureShown(d, w, validation::kSave, green_tick_xpm,
                     RGB(0x1E, 0x9E, 0x32), "Save");
        // A card with a quote in it reaches the lookup doubled.
        d.Type(L"12'34");
        d.Key(VK_RETURN);
        d.Equal(d.Text(w, validation::Txt(1)), "Hana O'Neil", "TXT(1)");
        Screenshot(d, w, "win32-mnacc-member");
        d.Click(w, validation::kSave);
      });
  EXPECT_EQ(result, "50");
  EXPECT_NE(Settings().find("StaffReturnCode=S010"), std::string::npos)
      << Settings();
}

#ifdef KELMACC_WITH_ODBC
// Another program writes the store while the cashier swipes, through the
// SQLite ODBC driver with no Timeout in the connection string (whose own
// wait is 100 s and more): the window shows the busy words within the
// library's bound and a second, is drawn again and takes the next card once
// the store is free.
TEST_F(Win32WindowsTest, ASwipeDuringAWriteShowsBusyWithinTheBound) {
  std::string path;
  auto store = OpenStore(&path);
  if (!store) GTEST_SKIP() << "no store fixture (KELMACC_STORE_DIR)";
  const auto other_program =
      db::OdbcConnection::Open("Driver={SQLite3};Database=" + path);
  std::string result;
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction(store, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        d.PickTab(w, validation::kTabs, validation::kReaderTab);
        other_program->Execute("BEGIN EXCLUSIVE", {});
        const auto locked = std::chrono::steady_clock::now();
        d.Type(L"1001");
        d.Key(VK_RETURN);
        HWND banner = nullptr;
        d.Check(testing::AwaitCondition([&] {
                  banner = testing::BannerWindow(w);
                  return banner != nullptr && IsWindowVisible(banner);
                }),
                "no message");
        const double waited = std::chrono::duration<double>(
                                  std::chrono::steady_clock::now() - locked)
                                  .count();
        other_program->Execute("ROLLBACK", {});
        const std::string busy(CashierWords(Cause::kStoreBusy));
        d.Equal(testing::WindowText(banner).substr(0, busy.size()), busy,
                "message");
        d.Check(waited >= db::kStoreWaitSeconds - 0.1 &&
                    waited <= db::kStoreWaitSeconds + 1.0,
                "busy after " + std::to_string(waited) + " s");
        // The window's thread is back in its loop and has drawn the window.
        DWORD_PTR ignored = 0;
        d.Check(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 1000,
                                    &ignored) != 0,
                "the window does not answer");
        d.Check(!GetUpdateRect(w, nullptr, FALSE), "the window is not drawn");
        Screenshot(d, w, "win32-mnacc-busy");
        d.Type(L"1001");
        d.Key(VK_RETURN);
        d.Equal(d.Text(w, validation::Txt(0)), "S001", "TXT(0) once free");
        d.Click(w, validation::kSave);
      });
  EXPECT_EQ(result, "50");
}
#endif

// The amount keypad from "...": its own layout, the 15-digit limit, the
// overflow of an amount Currency cannot hold (shown in the window, which
// stays open), and an accepted amount that then decides Save.
TEST_F(Win32WindowsTest, AmountKeypadWithOverflowThenSave) {
  std::string result;
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction({}, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        d.PostClick(w, validation::kChangeAmount);
        HWND k = d.WaitForForm("MNQTY");
        d.Check(!IsWindowEnabled(w), "MNACC enabled under the keypad");
        ExpectLayout(d, k, amount_keypad::Layout());
        PictureShown(d, k, amount_keypad::kTick, green_tick_xpm,
                     RGB(0x1E, 0x9E, 0x32), "the keypad's tick");
        PictureShown(d, k, amount_keypad::kCross, red_cross_xpm,
                     RGB(0xD4, 0x20, 0x20), "the keypad's cross");
        Screenshot(d, k, "win32-mnqty-open");
        d.FocusIs(k, amount_keypad::kFirstField, "when the keypad opens");
        Digits(d, k, "9223372036854780");  // 16 digits: the last is dropped
        d.Equal(d.Text(k, amount_keypad::kAmount), "922337203685478", "CTXT");
        d.FocusIs(k, amount_keypad::kAmount, "after a digit");
        // The tick's handler waits in the message box: it is posted.
        d.PostClick(k, amount_keypad::kTick);
        HWND box = d.WaitForMessageBox(k);
        const std::string message = testing::MessageBoxText(box);
        d.Check(message.find("Overflow") != std::string::npos,
                "message: " + message);
        d.Check(!IsWindowEnabled(k), "keypad takes input under the box");
        Screenshot(d, k, "win32-mnqty-overflow");
        SendMessageW(box, WM_COMMAND, IDOK, 0);
        d.WaitGone(box);
        d.Check(IsWindowVisible(k) && IsWindowEnabled(k),
                "keypad closed or disabled after the overflow");
        d.Equal(d.Text(k, amount_keypad::kAmount), "922337203685478",
                "CTXT after the overflow");
        d.Click(k, amount_keypad::kClear);
        d.Equal(d.Text(k, amount_keypad::kAmount), "", "CTXT after X");
        Digits(d, k, "0");
        d.Click(k, amount_keypad::kTick);
        d.WaitGone(k);
        d.Check(IsWindowEnabled(w), "MNACC disabled after the keypad");
        d.Check(d.BecomesActive(w), "MNACC not active after the keypad");
        d.Equal(d.Text(w, validation::Txt(5)), "0.00", "TXT(5)");
        // 0.00 is not above the empty balance: Save may act.
        d.Check(d.Enabled(w, validation::kSave), "Save disabled");
        d.PostClick(w, validation::kChangeAmount);
        k = d.WaitForForm("MNQTY");
        d.Equal(d.Text(k, amount_keypad::kAmount), "", "CTXT reopened");
        Digits(d, k, "12");
        d.Click(k, amount_keypad::kTick);
        d.WaitGone(k);
        d.Equal(d.Text(w, validation::Txt(5)), "12.00", "TXT(5)");
        d.Check(!d.Enabled(w, validation::kSave), "Save enabled above 0");
        d.PostClick(w, validation::kChangeAmount);
        k = d.WaitForForm("MNQTY");
        Digits(d, k, "7");
        d.Click(k, amount_keypad::kCross);  // changes nothing
        d.WaitGone(k);
        d.Equal(d.Text(w, validation::Txt(5)), "12.00", "TXT(5) after cross");
        d.PostClick(w, validation::kChangeAmount);
        k = d.WaitForForm("MNQTY");
        d.Click(k, amount_keypad::kTick);  // empty: 0
        d.WaitGone(k);
        d.Check(d.Enabled(w, validation::kSave), "Save after 0");
        d.Click(w, validation::kSave);
      });
  EXPECT_EQ(result, "0");
  EXPECT_NE(Settings().find("StaffReturnCode="), std::string::npos);
}

// Enter and Esc press nothing, wherever the focus is: no default button, no
// cancel button, and the window ignores the dialog manager's IDOK/IDCANCEL.
TEST_F(Win32WindowsTest, EnterAndEscPressNothing) {
  std::string result;
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction({}, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        const ControlId focus_on[] = {validation::kTabs, validation::kCardNo,
                                      validation::kExit,
                                      validation::kChangeAmount};
        for (const ControlId& id : focus_on) {
          if (id == validation::kCardNo) {
            d.Click(w, validation::kClearCard);
          } else if (id != validation::kTabs) {  // the first focus
            // Tab moves through the tab order until the control has it.
            for (int i = 0; i < 20 && d.Focus() != d.Control(w, id); ++i) {
              d.Key(VK_TAB);
            }
          }
          d.FocusIs(w, id, "before Enter");
          d.Key(VK_RETURN);
          d.Key(VK_ESCAPE);
          SendMessageW(w, WM_COMMAND, IDOK, 0);
          SendMessageW(w, WM_COMMAND, IDCANCEL, 0);
          d.Check(IsWindowVisible(w), "Enter or Esc closed MNACC");
          d.FocusIs(w, id, "after Enter and Esc");
        }
        d.Equal(d.Text(w, validation::Txt(5)), "50.00", "TXT(5)");
        d.PostClick(w, validation::kChangeAmount);
        HWND k = d.WaitForForm("MNQTY");
        Digits(d, k, "5");
        d.Key(VK_RETURN);
        d.Key(VK_ESCAPE);
        SendMessageW(k, WM_COMMAND, IDOK, 0);
        SendMessageW(k, WM_COMMAND, IDCANCEL, 0);
        d.Check(IsWindowVisible(k), "Enter or Esc closed MNQTY");
        d.Equal(d.Text(k, amount_keypad::kAmount), "5", "CTXT");
        d.Click(k, amount_keypad::kCross);
        d.WaitGone(k);
        d.Click(w, validation::kExit);
      });
  EXPECT_EQ(result, "ERROR");
}

// Closed by the system, the windows run no handler: the deduction returns
// "ERROR"; a WM_QUIT ends the loops and reaches the caller's loop.
TEST_F(Win32WindowsTest, ClosedBySystemLeavesError) {
  struct Case {
    const char* what;
    std::function<void(Driver&, HWND)> close;
  };
  const Case cases[] = {
      {"WM_CLOSE", [](Driver&, HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
      {"end of session",
       [](Driver&, HWND w) { SendMessageW(w, WM_ENDSESSION, TRUE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result = "none";
    Drive(
        [&] {
          result = Class1().ApplyMemberDeduction({}, Currency::FromUnits(50));
        },
        [&](Driver& d) {
          HWND w = d.WaitForForm("MNACC");
          c.close(d, w);
          d.WaitGone(w);
        });
    EXPECT_EQ(result, "ERROR");
  }
}

TEST_F(Win32WindowsTest, QuitEndsBothModalLoopsAndIsPostedAgain) {
  std::string result = "none";
  const DWORD thread = GetCurrentThreadId();
  Drive(
      [&] {
        result = Class1().ApplyMemberDeduction({}, Currency::FromUnits(50));
      },
      [&](Driver& d) {
        HWND w = d.WaitForForm("MNACC");
        d.PostClick(w, validation::kChangeAmount);
        HWND k = d.WaitForForm("MNQTY");
        PostThreadMessageW(thread, WM_QUIT, 7, 0);
        d.WaitGone(k);
        d.WaitGone(w);
      });
  EXPECT_EQ(result, "ERROR");
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

// The thread's other windows take no input while a window is open, and the
// one that was active is active again afterwards.
TEST_F(Win32WindowsTest, ModalShowingDisablesTheThreadsOtherWindows) {
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  ShowWindow(host, SW_SHOW);
  SetActiveWindow(host);
  Drive([&] { Class1().ApplyMemberDeduction({}, Currency::FromUnits(50)); },
        [&](Driver& d) {
          HWND w = d.WaitForForm("MNACC");
          d.Check(!IsWindowEnabled(host), "host window enabled under MNACC");
          d.Click(w, validation::kExit);
          d.WaitGone(w);
        });
  EXPECT_TRUE(IsWindowEnabled(host));
  EXPECT_EQ(GetActiveWindow(), host);
  DestroyWindow(host);
}

// Two threads, each with its own toolkit, window and deduction state, with
// their windows open at the same time.
//
// The two threads never end: they wait until the process ends. A thread of a
// -static mingw build that ends while other threads allocate memory can
// crash in the runtime's thread_local destructors (a use after free in the
// runtime, seen with no window at all; see the issue notes), and this test is
// about the windows, not about that fault.
TEST_F(Win32WindowsTest, TwoThreadsEachShowTheirOwnWindow) {
  // Shared with threads that outlive the test body.
  struct Shared {
    std::atomic<int> open{0}, done{0};
    std::atomic<bool> keypad_done{false}, first_closed{false};
    std::atomic<HWND> first_form{nullptr};
    std::string results[2];
    std::vector<std::string> failures[2];
  };
  static Shared shared;
  auto wait_for = [](const std::function<bool()>& ready) {
    return testing::AwaitCondition(ready);
  };
  auto run = [wait_for](int i) {
    Shared& s = shared;
    ui::SetThreadToolkit(std::make_shared<Win32Toolkit>());
    Driver driver(GetCurrentThreadId());
    std::thread worker([&] {
      try {
        HWND w = driver.WaitForForm("MNACC");
        driver.Equal(driver.Text(w, validation::Txt(5)),
                     i == 0 ? "10.00" : "20.00", "TXT(5)");
        driver.Equal(driver.Forms().size(), 1u, "forms of one thread");
        if (i == 0) s.first_form = w;
        ++s.open;
        if (i == 0) {
          driver.Check(wait_for([&] { return s.keypad_done.load(); }),
                       "the other thread's window did not open");
          Screenshot(driver, w, "win32-mnacc-thread0");
          driver.Click(w, validation::kExit);
          driver.WaitGone(w);
          s.first_closed = true;
        } else {
          driver.Check(s.open == 2, "the first thread's window is not open");
          driver.PostClick(w, validation::kChangeAmount);
          HWND k = driver.WaitForForm("MNQTY");
          driver.Click(k, amount_keypad::kTick);
          driver.WaitGone(k);
          s.keypad_done = true;
          Screenshot(driver, w, "win32-mnacc-thread1");
          driver.Check(wait_for([&] { return s.first_closed.load(); }),
                       "the first thread's window did not close");
          driver.Click(w, validation::kSave);
        }
      } catch (const std::exception& e) {
        driver.Fail(e.what());
      }
      driver.CloseLeftovers();
    });
    try {
      s.results[i] =
          Class1().ApplyMemberDeduction({}, Currency::FromUnits(10 * (i + 1)));
    } catch (const std::exception& e) {
      s.results[i] = e.what();
    }
    worker.join();
    s.failures[i] = driver.failures();
    ++s.done;
    Sleep(INFINITE);
  };
  std::thread first(run, 0);
  const bool first_open = wait_for([&] { return shared.open >= 1; });
  EXPECT_TRUE(first_open) << "the first thread's window did not open";
  // The first window's edit fonts are kept (Wine's fault, see
  // EditFontCaches) before the second thread shows its window.
  std::optional<testing::EditFontCaches> kept;
  if (first_open) kept.emplace(shared.first_form.load());
  std::thread second(run, 1);
  first.detach();
  second.detach();
  ASSERT_TRUE(wait_for([&] { return shared.done == 2; })) << "a thread hangs";
  EXPECT_EQ(shared.results[0], "ERROR");
  EXPECT_EQ(shared.results[1], "0");
  for (const auto& list : shared.failures) {
    for (const std::string& failure : list) ADD_FAILURE() << failure;
  }
}

// A small window for the toolkit's own rules.
ui::FormLayout ProbeLayout() {
  using enum ui::ControlKind;
  ui::FormLayout form{.name = "PROBE",
                      .caption = "Probe \xC3\xA9",
                      .client_width = 4000,
                      .client_height = 2000,
                      .font = {"Tahoma", 10, false}};
  // clang-format off
  form.controls = {
      {.id = {"Field"}, .kind = kTextField, .left = 100, .top = 100, .width = 3000, .height = 400, .max_length = 6},
      {.id = {"Fails"}, .kind = kButton, .caption = "Fails", .left = 100, .top = 700, .width = 1500, .height = 500},
      {.id = {"Throws"}, .kind = kButton, .caption = "Throws", .left = 1800, .top = 700, .width = 1500, .height = 500},
      {.id = {"Close"}, .kind = kButton, .caption = "Close", .left = 100, .top = 1300, .width = 1500, .height = 500},
  };
  // clang-format on
  form.tab_order = {{"Field"}, {"Fails"}, {"Throws"}, {"Close"}};
  return form;
}

class ProbeHandler : public ui::FormHandler {
 public:
  void Click(ui::Form& form, const ControlId& id) override {
    if (id.name == "Fails") throw Error(kTypeMismatch, "Type mismatch");
    if (id.name == "Throws") throw std::logic_error("not a kelmacc error");
    if (id.name == "Close") {
      text = form.Text({"Field"});
      form.SetText({"Field"}, "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 12345");
      limited = form.Text({"Field"});
      form.Unload();
    }
  }
  std::string text, limited;
};

// No exception crosses a window procedure: a handler's error shows in the
// window, which stays open. Text crosses as UTF-16 and comes back as UTF-8.
TEST_F(Win32WindowsTest, HandlerErrorsShowInTheWindowAndTextIsUtf8) {
  const ui::FormLayout layout = ProbeLayout();
  ProbeHandler handler;
  Drive([&] { ui::CurrentToolkit().ShowModal(layout, handler); },
        [&](Driver& d) {
          HWND w = d.WaitForForm("PROBE");
          d.Equal(testing::WindowText(w), "Probe \xC3\xA9", "caption");
          struct Case {
            const char* button;
            const char* message;
          };
          for (const Case& c : {Case{"Fails", "Type mismatch (error 13)"},
                                Case{"Throws",
                                     "Internal error: not a kelmacc error "
                                     "(error 51)"}}) {
            d.Click(w, {c.button});
            HWND banner = testing::BannerWindow(w);
            d.Check(IsWindowVisible(w), std::string(c.button) + " closed it");
            d.Check(banner != nullptr && IsWindowVisible(banner),
                    std::string(c.button) + ": no message");
            d.Equal(testing::WindowText(banner), c.message, "message");
            // Dark red on light yellow, inside a margin, in the window's
            // face and weight. Wine copies a window's drawing to the screen
            // a little after it is painted, at times the margin before the
            // text: the screen is read until it shows both, up to the
            // driver's time limit.
            testing::Win32Pixels pixels;
            auto shown = [&] {
              pixels = testing::CaptureWindow(banner);
              return pixels.width > 0 &&
                     pixels.At(2, 2) == RGB(255, 255, 192) &&
                     testing::TextContrast(
                         pixels, {0, 0, pixels.width, pixels.height}) > 1;
            };
            testing::AwaitCondition(shown);
            d.Check(pixels.width > 0 && pixels.At(2, 2) == RGB(255, 255, 192),
                    "the message's margin is not light yellow");
            const double contrast = testing::TextContrast(
                pixels, {0, 0, pixels.width, pixels.height});
            d.Check(contrast >= 4.5,
                    "message contrast " + std::to_string(contrast) + ":1");
          }
          Screenshot(d, w, "win32-probe-error");
          d.Click(w, {"Field"});
          SendMessageW(d.Control(w, {"Field"}), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(L"Zo\u00eb"));
          d.Click(w, {"Close"});
        });
  EXPECT_EQ(handler.text, "Zo\xC3\xAB");
  // Six characters: two Chinese, a space, an e with an accent, a space, 1.
  EXPECT_EQ(handler.limited, "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 1");
}

// A Load handler works on the window before its controls are made: what it
// set shows from the start, its failure as the window's message.
class FailingLoadHandler : public ProbeHandler {
 public:
  void Load(ui::Form& form) override {
    form.SetText({"Field"}, "loaded");
    throw std::logic_error("the load failed");
  }
};

TEST_F(Win32WindowsTest, ALoadHandlersFailureShowsWhenTheWindowOpens) {
  const ui::FormLayout layout = ProbeLayout();
  FailingLoadHandler handler;
  Drive([&] { ui::CurrentToolkit().ShowModal(layout, handler); },
        [&](Driver& d) {
          HWND w = d.WaitForForm("PROBE");
          d.Equal(d.Text(w, {"Field"}), "loaded", "the field");
          HWND banner = testing::BannerWindow(w);
          d.Check(banner != nullptr && IsWindowVisible(banner), "no message");
          d.Equal(testing::WindowText(banner),
                  "Internal error: the load failed (error 51)", "message");
          d.Click(w, {"Close"});
        });
  EXPECT_EQ(handler.text, "loaded");
}

TEST_F(Win32WindowsTest, AWindowThatCannotBeBuiltIsAnErrorOfTheCall) {
  ui::FormLayout layout = ProbeLayout();
  layout.controls.push_back({.id = {"Orphan"},
                             .kind = ui::ControlKind::kLabel,
                             .container = {"NoSuchFrame"},
                             .width = 10,
                             .height = 10});
  ProbeHandler handler;
  try {
    ui::CurrentToolkit().ShowModal(layout, handler);
    ADD_FAILURE() << "the window opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kToolkitError);
    EXPECT_NE(e.description().find("NoSuchFrame"), std::string::npos)
        << e.description();
  }
  EXPECT_TRUE(Driver(GetCurrentThreadId()).Forms().empty());
}

// `text` drawn in Tahoma, 20 pixels high, of `weight`, in `colour` on light
// yellow, in memory.
testing::Win32Pixels DrawnInMemory(const wchar_t* text, int weight,
                                   COLORREF colour) {
  constexpr int kWidth = 160, kHeight = 40;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const win32::DcHandle owned_dc(CreateCompatibleDC(nullptr));
  const HDC dc = owned_dc.get();
  const win32::BitmapHandle bitmap(
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  HGDIOBJ old = SelectObject(dc, bitmap.get());
  RECT all = {0, 0, kWidth, kHeight};
  const win32::BrushHandle yellow(CreateSolidBrush(RGB(255, 255, 192)));
  FillRect(dc, &all, yellow.get());
  const win32::FontHandle font(
      CreateFontW(-20, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                  DEFAULT_PITCH, L"Tahoma"));
  HGDIOBJ old_font = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutW(dc, 4, 8, text, static_cast<int>(wcslen(text)));
  GdiFlush();
  testing::Win32Pixels pixels;
  pixels.width = kWidth;
  pixels.height = kHeight;
  const auto* p = static_cast<const uint32_t*>(bits);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    pixels.colours.push_back(
        RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
  }
  SelectObject(dc, old_font);
  SelectObject(dc, old);
  return pixels;
}

// The contrast check itself: grey text on light yellow, as a disabled edit
// draws the member's details, is found too faint (about 2.4:1), black on it
// is not.
TEST(Win32ContrastTest, GreyOnLightYellowIsTooFaint) {
  struct Case {
    COLORREF text;
    double low, high;
  };
  for (const Case& c :
       {Case{RGB(0xA6, 0xA6, 0xA6), 2.2, 2.6}, Case{RGB(0, 0, 0), 18, 21}}) {
    const testing::Win32Pixels pixels =
        DrawnInMemory(L"Alice Tan", FW_NORMAL, c.text);
    const double contrast =
        testing::TextContrast(pixels, {0, 0, pixels.width, pixels.height});
    EXPECT_GE(contrast, c.low);
    EXPECT_LE(contrast, c.high);
  }
}

// The labels, keys and tabs the layouts mark bold are drawn bold: bold
// Tahoma leaves clearly more ink than regular. (Windows has a real Tahoma
// Bold; the test prefix holds only the regular face of Debian's fonts-wine,
// whose bold face draws at regular weight, so that the system makes the
// bold one from it, as Windows does for a face without a bold.)
TEST(Win32FontTest, BoldTahomaLeavesMoreInkThanRegular) {
  auto ink = [](int weight) {
    const testing::Win32Pixels pixels =
        DrawnInMemory(L"Account ID", weight, RGB(0, 0, 0));
    int dark = 0;
    for (COLORREF c : pixels.colours) {
      if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128) ++dark;
    }
    return dark;
  };
  const int regular = ink(FW_NORMAL);
  const int bold = ink(FW_BOLD);
  ASSERT_GT(regular, 0);
  EXPECT_GE(bold, regular * 115 / 100)
      << "bold " << bold << ", regular " << regular;
}

// Every text the cashier reads on the Validation window and the keypad
// stands out from its background by at least 4.5:1: the member's details
// and the value to deduct (read-only fields), the card fields, the labels
// and captions in the toolkit's colours. (Label1's white on red is the
// layout's own choice, the same on every toolkit.)
#ifdef KELMACC_WITH_ODBC
TEST(Win32ContrastTest, EveryTextStandsOutFromItsBackground) {
  CurrentDeductionState() = DeductionState();
  testing::DemoStoreHost host;
  host.WriteSettings(
      "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=EARLIER\r\n");
  testing::Win32Driver driver;
  auto check = [&](const ui::FormLayout& layout) {
    return [&layout](testing::WindowDriver& d) {
      auto& win32 = static_cast<testing::Win32Driver&>(d);
      win32.Settle();
      for (const ui::ControlLayout& c : layout.controls) {
        const bool text = c.kind == ui::ControlKind::kTextField ||
                          c.kind == ui::ControlKind::kLabel ||
                          (c.kind == ui::ControlKind::kButton &&
                           c.picture == ui::Picture::kNone);
        if (!text || c.fore_color.kind != ui::ColorSetting::Kind::kDefault) {
          continue;
        }
        HWND control = win32.Control(c.id);
        if (control == nullptr || !IsWindowVisible(control) ||
            GetWindowTextLengthW(control) == 0) {
          continue;
        }
        // The client area, without the edit's sunken edge.
        RECT window_rect, client;
        GetWindowRect(control, &window_rect);
        GetClientRect(control, &client);
        MapWindowPoints(control, HWND_DESKTOP,
                        reinterpret_cast<POINT*>(&client), 2);
        OffsetRect(&client, -window_rect.left, -window_rect.top);
        InflateRect(&client, -2, -2);
        // Wine hands a window's drawing to the screen a little after it is
        // painted, at times later than the thread's return to its loop: the
        // screen is read until it shows the text, up to the time limit.
        double contrast = 1;
        win32.Await([&] {
          contrast = testing::TextContrast(win32.Capture(control), client);
          return contrast >= 4.5;
        });
        EXPECT_GE(contrast, 4.5) << layout.name << " " << c.id.Text();
      }
    };
  };
  const ui::FormLayout validation_layout = validation::Layout();
  const ui::FormLayout keypad_layout = amount_keypad::Layout();
  driver.Run(
      [&] { host.Deduct(Currency::FromUnits(50), /*connection=*/true); },
      {[](testing::WindowDriver& d) {
         d.PickTab({"SSTab1"}, validation::kReaderTab);
       },
       [](testing::WindowDriver& d) { d.Swipe("1001"); },
       check(validation_layout),
       [](testing::WindowDriver& d) { d.Tap(validation::kChangeAmount); },
       [](testing::WindowDriver& d) { d.Type("25"); }, check(keypad_layout),
       [](testing::WindowDriver& d) { d.Tap(amount_keypad::kCross); },
       [](testing::WindowDriver& d) { d.Tap(validation::kExit); }});
}
#endif

// The driver's input goes where the system sends it: with the keypad open,
// taps on the Validation window's Save and Exit and on its close box are
// refused to the disabled window beneath (a click posted to Save's own
// window would charge the 50 and close the call), and the keypad's tick then
// gives the amount keyed, which Save charges.
#ifdef KELMACC_WITH_ODBC
TEST(Win32ModalityTest, TapsBeneathTheKeypadAreRefused) {
  CurrentDeductionState() = DeductionState();
  testing::DemoStoreHost host;
  testing::Win32Driver driver;
  if (const std::string dir =
          Setting("KELMACC_SCREENSHOT_DIR", KELMACC_SCREENSHOT_DIR);
      !dir.empty()) {
    driver.SaveScreenshots(WinePath(dir), "win32-modality");
  }
  using Act = testing::ScenarioStep::Act;
  const testing::ScenarioStep keypad_unchanged = {
      .window = "MNQTY", .focus = "CTXT", .texts = {{"CTXT", "5"}}};
  auto beneath = [&](Act act, std::string control = "") {
    testing::ScenarioStep step = keypad_unchanged;
    step.act = act;
    step.control = std::move(control);
    return step;
  };
  testing::CashierScenario scenario = {
      .name = "taps beneath the keypad",
      .steps = {{.act = Act::kPickTab, .control = "SSTab1", .number = 0},
                {.act = Act::kSwipe,
                 .text = "1001",
                 .texts = {{"TXT(0)", "S001"}}},
                {.act = Act::kTap,
                 .control = "Command1",
                 .window = "MNQTY",
                 .focus = "Txt"},
                {.act = Act::kTap,
                 .control = "TBUT(5)",
                 .focus = "CTXT",
                 .texts = {{"CTXT", "5"}}},
                beneath(Act::kTapBeneath, "CSAVE(2)"),
                beneath(Act::kTapBeneath, "CEXIT(2)"),
                beneath(Act::kCloseBeneath),
                {.act = Act::kTap,
                 .control = "POK",
                 .window = "MNACC",
                 .texts = {{"TXT(5)", "5.00"}},
                 .enabled = {{"CSAVE(2)", true}}},
                {.act = Act::kTap, .control = "CSAVE(2)", .window = ""}},
      .result = "5",
      .staff_code = "S001"};
  testing::PlayScenario(scenario, driver, host);
}
#endif

// The in-window message shows its whole text, both lines: measured in the
// message's own font at the panel's width, the wrapped text fits the panel
// inside its margins, and the panel lies inside the details frame.
void ExpectWholeMessage(HWND form, const std::string& what) {
  HWND banner = testing::BannerWindow(form);
  ASSERT_TRUE(banner != nullptr && IsWindowVisible(banner))
      << what << ": no message";
  const std::wstring text = ui::Widen(testing::WindowText(banner));
  RECT inside;
  GetClientRect(banner, &inside);
  const int margin = Win32Toolkit::ToPixels(ui::MessageLook::kInnerMarginTwips);
  InflateRect(&inside, -margin, -margin);
  const auto font =
      reinterpret_cast<HFONT>(SendMessageW(banner, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr) << what << ": the message has no font";
  HDC dc = GetDC(banner);
  HGDIOBJ old = SelectObject(dc, font);
  // Wrapped at word breaks, and a word wider than a line at a character.
  RECT needed = {0, 0, inside.right - inside.left, 0};
  DrawTextW(dc, text.c_str(), -1, &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  // And the last line alone, which the panel must hold too.
  SIZE line = {};
  const std::wstring last = text.substr(text.rfind(L' ') + 1);
  GetTextExtentPoint32W(dc, last.c_str(), static_cast<int>(last.size()), &line);
  SelectObject(dc, old);
  ReleaseDC(banner, dc);
  EXPECT_LE(needed.bottom, inside.bottom - inside.top)
      << what << ": the text needs " << needed.bottom << " pixels, the panel "
      << "holds " << inside.bottom - inside.top;
  EXPECT_LE(needed.right, inside.right - inside.left) << what;
  EXPECT_LE(line.cy * 2, inside.bottom - inside.top) << what;
  RECT panel, details, both;
  GetWindowRect(banner, &panel);
  GetWindowRect(testing::ControlWindow(form, {"FrmDet"}), &details);
  IntersectRect(&both, &panel, &details);
  EXPECT_TRUE(EqualRect(&both, &panel))
      << what << ": the message reaches out of the details frame";
}

// The longest texts a cashier meets in the message panel, at the screen's
// dots per inch (the suite runs at 96 and, in a prefix of its own, at 144):
// the real failure of an unwritable settings file at Save (its detail ends
// in "(error 75)" after the settings file's path), then the longest words of
// the cashier table over that detail.
#ifdef KELMACC_WITH_ODBC
class MessageHandler : public ui::FormHandler {
 public:
  explicit MessageHandler(std::string text) : text_(std::move(text)) {}
  void Load(ui::Form& form) override { form.ShowMessage(text_); }

 private:
  std::string text_;
};

TEST(Win32MessagePanelTest, ShowsTheWholeTextOfTheLongestMessages) {
  CurrentDeductionState() = DeductionState();
  testing::DemoStoreHost host;
  testing::Win32Driver driver;
  const std::string dir =
      Setting("KELMACC_SCREENSHOT_DIR", KELMACC_SCREENSHOT_DIR);
  const std::string dpi = std::to_string(Dpi());
  auto screenshot = [&](testing::Win32Driver& d, const std::string& name) {
    if (dir.empty()) return;
    EXPECT_TRUE(
        testing::SaveBmp(d.Capture(d.Form()),
                         WinePath(dir) + "/" + name + "-" + dpi + "dpi.bmp"));
  };
  std::string message;
  host.WriteSettings(
      "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=EARLIER\r\n");
  driver.Run([&] { host.Deduct(Currency::FromUnits(50), /*connection=*/true); },
             {[](testing::WindowDriver& d) {
                d.PickTab({"SSTab1"}, validation::kReaderTab);
              },
              [](testing::WindowDriver& d) { d.Swipe("1001"); },
              [&](testing::WindowDriver&) {
                host.Do(testing::HostAction::kBlockSettings);
              },
              [](testing::WindowDriver& d) { d.Tap(validation::kSave); },
              [&](testing::WindowDriver& d) {
                auto& win32 = static_cast<testing::Win32Driver&>(d);
                d.Await([&] { return !d.Message().empty(); });
                message = d.Message();
                EXPECT_NE(message.find("(error 75)"), std::string::npos)
                    << message;
                ExpectWholeMessage(win32.Form(), "the settings file's failure");
                screenshot(win32, "win32-message-settings");
              },
              [&](testing::WindowDriver&) {
                host.Do(testing::HostAction::kUnblockSettings);
              },
              [](testing::WindowDriver& d) { d.Tap(validation::kExit); }});
  ASSERT_NE(message.find('\n'), std::string::npos) << message;
  std::string_view longest;
  for (int cause = 0; cause <= static_cast<int>(Cause::kPrinterDevice);
       ++cause) {
    const std::string_view words = CashierWords(static_cast<Cause>(cause));
    if (words.size() > longest.size()) longest = words;
  }
  const std::string longest_message =
      std::string(longest) + message.substr(message.find('\n'));
  const ui::FormLayout layout = validation::Layout();
  MessageHandler handler(longest_message);
  driver.Run([&] { ui::CurrentToolkit().ShowModal(layout, handler); },
             {[&](testing::WindowDriver& d) {
                auto& win32 = static_cast<testing::Win32Driver&>(d);
                EXPECT_EQ(d.Message(), longest_message);
                ExpectWholeMessage(win32.Form(), "the longest message");
                screenshot(win32, "win32-message-longest");
              },
              [](testing::WindowDriver& d) { d.CloseBySystem(); }});
}
#endif

}  // namespace
}  // namespace kelmacc
