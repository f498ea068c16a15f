// Document type and list records: the fixed texts of new rows, and reading FIELDS and
// LIST_ITEMS whether stored as text or bytes, indented or compact, well-formed or not.

#include "model/records.h"
#include "modelsupport.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>
#include <QVector>
#include <type_traits>

using namespace testsupport;

namespace {

// Writes the column and reads it back as the program does; typeOf tells how SQLite kept it.
QVariant roundTrip(const QString &table, const QString &column, const QVariant &value, QString *typeOf)
{
    // Table and column names cannot be bound, so they are put into the statement, while the value
    // is bound so that its type decides how SQLite stores it: a QString as text, a QByteArray as
    // blob.
    QSqlQuery insert;
    insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (:V)").arg(table, column));
    insert.bindValue(QStringLiteral(":V"), value);
    // A failed insert returns early with typeOf still empty, and the callers' check of typeOf then
    // reports it.
    if (!insert.exec())
        return QVariant();
    QSqlQuery select;
    // The three-argument arg() replaces the markers in one pass, so both uses of %1 get the column
    // name and inserted text is not scanned for markers again.
    select.exec(QStringLiteral("SELECT %1, typeof(%1) FROM %2 WHERE ID = %3")
                    .arg(column, table, QString::number(insert.lastInsertId().toInt())));
    select.next();
    *typeOf = select.value(1).toString();
    return select.value(0);
}

} // namespace

// Tests of stored columns go through a fresh database and roundTrip(); those of malformed columns,
// numbers and field kinds hand their values straight to the readers. The kinds written as plain
// numbers in the test data, 0 to 5, are the codes that fieldTypes() pins down at its end.
class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createDocsDb()); }
    void cleanup() { removeDocsDb(); }

    void newRowTexts_data();
    void newRowTexts();
    void columnsReadAlike_data();
    void columnsReadAlike();
    void badFields_data();
    void badFields();
    void numbers_data();
    void numbers();
    void fieldTypes_data();
    void fieldTypes();
};

// The kinds are no plain integers: a code goes in and out only through fieldTypeCode and the readers.
static_assert(!std::is_convertible_v<FieldType, int>);

// arrayKey also tells newRowTexts() which table and column to use; length is the exact size of the
// text with its white space.
void RecordsTest::newRowTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("arrayKey");
    QTest::addColumn<int>("length");
    QTest::newRow("new form") << QString::fromLatin1(newFormFieldsText) << "fields" << 22;
    QTest::newRow("new list") << QString::fromLatin1(newListItemsText) << "items" << 21;
}

void RecordsTest::newRowTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, arrayKey);
    QFETCH(int, length);
    // Size and tab are checked on the raw text, since a changed layout would still parse to equal
    // JSON.
    QCOMPARE(text.size(), length);
    QVERIFY(text.contains(QLatin1Char('\t')));
    const QString table
        = arrayKey == QLatin1String("fields") ? QStringLiteral("forms") : QStringLiteral("lists");
    const QString column
        = arrayKey == QLatin1String("fields") ? QStringLiteral("FIELDS") : QStringLiteral("LIST_ITEMS");
    QString typeOf;
    // The text has to survive the database unchanged, tab and all, before the readers are tried on
    // it.
    const QVariant back = roundTrip(table, column, text, &typeOf);
    QCOMPARE(typeOf, QStringLiteral("text"));
    QCOMPARE(back.toString(), text);
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    QCOMPARE(object.keys(), QStringList { arrayKey });
    QVERIFY(object.value(arrayKey).isArray());
    QVERIFY(object.value(arrayKey).toArray().isEmpty());
    // Both readers run on either text. The one whose key is missing must give an empty result too:
    // listItems() on a text with fields finds no items.
    QVERIFY(fieldDefinitions(back).isEmpty());
    QVERIFY(listItems(back).isEmpty());
}

