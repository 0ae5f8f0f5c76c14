// What is Qt's own in the Qt windows, under Qt's offscreen platform: pixels,
// fonts, geometry, pictures, the drawn frame, modality, threads and the native
// keys and buttons. The windows' behaviour at the till is the cashier scenario
// table's (qt_cashier_scenarios_test), played through the same driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/keypad/amount_keypad.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"
#include "kelmacc/ui/qt/qt_toolkit.h"
#include "support/demo_store.h"
#include "support/qt_driver.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using ui::ControlId;
using ui::QtToolkit;
using validation::Txt;

QWidget* W(QDialog* window, const ControlId& id) {
  QWidget* widget = QtToolkit::ControlWidget(window, id);
  EXPECT_NE(widget, nullptr) << id.Text();
  return widget;
}

QTabBar* TabsOf(QDialog* window) {
  return window->findChild<QTabBar*>("SSTab1.tabs");
}

// How much ink an image holds: the sum over its pixels of how much darker
// than white each is.
int64_t Ink(const QImage& image) {
  int64_t ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ink += 255 - qGray(image.pixel(x, y));
    }
  }
  return ink;
}

// `text` drawn in `font`, black on white, as a label draws it.
QImage Rendered(const QString& text, const QFont& font) {
  QLabel label(text);
  label.setFont(font);
  QPalette palette = label.palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  label.setPalette(palette);
  label.setAutoFillBackground(true);
  label.adjustSize();
  return label.grab().toImage();
}

// The number of pixels in which two images of one size differ.
int DifferingPixels(const QImage& a, const QImage& b) {
  EXPECT_EQ(a.size(), b.size());
  int differing = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
    }
  }
  return differing;
}

void SaveScreenshot(QWidget* widget, const std::string& name) {
  std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
  EXPECT_TRUE(widget->grab().save(
      QString::fromStdString(KELMACC_SCREENSHOT_DIR "/" + name)));
}

class QtWindowsTest : public ::testing::Test {
 protected:
  using Step = std::function<void(QDialog*)>;
  void SetUp() override {
    CurrentDeductionState() = DeductionState();
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    toolkit_ = std::make_shared<QtToolkit>();
    ui::SetThreadToolkit(toolkit_);
  }
  void TearDown() override { ui::SetThreadToolkit(nullptr); }
  // One deduction; each step runs on the innermost open window, from the
  // event loop (see QtDriver).
  std::string Deduct(const std::vector<Step>& steps, int64_t units = 50) {
    std::vector<testing::WindowDriver::Step> on_window;
    for (const Step& step : steps) {
      on_window.push_back([this, step](testing::WindowDriver&) {
        if (QDialog* window = driver_.Window()) step(window);
      });
    }
    std::string result;
    driver_.Run(
        [&] {
          result =
              Class1().ApplyMemberDeduction(store_, Currency::FromUnits(units));
        },
        on_window);
    return result;
  }
  // Keys Alice's card, looks her up and opens the keypad; the step returns
  // into the keypad's modal loop.
  Step OpenTheKeypadOnAlice() {
    return [this](QDialog*) {
      for (int d : {1, 0, 0, 1}) driver_.Tap(validation::Digit(d));
      driver_.Tap(validation::kLookUp);
      driver_.Tap(validation::kChangeAmount);
    };
  }
  std::string FocusName() {
    const std::optional<ControlId> focus = driver_.Focus();
    return focus ? focus->Text() : "";
  }

  testing::ScopedSettingsFile settings_;
  std::shared_ptr<QtToolkit> toolkit_;
  std::shared_ptr<db::Connection> store_ =
      testing::MakeSqliteStore(testing::ReadSqlScript("demo_store.sql"));
  testing::QtDriver driver_;
};

