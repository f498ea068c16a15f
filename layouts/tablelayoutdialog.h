#pragma once
// Edits the columns (width and alignment) and the printed row range of one table item of a layout.

#include <QDialog>
#include <QJsonArray>

namespace Ui {
class TableLayoutDialog;
}

class TableLayoutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TableLayoutDialog(QWidget *parent = nullptr);
    ~TableLayoutDialog() override;

    void setColumns(const QJsonArray &widths, const QJsonArray &aligns);
    void setRowFrom(int row);
    void setRowTo(int row);

    QJsonArray columnsWidth() const { return m_columnsWidth; }
    QJsonArray columnsAlign() const { return m_columnsAlign; }
    int rowFrom() const { return m_rowFrom; }
    int rowTo() const { return m_rowTo; }

public slots:
    void onDone();
    void addColumn();
    void deleteColumn();

private:
    void appendColumnRow(const QString &width, int align);

    Ui::TableLayoutDialog *ui;
    // What the setters gave until the dialog is accepted, so a cancel gives them back.
    QJsonArray m_columnsWidth;
    QJsonArray m_columnsAlign;
    int m_rowFrom = 1;
    int m_rowTo = 10;
};
