// The spreadsheet export: one row of the template workbook per document of the
// register's filter.

#include "exchange/exportdlg.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/placeholders.h"
#include "model/programfolder.h"
#include "model/workbook.h"
#include "ui_exportdlg.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>

#include <algorithm>

namespace {

// What an item's tag asks for; anything but the special tags goes through the
// substitution.
enum class ExportValue { Duplicate, StoredDate, DocName, Substituted };

struct ExportColumn
{
    QString col;
    QString tag;
    ExportValue kind;
    int dateColumn = -1; // the docs column of a StoredDate
};

QVector<ExportColumn> exportColumns(const QJsonArray &items, const QSqlRecord &docs)
{
    QVector<ExportColumn> columns;
    columns.reserve(items.size());
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        ExportColumn column { item.value(QLatin1String(ExportKey::col)).toString(),
            item.value(QLatin1String(ExportKey::tag)).toString(), ExportValue::Substituted };
        if (column.tag == QLatin1String("#DUPLICATE")) {
            column.kind = ExportValue::Duplicate;
        } else if (isStoredDateTag(column.tag)) {
            column.kind = ExportValue::StoredDate;
            column.dateColumn = docs.indexOf(QString(column.tag).remove(QLatin1Char('#')));
        } else if (column.tag == QLatin1String("#DOC_NAME")) {
            column.kind = ExportValue::DocName;
        }
        columns.append(column);
    }
    return columns;
}

} // namespace

void ExportDlg::exportClicked()
{
    QVariant templateId;
    if (!currentTemplateRow(&templateId))
        return;
    currentTemplateId = templateId;

    QSqlQuery exportTemplate;
    if (!selectById(exportTemplate, QStringLiteral("export"),
            QStringLiteral("FIELDS, TEMPLATE, FROM_ROW, TO_ROW, DATE_FORMAT, NAME"), templateId)) {
        logDriverError(QStringLiteral("Unable to select export query"), exportTemplate);
        return;
    }
    const bool found = exportTemplate.next();
    const auto templateValue = [&](int column) { return found ? exportTemplate.value(column) : QVariant(); };
    const QJsonArray items
        = columnJsonObject(templateValue(0)).value(QLatin1String(ExportKey::items)).toArray();
    const QString workbookPath = templateValue(1).toString();
    const int fromRow = templateValue(2).toInt();
    const QString dateFormat = templateValue(4).toString();
    const QString name = templateValue(5).toString();
    exportTemplate.finish();

    QSqlQuery docs;
    // Rows are visited once, in order: nothing of the result needs to be held.
    docs.setForwardOnly(true);
    if (!docsQuery.exec(docs)) {
        qDebug().noquote() << "Unable to select from docs query";
        qDebug().noquote() << docs.lastError().text();
        qDebug().noquote() << docsQuery.effectiveText();
        return;
    }

    setCursor(Qt::BusyCursor);
    QCoreApplication::processEvents();

    Workbook book(workbookPath);
    const QSqlRecord columnsOf = docs.record();
    const QVector<ExportColumn> columns = exportColumns(items, columnsOf);
    const int typeColumn = columnsOf.indexOf(QStringLiteral("DOC_TYPE"));
    const int duplicateColumn = columnsOf.indexOf(QStringLiteral("DUPLICATE"));
    const int contentColumn = columnsOf.indexOf(QStringLiteral("CONTENT"));
    const bool substitutes = std::any_of(columns.cbegin(), columns.cend(),
        [](const ExportColumn &c) { return c.kind == ExportValue::Substituted; });
    const QString original = QStringLiteral("Оригинал");
    const QString duplicate = QStringLiteral("Дубликат");

    int r = fromRow;
    while (docs.next()) {
        // The query gives the whole row, so each document is read once, not once
        // per cell.
        QJsonObject docValues, content;
        if (substitutes) {
            const QSqlRecord record = docs.record();
            docValues = documentValues(record);
            content = columnJsonObject(record.value(contentColumn));
        }
        const QString rowText = QString::number(r);
        for (const ExportColumn &column : columns) {
            QString value;
            switch (column.kind) {
            case ExportValue::Duplicate:
                value = docs.value(duplicateColumn).toInt() != 0 ? duplicate : original;
                break;
            case ExportValue::StoredDate: {
                const QDate date = storedDate(docs.value(column.dateColumn).toString());
                value = date.isValid() ? date.toString(dateFormat) : QString();
                break;
            }
            case ExportValue::DocName:
                value = formNames.value(docs.value(typeColumn).toInt());
                break;
            case ExportValue::Substituted:
                value = replaceTags(column.tag, docValues, content);
                break;
            }
            // A column that makes no cell reference writes nothing; the export goes
            // on.
            book.write(CellReference(column.col + rowText), value);
        }
        ++r;
    }
    docs.finish();

    setCursor(Qt::ArrowCursor);

    const QString proposed = appPath(QStringLiteral("exports/")) + name + QLatin1Char('_')
        + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy hh-mm")) + QStringLiteral(".xlsx");
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить как"), proposed, QStringLiteral("Excel Files (*.xlsx *.xls)"));
    if (path.isEmpty())
        return;
    if (!book.saveAs(path)) {
        // The operator learns why and may pick another place; the filled workbook
        // is dropped.
        QMessageBox::warning(this, QStringLiteral("Экспорт данных"),
            QStringLiteral("Документ\n") + path + QStringLiteral("\nНе удалось сохранить: ")
                + book.errorString(),
            QMessageBox::Ok);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Экспорт данных"),
        QStringLiteral("Документ\n") + path + QStringLiteral("\nУспешно экспортирован"), QMessageBox::Ok);
    accept();
}
