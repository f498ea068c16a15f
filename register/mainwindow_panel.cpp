// The panel of the selected document's fields beside the register, and its read-only views.

#include "register/mainwindow.h"

#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/documentrecord.h"
#include "model/records.h"
#include "register/fieldtable.h"
#include "ui_mainwindow.h"

#include <QSqlQuery>

namespace {

const QString viewCaption = QStringLiteral("Просмотр");

// The row count read before the insertion is the index of the new row: with 4 rows it is 4. The
// table takes ownership of both items.
void appendRow(QTableWidget *table, const QString &caption, const QString &value)
{
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(caption));
    table->setItem(row, 1, new QTableWidgetItem(value));
}

} // namespace

// Rebuilds the panel from the database for the register's current row. The panel is emptied first,
// so every early return leaves it blank instead of showing the previous document. Four fixed rows
// come first, then one row for each entry of CONTENT.
void MainWindow::selChange()
{
    const QTableWidget *docs = ui->docsWidget;
    QTableWidget *panel = ui->contentWidget;
    panel->setRowCount(0);
    QVariant id;
    if (!currentRowData(docs, &id))
        return;

    QSqlQuery query;
    if (!selectDocument(
            query, QStringLiteral("BLANK_SER, BLANK_NO, BIRTH_DATE, EDIT_DATE, CONTENT"), id.toInt()))
        return;
    // A row deleted behind the register's back has nothing to show.
    if (!query.next())
        return;
    appendRow(panel, QStringLiteral("Серия"), query.value(0).toString());
    appendRow(panel, QStringLiteral("Номер"), query.value(1).toString());
    appendRow(panel, QStringLiteral("Дата изменения"), query.value(3).toString());
    appendRow(panel, QStringLiteral("Дата рождения"), query.value(2).toString());

    const QJsonObject content = columnJsonObject(query.value(4));
    // QJsonObject iterates in key order, so the keys, not the captions, decide the order of the
    // rows.
    for (auto it = content.begin(); it != content.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue value = entry.value(RecordKey::value);
        const int at = panel->rowCount();
        panel->insertRow(at);
        panel->setItem(at, 0, new QTableWidgetItem(entry.value(RecordKey::name).toString()));
        switch (fieldTypeOf(entry)) {
        // A counter needs its own conversion: QJsonValue::toString() gives an empty string for a
        // JSON number.
        case FieldType::Counter:
            panel->setItem(at, 1, new QTableWidgetItem(QString::number(jsonInt(value))));
            break;
        case FieldType::Text:
        case FieldType::Table:
            putFieldButton(panel, at, entry, viewCaption, this, SLOT(onTalbeView()), SLOT(onTextView()));
            break;
        default:
            panel->setItem(at, 1, new QTableWidgetItem(value.toString()));
            break;
        }
    }
}

// sender() is the button that was clicked and is null in a direct call, so this slot and the next
// work only through a signal. Both are connected by name through SLOT() above, so a rename must
// change that text too.
void MainWindow::onTextView()
{
    editTextField(sender(), this, true);
}

void MainWindow::onTalbeView()
{
    editTableField(sender(), this, true);
}
