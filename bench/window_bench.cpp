// The time from ApplyMemberDeduction to the "Validation" window's Show event,
// and to its first frame painted, against the floor: a bare Qt dialog that the
// benchmark builds itself from plain widgets (QFrame, QLabel, QLineEdit,
// QPushButton, QTabBar) with the same geometry, fonts, colours and pictures,
// taken from the window's layout table, after reading the business date from
// the settings file, as the library does on every call.
//
//   kelmacc-bench-window [--rounds=N] [--showings=N] [--seed=N]
//
// Rounds of --showings showings of each window (40 rounds of 10 by default),
// the project's and the floor's in an order drawn anew for every round; the
// figure of each case is the median of the per-round ratios.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. The
// first frame counts as painted when the event loop is back after the first
// paint event of the window (the whole frame is painted and flushed in that
// one step). The window is then closed with its Exit button, outside the
// measured time.
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/rounds.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/business_date.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/form.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"
#include "kelmacc/ui/qt/qt_toolkit.h"

namespace kelmacc::bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kelmacc-bench-window: %s\n", message.c_str());
  std::exit(1);
}

// Notes when the "Validation" window is shown and when its first frame has
// been painted, then presses its Exit button.
class Watcher : public QObject {
 public:
  void Arm() {
    shown_ = false;
    painted_ = false;
  }
  bool done() const { return painted_; }
  Clock::time_point show_time() const { return show_time_; }
  Clock::time_point frame_time() const { return frame_time_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!object->isWidgetType()) return false;
    if (event->type() == QEvent::Show && !shown_) {
      auto* widget = static_cast<QWidget*>(object);
      if (widget->isWindow() && widget->windowTitle() == "Validation") {
        show_time_ = Clock::now();
        shown_ = true;
      }
    } else if (event->type() == QEvent::Paint && shown_ && !painted_) {
      QWidget* window = static_cast<QWidget*>(object)->window();
      if (window->windowTitle() == "Validation") {
        painted_ = true;
        QTimer::singleShot(0, window, [this, window] {
          frame_time_ = Clock::now();
          auto* exit = window->findChild<QPushButton*>(
              QString::fromStdString(validation::kExit.Text()));
          if (exit == nullptr) Fail("the window has no Exit button");
          exit->click();
        });
      }
    }
    return false;
  }

 private:
  bool shown_ = false;
  bool painted_ = false;
  Clock::time_point show_time_;
  Clock::time_point frame_time_;
};

Watcher* watcher = nullptr;

int Pixels(int twips) { return ui::QtToolkit::ToPixels(twips); }

QFont FontOf(const ui::Font& font) {
  QFont qfont(QString::fromStdString(font.face));
  qfont.setPointSizeF(font.points);
  qfont.setBold(font.bold);
  return qfont;
}

void Colour(QWidget* widget, const ui::ColorSetting& setting,
            QPalette::ColorRole role) {
  if (setting.kind != ui::ColorSetting::Kind::kRgb) return;
  QPalette palette = widget->palette();
  palette.setColor(
      role, QColor(setting.rgb.red, setting.rgb.green, setting.rgb.blue));
  widget->setPalette(palette);
  if (role == QPalette::Window || role == QPalette::Base) {
    widget->setAutoFillBackground(true);
  }
}

// The buttons' pictures, decoded at the first showing and kept to the end of
// the process, as the library keeps its own: decoding them on every showing
// would charge the floor with work the library does once.
const QIcon& FloorPicture(ui::Picture picture) {
  static const QIcon* const tick = new QIcon(QPixmap(green_tick_xpm));
  static const QIcon* const cross = new QIcon(QPixmap(red_cross_xpm));
  return picture == ui::Picture::kGreenTick ? *tick : *cross;
}

