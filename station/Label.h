#pragma once

#include <QSizeF>
#include <QString>

class QPrinter;

namespace quorvane::station {

// What a verified module's label says. Never the key: a label is stuck on the module for
// anyone to read.
struct TLabel {
    QString NodeId;  // "0104"
    QString Model;   // "QRF433"
    QString Version; // "V1.0"
    qint64 Batch = -1;
    QString Date; // "2026-12-17"
};

// The label's text, one fact a line; the same text is the QR code's.
QString LabelText(const TLabel &label);

// Saves the label as a PDF of 62 × 29 mm in `folder`, "NODE-0104.pdf": its text beside
// its QR code. The file's path, or empty with `error` set.
QString SaveLabelPdf(const TLabel &label, const QString &folder, QString &error);

// Whether the file at `path` reads as a PDF written to its end.
bool IsWholePdf(const QString &path);

// Prints the label on `printer`'s page, whatever its size: the label's layout scaled to
// fill it. False, with `error` set, when the printer takes nothing.
bool PrintLabel(const TLabel &label, QPrinter &printer, QString &error);

// A printer as chosen, to print on from any thread: a printer of the system's by name (empty:
// the default one) and the page it is set to, or a PDF file in its place.
struct TLabelPrinter {
    QString Name;
    QSizeF PageMm;
    QString OutputFile;
};
bool PrintLabel(const TLabel &label, const TLabelPrinter &printer, QString &error);
// Sets `printer` up as chosen: the printer, or the file, and the page, without margins.
void SetUpLabelPrinter(QPrinter &printer, const TLabelPrinter &chosen);

// The label's own size, the page a printer is set to until the user chooses another.
QSizeF LabelSizeMm();

} // namespace quorvane::station
