// The system printer through Qt, printing to a PDF file whose text and font
// size poppler reads back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontInfo>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "kelmacc/base/error.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/qt_system_printer.h"
#include "kelmacc/tools/printer_test/receipt.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "kelmacc/ui/qt/qt_toolkit.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace kelmacc::printer_test {
namespace {

// Runs the command through the shell and returns its standard output. The exit status is not
// looked at: a tool that cannot run gives empty or short text, and the caller's search then fails.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  // fread returns 0 at the end of the output or on an error. The buffer is not NUL-terminated, so
  // exactly n bytes are appended.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  pclose(pipe);
  return text;
}

class QtPrinterTest : public ::testing::Test {
 protected:
  // The toolkit is gone when SetUp returns, but the application object it brought up stays for the
  // tests, which go on to use QApplication and printing.
  void SetUp() override { ui::QtToolkit toolkit; }  // the application object
  testing::TempDir dir_;
};

TEST_F(QtPrinterTest, Command4PrintsTheLongSampleAt15PointsInThePrintersFace) {
  const std::string pdf = dir_.File("page.pdf");
  // Form1 itself runs headless here; only the printer behind its button is the Qt one.
  auto toolkit = std::make_shared<ui::HeadlessToolkit>();
  ui::SetThreadToolkit(toolkit);
  PrinterTestWindow window(dir_.File("lp1"), [pdf] {
    return std::make_unique<QtSystemPrinter>(pdf);
  });
  toolkit->QueueClick(kPrintLine);
  toolkit->Queue([](ui::HeadlessWindow& w) { w.CloseBySystem(); });
  window.Show();
  // Cleared before the checks, so an ASSERT that leaves the test early cannot leave the toolkit
  // set for the next one.
  ui::SetThreadToolkit(nullptr);
  EXPECT_TRUE(toolkit->message_boxes().empty());

  const std::string text = Output("pdftotext -enc UTF-8 '" + pdf + "' -");
  EXPECT_NE(text.find(std::string(kLongSampleUtf8)), std::string::npos) << text;
  // pdftohtml at zoom 1 gives each font's size in points.
  const std::string xml =
      Output("pdftohtml -xml -stdout -i -q -zoom 1 '" + pdf + "'");
  // The match holds iterators into xml, so xml must stay alive and unchanged while size is read.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(xml, size, std::regex("size=\"([0-9.]+)\"")))
      << xml;
  EXPECT_EQ(size[1], "15") << xml;
  const std::string fonts = Output("pdffonts '" + pdf + "'");
  // The face is the printer's current one, left as it was.
  const std::string face =
      QFontInfo(QApplication::font()).family().toStdString();
  // Font names in a PDF are written without spaces, so a face such as "DejaVu Sans" is looked for
  // as "DejaVuSans". A substring search also accepts a subset prefix before the name.
  EXPECT_NE(fonts.find(std::regex_replace(face, std::regex(" "), "")),
            std::string::npos)
      << "face " << face << " in\n"
      << fonts;
}

TEST_F(QtPrinterTest, Form1OnTheQtWindows) {
  auto toolkit = std::make_shared<ui::QtToolkit>();
  ui::SetThreadToolkit(toolkit);
  // The factory may return null because this test never presses the print button.
  PrinterTestWindow window(dir_.File("lp1"),
                           [] { return std::unique_ptr<SystemPrinter>(); });
  // Proves that the timer's checks ran; without it the test could pass having looked at nothing.
  bool checked = false;
  QObject context;
  // Queued before Show, which blocks until the window closes. The zero timer fires once the event
  // loop runs, when Form1 is already open.
  QTimer::singleShot(0, &context, [&] {
    QDialog* w = ui::QtToolkit::OpenWindows().back();
    EXPECT_EQ(w->windowTitle(), "Form1");
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w->focusWidget()->objectName(), "Command2");
    for (const ui::ControlLayout& c : Form1Layout().controls) {
      auto* button =
          qobject_cast<QPushButton*>(ui::QtToolkit::ControlWidget(w, c.id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text().toStdString(), c.caption);
      EXPECT_EQ(button->geometry(), QRect(ui::QtToolkit::ToPixels(c.left),
                                          ui::QtToolkit::ToPixels(c.top),
                                          ui::QtToolkit::ToPixels(c.width),
                                          ui::QtToolkit::ToPixels(c.height)));
      // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter would then
      // press the focused one.
      EXPECT_FALSE(button->autoDefault());
    }
    std::filesystem::create_directories(KELMACC_SCREENSHOT_DIR);
    EXPECT_TRUE(w->grab().save(KELMACC_SCREENSHOT_DIR "/Form1.png"));
    checked = true;
    w->close();  // its close box
  });
  window.Show();
  ui::SetThreadToolkit(nullptr);
  EXPECT_TRUE(checked);
}

TEST_F(QtPrinterTest, ADocumentThatCannotStartIsAnError) {
  // Constructing the printer is enough to fail, since the parent directories of the PDF do not
  // exist; no line is printed.
  const Error e = kelmacc::testing::ErrorOf(
      [&] { QtSystemPrinter printer(dir_.File("no/such/dir/page.pdf")); });
  EXPECT_NE(e.description().find("could not start"), std::string::npos);
}

}  // namespace
}  // namespace kelmacc::printer_test
