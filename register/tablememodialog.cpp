/*
 * Shows a table-valued field as a grid with an editor suited to each column, and turns the grid
 * back into JSON. setTable() must come first: it derives the column types and list choices from
 * the definitions, and both addRow() and rows() rely on them to create and read the cells. Cell
 * values travel as text in both directions, whatever the column type. List choices come from the
 * lists table in the database; a list that cannot be loaded leaves its column without choices.
 */
#include "register/tablememodialog.h"

#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/records.h"
#include "ui_tablememodialog.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDebug>
#include <QHeaderView>
#include <QJsonObject>
#include <QMessageBox>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString dateCellFormat = QStringLiteral("dd.MM.yyyy");
const int counterLimit = 99999;

// An unreadable list is reported once per run, however many columns or dialogs meet it.
bool listErrorBoxAllowed = true;

// Anything but a string gives empty text, including the undefined value that QJson returns for a
// missing key or an index past the end.
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// A stored number beyond the counter's range shows at the nearer end of it, not as 0.
int counterValue(const QString &text)
{
    // With the limit of 99999, "250000" becomes 99999 and "-250000" becomes -99999. Text that is
    // not a whole number, such as "12.5" or an empty string, gives 0.
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    return ok ? int(qBound<qlonglong>(-counterLimit, number, counterLimit)) : 0;
}

} // namespace

TableMemoDialog::TableMemoDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TableMemoDialog)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    // The narrowest width a column definition may ask for is 10 pixels.
    ui->tableWidget->horizontalHeader()->setMinimumSectionSize(10);
}

TableMemoDialog::~TableMemoDialog()
{
    delete ui;
}

// Replaces the columns and rows with the given ones. Returns false, after telling the operator,
// when there are no columns; the grid is then left empty.
bool TableMemoDialog::setTable(const QJsonArray &definitions, const QJsonArray &rows)
{
    columnDefinitions = definitions;
    columnTypes.clear();
    listValues.clear();
    ui->tableWidget->setRowCount(0);
    ui->tableWidget->setColumnCount(0);
    if (definitions.isEmpty()) {
        QMessageBox::about(this, QStringLiteral("Ошибка"), QStringLiteral("В таблице нет полей"));
        return false;
    }
    QTableWidget *table = ui->tableWidget;
    table->setColumnCount(definitions.size());
    QStringList headers;
    QList<int> widths;
    // columnTypes gets one entry per definition, in order, so its index is the column number.
    // listValues uses the same number as its key, but only for list columns.
    for (int i = 0; i < definitions.size(); ++i) {
        const QJsonObject definition = definitions.at(i).toObject();
        const FieldType type = columnTypeOf(definition);
        widths << jsonTextInt(definition.value(QStringLiteral("edtColumnW")));
        if (type == FieldType::List)
            listValues.insert(i, loadListValues(textOf(definition.value(RecordKey::listId))));
        headers << textOf(definition.value(RecordKey::name));
        columnTypes << type;
    }
    table->setHorizontalHeaderLabels(headers);
    // The last column is left out because it stretches over the remaining space. A width of 10 or
    // more is used as given; 9 or less, for example 0, is replaced by the width of the header text
    // plus 10 pixels.
    for (int i = 0; i + 1 < widths.size(); ++i) {
        const int width
            = widths.at(i) > 9 ? widths.at(i) : table->fontMetrics().horizontalAdvance(headers.at(i)) + 10;
        table->setColumnWidth(i, width);
    }
    table->horizontalHeader()->setStretchLastSection(true);

    const int columnCount = definitions.size();
    for (int r = 0; r < rows.size(); ++r) {
        const QJsonArray stored = rows.at(r).toArray();
        // Each stored row is brought to exactly one text per column: missing cells become empty
        // and surplus ones are dropped. As there is at least one column, the list is never empty,
        // and addRow() does not mistake a blank stored row for a new one.
        QStringList values;
        for (int i = 0; i < columnCount; ++i)
            values << textOf(stored.at(i));
        addRow(r, values);
    }
    return true;
}

