#pragma once
// Turns a text with placeholders ("#LNAME", "#ORG_NAME_1", field tags) into the text of one document.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QDate;
class QSqlQuery;
class QSqlRecord;

// A text split once into literal pieces and placeholder references, so that it can be filled for many
// documents without being scanned again. The organisation's details are taken when the text is split.
class TagText
{
public:
    // columns: the docs columns' tags ("#LNAME") by position; an empty entry is no column.
    TagText(const QString &text, const QStringList &columns);

    // Whether filling needs the document's content object.
    bool usesContent() const { return m_usesContent; }

    // The document's values from the current row of a query whose record gave the columns.
    QString fill(const QSqlQuery &row, const QJsonObject &content) const;
    // The document's values by tag, as documentValues gives them.
    QString fill(const QJsonObject &docValues, const QJsonObject &content) const;

private:
    enum class Kind { Literal, Column, Duplicate, Date, Content };
    struct Piece
    {
        Kind kind;
        QString text; // the literal, or the tag as written
        int column; // the docs column, -1 when the row has none
    };

    template<typename Value> QString fillWith(const Value &columnValue, const QJsonObject &content) const;
    void addLiteral(const QString &text);

    QVector<Piece> m_pieces;
    bool m_usesContent = false;
};

QString replaceTags(const QString &text, const QJsonObject &docValues, const QJsonObject &content);
// Reads the document's row and substitutes; on a failed read the text comes back unchanged.
QString replaceDocTags(const QString &text, int docId, QString *error = nullptr);
QString dateToWords(const QDate &date);
QString shortPersonName(const QString &fullName);

// "#" + column name for every column of a docs row by position; an empty entry for CONTENT.
QStringList documentTags(const QSqlRecord &record);
// "#" + column name -> the column's value as text, for every column of a docs row but CONTENT.
QJsonObject documentValues(const QSqlRecord &record);
