// Building a document's content from a document type's ID, and its stored text.

#include "model/documentcontent.h"
#include "modelsupport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace testsupport;

namespace {

// Feeds field definitions through the database and checks the document content that
// buildContentForType makes of them. Each test row packs definitions into a JSON object under
// "fields", stores it with insertForm, builds content from the returned ID and compares the
// result; documentContentText is then checked for key order and layout. The forms table is the
// state shared between a test and the code it calls, so the insert has to come before the build.
// Failure rows damage the ID or the table in between, and expect false, a log line and untouched
// content.
QString fieldsText(const QJsonArray &definitions)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject { { "fields", definitions } }).toJson());
}

// Starts from the extra keys and then inserts the three common ones, so a "type", "name" or "tag"
// inside more would be overwritten by the arguments.
QJsonObject def(int type, const QString &name, const QString &tag, const QJsonObject &more = {})
{
    QJsonObject definition = more;
    definition.insert("type", type);
    definition.insert("name", name);
    definition.insert("tag", tag);
    return definition;
}

// Content put in before a build. A successful build must drop "#KEEP", and a failed one must leave
// it as the sole key, so both outcomes are visible.
const QJsonObject sentinel { { "#KEEP", QJsonObject { { "type", 0 }, { "value", "kept" } } } };

} // namespace

class DocumentContentTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every data row, not just every function, so renamed
    // tables and inserted forms don't reach the next row.
    void init() { QVERIFY(createDocsDb()); }
    void cleanup() { removeDocsDb(); }

    void keyOrder_data();
    void keyOrder();
    void entryByType_data();
    void entryByType();
    void dateEntryHoldsToday_data();
    void dateEntryHoldsToday();
    void fieldsStoredAsTextOrBytes_data();
    void fieldsStoredAsTextOrBytes();
    void unreadableType_data();
    void unreadableType();
    void storedTextIsIndented();
};

void DocumentContentTest::keyOrder_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("lastName");
    QTest::newRow("digits, capitals, underscore")
        << QStringList { "#B", "#A", "#_X", "#1" } << QStringList { "#1", "#A", "#B", "#_X" } << "";
    // Fields 0 and 2 both carry "#A". Two keys remain, and the entry under "#A" has the name
    // "field 2", which shows that the later definition replaced the earlier one.
    QTest::newRow("duplicate tag: the later one")
        << QStringList { "#A", "#B", "#A" } << QStringList { "#A", "#B" } << "field 2";
    // UTF-16 order, not code-point order: a surrogate pair sorts before U+FF01.
    QTest::newRow("UTF-16 code units")
        << QStringList { QString(QChar(0xFF01)), QString::fromUtf8("\xF0\x9F\x98\x80"), "#Я", "#Z" }
        << QStringList { "#Z", "#Я", QString::fromUtf8("\xF0\x9F\x98\x80"), QString(QChar(0xFF01)) } << "";
    // The empty tag tells keyOrder to leave "tag" out of the definition altogether; the entry then
    // lands under an empty key instead of being skipped.
    QTest::newRow("no tag: the empty key") << QStringList { "" } << QStringList { "" } << "";
}

void DocumentContentTest::keyOrder()
{
    QFETCH(QStringList, tags);
    QFETCH(QStringList, keys);
    QFETCH(QString, lastName);
    QJsonArray definitions;
    for (int i = 0; i < tags.size(); ++i) {
        // The index goes into the name so that entries with the same tag can be told apart
        // afterwards.
        QJsonObject definition = def(0, QStringLiteral("field %1").arg(i), tags.at(i));
        if (tags.at(i).isEmpty())
            definition.remove("tag");
        definitions.append(definition);
    }
    const int typeId = insertForm("A", "A", fieldsText(definitions));
    QJsonObject content;
    QVERIFY(buildContentForType(typeId, content));
    QCOMPARE(content.keys(), keys);
    // Rows without a duplicate leave lastName empty and skip this check, since some of them have
    // no "#A" at all.
    if (!lastName.isEmpty())
        QCOMPARE(content.value("#A").toObject().value("name").toString(), lastName);
    // The stored text keeps the same order.
    const QString text = documentContentText(content);
    // Starting at -1 accepts a first key at any position, while a key that isn't found also gives
    // -1 and fails the comparison.
    int at = -1;
    for (const QString &key : keys) {
        // The quotes and colon are part of the search so that only a key matches, not the same
        // characters inside a value. For the empty key this looks for two quotes and a colon.
        const int next = text.indexOf(QLatin1Char('"') + key + QStringLiteral("\":"));
        QVERIFY2(next > at, qPrintable(key));
        at = next;
    }
}

