/*
 * Shows news in a label that wraps or is cut to one line, and keeps the whole text apart from the
 * drawn one so that each resize cuts it afresh.
 */
#include "NewsLine.h"

#include <QTextDocument>

namespace quorvane::station {

TNewsLine::TNewsLine(QWidget *parent, bool oneLine) : QLabel(parent), FOneLine(oneLine)
{
    setWordWrap(!oneLine);
    setTextFormat(Qt::PlainText);
    // With the width ignored, a long text's size hint cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TNewsLine::SetNews(const QString &text)
{
    FNews = text;
    if (FOneLine)
        Elide();
    else
        setText(text);
}

void TNewsLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (FOneLine)
        Elide();
}

void TNewsLine::Elide()
{
    QString line = FNews;
    line.replace(u'\n', u' ');
    setText(fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, contentsRect().width())));
}

TNewsLine *MakeNewsLine(QWidget *parent, const char *name, bool oneLine)
{
    auto *line = new TNewsLine(parent, oneLine);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

void ShowNewsLine(QLabel *line, const QString &text)
{
    // Compared with the accessible name because that holds the whole text, while text() may hold
    // the shortened line.
    if (text == line->accessibleName())
        return; // the same news again is no news to a screen reader
    if (auto *news = qobject_cast<TNewsLine *>(line))
        news->SetNews(text);
    else
        line->setText(text);
    line->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    line->setAccessibleName(text);
}

} // namespace quorvane::station
