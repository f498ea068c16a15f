/*
 * Shows a table item's columns as rows of a width cell and an alignment combo, along with two
 * edits for the row range. The setters fill both the widgets and the stored copies, while editing
 * touches the widgets alone until accepting the dialog makes onDone read them back. A caller
 * therefore sets the values first and reads the getters after the dialog has closed.
 */
#include "layouts/tablelayoutdialog.h"

#include "app/helpers.h"
#include "layouts/designerfield.h"
#include "ui_tablelayoutdialog.h"

#include <QComboBox>
#include <QTableWidgetItem>

TableLayoutDialog::TableLayoutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TableLayoutDialog)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    connect(this, &QDialog::accepted, this, &TableLayoutDialog::onDone);
    connect(ui->buttonAddCol, &QPushButton::clicked, this, &TableLayoutDialog::addColumn);
    connect(ui->buttonRemoveCol, &QPushButton::clicked, this, &TableLayoutDialog::deleteColumn);
}

TableLayoutDialog::~TableLayoutDialog()
{
    delete ui;
}

void TableLayoutDialog::appendColumnRow(const QString &width, int align)
{
    const int row = ui->columnsTable->rowCount();
    ui->columnsTable->insertRow(row);
    ui->columnsTable->setItem(row, 0, new QTableWidgetItem(width));
    ui->columnsTable->setItem(row, 1, new QTableWidgetItem);
    ui->columnsTable->setCellWidget(row, 1, horizontalAlignCombo(align));
}

void TableLayoutDialog::setColumns(const QJsonArray &widths, const QJsonArray &aligns)
{
    // Dropping the old rows first lets the setter be called again without piling up columns.
    ui->columnsTable->setRowCount(0);
    // The widths decide the number of rows; an alignment missing from a shorter aligns array reads
    // as 0, which is left.
    for (int i = 0; i < widths.size(); ++i)
        appendColumnRow(QString::number(widths.at(i).toInt()), aligns.at(i).toInt());
    m_columnsWidth = widths;
    m_columnsAlign = aligns;
}

void TableLayoutDialog::setRowFrom(int row)
{
    m_rowFrom = row;
    ui->fromEdit->setText(QString::number(row));
}

void TableLayoutDialog::setRowTo(int row)
{
    m_rowTo = row;
    ui->toEdit->setText(QString::number(row));
}

void TableLayoutDialog::onDone()
{
    QJsonArray widths, aligns;
    for (int row = 0; row < ui->columnsTable->rowCount(); ++row) {
        const QTableWidgetItem *width = ui->columnsTable->item(row, 0);
        // Text that is no integer, such as the empty width of a column just added, is stored as 0.
        widths.append(width ? width->text().toInt() : 0);
        const auto *combo = qobject_cast<QComboBox *>(ui->columnsTable->cellWidget(row, 1));
        aligns.append(combo ? combo->currentIndex() : 0);
    }
    m_columnsWidth = widths;
    m_columnsAlign = aligns;
    m_rowFrom = ui->fromEdit->text().toInt();
    m_rowTo = ui->toEdit->text().toInt();
}

void TableLayoutDialog::addColumn()
{
    appendColumnRow(QString(), 0);
}

void TableLayoutDialog::deleteColumn()
{
    const int row = ui->columnsTable->currentRow();
    if (row < 0 || !ui->columnsTable->item(row, 0))
        return;
    ui->columnsTable->removeRow(row);
    // The same index now names the row that moved up, so repeated clicks delete successive
    // columns.
    ui->columnsTable->setCurrentCell(row, 0);
}
