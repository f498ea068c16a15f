// The register's document actions: create, copy, edit and delete.

#include "register/mainwindow.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/dbutil.h"
#include "register/docdialog.h"
#include "register/documentsaving.h"
#include "register/newdocdlg.h"
#include "register/registeritem.h"
#include "ui_mainwindow.h"

#include <QSqlQuery>

namespace {

// The four texts of a register row made from a dialog, in column order.
QStringList registerTexts(const DocumentRecord &record)
{
    return { record.lName + QLatin1Char(' ') + record.fName + QLatin1Char(' ') + record.mName,
        record.docGroup, formNames.value(record.docType), record.issueDate };
}

void setCellText(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new RegisterItem(text));
}

void insertRegisterRow(QTableWidget *table, int row, int id, const DocumentRecord &record)
{
    const QStringList texts = registerTexts(record);
    table->insertRow(row);
    for (int column = 0; column < texts.size(); ++column) {
        auto *item = new RegisterItem(texts.at(column));
        if (column == 0)
            item->setData(Qt::UserRole, id);
        table->setItem(row, column, item);
    }
    table->setCurrentCell(row, 0);
}

// The ID of the register's current row; 0 when there is none.
int currentDocumentId(const QTableWidget *table)
{
    QVariant id;
    return currentRowData(table, &id) ? id.toInt() : 0;
}

// Fills the dialog with the stored document, setting the type before the content. False when
// the document cannot be read. contentReadable tells whether CONTENT was a JSON object.
bool loadIntoDialog(DocDialog &dialog, int id, bool *contentReadable = nullptr)
{
    QSqlQuery query;
    if (!selectDocument(query,
            QStringLiteral("BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
                           "ISSUE_DATE, EDIT_DATE, DUPLICATE, CONTENT"),
            id))
        return false;
    // A row deleted behind the register's back has nothing to show.
    if (!query.next())
        return false;
    dialog.setBlankSer(query.value(0).toString());
    dialog.setBlankNo(query.value(1).toString());
    dialog.setFName(query.value(2).toString());
    dialog.setLName(query.value(3).toString());
    dialog.setMName(query.value(4).toString());
    dialog.setBirthDate(query.value(5).toString());
    dialog.setDocType(query.value(6).toInt());
    dialog.setDocGroup(query.value(7).toString());
    dialog.setIssueDate(query.value(8).toString());
    dialog.setEditDate(query.value(9).toString());
    dialog.setDuplicate(query.value(10).toInt());
    dialog.setContent(columnJsonObject(query.value(11), contentReadable));
    return true;
}

// A document is stored only under a type: accepted without one, its type has gone since it was
// written, and the operator is told so rather than losing it without a word.
bool hasType(const DocumentRecord &record, QString *reason)
{
    if (record.docType > 0)
        return true;
    *reason = QStringLiteral("нет такого типа документа");
    return false;
}

// The write execUntilStored runs for a new document, stored with its type; id receives its ID.
auto insertWithType(int &id)
{
    return [&id](const DocumentRecord &record, QString *reason) {
        return hasType(record, reason) && (id = insertDocument(record, 0, QString(), reason)) != 0;
    };
}

} // namespace

void MainWindow::onNewDoc()
{
    SortingGuard guard(ui->docsWidget);
    NewDocDlg dialog(this);
    int id = 0;
    if (!execUntilStored(dialog, this, insertWithType(id)))
        return;
    insertRegisterRow(ui->docsWidget, ui->docsWidget->rowCount(), id, dialog.record());
}

void MainWindow::onCopyDoc()
{
    SortingGuard guard(ui->docsWidget);
    const int id = currentDocumentId(ui->docsWidget);
    if (id == 0)
        return;
    DocDialog dialog(this);
    if (!loadIntoDialog(dialog, id))
        return;
    int newId = 0;
    if (!execUntilStored(dialog, this, insertWithType(newId)))
        return;
    // The copy stands above its original.
    insertRegisterRow(ui->docsWidget, ui->docsWidget->currentRow(), newId, dialog.record());
}

void MainWindow::onEditDoc()
{
    SortingGuard guard(ui->docsWidget);
    QTableWidget *docs = ui->docsWidget;
    const int row = docs->currentRow();
    const int id = currentDocumentId(docs);
    if (id == 0)
        return;
    DocDialog dialog(this);
    bool contentReadable = true;
    if (!loadIntoDialog(dialog, id, &contentReadable))
        return;
    // A CONTENT text the program cannot read is kept as stored unless a type chosen in the dialog
    // gave the document new content: saving the other fields must not wipe it.
    const auto update = [&](const DocumentRecord &record, QString *reason) {
        return hasType(record, reason)
            && updateDocument(id, record, !contentReadable && !dialog.contentFromType(), reason);
    };
    // The register shows what is stored: a row that could not be written keeps its texts.
    if (!execUntilStored(dialog, this, update))
        return;
    const QStringList texts = registerTexts(dialog.record());
    for (int column : { 0, 3, 1, 2 })
        setCellText(docs, row, column, texts.at(column));
    selChange();
}

void MainWindow::onDeleteDoc()
{
    SortingGuard guard(ui->docsWidget);
    QTableWidget *docs = ui->docsWidget;
    if (docs->selectedItems().isEmpty())
        return;
    const int row = docs->currentRow();
    if (!askYesNo(QStringLiteral("Удалить выбранные документы?"), this))
        return;
    setCursor(Qt::BusyCursor);
    QCoreApplication::processEvents();

    // Only column 0 carries the ID, once per selected row; a failed delete does not stop the rest.
    QStringList reasons;
    for (const QTableWidgetItem *item : docs->selectedItems()) {
        const QVariant id = item->data(Qt::UserRole);
        QString reason;
        if (item->column() == 0 && id.isValid() && !deleteDocument(id.toInt(), &reason)
            && !reasons.contains(reason))
            reasons << reason;
    }

    loadDocs(DocsQuery());
    setCursor(Qt::ArrowCursor);
    showCurrentRow(row);
    if (!reasons.isEmpty())
        showError(QStringLiteral("Документ не удалён:\n") + reasons.join(QLatin1Char('\n')), this);
}