void RecordsTest::columnsReadAlike_data()
{
    QTest::addColumn<QString>("column"); // FIELDS of forms or LIST_ITEMS of lists
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("asBytes");
    QTest::addColumn<QString>("read"); // what the column's reader gives, as compact JSON

    // type is a number in a definition, while typeID of a table column is a text; numbers() checks
    // the two readers for these forms.
    const QJsonArray fields {
        QJsonObject { { "type", 1 }, { "name", "Форма обучения" }, { "tag", "#FORM" }, { "list", 2 } },
        QJsonObject { { "type", 4 }, { "name", "Оценки" }, { "tag", "#MARKS" },
            { "content", QJsonArray { QJsonObject { { "name", "Предмет" }, { "typeID", "0" } } } } },
    };
    const QJsonDocument fieldsDoc(QJsonObject { { "fields", fields } });
    const QString fieldsCompact = QString::fromUtf8(fieldsDoc.toJson(QJsonDocument::Compact));
    const QString fieldsIndented = QString::fromUtf8(fieldsDoc.toJson(QJsonDocument::Indented));
    // The readers give the inner array, so this is written without the outer object. Compact
    // output on both sides takes the layout out of the comparison.
    const QString fieldsRead = QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
    QTest::newRow("fields: text, compact (database update)")
        << "FIELDS" << fieldsCompact << false << fieldsRead;
    QTest::newRow("fields: text, indented") << "FIELDS" << fieldsIndented << false << fieldsRead;
    QTest::newRow("fields: bytes, indented (editor)") << "FIELDS" << fieldsIndented << true << fieldsRead;
    QTest::newRow("fields: bytes, compact") << "FIELDS" << fieldsCompact << true << fieldsRead;

    const QString indented
        = QStringLiteral("{\n\t\"items\":\n\t\t[\n\t\t\"очная\",\n\t\t\"заочная\"\n\t\t]\n}");
    const QString compact = QStringLiteral("{\"items\":[\"очная\",\"заочная\"]}");
    const QString both = QStringLiteral("[\"очная\",\"заочная\"]");
    QTest::newRow("items: text, indented") << "LIST_ITEMS" << indented << false << both;
    QTest::newRow("items: bytes, indented") << "LIST_ITEMS" << indented << true << both;
    QTest::newRow("items: text, compact") << "LIST_ITEMS" << compact << false << both;
    QTest::newRow("items: bytes, compact") << "LIST_ITEMS" << compact << true << both;
    // Items that are not texts become empty strings and keep their places, so four items stay four
    // and b remains second.
    QTest::newRow("items: non-text items read empty")
        << "LIST_ITEMS" << QStringLiteral("{\"items\":[1,\"b\",null,[\"c\"]]}") << true
        << QStringLiteral("[\"\",\"b\",\"\",\"\"]");
    // Duplicates are kept, as dropping one would shift the items after it.
    QTest::newRow("items: same text twice") << "LIST_ITEMS" << QStringLiteral("{\"items\":[\"a\",\"a\"]}")
                                            << false << QStringLiteral("[\"a\",\"a\"]");
    QTest::newRow("items: not an array")
        << "LIST_ITEMS" << QStringLiteral("{\"items\":\"a\"}") << false << QStringLiteral("[]");
    QTest::newRow("items: array instead of object")
        << "LIST_ITEMS" << QStringLiteral("[\"a\"]") << true << QStringLiteral("[]");
}

// Text or bytes, indented or compact: a JSON column reads the same however it was written.
void RecordsTest::columnsReadAlike()
{
    QFETCH(QString, column);
    QFETCH(QString, json);
    QFETCH(bool, asBytes);
    QFETCH(QString, read);
    const bool isFields = column == QLatin1String("FIELDS");
    QString typeOf;
    // Bytes have to be bound as a QByteArray to become a blob; the check of typeOf below shows
    // that the row really tests the form it names.
    const QVariant back = roundTrip(isFields ? QStringLiteral("forms") : QStringLiteral("lists"), column,
        asBytes ? QVariant(json.toUtf8()) : QVariant(json), &typeOf);
    QCOMPARE(typeOf, asBytes ? QStringLiteral("blob") : QStringLiteral("text"));
    const QJsonArray result = isFields ? fieldDefinitions(back) : QJsonArray::fromStringList(listItems(back));
    QCOMPARE(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)), read);
}

