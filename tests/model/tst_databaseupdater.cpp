// The database update reader: versions, parts, the one transaction and crutchFrdoA, on a
// docs.db of its own and without a GUI application.

#include "model/databaseupdater.h"
#include "modelsupport.h"
#include "updatefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace testsupport;
using namespace updatefile;

class DataBaseUpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createDocsDb()); }
    void cleanup()
    {
        // Ends a transaction that a failed test may have left open, before the database is
        // removed. Without one the statement fails, and that error is ignored.
        QSqlQuery(QStringLiteral("ROLLBACK"));
        removeDocsDb();
    }

    void versionComparison_data();
    void versionComparison();
    void partsSkippedAndRun();
    void partKinds_data();
    void partKinds();
    void failingPart_data();
    void failingPart();
    void transactionEscapes_data();
    void transactionEscapes();
    void stoppingErrors_data();
    void stoppingErrors();
    void missingVersionTable_data();
    void missingVersionTable();
    void brokenFiles_data();
    void brokenFiles();
    void crutchWithoutForm28();
    void crutchExtendsForm28();
    void crutchErrors_data();
    void crutchErrors();
    void crutchDocumentsNotExtended();
    void crutchStatementNotPrepared_data();
    void crutchStatementNotPrepared();
};

// Versions are compared piece by piece as numbers, from the left, and a missing piece counts as 0.
// The rows cover different lengths, text that is no number and the limit of a piece.
void DataBaseUpdaterTest::versionComparison_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("newer");
    // The second piece decides, 1 against 2; the 9.9 after it no longer counts.
    QTest::newRow("shorter but higher") << "1.1.9.9"
                                        << "1.2" << true;
    QTest::newRow("trailing zeros equal") << "1.2"
                                          << "1.2.0.0" << false;
    // As text "1.10" would sort before "1.9"; as numbers 10 is above 9.
    QTest::newRow("numeric, not text") << "1.9"
                                       << "1.10" << true;
    QTest::newRow("equal") << "1.0.0.0"
                           << "1.0.0.0" << false;
    QTest::newRow("lower") << "2.0"
                           << "1.9.9" << false;
    QTest::newRow("last piece") << "0.0.0.0"
                                << "0.0.0.1" << true;
    // 1.0 is read as 1.0.0.0.0, which is below the 1 in the fifth piece.
    QTest::newRow("extra piece") << "1.0"
                                 << "1.0.0.0.1" << true;
    QTest::newRow("empty target") << "0.0.0.0"
                                  << "" << false;
    QTest::newRow("non-number piece is 0") << "1.0"
                                           << "1.x" << false;
    // "beta" counts as 0, so this compares 1.0 with 1.1.
    QTest::newRow("non-number current piece") << "1.beta"
                                              << "1.1" << true;
    // 4294967296 is one more than 32 unsigned bits can hold. The piece becomes 0 and the versions
    // are equal; the next row has the largest value that still fits.
    QTest::newRow("overflowing piece is 0") << "0.0"
                                            << "4294967296" << false;
    QTest::newRow("largest piece") << "4294967294"
                                   << "4294967295" << true;
}

// The update header and its one part carry the same target, so either both take effect or neither
// does. The outcome is read from the stored version, the inserted list and the log together.
void DataBaseUpdaterTest::versionComparison()
{
    QFETCH(QString, current);
    QFETCH(QString, target);
    QFETCH(bool, newer);
    setDbVersion(current);
    writeUpdate(header(target) + sqlPart(target, listSql(QStringLiteral("ran"))));
    LogCapture log;
    DataBaseUpdater updater;
    QVERIFY(runUpdate(updater));
    QCOMPARE(dbVersion(), newer ? target : current);
    QCOMPARE(listNames(), newer ? QStringList { QStringLiteral("ran") } : QStringList());
    QVERIFY(log.contains(QStringLiteral("Запуск обновления базы данных...")));
    QVERIFY(log.contains(QStringLiteral("Текущая версия БД: ") + current));
    QVERIFY(log.contains(QStringLiteral("Версия обновления БД: ") + target));
    QCOMPARE(log.contains(QStringLiteral("Обновление базы не требуется")), !newer);
    QVERIFY(!inTransaction());
}

