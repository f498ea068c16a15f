/*
 * Lets the operator manage rows of the export table and the JSON list of column/tag items kept in
 * each row, storing edits as they are made. Selecting a template runs selChange, which remembers
 * its ID in currentTemplateId and loads its values; the item slots then change that template's
 * array through changeJsonArray and refill the table from the JSON it returns. Filling a table
 * emits the same itemChanged signal as typing into it, so fillingTemplates and fillingFields must
 * be up while code sets cells, or the edit slots would write to the database.
 */
#include "exchange/exportdlg.h"

#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/jsonarraycolumn.h"
#include "model/programfolder.h"
#include "ui_exportdlg.h"

#include <QDebug>
#include <QFileDialog>
#include <QHeaderView>
#include <QIntValidator>
#include <QJsonArray>
#include <QSignalBlocker>
#include <QSqlQuery>

namespace {

// Locates the array that addField, editField and deleteField change: the "items" key inside the
// FIELDS column of export.
const JsonArrayColumn exportItems { QStringLiteral("export"), QStringLiteral("FIELDS"),
    QLatin1String(ExportKey::items), QStringLiteral(":Items") };

// Cyrillic text, so addTemplate converts it with fromUtf8; fromLatin1, used for the date format,
// would garble it.
const char newTemplateName[] = "Новый шаблон";
// The items array is present but empty, so a new template shows no item rows.
const char newTemplateFields[] = "{\n\t\"items\":\n\t\t[\n\t\t]\n}";
// The export writes its first document at this row, so with plain letter columns row 1 of the
// workbook stays as the template has it.
const int newTemplateFromRow = 2;
const int newTemplateToRow = 99;
const char newTemplateDateFormat[] = "dd.MM.yyyy";

// QTableWidget::item returns null for a cell that was never set; such a cell reads as empty text.
QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// Bundles an array edit with the messages for its three failure cases. The callback edits the
// array in place and returns false when its index does not fit. The messages go through
// fromLatin1, so they must stay within Latin-1.
JsonArrayChange itemsChange(std::function<bool(QJsonArray &)> apply, const char *selectFailed,
    const char *notAnObject, const char *updateFailed, QJsonDocument::JsonFormat format)
{
    JsonArrayChange change;
    change.apply = std::move(apply);
    change.selectFailed = QString::fromLatin1(selectFailed);
    change.notAnObject = QString::fromLatin1(notAnObject);
    change.updateFailed = QString::fromLatin1(updateFailed);
    change.format = format;
    return change;
}

// An empty edit is stored as the empty text, not as NULL.
QString boundText(const QString &text)
{
    // Qt binds a null QString as SQL NULL, whereas QStringLiteral("") is empty but not null.
    return text.isNull() ? QStringLiteral("") : text;
}

QJsonObject exportItem(const QString &col, const QString &tag)
{
    return QJsonObject { { QLatin1String(ExportKey::col), col }, { QLatin1String(ExportKey::tag), tag } };
}

} // namespace

// The signals are connected before the tables are filled, so loadTemplates depends on its flags to
// keep its own setItem calls away from editTemplate. The template ID starts at -1, which stands
// for no template until selChange sets one.
ExportDlg::ExportDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ExportDlg)
    , currentTemplateId(-1)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    // No sort column until the operator clicks a header: items show in their stored order.
    ui->fieldsWidget->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // With a validator set, QLineEdit emits editingFinished only for acceptable input, so leaving
    // this field empty or at 0 does not by itself start an update. The line edit is the
    // validator's parent and deletes it.
    ui->fromRow->setValidator(new QIntValidator(1, 999, ui->fromRow));
    ui->toRow->setValidator(new QIntValidator(1, 999, ui->toRow));

    connect(ui->addTmpBtn, &QToolButton::clicked, this, &ExportDlg::addTemplate);
    connect(ui->delTmpBtn, &QToolButton::clicked, this, &ExportDlg::deleteTemplate);
    connect(ui->fldAddBtn, &QToolButton::clicked, this, &ExportDlg::addField);
    connect(ui->fldDelBtn, &QToolButton::clicked, this, &ExportDlg::deleteField);
    connect(ui->tmpFileBtn, &QPushButton::clicked, this, &ExportDlg::tmpFileClicked);
    connect(ui->exportButton, &QPushButton::clicked, this, &ExportDlg::exportClicked);
    connect(ui->importButton, &QPushButton::clicked, this, &ExportDlg::importClicked);
    connect(ui->templatesWidget, &QTableWidget::itemSelectionChanged, this, &ExportDlg::selChange);
    connect(ui->fieldsWidget, &QTableWidget::itemChanged, this, &ExportDlg::editField);
    connect(ui->templatesWidget, &QTableWidget::itemChanged, this, &ExportDlg::editTemplate);
    connect(ui->fromRow, &QLineEdit::editingFinished, this, &ExportDlg::editTemplate);
    connect(ui->toRow, &QLineEdit::editingFinished, this, &ExportDlg::editTemplate);
    connect(ui->tmpPathEdit, &QLineEdit::editingFinished, this, &ExportDlg::editTemplate);
    connect(ui->dateFormat, &QLineEdit::editingFinished, this, &ExportDlg::editTemplate);
    ui->importButton->setFocus();

    loadTemplates();
    loadForms();
}

