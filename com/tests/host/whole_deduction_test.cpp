// Whole deductions through the real windows, early bound: what the call
// returns and what the settings file holds after it, a connection the store
// cannot be reached through, and a call from the window's message loop.
#include <string>
#include <thread>

#include "com/tests/host/com_host.h"
#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::com {
namespace {

// A deduction on the store through the real window, early bound: what the
// call returns and what the settings file holds after it.
struct Deduction {
  HRESULT hr = E_FAIL;
  std::string result;
  std::string settings;
};
// `with_store` false: the host passes Nothing; `closed`: the host passes a
// connection it has closed.
Deduction Deduct(LONGLONG amount, const FormSteps& steps,
                 bool with_store = true, bool closed = false) {
  Deduction out;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    if (with_store) {
      connection.Attach(OpenStore());
      ASSERT_NE(nullptr, connection.get());
      if (closed) Invoke(connection.get(), L"Close", DISPATCH_METHOD);
    }
    WriteGoodBusinessDate();
    BSTR result = nullptr;
    DriveForm(
        [&] {
          out.hr = object->ApplyMemberDeduction(AsConnection(connection.get()),
                                                Amount(amount), &result);
        },
        steps);
    out.result = FromBstr(result);
    SysFreeString(result);
    out.settings = ReadSettings();
  }).join();
  return out;
}

TEST(WholeDeductionTest, ExitReturnsErrorAndLeavesTheSettingsAlone) {
  PinnedAdoDouble pinned;
  const Deduction d = Deduct(500000, &PressExit);
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("ERROR", d.result);
  EXPECT_EQ("[Temp]\r\nBusDate=2014-03-15\r\n", d.settings);
}