void DataBaseUpdaterTest::partsSkippedAndRun()
{
    setDbVersion(QStringLiteral("1.0.0.0"));
    QByteArray parts;
    for (const char *version : { "0.9.0.0", "1.0.0.0", "1.0.5.0", "1.1.0.0", "2.0.0.0", "1.0" })
        parts += sqlPart(QLatin1String(version), listSql(QLatin1String(version)));
    writeUpdate(header(QStringLiteral("1.1.0.0")) + parts);
    DataBaseUpdater updater;
    QVERIFY(runUpdate(updater));
    QCOMPARE(listNames(), (QStringList { "1.0.5.0", "1.1.0.0", "2.0.0.0" }));
    QCOMPARE(dbVersion(), QStringLiteral("1.1.0.0"));
    QCOMPARE(updater.errorString(), QString());
}

// The part under test is followed by a plain one that adds "next". So the names show whether the
// tested part ran, was skipped or stopped the update.
void DataBaseUpdaterTest::partKinds_data()
{
    QTest::addColumn<QByteArray>("partHeader");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");
    const QString a = listSql(QStringLiteral("a"));
    const QStringList ran { "a", "next" };
    const QStringList skipped { "next" };
    QTest::newRow("sql") << QByteArray(R"({"version":"2","type":"sqlQuery"})") << a << true << ran << "";
    QTest::newRow("no type") << QByteArray(R"({"version":"2"})") << a << true << ran << "";
    QTest::newRow("empty type") << QByteArray(R"({"version":"2","type":""})") << a << true << ran << "";
    QTest::newRow("type not text") << QByteArray(R"({"version":"2","type":5})") << a << true << ran << "";
    // A part runs one statement: "a" is inserted, "b" is dropped, and no error is reported.
    // Updates that need two statements must use two parts.
    QTest::newRow("two statements, first runs")
        << QByteArray(R"({"version":"2"})") << a + QStringLiteral("; ") + listSql(QStringLiteral("b")) + ";"
        << true << ran << "";
    // Without a readable version the part counts as not newer. Its payload still has to be read
    // past, or the part behind it would not be found.
    QTest::newRow("header no json: skipped") << QByteArray("{version") << a << true << skipped << "";
    QTest::newRow("version not text: skipped")
        << QByteArray(R"({"version":2})") << a << true << skipped << "";
    QTest::newRow("unknown function")
        << QByteArray(R"({"version":"2","type":"cppFunction","function_name":"nope"})") << a << false
        << QStringList() << "Unknown function_name - nope";
    // A successful update can still carry an error text, so success has to be taken from the
    // return value and not from errorString().
    QTest::newRow("unknown function ignored")
        << QByteArray(R"({"version":"2","type":"cppFunction","function_name":"nope","ignore_errors":true})")
        << a << true << skipped << "Unknown function_name - nope";
    // "ignore_errors" covers failures while a part runs, not a type the reader does not know.
    QTest::newRow("unknown type, ignore does not help")
        << QByteArray(R"({"version":"2","type":"shell","ignore_errors":true})") << a << false << QStringList()
        << "Unknown partType - shell";
}

void DataBaseUpdaterTest::partKinds()
{
    QFETCH(QByteArray, partHeader);
    QFETCH(QString, payload);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    writeUpdate(header(QStringLiteral("2")) + part(partHeader, payload)
        + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("next"))));
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), succeeds);
    QCOMPARE(listNames(), names);
    QCOMPARE(updater.errorString(), error);
    // The stored version moves only with the whole update; after a failure it is still the one of
    // the new test database.
    QCOMPARE(dbVersion(), succeeds ? QStringLiteral("2") : QStringLiteral("0.0.0.0"));
}

// Only the JSON value true switches errors off; the text "true" counts as false.
void DataBaseUpdaterTest::failingPart_data()
{
    QTest::addColumn<QByteArray>("ignore"); // the member as written in the part header
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("ignore_errors true") << QByteArray(R"(,"ignore_errors":true)") << true;
    QTest::newRow("ignore_errors false") << QByteArray(R"(,"ignore_errors":false)") << false;
    QTest::newRow("ignore_errors missing") << QByteArray() << false;
    QTest::newRow("ignore_errors not boolean") << QByteArray(R"(,"ignore_errors":"true")") << false;
}

