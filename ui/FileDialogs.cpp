/*
 * Runs one modal file dialog for opening or saving and returns the first selected path.
 */
#include "FileDialogs.h"

#include <QLineEdit>

namespace quorvane {

QString ChooseFile(QWidget *parent, const QString &title, const QString &folder,
                   const QString &filter, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, title, folder, filter);
    // Set before the steps below: they work on Qt's own widgets, and a native dialog has no
    // QLineEdit children to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    // A name typed without a suffix gets one: "base" is returned as "base.json".
    if (mode == QFileDialog::AcceptSave)
        dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setSidebarUrls({});
    for (QLineEdit *name : dialog.findChildren<QLineEdit *>())
        name->setCompleter(nullptr);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace quorvane
