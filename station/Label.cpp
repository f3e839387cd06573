#include "Label.h"

#include <QDir>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <qrencode.h>

#include <memory>

namespace quorvane::station {

namespace {

constexpr double kWidthMm = 62;
constexpr double kHeightMm = 29;

struct TQrFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

// The QR code's modules as squares, in `area` (its quiet zone included).
bool DrawQrCode(QPainter &painter, const QString &text, const QRectF &area)
{
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, TQrFree> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M));
    if (!code)
        return false;
    constexpr int kQuietModules = 4;
    const int size = code->width;
    const double module = area.width() / (size + 2 * kQuietModules);
    painter.fillRect(area, Qt::white);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (code->data[y * size + x] & 1)
                painter.fillRect(QRectF(area.left() + (x + kQuietModules) * module,
                                        area.top() + (y + kQuietModules) * module, module, module),
                                 Qt::black);
        }
    }
    return true;
}

} // namespace

QString LabelText(const TLabel &label)
{
    QStringList lines{QStringLiteral("NODE ID %1").arg(label.NodeId),
                      QStringLiteral("%1 %2").arg(label.Model, label.Version)};
    if (label.Batch >= 0)
        lines << QStringLiteral("Batch %1").arg(label.Batch);
    lines << label.Date;
    return lines.join(u'\n');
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
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QSizeF(kWidthMm, kHeightMm), QPageSize::Millimeter));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(600);
        pdf.setTitle(QStringLiteral("NODE ID %1").arg(label.NodeId));
        QPainter painter(&pdf);
        const double dotsPerMm = pdf.resolution() / 25.4;
        const double height = kHeightMm * dotsPerMm;
        const QRectF code(0, 0, height, height);
        if (!DrawQrCode(painter, LabelText(label), code)) {
            error = QStringLiteral("%1: the QR code could not be made").arg(path);
            return {};
        }
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(int(3.2 * dotsPerMm));
        painter.setFont(font);
        painter.drawText(
            QRectF(height, 1.5 * dotsPerMm, kWidthMm * dotsPerMm - height, height - 3 * dotsPerMm),
            Qt::AlignLeft | Qt::AlignVCenter, LabelText(label));
    }
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return {};
    }
    return path;
}

} // namespace quorvane::station
