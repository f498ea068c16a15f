/*
 * Splits a text at its "#" tags into pieces once, then joins the pieces for a document, either
 * from a query row or from a JSON object of values. The TagText constructor settles what each tag
 * is: an organisation detail is copied in at once, a docs column is noted by position, and the
 * rest is looked up in the content object at fill time. Both fill overloads share fillWith and
 * differ only in how they fetch a column's value. The organisation globals must therefore be
 * loaded before a TagText is built, and later changes to them do not reach it. replaceDocTags runs
 * the whole path for one document id.
 */
#include "model/placeholders.h"

#include "model/dbutil.h"
#include "model/orgdata.h"
#include "model/records.h"

#include <QDate>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>
#include <algorithm>
#include <cmath>

namespace {

// "#" continues a tag too, so "#A#B" is one tag and not two. A small letter ends it: "#LNAMEs" is
// the tag "#LNAME" followed by a literal "s".
bool continuesTag(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '#';
}

const char *const monthNames[] = { "января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа",
    "сентября", "октября", "ноября", "декабря" };

} // namespace

// 5 March 2024 gives "5 марта 2024". An invalid date has 0 for day, month and year, so it gives
// "0", two blanks and "0".
QString dateToWords(const QDate &date)
{
    const int month = date.month();
    const QString monthName
        = month >= 1 && month <= 12 ? QString::fromUtf8(monthNames[month - 1]) : QString();
    return QString::number(date.day()) + QLatin1Char(' ') + monthName + QLatin1Char(' ')
        + QString::number(date.year());
}

// "Surname First Middle" becomes "Surname F. M. "; the blank at the end stays. Parts after the
// third are ignored, and an empty name gives a single blank.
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

namespace {

// The value a content entry gives for its tag; a table keeps its tag, being drawn from its rows.
QString contentValue(const QString &tag, const QJsonObject &content)
{
    const auto found = content.constFind(tag);
    // An unknown tag is returned as written, so it stays visible in the filled text.
    if (found == content.constEnd())
        return tag;
    const QJsonObject entry = found.value().toObject();
    const QJsonValue value = entry.value(QLatin1String(RecordKey::value));
    switch (fieldTypeOf(entry)) {
    case FieldType::Table:
        return tag;
    case FieldType::Counter: {
        const double number = value.toDouble();
        // Only a whole number other than 0 is printed: 7 gives "7", while 2.5, text or a missing
        // value gives "0". Testing for 0 also keeps a negative zero from being printed as "-0".
        if (value.isDouble() && std::isfinite(number) && number == std::trunc(number) && number != 0)
            return QString::number(number, 'f', 0);
        return QStringLiteral("0");
    }
    // Kinds without a case above and numbers outside the enum are read as text; a value that is
    // not text gives an empty string.
    default:
        return value.toString();
    }
}

} // namespace

TagText::TagText(const QString &text, const QStringList &columns)
{
    // When two columns share a name the last one counts, which matches documentValues, where the
    // later insert overwrites the earlier.
    const auto columnOf = [&](const QString &tag) { return columns.lastIndexOf(tag); };
    int copyFrom = 0;
    int hash = text.indexOf(QLatin1Char('#'));
    while (hash >= 0) {
        int end = hash + 1;
        while (end < text.size() && continuesTag(text.at(end)))
            ++end;
        addLiteral(text.mid(copyFrom, hash - copyFrom));
        const QString tag = text.mid(hash, end - hash);
        // These names are tested before the columns, so a column with the same name is never
        // reached.
        if (tag == QLatin1String("#ORG_NAME_1"))
            addLiteral(orgNameFormat1);
        else if (tag == QLatin1String("#ORG_NAME_2"))
            addLiteral(orgNameFormat2);
        else if (tag == QLatin1String("#ORG_REGION"))
            addLiteral(orgRegion);
        else if (tag == QLatin1String("#ORG_LOCALITY"))
            addLiteral(orgLocality);
        else if (tag == QLatin1String("#ORG_DIRECTOR"))
            addLiteral(orgDirector);
        else if (tag == QLatin1String("#ORG_DIRECTOR_SHORT"))
            addLiteral(shortPersonName(orgDirector));
        else if (tag == QLatin1String("#DUPLICATE"))
            m_pieces.append({ Kind::Duplicate, tag, columnOf(tag) });
        else if (tag == QLatin1String("#ISSUE_DATE") || tag == QLatin1String("#EDIT_DATE")
            || tag == QLatin1String("#BIRTH_DATE"))
            m_pieces.append({ Kind::Date, tag, columnOf(tag) });
        else if (columnOf(tag) >= 0)
            m_pieces.append({ Kind::Column, tag, columnOf(tag) });
        else
            m_pieces.append({ Kind::Content, tag, -1 });
        copyFrom = end;
        hash = text.indexOf(QLatin1Char('#'), end);
    }
    addLiteral(text.mid(copyFrom));
    // Unknown tags are Content pieces as well, so a single one of them makes this true.
    m_usesContent = std::any_of(
        m_pieces.cbegin(), m_pieces.cend(), [](const Piece &piece) { return piece.kind == Kind::Content; });
}

