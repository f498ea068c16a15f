// Feeds arbitrary bytes to the database update reader on an in-memory database and
// checks that a failed update leaves the database as it was and no transaction open.

#include "model/databaseupdater.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds a small database from these statements for each input, takes a snapshot as text, runs the
// bytes through DataBaseUpdater and compares. LLVMFuzzerInitialize sets up the application and the
// default connection once; LLVMFuzzerTestOneInput then reopens that connection each time. A broken
// rule ends in fail. The statements run in order, tables before their rows, and the documents use
// type 28 to match the one form; one of them has content that is not JSON.
const char *const fixture[] = {
    "CREATE TABLE docs (ID INTEGER PRIMARY KEY AUTOINCREMENT, BLANK_SER TEXT, BLANK_NO TEXT, FNAME TEXT, "
    "LNAME TEXT, MNAME TEXT, BIRTH_DATE TEXT, DOC_TYPE INTEGER, DOC_GROUP TEXT, ISSUE_DATE TEXT, EDIT_DATE "
    "TEXT, "
    "DUPLICATE INTEGER DEFAULT 0, TEMPLATE INTEGER DEFAULT 0, TEMPLATE_NAME TEXT DEFAULT '', CONTENT TEXT)",
    "CREATE TABLE forms (ID INTEGER PRIMARY KEY AUTOINCREMENT, FORM_NAME TEXT, FORM_FULLNAME TEXT, FIELDS "
    "TEXT)",
    "CREATE TABLE lists (ID INTEGER PRIMARY KEY AUTOINCREMENT, LIST_NAME TEXT, LIST_ITEMS TEXT)",
    "CREATE TABLE tvsys (DB_VERSION TEXT)",
    "INSERT INTO tvsys (DB_VERSION) VALUES ('1.0.0.0')",
    "INSERT INTO forms (ID, FORM_NAME, FIELDS) VALUES (28, 'F', "
    "'{\"fields\":[{\"tag\":\"#A\",\"type\":0}]}')",
    "INSERT INTO lists (LIST_NAME, LIST_ITEMS) VALUES ('Пол', '{\"items\":[]}')",
    "INSERT INTO lists (LIST_NAME, LIST_ITEMS) VALUES ('Да/Нет', '{\"items\":[]}')",
    "INSERT INTO docs (DOC_TYPE, CONTENT) VALUES (28, '{\"#A\":{\"value\":\"x\"}}')",
    "INSERT INTO docs (DOC_TYPE, CONTENT) VALUES (28, 'not json')",
    "INSERT INTO docs (DOC_TYPE, TEMPLATE, CONTENT) VALUES (28, 1, '{}')",
};

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

// Aborting is what makes libFuzzer report the input as a crash and keep it.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_dbupdate: %s\n", what);
    std::abort();
}

// Every object of the schema and every row, in a stable order.
QString snapshot()
{
    QStringList lines;
    // The schema also lists sqlite_sequence, which SQLite adds for AUTOINCREMENT, so a shifted ID
    // counter shows up as a change too.
    QSqlQuery objects(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
    QStringList tables;
    while (objects.next()) {
        lines << objects.value(0).toString() + QLatin1Char('|') + objects.value(1).toString()
                + QLatin1Char('|') + objects.value(2).toString();
        if (objects.value(0).toString() == QLatin1String("table"))
            tables << objects.value(1).toString();
    }
    for (const QString &table : tables) {
        QString quoted = table;
        // A quote inside a name is doubled, so a table called a"b is read as "a""b" and cannot
        // break the query.
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        QSqlQuery rows(QStringLiteral("SELECT * FROM \"") + quoted + QStringLiteral("\" ORDER BY rowid"));
        while (rows.next()) {
            QString line = table;
            for (int i = 0; i < rows.record().count(); ++i)
                line += QLatin1Char('|') + rows.value(i).toString();
            lines << line;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // QCoreApplication keeps a reference to the argument count, so the variable has to live as
    // long as the application does.
    static int count = *argc;
    static QCoreApplication app(count, *argv);
    qInstallMessageHandler(quiet);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The false stops database() from opening the connection by itself; it is closed and opened
    // explicitly below.
    QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    db.close(); // a new, empty in-memory database for every input
    if (!db.open())
        fail("cannot open the in-memory database");
    for (const char *statement : fixture) {
        // A QSqlQuery without arguments works on the default connection, the same one that was
        // just opened.
        if (!QSqlQuery().exec(QString::fromUtf8(statement)))
            fail("fixture statement failed");
    }
    const QString before = snapshot();

    // QBuffer reads from this array without owning it, so the array has to outlive the update.
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    DataBaseUpdater updater;
    const bool applied = updater.runUpdate(&file);

    QSqlQuery probe;
    // SQLite refuses BEGIN inside a transaction, so its success shows that the updater ended its
    // own, whether the update was applied or not.
    if (!probe.exec(QStringLiteral("BEGIN")))
        fail("the update left its transaction open");
    // Ends the probe's own transaction before the database is read again.
    probe.exec(QStringLiteral("ROLLBACK"));
    // An applied update may change anything, so the snapshots are compared only after a failed
    // one.
    if (!applied && snapshot() != before)
        fail("a failed update changed the database");
    return 0;
}