// Columns from broken JSON to a NULL, for which the readers must give an empty result and not part
// of the data.
void RecordsTest::badFields_data()
{
    QTest::addColumn<QVariant>("column");
    QTest::newRow("not JSON") << QVariant(QStringLiteral("fields: none"));
    QTest::newRow("array instead of object") << QVariant(QStringLiteral("[{\"type\": 0}]"));
    QTest::newRow("number") << QVariant(QStringLiteral("5"));
    QTest::newRow("fields is an object") << QVariant(QStringLiteral("{\"fields\": {\"type\": 0}}"));
    QTest::newRow("fields is a text") << QVariant(QStringLiteral("{\"fields\": \"#A\"}"));
    QTest::newRow("no fields") << QVariant(QStringLiteral("{}"));
    QTest::newRow("NULL") << QVariant(QVariant::String);
    QTest::newRow("bytes, not UTF-8 JSON") << QVariant(QByteArray("\xff\xfe{"));
}

void RecordsTest::badFields()
{
    QFETCH(QVariant, column);
    // Both readers get the same value, whichever column it might have come from, and must cope
    // with it.
    QVERIFY(fieldDefinitions(column).isEmpty());
    QVERIFY(listItems(column).isEmpty());
}

// The two readers do not stand in for each other: jsonInt() gives 0 for the text 3, and
// jsonTextInt() gives 0 for the number 3. What cannot be read is 0 as well, so the result does not
// tell it from a stored zero.
void RecordsTest::numbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("asNumber");
    QTest::addColumn<int>("asText");
    QTest::newRow("number 3") << QJsonValue(3) << 3 << 0;
    QTest::newRow("text 3") << QJsonValue("3") << 0 << 3;
    QTest::newRow("text -1") << QJsonValue("-1") << 0 << -1;
    QTest::newRow("text not a number") << QJsonValue("abc") << 0 << 0;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0 << 0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0 << 0;
    QTest::newRow("bool") << QJsonValue(true) << 0 << 0;
}

void RecordsTest::numbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, asNumber);
    QFETCH(int, asText);
    // "type" and "list" are numbers; a column's "typeID", "edtColumnW" and "listID" are texts.
    QCOMPARE(jsonInt(value), asNumber);
    QCOMPARE(jsonTextInt(value), asText);
}

// The same stored value goes under both keys. The type reader takes a number and the typeID reader
// a text; the other one falls back to 0, which is String. So the text 3 gives String for type and
// Date for typeID.
void RecordsTest::fieldTypes_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<int>("fieldType"); // read from a definition's or entry's "type"
    QTest::addColumn<int>("columnType"); // read from a column's "typeID"
    QTest::newRow("List as number") << QJsonValue(1) << fieldTypeCode(FieldType::List)
                                    << fieldTypeCode(FieldType::String);
    QTest::newRow("Date as text") << QJsonValue("3") << fieldTypeCode(FieldType::String)
                                  << fieldTypeCode(FieldType::Date);
    QTest::newRow("Text as number") << QJsonValue(5) << fieldTypeCode(FieldType::Text)
                                    << fieldTypeCode(FieldType::String);
    QTest::newRow("Counter as text") << QJsonValue("2") << fieldTypeCode(FieldType::String)
                                     << fieldTypeCode(FieldType::Counter);
    // A code beyond the known kinds passes through fieldTypeOf() unchanged instead of turning into
    // String.
    QTest::newRow("unknown code kept") << QJsonValue(9) << 9 << 0;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0 << 0;
}

void RecordsTest::fieldTypes()
{
    QFETCH(QJsonValue, stored);
    QFETCH(int, fieldType);
    QFETCH(int, columnType);
    QJsonObject object;
    // For the missing row the object stays empty, so neither key is there.
    if (!stored.isUndefined()) {
        object.insert(RecordKey::type, stored);
        object.insert(RecordKey::typeId, stored);
    }
    QCOMPARE(fieldTypeCode(fieldTypeOf(object)), fieldType);
    QCOMPARE(fieldTypeCode(columnTypeOf(object)), columnType);
    // The codes are those of the stored files, which the program cannot renumber.
    const QVector<FieldType> kinds { FieldType::String, FieldType::List, FieldType::Counter, FieldType::Date,
        FieldType::Table, FieldType::Text };
    // The position in kinds is the expected code: List at 1, Table at 4, Text at 5. Renumbering a
    // kind fails here.
    for (int code = 0; code < kinds.size(); ++code)
        QCOMPARE(fieldTypeCode(kinds.at(code)), code);
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
