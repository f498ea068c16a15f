// The shared read-change-write of a JSON array kept in a JSON column.

#include "model/jsonarraycolumn.h"
#include "modelsupport.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTest>

using namespace testsupport;

// Checks changeJsonArray, which reads a JSON object from a table column, lets a callback edit one
// array in it and writes the object back. A JsonArrayColumn names the target, and a
// JsonArrayChange carries the callback and the log messages. The main test stores a form,
// optionally breaks the database with SQL, runs the change, and then compares the log, the result
// and the stored bytes. Tables that a fault renamed are put back before the stored value is read.
class JsonArrayColumnTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createDocsDb()); }
    void cleanup() { removeDocsDb(); }

    void change_data();
    void change();
    void formatAndPlaceholderFollowTheTarget();
};

namespace {
const JsonArrayColumn fields { QStringLiteral("forms"), QStringLiteral("FIELDS"), QStringLiteral("fields"),
    QStringLiteral(":Fields") };

// Appends even when it declines, so the declined row shows that an array already edited is still
// not written.
JsonArrayChange appendX(bool decline = false)
{
    JsonArrayChange change;
    change.apply = [decline](QJsonArray &array) {
        array.append(QStringLiteral("x"));
        return !decline;
    };
    // Three different texts, so the logged line tells which step stopped the change.
    change.selectFailed = QStringLiteral("select failed");
    change.notAnObject = QStringLiteral("no object");
    change.updateFailed = QStringLiteral("update failed");
    return change;
}
} // namespace

void JsonArrayColumnTest::change_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("decline");
    QTest::addColumn<QString>("logged"); // first debug line, empty for none
    QTest::addColumn<bool>("detail"); // a second line with the reason follows
    QTest::addColumn<QString>("written"); // the stored object, empty when nothing is stored

    QTest::newRow("append to text") << R"({"fields":[1]})"
                                    << "" << false << "" << false << R"({"fields":[1,"x"]})";
    // A missing key starts as an empty array, and the unrelated "other" must survive the rewrite.
    QTest::newRow("key missing") << R"({"other":2})"
                                 << "" << false << "" << false << R"({"other":2,"fields":["x"]})";
    QTest::newRow("declined") << R"({"fields":[]})"
                              << "" << true << "" << false << "";
    QTest::newRow("array, not object") << "[1]"
                                       << "" << false << "no object" << false << "";
    QTest::newRow("not json") << "{fields"
                              << "" << false << "no object" << false << "";
    // Selecting a deleted row is no SQL error; it just yields no object, so no second line with a
    // reason follows.
    QTest::newRow("row gone") << R"({"fields":[]})"
                              << "DELETE FROM forms;" << false << "no object" << false << "";
    QTest::newRow("select fails") << R"({"fields":[]})"
                                  << "ALTER TABLE forms RENAME TO forms_gone;" << false << "select failed"
                                  << true << "";
    // The trigger lets the select through and aborts the update, so the failure comes after the
    // callback has run.
    QTest::newRow("update fails")
        << R"({"fields":[]})"
        << "CREATE TRIGGER refuse BEFORE UPDATE ON forms BEGIN SELECT RAISE(ABORT, 'refused'); END;" << false
        << "update failed" << true << "";
    // A write the driver cannot prepare: the second line is its reason, not a parameter mismatch.
    QTest::newRow("update not prepared")
        << R"({"fields":[]})"
        << "ALTER TABLE forms RENAME TO forms_rows;\nCREATE VIEW forms AS SELECT * FROM forms_rows;" << false
        << "update failed" << true << "";
}

void JsonArrayColumnTest::change()
{
    QFETCH(QString, initial);
    QFETCH(QString, fault);
    QFETCH(bool, decline);
    QFETCH(QString, logged);
    QFETCH(bool, detail);
    QFETCH(QString, written);

    const int id = insertForm(QStringLiteral("A"), QString(), initial);
    // The fault runs after the insert, so the ID belongs to a row that did exist, and before the
    // log capture starts.
    if (!fault.isEmpty())
        QVERIFY(runSql(fault));
    LogCapture log;
    const auto result = changeJsonArray(fields, id, appendX(decline));

    const QStringList lines = log.lines();
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        QCOMPARE(lines.value(0), logged);
        // The count is exact: one line for a value that isn't an object, two when the database
        // gives a reason.
        QCOMPARE(lines.size(), detail ? 2 : 1);
        if (detail)
            QVERIFY(!lines.at(1).isEmpty());
        if (fault.contains(QLatin1String("VIEW")))
            QVERIFY2(lines.at(1).contains(QLatin1String("cannot modify forms because it is a view")),
                qPrintable(lines.at(1)));
    }

    // The view must go first, because it occupies the name that the renamed table needs back.
    if (fault.contains(QLatin1String("VIEW")))
        QVERIFY(runSql(QStringLiteral("DROP VIEW forms;\nALTER TABLE forms_rows RENAME TO forms;")));
    if (fault.startsWith(QLatin1String("ALTER TABLE forms RENAME TO forms_gone")))
        QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE forms_gone RENAME TO forms")));
    const Stored now = stored(QStringLiteral("forms"), QStringLiteral("FIELDS"), id);
    // An empty expectation means that nothing may be written: no result, and the column still
    // holds the initial bytes. The deleted row has no bytes left to compare.
    if (written.isEmpty()) {
        QVERIFY(!result);
        if (!fault.startsWith(QLatin1String("DELETE")))
            QCOMPARE(now.bytes, initial.toUtf8());
        return;
    }
    QVERIFY(result);
    const QJsonObject expected = json(written.toUtf8().constData());
    QCOMPARE(*result, expected);
    // The value was inserted from a QString, but the write stores bytes, so the column type must
    // now be blob.
    QCOMPARE(now.type, QStringLiteral("blob"));
    // appendX sets no format, so this also pins indented JSON as the default.
    QCOMPARE(now.bytes, QJsonDocument(expected).toJson(QJsonDocument::Indented));
}

// Uses another table, key and placeholder, to show that none of them is fixed to the forms table.
void JsonArrayColumnTest::formatAndPlaceholderFollowTheTarget()
{
    QSqlQuery insert;
    QVERIFY(insert.exec(QStringLiteral("INSERT INTO export (NAME, FIELDS) VALUES ('t', '{\"items\":[]}')")));
    const int id = insert.lastInsertId().toInt();
    JsonArrayChange change = appendX();
    // Overrides the indented default for this one change.
    change.format = QJsonDocument::Compact;
    const JsonArrayColumn items { QStringLiteral("export"), QStringLiteral("FIELDS"), QStringLiteral("items"),
        QStringLiteral(":Items") };
    QVERIFY(changeJsonArray(items, id, change));
    const Stored now = stored(QStringLiteral("export"), QStringLiteral("FIELDS"), id);
    QCOMPARE(now.type, QStringLiteral("blob"));
    // Compact output has no spaces or line breaks, so the whole value can be compared as one short
    // literal.
    QCOMPARE(now.bytes, QByteArray(R"({"items":["x"]})"));
}

QTEST_GUILESS_MAIN(JsonArrayColumnTest)
#include "tst_jsonarraycolumn.moc"