void DataBaseUpdaterTest::failingPart()
{
    QFETCH(QByteArray, ignore);
    QFETCH(bool, succeeds);
    // The closing brace is added after the optional member, so an empty one gives
    // {"version":"1.5"}, which is still valid JSON.
    const QByteArray failingHeader = QByteArray(R"({"version":"1.5")") + ignore + '}';
    // The failing part stands between two good ones: A shows whether earlier work is undone, B
    // whether the update goes on.
    writeUpdate(header(QStringLiteral("1.5")) + sqlPart(QStringLiteral("1.5"), listSql(QStringLiteral("A")))
        + part(failingHeader, failing) + sqlPart(QStringLiteral("1.5"), listSql(QStringLiteral("B"))));
    LogCapture log;
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), succeeds);
    // With errors ignored both rows stay. Otherwise A is rolled back and B is not reached.
    QCOMPARE(listNames(), (succeeds ? QStringList { "A", "B" } : QStringList()));
    QCOMPARE(dbVersion(), succeeds ? QStringLiteral("1.5") : QStringLiteral("0.0.0.0"));
    // The error is kept in both cases, so an ignored failure can still be read from the updater.
    QVERIFY2(updater.errorString().startsWith(QStringLiteral("Ошибка выполнения запроса;\nSqlError: ")),
        qPrintable(updater.errorString()));
    QVERIFY(updater.errorString().contains(QStringLiteral("no such table: nowhere")));
    // When the error is ignored, part B runs later, yet lastQuery() must still name the statement
    // that failed.
    QCOMPARE(updater.lastQuery(), failing);
    // The log is filtered by a fixed marker, so its wording is part of what this test holds in
    // place.
    const QStringList lines = log.lines().filter(QStringLiteral("(DataBaseUpdater) SqlError:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QStringLiteral(";  SqlQuery: ") + failing));
    QVERIFY(!inTransaction());
}

void DataBaseUpdaterTest::transactionEscapes_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("commit") << "COMMIT";
    // A comment in front and small letters: looking for COMMIT at the start of the text would miss
    // this one.
    QTest::newRow("end after comment") << "  -- done\n  end transaction";
    QTest::newRow("rollback after block comment") << "/* undo */rollback";
    // Needs a list with ID 1 to exist already; the duplicate key then makes SQLite roll back the
    // whole transaction and not only this statement.
    QTest::newRow("conflict clause rolls back")
        << "INSERT OR ROLLBACK INTO lists (ID, LIST_NAME) VALUES (1, 'dup')";
    // A harmless looking insert: the rollback comes from the trigger that the test puts on the
    // table.
    QTest::newRow("trigger rolls back") << "INSERT INTO export (NAME) VALUES ('x')";
}

// A part may end the update's transaction; with "ignore_errors" the rest of the
// update would then run, and stay, outside it. Every such way leaves the
// database as it was when a later part fails.
void DataBaseUpdaterTest::transactionEscapes()
{
    QFETCH(QString, statement);
    QVERIFY(runSql(listSql(QStringLiteral("base")) + ";"));
    // Created for every row, but it fires only when a row goes into export. RAISE(ROLLBACK) ends
    // the transaction from inside the statement.
    QVERIFY(runSql(QStringLiteral(
        "CREATE TRIGGER undo AFTER INSERT ON export BEGIN SELECT RAISE(ROLLBACK, 'no'); END;")));
    // A runs inside the transaction, then the statement tries to end it, C follows and the last
    // part fails. If a COMMIT got through, A would stay; after a ROLLBACK, C would run on its own
    // and stay. Either would add a name to "base".
    writeUpdate(header(QStringLiteral("2")) + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A")))
        + sqlPart(QStringLiteral("2"), statement, true)
        + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("C")), true)
        + sqlPart(QStringLiteral("2"), failing));
    DataBaseUpdater updater;
    QVERIFY(!runUpdate(updater));
    QCOMPARE(listNames(), QStringList { "base" });
    QCOMPARE(dbVersion(), QStringLiteral("0.0.0.0"));
    QVERIFY(!inTransaction());
}

