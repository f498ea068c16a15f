/*
 * Shows one column's JSON options in a dialog and writes the choice back to a copy of them. The
 * constructor fills the list combo box first, because a stored list ID can be matched only against
 * loaded entries, then presets the width and the list. accept() updates m_column, which the caller
 * reads through column(); after a cancel it still holds the options as passed in.
 */
#include "doctypes/tablecolumformdialog.h"

#include "app/helpers.h"
#include "model/records.h"
#include "ui_tablecolumformdialog.h"

#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A list's ID against a stored "listID": decimal text (or a number) compared as numbers.
bool sameListId(const QVariant &itemData, const QJsonValue &stored)
{
    bool ok = false;
    const qlonglong id = itemData.toLongLong(&ok);
    if (!ok)
        return false;
    if (stored.isString()) {
        // The second parse reuses ok: " 12 " matches ID 12 once trimmed, while "12a" fails to
        // parse and matches nothing.
        const qlonglong storedId = stored.toString().trimmed().toLongLong(&ok);
        return ok && storedId == id;
    }
    return stored.isDouble() && stored.toDouble() == static_cast<double>(id);
}

} // namespace

TableColumFormDialog::TableColumFormDialog(const QJsonObject &column, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TableColumFormDialog)
    , m_column(column)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    loadLists();

    const QJsonValue width = m_column.value(QStringLiteral("edtColumnW"));
    // Any number outside the spin box's range opens at its nearer end, also one beyond int.
    bool isNumber = false;
    // A missing width counts as -1, and text that is no number as 0, before the bounds apply.
    const qlonglong number
        = (width.isString() ? width.toString() : QStringLiteral("-1")).toLongLong(&isNumber);
    ui->spinBoxWidthInEditor->setValue(int(qBound<qlonglong>(
        ui->spinBoxWidthInEditor->minimum(), isNumber ? number : 0, ui->spinBoxWidthInEditor->maximum())));

    const QJsonValue listId = m_column.value(RecordKey::listId);
    // "Нет" (index 0) stands for no list and stays current when nothing matches.
    if (!listId.isUndefined()) {
        for (int i = 1; i < ui->comboBoxList->count(); ++i) {
            if (sameListId(ui->comboBoxList->itemData(i), listId)) {
                ui->comboBoxList->setCurrentIndex(i);
                break;
            }
        }
    }
}

TableColumFormDialog::~TableColumFormDialog()
{
    delete ui;
}

void TableColumFormDialog::accept()
{
    // insert replaces just this key, so options the dialog does not show survive the edit.
    m_column.insert(QStringLiteral("edtColumnW"), QString::number(ui->spinBoxWidthInEditor->value()));
    const QVariant list = ui->comboBoxList->currentData();
    // "Нет" was added without item data, so its currentData is invalid; that choice drops the key
    // instead of storing an ID of 0.
    if (!list.isValid())
        m_column.remove(RecordKey::listId);
    else
        m_column.insert(RecordKey::listId, QString::number(list.toLongLong()));
    QDialog::accept();
}

bool TableColumFormDialog::loadLists()
{
    ui->comboBoxList->clear();
    ui->comboBoxList->addItem(QStringLiteral("Нет"));

    QSqlQuery query;
    if (!query.prepare(QStringLiteral("SELECT ID, LIST_NAME FROM lists")) || !query.exec()) {
        showError(QStringLiteral("Ошибка SQL (lists): ") + query.lastError().text(), this);
        return false;
    }
    while (query.next())
        ui->comboBoxList->addItem(query.value(1).toString(), query.value(0).toLongLong());
    return true;
}
