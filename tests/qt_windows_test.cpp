// The real Qt widgets under Qt's offscreen platform: the windows built from
// their layout tables and driven with QTest, as a person would use them.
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
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/error.h"
#include "dialogs/keypad/amount_keypad.h"
#include "dialogs/validation/validation_layout.h"
#include "service/class1.h"
#include "service/deduction_state.h"
#include "settings/ini_file.h"
#include "support/store.h"
#include "support/temp_dir.h"
#include "ui/pictures/green_tick.xpm"
#include "ui/pictures/red_cross.xpm"
#include "ui/qt/qt_toolkit.h"

namespace kelmacc {
namespace {

using ui::ControlId;
using ui::QtToolkit;
using validation::Txt;

// Runs steps one after another from the event loop, each on the innermost
// open window. A step that opens a nested window blocks in its modal loop; the
// next step, already scheduled, then runs inside that loop.
class Driver {
 public:
  using Step = std::function<void(QDialog*)>;
  void Then(Step step) { steps_.push_back(std::move(step)); }
  // Steps that never ran because the windows closed before them.
  size_t unrun() const { return steps_.size(); }
  void Start() {
    QTimer::singleShot(0, &context_, [this] { Next(); });
    // Nothing may hang a test run: close whatever is still open.
    QTimer::singleShot(20000, &context_, [this] {
      if (!steps_.empty() || !QtToolkit::OpenWindows().empty()) {
        ADD_FAILURE() << "windows still open after 20 s";
        steps_.clear();
        for (QDialog* w : QtToolkit::OpenWindows()) w->reject();
      }
    });
  }

 private:
  void Next() {
    if (steps_.empty()) return;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    QTimer::singleShot(10, &context_, [this] { Next(); });
    // A window that has just been closed is hidden but may not have left its
    // modal loop yet.
    QDialog* top = nullptr;
    for (QDialog* window : QtToolkit::OpenWindows()) {
      if (window->isVisible()) top = window;
    }
    if (top == nullptr) {
      ADD_FAILURE() << "a step found no open window";
      return;
    }
    step(top);
  }
  std::deque<Step> steps_;
  QObject context_;  // its timers end with the driver
};

QWidget* W(QDialog* window, const ControlId& id) {
  QWidget* widget = QtToolkit::ControlWidget(window, id);
  EXPECT_NE(widget, nullptr) << id.Text();
  return widget;
}

QString TextOf(QDialog* window, const ControlId& id) {
  auto* edit = qobject_cast<QLineEdit*>(W(window, id));
  return edit ? edit->text() : QString("(no such field)");
}

void ClickOn(QDialog* window, const ControlId& id) {
  if (QWidget* widget = W(window, id))
    QTest::mouseClick(widget, Qt::LeftButton);
}

QTabBar* TabsOf(QDialog* window) {
  return window->findChild<QTabBar*>("SSTab1.tabs");
}

void PickTab(QDialog* window, int tab) {
  QTabBar* bar = TabsOf(window);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
}

// Keys to whatever has the focus in the window, as a keyboard sends them.
void TypeKeys(QDialog* window, const QString& text) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClicks(target, text);
}

void PressKey(QDialog* window, Qt::Key key) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, key);
}

