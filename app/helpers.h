#pragma once
// Small helpers that the windows of every subsystem use.

#include <QString>

class QCalendarWidget;
class QTableWidget;
class QVariant;
class QWidget;

bool loadBaseStyle();
void styleCalendar(QCalendarWidget *calendar);
bool askYesNo(const QString &question, QWidget *parent);

// The identity kept in Qt::UserRole of the first cell of the table's current row (a database ID or
// an array index); false when there is no current row or that cell has no item.
bool currentRowData(const QTableWidget *table, QVariant *data, int *row = nullptr);

// The style sheet every window sets: the base rules first, so that its own win.
QString windowStyleSheet(const QString &ownStyleSheet);
