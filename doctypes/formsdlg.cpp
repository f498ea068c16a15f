/*
 * Edits document types and value lists in the database, in two pairs of tables: selecting a form
 * shows its fields, selecting a list shows its items. Fields and items are arrays inside a JSON
 * column of the selected record, whose ID is remembered in currentFormId or currentListId. Changes
 * to an array go through changeJsonArray with a callback that alters it, and the object that comes
 * back refills the detail table. Rows carry their key under Qt::UserRole: a database ID in the
 * forms and lists tables, an array index in the fields and items tables.
 */
#include "doctypes/formsdlg.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "doctypes/fieldeditdlg.h"
#include "doctypes/formeditdlg.h"
#include "model/dbutil.h"
#include "model/jsonarraycolumn.h"
#include "model/records.h"
#include "ui_formsdlg.h"

#include <QJsonArray>
#include <QSignalBlocker>
#include <QSqlQuery>

namespace {

// The database table, its JSON column, the key of the array inside that JSON, and the placeholder
// the new text is bound to.
const JsonArrayColumn formFields { QStringLiteral("forms"), QStringLiteral("FIELDS"), RecordKey::fields,
    QStringLiteral(":Fields") };
const JsonArrayColumn listItemsColumn { QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"),
    RecordKey::items, QStringLiteral(":Items") };

// Asks, deletes the record of the table's current row, and selects the row that took its
// place (none when it was the last).
void deleteCurrentRow(QWidget *parent, QTableWidget *table, const QString &question, const QString &statement,
    const char *failure)
{
    QVariant id;
    int row = -1;
    if (!currentRowData(table, &id, &row))
        return;
    // The ID and row were taken before this question opens, so the record deleted is the one that
    // was current when the user asked.
    if (!askYesNo(question, parent))
        return;
    QSqlQuery query;
    // The result of prepare is kept and tested with exec below, so a failure of either ends in the
    // same log entry and the table row stays.
    const bool prepared = query.prepare(statement);
    query.bindValue(QStringLiteral(":Id"), id);
    if (!prepared || !query.exec()) {
        logDriverError(failure, query);
        return;
    }
    // The row is removed only after the database has deleted the record, so a failed statement
    // leaves the display in step with it.
    table->removeRow(row);
    // Removing row 1 of 3 leaves 2 rows, and the former row 2 is now row 1 and gets selected.
    // Removing row 2 of 3 leaves no row 2, so the selection is cleared instead of moving to the
    // row above.
    if (row < table->rowCount()) {
        table->setCurrentCell(row, 0);
    } else {
        table->setCurrentItem(nullptr);
        table->clearSelection();
    }
}

// Bundles the callback with the log messages for the stages of changeJsonArray. The callback
// alters the array in place and returns true, or returns false to decline the change. The messages
// are read as Latin-1, so they must not hold Cyrillic text.
JsonArrayChange arrayChange(std::function<bool(QJsonArray &)> apply, const char *selectFailed,
    const char *notAnObject, const char *updateFailed)
{
    JsonArrayChange change;
    change.apply = std::move(apply);
    change.selectFailed = QString::fromLatin1(selectFailed);
    change.notAnObject = QString::fromLatin1(notAnObject);
    change.updateFailed = QString::fromLatin1(updateFailed);
    return change;
}

// Element i of the array, unless the table row no longer matches what is stored.
bool inRange(const QJsonArray &array, int i)
{
    return i >= 0 && i < array.size();
}

} // namespace

