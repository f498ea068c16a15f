/*
 * Lists the rows of the blanks table, shows the details of the selected one, and adds, edits and
 * deletes rows over the default database connection. Each list item carries its row's ID under
 * Qt::UserRole; the selection, double-click and delete handlers take the ID from there and go to
 * the database afresh, so no record is cached in the dialog. Adding and editing both run a
 * BlankFormatDialog, whose form list loadForms fills first, and after acceptance saveBlank turns
 * its fields into an INSERT or an UPDATE.
 */
#include "layouts/blankdlg.h"

#include "app/helpers.h"
#include "layouts/blankformatdialog.h"
#include "model/dbutil.h"
#include "printing/backgroundpicture.h"
#include "ui_blankdlg.h"

#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// An unreadable list is reported once per run, however often the dialog is opened.
bool blankListErrorShown = false;

// What editBlankFormat reads. Values are fetched by column name, so the order here is free, but a
// column left out would read as an invalid value, reach the dialog as 0 or an empty text, and be
// written back that way on saving.
const QString recordColumns
    = QStringLiteral("ID, NAME, FORM_ID, PAPER_FORMAT, PAPER_ORIENTATION, PAGES, FONT, "
                     "FONT_SIZE, BACKGROUND_IMG, SIZE_WIDTH, SIZE_HEIGHT, OFFSET_X, OFFSET_Y");

void logSqlError(const QSqlQuery &query)
{
    qDebug().noquote() << QStringLiteral("sqlError: ") + query.lastError().text();
}

void showError(QWidget *parent, const QString &text)
{
    QMessageBox::about(parent, QStringLiteral("Ошибка"), text);
}

// Shown by saveBlank both when the dialog has no form chosen and when the statement fails; the
// second case also leaves a log line.
const QString saveFailed = QStringLiteral("Ошибка cохранения бланка: SQL Error");

} // namespace

BlankDlg::BlankDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::BlankDlg)
{
    // Creates the widgets, so it must come before any use of ui. It also connects the on_..._...
    // slots by their names.
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    ui->portraitButton->setChecked(true);
    // The scene belongs to the dialog and the pixmap item to the scene, so neither is deleted by
    // hand. The item starts with an empty picture.
    scene = new QGraphicsScene(this);
    backgroundItem = scene->addPixmap(QPixmap());
    ui->backgroundView->setScene(scene);
    ui->blanksWidget->horizontalHeader()->setStretchLastSection(true);
    // This slot's name does not follow the pattern that setupUi connects by itself, so it is
    // connected here.
    connect(ui->blankEditBtn, &QToolButton::clicked, this, &BlankDlg::blankDetails);
    loadBlanks();
}

BlankDlg::~BlankDlg()
{
    delete ui;
}

// Rebuilds the list from the table. The old rows are dropped before the query runs, so a failure
// returns false and leaves the list empty.
bool BlankDlg::loadBlanks()
{
    ui->blanksWidget->clearContents();
    ui->blanksWidget->setRowCount(0);
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT ID, NAME FROM blanks;"))) {
        logSqlError(query);
        if (!blankListErrorShown) {
            blankListErrorShown = true;
            showError(this, QStringLiteral("Ошибка получения списка бланков: SQL Error"));
        }
        return false;
    }
    while (query.next()) {
        const QVariant id = query.value(0);
        const QString name = query.value(1).toString();
        // A blank with an empty or NULL name still gets a visible label: ID 7 shows as "Бланк 7".
        auto *item = new QTableWidgetItem(name.isEmpty() ? QStringLiteral("Бланк ") + id.toString() : name);
        item->setData(Qt::UserRole, id);
        // The row count before the insertion is the index of the new last row: with two rows
        // present, the item goes into row 2. The table then owns the item.
        const int row = ui->blanksWidget->rowCount();
        ui->blanksWidget->insertRow(row);
        ui->blanksWidget->setItem(row, 0, item);
    }
    return true;
}

// Hands the dialog two parallel lists, where names[i] belongs to ids[i]. A failed query is logged
// without a message box and setForms is not called; the callers open the dialog anyway, and
// saveBlank refuses to save if no form ends up chosen.
bool BlankDlg::loadForms(BlankFormatDialog *dialog)
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT ID, FORM_NAME FROM forms"))) {
        qDebug().noquote() << QStringLiteral("Не удалось получить список форм: ") + query.lastError().text();
        return false;
    }
    QStringList names;
    QVariantList ids;
    while (query.next()) {
        ids << query.value(0);
        names << query.value(1).toString();
    }
    dialog->setForms(names, ids);
    return true;
}

