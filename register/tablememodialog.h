#pragma once
// Edits or shows the rows of one table field, one editor per cell by the column's type.

#include "model/records.h"

#include <QDialog>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QStringList>

namespace Ui {
class TableMemoDialog;
}

class TableMemoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TableMemoDialog(QWidget *parent = nullptr);
    ~TableMemoDialog() override;

    // Builds the columns and rows; false, after telling the operator, without columns.
    bool setTable(const QJsonArray &columnDefinitions, const QJsonArray &rows);
    void setReadOnly(bool readOnly);
    // Every row as an array of texts, one per column.
    QJsonArray rows() const;
    // An empty values list is a new row: dates start today, counters at 0.
    void addRow(int position, const QStringList &values);
    QStringList loadListValues(const QString &listId);

private slots:
    void on_buttonAddRow_clicked();
    void on_buttonRemoveRow_clicked();

private:
    Ui::TableMemoDialog *ui;
    QJsonArray columnDefinitions;
    QList<FieldType> columnTypes;
    QMap<int, QStringList> listValues;
};
