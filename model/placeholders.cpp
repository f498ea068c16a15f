#include "model/placeholders.h"

#include "model/dbutil.h"
#include "model/orgdata.h"
#include "model/records.h"

#include <QDate>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>
#include <cmath>

namespace {

bool continuesTag(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '#';
}

const char *const monthNames[] = { "января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа",
    "сентября", "октября", "ноября", "декабря" };

} // namespace

QString dateToWords(const QDate &date)
{
    const int month = date.month();
    const QString monthName
        = month >= 1 && month <= 12 ? QString::fromUtf8(monthNames[month - 1]) : QString();
    return QString::number(date.day()) + QLatin1Char(' ') + monthName + QLatin1Char(' ')
        + QString::number(date.year());
}

QString shortPersonName(const QString &fullName)
{
    const QStringList parts = fullName.split(QLatin1Char(' '));
    QString result;
    if (!parts.isEmpty())
        result += parts.at(0) + QLatin1Char(' ');
    // An empty part (two blanks in a row) contributes nothing but its ". ".
    if (parts.size() >= 2)
        result += parts.at(1).left(1) + QStringLiteral(". ");
    if (parts.size() >= 3)
        result += parts.at(2).left(1) + QStringLiteral(". ");
    return result;
}

QString resolveTag(const QString &tag, const QJsonObject &docValues, const QJsonObject &content)
{
    if (tag == QLatin1String("#ORG_NAME_1"))
        return orgNameFormat1;
    if (tag == QLatin1String("#ORG_NAME_2"))
        return orgNameFormat2;
    if (tag == QLatin1String("#ORG_REGION"))
        return orgRegion;
    if (tag == QLatin1String("#ORG_LOCALITY"))
        return orgLocality;
    if (tag == QLatin1String("#ORG_DIRECTOR"))
        return orgDirector;
    if (tag == QLatin1String("#ORG_DIRECTOR_SHORT"))
        return shortPersonName(orgDirector);
    if (tag == QLatin1String("#DUPLICATE"))
        return docValues.value(tag).toVariant().toString().toInt() != 0 ? QStringLiteral("ДУБЛИКАТ")
                                                                        : QString();
    if (tag == QLatin1String("#ISSUE_DATE") || tag == QLatin1String("#EDIT_DATE")
        || tag == QLatin1String("#BIRTH_DATE"))
        return dateToWords(storedDate(docValues.value(tag).toVariant().toString()));
    if (docValues.contains(tag))
        return docValues.value(tag).toVariant().toString();
    if (content.contains(tag)) {
        const QJsonObject entry = content.value(tag).toObject();
        const QJsonValue value = entry.value(RecordKey::value);
        switch (fieldTypeOf(entry)) {
        case FieldType::Table:
            return tag; // tables are drawn from the entry's rows, not substituted
        case FieldType::Counter: {
            const double number = value.toDouble();
            if (value.isDouble() && std::isfinite(number) && number == std::trunc(number) && number != 0)
                return QString::number(number, 'f', 0);
            return QStringLiteral("0");
        }
        default:
            return value.toString();
        }
    }
    return tag;
}

QString replaceTags(const QString &text, const QJsonObject &docValues, const QJsonObject &content)
{
    QString result;
    int copyFrom = 0;
    int hash = text.indexOf(QLatin1Char('#'));
    while (hash >= 0) {
        int end = hash + 1;
        while (end < text.size() && continuesTag(text.at(end)))
            ++end;
        result += text.midRef(copyFrom, hash - copyFrom);
        // Values are appended as they are: a "#" inside a value is not scanned again.
        result += resolveTag(text.mid(hash, end - hash), docValues, content);
        copyFrom = end;
        hash = text.indexOf(QLatin1Char('#'), end);
    }
    result += text.midRef(copyFrom);
    if (!result.isEmpty()) {
        result.remove(QLatin1Char('^'));
        result.replace(QLatin1String("\\n"), QLatin1String("\n"));
    }
    return result;
}

QJsonObject documentValues(const QSqlRecord &record)
{
    QJsonObject values;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        if (field.name() != QLatin1String("CONTENT"))
            values.insert(QString(QLatin1Char('#') + field.name()), field.value().toString());
    }
    return values;
}

QString replaceDocTags(const QString &text, int docId, QString *error)
{
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("docs"), QStringLiteral("*"), docId) || !query.next()) {
        if (error)
            *error = query.lastError().text();
        return text;
    }
    const QSqlRecord record = query.record();
    const QJsonObject content = columnJsonObject(record.value(QStringLiteral("CONTENT")));
    return replaceTags(text, documentValues(record), content);
}