void BlankDlg::on_blankAddBtn_clicked()
{
    BlankFormatDialog dialog(nullptr);
    loadForms(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Without an ID saveBlank inserts a new row; the reload then brings in the ID the database
    // gave it.
    saveBlank(&dialog);
    loadBlanks();
}

void BlankDlg::on_blankDeleteBtn_clicked()
{
    const QList<QTableWidgetItem *> selected = ui->blanksWidget->selectedItems();
    if (selected.isEmpty())
        return;
    if (!askYesNo(QStringLiteral("Удалить бланк?"), this))
        return;
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("DELETE FROM blanks WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Id"), selected.first()->data(Qt::UserRole));
    if (!prepared || !query.exec()) {
        logSqlError(query);
        showError(this, QStringLiteral("Ошибка удаления бланка: SQL Error"));
    }
    // Reloaded after a failure too, so the list shows what the table really holds.
    loadBlanks();
}

void BlankDlg::on_blanksWidget_itemDoubleClicked(QTableWidgetItem *item)
{
    editBlankFormat(item->data(Qt::UserRole));
}

// Fills the details panel from a fresh read of the selected record. An empty selection, a failed
// query or a record that is gone returns before any field is touched.
void BlankDlg::on_blanksWidget_itemSelectionChanged()
{
    const QList<QTableWidgetItem *> selected = ui->blanksWidget->selectedItems();
    if (selected.isEmpty())
        return;
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("blanks"),
            QStringLiteral(
                "FONT, FONT_SIZE, PAPER_FORMAT, PAPER_ORIENTATION, PAGES, BACKGROUND_IMG, FORM_ID, "
                "SIZE_WIDTH, SIZE_HEIGHT"),
            selected.first()->data(Qt::UserRole))) {
        logSqlError(query);
        return;
    }
    if (!query.next())
        return;
    // Reads the record query stands on, so query must stay open and unmoved while the lambda is in
    // use; the form name below is looked up with a query of its own for that reason.
    const auto value = [&query](const char *column) { return query.value(QLatin1String(column)); };

    QString formName = QStringLiteral("Unknown");
    QSqlQuery form;
    if (selectById(form, QStringLiteral("forms"), QStringLiteral("FORM_NAME"), value("FORM_ID"))
        && form.next())
        formName = form.value(0).toString();
    ui->formEdit->setText(formName);
    // FONT "Arial" with FONT_SIZE 12 shows as "Arial (12 sp)".
    ui->fontEdit->setText(value("FONT").toString() + QStringLiteral(" (") + value("FONT_SIZE").toString()
        + QStringLiteral(" sp)"));
    ui->formatEdit->setText(paperFormatName(value("PAPER_FORMAT").toInt()));
    ui->pagesEdit->setText(value("PAGES").toString());
    const QString background = value("BACKGROUND_IMG").toString();
    ui->backgroundEdit->setText(background);
    ui->widthEdit->setText(QString::number(value("SIZE_WIDTH").toInt()) + QStringLiteral(" мм"));
    ui->heightEdit->setText(QString::number(value("SIZE_HEIGHT").toInt()) + QStringLiteral(" мм"));
    // Zero is landscape; here any other number counts as portrait.
    if (value("PAPER_ORIENTATION").toInt() != 0)
        ui->portraitButton->setChecked(true);
    else
        ui->landscapeButton->setChecked(true);

    // The same item is kept for the dialog's whole life and just its picture is swapped, so
    // pictures do not pile up in the scene.
    backgroundItem->setPixmap(loadBackgroundPicture(background, ui->backgroundView->size()));
}