// Adjoining literals are merged, so an organisation detail and the text around it end up in one
// piece.
void TagText::addLiteral(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!m_pieces.isEmpty() && m_pieces.last().kind == Kind::Literal)
        m_pieces.last().text += text;
    else
        m_pieces.append({ Kind::Literal, text, -1 });
}

// columnValue is a callable that returns a piece's column value as text. The template can stay in
// this source file because both fill overloads that instantiate it are here.
template<typename Value> QString TagText::fillWith(const Value &columnValue, const QJsonObject &content) const
{
    QString result;
    for (const Piece &piece : m_pieces) {
        switch (piece.kind) {
        case Kind::Literal:
            result += piece.text;
            break;
        case Kind::Column:
            result += columnValue(piece);
            break;
        case Kind::Duplicate:
            if (columnValue(piece).toInt() != 0)
                result += QStringLiteral("ДУБЛИКАТ");
            break;
        case Kind::Date:
            result += dateToWords(storedDate(columnValue(piece)));
            break;
        case Kind::Content:
            // Values are appended as they are: a "#" inside a value is not scanned again.
            result += contentValue(piece.text, content);
            break;
        }
    }
    // The caret and the backslash-n are read in values too, and across a value's edges.
    result.remove(QLatin1Char('^'));
    // Carets are already gone at this point, so a backslash, a caret and an "n" in a row also
    // become a line break.
    if (result.contains(QLatin1Char('\\')))
        result.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return result;
}

// The row must stand on a record whose columns are in the order given to the constructor, since
// values are fetched by position. A date or duplicate tag without a column reads as empty text.
QString TagText::fill(const QSqlQuery &row, const QJsonObject &content) const
{
    return fillWith(
        [&](const Piece &piece) {
            return piece.column >= 0 ? row.value(piece.column).toString() : QString();
        },
        content);
}

QString TagText::fill(const QJsonObject &docValues, const QJsonObject &content) const
{
    return fillWith(
        [&](const Piece &piece) { return docValues.value(piece.text).toVariant().toString(); }, content);
}

// The keys serve only to tell column tags from content tags; this fill looks values up by tag and
// ignores the positions.
QString replaceTags(const QString &text, const QJsonObject &docValues, const QJsonObject &content)
{
    return TagText(text, docValues.keys()).fill(docValues, content);
}

QStringList documentTags(const QSqlRecord &record)
{
    QStringList tags;
    tags.reserve(record.count());
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i);
        // CONTENT keeps an empty entry instead of being skipped, so that the list index remains
        // the column's position in the record.
        tags.append(name == QLatin1String("CONTENT") ? QString() : QLatin1Char('#') + name);
    }
    return tags;
}

QJsonObject documentValues(const QSqlRecord &record)
{
    const QStringList tags = documentTags(record);
    QJsonObject values;
    for (int i = 0; i < tags.size(); ++i) {
        if (!tags.at(i).isEmpty())
            values.insert(tags.at(i), record.value(i).toString());
    }
    return values;
}

// A missing row is handled like a failed read, with whatever text lastError then holds.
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
