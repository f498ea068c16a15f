/*
 * Edits one field definition held as a JSON object. setField copies the definition into m_field
 * and the widgets; accepting the dialog runs onDone, which writes the widgets back into the same
 * object, so keys the dialog does not show survive. The chosen type decides which page of the type
 * stack is visible and which extra key is stored: a list ID, a date format or an array of table
 * columns. A table's columns live in the rows of a table widget, with the part of a column that
 * has no cell kept as a property on that row's button.
 */
#include "doctypes/fieldeditdlg.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "doctypes/tablecolumformdialog.h"
#include "model/dbutil.h"
#include "model/records.h"
#include "ui_fieldeditdlg.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>

namespace {
// Names the dynamic property in which a row's "..." button carries the JSON object of its column.
// The data travels with the button, so inserting or removing other rows cannot mix columns up.
const char columnDataProperty[] = "columnDataJs";
// The column types a Table field offers, in the order of its combo box.
const FieldType columnTypes[] = { FieldType::String, FieldType::Date, FieldType::Counter, FieldType::List };
} // namespace

FieldEditDlg::FieldEditDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FieldEditDlg)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));

    // Items are added in the iteration order of fieldTypeNames, and setField and onDone use the
    // item's index as the type code. Codes must therefore run from 0 without gaps in that order.
    for (auto it = fieldTypeNames.cbegin(); it != fieldTypeNames.cend(); ++it)
        ui->typeCombo->addItem(it.value(), it.key());

    // accept() emits accepted before exec() returns, so a caller that sees Accepted gets the
    // finished object from field().
    connect(this, &QDialog::accepted, this, &FieldEditDlg::onDone);
    // Connected after the combo box is filled: adding the first item moves the index to 0, which
    // would otherwise call onChange here.
    connect(
        ui->typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FieldEditDlg::onChange);

    ui->typeStack->hide();
    ui->tableFieldsWidget->setColumnWidth(0, 270);
    ui->tableFieldsWidget->horizontalHeader()->setStretchLastSection(true);

    // The list combo box must be filled before setField runs, since that looks up the stored list
    // ID in it.
    loadLists();
}

FieldEditDlg::~FieldEditDlg()
{
    delete ui;
}

void FieldEditDlg::setField(const QJsonObject &definition)
{
    m_field = definition;
    ui->tagEdit->setText(m_field.value(RecordKey::tag).toString());
    ui->nameEdit->setText(m_field.value(RecordKey::name).toString());
    const FieldType type = fieldTypeOf(m_field);
    ui->typeCombo->setCurrentIndex(fieldTypeCode(type));

    switch (type) {
    case FieldType::List:
        // The combo box is searched by list ID, not by name. An ID it does not hold gives -1,
        // which leaves no list selected.
        ui->listCombo->setCurrentIndex(ui->listCombo->findData(jsonInt(m_field.value(RecordKey::list))));
        break;
    case FieldType::Date:
        ui->formatEdit->setText(m_field.value(RecordKey::format).toString());
        break;
    case FieldType::Table:
        loadTableColumns(m_field.value(RecordKey::content).toArray());
        break;
    default:
        break;
    }
    // Needed even though setCurrentIndex can reach this through onChange: the signal stays silent
    // when the index does not change, for example when the type is the one at index 0 already
    // shown.
    showTypePage(type);
}

void FieldEditDlg::onDone()
{
    const QString tag = ui->tagEdit->text();
    if (tag.isEmpty() || tag.at(0) != QLatin1Char('#'))
        QMessageBox::warning(
            this, QStringLiteral("Предупреждение"), QStringLiteral("Не правильно указана метка поля"));

    // The combo box lists the kinds in the order of their codes.
    const FieldType type = static_cast<FieldType>(ui->typeCombo->currentIndex());
    // insert overwrites a key that exists and leaves the others, so after a change of type the
    // former type's key stays in the object.
    m_field.insert(RecordKey::type, fieldTypeCode(type));
    m_field.insert(RecordKey::name, ui->nameEdit->text());
    // Tags are stored in upper case: "#name" becomes "#NAME".
    m_field.insert(RecordKey::tag, tag.toUpper());
    switch (type) {
    case FieldType::List:
        m_field.insert(RecordKey::list, ui->listCombo->currentData().toInt());
        break;
    case FieldType::Date:
        m_field.insert(RecordKey::format, ui->formatEdit->text());
        break;
    case FieldType::Table:
        m_field.insert(RecordKey::content, tableColumns());
        break;
    default:
        break;
    }
}

void FieldEditDlg::onChange(int type)
{
    showTypePage(static_cast<FieldType>(type));
}