void DocumentContentTest::entryByType_data()
{
    QTest::addColumn<QJsonObject>("definition");
    QTest::addColumn<QJsonObject>("entry");
    // The same array serves as input and expectation: a table definition holds it under "content",
    // and the entry must carry it unchanged under "columns".
    const QJsonArray columns { QJsonObject {
        { "name", "Предмет" }, { "typeID", "0" }, { "edtColumnW", "120" } } };
    QTest::newRow("string") << def(0, "Фамилия", "#T")
                            << QJsonObject { { "name", "Фамилия" }, { "type", 0 }, { "value", "" } };
    QTest::newRow("list") << def(1, "Форма", "#T", { { "list", 7 } })
                          << QJsonObject { { "list", 7 }, { "name", "Форма" }, { "type", 1 } };
    // A missing "list" must appear as an explicit null. Leaving the key out would make the objects
    // unequal.
    QTest::newRow("list without list: null") << def(
        1, "Форма", "#T") << QJsonObject { { "list", QJsonValue::Null }, { "name", "Форма" }, { "type", 1 } };
    QTest::newRow("counter: empty text until written back")
        << def(2, "Номер", "#T") << QJsonObject { { "name", "Номер" }, { "type", 2 }, { "value", "" } };
    QTest::newRow("table") << def(4, "Оценки", "#T", { { "content", columns } })
                           << QJsonObject { { "columns", columns }, { "name", "Оценки" }, { "type", 4 } };
    QTest::newRow("table without content: null") << def(4, "Оценки",
        "#T") << QJsonObject { { "columns", QJsonValue::Null }, { "name", "Оценки" }, { "type", 4 } };
    QTest::newRow("text") << def(5, "Примечание", "#T")
                          << QJsonObject { { "name", "Примечание" }, { "type", 5 }, { "value", "" } };
    // An unknown code gets the same shape as a string entry, but the number 9 is kept and not
    // reset to 0.
    QTest::newRow("code outside 0..5")
        << def(9, "X", "#T") << QJsonObject { { "name", "X" }, { "type", 9 }, { "value", "" } };
    // Only type 0 decides the shape here, so "list", "format" and "content" must not show up in
    // the entry.
    QTest::newRow("keys of a former type are ignored")
        << def(0, "Было списком", "#T", { { "list", 3 }, { "format", "dd.MM.yyyy" }, { "content", columns } })
        << QJsonObject { { "name", "Было списком" }, { "type", 0 }, { "value", "" } };
    // Type 3 as a number would give a date entry. As the text "3" it isn't a JSON number, so it
    // reads as 0 and the format is dropped.
    QTest::newRow("type as text reads as string")
        << QJsonObject { { "type", "3" }, { "name", "D" }, { "tag", "#T" }, { "format", "dd.MM.yyyy" } }
        << QJsonObject { { "name", "D" }, { "type", 0 }, { "value", "" } };
    // The two defaults differ: a missing type becomes 0, while a missing name becomes null and not
    // an empty string.
    QTest::newRow("no type, no name")
        << QJsonObject { { "tag", "#T" } }
        << QJsonObject { { "name", QJsonValue::Null }, { "type", 0 }, { "value", "" } };
    QTest::newRow("name as number is copied") << QJsonObject { { "type", 0 }, { "name", 12 },
        { "tag", "#T" } } << QJsonObject { { "name", 12 }, { "type", 0 }, { "value", "" } };
}

