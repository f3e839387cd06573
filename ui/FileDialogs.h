#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace quorvane {

// A file chosen in Qt's own dialog, without the completer's list that pops up at each key
// typed and without the side bar: each is a burst of events that a screen reader falls
// behind on. Empty where the user cancelled.
QString ChooseFile(QWidget *parent, const QString &title, const QString &folder,
                   const QString &filter, QFileDialog::AcceptMode mode);

} // namespace quorvane
