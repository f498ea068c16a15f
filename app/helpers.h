#pragma once
// Small helpers that the windows of every subsystem use.

#include <QString>

class QCalendarWidget;
class QWidget;

bool loadBaseStyle();
void styleCalendar(QCalendarWidget *calendar);
bool askYesNo(const QString &question, QWidget *parent);

// The style sheet every window sets: the base rules first, so that its own win.
QString windowStyleSheet(const QString &ownStyleSheet);