// The floor's whole timed path: the business date from the settings file,
// then a dialog of plain widgets, shown modally.
void ShowFloorDialog() {
  const std::string bus_date = ReadIniValue("Temp", "BusDate", SettingsPath());
  if (!ParseBusinessDate(bus_date)) Fail("the settings file has no BusDate");
  const ui::FormLayout& layout = validation::Layout();
  QDialog dialog;
  dialog.setWindowTitle(QString::fromStdString(layout.caption));
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint);
  dialog.setFont(FontOf(layout.font));
  dialog.setFixedSize(Pixels(layout.client_width),
                      Pixels(layout.client_height));
  std::map<std::string, QWidget*> containers;
  std::map<std::string, std::vector<QWidget*>> pages;
  for (const ui::ControlLayout& control : layout.controls) {
    QWidget* parent = &dialog;
    if (!control.container.name.empty()) {
      const std::string name = control.container.Text();
      parent = control.tab_page >= 0 ? pages[name][control.tab_page]
                                     : containers[name];
    }
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ui::ControlKind::kFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Sunken);
        widget = frame;
        break;
      }
      case ui::ControlKind::kLabel: {
        auto* label =
            new QLabel(QString::fromStdString(control.caption), parent);
        label->setWordWrap(true);
        widget = label;
        break;
      }
      case ui::ControlKind::kTextField: {
        auto* edit = new QLineEdit(parent);
        if (control.max_length > 0)
          edit->setMaxLength(static_cast<int>(control.max_length));
        widget = edit;
        break;
      }
      case ui::ControlKind::kButton: {
        auto* button = new QPushButton(parent);
        button->setAutoDefault(false);
        if (control.picture != ui::Picture::kNone) {
          button->setIcon(FloorPicture(control.picture));
          button->setIconSize(QSize(48, 48));
        } else {
          button->setText(QString::fromStdString(control.caption));
        }
        widget = button;
        break;
      }
      case ui::ControlKind::kTabControl: {
        auto* box = new QWidget(parent);
        auto* bar = new QTabBar(box);
        bar->setExpanding(true);
        bar->setDrawBase(false);
        for (const std::string& tab : control.tabs)
          bar->addTab(QString::fromStdString(tab));
        bar->setGeometry(0, 0, Pixels(control.width), bar->sizeHint().height());
        auto* panel = new QFrame(box);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setGeometry(0, bar->height() - 1, Pixels(control.width),
                           Pixels(control.height) - bar->height() + 1);
        for (size_t i = 0; i < control.tabs.size(); ++i) {
          auto* page = new QWidget(box);
          page->setGeometry(0, 0, Pixels(control.width),
                            Pixels(control.height));
          page->setVisible(static_cast<int>(i) == control.selected_tab);
          pages[control.id.Text()].push_back(page);
        }
        bar->raise();
        bar->setCurrentIndex(control.selected_tab);
        widget = box;
        break;
      }
    }
    widget->setObjectName(QString::fromStdString(control.id.Text()));
    widget->setGeometry(Pixels(control.left), Pixels(control.top),
                        Pixels(control.width), Pixels(control.height));
    if (control.font) widget->setFont(FontOf(*control.font));
    const bool field = control.kind == ui::ControlKind::kTextField;
    Colour(widget, control.back_color,
           field ? QPalette::Base : QPalette::Window);
    Colour(widget, control.fore_color,
           field ? QPalette::Text : QPalette::WindowText);
    widget->setEnabled(control.enabled);
    if (!control.visible) widget->hide();
    containers[control.id.Text()] = widget;
  }
  if (auto* amount = qobject_cast<QLineEdit*>(
          containers[validation::Txt(validation::kValueToDeduct).Text()])) {
    amount->setText("12.50");
  }
  dialog.show();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
  QObject::connect(dialog.findChild<QPushButton*>(
                       QString::fromStdString(validation::kExit.Text())),
                   &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog.exec();
}

std::shared_ptr<db::Connection> store;

void ShowProjectWindow() {
  Class1 service;
  if (service.ApplyMemberDeduction(store, Currency::FromDecimalText("12.50")) !=
      "ERROR") {
    Fail("the window did not close through Exit");
  }
}

enum class Until { kShow, kFrame };

// The mean seconds from the call to the Show event or the first frame, over
// `showings` showings.
double Measure(void (*show)(), Until until, int showings) {
  double total = 0;
  for (int i = 0; i < showings; ++i) {
    watcher->Arm();
    const Clock::time_point start = Clock::now();
    show();
    if (!watcher->done()) Fail("the window was never painted");
    const Clock::time_point end =
        until == Until::kShow ? watcher->show_time() : watcher->frame_time();
    total += std::chrono::duration<double>(end - start).count();
  }
  return total / showings;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kelmacc-bench-window [--rounds=N] [--showings=N] "
               "[--seed=N]\n");
  return 2;
}

}  // namespace
}  // namespace kelmacc::bench

int main(int argc, char** argv) {
  using namespace kelmacc::bench;
  long long rounds = 40;
  long long showings = 10;
  long long seed = 1;
  if (!ReadCountOptions(argc, argv,
                        {{"--rounds", &rounds},
                         {"--showings", &showings},
                         {"--seed", &seed}})) {
    return Usage();
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  std::printf("Qt platform: %s\n", qPrintable(QGuiApplication::platformName()));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kelmacc-bench-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string settings = (dir / "kelm7Temp.ini").string();
  std::ofstream(settings) << "[Temp]\r\nBusDate=2014-03-15\r\n";
  kelmacc::internal::OverrideSettingsPathForTesting(settings);
  kelmacc::ui::SetThreadToolkit(kelmacc::ui::MakeQtToolkit());
  store = kelmacc::db::SqliteConnection::Open(
      ":memory:", kelmacc::db::SqliteConnection::Mode::kCreate);
  Watcher filter;
  watcher = &filter;
  app.installEventFilter(&filter);

  // One showing of each before timing: fonts and pictures loaded once per
  // process for both.
  filter.Arm();
  ShowProjectWindow();
  filter.Arm();
  ShowFloorDialog();

  PrintMachineState("before");
  PrintHeader("library", "floor");
  bool holds = true;
  for (const auto& [name, until] : {std::pair{"window/show", Until::kShow},
                                    std::pair{"window/frame", Until::kFrame}}) {
    holds &= PrintRow(Interleave(
                          name, rounds, seed,
                          [until = until, showings] {
                            return Measure(ShowProjectWindow, until, showings);
                          },
                          [until = until, showings] {
                            return Measure(ShowFloorDialog, until, showings);
                          }),
                      1.03);
  }
  PrintMachineState("after");
  std::filesystem::remove_all(dir);
  return holds ? 0 : 1;
}
