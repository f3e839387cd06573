#pragma once

#include "History.h"

#include <QDialog>

#include <optional>
#include <vector>

class QTreeWidget;

namespace quorvane {

// The writes kept in the history, newest first: each can be loaded into the fields (what it
// wrote or what it replaced) or saved as a profile.
class THistoryDialog : public QDialog
{
    Q_OBJECT
public:
    enum class TUse { Load, Save };

    THistoryDialog(std::vector<line::THistoryEntry> entries, const QString &port,
                   QWidget *parent = nullptr);

    // What the user chose, once accepted.
    const std::optional<line::TProfile> &Chosen() const { return FChosen; }
    TUse ChosenUse() const { return FUse; }

    QTreeWidget *List() const { return FList; }

private:
    void Choose(TUse use, bool replaced);

    std::vector<line::THistoryEntry> FEntries;
    QTreeWidget *FList = nullptr;
    std::optional<line::TProfile> FChosen;
    TUse FUse = TUse::Load;
};

} // namespace quorvane
