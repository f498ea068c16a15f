#pragma once
// Small helpers that the windows of every subsystem use.

#include <QString>

class QCalendarWidget;
class QTableWidget;
class QVariant;
class QWidget;

// Loads the base style sheet. Its colour rules would also draw every line edit's placeholder in the
// colour of typed text, so an empty field looked filled: from now on placeholders are drawn at half
// opacity, as the register window's palette has them.
bool loadBaseStyle();
void styleCalendar(QCalendarWidget *calendar);
bool askYesNo(const QString &question, QWidget *parent);
// A critical box titled "Ошибка" with the text and the single button OK.
void showError(const QString &text, QWidget *parent);

// The identity kept in Qt::UserRole of the first cell of the table's current row (a database ID or
// an array index); false when there is no current row or that cell has no item.
bool currentRowData(const QTableWidget *table, QVariant *data, int *row = nullptr);

// The style sheet every window sets: the base rules first, so that its own win.
QString windowStyleSheet(const QString &ownStyleSheet);
