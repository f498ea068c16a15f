/*
 * Checks that the layout of a blank is read leniently and written in one fixed form.
 * blankLayoutItems() takes bytes or text in a QVariant and gives the objects of the "fields"
 * array; content of any other shape in the rows gives an empty list and no error. items() compares
 * just the "value" texts of what was read, and the last test sends two objects through
 * blankLayoutBytes() and back.
 */
#include "model/blanklayout.h"

#include <QJsonDocument>
#include <QTest>

class BlankLayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void items_data();
    void items();
    void writtenCompactAndReadBack();
};

void BlankLayoutTest::items_data()
{
    QTest::addColumn<QVariant>("content");
    QTest::addColumn<QStringList>("values");

    const QByteArray two = R"({"fields":[{"type":0,"value":"#LNAME"},{"type":1,"value":"#QR"}]})";
    QTest::newRow("bytes") << QVariant(two) << QStringList { "#LNAME", "#QR" };
    QTest::newRow("text") << QVariant(QString::fromUtf8(two)) << QStringList { "#LNAME", "#QR" };
    QTest::newRow("cyrillic bytes") << QVariant(QByteArray(R"({"fields":[{"value":"Дубликат"}]})"))
                                    << QStringList { QStringLiteral("Дубликат") };
    // A null of type QByteArray, as opposed to the empty text in the next row.
    QTest::newRow("null") << QVariant(QVariant::ByteArray) << QStringList();
    QTest::newRow("empty") << QVariant(QString()) << QStringList();
    QTest::newRow("not json") << QVariant(QStringLiteral("{fields:")) << QStringList();
    QTest::newRow("an array, not an object")
        << QVariant(QStringLiteral("[{\"value\":\"x\"}]")) << QStringList();
    QTest::newRow("no fields") << QVariant(QStringLiteral("{\"items\":[]}")) << QStringList();
    QTest::newRow("fields not an array")
        << QVariant(QStringLiteral("{\"fields\":{\"value\":\"x\"}}")) << QStringList();
    // Of the four elements 1, "a", the object and null, only the object is returned; the others do
    // not end the reading.
    QTest::newRow("non-object elements skipped")
        << QVariant(QStringLiteral("{\"fields\":[1,\"a\",{\"value\":\"kept\"},null]}"))
        << QStringList { "kept" };
}

void BlankLayoutTest::items()
{
    QFETCH(QVariant, content);
    QFETCH(QStringList, values);
    QStringList read;
    for (const QJsonObject &item : blankLayoutItems(content))
        read << item.value(BlankLayoutKey::value).toString();
    QCOMPARE(read, values);
}

void BlankLayoutTest::writtenCompactAndReadBack()
{
    QJsonObject a { { "type", 0 }, { "value", QStringLiteral("Иванов") }, { "pos_x", 25.5 } };
    QJsonObject b { { "type", 2 }, { "columns_width", QJsonArray { 150 } } };
    const QByteArray bytes = blankLayoutBytes(QJsonArray { a, b });
    // No text in the two objects holds a space, so one found here could only come from the
    // formatting.
    QVERIFY(!bytes.contains(' ') && !bytes.contains('\n'));
    QVERIFY(bytes.startsWith("{\"fields\":["));
    const QVector<QJsonObject> items = blankLayoutItems(bytes);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0), a);
    QCOMPARE(items.at(1), b);
    // The key is written even without items.
    QCOMPARE(blankLayoutBytes(QJsonArray()), QByteArray("{\"fields\":[]}"));
}

QTEST_GUILESS_MAIN(BlankLayoutTest)
#include "tst_blanklayout.moc"
