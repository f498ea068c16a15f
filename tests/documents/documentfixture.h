/*
 * Keeps three matching views of the same test data: form definitions in the database, the JSON
 * content expected for them, and the steps that enter this content into a field table.
 * insertTypes() runs first, because its list ID belongs both in a definition and in
 * filledContent(). A tag, name or value changed in one of them has to be changed in the others.
 */
#pragma once
// A document type with a field of every kind and a value list, and helpers that fill and
// read the field table of a document dialog.

#include "childwidget.h"
#include "register/tavriltablebutton.h"
#include "register/tavriltextbutton.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableWidget>
#include <QVariantMap>

namespace docfixture {

// Row IDs of what insertTypes() stored; 0 means not inserted yet.
struct Types
{
    int list = 0;
    int all = 0; // "Аттестат": one field of every kind
    int other = 0; // "Справка": a string field under a tag that "Аттестат" also has
};

// Used twice: under "content" in the form definition and under "columns" in the document content.
inline const QJsonArray gradeColumns { QJsonObject { { "name", "Предмет" }, { "typeID", "0" } },
    QJsonObject { { "name", "Оценка" }, { "typeID", "2" } } };

// Definitions deliberately out of tag order: the content keeps its keys sorted.
inline Types insertTypes()
{
    Types types;
    // The list is stored first, because the field #B_FORM below refers to it by ID.
    types.list = testsupport::insertList(QStringLiteral("Формы обучения"), { "очная", "заочная" });
    // The type number decides the editor that fillFields() expects: 0 a plain cell, 1 a combo, 2 a
    // spin box, 3 a date edit, 4 a table button, 5 a widget with a text property.
    const QJsonArray fields {
        QJsonObject { { "type", 5 }, { "name", "Примечание" }, { "tag", "#F_NOTE" } },
        QJsonObject { { "type", 0 }, { "name", "Номер приказа" }, { "tag", "#A_ORDER" } },
        QJsonObject {
            { "type", 1 }, { "name", "Форма обучения" }, { "tag", "#B_FORM" }, { "list", types.list } },
        QJsonObject { { "type", 2 }, { "name", "Часы" }, { "tag", "#C_HOURS" } },
        QJsonObject {
            { "type", 3 }, { "name", "Дата приказа" }, { "tag", "#D_DATE" }, { "format", "dd.MM.yyyy" } },
        QJsonObject {
            { "type", 4 }, { "name", "Оценки" }, { "tag", "#E_GRADES" }, { "content", gradeColumns } },
    };
    types.all = testsupport::insertForm(QStringLiteral("Аттестат"), QStringLiteral("Аттестат об образовании"),
        QString::fromUtf8(QJsonDocument(QJsonObject { { "fields", fields } }).toJson()));
    // The shared tag lets a test notice a value entered for one type that turns up under the
    // other.
    const QJsonArray otherFields { QJsonObject {
        { "type", 0 }, { "name", "Основание" }, { "tag", "#A_ORDER" } } };
    types.other = testsupport::insertForm(QStringLiteral("Справка"), QStringLiteral("Справка об обучении"),
        QString::fromUtf8(QJsonDocument(QJsonObject { { "fields", otherFields } }).toJson()));
    return types;
}

// One inner array per row, its cells in the order of gradeColumns; grades are strings too.
inline const QJsonArray gradeRows { QJsonArray { "Математика", "5" }, QJsonArray { "Физика", "4" } };

// The content that fillFields() leaves in a field table of "Аттестат".
inline QJsonObject filledContent(int listId)
{
    // The date value follows the field's own format, so 1 September 2023 is written "01.09.2023".
    return {
        { "#A_ORDER", QJsonObject { { "type", 0 }, { "name", "Номер приказа" }, { "value", "№ 12-у" } } },
        { "#B_FORM",
            QJsonObject {
                { "type", 1 }, { "name", "Форма обучения" }, { "list", listId }, { "value", "заочная" } } },
        { "#C_HOURS", QJsonObject { { "type", 2 }, { "name", "Часы" }, { "value", -5 } } },
        { "#D_DATE",
            QJsonObject { { "type", 3 }, { "name", "Дата приказа" }, { "format", "dd.MM.yyyy" },
                { "value", "01.09.2023" } } },
        { "#E_GRADES",
            QJsonObject {
                { "type", 4 }, { "name", "Оценки" }, { "columns", gradeColumns }, { "value", gradeRows } } },
        { "#F_NOTE",
            QJsonObject { { "type", 5 }, { "name", "Примечание" }, { "value", "строка 1\nстрока 2" } } },
    };
}

// Looks a row up by the tag in the first cell's user role, because rows need not follow the order
// of the definitions.
inline int rowOfTag(QTableWidget *table, const QString &tag)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->data(Qt::UserRole).toString() == tag)
            return r;
    // qFatal() ends the program, so callers can use the result without checking for -1.
    qFatal("no row %s", qPrintable(tag));
    return -1;
}

// Types the values of filledContent() into a field table of "Аттестат".
inline void fillFields(QTableWidget *table)
{
    table->item(rowOfTag(table, "#A_ORDER"), 1)->setText(QStringLiteral("№ 12-у"));
    // Index 1 is "заочная", the second value given to insertList().
    qobject_cast<QComboBox *>(table->cellWidget(rowOfTag(table, "#B_FORM"), 1))->setCurrentIndex(1);
    qobject_cast<QSpinBox *>(table->cellWidget(rowOfTag(table, "#C_HOURS"), 1))->setValue(-5);
    qobject_cast<QDateEdit *>(table->cellWidget(rowOfTag(table, "#D_DATE"), 1))->setDate(QDate(2023, 9, 1));
    // The rows go straight into the button, without opening a table editor.
    qobject_cast<TavrilTableButton *>(table->cellWidget(rowOfTag(table, "#E_GRADES"), 1))->rows = gradeRows;
    // Setting the property by name avoids depending on the widget's class.
    table->cellWidget(rowOfTag(table, "#F_NOTE"), 1)
        ->setProperty("text", QStringLiteral("строка 1\nстрока 2"));
}

inline QString indented(const QJsonObject &content)
{
    return QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Indented));
}

// A docs row with the SQLite type of every column beside its value ("text:Иванов").
inline QVariantMap storedRow(int id)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT * FROM docs WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Id"), id);
    QVariantMap row;
    // An empty map stands for a failed query as well as for a missing row.
    if (!query.exec() || !query.next())
        return row;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        row[record.fieldName(i)] = query.value(i);
    // SQLite lets a column hold values of differing types, so typeof() is asked for the stored
    // ones.
    QSqlQuery types;
    types.prepare(
        QStringLiteral("SELECT typeof(BLANK_SER), typeof(FNAME), typeof(DOC_TYPE), typeof(DUPLICATE), "
                       "typeof(TEMPLATE), typeof(TEMPLATE_NAME), typeof(CONTENT), typeof(BIRTH_DATE) "
                       "FROM docs WHERE ID = :Id"));
    types.bindValue(QStringLiteral(":Id"), id);
    if (types.exec() && types.next()) {
        QStringList list;
        // Must match the number of typeof() columns in the query above.
        for (int i = 0; i < 8; ++i)
            list << types.value(i).toString();
        row[QStringLiteral("types")] = list.join(QLatin1Char(','));
    }
    return row;
}

// Same order as the typeof() list in storedRow(). An empty string still counts as text, whereas a
// NULL would show as "null".
inline const QString columnTypes = QStringLiteral("text,text,integer,integer,integer,text,text,text");

inline QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace docfixture
