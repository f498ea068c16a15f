#pragma once
// The button that stands for a table field in a field table; it carries the columns and rows.

#include <QJsonArray>
#include <QPushButton>

class TavrilTableButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TavrilTableButton(QWidget *parent = nullptr);

    QJsonArray columns;
    QJsonArray rows;
};