ExportDlg::~ExportDlg()
{
    delete ui;
}

// Keeps a copy for exportClicked to run later; a further call replaces it.
void ExportDlg::setDocsQuery(const DocsQuery &query)
{
    docsQuery = query;
}

bool ExportDlg::currentTemplateRow(QVariant *id) const
{
    return currentRowData(ui->templatesWidget, id);
}

// ---- filling

void ExportDlg::loadTemplates()
{
    fillingFields = true;
    fillingTemplates = true;
    QTableWidget *table = ui->templatesWidget;
    table->setRowCount(0);
    QSqlQuery query;
    if (query.exec(QStringLiteral("SELECT * FROM export;"))) {
        while (query.next()) {
            auto *item = new QTableWidgetItem(query.value(QStringLiteral("NAME")).toString());
            // The row carries its database ID, so the slots can address the record without relying
            // on the row number.
            item->setData(Qt::UserRole, query.value(QStringLiteral("ID")).toInt());
            const int row = table->rowCount();
            table->insertRow(row);
            table->setItem(row, 0, item);
        }
    } else {
        logDriverError(QStringLiteral("Unable to execute select query"), query);
    }
    fillingFields = false;
    fillingTemplates = false;
}

void ExportDlg::loadForms()
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT ID, FORM_NAME FROM forms;"))) {
        qDebug().noquote() << "Unable to select from forms query";
        return;
    }
    // Cleared only after the query has succeeded; a failed one leaves the entries as they were.
    ui->formCombo->clear();
    while (query.next())
        ui->formCombo->addItem(query.value(1).toString(), query.value(0));
    // Adding the first entry to an empty combo box makes it current, so the choice is reset to
    // none.
    ui->formCombo->setCurrentIndex(-1);
}

void ExportDlg::loadFieldsTable(const QJsonObject &fields)
{
    fillingFields = true;
    QTableWidget *table = ui->fieldsWidget;
    table->setRowCount(0);
    // A sorted table places a row as soon as the cell of its sort column is set: that cell is
    // set last, so both cells of an item move together.
    const int sortColumn = table->isSortingEnabled() ? table->horizontalHeader()->sortIndicatorSection() : -1;
    // A missing or non-array "items" value gives an empty array, and the table just ends up empty.
    const QJsonArray items = fields.value(QLatin1String(ExportKey::items)).toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject item = items.at(i).toObject();
        auto *col = new QTableWidgetItem(item.value(QLatin1String(ExportKey::col)).toString());
        // The position in the stored array, not the visible row: after sorting, row 0 may show
        // element 4. editField and deleteField use this number, and since a removal shifts the
        // later positions, the whole table is refilled after a change.
        col->setData(Qt::UserRole, i);
        auto *tag = new QTableWidgetItem(item.value(QLatin1String(ExportKey::tag)).toString());
        const int row = table->rowCount();
        table->insertRow(row);
        // When sorting by column 0, setting col first could move the new row from 3 to 0, and tag
        // would then land on the item now in row 3.
        if (sortColumn == 0) {
            table->setItem(row, 1, tag);
            table->setItem(row, 0, col);
        } else {
            table->setItem(row, 0, col);
            table->setItem(row, 1, tag);
        }
    }
    fillingFields = false;
}

// ---- templates

