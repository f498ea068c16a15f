// The spreadsheet import: each row of the chosen range becomes a new issued
// document.

#include "exchange/exportdlg.h"

#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/documentcontent.h"
#include "model/programfolder.h"
#include "model/records.h"
#include "model/workbook.h"
#include "ui_exportdlg.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QVector>

#include <cmath>

namespace {

// The docs columns a fixed tag fills, in the insert's column order.
const char *const fixedColumns[] = { "BLANK_SER", "BLANK_NO", "FNAME", "LNAME", "MNAME", "BIRTH_DATE",
    "DOC_GROUP", "ISSUE_DATE", "EDIT_DATE" };

// A cell's value as the text the import reads. A real date cell is written in
// the dialog's date format, so that reading it back in that format gives the
// same date.
QString valueText(const QVariant &value, const QString &dateFormat)
{
    switch (value.type()) {
    case QVariant::Date:
        return value.toDate().toString(dateFormat);
    case QVariant::DateTime:
        return value.toDateTime().toString(dateFormat);
    case QVariant::Time:
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QVariant::Double: {
        const double number = value.toDouble();
        // Whole numbers (blank numbers, years) read as their digits, never in
        // exponent form.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return value.toString();
    }
}

// Whether a date format writes the year with two digits ("yy", outside quoted text).
bool hasTwoDigitYear(const QString &format)
{
    bool quoted = false;
    for (int i = 0; i < format.size();) {
        if (format.at(i) == QLatin1Char('\'')) {
            quoted = !quoted;
            ++i;
            continue;
        }
        int run = 0;
        while (!quoted && i + run < format.size() && format.at(i + run) == QLatin1Char('y'))
            ++run;
        if (run == 2)
            return true;
        i += qMax(run, 1);
    }
    return false;
}

// A text read as a date in the dialog's date format. Qt reads a two-digit year as 19xx; it is
// taken instead within the hundred years that end ten years from now, so "05.03.09" is 2009.
QDate readDate(const QString &text, const QString &format)
{
    // Qt reads an empty text in an empty format as 1 January 1900.
    if (text.isEmpty())
        return QDate();
    QDate date = QDate::fromString(text, format);
    if (date.isValid() && hasTwoDigitYear(format) && date.year() + 100 <= QDate::currentDate().year() + 10)
        date = date.addYears(100);
    return date;
}

QJsonValue copiedKey(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// The content every row starts from: one entry per definition, without values.
QJsonObject emptyContent(const QJsonArray &definitions, QHash<QString, QJsonObject> *firstDefinition)
{
    const QString tagKey = QLatin1String(RecordKey::tag);
    const QString typeKey = QLatin1String(RecordKey::type);
    const QString nameKey = QLatin1String(RecordKey::name);
    const QString listKey = QLatin1String(RecordKey::list);
    QJsonObject content;
    for (const QJsonValue &element : definitions) {
        const QJsonObject definition = element.toObject();
        const QString tag = definition.value(tagKey).toString();
        const int type = jsonInt(definition.value(typeKey));
        QJsonObject entry { { typeKey, type }, { nameKey, copiedKey(definition, nameKey) } };
        if (type == fieldTypeCode(FieldType::List))
            entry.insert(listKey, copiedKey(definition, listKey));
        content.insert(tag, entry);
        if (!firstDefinition->contains(tag))
            firstDefinition->insert(tag, definition);
    }
    return content;
}

// Dates read from the cells: a real date cell is its date whatever the dialog's
// format (a two-digit text of it would lose the century); a text is read in
// the format. A sheet repeats few distinct date texts: each is parsed once.
class DateReader
{
public:
    explicit DateReader(const QString &format)
        : m_format(format)
    { }

    QDate read(const QVariant &value, const QString &text)
    {
        if (value.type() == QVariant::Date)
            return value.toDate();
        if (value.type() == QVariant::DateTime)
            return value.toDateTime().date();
        auto found = m_parsed.constFind(text);
        if (found == m_parsed.cend())
            found = m_parsed.insert(text, readDate(text, m_format));
        return found.value();
    }

private:
    QString m_format;
    QHash<QString, QDate> m_parsed;
};

// Puts a value read for a field into its content entry, by the field's type.
void setFieldValue(QJsonObject &content, const QString &tag, const QJsonObject &definition,
    const QVariant &value, const QString &text, DateReader &dates)
{
    const QString valueKey = QLatin1String(RecordKey::value);
    QJsonObject entry = content.value(tag).toObject();
    switch (fieldTypeOf(definition)) {
    case FieldType::Counter: {
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        entry.insert(valueKey, ok ? number : 0);
        break;
    }
    case FieldType::Date: {
        const QString formatKey = QLatin1String(RecordKey::format);
        const QDate date = dates.read(value, text);
        entry.insert(formatKey, copiedKey(definition, formatKey));
        entry.insert(
            valueKey, date.isValid() ? date.toString(definition.value(formatKey).toString()) : QString());
        break;
    }
    default:
        entry.insert(valueKey, text);
        break;
    }
    content.insert(tag, entry);
}

// The driver's own words for a failure, without Qt's wrapper text.
QString driverReason(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// Whether a cell holds something: an empty text counts as an empty cell.
bool hasValue(const QVariant &value)
{
    return value.isValid() && !(value.type() == QVariant::String && value.toString().isEmpty());
}

} // namespace

void ExportDlg::importClicked()
{
    const int firstRow = ui->fromRow->text().toInt();
    const int lastRow = ui->toRow->text().toInt();
    const int typeId = ui->formCombo->currentData().toInt();
    QVariant templateId;
    if (!currentTemplateRow(&templateId) || lastRow < firstRow || typeId <= 0)
        return;
    currentTemplateId = templateId;

    QSqlQuery type;
    if (!selectById(type, QStringLiteral("forms"), QStringLiteral("FIELDS"), typeId)) {
        qDebug().noquote() << "Unable to select from forms query";
        return;
    }
    const QJsonArray definitions = fieldDefinitions(type.next() ? type.value(0) : QVariant());
    type.finish();

    QSqlQuery exportTemplate;
    if (!selectById(exportTemplate, QStringLiteral("export"), QStringLiteral("FIELDS"), templateId)) {
        logDriverError(QStringLiteral("Unable to select export query"), exportTemplate);
        return;
    }
    const QJsonArray items = columnJsonObject(exportTemplate.next() ? exportTemplate.value(0) : QVariant())
                                 .value(QLatin1String(ExportKey::items))
                                 .toArray();
    exportTemplate.finish();

    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Укажите шаблон для импорта"),
        appPath(QStringLiteral("imports/")), QStringLiteral("Excel Files (*.xlsx *.xls)"));
    if (path.isEmpty())
        return;

    setCursor(Qt::BusyCursor);
    QCoreApplication::processEvents();
    const Workbook book(path);
    if (!book.isLoaded()) {
        setCursor(Qt::ArrowCursor);
        QMessageBox::warning(this, QStringLiteral("Внимание!"),
            QStringLiteral("Файл не читается как книга Excel:\n") + path + QLatin1Char('\n')
                + book.errorString(),
            QMessageBox::Ok);
        accept();
        return;
    }
    const QString dateFormat = ui->dateFormat->text();
    DateReader dates(dateFormat);

    QHash<QString, QJsonObject> fieldOfTag;
    const QJsonObject freshContent = emptyContent(definitions, &fieldOfTag);
    struct ImportColumn
    {
        QString col, tag;
        bool storedDate, duplicate;
        const QJsonObject *field;
    };
    QVector<ImportColumn> columns;
    columns.reserve(items.size());
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QString tag = item.value(QLatin1String(ExportKey::tag)).toString();
        const auto field = fieldOfTag.constFind(tag);
        columns.append({ item.value(QLatin1String(ExportKey::col)).toString(), tag, isStoredDateTag(tag),
            tag == QLatin1String("#DUPLICATE"), field == fieldOfTag.cend() ? nullptr : &field.value() });
    }

    QSqlQuery insert;
    const bool prepared
        = insert.prepare(QStringLiteral("INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, "
                                        "MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
                                        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, "
                                        "TEMPLATE_NAME, CONTENT) VALUES (:BLANK_SER, :BLANK_NO, "
                                        ":FNAME, :LNAME, :MNAME, :BIRTH_DATE, :DOC_TYPE, "
                                        ":DOC_GROUP, :ISSUE_DATE, :EDIT_DATE, :DUPLICATE, "
                                        ":TEMPLATE, :TEMPLATE_NAME, :CONTENT)"));

    // One transaction: a killed or failed run leaves no part of itself that a
    // retry would duplicate. It takes the write lock at once: a reader that
    // held it off would otherwise stall every spill of the page cache.
    QSqlDatabase db = QSqlDatabase::database();
    QSqlQuery begin(db);
    int inserted = 0;
    bool failed = false;
    int failedRow = firstRow;
    QString reason;
    QString unreadCell;
    const bool began = begin.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    if (!began) {
        failed = true;
        reason = driverReason(begin.lastError());
    }
    QVector<QVariant> cells(columns.size());
    for (int r = firstRow; !failed && r <= lastRow; ++r) {
        const QString rowText = QString::number(r);
        // A column that makes no cell is a fault of the template, not an empty
        // cell: the first row already meets it, so nothing is imported.
        bool any = false;
        for (int i = 0; i < columns.size() && unreadCell.isNull(); ++i) {
            const CellReference cell(columns.at(i).col + rowText);
            if (!cell.isValid())
                unreadCell = columns.at(i).col + rowText;
            cells[i] = book.read(cell);
            any = any || hasValue(cells.at(i));
        }
        // A row with nothing in any mapped cell is the end of the data.
        if (unreadCell.isNull() && !any && !columns.isEmpty())
            unreadCell = columns.first().col + rowText;
        if (!unreadCell.isNull())
            break;

        QJsonObject content = freshContent;
        QHash<QString, QString> values;
        for (int i = 0; i < columns.size(); ++i) {
            const ImportColumn &column = columns.at(i);
            const QVariant &value = cells.at(i);
            QString text = value.isValid() ? valueText(value, dateFormat) : QString();
            if (column.storedDate) {
                const QDate date = dates.read(value, text);
                text = date.isValid() ? storedDateText(date) : QString();
            } else if (column.duplicate) {
                text = text.toLower() == QStringLiteral("дубликат") ? QStringLiteral("1")
                                                                    : QStringLiteral("0");
            }
            if (text.isNull())
                text = QStringLiteral("");
            values.insert(column.tag, text);
            if (column.field)
                setFieldValue(content, column.tag, *column.field, value, text, dates);
        }

        const auto duplicate = values.constFind(QStringLiteral("#DUPLICATE"));
        if (duplicate == values.cend())
            break;
        for (const char *name : fixedColumns) {
            const QString tag = QLatin1Char('#') + QLatin1String(name);
            // An unmapped column is the empty text, never NULL.
            insert.bindValue(QLatin1Char(':') + QLatin1String(name), values.value(tag, QStringLiteral("")));
        }
        insert.bindValue(QStringLiteral(":DOC_TYPE"), typeId);
        insert.bindValue(QStringLiteral(":DUPLICATE"), duplicate.value().toInt());
        insert.bindValue(QStringLiteral(":TEMPLATE"), 0);
        insert.bindValue(QStringLiteral(":TEMPLATE_NAME"), QStringLiteral(""));
        insert.bindValue(QStringLiteral(":CONTENT"), documentContentText(content));
        if (!prepared || !insert.exec()) {
            logQueryError(QStringLiteral("error insert into docs "), insert);
            failed = true;
            failedRow = r;
            reason = driverReason(insert.lastError());
            break;
        }
        ++inserted;
    }
    insert.finish();
    // A failed statement undid only itself, so the rows before it are kept; a
    // failed commit, or a fault that rolled the transaction back, keeps none.
    if (began && !db.commit()) {
        if (!failed)
            reason = driverReason(db.lastError());
        failed = true;
        db.rollback();
        failedRow = firstRow;
        inserted = 0;
    }

    setCursor(Qt::ArrowCursor);
    // Shown once the rows are committed, so that a box left open holds no lock
    // on the database.
    if (!unreadCell.isNull())
        QMessageBox::information(this, QStringLiteral("Внимание!"),
            QStringLiteral("Ошибка чтения: ячейка ") + unreadCell, QMessageBox::Ok);
    if (failed)
        QMessageBox::critical(this, QStringLiteral("Импорт данных"),
            QStringLiteral("Импорт прерван на строке ") + QString::number(failedRow) + QStringLiteral(":\n")
                + reason + QStringLiteral("\nДобавлено документов: ") + QString::number(inserted),
            QMessageBox::Ok);
    accept();
}