// Both IDs start at -1 and keep that value until a row of the matching table is first selected.
FormsDlg::FormsDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FormsDlg)
    , currentFormId(-1)
    , currentListId(-1)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));

    ui->formsWidget->setColumnWidth(0, 128);
    ui->fieldsWidget->setColumnWidth(0, 64);
    ui->fieldsWidget->setColumnWidth(1, 64);

    connect(ui->addFrmBtn, &QToolButton::clicked, this, &FormsDlg::addForm);
    connect(ui->delFrmBtn, &QToolButton::clicked, this, &FormsDlg::deleteForm);
    connect(ui->fldAddBtn, &QToolButton::clicked, this, &FormsDlg::addField);
    connect(ui->fldDelBtn, &QToolButton::clicked, this, &FormsDlg::deleteField);
    connect(ui->formsWidget, &QTableWidget::itemSelectionChanged, this, &FormsDlg::selChange);
    connect(ui->formsWidget, &QTableWidget::doubleClicked, this, &FormsDlg::editForm);
    connect(ui->fieldsWidget, &QTableWidget::doubleClicked, this, &FormsDlg::editField);
    connect(ui->addListBtn, &QToolButton::clicked, this, &FormsDlg::addList);
    connect(ui->delListBtn, &QToolButton::clicked, this, &FormsDlg::deleteList);
    connect(ui->listItemAddBtn, &QToolButton::clicked, this, &FormsDlg::addItem);
    connect(ui->listItemDelBtn, &QToolButton::clicked, this, &FormsDlg::deleteItem);
    connect(ui->listsWidget, &QTableWidget::itemSelectionChanged, this, &FormsDlg::listSelChange);
    // itemChanged also fires when code sets an item, not just when the user types. Code that fills
    // the lists or items table therefore blocks that table's signals.
    connect(ui->listsWidget, &QTableWidget::itemChanged, this, &FormsDlg::editList);
    connect(ui->itemsWidget, &QTableWidget::itemChanged, this, &FormsDlg::editItem);

    loadForms();
    loadLists();
}

FormsDlg::~FormsDlg()
{
    delete ui;
}

// ---- filling the tables

void FormsDlg::loadForms()
{
    QTableWidget *table = ui->formsWidget;
    table->setRowCount(0);
    QSqlQuery query;
    // Columns are read by position below: 0 is the ID, 1 the short name, 2 the full name. Changing
    // the column order of the forms table would break this, whereas loadLists reads by column
    // name.
    if (!query.exec(QStringLiteral("SELECT * FROM forms;"))) {
        logDriverError("Unable to execute select query", query);
        return;
    }
    while (query.next()) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto *name = new QTableWidgetItem(query.value(1).toString());
        // The ID rides on the item in column 0, where selecting, editing and deleting look for the
        // record.
        name->setData(Qt::UserRole, query.value(0));
        table->setItem(row, 0, name);
        table->setItem(row, 1, new QTableWidgetItem(query.value(2).toString()));
    }
}

void FormsDlg::loadLists()
{
    QTableWidget *table = ui->listsWidget;
    // Only the operator's own edits rename a list, never the editor's filling.
    const QSignalBlocker blocker(table);
    // The blocker silences the widget's own signals, not those of its model, so the view still
    // follows the new rows.
    table->setRowCount(0);
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT * FROM lists;"))) {
        logDriverError("Unable to execute select query", query);
        return;
    }
    while (query.next()) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto *name = new QTableWidgetItem(query.value(QStringLiteral("LIST_NAME")).toString());
        name->setData(Qt::UserRole, query.value(QStringLiteral("ID")));
        table->setItem(row, 0, name);
    }
}

// Refills the whole table from the object's array. A missing or wrongly typed key gives an empty
// array and so an empty table.
void FormsDlg::loadFields(const QJsonObject &object)
{
    QTableWidget *table = ui->fieldsWidget;
    table->setRowCount(0);
    const QJsonArray fields = object.value(RecordKey::fields).toArray();
    for (int i = 0; i < fields.size(); ++i) {
        const QJsonObject field = fields.at(i).toObject();
        table->insertRow(i);
        auto *tag = new QTableWidgetItem(field.value(RecordKey::tag).toString());
        // The array index is the row's key. Removing element 1 of 3 turns the old element 2 into
        // element 1, so the table must be refilled after a change or later edits would hit the
        // wrong field.
        tag->setData(Qt::UserRole, i);
        table->setItem(i, 0, tag);
        table->setItem(i, 1, new QTableWidgetItem(field.value(RecordKey::name).toString()));
        const int type = jsonInt(field.value(RecordKey::type));
        // A type code without a name shows as an empty cell; the code itself is kept under
        // Qt::UserRole.
        auto *typeItem = new QTableWidgetItem(fieldTypeNames.value(type));
        typeItem->setData(Qt::UserRole, type);
        table->setItem(i, 2, typeItem);
    }
}

