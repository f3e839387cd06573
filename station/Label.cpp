/*
 * Draws a label, a QR code beside the same text, and delivers it as a PDF file or a print job.
 * SaveLabelPdf and PrintLabel set up the device and its scale, then both leave the drawing to
 * PaintLabel, which works in device pixels derived from millimetres, so a layout change reaches
 * both. Failures are told through the error string, which is left untouched on success. A saved
 * file is committed first, then reopened by IsWholePdf before its path is returned.
 */
#include "Label.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace quorvane::station {

namespace {

constexpr double kWidthMm = 62;
constexpr double kHeightMm = 29;

// libqrencode allocates the code, so its own QRcode_free must release it, not delete.
struct TQrFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

// The QR code's modules as squares, in `area` (its quiet zone included).
bool DrawQrCode(QPainter &painter, const QString &text, const QRectF &area)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library choose the smallest code that holds the bytes; null means that
    // none could be made.
    const std::unique_ptr<QRcode, TQrFree> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M));
    if (!code)
        return false;
    constexpr int kQuietModules = 4;
    const int size = code->width;
    // The quiet zone counts on both sides: a code 29 modules wide divides the width by 37.
    const double module = area.width() / (size + 2 * kQuietModules);
    painter.fillRect(area, Qt::white);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Only the lowest bit says dark or light; the higher ones describe the module's role
            // in the code.
            if (code->data[y * size + x] & 1)
                painter.fillRect(QRectF(area.left() + (x + kQuietModules) * module,
                                        area.top() + (y + kQuietModules) * module, module, module),
                                 Qt::black);
        }
    }
    return true;
}

// The label in `page` (device pixels, `dotsPerMm` of them a millimetre, the label's own
// proportions): its QR code on the left, its text beside it.
bool PaintLabel(QPainter &painter, const TLabel &label, const QRectF &page, double dotsPerMm)
{
    const double height = page.height();
    const QRectF code(page.topLeft(), QSizeF(height, height));
    if (!DrawQrCode(painter, LabelText(label), code))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    // Sized in device pixels, so the text scales with the code: at 600 dpi, or 23.62 dots a
    // millimetre, it is 75 pixels.
    font.setPixelSize(int(3.2 * dotsPerMm));
    painter.setFont(font);
    painter.drawText(QRectF(page.left() + height, page.top() + 1.5 * dotsPerMm,
                            page.width() - height, height - 3 * dotsPerMm),
                     Qt::AlignLeft | Qt::AlignVCenter, LabelText(label));
    return true;
}

} // namespace

QSizeF LabelSizeMm()
{
    return {kWidthMm, kHeightMm};
}

QString LabelText(const TLabel &label)
{
    QStringList lines{QStringLiteral("NODE ID %1").arg(label.NodeId),
                      QStringLiteral("%1 %2").arg(label.Model, label.Version)};
    // A negative batch means none, and its line is left out of text and code alike; batch 0 is
    // printed.
    if (label.Batch >= 0)
        lines << QStringLiteral("Batch %1").arg(label.Batch);
    lines << label.Date;
    return lines.join(u'\n');
}

bool IsWholePdf(const QString &path)
{
    QFile file(path);
    // The minimum size also keeps the seek to 32 bytes before the end inside the file.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64)
        return false;
    const QByteArray start = file.read(5);
    file.seek(file.size() - 32);
    return start == "%PDF-" && file.read(32).contains("%%EOF");
}

QString SaveLabelPdf(const TLabel &label, const QString &folder, QString &error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("NODE-%1.pdf").arg(label.NodeId));
    // Written whole or not at all: a printer watching the folder never takes half a label.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return {};
    }
    {
        // This scope must close before the commit: the painter goes first, then the writer, so
        // that the PDF's closing part is in the file.
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QSizeF(kWidthMm, kHeightMm), QPageSize::Millimeter));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Set before the painter starts, since the scale below is read from it: 62 mm come to
        // about 1465 dots.
        pdf.setResolution(600);
        pdf.setTitle(QStringLiteral("NODE ID %1").arg(label.NodeId));
        QPainter painter(&pdf);
        const double dotsPerMm = pdf.resolution() / 25.4;
        if (!PaintLabel(painter, label, QRectF(0, 0, kWidthMm * dotsPerMm, kHeightMm * dotsPerMm),
                        dotsPerMm)) {
            error = QStringLiteral("%1: the QR code could not be made").arg(path);
            // Leaving without a commit discards what was written; an earlier file of this name
            // stays as it was.
            return {};
        }
    }
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return {};
    }
    // Read back before it is called made: a full disk has left empty files behind a
    // commit that said nothing.
    if (!IsWholePdf(path)) {
        QFile::remove(path);
        error = QStringLiteral("%1: the file was not written whole (is the disk full?)").arg(path);
        return {};
    }
    return path;
}

bool PrintLabel(const TLabel &label, QPrinter &printer, QString &error)
{
    printer.setDocName(QStringLiteral("NODE ID %1").arg(label.NodeId));
    QPainter painter;
    if (!painter.begin(&printer)) {
        error = printer.printerName().isEmpty()
                    ? QStringLiteral("the default printer takes no label (is there one?)")
                    : QStringLiteral("the printer %1 takes no label").arg(printer.printerName());
        return false;
    }
    // Scaled to the page the printer has, its proportions kept: a label roll of another
    // size still gets the whole code and text.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The smaller scale wins, so neither side overflows: 2000 by 1160 pixels would allow 32.26 and
    // 40 dots a millimetre, and 32.26 is used.
    const double dotsPerMm = std::min(page.width() / kWidthMm, page.height() / kHeightMm);
    // The painter's origin is the paint rectangle's corner.
    const QRectF area(0, 0, kWidthMm * dotsPerMm, kHeightMm * dotsPerMm);
    if (!PaintLabel(painter, label, area, dotsPerMm)) {
        painter.end();
        error = QStringLiteral("the QR code could not be made");
        return false;
    }
    if (!painter.end()) {
        error = QStringLiteral("the printer %1 did not take the label").arg(printer.printerName());
        return false;
    }
    return true;
}

void SetUpLabelPrinter(QPrinter &printer, const TLabelPrinter &chosen)
{
    if (!chosen.Name.isEmpty())
        printer.setPrinterName(chosen.Name);
    if (!chosen.OutputFile.isEmpty())
        printer.setOutputFileName(chosen.OutputFile);
    printer.setPageSize(QPageSize(chosen.PageMm, QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // Full page makes the paint rectangle the whole sheet, which the scale in PrintLabel is then
    // worked out from.
    printer.setFullPage(true);
}

bool PrintLabel(const TLabel &label, const TLabelPrinter &chosen, QString &error)
{
    QPrinter printer(QPrinter::HighResolution);
    SetUpLabelPrinter(printer, chosen);
    if (!printer.isValid()) {
        error = QStringLiteral("the printer %1 is not there").arg(chosen.Name);
        return false;
    }
    return PrintLabel(label, printer, error);
}

} // namespace quorvane::station