// A swipe on "MSR Slot" (the reader types the card and Enter), then Save:
// the value comes back and the member's staff code is in the settings file.
TEST(WholeDeductionTest, SwipeThenSaveReturnsTheValueAndStoresTheStaffCode) {
  PinnedAdoDouble pinned;
  const Deduction d =
      Deduct(500000, [](testing::Win32ThreadDriver& w, HWND form) {
        w.PickTab(form, validation::kTabs, validation::kReaderTab);
        w.Type(L"1001\r");
        w.Check(w.Text(form, validation::Txt(0)) == "S001",
                "TXT(0) after the swipe: " + w.Text(form, validation::Txt(0)));
        w.Check(w.Text(form, validation::Txt(1)) == "Alice",
                "TXT(1) after the swipe: " + w.Text(form, validation::Txt(1)));
        w.Check(IsWindowEnabled(w.Control(form, validation::kSave)) != FALSE,
                "Save disabled after the swipe");
        w.Click(form, validation::kSave);
      });
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("50", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
  EXPECT_NE(std::string::npos, d.settings.find("BusDate=2014-03-15"))
      << d.settings;
}

// The same deduction keyed on the "Keypad" tab, the tab the window opens on.
TEST(WholeDeductionTest, KeyedCardThenSaveReturnsTheValue) {
  PinnedAdoDouble pinned;
  const Deduction d =
      Deduct(125000, [](testing::Win32ThreadDriver& w, HWND form) {
        KeyCard(w, form, "1001");
        w.Check(w.Text(form, validation::Txt(0)) == "S001",
                "TXT(0) after the tick: " + w.Text(form, validation::Txt(0)));
        w.Check(w.Text(form, validation::Txt(5)) == "12.50",
                "TXT(5): " + w.Text(form, validation::Txt(5)));
        w.Click(form, validation::kSave);
      });
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("12.5", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
}

// The window's message line, with its line breaks as "\n".
std::string BannerText(HWND form) {
  HWND banner = testing::BannerWindow(form);
  std::string message;
  if (banner == nullptr || !IsWindowVisible(banner)) return message;
  for (char c : testing::WindowText(banner)) {
    if (c != '\r') message.push_back(c);
  }
  return message;
}

constexpr const char* kUnreachable =
    "The store's database cannot be reached. Check the till's connection to "
    "the store, then try again; if it goes on, call a supervisor.";

// Nothing as the connection, or a connection the host has closed (ADO
// refuses every command on it, 3709), is not refused on entry: the window
// opens, and the first lookup tells the cashier that the store cannot be
// reached, with the technical line under it; Save stays disabled, nothing is
// written, and Exit ends the call.
TEST(WholeDeductionTest, NoUsableConnectionIsTheStoreOutOfReach) {
  struct Case {
    const char* what;
    bool with_store;
    bool closed;
    const char* detail;  // what the technical line holds
  };
  for (const Case& c : {Case{"Nothing", false, false, "No database connection"},
                        Case{"closed", true, true, "(error 3709)"}}) {
    SCOPED_TRACE(c.what);
    PinnedAdoDouble pinned;
    const Deduction d = Deduct(
        500000,
        [&c](testing::Win32ThreadDriver& w, HWND form) {
          KeyCard(w, form, "1001");
          const std::string message = BannerText(form);
          const std::string first = std::string(kUnreachable) + "\n";
          w.Check(message.rfind(first, 0) == 0 &&
                      message.find(c.detail, first.size()) != std::string::npos,
                  "the window's message: \"" + message + "\"");
          w.Check(IsWindowVisible(form) != FALSE,
                  "the window closed after the failed lookup");
          w.Check(w.Text(form, validation::Txt(0)).empty(),
                  "TXT(0) after the failed lookup: " +
                      w.Text(form, validation::Txt(0)));
          w.Check(IsWindowEnabled(w.Control(form, validation::kSave)) == FALSE,
                  "Save enabled after the failed lookup");
          w.Click(form, validation::kExit);
        },
        c.with_store, c.closed);
    EXPECT_EQ(S_OK, d.hr);
    EXPECT_EQ("ERROR", d.result);
    EXPECT_EQ("[Temp]\r\nBusDate=2014-03-15\r\n", d.settings);
  }
}

// What the host timer of the re-entry test did, on the calling thread.
struct Reentry {
  _Class1* object = nullptr;
  IDispatch* connection = nullptr;
  HANDLE done = nullptr;
  HRESULT hr = S_OK;
  std::string result = "not called";
  ErrorInfoText info;
};
Reentry* reentry = nullptr;

void CALLBACK CallAgainFromTheTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  BSTR result = nullptr;
  reentry->hr = reentry->object->ApplyMemberDeduction(
      AsConnection(reentry->connection), Amount(10000), &result);
  reentry->result = result == nullptr ? "NULL" : FromBstr(result);
  SysFreeString(result);
  reentry->info = TakeErrorInfo();
  SetEvent(reentry->done);
}

// A host timer fires in the window's message loop and calls again on the
// same thread: that call fails with error 5 and leaves the running
// deduction alone, which then ends with Save as usual.
TEST(WholeDeductionTest, ACallFromTheWindowsMessageLoopIsRefused) {
  PinnedAdoDouble pinned;
  Reentry state;
  const win32::KernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state.done = done.get();
  reentry = &state;
  Deduction d;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    ASSERT_NE(nullptr, connection.get());
    state.object = object.get();
    state.connection = connection.get();
    WriteGoodBusinessDate();
    // Thread timers are dispatched by whatever message loop runs: here the
    // window's, while the call below waits in it.
    SetTimer(nullptr, 0, 100, &CallAgainFromTheTimer);
    BSTR result = nullptr;
    const FormSteps steps = [&](testing::Win32ThreadDriver& w, HWND form) {
      w.Check(WaitForSingleObject(state.done, 20000) == WAIT_OBJECT_0,
              "the timer did not fire in the window's loop");
      w.Check(IsWindowVisible(form) != FALSE,
              "the refused call closed the running window");
      w.Check(
          w.Text(form, validation::Txt(5)) == "50.00",
          "TXT(5) after the refused call: " + w.Text(form, validation::Txt(5)));
      KeyCard(w, form, "1001");
      w.Click(form, validation::kSave);
    };
    DriveForm(
        [&] {
          d.hr = object->ApplyMemberDeduction(AsConnection(connection.get()),
                                              Amount(500000), &result);
        },
        steps);
    d.result = FromBstr(result);
    SysFreeString(result);
    d.settings = ReadSettings();
  }).join();
  reentry = nullptr;
  EXPECT_EQ(static_cast<HRESULT>(0x800A0005), state.hr);
  EXPECT_EQ("NULL", state.result);
  EXPECT_EQ("kelmacclib.Class1", state.info.source);
  EXPECT_NE(std::string::npos, state.info.description.find("already running"))
      << state.info.description;
  EXPECT_EQ(S_OK, d.hr);
  EXPECT_EQ("50", d.result);
  EXPECT_NE(std::string::npos, d.settings.find("StaffReturnCode=S001"))
      << d.settings;
}

}  // namespace
}  // namespace kelmacc::com
