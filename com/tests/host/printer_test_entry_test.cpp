// The printer test window inside the DLL (its ShowPrinterTestWindow export),
// whose "GET " button deducts through the service on the apartment's last
// connection.
#include <string>
#include <thread>

#include "com/tests/host/com_host.h"
#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::com {
namespace {

using ShowWindowEntry = void(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);

ShowWindowEntry PrinterTestEntry() {
  HMODULE module = GetModuleHandleW(L"kelmacclib.dll");
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ShowWindowEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, "ShowPrinterTestWindow")));
}

// "GET " runs a deduction of 50 through the service with the connection the
// apartment's last call left: a card keyed on it is found in the store, and
// the saved value is shown in a message box over Form1.
TEST(PrinterTestWindowTest, GetDeductsOnTheApartmentsLastConnection) {
  PinnedAdoDouble pinned;
  std::string shown;
  std::string settings;
  LONG held_after = -1;
  std::thread([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), connection.get());  // Exit: nothing saved
    connection.Reset();  // from here on only the apartment's state holds it
    ASSERT_EQ(1, ConnectionReferences());
    ShowWindowEntry show = PrinterTestEntry();
    ASSERT_NE(nullptr, show) << "no export ShowPrinterTestWindow";
    DriveForm(
        [&] { show(nullptr, nullptr, nullptr, SW_SHOWNORMAL); },
        [&](testing::Win32ThreadDriver& w, HWND form1) {
          w.PostClick(form1, ui::ControlId{"Command3"});
          HWND form = w.WaitForForm("MNACC");
          w.Check(w.Text(form, validation::Txt(5)) == "50.00",
                  "TXT(5): " + w.Text(form, validation::Txt(5)));
          KeyCard(w, form, "1001");
          w.Check(w.Text(form, validation::Txt(0)) == "S001",
                  "TXT(0) after the tick: " + w.Text(form, validation::Txt(0)));
          w.Click(form, validation::kSave);
          shown = w.TakeMessage(w.WaitForMessageBox(form1));
          PostMessageW(form1, WM_CLOSE, 0, 0);
        },
        "Form1");
    held_after = ConnectionReferences();
    settings = ReadSettings();
  }).join();
  EXPECT_EQ("50", shown);
  EXPECT_NE(std::string::npos, settings.find("StaffReturnCode=S001"))
      << settings;
  EXPECT_EQ(1, held_after) << "GET keeps the apartment's connection";
  EXPECT_EQ(0, ConnectionReferences());
}

}  // namespace
}  // namespace kelmacc::com