void FormsDlg::loadItems(const QJsonObject &object)
{
    QTableWidget *table = ui->itemsWidget;
    // Without this, setting an item would emit itemChanged and call editItem, which writes the
    // array and calls loadItems again.
    const QSignalBlocker blocker(table);
    table->setRowCount(0);
    const QJsonArray items = object.value(RecordKey::items).toArray();
    for (int i = 0; i < items.size(); ++i) {
        table->insertRow(i);
        auto *item = new QTableWidgetItem(items.at(i).toString());
        // As in loadFields, the key is the position in the array, valid until the array next
        // changes.
        item->setData(Qt::UserRole, i);
        table->setItem(i, 0, item);
    }
}

// ---- selecting

void FormsDlg::selChange()
{
    QVariant id;
    if (!currentRowData(ui->formsWidget, &id))
        return;
    // The one place that changes currentFormId after construction. addField, editField and
    // deleteField write to the record it names.
    currentFormId = id;
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("forms"), QStringLiteral("FIELDS"), id)) {
        logDriverError("Unable to execute select query", query);
        return;
    }
    // A record that has gone yields no row, and a null value is passed on in place of its text.
    loadFields(columnJsonObject(query.next() ? query.value(0) : QVariant()));
}

void FormsDlg::listSelChange()
{
    QVariant id;
    if (!currentRowData(ui->listsWidget, &id))
        return;
    // The counterpart of currentFormId: addItem, editItem and deleteItem write to the list named
    // here.
    currentListId = id;
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), id)) {
        logDriverError("Unable to execute select query", query);
        return;
    }
    loadItems(columnJsonObject(query.next() ? query.value(0) : QVariant()));
}

// ---- forms

void FormsDlg::addForm()
{
    FormEditDlg dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral(
        "INSERT INTO forms (FORM_NAME, FORM_FULLNAME, FIELDS) VALUES (:Type, :Name, :Fields)"));
    query.bindValue(QStringLiteral(":Type"), dialog.formName());
    query.bindValue(QStringLiteral(":Name"), dialog.fullName());
    // A new record starts with a prepared JSON text, because addField later appends to an array
    // inside that column.
    query.bindValue(QStringLiteral(":Fields"), QString::fromUtf8(newFormFieldsText));
    if (!prepared || !query.exec()) {
        logDriverError("error insert into forms ", query);
        return;
    }
    QTableWidget *table = ui->formsWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    auto *name = new QTableWidgetItem(dialog.formName());
    // The new ID comes from the query that did the insert. With it on the item, the row can be
    // selected, edited or deleted without reloading the forms.
    name->setData(Qt::UserRole, query.lastInsertId().toInt());
    table->setItem(row, 0, name);
    table->setItem(row, 1, new QTableWidgetItem(dialog.fullName()));
}