std::string FocusName(QDialog* window) {
  QWidget* focus = window->focusWidget();
  return focus ? focus->objectName().toStdString() : "";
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
  void SetUp() override {
    CurrentDeductionState() = DeductionState();
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    toolkit_ = std::make_shared<QtToolkit>();
    ui::SetThreadToolkit(toolkit_);
  }
  void TearDown() override {
    ui::SetThreadToolkit(nullptr);
    EXPECT_EQ(driver_.unrun(), 0u)
        << "steps never ran: the windows closed before them";
  }
  std::string Deduct(int64_t units = 50) {
    driver_.Start();
    return Class1().ApplyMemberDeduction(store_, Currency::FromUnits(units));
  }

  testing::ScopedSettingsFile settings_;
  std::shared_ptr<QtToolkit> toolkit_;
  std::shared_ptr<db::Connection> store_ =
      testing::MakeSqliteStore(testing::ReadSqlScript("demo_store.sql"));
  Driver driver_;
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
  driver_.Then([](QDialog* w) {
    ExpectGeometry(w, validation::Layout());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(FocusName(w), "SSTab1.tabs");
    EXPECT_EQ(TabsOf(w)->currentIndex(), 1);
    EXPECT_EQ(TabsOf(w)->count(), 3);
    EXPECT_EQ(TabsOf(w)->tabText(0), "MSR Slot");
    // The three tabs share the row in equal parts, across the whole control,
    // whatever their captions.
    const int row = W(w, validation::kTabs)->width();
    for (int tab = 0; tab < 3; ++tab) {
      EXPECT_NEAR(TabsOf(w)->tabRect(tab).width(), row / 3, 2) << tab;
    }
    EXPECT_NEAR(TabsOf(w)->tabRect(2).right(), row - 1, 3);
    EXPECT_TRUE(W(w, validation::kCardNo)->isVisible());  // Keypad page
    EXPECT_FALSE(W(w, {"LBL", 0})->isVisible());          // MSR Slot page
    EXPECT_FALSE(W(w, validation::kErrorPanel)->isVisible());
    EXPECT_FALSE(W(w, validation::kSave)->isEnabled());
    EXPECT_EQ(TextOf(w, Txt(5)), "50.00");
    EXPECT_EQ(qobject_cast<QPushButton*>(W(w, validation::kSave))->iconSize(),
              QSize(48, 48));
    // A disabled field's text is as readable as an enabled one's.
    const QPalette palette = W(w, Txt(0))->palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text),
              palette.color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base),
              QColor(255, 255, 192));
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, SwipeIntoTheReaderFieldAndSave) {
  driver_.Then([](QDialog* w) {
    TypeKeys(w, "1001");  // the tab row has the focus: nothing happens
    PressKey(w, Qt::Key_Return);
    EXPECT_EQ(TextOf(w, Txt(0)), "");
    PickTab(w, validation::kReaderTab);
    EXPECT_EQ(FocusName(w), "MsrCardNo");
    EXPECT_TRUE(W(w, {"LBL", 0})->isVisible());
    EXPECT_FALSE(W(w, validation::kCardNo)->isVisible());
    TypeKeys(w, "1001");
    PressKey(w, Qt::Key_Return);
    EXPECT_EQ(TextOf(w, Txt(1)), "Alice Tan");
    EXPECT_EQ(TextOf(w, Txt(4)), "70.00");
    EXPECT_EQ(TextOf(w, validation::kReaderCardNo), "");
    EXPECT_EQ(FocusName(w), "MsrCardNo");
    EXPECT_TRUE(W(w, validation::kSave)->isEnabled());
    TypeKeys(w, "1001");
    PressKey(w, Qt::Key_Enter);  // the keypad's Enter key too
    EXPECT_EQ(TextOf(w, Txt(0)), "S001");
    ClickOn(w, validation::kSave);
  });
  EXPECT_EQ(Deduct(), "50");
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", settings_.path()), "S001");
}