// The fault is one of the words "no file", "closed" and "deferred key", or else SQL that is run
// before the update. The error is only the start of the message where the driver's own text
// follows.
void DataBaseUpdaterTest::stoppingErrors_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("lastQuery");
    QTest::newRow("file missing") << "no file"
                                  << "Не удалось открыть файл с обновлением БД"
                                  << "";
    QTest::newRow("database closed") << "closed"
                                     << "Не удалось создать таблицу tvsys;\nSqlError: "
                                     << "CREATE TABLE IF NOT EXISTS tvsys (DB_VERSION TEXT);";
    // The table exists, so creating it does nothing, but it lacks the column. Reading the version
    // fails, then so does inserting the first row, and that insert is the statement reported.
    QTest::newRow("version unreadable") << "DROP TABLE tvsys;\nCREATE TABLE tvsys (OTHER TEXT);"
                                        << "Не удалось получить/создать DB_VERSION;\nSqlError: "
                                        << "INSERT INTO tvsys (DB_VERSION) VALUES ('0.0.0.0')";
    // The trigger stops the update of the version while it runs, whereas the view in the next row
    // is refused when the statement is prepared. Both must end in the same message.
    QTest::newRow("version not writable")
        << "CREATE TRIGGER frozen BEFORE UPDATE ON tvsys BEGIN SELECT RAISE(ABORT, 'frozen'); END;"
        << "Ошибка установки версии базы данных;\nSqlError: "
        << "UPDATE tvsys SET DB_VERSION = :DB_VERSION";
    QTest::newRow("version not preparable")
        << "ALTER TABLE tvsys RENAME TO tvsys_rows;\nCREATE VIEW tvsys AS SELECT * FROM tvsys_rows;"
        << "Ошибка установки версии базы данных;\nSqlError: cannot modify tvsys because it is a view"
        << "UPDATE tvsys SET DB_VERSION = :DB_VERSION";
    // The child row points to list 999, which does not exist. As the key is deferred, SQLite
    // notices this only at the COMMIT, after all parts have succeeded.
    QTest::newRow("commit fails") << "deferred key"
                                  << "Ошибка выполнения запроса;\nSqlError: "
                                  << "COMMIT";
    // SQLite does not nest transactions, so one opened beforehand makes the updater's own BEGIN
    // fail.
    QTest::newRow("transaction cannot begin") << "BEGIN;"
                                              << "Ошибка выполнения запроса;\nSqlError: "
                                              << "BEGIN";
}

void DataBaseUpdaterTest::stoppingErrors()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QFETCH(QString, lastQuery);
    QByteArray bytes
        = header(QStringLiteral("2")) + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A")));
    if (fault == QLatin1String("deferred key")) {
        // SQLite leaves foreign keys unchecked unless a connection asks for it, and the setting
        // has no effect inside a transaction. So it has to be made before the update starts.
        QVERIFY(runSql(QStringLiteral("PRAGMA foreign_keys = ON;")));
        // The table and its row need a part each, since a part runs a single statement.
        bytes += sqlPart(QStringLiteral("2"),
            QStringLiteral(
                "CREATE TABLE child (P INTEGER REFERENCES lists(ID) DEFERRABLE INITIALLY DEFERRED)"));
        bytes += sqlPart(QStringLiteral("2"), QStringLiteral("INSERT INTO child (P) VALUES (999)"));
    } else if (fault == QLatin1String("closed")) {
        // The false keeps database() from opening the connection again.
        QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    } else if (fault != QLatin1String("no file")) {
        QVERIFY(runSql(fault));
    }
    if (fault != QLatin1String("no file"))
        writeUpdate(bytes);

    DataBaseUpdater updater;
    QVERIFY(!runUpdate(updater));
    QVERIFY2(updater.errorString().startsWith(error), qPrintable(updater.errorString()));
    QCOMPARE(updater.lastQuery(), lastQuery);

    // This transaction was opened by the test and not by the updater, so it has to be ended here
    // before the check that none is open.
    if (fault == QLatin1String("BEGIN;"))
        QVERIFY(runSql(QStringLiteral("ROLLBACK;")));
    // The checks below query the database, so the closed connection must be opened again first.
    if (fault == QLatin1String("closed"))
        QVERIFY(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).open());
    QVERIFY(!inTransaction());
    QCOMPARE(listNames(), QStringList());
    // Creating a table is part of the transaction in SQLite, so a failed update must not leave the
    // new table behind.
    QCOMPARE(countRows(QStringLiteral("sqlite_master"), QStringLiteral("name = 'child'")), 0);
}

void DataBaseUpdaterTest::missingVersionTable_data()
{
    QTest::addColumn<bool>("partFails");
    QTest::addColumn<QString>("version");
    QTest::newRow("applied") << false << "1.0";
    QTest::newRow("failed") << true << "0.0.0.0";
}

void DataBaseUpdaterTest::missingVersionTable()
{
    QFETCH(bool, partFails);
    QFETCH(QString, version);
    QVERIFY(runSql(QStringLiteral("DROP TABLE tvsys;")));
    writeUpdate(
        header(QStringLiteral("1.0")) + sqlPart(QStringLiteral("1.0"), partFails ? failing : listSql("x")));
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), !partFails);
    // Created with its first row before the transaction: a failed update keeps both.
    QCOMPARE(dbVersion(), version);
}

