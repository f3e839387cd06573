#include "NewsLine.h"

#include <QLabel>
#include <QTextDocument>

namespace quorvane::station {

QLabel *MakeNewsLine(QWidget *parent, const char *name)
{
    auto *line = new QLabel(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return line;
}

void ShowNewsLine(QLabel *line, const QString &text)
{
    if (text == line->accessibleName())
        return; // the same news again is no news to a screen reader
    line->setText(text);
    line->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    line->setAccessibleName(text);
}

} // namespace quorvane::station
