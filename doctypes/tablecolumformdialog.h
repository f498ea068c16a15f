#pragma once
// Edits the extra options of one column of a Table field: its editor width and its value list.

#include <QDialog>
#include <QJsonObject>

namespace Ui {
class TableColumFormDialog;
}

class TableColumFormDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TableColumFormDialog(const QJsonObject &column, QWidget *parent = nullptr);
    ~TableColumFormDialog() override;

    QJsonObject column() const { return m_column; }
    void accept() override;

private:
    bool loadLists();

    Ui::TableColumFormDialog *ui;
    QJsonObject m_column;
};