void ExportDlg::selChange()
{
    QVariant id;
    if (!currentTemplateRow(&id))
        return;
    // The item slots use this ID rather than asking the template table again, so it must follow
    // the selection.
    currentTemplateId = id;
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("export"),
            QStringLiteral("FIELDS, TEMPLATE, FROM_ROW, TO_ROW, DATE_FORMAT"), id)) {
        logDriverError(QStringLiteral("Unable to execute select query"), query);
        return;
    }
    // The ID matches at most one record. If it is gone, the lambda below yields empty text and the
    // fields and items are shown blank.
    const bool found = query.next();
    const auto text
        = [&query, found](int column) { return found ? query.value(column).toString() : QString(); };
    fillingTemplates = true;
    ui->tmpPathEdit->setText(text(1));
    ui->fromRow->setText(text(2));
    ui->toRow->setText(text(3));
    ui->dateFormat->setText(text(4));
    fillingTemplates = false;
    loadFieldsTable(columnJsonObject(found ? query.value(0) : QVariant()));
}

void ExportDlg::addTemplate()
{
    const QString name = QString::fromUtf8(newTemplateName);
    QSqlQuery query;
    // exec() after a failed prepare would log a parameter mismatch instead of the driver's reason.
    const bool prepared = query.prepare(
        QStringLiteral("INSERT INTO export (NAME, FIELDS, TYPE, TEMPLATE, FROM_ROW, TO_ROW, "
                       "DATE_FORMAT) VALUES (:Name, :Fields, :Type, :Template, :From, :To, :DateFormat)"));
    query.bindValue(QStringLiteral(":Name"), name);
    query.bindValue(QStringLiteral(":Fields"), QString::fromUtf8(newTemplateFields));
    query.bindValue(QStringLiteral(":Type"), 0);
    query.bindValue(QStringLiteral(":Template"), QStringLiteral(""));
    query.bindValue(QStringLiteral(":From"), newTemplateFromRow);
    query.bindValue(QStringLiteral(":To"), newTemplateToRow);
    query.bindValue(QStringLiteral(":DateFormat"), QString::fromLatin1(newTemplateDateFormat));
    if (!prepared || !query.exec()) {
        logDriverError(QStringLiteral("error insert into export"), query);
        return;
    }
    QTableWidget *table = ui->templatesWidget;
    auto *item = new QTableWidgetItem(name);
    item->setData(Qt::UserRole, query.lastInsertId().toInt());
    // setItem emits itemChanged while another template may still be current; without the flag
    // editTemplate would run an UPDATE for that one.
    fillingTemplates = true;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, item);
    ui->tmpPathEdit->setText(QString());
    ui->fromRow->setText(QString::number(newTemplateFromRow));
    ui->toRow->setText(QString::number(newTemplateToRow));
    ui->dateFormat->setText(QString::fromLatin1(newTemplateDateFormat));
    fillingTemplates = false;
    // Making the row current selects it, which runs selChange: that sets currentTemplateId and
    // loads the empty item list. It comes after the ID is stored in the item, because selChange
    // looks the record up by it.
    table->setCurrentItem(item);
}

// Serves the name cell and the four line edits alike: whichever changed, all five values of the
// current template are written together. FIELDS is left out, as the item slots store it
// themselves.
void ExportDlg::editTemplate()
{
    if (fillingTemplates)
        return;
    QVariant id;
    int row = -1;
    if (!currentRowData(ui->templatesWidget, &id, &row))
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(
        QStringLiteral("UPDATE export SET NAME = :Name, TEMPLATE = :Template, FROM_ROW = :From, "
                       "TO_ROW = :To, DATE_FORMAT = :DateFormat WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Name"), boundText(ui->templatesWidget->item(row, 0)->text()));
    query.bindValue(QStringLiteral(":Template"), boundText(ui->tmpPathEdit->text()));
    // toInt gives 0 for text that is not a number.
    query.bindValue(QStringLiteral(":From"), ui->fromRow->text().toInt());
    query.bindValue(QStringLiteral(":To"), ui->toRow->text().toInt());
    query.bindValue(QStringLiteral(":DateFormat"), boundText(ui->dateFormat->text()));
    query.bindValue(QStringLiteral(":Id"), id.toInt());
    if (!prepared || !query.exec())
        logQueryError(QStringLiteral("error update into export"), query);
}

