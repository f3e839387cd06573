/*
 * Lists the kept writes and lets the user pick one side of one of them, to load or to save. Each
 * row carries its entry's index in FEntries, and that index links the current row to the entry,
 * both for enabling the buttons and in Choose. Choose leaves the picked profile in FChosen and the
 * purpose in FUse, then accepts the dialog; Close rejects it and sets neither.
 */
#include "HistoryDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvane {

THistoryDialog::THistoryDialog(std::vector<line::THistoryEntry> entries, const QString &port,
                               QWidget *parent)
    : QDialog(parent), FEntries(std::move(entries))
{
    // The parameter `entries` has been moved from by now, so the body reads FEntries.
    setObjectName(QStringLiteral("dlgHistory"));
    setWindowTitle(QStringLiteral("History of writes"));
    auto *layout = new QVBoxLayout(this);
    auto *caption = new QLabel(
        FEntries.empty() ? QStringLiteral("No write is kept yet.")
                         : QStringLiteral("The writes made to modules, newest first. Each keeps "
                                          "what it wrote and what it replaced."),
        this);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("lstHistory"));
    FList->setAccessibleName(QStringLiteral("Writes"));
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Port"),
                            QStringLiteral("Module"), QStringLiteral("Action"),
                            QStringLiteral("Changes")});
    caption->setBuddy(FList);
    QTreeWidgetItem *first = nullptr;
    // Walks from the back, as the newest entry is last: three entries give rows for indexes 2, 1,
    // 0.
    for (int i = int(FEntries.size()) - 1; i >= 0; --i) {
        const line::THistoryEntry &entry = FEntries[std::size_t(i)];
        auto *item = new QTreeWidgetItem(
            FList, {entry.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                    entry.Port, QStringLiteral("%1 %2").arg(entry.Model, entry.Version),
                    entry.Action, line::ChangesText(entry)});
        // The index and not the row number, since the two run in opposite directions. It stays
        // right only while FEntries is left unchanged.
        item->setData(0, Qt::UserRole, i);
        item->setToolTip(4, line::ChangesText(entry));
        // Keeps the first match on the way down, which is the newest write made on the given port.
        if (!first && entry.Port == port)
            first = item;
    }
    FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Falls back to the newest write where none was made on this port. With no entries
    // topLevelItem(0) is null, and no row is current.
    FList->setCurrentItem(first ? first : FList->topLevelItem(0));
    layout->addWidget(FList);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // ActionRole buttons make the box emit neither accepted() nor rejected(), so each gets its own
    // connection to Choose.
    const auto button = [&](const char *name, const QString &text, TUse use, bool replaced) {
        QPushButton *made = buttons->addButton(text, QDialogButtonBox::ActionRole);
        made->setObjectName(QString::fromLatin1(name));
        made->setEnabled(!FEntries.empty());
        connect(made, &QPushButton::clicked, this,
                [this, use, replaced] { Choose(use, replaced); });
    };
    button("btnLoadWritten", QStringLiteral("&Load what it wrote"), TUse::Load, false);
    button("btnLoadReplaced", QStringLiteral("Load what it &replaced"), TUse::Load, true);
    // A write whose module was not read first kept nothing it replaced.
    auto *replaced = findChild<QPushButton *>(QStringLiteral("btnLoadReplaced"));
    const auto followCurrent = [this, replaced] {
        const QTreeWidgetItem *item = FList->currentItem();
        // The item is tested first, as an empty list has no current one to take an index from.
        replaced->setEnabled(item &&
                             FEntries[std::size_t(item->data(0, Qt::UserRole).toInt())].Before);
    };
    connect(FList, &QTreeWidget::currentItemChanged, this, followCurrent);
    // The current row was set before the connection was made, so the first state has to be worked
    // out by hand.
    followCurrent();
    button("btnSaveWritten", QStringLiteral("&Save what it wrote as a profile…"), TUse::Save,
           false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 360);
}

void THistoryDialog::Choose(TUse use, bool replaced)
{
    const QTreeWidgetItem *item = FList->currentItem();
    if (!item)
        return;
    const line::THistoryEntry &entry = FEntries[std::size_t(item->data(0, Qt::UserRole).toInt())];
    if (replaced && !entry.Before)
        return; // its button is disabled
    // Both results are stored before accept(), which ends the dialog and lets its caller go on.
    FChosen = replaced ? *entry.Before : entry.Written;
    FUse = use;
    accept();
}

} // namespace quorvane
