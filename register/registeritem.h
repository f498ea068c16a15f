#pragma once
// A register cell: sorts in the order of the platform's locale, not by code points.

#include <QTableWidgetItem>

class RegisterItem : public QTableWidgetItem
{
public:
    explicit RegisterItem(const QString &text)
        : QTableWidgetItem(text, QTableWidgetItem::UserType)
    { }
    bool operator<(const QTableWidgetItem &other) const override
    {
        return text().localeAwareCompare(other.text()) < 0;
    }
};
