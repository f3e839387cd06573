#pragma once

#include <QLabel>
#include <QString>

class QWidget;

namespace quorvane::station {

// A line of news (the journal's state, the totals, the engine's messages). Wrapping, a word
// longer than the window (a path, a database's message) is cut at its edge rather than
// widening the window past the screen; on one line, it ends in "…" where it does not fit.
// Either way the whole text is its tooltip and accessible name.
class TNewsLine : public QLabel
{
    Q_OBJECT
public:
    TNewsLine(QWidget *parent, bool oneLine);

    void SetNews(const QString &text);
    const QString &News() const { return FNews; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Elide();

    QString FNews;
    bool FOneLine;
};

TNewsLine *MakeNewsLine(QWidget *parent, const char *name, bool oneLine = false);
// The whole text goes to its tooltip and accessible name too, as plain text.
void ShowNewsLine(QLabel *line, const QString &text);

} // namespace quorvane::station