void FormsDlg::editForm()
{
    QVariant id;
    int row = -1;
    if (!currentRowData(ui->formsWidget, &id, &row))
        return;
    // The full name cell may have no item, which counts as an empty name here and is created when
    // the new name is shown below.
    const QTableWidgetItem *fullNameItem = ui->formsWidget->item(row, 1);
    FormEditDlg dialog;
    dialog.setFormName(ui->formsWidget->item(row, 0)->text());
    dialog.setFullName(fullNameItem ? fullNameItem->text() : QString());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(
        QStringLiteral("UPDATE forms SET FORM_NAME = :Type , FORM_FULLNAME = :Name WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Type"), dialog.formName());
    query.bindValue(QStringLiteral(":Name"), dialog.fullName());
    query.bindValue(QStringLiteral(":Id"), QString::number(currentFormId.toLongLong()));
    if (!prepared || !query.exec()) {
        logDriverError("error update into forms ", query);
        return;
    }
    // The row is looked up again: the dialog's loop may have changed the table.
    QTableWidgetItem *name = ui->formsWidget->item(row, 0);
    // The database already holds the new names at this point; if the row has gone there is just
    // nothing left to update on screen.
    if (!name)
        return;
    name->setText(dialog.formName());
    if (QTableWidgetItem *fullName = ui->formsWidget->item(row, 1))
        fullName->setText(dialog.fullName());
    else
        ui->formsWidget->setItem(row, 1, new QTableWidgetItem(dialog.fullName()));
}

void FormsDlg::deleteForm()
{
    // On success the next form, if there is one, becomes current, and the change of selection
    // loads its fields through selChange.
    deleteCurrentRow(this, ui->formsWidget, QStringLiteral("Удалить форму?"),
        QStringLiteral("DELETE FROM forms WHERE ID = :Id"), "error delete from forms ");
}

// ---- field definitions

void FormsDlg::addField()
{
    FieldEditDlg dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QJsonObject definition = dialog.field();
    // The definition is captured by reference, so the callback must be used up before this method
    // returns.
    const auto append = [&definition](QJsonArray &fields) {
        fields.append(definition);
        return true;
    };
    // The result tests false when there is nothing to show, and then the table stays as it was.
    // Otherwise the table is refilled from the returned object rather than patched, which renews
    // the row indexes.
    if (const auto written = changeJsonArray(formFields, currentFormId.toLongLong(),
            arrayChange(append, "Unable to execute select fields query", "Not an object!",
                "error update forms fields")))
        loadFields(*written);
}

void FormsDlg::editField()
{
    QVariant index;
    if (!currentRowData(ui->fieldsWidget, &index))
        return;
    const int i = index.toInt();
    // The dialog opens only once the stored definitions have been read.
    const auto edit = [i](QJsonArray &fields) {
        // The index came from the table while the array has just been read from the database. If
        // the array has shrunk meanwhile, say index 3 with 3 elements left, the callback declines
        // before opening a dialog.
        if (!inRange(fields, i))
            return false;
        FieldEditDlg dialog;
        dialog.setField(fields.at(i).toObject());
        // Cancelling returns false with the array unaltered.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Replaces the element in place, so the field keeps its position among the others.
        fields.replace(i, dialog.field());
        return true;
    };
    // The form ID is evaluated before the callback opens its dialog, so the change goes to the
    // form that was current at the start.
    if (const auto written = changeJsonArray(formFields, currentFormId.toLongLong(),
            arrayChange(edit, "Unable to execute select fields query", "Not an object!",
                "error update forms fields")))
        loadFields(*written);
}

void FormsDlg::deleteField()
{
    QVariant index;
    if (!currentRowData(ui->fieldsWidget, &index))
        return;
    const int i = index.toInt();
    const auto remove = [i](QJsonArray &fields) {
        if (!inRange(fields, i))
            return false;
        // Later elements move down by one: removing index 1 of 4 turns 2 and 3 into 1 and 2. The
        // refill below gives the rows these new indexes.
        fields.removeAt(i);
        return true;
    };
    if (const auto written = changeJsonArray(formFields, currentFormId.toLongLong(),
            arrayChange(remove, "Unable to execute select fields query", "not an object!",
                "error update forms fields")))
        loadFields(*written);
}

// ---- lists

