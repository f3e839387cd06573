#pragma once

#include <QAccessible>

#include <functional>

class QComboBox;
class QLineEdit;
class QWidget;

namespace quorvane {

// What screen readers need beyond Qt's own accessible interfaces: lists that give their
// value as text, text fields whose boundary queries always end, and widgets that take the
// role they play (a coloured panel is a pane, not a frame). Idempotent; call it after the
// application object exists and before the first widget is queried.
void InstallAccessibleInterfaces();

// Drops the widget's accessible interface: the next query makes a new one, which assistive
// technology reads afresh (its role included) instead of what it kept of the old one.
void ForgetAccessibleInterface(QWidget *widget);

// Drops the widget's accessible interface and, where it has the focus, tells the focus
// again: a screen reader reads it as a new object, whole (its role included), instead of
// what it kept of the old one.
void TellFocusAfresh(QWidget *widget);

// Exposes the widget with this role instead of its class's own.
void SetAccessibleRole(QWidget *widget, QAccessible::Role role);

// Reports the widget (one given a role by SetAccessibleRole) as busy or no longer busy.
void SetBusy(QWidget *widget, bool busy);

// Keeps a widget's text from being read where the screen reader hears it another way.
void HideFromScreenReaders(QWidget *widget);

// A list's new value is told as its text arriving selected, which Orca reads out while the
// list has the focus; `spoken`, given, says more than the value ("21, 435.92 MHz").
void AnnounceValueChanges(QComboBox *list, std::function<QString()> spoken = {});

// A read-only field reached while empty is heard (its name, role and "blank") instead of
// passed in silence.
void SpeakWhenEmpty(QLineEdit *field);

// Shows a notification again so that screen readers speak it: they present a notification
// when it appears, not when its text changes.
void Announce(QWidget *notification);

// The unit of text of the given kind that holds `offset`, as [start, end). A field holds one
// line, so a line, sentence or paragraph is the whole text. Bounded by the text's length.
struct TTextUnit {
    int Start = 0;
    int End = 0;
};
TTextUnit TextUnitAt(const QString &text, int offset, QAccessible::TextBoundaryType type);
TTextUnit TextUnitBefore(const QString &text, int offset, QAccessible::TextBoundaryType type);
TTextUnit TextUnitAfter(const QString &text, int offset, QAccessible::TextBoundaryType type);

} // namespace quorvane