void DocumentContentTest::entryByType()
{
    QFETCH(QJsonObject, definition);
    QFETCH(QJsonObject, entry);
    const int typeId = insertForm("A", "A", fieldsText({ definition }));
    QJsonObject content = sentinel;
    QVERIFY(buildContentForType(typeId, content));
    // Comparing the whole object also proves that the sentinel is gone and that nothing was added
    // beside "#T".
    QCOMPARE(content, (QJsonObject { { "#T", entry } }));
}

void DocumentContentTest::dateEntryHoldsToday_data()
{
    // The column is a QJsonValue so that a row can pass Undefined, meaning that the definition has
    // no "format" key.
    QTest::addColumn<QJsonValue>("format");
    QTest::addColumn<QString>("storedFormat");
    QTest::newRow("dd.MM.yyyy") << QJsonValue("dd.MM.yyyy") << "dd.MM.yyyy";
    QTest::newRow("words") << QJsonValue("d MMMM yyyy") << "d MMMM yyyy";
    QTest::newRow("no format") << QJsonValue(QJsonValue::Undefined) << "";
}

void DocumentContentTest::dateEntryHoldsToday()
{
    QFETCH(QJsonValue, format);
    QFETCH(QString, storedFormat);
    QJsonObject definition = def(3, "Дата", "#D");
    if (!format.isUndefined())
        definition.insert("format", format);
    const int typeId = insertForm("A", "A", fieldsText({ definition }));
    QJsonObject content;
    QVERIFY(buildContentForType(typeId, content));
    const QJsonObject entry = content.value("#D").toObject();
    QCOMPARE(entry.value("format").toString(), storedFormat);
    // The expected text is computed from the current date because a fixed one would be right for a
    // single day only.
    QCOMPARE(entry.value("value").toString(), QDate::currentDate().toString(storedFormat));
    QCOMPARE(entry.value("type").toInt(), 3);
}

void DocumentContentTest::fieldsStoredAsTextOrBytes_data()
{
    QTest::addColumn<bool>("asBytes");
    QTest::addColumn<bool>("compact");
    QTest::newRow("text, indented") << false << false;
    QTest::newRow("bytes, indented") << true << false;
    QTest::newRow("text, compact") << false << true;
}

void DocumentContentTest::fieldsStoredAsTextOrBytes()
{
    QFETCH(bool, asBytes);
    QFETCH(bool, compact);
    const QJsonArray definitions { def(0, "Фамилия", "#LN"), def(1, "Форма", "#FORM", { { "list", 2 } }) };
    const QByteArray json = QJsonDocument(
        QJsonObject { { "fields",
            definitions } }).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
    // A QByteArray is bound as a blob and a QString as text, so the two variants reach the reader
    // as different column types with the same JSON.
    const int typeId = insertForm("A", "A", asBytes ? QVariant(json) : QVariant(QString::fromUtf8(json)));
    QJsonObject content;
    QVERIFY(buildContentForType(typeId, content));
    QCOMPARE(content.keys(), (QStringList { "#FORM", "#LN" }));
    // The Cyrillic name would come out garbled if either storage form were decoded as anything but
    // UTF-8.
    QCOMPARE(content.value("#LN").toObject().value("name").toString(), QStringLiteral("Фамилия"));
}