void FormsDlg::addList()
{
    const QString name = QStringLiteral("Новый список");
    QSqlQuery query;
    const bool prepared
        = query.prepare(QStringLiteral("INSERT INTO lists (LIST_NAME, LIST_ITEMS) VALUES (:Name, :Items)"));
    query.bindValue(QStringLiteral(":Name"), name);
    query.bindValue(QStringLiteral(":Items"), QString::fromUtf8(newListItemsText));
    if (!prepared || !query.exec()) {
        logDriverError("error insert into lists", query);
        return;
    }
    QTableWidget *table = ui->listsWidget;
    // Setting the new item would otherwise emit itemChanged and run editList, which acts on the
    // current row, not on the one being added.
    const QSignalBlocker blocker(table);
    const int row = table->rowCount();
    table->insertRow(row);
    auto *item = new QTableWidgetItem(name);
    item->setData(Qt::UserRole, query.lastInsertId().toInt());
    table->setItem(row, 0, item);
}

// Runs when a cell of the lists table changes. The signal's item is not taken; the current row is
// used as the edited one, so code that alters cells must block the signals first.
void FormsDlg::editList()
{
    QVariant id;
    int row = -1;
    if (!currentRowData(ui->listsWidget, &id, &row))
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("UPDATE lists SET LIST_NAME = :Name WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Name"), ui->listsWidget->item(row, 0)->text());
    query.bindValue(QStringLiteral(":Id"), QString::number(id.toLongLong()));
    if (!prepared || !query.exec())
        logDriverError("error update lists", query);
}

// Like deleteForm, asks first and then moves the selection to the list that took the row, which
// loads its items through listSelChange.
void FormsDlg::deleteList()
{
    deleteCurrentRow(this, ui->listsWidget, QStringLiteral("Удалить список?"),
        QStringLiteral("DELETE FROM lists WHERE ID = :Id"), "error delete from lists ");
}

// ---- list items

void FormsDlg::addItem()
{
    const auto append = [](QJsonArray &items) {
        // The new item goes to the end of the array under a placeholder text; typing over it in
        // the table calls editItem.
        items.append(QStringLiteral("Новый элемент"));
        return true;
    };
    if (const auto written = changeJsonArray(listItemsColumn, currentListId.toLongLong(),
            arrayChange(append, "Unable to execute select items query", "Not an object!",
                "error update lists fields")))
        loadItems(*written);
}

// Stores a cell edit as a replacement of one array element, so the order of the items stays the
// same. The refill at the end blocks signals and therefore does not call this method again.
void FormsDlg::editItem()
{
    QVariant index;
    int row = -1;
    if (!currentRowData(ui->itemsWidget, &index, &row))
        return;
    const int i = index.toInt();
    // The text is copied out before the write, since the refill deletes the item it comes from.
    const QString text = ui->itemsWidget->item(row, 0)->text();
    const auto replace = [i, &text](QJsonArray &items) {
        // Guards against a stale row: with 2 stored items, indexes 0 and 1 pass, while 2 or a
        // negative index leaves the array alone.
        if (!inRange(items, i))
            return false;
        items.replace(i, text);
        return true;
    };
    // The refill replaces the cell whose change is being reported; nothing touches it afterwards.
    if (const auto written = changeJsonArray(listItemsColumn, currentListId.toLongLong(),
            arrayChange(replace, "Unable to execute select lists query", "Not an object!",
                "error update lists items")))
        loadItems(*written);
}

// Removes by array index, not by text, so of two items with the same text the selected one goes.
void FormsDlg::deleteItem()
{
    QVariant index;
    if (!currentRowData(ui->itemsWidget, &index))
        return;
    const int i = index.toInt();
    const auto remove = [i](QJsonArray &items) {
        if (!inRange(items, i))
            return false;
        // The items behind the removed one shift down by one, so loadItems must renumber the rows
        // before another edit or removal uses them.
        items.removeAt(i);
        return true;
    };
    if (const auto written = changeJsonArray(listItemsColumn, currentListId.toLongLong(),
            arrayChange(
                remove, "Unable to execute select items query", "not an object!", "error update list items")))
        loadItems(*written);
}