// The page numbers 0, 1 and 2 must match the order of the pages in the form. Types without
// settings of their own hide the stack.
void FieldEditDlg::showTypePage(FieldType type)
{
    switch (type) {
    case FieldType::List:
        ui->typeStack->setCurrentIndex(0);
        ui->typeStack->setVisible(true);
        break;
    case FieldType::Date:
        ui->typeStack->setCurrentIndex(1);
        ui->typeStack->setVisible(true);
        break;
    case FieldType::Table:
        ui->typeStack->setCurrentIndex(2);
        ui->tableFieldsWidget->setMinimumHeight(150);
        ui->tableFieldsWidget->setColumnWidth(1, 140);
        ui->tableFieldsWidget->setColumnWidth(2, 35);
        ui->typeStack->setVisible(true);
        break;
    default:
        ui->typeStack->setVisible(false);
        break;
    }
}

// Wired by its name: setupUi connects slots called on_object_signal, so renaming this method or
// the button breaks the link without a compile error.
void FieldEditDlg::on_buttonAddTableRow_clicked()
{
    const QList<QTableWidgetItem *> selected = ui->tableFieldsWidget->selectedItems();
    // The new row goes below the selected one, or to the end. With 3 rows and row 0 selected it
    // becomes row 1; with nothing selected, row 3.
    const int row = selected.isEmpty() ? ui->tableFieldsWidget->rowCount() : selected.first()->row() + 1;
    addTableColumnRow(row, QStringLiteral("column_name"), FieldType::String, QJsonObject());
}

void FieldEditDlg::on_buttonRemoveTableRow_clicked()
{
    QTableWidget *table = ui->tableFieldsWidget;
    if (table->rowCount() == 0)
        return;
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    // Without a selection the last row goes; the check above keeps that from being row -1.
    table->removeRow(selected.isEmpty() ? table->rowCount() - 1 : selected.first()->row());
}

void FieldEditDlg::onTableAdOptionsClicked()
{
    // The same slot serves the buttons of different rows; sender() tells which was clicked, and
    // its property is both the dialog's input and the place for its result.
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    TableColumFormDialog dialog(button->property(columnDataProperty).toJsonObject(), this);
    // exec() returns 0 for a rejected dialog, in which case the button keeps its former data.
    if (dialog.exec() != 0)
        button->setProperty(columnDataProperty, dialog.column());
}

// Builds the three cells tableColumns expects: a name item, a type combo box and the options
// button. Row may equal the row count, which appends. The table takes ownership of the items and
// cell widgets.
void FieldEditDlg::addTableColumnRow(int row, const QString &name, FieldType type, const QJsonObject &column)
{
    QTableWidget *table = ui->tableFieldsWidget;
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(name));

    auto *typeBox = new QComboBox;
    typeBox->setProperty("inTable", true);
    for (FieldType columnType : columnTypes)
        typeBox->addItem(fieldTypeNames.value(fieldTypeCode(columnType)), fieldTypeCode(columnType));
    const int current = typeBox->findText(fieldTypeNames.value(fieldTypeCode(type)));
    // A type outside columnTypes is not found and falls back to index 0, String.
    typeBox->setCurrentIndex(current < 0 ? 0 : current);
    table->setCellWidget(row, 1, typeBox);

    auto *options = new QPushButton(QStringLiteral("..."));
    options->setFixedWidth(35);
    options->setToolTip(QStringLiteral("Доп.настройки"));
    // The whole column object is kept, including keys that no cell displays, so that tableColumns
    // can give them back.
    options->setProperty(columnDataProperty, column);
    connect(options, &QPushButton::clicked, this, &FieldEditDlg::onTableAdOptionsClicked);
    table->setCellWidget(row, 2, options);
}

// Shows the list names and keeps their IDs as item data. If the query fails, the error is logged
// and the combo box stays empty.
void FieldEditDlg::loadLists()
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT * FROM lists;"))) {
        logDriverError(QStringLiteral("Unable to execute select query"), query);
        return;
    }
    while (query.next())
        ui->listCombo->addItem(
            query.value(QStringLiteral("LIST_NAME")).toString(), query.value(QStringLiteral("ID")).toInt());
}

void FieldEditDlg::loadTableColumns(const QJsonArray &columns)
{
    ui->tableFieldsWidget->clearContents();
    ui->tableFieldsWidget->setRowCount(0);
    for (int i = 0; i < columns.size(); ++i) {
        const QJsonObject column = columns.at(i).toObject();
        addTableColumnRow(i, column.value(RecordKey::name).toString(), columnTypeOf(column), column);
    }
}

// Rebuilds the array in row order. A row starts from the object on its button, then the name and
// type cells overwrite their keys. The cell widgets are used without a null check, so rows must
// come from addTableColumnRow.
QJsonArray FieldEditDlg::tableColumns() const
{
    QJsonArray columns;
    const QTableWidget *table = ui->tableFieldsWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        QJsonObject column = table->cellWidget(row, 2)->property(columnDataProperty).toJsonObject();
        const QTableWidgetItem *nameItem = table->item(row, 0);
        column.insert(RecordKey::name, nameItem ? nameItem->text() : QString());
        const auto *typeBox = qobject_cast<const QComboBox *>(table->cellWidget(row, 1));
        // The type code of a column is stored as text: code 2 becomes "2".
        column.insert(RecordKey::typeId, QString::number(typeBox->currentData().toInt()));
        columns.append(column);
    }
    return columns;
}