void DocumentContentTest::unreadableType_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("built");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QStringList>("keys");
    const QStringList kept { "#KEEP" };
    QTest::newRow("not JSON") << "fields"
                              << "" << false << "Not an object!" << kept;
    QTest::newRow("array instead of object") << "[{\"type\":0,\"tag\":\"#A\"}]"
                                             << "" << false << "Not an object!" << kept;
    QTest::newRow("number") << "42"
                            << "" << false << "Not an object!" << kept;
    // The select itself succeeds but finds no row, so the log shows the message for unreadable
    // JSON and not the one for a failed query.
    QTest::newRow("no such form") << "{\"fields\":[]}"
                                  << "unknown id" << false << "Not an object!" << kept;
    QTest::newRow("no current type") << "{\"fields\":[]}"
                                     << "no current item" << false << "Unable to select from forms query"
                                     << kept;
    QTest::newRow("query fails") << "{\"fields\":[]}"
                                 << "no table" << false << "Unable to select from forms query" << kept;
    // An empty list is a success: the build returns true and clears the sentinel, unlike the rows
    // above, which keep it.
    QTest::newRow("empty fields") << "{\"fields\":[]}"
                                  << "" << true << "" << QStringList();
    QTest::newRow("no fields") << "{}"
                               << "" << true << "" << QStringList();
    // "fields" with the wrong JSON type counts as an empty list, so the tag inside it creates no
    // entry.
    QTest::newRow("fields is an object") << "{\"fields\":{\"tag\":\"#A\"}}"
                                         << "" << true << "" << QStringList();
    // The number 5 reads as an empty object without a tag, which yields one entry under the empty
    // key.
    QTest::newRow("a definition that is a number") << "{\"fields\":[5]}"
                                                   << "" << true << "" << QStringList { "" };
}

void DocumentContentTest::unreadableType()
{
    QFETCH(QString, fields);
    QFETCH(QString, fault);
    QFETCH(bool, built);
    QFETCH(QString, logLine);
    QFETCH(QStringList, keys);
    // A form is inserted for every fault, so the failures come from the ID or the table and not
    // from an empty database.
    const int id = insertForm("A", "A", fields);
    // No type chosen: the invalid ID of a combo box without a current item.
    const QVariant typeId = fault == QLatin1String("no current item") ? QVariant()
        : fault == QLatin1String("unknown id")                        ? QVariant(id + 100)
                                                                      : QVariant(id);
    // The rename has to follow the insert, which needs the table, and precede the build, which
    // must fail to find it.
    if (fault == QLatin1String("no table"))
        QVERIFY(runSql(QStringLiteral("ALTER TABLE forms RENAME TO forms_gone;")));
    LogCapture log;
    QJsonObject content = sentinel;
    QCOMPARE(buildContentForType(typeId, content), built);
    QCOMPARE(content.keys(), keys);
    if (!logLine.isEmpty()) {
        const QStringList lines = log.lines();
        // The line may stand anywhere in the log, but it must match as a whole.
        const int at = lines.indexOf(logLine);
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        // A failed query logs two lines, and the second must contain the query text, recognised by
        // "FROM forms".
        if (logLine.startsWith(QLatin1String("Unable"))) {
            QVERIFY(at + 1 < lines.size());
            QVERIFY2(lines.at(at + 1).contains(QLatin1String("FROM forms")), qPrintable(lines.at(at + 1)));
        }
    }
    // Reading must leave the stored text as it was. With the table renamed there is nothing to
    // count, so that row is left out. Quotes are doubled on a copy to fit the SQL literal.
    if (fault != QLatin1String("no table"))
        QCOMPARE(
            countRows("forms", QStringLiteral("FIELDS = '%1'").arg(QString(fields).replace('\'', "''"))), 1);
}

void DocumentContentTest::storedTextIsIndented()
{
    // "#B" is given first and must still come second in the text.
    const QJsonObject content { { "#B", QJsonObject { { "type", 2 }, { "value", -5 } } },
        { "#A", QJsonObject { { "name", "Имя" } } } };
    // Pins the exact bytes of the layout: four spaces per level, Cyrillic letters unescaped and a
    // newline at the end.
    const QString expected = QStringLiteral("{\n"
                                            "    \"#A\": {\n"
                                            "        \"name\": \"Имя\"\n"
                                            "    },\n"
                                            "    \"#B\": {\n"
                                            "        \"type\": 2,\n"
                                            "        \"value\": -5\n"
                                            "    }\n"
                                            "}\n");
    QCOMPARE(documentContentText(content), expected);
}

QTEST_GUILESS_MAIN(DocumentContentTest)
#include "tst_documentcontent.moc"