// Every control where its layout table puts it, at 1440 twips an inch.
void ExpectGeometry(QDialog* window, const ui::FormLayout& layout) {
  EXPECT_EQ(window->windowTitle().toStdString(), layout.caption);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(
      (window->frameGeometry().center() - screen.center()).manhattanLength(), 2)
      << layout.name << " is not centred";
  const bool sizable = layout.border == ui::FormLayout::Border::kSizable;
  EXPECT_EQ(window->minimumSize() != window->maximumSize(), sizable)
      << layout.name;
  // The client area is as large as the layout says; a window without title
  // bar draws a thin frame of its own around it.
  const QWidget* client = window->findChild<QWidget*>("client");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->size(), QSize(QtToolkit::ToPixels(layout.client_width),
                                  QtToolkit::ToPixels(layout.client_height)))
      << layout.name;
  const int frame = layout.title_bar ? 0 : client->x();
  EXPECT_EQ(frame > 0, !layout.title_bar) << layout.name;
  EXPECT_EQ(client->pos(), QPoint(frame, frame));
  EXPECT_EQ(window->size(), client->size() + QSize(2 * frame, 2 * frame));
  for (const ui::ControlLayout& c : layout.controls) {
    QWidget* widget = W(window, c.id);
    if (widget == nullptr) continue;
    const int left = c.id == validation::kReaderCardNo && layout.name == "MNACC"
                         ? validation::kHiddenLeft
                         : c.left;
    EXPECT_EQ(
        widget->geometry(),
        QRect(QtToolkit::ToPixels(left), QtToolkit::ToPixels(c.top),
              QtToolkit::ToPixels(c.width), QtToolkit::ToPixels(c.height)))
        << layout.name << " " << c.id.Text();
    // The font the widget is drawn with, not only the one it asked for.
    const ui::Font& font = c.font ? *c.font : layout.font;
    const QFontInfo drawn(widget->font());
    EXPECT_EQ(drawn.family().toStdString(), font.face) << c.id.Text();
    EXPECT_DOUBLE_EQ(drawn.pointSizeF(), font.points) << c.id.Text();
    EXPECT_EQ(drawn.bold(), font.bold) << c.id.Text();
  }
}

TEST_F(QtWindowsTest, ValidationWindowFollowsItsLayout) {
  const std::string result = Deduct({[this](QDialog* w) {
    ExpectGeometry(w, validation::Layout());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(TabsOf(w)->count(), 3);
    EXPECT_EQ(TabsOf(w)->tabText(0), "MSR Slot");
    // The three tabs share the row in equal parts, across the whole control,
    // whatever their captions.
    const int row = W(w, validation::kTabs)->width();
    for (int tab = 0; tab < 3; ++tab) {
      EXPECT_NEAR(TabsOf(w)->tabRect(tab).width(), row / 3, 2) << tab;
    }
    EXPECT_NEAR(TabsOf(w)->tabRect(2).right(), row - 1, 3);
    EXPECT_EQ(qobject_cast<QPushButton*>(W(w, validation::kSave))->iconSize(),
              QSize(48, 48));
    // A disabled field's text is as readable as an enabled one's.
    const QPalette palette = W(w, Txt(0))->palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text),
              palette.color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base),
              QColor(255, 255, 192));
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheNumericKeypadsEnterKeyIsEnterToo) {
  const std::string result = Deduct({[this](QDialog*) {
    driver_.Type("1001");  // the tab row has the focus: no field takes it
    EXPECT_EQ(driver_.Text(validation::kCardNo), "");
    EXPECT_EQ(driver_.Text(validation::kReaderCardNo), "");
    driver_.PickTab(validation::kTabs, validation::kReaderTab);
    driver_.Type("1001");
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Enter,
                    Qt::KeypadModifier);
    EXPECT_EQ(driver_.Text(Txt(1)), testing::DemoCard("1001").name);
    EXPECT_EQ(driver_.Text(validation::kReaderCardNo), "");
    driver_.Tap(validation::kSave);
  }});
  EXPECT_EQ(result, "50");
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", settings_.path()), "S001");
}

TEST_F(QtWindowsTest, ArrowKeysOnTheTabRowPickATabAsAClickDoes) {
  // Qt reports a tab chosen with the keyboard as a change of the current
  // tab only; the window's tab handler runs for it as for a click.
  const std::string result = Deduct({[this](QDialog*) {
    ASSERT_EQ(FocusName(), "SSTab1");
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Left);
    EXPECT_EQ(driver_.SelectedTab(validation::kTabs), validation::kReaderTab);
    EXPECT_EQ(FocusName(), "MsrCardNo");
    driver_.Swipe("1001");
    EXPECT_EQ(driver_.Text(Txt(0)), "S001");
    driver_.Tap(validation::kSave);
  }});
  EXPECT_EQ(result, "50");
}