// Loads one record into the dialog and, if the user accepts, writes it back under the same ID. The
// record is read before the dialog opens, so a missing one is reported instead of showing an empty
// form.
void BlankDlg::editBlankFormat(const QVariant &id)
{
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("blanks"), recordColumns, id)) {
        logSqlError(query);
        showError(this, QStringLiteral("Ошибка редактирования бланка: SQL Error"));
        return;
    }
    if (!query.next()) {
        showError(this, QStringLiteral("Ошибка редактирования бланка: не найден бланк"));
        return;
    }
    const auto value = [&query](const char *column) { return query.value(QLatin1String(column)); };

    BlankFormatDialog dialog(nullptr);
    dialog.setBlankName(value("NAME").toString());
    // Must run before setFormId, which looks the ID up among the entries added here.
    loadForms(&dialog);
    dialog.setFormId(value("FORM_ID"));
    dialog.setPaperFormat(value("PAPER_FORMAT").toInt());
    dialog.setOrientation(value("PAPER_ORIENTATION").toInt());
    dialog.setPages(value("PAGES").toInt());
    dialog.setFontFamily(value("FONT").toString());
    dialog.setFontSize(value("FONT_SIZE").toInt());
    dialog.setBackgroundImage(value("BACKGROUND_IMG").toString());
    dialog.setSize(value("SIZE_WIDTH").toInt(), value("SIZE_HEIGHT").toInt());
    dialog.setOffset(value("OFFSET_X").toInt(), value("OFFSET_Y").toInt());
    if (dialog.exec() != QDialog::Accepted)
        return;
    saveBlank(&dialog, value("ID"));
    // Called directly because the selection itself has not changed and sends no signal; it
    // re-reads the record so that the panel shows the saved values.
    on_blanksWidget_itemSelectionChanged();
}

// Writes the dialog's fields: a valid id updates that row, an invalid one, the default, inserts a
// new row. Returns true once the statement has run. A blank must belong to a form, so without one
// nothing is written.
bool BlankDlg::saveBlank(BlankFormatDialog *dialog, const QVariant &id)
{
    const QVariant formId = dialog->formId();
    if (!formId.isValid()) {
        showError(this, saveFailed);
        return false;
    }
    QSqlQuery query;
    bool prepared = false;
    if (id.isValid()) {
        prepared = query.prepare(QStringLiteral(
            "UPDATE blanks SET NAME = :Name, FORM_ID = :FormId, PAPER_FORMAT = :PaperFormat, "
            "PAPER_ORIENTATION = :Orientation, PAGES = :Pages, FONT = :Font, FONT_SIZE = :FontSize, "
            "BACKGROUND_IMG = :Background, SIZE_WIDTH = :Width, SIZE_HEIGHT = :Height, OFFSET_X = :OffsetX, "
            "OFFSET_Y = :OffsetY WHERE ID = :Id"));
        query.bindValue(QStringLiteral(":Id"), id);
    } else {
        prepared = query.prepare(QStringLiteral(
            "INSERT INTO blanks (NAME, FORM_ID, PAPER_FORMAT, PAPER_ORIENTATION, PAGES, FONT, FONT_SIZE, "
            "BACKGROUND_IMG, SIZE_WIDTH, SIZE_HEIGHT, OFFSET_X, OFFSET_Y) VALUES (:Name, :FormId, "
            ":PaperFormat, "
            ":Orientation, :Pages, :Font, :FontSize, :Background, :Width, :Height, :OffsetX, :OffsetY)"));
    }
    // Both statements use the same placeholder names, so one set of bindings serves them; :Id
    // exists in the UPDATE alone and is bound there. A new column has to go into both statements,
    // this list, recordColumns and the setters called in editBlankFormat.
    query.bindValue(QStringLiteral(":Name"), dialog->blankName());
    query.bindValue(QStringLiteral(":FormId"), formId.toLongLong());
    query.bindValue(QStringLiteral(":PaperFormat"), dialog->paperFormat());
    query.bindValue(QStringLiteral(":Orientation"), dialog->orientation());
    query.bindValue(QStringLiteral(":Pages"), dialog->pages());
    query.bindValue(QStringLiteral(":Font"), dialog->fontFamily());
    query.bindValue(QStringLiteral(":FontSize"), dialog->fontSize());
    query.bindValue(QStringLiteral(":Background"), dialog->backgroundImage());
    query.bindValue(QStringLiteral(":Width"), dialog->sizeWidth());
    query.bindValue(QStringLiteral(":Height"), dialog->sizeHeight());
    query.bindValue(QStringLiteral(":OffsetX"), dialog->offsetX());
    query.bindValue(QStringLiteral(":OffsetY"), dialog->offsetY());
    // exec() after a failed prepare would replace the driver's reason with a parameter mismatch.
    if (!prepared || !query.exec()) {
        logSqlError(query);
        showError(this, saveFailed);
        return false;
    }
    return true;
}