void ExportDlg::deleteTemplate()
{
    QTableWidget *table = ui->templatesWidget;
    QVariant id;
    int row = -1;
    if (!currentRowData(table, &id, &row))
        return;
    if (!askYesNo(QStringLiteral("Удалить шаблон?"), this))
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("DELETE FROM export WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Id"), id);
    if (!prepared || !query.exec()) {
        logDriverError(QStringLiteral("error delete from export "), query);
        return;
    }
    {
        // Removing the current row moves the selection by itself; it is cleared unseen, so that
        // only the row that takes the deleted one's place is selected and loaded, if there is one.
        const QSignalBlocker blocker(table);
        // The row goes only once the DELETE has succeeded, so a failed one leaves the template
        // listed.
        table->removeRow(row);
        table->setCurrentItem(nullptr);
        table->clearSelection();
    }
    table->viewport()->update();
    // With rows 0 to 2, deleting row 1 selects the former row 2, now in its place, and selChange
    // loads it. Deleting row 2 leaves two rows, 2 < 2 is false, and nothing is selected.
    if (row < table->rowCount())
        table->setCurrentCell(row, 0);
}

void ExportDlg::tmpFileClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Таблица-шаблон(для экспорта)"),
        appPath(QStringLiteral("templates")), QStringLiteral("Excel Files (*.xlsx *.xls)"));
    // A cancelled file dialog returns an empty path; the stored one is then kept.
    if (path.isEmpty())
        return;
    ui->tmpPathEdit->setText(path);
    // setText does not emit editingFinished, so the new path has to be stored by an explicit call.
    editTemplate();
}

// ---- items

void ExportDlg::addField()
{
    const auto append = [](QJsonArray &items) {
        items.append(exportItem(QStringLiteral("колонка excel"), QStringLiteral("#TAG")));
        return true;
    };
    // The result is empty when the change was not made, and the table then stays as it is.
    // Otherwise the refill gives the new row its array position.
    if (const auto written = changeJsonArray(exportItems, currentTemplateId.toLongLong(),
            itemsChange(append, "Unable to execute select export query", "Not an object!",
                "error update template fields", QJsonDocument::Compact)))
        loadFieldsTable(*written);
}

// Runs when a cell of the item table changes. The array element is rebuilt from both cells of the
// row, so it holds just col and tag afterwards. The refill at the end sets cells again, and the
// fillingFields check stops that from calling this slot in a loop.
void ExportDlg::editField()
{
    if (fillingFields)
        return;
    QTableWidget *table = ui->fieldsWidget;
    QVariant index;
    int row = -1;
    if (!currentRowData(table, &index, &row))
        return;
    const int i = index.toInt();
    const QJsonObject item = exportItem(cellText(table, row, 0), cellText(table, row, 1));
    const auto replace = [i, &item](QJsonArray &items) {
        // The index dates from the last fill, while the array is the one passed in now, which may
        // be shorter; replace() needs an index inside it.
        if (i < 0 || i >= items.size())
            return false;
        items.replace(i, item);
        return true;
    };
    if (const auto written = changeJsonArray(exportItems, currentTemplateId.toLongLong(),
            itemsChange(replace, "Unable to execute select export query", "Not an object!",
                "error update fields lists", QJsonDocument::Compact)))
        loadFieldsTable(*written);
}

void ExportDlg::deleteField()
{
    QTableWidget *table = ui->fieldsWidget;
    QVariant index;
    if (!currentRowData(table, &index))
        return;
    const int i = index.toInt();
    const auto remove = [i](QJsonArray &items) {
        if (i < 0 || i >= items.size())
            return false;
        items.removeAt(i);
        return true;
    };
    // The indented format changes only the whitespace of the stored JSON; it reads back the same
    // as the compact text of the other two slots.
    const auto written = changeJsonArray(exportItems, currentTemplateId.toLongLong(),
        itemsChange(remove, "Unable to execute select fields query", "not an object!",
            "error update fields items", QJsonDocument::Indented));
    if (!written)
        return;
    loadFieldsTable(*written);
    // Puts the current cell where the removed item stood without selecting it. In an unsorted
    // table of five items, removing element 2 makes the former element 3 current; removing element
    // 4 leaves four rows, and index(4, 0) is invalid and names no cell.
    table->selectionModel()->setCurrentIndex(table->model()->index(i, 0), QItemSelectionModel::NoUpdate);
}