// Inserts a row at the position and creates its cells by column type. An empty values list means a
// new row, which starts with 0 in counters and today in dates. setCellWidget() gives the table
// ownership of the editors.
void TableMemoDialog::addRow(int position, const QStringList &values)
{
    QTableWidget *table = ui->tableWidget;
    table->insertRow(position);
    const bool newRow = values.isEmpty();
    for (int i = 0; i < columnTypes.size(); ++i) {
        const QString value = i < values.size() ? values.at(i) : QString();
        switch (columnTypes.at(i)) {
        case FieldType::List: {
            auto *combo = new QComboBox;
            combo->setProperty("inTable", true);
            // Being editable, the combo box can show a stored text that is no longer among the
            // list's items.
            combo->setEditable(true);
            combo->addItems(listValues.value(i));
            if (!value.isEmpty())
                combo->setCurrentText(value);
            table->setCellWidget(position, i, combo);
            break;
        }
        case FieldType::Counter: {
            auto *spin = new QSpinBox;
            spin->setProperty("inTable", true);
            // The range has to be set before the value: a QSpinBox starts with 0 to 99 and would
            // cut 250 down to 99.
            spin->setRange(-counterLimit, counterLimit);
            spin->setValue(newRow ? 0 : counterValue(value));
            table->setCellWidget(position, i, spin);
            break;
        }
        case FieldType::Date: {
            auto *edit = new QDateEdit;
            edit->setProperty("inTable", true);
            edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
            // The popup has to be on before the next line, because calendarWidget() returns null
            // without it.
            edit->setCalendarPopup(true);
            styleCalendar(edit->calendarWidget());
            if (newRow) {
                edit->setDate(QDate::currentDate());
            } else {
                const QDate date = QDate::fromString(value, dateCellFormat);
                if (date.isValid())
                    edit->setDate(date);
            }
            table->setCellWidget(position, i, edit);
            break;
        }
        default:
            table->setItem(position, i, new QTableWidgetItem(value));
            break;
        }
    }
}

// Reads the grid into an array of rows, each an array of strings in column order, the shape that
// setTable() accepts. The type switch must match the one in addRow(), since the value sits in an
// editor for some types and in a table item for the others.
QJsonArray TableMemoDialog::rows() const
{
    const QTableWidget *table = ui->tableWidget;
    QJsonArray result;
    for (int r = 0; r < table->rowCount(); ++r) {
        QJsonArray row;
        for (int i = 0; i < columnTypes.size(); ++i) {
            QWidget *editor = table->cellWidget(r, i);
            QString text;
            switch (columnTypes.at(i)) {
            case FieldType::List:
                if (auto *combo = qobject_cast<QComboBox *>(editor))
                    text = combo->currentText();
                break;
            case FieldType::Counter:
                if (auto *spin = qobject_cast<QSpinBox *>(editor))
                    text = QString::number(spin->value());
                break;
            case FieldType::Date:
                // The same format reads the text back in addRow(): 5 March 2024 is written as
                // "05.03.2024".
                if (auto *edit = qobject_cast<QDateEdit *>(editor))
                    text = edit->date().toString(dateCellFormat);
                break;
            default:
                if (const QTableWidgetItem *item = table->item(r, i))
                    text = item->text();
                break;
            }
            // A text is appended even when the cell has no editor or item, so that later cells
            // keep their column positions.
            row.append(text);
        }
        result.append(row);
    }
    return result;
}

// The captions change only for true; a later call with false shows the buttons again but leaves
// these texts.
void TableMemoDialog::setReadOnly(bool readOnly)
{
    ui->buttonAccept->setHidden(readOnly);
    ui->buttonAddRow->setHidden(readOnly);
    ui->buttonRemoveRow->setHidden(readOnly);
    if (readOnly) {
        ui->buttonReject->setText(QStringLiteral("Закрыть"));
        ui->label->setText(QStringLiteral("Просмотр таблицы:"));
    }
}

// Returns the choices of one list, or none when the ID is empty, the query fails or the list is
// gone. The last two share one flag, so after either has shown its message neither shows another
// during the run.
QStringList TableMemoDialog::loadListValues(const QString &listId)
{
    if (listId.isEmpty()) {
        qDebug().noquote() << "loadListValues Error: listID is empty";
        return {};
    }
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), listId)) {
        if (listErrorBoxAllowed) {
            listErrorBoxAllowed = false;
            QMessageBox::about(this, QStringLiteral("Ошибка получения списка"),
                QStringLiteral("SqlError: ") + query.lastError().text());
        }
        return {};
    }
    if (!query.next()) {
        if (listErrorBoxAllowed) {
            listErrorBoxAllowed = false;
            QMessageBox::about(this, QStringLiteral("Ошибка получения списка"),
                QStringLiteral("Список не найден, возможно он удалён"));
        }
        return {};
    }
    return listItems(query.value(0));
}

void TableMemoDialog::on_buttonAddRow_clicked()
{
    // Only cells holding a table item are counted here, which excludes those with list, counter
    // and date editors. With an item of row 2 first in the selection the new row becomes 3; with
    // nothing selected it goes to the end.
    const QList<QTableWidgetItem *> selected = ui->tableWidget->selectedItems();
    const int position = selected.isEmpty() ? ui->tableWidget->rowCount() : selected.first()->row() + 1;
    addRow(position, {});
}

void TableMemoDialog::on_buttonRemoveRow_clicked()
{
    QTableWidget *table = ui->tableWidget;
    if (table->rowCount() == 0)
        return;
    // Without a selected item the last row is removed; the check above keeps that index from
    // becoming -1.
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    table->removeRow(selected.isEmpty() ? table->rowCount() - 1 : selected.first()->row());
}
