// Screenshots of every Qt window (the Validation window with a member, the
// amount keypad, Form1) at the screen scales a till runs at: Qt's scale
// factor 1, 1.5 and 2. The scale is the process's, fixed when the Qt
// application object is made, so each case needs a process of its own (as
// CTest runs them); each grab must be the window at that scale, its pictures
// drawn at the scaled size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <string>

#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/keypad/amount_keypad_layout.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/ui/qt/qt_toolkit.h"
#include "support/qt_driver.h"
#include "support/scenario_host.h"
#include "support/temp_dir.h"

namespace kelmacc::testing {
namespace {

struct Scale {
  const char* factor;  // as QT_SCALE_FACTOR takes it
  double ratio;
  const char* suffix;  // of the screenshots' names
};

class QtScreenshotTest : public ::testing::TestWithParam<Scale> {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr) {
      GTEST_SKIP() << "the scale is fixed when the application object is "
                      "made: run each scale in a process of its own";
    }
    qputenv("QT_SCALE_FACTOR", GetParam().factor);
    ui::SetThreadToolkit(std::make_shared<ui::QtToolkit>());
    std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
  }
  void TearDown() override { ui::SetThreadToolkit(nullptr); }

  // Saves the window as it shows; the grab has the window's size times the
  // scale in pixels.
  void Save(QWidget* window, const std::string& name) {
    const QImage image = window->grab().toImage();
    const double ratio = GetParam().ratio;
    EXPECT_EQ(image.width(), std::lround(window->width() * ratio)) << name;
    EXPECT_EQ(image.height(), std::lround(window->height() * ratio)) << name;
    EXPECT_TRUE(image.save(
        QString::fromStdString(std::string(KELMACC_SCREENSHOT_DIR "/") + name +
                               "-qt-" + GetParam().suffix + ".png")));
  }

  // A button's picture fills its place at every scale: Qt draws it at its
  // size in the window's units, which the scale enlarges, not at its size
  // in pixels.
  void ExpectScaledPicture(QWidget* widget) {
    auto* button = qobject_cast<QPushButton*>(widget);
    ASSERT_NE(button, nullptr);
    const QPixmap picture =
        button->icon().pixmap(button->iconSize(), button->devicePixelRatioF());
    EXPECT_EQ(picture.deviceIndependentSize().toSize(), button->iconSize())
        << button->objectName().toStdString();
  }
};

TEST_P(QtScreenshotTest, EveryWindow) {
  ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), GetParam().ratio);
  CurrentDeductionState() = DeductionState();
  DemoStoreHost host;
  host.WriteSettings(
      "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=EARLIER\r\n");
  QtDriver driver;
  std::string result;
  driver.Run([&] { result = host.Deduct(Currency::FromUnits(50), true); },
             {[](WindowDriver& d) {
                d.PickTab(validation::kTabs, validation::kReaderTab);
                d.Swipe("1001");
              },
              [this, &driver](WindowDriver& d) {
                EXPECT_TRUE(d.Enabled(validation::kSave));
                ExpectScaledPicture(driver.Widget(validation::kSave));
                Save(driver.Window(), "MNACC");
                d.Tap(validation::kChangeAmount);
              },
              [this, &driver](WindowDriver& d) {
                d.Tap(amount_keypad::Digit(2));
                d.Tap(amount_keypad::Digit(5));
                ExpectScaledPicture(driver.Widget(amount_keypad::kTick));
                Save(driver.Window(), "MNQTY");
                d.Tap(amount_keypad::kCross);
              },
              [](WindowDriver& d) {
                // Save disabled: its greyed picture.
                d.PickTab(validation::kTabs, validation::kReaderTab);
                d.Swipe("1006");
              },
              [this, &driver](WindowDriver& d) {
                EXPECT_FALSE(d.Enabled(validation::kSave));
                Save(driver.Window(), "MNACC-save-disabled");
                d.Tap(validation::kExit);
              }});
  EXPECT_EQ(result, "ERROR");

  TempDir dir;
  printer_test::PrinterTestWindow form1(dir.File("lp1"), [] {
    return std::unique_ptr<printer_test::SystemPrinter>();
  });
  bool saved = false;
  QObject context;
  QTimer::singleShot(0, &context, [&] {
    QDialog* w = ui::QtToolkit::OpenWindows().back();
    Save(w, "Form1");
    saved = true;
    w->reject();
  });
  form1.Show();
  EXPECT_TRUE(saved);
}

INSTANTIATE_TEST_SUITE_P(Scales, QtScreenshotTest,
                         ::testing::Values(Scale{"1", 1.0, "1x"},
                                           Scale{"1.5", 1.5, "1.5x"},
                                           Scale{"2", 2.0, "2x"}),
                         [](const auto& info) {
                           std::string name = info.param.suffix;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelmacc::testing
