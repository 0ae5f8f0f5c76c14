// The application object, the modal loop of each window and the toolkit's
// functions; the windows themselves are QtWindow (qt_window.h).
#include "kelmacc/ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/ui/qt/qt_window.h"

namespace kelmacc::ui {
namespace qt {

// Only the regular face: the bold face of Debian's fonts-wine is drawn at
// regular weight by Qt, so bold text is Qt's emboldened regular face, which
// keeps Tahoma's metrics.
constexpr const char* kTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

Error ToolkitError(const std::string& text) {
  return Error(kToolkitError, text);
}

namespace {

std::vector<QDialog*>& OpenWindowList() {
  static std::vector<QDialog*> windows;
  return windows;
}

// The window below a nested window or box that has closed takes the
// keyboard again, as the owner of a closed modal window does on Windows;
// platforms without a window manager (offscreen) would leave no window
// active.
void ActivateInnermost() {
  const std::vector<QDialog*>& open = OpenWindowList();
  if (open.empty()) return;
  static_cast<QtWindow*>(open.back())->Reactivate();
}

// The application object of a host that has none; it lives as long as the
// process, like the host's own would.
void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform == nullptr || *platform == '\0') &&
        std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
      throw ToolkitError(
          "No display to show windows on: set DISPLAY, WAYLAND_DISPLAY or "
          "QT_QPA_PLATFORM");
    }
    static int argc = 1;
    static char name[] = "kelmacc";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    throw ToolkitError(
        "The host's Qt application object is not a QApplication: windows "
        "cannot be shown");
  }
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    throw ToolkitError(
        "Windows can only be shown on the thread that owns the Qt application "
        "object");
  }
  static bool fonts_checked = false;
  if (!fonts_checked) {
    fonts_checked = true;
    if (!QFontDatabase::families().contains("Tahoma") &&
        QFile::exists(kTahomaFile)) {
      QFontDatabase::addApplicationFont(kTahomaFile);
    }
  }
}

}  // namespace

void QtWindow::Open() {
  // Modal from the start, as a modal window is on Windows: the windows
  // beneath take no input (clicks, the close box, keys) and are not
  // activated while it is open. The modality must be set before the
  // window is shown: exec() on a window already shown leaves the window
  // system's modality as it was, and the window beneath takes clicks.
  setWindowModality(Qt::ApplicationModal);
  show();
  activateWindow();
  if (state_.layout().centered) {
    // The frame (title bar and border included) is centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // The focus a window opens with arrives as if by the Tab key.
  focus_reason_ = Qt::TabFocusReason;
  state_.FocusFirstInTabOrder();
  PaintFocus();
  focus_reason_ = Qt::OtherFocusReason;
  exec();
}
}  // namespace qt

using qt::ActivateInnermost;
using qt::EnsureApplication;
using qt::OpenWindowList;

QtToolkit::QtToolkit() { EnsureApplication(); }

namespace {

constexpr int kTwipsPerInch = 1440;

double LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
}
}  // namespace

int QtToolkit::ToPixels(int twips) {
  return static_cast<int>(std::lround(twips * LogicalDpi() / kTwipsPerInch));
}

int QtToolkit::ToTwips(int pixels) {
  return static_cast<int>(std::lround(pixels * kTwipsPerInch / LogicalDpi()));
}

void QtToolkit::ShowModal(const FormLayout& layout, FormHandler& handler) {
  EnsureApplication();
  qt::QtWindow window(layout, handler);
  DeliverLoad(handler, window.state());
  if (window.state().unloaded()) return;
  OpenWindowList().push_back(&window);
  struct Pop {
    ~Pop() {
      OpenWindowList().pop_back();
      ActivateInnermost();
    }
  } pop;
  window.Open();
}

void QtToolkit::ShowMessageBox(std::string_view text) {
  EnsureApplication();
  // Owned by the innermost open window, which stays open behind it.
  const std::vector<QDialog*>& open = OpenWindowList();
  {
    QMessageBox box(
        QMessageBox::NoIcon, QString(),
        QString::fromUtf8(text.data(), static_cast<int>(text.size())),
        QMessageBox::Ok, open.empty() ? nullptr : open.back());
    box.setObjectName("MessageBox");
    box.exec();
  }
  // Once the box is gone, its owner takes the keyboard again.
  ActivateInnermost();
}

std::vector<QDialog*> QtToolkit::OpenWindows() { return OpenWindowList(); }

QWidget* QtToolkit::ControlWidget(QDialog* window, const ControlId& id) {
  return window->findChild<QWidget*>(QString::fromStdString(id.Text()));
}

std::shared_ptr<Toolkit> MakeQtToolkit() {
  return std::make_shared<QtToolkit>();
}

}  // namespace kelmacc::ui