// Where the file breaks decides the outcome. A break before a complete part header ends the parts
// quietly, and the update succeeds with what came before. A break in the payload behind a readable
// header fails the update and undoes everything. Without a usable update header nothing runs, and
// that counts as success.
void DataBaseUpdaterTest::brokenFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("version");
    const QByteArray head = header(QStringLiteral("2"));
    const QByteArray first = sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A")));
    const QByteArray second = sqlPart(QStringLiteral("2"), listSql(QStringLiteral("B")));
    const QByteArray secondHeader = json({ { "version", "2" } });
    const QStringList onlyA { "A" };
    QTest::newRow("complete") << head + first + second << true << QStringList { "A", "B" } << "2";
    // Part A is kept and the version becomes 2 although B was lost, so running the full file later
    // would not bring B in.
    QTest::newRow("ends inside a length prefix") << head + first + second.left(2) << true << onlyA << "2";
    // The 4 bytes of the length and 6 bytes of the header itself are left.
    QTest::newRow("ends inside a part header") << head + first + second.left(10) << true << onlyA << "2";
    // The prefix promises 4294967280 bytes and 2 follow; the length must not be relied on before
    // the data is there.
    QTest::newRow("part header longer than the file")
        << head + first + lengthPrefix(0xFFFFFFF0u) + QByteArray("{}") << true << onlyA << "2";
    // QDataStream writes this length for a null byte array, so it is no size at all.
    QTest::newRow("null part header") << head + first + lengthPrefix(0xFFFFFFFFu) << true << onlyA << "2";
    // The part header and the item "n" are whole and only the payload is cut, after 20 bytes. Now
    // it is known that a part is missing, so A is rolled back as well.
    QTest::newRow("ends inside the payload")
        << head + first + bytesItem(secondHeader) + textItem("n") + textItem(listSql("B")).left(20) << false
        << QStringList() << "0.0.0.0";
    // As above, but here the length is wrong: 2147483646 bytes are promised and 6 are there.
    QTest::newRow("payload longer than the file") << head + first + bytesItem(secondHeader) + textItem("n")
            + lengthPrefix(0x7FFFFFFEu) + QByteArray(6, 'x')
                                                  << false << QStringList() << "0.0.0.0";
    // Without a header there is no target version, so part A is not run even though it is intact.
    QTest::newRow("update header longer than the file")
        << lengthPrefix(0xFFFFFFFEu) + first << true << QStringList() << "0.0.0.0";
    QTest::newRow("null update header")
        << lengthPrefix(0xFFFFFFFFu) + first << true << QStringList() << "0.0.0.0";
    QTest::newRow("empty file") << QByteArray() << true << QStringList() << "0.0.0.0";
    // Valid JSON, but an array has no version member to read.
    QTest::newRow("header not an object")
        << bytesItem("[\"2\"]") + first << true << QStringList() << "0.0.0.0";
}

void DataBaseUpdaterTest::brokenFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, names);
    QFETCH(QString, version);
    writeUpdate(bytes);
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), succeeds);
    QCOMPARE(listNames(), names);
    QCOMPARE(dbVersion(), version);
    QVERIFY(!inTransaction());
}

