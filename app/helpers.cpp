#include "app/helpers.h"

#include "app/globals.h"

#include <QCalendarWidget>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCharFormat>
#include <QToolButton>

bool loadBaseStyle()
{
    QFile file(QStringLiteral(":/res/baseStyle.css"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    baseStyleSheet = QString::fromUtf8(file.readAll());
    file.close();
    return true;
}

void styleCalendar(QCalendarWidget *calendar)
{
    QTextCharFormat header;
    header.setForeground(Qt::white);
    header.setBackground(Qt::lightGray);
    calendar->setHeaderTextFormat(header);
    calendar->setFixedSize(400, 300);
    calendar->setStyleSheet(
        QStringLiteral("border: none; background: #B8C7FF;                             "
                       "font-family: Roboto;                             "
                       "font-style: normal;font-weight: normal;                             "
                       "font-size: 12px;"));
    for (const char *name : { "qt_calendar_prevmonth", "qt_calendar_nextmonth" }) {
        if (auto *button = calendar->findChild<QToolButton *>(QLatin1String(name)))
            button->setIconSize(QSize(32, 32));
    }
}

bool askYesNo(const QString &question, QWidget *parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Tavril"));
    box.setText(question);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Нет"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
}

QString windowStyleSheet(const QString &ownStyleSheet)
{
    return baseStyleSheet + QStringLiteral("\r\n") + ownStyleSheet;
}

bool currentRowData(const QTableWidget *table, QVariant *data, int *row)
{
    const int current = table->currentRow();
    const QTableWidgetItem *first = current < 0 ? nullptr : table->item(current, 0);
    if (!first)
        return false;
    *data = first->data(Qt::UserRole);
    if (row)
        *row = current;
    return true;
}