TEST_F(QtWindowsTest, EnterAndEscOnAFocusedButtonPressNothing) {
  // No button is a default or auto-default one, and the dialog rejects
  // nothing on Esc.
  const std::string result = Deduct({[this](QDialog* w) {
    for (int d : {1, 0, 0, 1}) driver_.Tap(validation::Digit(d));
    driver_.Tap(validation::kLookUp);
    ASSERT_EQ(FocusName(), "POK");
    EXPECT_EQ(driver_.Text(Txt(0)), "S001");
    driver_.Type("1002");  // keys on a button reach no field
    // Tab through Qt's key handling walks the tab order: the ten digit keys,
    // then Exit.
    for (int i = 0; i < 11; ++i) driver_.Key(ui::kKeyTab);
    ASSERT_EQ(FocusName(), "CEXIT(2)");
    driver_.Key(ui::kKeyEnter);  // on the focused Exit button
    driver_.Key(ui::kKeyEscape);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(driver_.Text(Txt(0)), "S001");
    EXPECT_EQ(driver_.Text(validation::kCardNo), "");
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheWidgetKeepsTheFieldLimitInUtf16Units) {
  // CARDNO holds 15 UTF-16 units, typed or set: accented letters count one
  // each, a character beyond the Basic Multilingual Plane two, and none is
  // split when only one unit is left.
  const std::string e_acute = "\u00e9";
  const std::string grin = "\U0001F600";
  std::string grins;
  for (int i = 0; i < 6; ++i) grins += grin;
  const std::string result = Deduct({[&](QDialog* w) {
    driver_.Tap(validation::kClearCard);
    std::string typed;
    for (int i = 0; i < 20; ++i) typed += e_acute;
    driver_.Type(typed);
    std::string kept;
    for (int i = 0; i < 15; ++i) kept += e_acute;
    EXPECT_EQ(driver_.Text(validation::kCardNo), kept);
    driver_.Tap(validation::kClearCard);
    driver_.Type("12" + grins + grin);  // 2 + 6 * 2 units, then 2 more
    auto* edit = qobject_cast<QLineEdit*>(W(w, validation::kCardNo));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().size(), 14);
    EXPECT_EQ(driver_.Text(validation::kCardNo), "12" + grins);
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheKeypadIsModalFromTheStart) {
  // The window system's modality, not only the keypad's own loop: the
  // Validation window beneath takes no key and is not activated, and once
  // the keypad has closed the focus is where the window's state has it.
  QDialog* beneath = nullptr;
  const std::string result = Deduct({
      [&](QDialog* w) {
        beneath = w;
        OpenTheKeypadOnAlice()(w);
      },
      [&](QDialog* w) {
        ASSERT_EQ(w->objectName(), "MNQTY");
        EXPECT_EQ(QGuiApplication::modalWindow(), w->windowHandle());
        EXPECT_EQ(QApplication::activeWindow(), w);
        QWidget* beneath_focus = beneath->focusWidget();
        ASSERT_NE(beneath_focus, nullptr);
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape,
                            Qt::Key_Space, Qt::Key_1}) {
          QTest::keyClick(beneath->windowHandle(), key);
        }
        EXPECT_EQ(beneath->focusWidget(), beneath_focus);
        EXPECT_EQ(QApplication::activeWindow(), w);
        EXPECT_TRUE(beneath->isVisible());
        EXPECT_EQ(driver_.Text(amount_keypad::kAmount), "");
        driver_.Tap(amount_keypad::kCross);
      },
      [&](QDialog* w) {
        ASSERT_EQ(w, beneath);
        EXPECT_EQ(QGuiApplication::modalWindow(), w->windowHandle());
        EXPECT_EQ(QApplication::activeWindow(), w);
        EXPECT_EQ(FocusName(), "Command1");
        driver_.Tap(validation::kExit);
      },
  });
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheKeypadNestsAndSetsTheValue) {
  const std::string result = Deduct({
      OpenTheKeypadOnAlice(),
      [this](QDialog* w) {
        EXPECT_EQ(w->objectName(), "MNQTY");
        ExpectGeometry(w, amount_keypad::Layout());
        EXPECT_EQ(FocusName(), "Txt");
        driver_.Type("88");  // into Txt: changes nothing
        driver_.Tap(amount_keypad::Digit(7));
        EXPECT_EQ(FocusName(), "CTXT");
        driver_.Type("1");
        driver_.Key(ui::kKeyEnter);  // presses no button
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(driver_.Text(amount_keypad::kAmount), "71");
        driver_.Tap(amount_keypad::kFirstField);
        driver_.Tap(amount_keypad::kClear);
        EXPECT_EQ(FocusName(), "CTXT");
        EXPECT_EQ(driver_.Text(amount_keypad::kAmount), "");
        driver_.Type("71");
        driver_.Tap(amount_keypad::kTick);
      },
      [this](QDialog* w) {
        EXPECT_EQ(w->objectName(), "MNACC");
        EXPECT_EQ(driver_.Text(Txt(5)), "71.00");
        EXPECT_FALSE(driver_.Enabled(validation::kSave));  // balance 70.00
        driver_.Tap(validation::kChangeAmount);
      },
      [this](QDialog*) {
        // Loaded afresh.
        EXPECT_EQ(driver_.Text(amount_keypad::kAmount), "");
        for (int d : {7, 0}) driver_.Tap(amount_keypad::Digit(d));
        driver_.Tap(amount_keypad::kTick);
      },
      [this](QDialog*) {
        EXPECT_EQ(driver_.Text(Txt(5)), "70.00");
        EXPECT_TRUE(driver_.Enabled(validation::kSave));
        driver_.Tap(validation::kSave);
      },
  });
  EXPECT_EQ(result, "70");
}

TEST_F(QtWindowsTest, AFailedLookupIsShownInTheWindow) {
  store_ = testing::MakeSqliteStore(
      "insert into dral_mt_staff values ('1', 'S1', 'A', 'Q', 10, 0);");
  const std::string result = Deduct({[this](QDialog* w) {
    driver_.Tap(validation::Digit(1));
    driver_.Tap(validation::kLookUp);
    QLabel* message = w->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("allowance type \"Q\""));
    // In the layout's message area, with the message's look.
    const ui::FormLayout::Area area = *validation::Layout().message_area;
    EXPECT_EQ(message->geometry(), QRect(QtToolkit::ToPixels(area.left),
                                         QtToolkit::ToPixels(area.top),
                                         QtToolkit::ToPixels(area.width),
                                         QtToolkit::ToPixels(area.height)));
    EXPECT_EQ(message->palette().color(QPalette::WindowText),
              QColor(160, 0, 0));
    EXPECT_EQ(message->palette().color(QPalette::Window),
              QColor(255, 255, 192));
    EXPECT_TRUE(message->font().bold());
    EXPECT_DOUBLE_EQ(message->font().pointSizeF(), 11);
    // The report hides none of the buttons a cashier needs next.
    for (const ControlId& id :
         {validation::kSave, validation::kExit, validation::kChangeAmount,
          validation::kLookUp}) {
      QWidget* button = W(w, id);
      const QRect on_window(button->mapTo(message->parentWidget(), QPoint()),
                            button->size());
      EXPECT_FALSE(message->geometry().intersects(on_window)) << id.Text();
    }
    SaveScreenshot(w, "MNACC-message.png");
    driver_.Tap(validation::kClearCard);
    EXPECT_FALSE(message->isVisible());
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, ScreenshotsOfBothWindows) {
  const std::string dir = KELMACC_SCREENSHOT_DIR;
  const std::string result = Deduct({
      [this](QDialog* w) {
        driver_.PickTab(validation::kTabs, validation::kKeypadTab);
        for (int d : {1, 0, 0, 1}) driver_.Tap(validation::Digit(d));
        driver_.Tap(validation::kLookUp);
        SaveScreenshot(w, "MNACC.png");
        driver_.Tap(validation::kChangeAmount);
      },
      [this](QDialog* w) {
        driver_.Tap(amount_keypad::Digit(2));
        driver_.Tap(amount_keypad::Digit(5));
        SaveScreenshot(w, "MNQTY.png");
        driver_.Tap(amount_keypad::kCross);
      },
      [this](QDialog* w) {
        driver_.PickTab(validation::kTabs, validation::kReaderTab);
        driver_.Swipe("4242");
        SaveScreenshot(w, "MNACC-not-found.png");
        driver_.Tap(validation::kExit);
      },
  });
  EXPECT_EQ(result, "ERROR");
  EXPECT_TRUE(std::filesystem::exists(dir + "/MNACC.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/MNQTY.png"));
}

// The picture a button shows, at the size it is drawn.
QImage PictureOf(QDialog* window, const ControlId& id) {
  auto* button = qobject_cast<QPushButton*>(W(window, id));
  if (button == nullptr) return QImage();
  return button->icon()
      .pixmap(button->iconSize())
      .toImage()
      .convertToFormat(QImage::Format_ARGB32);
}

TEST_F(QtWindowsTest, EveryShowingHasItsPictures) {
  // The pictures are decoded once per process: a second showing of each
  // window, and the keypad opened over the validation window, show them too.
  const QImage tick =
      QImage(green_tick_xpm).convertToFormat(QImage::Format_ARGB32);
  const QImage cross =
      QImage(red_cross_xpm).convertToFormat(QImage::Format_ARGB32);
  ASSERT_NE(tick, cross);
  for (int showing = 1; showing <= 2; ++showing) {
    const std::string result = Deduct({
        [&](QDialog* w) {
          EXPECT_TRUE(PictureOf(w, validation::kSave) == tick)
              << "Save, showing " << showing;
          EXPECT_TRUE(PictureOf(w, validation::kExit) == cross)
              << "Exit, showing " << showing;
          driver_.Tap(validation::kChangeAmount);
        },
        [&](QDialog* w) {
          EXPECT_TRUE(PictureOf(w, amount_keypad::kTick) == tick)
              << "the keypad's tick, showing " << showing;
          EXPECT_TRUE(PictureOf(w, amount_keypad::kCross) == cross)
              << "the keypad's cross, showing " << showing;
          driver_.Tap(amount_keypad::kCross);
        },
        [this](QDialog*) { driver_.Tap(validation::kExit); },
    });
    EXPECT_EQ(result, "ERROR") << showing;
  }
}

TEST_F(QtWindowsTest, BoldFontsOfTheLayoutsAreDrawnBold) {
  // Every bold font of both layouts, each with a caption drawn bold and
  // regular: bold must lay down clearly more ink.
  std::vector<ui::Font> fonts;
  for (const ui::FormLayout* layout :
       {&validation::Layout(), &amount_keypad::Layout()}) {
    fonts.push_back(layout->font);
    for (const ui::ControlLayout& c : layout->controls) {
      if (c.font) fonts.push_back(*c.font);
    }
  }
  int bold_fonts = 0;
  for (const ui::Font& font : fonts) {
    if (!font.bold) continue;
    ++bold_fonts;
    QFont qfont(QString::fromStdString(font.face));
    qfont.setPointSizeF(font.points);
    qfont.setBold(true);
    const QImage bold = Rendered("Account ID 1234", qfont);
    qfont.setBold(false);
    const QImage regular = Rendered("Account ID 1234", qfont);
    EXPECT_GT(Ink(bold), Ink(regular) * 6 / 5)
        << font.face << " " << font.points << ": bold draws as regular";
  }
  EXPECT_GT(bold_fonts, 0);

  // And in the window itself: a bold label against the same text regular.
  std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
  const std::string result = Deduct({[this](QDialog* w) {
    auto* label = qobject_cast<QLabel*>(W(w, {"LBL", 1}));
    ASSERT_NE(label, nullptr);
    QFont regular_font = label->font();
    ASSERT_TRUE(regular_font.bold());
    const QImage bold = Rendered(label->text(), label->font());
    regular_font.setBold(false);
    const QImage regular = Rendered(label->text(), regular_font);
    EXPECT_GT(Ink(bold), Ink(regular) * 6 / 5);
    EXPECT_TRUE(bold.save(KELMACC_SCREENSHOT_DIR "/bold-caption.png"));
    EXPECT_TRUE(regular.save(KELMACC_SCREENSHOT_DIR "/regular-caption.png"));
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheFocusOnTheTabControlIsVisible) {
  const std::string result = Deduct({[this](QDialog* w) {
    QTabBar* bar = TabsOf(w);
    ASSERT_EQ(FocusName(), "SSTab1");  // where the window opens
    const QImage focused = bar->grab().toImage();
    SaveScreenshot(w, "MNACC-focus-on-tabs.png");
    driver_.Tap(validation::kClearCard);  // the focus goes to CARDNO
    ASSERT_EQ(FocusName(), "CARDNO");
    const QImage unfocused = bar->grab().toImage();
    // The selected tab looks different with the focus: a frame and a bar,
    // not a pixel or two of antialiasing.
    EXPECT_GT(DifferingPixels(focused, unfocused), 40);
    driver_.Tap(validation::kExit);
  }});
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheKeypadHasAThinFrameAndNoTitleBar) {
  const std::string result = Deduct({
      OpenTheKeypadOnAlice(),
      [this](QDialog* w) {
        ASSERT_EQ(w->objectName(), "MNQTY");
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowTitleHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_NE(w->minimumSize(), w->maximumSize());  // sizable
        const QImage image = w->grab().toImage();
        const QWidget* client = w->findChild<QWidget*>("client");
        ASSERT_NE(client, nullptr);
        ASSERT_GT(client->x(), 0);
        // The outermost line of every edge is the dark edge of the frame,
        // unlike the window's background just inside the frame.
        const QColor background =
            image.pixelColor(client->x() + 1, 1 + client->y());
        for (const QPoint& edge :
             {QPoint(0, image.height() / 2),
              QPoint(image.width() - 1, image.height() / 2),
              QPoint(image.width() / 2, 0),
              QPoint(image.width() / 2, image.height() - 1)}) {
          const QColor line = image.pixelColor(edge);
          EXPECT_LT(line.lightness() + 60, background.lightness())
              << edge.x() << "," << edge.y();
        }
        SaveScreenshot(w, "MNQTY-frame.png");
        driver_.Tap(amount_keypad::kCross);
      },
      [this](QDialog*) { driver_.Tap(validation::kExit); },
  });
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, TheOverflowMessageIsABoxOverTheOpenKeypad) {
  const std::string result = Deduct({
      [this](QDialog*) { driver_.Tap(validation::kChangeAmount); },
      [this](QDialog*) {
        for (char d : std::string("922337203685478")) {
          driver_.Tap(amount_keypad::Digit(d - '0'));
        }
        driver_.Tap(amount_keypad::kTick);  // blocks in the message box
      },
      [this](QDialog* w) {
        ASSERT_EQ(w->objectName(), "MNQTY");
        auto* box = w->findChild<QMessageBox*>("MessageBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->parentWidget(), w);  // owned by the keypad
        EXPECT_TRUE(box->isModal());
        EXPECT_TRUE(w->isVisible());
        // Nothing is drawn over the keys, and the client area keeps its
        // size.
        QLabel* banner = w->findChild<QLabel*>("message");
        EXPECT_TRUE(banner == nullptr || !banner->isVisible());
        EXPECT_EQ(
            w->findChild<QWidget*>("client")->size(),
            QSize(QtToolkit::ToPixels(amount_keypad::Layout().client_width),
                  QtToolkit::ToPixels(amount_keypad::Layout().client_height)));
        SaveScreenshot(box, "MNQTY-overflow-box.png");
        const std::optional<std::string> text = driver_.TakeMessageBox();
        EXPECT_NE(text.value_or("").find("Overflow"), std::string::npos)
            << text.value_or("");
      },
      [this](QDialog* w) {
        ASSERT_EQ(w->objectName(), "MNQTY");  // still open behind the box
        EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
        driver_.Tap(amount_keypad::kCross);
      },
      [this](QDialog*) {
        EXPECT_EQ(driver_.Text(Txt(5)), "50.00");
        driver_.Tap(validation::kExit);
      },
  });
  EXPECT_EQ(result, "ERROR");
}

TEST_F(QtWindowsTest, AnotherThreadGetsAClearError) {
  std::string description;
  std::thread other([&] {
    try {
      QtToolkit toolkit;
    } catch (const Error& e) {
      description = e.description();
    }
  });
  other.join();
  EXPECT_NE(description.find("thread"), std::string::npos) << description;
}

}  // namespace
}  // namespace kelmacc