// The function works on the form with ID 28 only. Without it the part succeeds, adds no form and
// leaves the other one alone, and the version still moves on.
void DataBaseUpdaterTest::crutchWithoutForm28()
{
    const int form = insertForm(QStringLiteral("Другая"), QString(), QStringLiteral(R"({"fields":[]})"));
    writeUpdate(header(QStringLiteral("2"))
        + functionPart(QStringLiteral("2"), QStringLiteral("crutchFrdoA"),
            QStringLiteral(R"([{"tag":"#N","type":0,"name":"n"}])")));
    DataBaseUpdater updater;
    QVERIFY(runUpdate(updater));
    QCOMPARE(dbVersion(), QStringLiteral("2"));
    QCOMPARE(countRows(QStringLiteral("forms")), 1);
    QCOMPARE(scalar(QStringLiteral("SELECT FIELDS FROM forms WHERE ID = %1").arg(form)),
        QStringLiteral(R"({"fields":[]})"));
}

// Follows one payload through all its steps: list placeholders become IDs, the new fields are
// appended to form 28, and documents of type 28 get an entry for each tag they lack. Every
// document inserted here stands for a different case.
void DataBaseUpdaterTest::crutchExtendsForm28()
{
    // The line breaks show that the form is written back in compact form, and "x" that members
    // other than "fields" survive.
    insertForm28(QStringLiteral(
        "{\n  \"fields\": [ {\"tag\": \"#OLD\", \"type\": 0, \"name\": \"Старое\"} ],\n  \"x\": 1\n}"));
    // Only these two of the lists that the function looks for exist. The others must be logged as
    // not found without stopping the update.
    const int yesNo = insertList(QStringLiteral("Да/Нет"), { "Да", "Нет" });
    const int sex = insertList(QStringLiteral("Пол"), { "М", "Ж" });
    const QString oldEntry = QStringLiteral(R"({"#OLD":{"type":0,"name":"Старое","value":"keep"}})");
    const int plainDoc = insertDoc({ { "DOC_TYPE", 28 }, { "CONTENT", oldEntry } });
    // Already has an answer under #YN, which must not be overwritten, but lacks #TBL.
    const int answered
        = insertDoc({ { "DOC_TYPE", 28 }, { "CONTENT", R"({"#YN":{"type":1,"value":"Да"}})" } });
    // A template is extended like an ordinary document.
    const int templ = insertDoc({ { "DOC_TYPE", 28 }, { "TEMPLATE", 1 }, { "CONTENT", "{}" } });
    // Unreadable content must be left as it is and must not keep the other documents from being
    // extended.
    const int broken = insertDoc({ { "DOC_TYPE", 28 }, { "CONTENT", "not json" } });
    const int other = insertDoc({ { "DOC_TYPE", 27 }, { "CONTENT", "{}" } });

    // IDL_YES_NO stands bare and becomes a number, IDL_SEX stands in quotes and becomes text.
    // IDL_EDUC_LVL has no list here and becomes empty, which is still valid JSON between quotes.
    // The last three fields repeat the tag #OLD, repeat #YN and have no tag.
    const QString payload = QStringLiteral(
        R"([{"tag":"#YN","type":1,"name":"Да или нет","list":IDL_YES_NO},)"
        R"( {"tag":"#TBL","type":4,"name":"Таблица","content":[{"name":"Пол","typeID":"1","listID":"IDL_SEX","edtColumnW":90},)"
        R"( {"name":"Уровень","typeID":"1","listID":"IDL_EDUC_LVL","edtColumnW":90}]},)"
        R"( {"tag":"#OLD","type":5,"name":"Другое старое"},)"
        R"( {"tag":"#YN","type":0,"name":"Второй"},)"
        R"( {"type":0,"name":"Без тега"}])");
    writeUpdate(header(QStringLiteral("2"))
        + functionPart(QStringLiteral("2"), QStringLiteral("crutchFrdoA"), payload));
    LogCapture log;
    DataBaseUpdater updater;
    QVERIFY(runUpdate(updater));
    QCOMPARE(dbVersion(), QStringLiteral("2"));

    // QJsonObject keeps its keys sorted, so the expected texts have them in alphabetical order and
    // not in that of the payload.
    const QString yn = QStringLiteral(R"({"list":%1,"name":"Да или нет","tag":"#YN","type":1})").arg(yesNo);
    const QString tbl
        = QStringLiteral(R"({"content":[{"edtColumnW":90,"listID":"%1","name":"Пол","typeID":"1"},)"
                         R"({"edtColumnW":90,"listID":"","name":"Уровень","typeID":"1"}],)"
                         R"("name":"Таблица","tag":"#TBL","type":4})")
              .arg(sex);
    // The form takes all five new fields in their order after the old one, including the repeated
    // tags and the one without a tag.
    QCOMPARE(scalar(QStringLiteral("SELECT FIELDS FROM forms WHERE ID = 28")),
        QStringLiteral(R"({"fields":[{"name":"Старое","tag":"#OLD","type":0},)") + yn + ',' + tbl
            + QStringLiteral(
                R"(,{"name":"Другое старое","tag":"#OLD","type":5},)"
                R"({"name":"Второй","tag":"#YN","type":0},{"name":"Без тега","type":0}],"x":1})"));
    for (const char *missing : { "Вид документа", "Уровень образования", "Гражданство получателя (по ОКСМ)",
             "Форма получения образования", "Источник финансирования", "Форма обучения" })
        QVERIFY2(log.contains(
                     QStringLiteral("Список '") + QString::fromUtf8(missing) + QStringLiteral("' не найден")),
            missing);
    // Each missing list replaces the message before it, so the last one looked for remains,
    // although the update succeeded.
    QCOMPARE(updater.errorString(), QStringLiteral("Список 'Форма обучения' не найден"));

    // In a document the tag is the key of the entry, so it is taken out of the entry itself.
    QJsonObject ynEntry = QJsonDocument::fromJson(yn.toUtf8()).object();
    ynEntry.remove(QStringLiteral("tag"));
    QJsonObject tblEntry = QJsonDocument::fromJson(tbl.toUtf8()).object();
    tblEntry.remove(QStringLiteral("tag"));
    // Of the five new fields only two reach this document. #OLD is there already and keeps "keep",
    // the first #YN wins over the second, and a field without a tag has no key to go under.
    QJsonObject expected = QJsonDocument::fromJson(oldEntry.toUtf8()).object();
    expected.insert(QStringLiteral("#YN"), ynEntry);
    expected.insert(QStringLiteral("#TBL"), tblEntry);
    QCOMPARE(docContent(plainDoc), expected);
    // A table added this way keeps its columns under "content" and has no "value".
    QVERIFY(!docContent(plainDoc).value("#TBL").toObject().contains(QStringLiteral("columns")));
    // The present entry is left whole: it does not even gain the "name" and "list" of the new
    // field.
    QCOMPARE(
        docContent(answered).value("#YN").toObject(), (QJsonObject { { "type", 1 }, { "value", "Да" } }));
    QCOMPARE(docContent(answered).value("#TBL").toObject(), tblEntry);
    // This content was empty, so it gets #OLD too, which the other documents' case does not show
    // for an existing entry.
    QCOMPARE(docContent(templ).keys(), (QStringList { "#OLD", "#TBL", "#YN" }));
    QCOMPARE(scalar(QStringLiteral("SELECT CONTENT FROM docs WHERE ID = %1").arg(broken)),
        QStringLiteral("not json"));
    QVERIFY(!log.lines()
                 .filter(QStringLiteral("DataBaseUpdater::updateFormExistDocuments(). JsonError: "))
                 .isEmpty());
    QCOMPARE(
        scalar(QStringLiteral("SELECT CONTENT FROM docs WHERE ID = %1").arg(other)), QStringLiteral("{}"));
    // Compact UTF-8 bytes, as the updater writes them.
    QCOMPARE(scalar(QStringLiteral("SELECT typeof(CONTENT) FROM docs WHERE ID = %1").arg(plainDoc)),
        QStringLiteral("blob"));
}

// These errors fail the part, and with it the update, unless "ignore_errors" is set. Each message
// tells which of the two JSON texts could not be read: the form's own or the payload to append.
void DataBaseUpdaterTest::crutchErrors_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<QString>("error");
    const QString good = QStringLiteral(R"({"fields":[]})");
    QTest::newRow("fields not json") << "{fields"
                                     << "[]" << false << "Function: crutchFrdoA. Json parse error: ";
    QTest::newRow("payload not json")
        << good << "[{" << false << "Function: crutchFrdoA. Json (Append) parse error: ";
    // The list does not exist, so the bare placeholder is replaced by nothing and leaves "list":}
    // behind, which is no valid JSON. The same placeholder in quotes would pass.
    QTest::newRow("missing list as bare value") << good << R"([{"tag":"#E","list":IDL_EDUC_LVL}])" << false
                                                << "Function: crutchFrdoA. Json (Append) parse error: ";
    QTest::newRow("ignored") << good << "[{" << true << "Function: crutchFrdoA. Json (Append) parse error: ";
}

void DataBaseUpdaterTest::crutchErrors()
{
    QFETCH(QString, fields);
    QFETCH(QString, payload);
    QFETCH(bool, ignore);
    QFETCH(QString, error);
    insertForm28(fields);
    writeUpdate(header(QStringLiteral("2")) + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A")))
        + functionPart(QStringLiteral("2"), QStringLiteral("crutchFrdoA"), payload, ignore));
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), ignore);
    // The size check makes sure that the parser's reason follows the fixed text.
    QVERIFY2(updater.errorString().startsWith(error) && updater.errorString().size() > error.size(),
        qPrintable(updater.errorString()));
    QCOMPARE(listNames(), ignore ? QStringList { "A" } : QStringList());
    // Holds for the ignored error too: the form is either extended as a whole or not touched.
    QCOMPARE(scalar(QStringLiteral("SELECT FIELDS FROM forms WHERE ID = 28")), fields);
}

// A failure to extend the documents is only reported. The part succeeds without "ignore_errors",
// and both the longer form and the new version stay.
void DataBaseUpdaterTest::crutchDocumentsNotExtended()
{
    insertForm28(QStringLiteral(R"({"fields":[]})"));
    const int doc = insertDoc({ { "DOC_TYPE", 28 }, { "CONTENT", "{}" } });
    // ABORT undoes the one statement and leaves the transaction open, so the rest of the update
    // can still be committed.
    QVERIFY(runSql(QStringLiteral(
        "CREATE TRIGGER frozen BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'frozen'); END;")));
    writeUpdate(header(QStringLiteral("2"))
        + functionPart(QStringLiteral("2"), QStringLiteral("crutchFrdoA"),
            QStringLiteral(R"([{"tag":"#N","type":0,"name":"n"}])")));
    LogCapture log;
    DataBaseUpdater updater;
    QVERIFY(runUpdate(updater));
    const QString error
        = QStringLiteral("Function: crutchFrdoA. Не удалось обновить поля имеющихся документов");
    // errorString() has the message alone; the driver's reason is found in the log line only.
    QCOMPARE(updater.errorString(), error);
    const QStringList lines = log.lines().filter(error);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().startsWith(error + QStringLiteral("SqlError: ")) && lines.first().contains("frozen"),
        qPrintable(lines.first()));
    QCOMPARE(scalar(QStringLiteral("SELECT FIELDS FROM forms WHERE ID = 28")),
        QStringLiteral(R"({"fields":[{"name":"n","tag":"#N","type":0}]})"));
    QCOMPARE(scalar(QStringLiteral("SELECT CONTENT FROM docs WHERE ID = %1").arg(doc)), QStringLiteral("{}"));
    QCOMPARE(dbVersion(), QStringLiteral("2"));
}

// The views make the driver refuse an UPDATE while preparing it. For the form this stops the
// update, while for the documents it is only logged, whether they cannot be written or not even
// read.
void DataBaseUpdaterTest::crutchStatementNotPrepared_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("error"); // errorString starts with it
    QTest::addColumn<QString>("lastQuery");
    QTest::addColumn<QString>("logged"); // a debug line starts with it; empty for none

    const QString notExtended
        = QStringLiteral("Function: crutchFrdoA. Не удалось обновить поля имеющихся документов");
    // The update of the form counts as an ordinary failed statement, so lastQuery() names it. In
    // the two rows for the documents it stays empty.
    QTest::newRow("form not writable")
        << "ALTER TABLE forms RENAME TO forms_rows;\nCREATE VIEW forms AS SELECT * FROM forms_rows;" << false
        << "Ошибка выполнения запроса;\nSqlError: cannot modify forms because it is a view"
        << "UPDATE forms SET FIELDS = :FIELDS WHERE ID = 28"
        << "";
    QTest::newRow("documents not writable")
        << "ALTER TABLE docs RENAME TO docs_rows;\nCREATE VIEW docs AS SELECT * FROM docs_rows;" << true
        << notExtended << "" << notExtended + "SqlError: cannot modify docs because it is a view";
    QTest::newRow("documents not readable") << "ALTER TABLE docs RENAME TO docs_rows;" << true << notExtended
                                            << "" << notExtended + "SqlError: no such table: docs";
}

// Statements the driver cannot prepare are not run: what is reported is the driver's reason.
void DataBaseUpdaterTest::crutchStatementNotPrepared()
{
    QFETCH(QString, fault);
    QFETCH(bool, succeeds);
    QFETCH(QString, error);
    QFETCH(QString, lastQuery);
    QFETCH(QString, logged);
    insertForm28(QStringLiteral(R"({"fields":[]})"));
    insertDoc({ { "DOC_TYPE", 28 }, { "CONTENT", "{}" } });
    // Comes after the inserts, because a view takes no new rows and a renamed table would not be
    // found.
    QVERIFY(runSql(fault));
    writeUpdate(header(QStringLiteral("2"))
        + functionPart(QStringLiteral("2"), QStringLiteral("crutchFrdoA"),
            QStringLiteral(R"([{"tag":"#N","type":0,"name":"n"}])")));
    LogCapture log;
    DataBaseUpdater updater;
    QCOMPARE(runUpdate(updater), succeeds);
    QVERIFY2(updater.errorString().startsWith(error), qPrintable(updater.errorString()));
    QCOMPARE(updater.lastQuery(), lastQuery);
    // Qt gives this text when a statement that was not prepared is run with bound values; it would
    // hide the real reason.
    QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QLatin1String("Parameter count mismatch")));
    if (!logged.isEmpty()) {
        // The message must be logged once for the whole run, with the driver's text directly
        // behind it.
        const QStringList lines = log.lines().filter(error);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(logged), qPrintable(lines.first()));
    }
    QCOMPARE(dbVersion(), succeeds ? QStringLiteral("2") : QStringLiteral("0.0.0.0"));
}

QTEST_GUILESS_MAIN(DataBaseUpdaterTest)
#include "tst_databaseupdater.moc"
