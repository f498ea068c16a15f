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
#include <QHash>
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
    ExportValue kind;
    int cellColumn = 0; // the sheet column when col is letters alone, else 0
    int dateColumn = -1; // the docs column of a StoredDate
    TagText text;
};

QVector<ExportColumn> exportColumns(const QJsonArray &items, const QSqlRecord &docs)
{
    const QStringList tags = documentTags(docs);
    QVector<ExportColumn> columns;
    columns.reserve(items.size());
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QString col = item.value(QLatin1String(ExportKey::col)).toString();
        const QString tag = item.value(QLatin1String(ExportKey::tag)).toString();
        ExportColumn column { col, ExportValue::Substituted, 0, -1, TagText(tag, tags) };
        // The cell is the column's text followed by the row number; only a text of
        // letters alone names the same column on every row.
        if (std::all_of(col.cbegin(), col.cend(),
                [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }))
            column.cellColumn = CellReference(col + QLatin1Char('1')).column();
        if (tag == QLatin1String("#DUPLICATE")) {
            column.kind = ExportValue::Duplicate;
        } else if (isStoredDateTag(tag)) {
            column.kind = ExportValue::StoredDate;
            column.dateColumn = docs.indexOf(QString(tag).remove(QLatin1Char('#')));
        } else if (tag == QLatin1String("#DOC_NAME")) {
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
    // A template that names a file is the operator's layout: filling a blank
    // workbook in its place would pass off a different file as the export.
    if (!workbookPath.isEmpty() && !book.isLoaded()) {
        docs.finish();
        setCursor(Qt::ArrowCursor);
        QMessageBox::warning(this, QStringLiteral("Экспорт данных"),
            QStringLiteral("Шаблон\n") + workbookPath + QStringLiteral("\nНе удалось открыть: ")
                + book.errorString(),
            QMessageBox::Ok);
        return;
    }
    const QSqlRecord columnsOf = docs.record();
    const QVector<ExportColumn> columns = exportColumns(items, columnsOf);
    const int typeColumn = columnsOf.indexOf(QStringLiteral("DOC_TYPE"));
    const int duplicateColumn = columnsOf.indexOf(QStringLiteral("DUPLICATE"));
    const int contentColumn = columnsOf.indexOf(QStringLiteral("CONTENT"));
    const bool needsContent = contentColumn >= 0
        && std::any_of(columns.cbegin(), columns.cend(),
            [](const ExportColumn &c) { return c.kind == ExportValue::Substituted && c.text.usesContent(); });
    const QString original = QStringLiteral("Оригинал");
    const QString duplicate = QStringLiteral("Дубликат");
    // Registers hold few distinct dates: each is formatted once.
    QHash<QString, QString> formattedDates;

    int r = fromRow;
    while (docs.next()) {
        const QJsonObject content
            = needsContent ? columnJsonObject(docs.value(contentColumn)) : QJsonObject();
        for (const ExportColumn &column : columns) {
            QString value;
            switch (column.kind) {
            case ExportValue::Duplicate:
                value = docs.value(duplicateColumn).toInt() != 0 ? duplicate : original;
                break;
            case ExportValue::StoredDate: {
                const QString stored
                    = column.dateColumn >= 0 ? docs.value(column.dateColumn).toString() : QString();
                auto found = formattedDates.constFind(stored);
                if (found == formattedDates.constEnd()) {
                    const QDate date = storedDate(stored);
                    found = formattedDates.insert(
                        stored, date.isValid() ? date.toString(dateFormat) : QString());
                }
                value = found.value();
                break;
            }
            case ExportValue::DocName:
                value = formNames.value(docs.value(typeColumn).toInt());
                break;
            case ExportValue::Substituted:
                value = column.text.fill(docs, content);
                break;
            }
            // A column that makes no cell reference writes nothing; the export goes
            // on.
            book.write(column.cellColumn > 0 ? CellReference(r, column.cellColumn)
                                             : CellReference(column.col + QString::number(r)),
                value);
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
