/*
 * Prints text lines one below another through a QPainter that stays active on one QPrinter from
 * construction until the document ends. The constructor chooses between the default printer and a
 * PDF file, then begins painting. A font size set on the painter holds for the lines printed after
 * it, and y_ carries the position from line to line.
 */
#include "kelmacc/tools/printer_test/qt_system_printer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "kelmacc/base/error.h"

namespace kelmacc::printer_test {
namespace {

Error PrinterError(const std::string& text) {
  return Error(kPathFileAccessError, text);
}

}  // namespace

QtSystemPrinter::QtSystemPrinter(const std::string& pdf_file) {
  if (pdf_file.empty()) {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
      throw PrinterError(
          "No system printer is set up (there is no default "
          "printer)");
    }
    printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  } else {
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(QString::fromStdString(pdf_file));
  }
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(printer_.get())) {
    throw PrinterError(
        "The system printer could not start a document on " +
        (pdf_file.empty() ? printer_->printerName().toStdString() : pdf_file));
  }
}

QtSystemPrinter::~QtSystemPrinter() {
  // A document that was not ended is not sent.
  if (painter_ && painter_->isActive()) {
    // The abort comes first: ending the painter while the job is still live would finish it
    // normally.
    printer_->abort();
    painter_->end();
  }
}

void QtSystemPrinter::SetFontSize(double points) {
  QFont font = painter_->font();
  font.setPointSizeF(points);
  painter_->setFont(font);
}

void QtSystemPrinter::PrintLine(std::string_view text) {
  // Measured against the printer, so ascent and spacing are in its pixels and not the screen's.
  // drawText takes the baseline, hence the ascent added to y_.
  const QFontMetricsF metrics(painter_->font(), printer_.get());
  painter_->drawText(
      QPointF(0, y_ + metrics.ascent()),
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  y_ += metrics.lineSpacing();
}

void QtSystemPrinter::EndDoc() {
  if (!painter_->end()) {
    throw PrinterError("The system printer could not finish the document");
  }
}

}  // namespace kelmacc::printer_test