TEST_F(QtWindowsTest, EnterAndEscPressNothing) {
  driver_.Then([](QDialog* w) {
    for (int d : {1, 0, 0, 1}) ClickOn(w, validation::Digit(d));
    EXPECT_EQ(FocusName(w), "CARDNO");
    PressKey(w, Qt::Key_Return);
    PressKey(w, Qt::Key_Escape);
    ClickOn(w, validation::kLookUp);
    EXPECT_EQ(FocusName(w), "POK");
    EXPECT_EQ(TextOf(w, Txt(0)), "S001");
    PressKey(w, Qt::Key_Return);  // on the focused tick button
    PressKey(w, Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(TextOf(w, validation::kCardNo), "");
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, MaximumLengthsAndClear) {
  driver_.Then([](QDialog* w) {
    ClickOn(w, validation::kClearCard);
    EXPECT_EQ(FocusName(w), "CARDNO");
    TypeKeys(w, "12345678901234567890");
    EXPECT_EQ(TextOf(w, validation::kCardNo), "123456789012345");
    ClickOn(w, validation::Digit(7));
    EXPECT_EQ(TextOf(w, validation::kCardNo), "123456789012345");
    ClickOn(w, validation::kClearCard);
    EXPECT_EQ(TextOf(w, validation::kCardNo), "");
    PickTab(w, validation::kReaderTab);
    TypeKeys(w, QString(40, '9'));  // the reader field has no limit
    EXPECT_EQ(TextOf(w, validation::kReaderCardNo).size(), 40);
    PickTab(w, validation::kKeypadTab);
    EXPECT_EQ(FocusName(w), "CARDNO");
    PickTab(w, validation::kTouchTab);  // changes nothing but the page
    EXPECT_EQ(FocusName(w), "SSTab1.tabs");
    EXPECT_EQ(TextOf(w, validation::kReaderCardNo).size(), 40);
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, TheKeypadNestsAndSetsTheValue) {
  driver_.Then([](QDialog* w) {
    for (int d : {1, 0, 0, 1}) ClickOn(w, validation::Digit(d));
    ClickOn(w, validation::kLookUp);
    ClickOn(w, validation::kChangeAmount);  // blocks in the keypad's modal loop
  });
  driver_.Then([](QDialog* w) {
    EXPECT_EQ(w->objectName(), "MNQTY");
    ExpectGeometry(w, amount_keypad::Layout());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowTitleHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(FocusName(w), "Txt");
    TypeKeys(w, "88");  // into Txt: changes nothing
    ClickOn(w, amount_keypad::Digit(7));
    EXPECT_EQ(FocusName(w), "CTXT");
    TypeKeys(w, "1");
    PressKey(w, Qt::Key_Return);  // presses no button
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(TextOf(w, amount_keypad::kAmount), "71");
    W(w, amount_keypad::kFirstField)->setFocus();
    ClickOn(w, amount_keypad::kClear);
    EXPECT_EQ(FocusName(w), "CTXT");
    EXPECT_EQ(TextOf(w, amount_keypad::kAmount), "");
    TypeKeys(w, "71");
    ClickOn(w, amount_keypad::kTick);
  });
  driver_.Then([](QDialog* w) {
    EXPECT_EQ(w->objectName(), "MNACC");
    EXPECT_EQ(TextOf(w, Txt(5)), "71.00");
    EXPECT_FALSE(W(w, validation::kSave)->isEnabled());  // balance 70.00
    ClickOn(w, validation::kChangeAmount);
  });
  driver_.Then([](QDialog* w) {
    EXPECT_EQ(TextOf(w, amount_keypad::kAmount), "");  // loaded afresh
    for (int d : {7, 0}) ClickOn(w, amount_keypad::Digit(d));
    ClickOn(w, amount_keypad::kTick);
  });
  driver_.Then([](QDialog* w) {
    EXPECT_EQ(TextOf(w, Txt(5)), "70.00");
    EXPECT_TRUE(W(w, validation::kSave)->isEnabled());
    ClickOn(w, validation::kSave);
  });
  EXPECT_EQ(Deduct(), "70");
}

TEST_F(QtWindowsTest, AFailedLookupIsShownInTheWindow) {
  store_ = testing::MakeSqliteStore(
      "insert into dral_mt_staff values ('1', 'S1', 'A', 'Q', 10, 0);");
  driver_.Then([](QDialog* w) {
    ClickOn(w, validation::Digit(1));
    ClickOn(w, validation::kLookUp);
    QLabel* message = w->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("allowance type \"Q\""));
    // The report hides none of the buttons a cashier needs next.
    for (const ControlId& id :
         {validation::kSave, validation::kExit, validation::kChangeAmount,
          validation::kLookUp}) {
      QWidget* button = W(w, id);
      const QRect on_window(button->mapTo(message->parentWidget(), QPoint()),
                            button->size());
      EXPECT_FALSE(message->geometry().intersects(on_window)) << id.Text();
    }
    std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
    EXPECT_TRUE(w->grab().save(KELMACC_SCREENSHOT_DIR "/MNACC-message.png"));
    ClickOn(w, validation::kClearCard);
    EXPECT_FALSE(message->isVisible());
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, ScreenshotsOfBothWindows) {
  std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
  const std::string dir = KELMACC_SCREENSHOT_DIR;
  driver_.Then([dir](QDialog* w) {
    PickTab(w, validation::kKeypadTab);
    for (int d : {1, 0, 0, 1}) ClickOn(w, validation::Digit(d));
    ClickOn(w, validation::kLookUp);
    EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/MNACC.png")));
    ClickOn(w, validation::kChangeAmount);
  });
  driver_.Then([dir](QDialog* w) {
    ClickOn(w, amount_keypad::Digit(2));
    ClickOn(w, amount_keypad::Digit(5));
    EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/MNQTY.png")));
    ClickOn(w, amount_keypad::kCross);
  });
  driver_.Then([dir](QDialog* w) {
    PickTab(w, validation::kReaderTab);
    TypeKeys(w, "4242");
    PressKey(w, Qt::Key_Return);
    EXPECT_TRUE(
        w->grab().save(QString::fromStdString(dir + "/MNACC-not-found.png")));
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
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
    driver_.Then([&](QDialog* w) {
      EXPECT_TRUE(PictureOf(w, validation::kSave) == tick)
          << "Save, showing " << showing;
      EXPECT_TRUE(PictureOf(w, validation::kExit) == cross)
          << "Exit, showing " << showing;
      ClickOn(w, validation::kChangeAmount);
    });
    driver_.Then([&](QDialog* w) {
      EXPECT_TRUE(PictureOf(w, amount_keypad::kTick) == tick)
          << "the keypad's tick, showing " << showing;
      EXPECT_TRUE(PictureOf(w, amount_keypad::kCross) == cross)
          << "the keypad's cross, showing " << showing;
      ClickOn(w, amount_keypad::kCross);
    });
    driver_.Then([](QDialog* w) { ClickOn(w, validation::kExit); });
    EXPECT_EQ(Deduct(), "ERROR") << showing;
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
  driver_.Then([](QDialog* w) {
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
    ClickOn(w, validation::kExit);
  });
  std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, TheFocusOnTheTabControlIsVisible) {
  driver_.Then([](QDialog* w) {
    QTabBar* bar = TabsOf(w);
    ASSERT_EQ(FocusName(w), "SSTab1.tabs");  // where the window opens
    const QImage focused = bar->grab().toImage();
    SaveScreenshot(w, "MNACC-focus-on-tabs.png");
    ClickOn(w, validation::kClearCard);  // the focus goes to CARDNO
    ASSERT_EQ(FocusName(w), "CARDNO");
    const QImage unfocused = bar->grab().toImage();
    // The selected tab looks different with the focus: a frame and a bar,
    // not a pixel or two of antialiasing.
    EXPECT_GT(DifferingPixels(focused, unfocused), 40);
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, TheKeypadHasAThinFrameAndNoTitleBar) {
  driver_.Then([](QDialog* w) {
    for (int d : {1, 0, 0, 1}) ClickOn(w, validation::Digit(d));
    ClickOn(w, validation::kLookUp);
    ClickOn(w, validation::kChangeAmount);
  });
  driver_.Then([](QDialog* w) {
    ASSERT_EQ(w->objectName(), "MNQTY");
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowTitleHint);
    EXPECT_NE(w->minimumSize(), w->maximumSize());  // sizable
    const QImage image = w->grab().toImage();
    const QWidget* client = w->findChild<QWidget*>("client");
    ASSERT_NE(client, nullptr);
    ASSERT_GT(client->x(), 0);
    // The outermost line of every edge is the dark edge of the frame, unlike
    // the window's background just inside the frame.
    const QColor background =
        image.pixelColor(client->x() + 1, 1 + client->y());
    for (const QPoint& edge : {QPoint(0, image.height() / 2),
                               QPoint(image.width() - 1, image.height() / 2),
                               QPoint(image.width() / 2, 0),
                               QPoint(image.width() / 2, image.height() - 1)}) {
      const QColor line = image.pixelColor(edge);
      EXPECT_LT(line.lightness() + 60, background.lightness())
          << edge.x() << "," << edge.y();
    }
    SaveScreenshot(w, "MNQTY-frame.png");
    ClickOn(w, amount_keypad::kCross);
  });
  driver_.Then([](QDialog* w) { ClickOn(w, validation::kExit); });
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(QtWindowsTest, TheOverflowMessageIsABoxOverTheOpenKeypad) {
  driver_.Then([](QDialog* w) { ClickOn(w, validation::kChangeAmount); });
  driver_.Then([](QDialog* w) {
    for (char d : std::string("922337203685478")) {
      ClickOn(w, amount_keypad::Digit(d - '0'));
    }
    ClickOn(w, amount_keypad::kTick);  // blocks in the message box
  });
  driver_.Then([](QDialog* w) {
    ASSERT_EQ(w->objectName(), "MNQTY");
    auto* box = w->findChild<QMessageBox*>("MessageBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->parentWidget(), w);  // owned by the keypad
    EXPECT_TRUE(box->text().contains("Overflow")) << box->text().toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(TextOf(w, amount_keypad::kAmount), "922337203685478");
    // Nothing is drawn over the keys, and the client area keeps its size.
    QLabel* banner = w->findChild<QLabel*>("message");
    EXPECT_TRUE(banner == nullptr || !banner->isVisible());
    EXPECT_EQ(
        w->findChild<QWidget*>("client")->size(),
        QSize(QtToolkit::ToPixels(amount_keypad::Layout().client_width),
              QtToolkit::ToPixels(amount_keypad::Layout().client_height)));
    SaveScreenshot(box, "MNQTY-overflow-box.png");
    box->button(QMessageBox::Ok)->click();
  });
  driver_.Then([](QDialog* w) {
    ASSERT_EQ(w->objectName(), "MNQTY");  // still open behind the box
    EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
    ClickOn(w, amount_keypad::kCross);
  });
  driver_.Then([](QDialog* w) {
    EXPECT_EQ(TextOf(w, Txt(5)), "50.00");
    ClickOn(w, validation::kExit);
  });
  EXPECT_EQ(Deduct(), "ERROR");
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
