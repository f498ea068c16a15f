/*
 * Builds a throwaway SQLite docs.db beside the test executable, fills and counts its rows,
 * captures the Qt log, and runs python3 and LibreOffice as child processes. createDocsDb() comes
 * first: the row helpers and runSql() all work on the default connection it opens. Captures share
 * one line buffer and one installed message handler, whatever the number of LogCapture objects.
 * Failures come back as false or -1 instead of stopping the test, so callers have to check the
 * results.
 */
#include "modelsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

// The resource lives in a static library, whose initialiser the linker would drop.
static void initSupportResources()
{
    // The macro declares a function, so it must be expanded outside any namespace; that is why
    // this helper stands above testsupport.
    Q_INIT_RESOURCE(support);
}

namespace testsupport {

namespace {
// removeDocsDb() deletes exactly these names, so another file written beside docs.db would survive
// into the next test unless it is added here.
const QStringList programFiles
    = { QStringLiteral("docs.db"), QStringLiteral("docs_backup.db"), QStringLiteral("dbUpdate.bin") };

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

// Builds one named placeholder per column: {A: 1, B: 2} for table t gives INSERT INTO t (A,B)
// VALUES (:A,:B). Values are bound, but table and column names go into the text as they stand and
// must be valid SQL names. Returns SQLite's id of the new row, or -1 when the statement fails, as
// it does for an empty map.
int insertRow(const QString &table, const QVariantMap &columns)
{
    QStringList names, holders;
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        names << it.key();
        holders << QLatin1Char(':') + it.key();
    }
    QSqlQuery query;
    query.prepare(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(','), holders.join(',')));
    for (auto it = columns.begin(); it != columns.end(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec()) {
        qWarning() << "fixture insert failed" << query.lastError().text();
        return -1;
    }
    return query.lastInsertId().toInt();
}
} // namespace

QString schemaText()
{
    // Must come before the open, or the ":/" path may not be registered yet and the text would be
    // empty.
    initSupportResources();
    QFile file(QStringLiteral(":/testsupport/schema.sql"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Collects lines until one ends in a semicolon, then executes them together, because the SQLite
// driver takes one statement per exec(). "CREATE TABLE t (", "a INT", ");" runs at the third line.
// So each statement must end its own line, with no comment after the semicolon, and the last one
// needs its semicolon too: leftover text is not executed.
bool runSql(const QString &statements)
{
    QString statement;
    for (const QString &line : statements.split(QLatin1Char('\n'))) {
        // Skipped before the semicolon test, so a comment line that ends in a semicolon does not
        // cut a statement in two.
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        statement += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            QSqlQuery query;
            if (!query.exec(statement)) {
                qWarning() << "fixture statement failed" << query.lastError().text() << statement;
                // Stops at the first failure; statements already executed stay in effect, as no
                // transaction is opened here.
                return false;
            }
            statement.clear();
        }
    }
    return true;
}

bool makeEmptyDocsFile()
{
    // The program never creates docs.db; the fixture makes it on a side connection.
    {
        // Opening is enough for SQLite to create the file. The handle lives in its own block
        // because removeDatabase() complains of a connection still in use while a copy of it
        // exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(QDir(programDir()).filePath(QStringLiteral("docs.db")));
        if (!db.open())
            return false;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    return true;
}

bool createDocsDb()
{
    removeDocsDb();
    if (!makeEmptyDocsFile())
        return false;
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // removeDocsDb() closes the old default connection but leaves it registered; adding the same
    // name again would put a Qt warning in the log.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QDir(programDir()).filePath(QStringLiteral("docs.db")));
    if (!db.open())
        return false;
    return runSql(schemaText());
}

void removeDocsDb()
{
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // The false keeps database() from opening a connection that is already closed. Closing comes
    // before the deletion so that no open handle is left on the old file.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::database(name, false).close();
    QDir dir(programDir());
    for (const QString &file : programFiles)
        dir.remove(file);
}

// The type of fields decides how it is stored: a QByteArray is bound as a blob, a QString as text,
// a null QVariant as NULL.
int insertForm(const QString &name, const QString &fullName, const QVariant &fields)
{
    return insertRow(QStringLiteral("forms"),
        { { QStringLiteral("FORM_NAME"), name }, { QStringLiteral("FORM_FULLNAME"), fullName },
            { QStringLiteral("FIELDS"), fields } });
}

int insertList(const QString &name, const QStringList &items)
{
    // The items a and b are stored as text holding {"items": ["a", "b"]}; an empty list still
    // gives an object with an empty array.
    QJsonObject object { { QStringLiteral("items"), QJsonArray::fromStringList(items) } };
    return insertRow(QStringLiteral("lists"),
        { { QStringLiteral("LIST_NAME"), name },
            { QStringLiteral("LIST_ITEMS"), QString::fromUtf8(QJsonDocument(object).toJson()) } });
}

int insertDoc(const QVariantMap &columns)
{
    QVariantMap row { { QStringLiteral("BLANK_SER"), QString() }, { QStringLiteral("BLANK_NO"), QString() },
        { QStringLiteral("FNAME"), QStringLiteral("Иван") },
        { QStringLiteral("LNAME"), QStringLiteral("Иванов") },
        { QStringLiteral("MNAME"), QStringLiteral("Иванович") },
        { QStringLiteral("BIRTH_DATE"), QStringLiteral("2005-03-01") }, { QStringLiteral("DOC_TYPE"), 0 },
        { QStringLiteral("DOC_GROUP"), QString() },
        { QStringLiteral("ISSUE_DATE"), QStringLiteral("2024-06-20") },
        { QStringLiteral("EDIT_DATE"), QStringLiteral("2024-06-20") }, { QStringLiteral("DUPLICATE"), 0 },
        { QStringLiteral("TEMPLATE"), 0 }, { QStringLiteral("TEMPLATE_NAME"), QString() },
        { QStringLiteral("CONTENT"), QStringLiteral("{}") } };
    // Given columns replace the defaults and unknown ones are added. Keys are case-sensitive, so
    // "fname" would be added beside "FNAME" instead of replacing it.
    for (auto it = columns.begin(); it != columns.end(); ++it)
        row[it.key()] = it.value();
    return insertRow(QStringLiteral("docs"), row);
}

int insertBlank(const QVariantMap &columns)
{
    QVariantMap row { { QStringLiteral("NAME"), QStringLiteral("Бланк") }, { QStringLiteral("FORM_ID"), 0 },
        { QStringLiteral("PAPER_FORMAT"), 42 }, { QStringLiteral("PAPER_ORIENTATION"), 0 },
        { QStringLiteral("PAGES"), 1 }, { QStringLiteral("FONT"), QStringLiteral("Times New Roman") },
        { QStringLiteral("FONT_SIZE"), 11 }, { QStringLiteral("BACKGROUND_IMG"), QString() },
        { QStringLiteral("SIZE_WIDTH"), 297 }, { QStringLiteral("SIZE_HEIGHT"), 210 },
        { QStringLiteral("OFFSET_X"), 0 }, { QStringLiteral("OFFSET_Y"), 0 } };
    for (auto it = columns.begin(); it != columns.end(); ++it)
        row[it.key()] = it.value();
    return insertRow(QStringLiteral("blanks"), row);
}

// The condition is raw SQL without the word WHERE: "DUPLICATE = 1" counts only such rows, an empty
// one counts the whole table. A failed query gives -1, which keeps it apart from a count of 0.
int countRows(const QString &table, const QString &where)
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table
            + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

// ---- LogCapture

namespace {
// Qt calls the handler on whichever thread logs, so the buffer is touched only under this mutex.
QMutex logMutex;
QStringList capturedLines;
int captureDepth = 0;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, so other threads can go on logging while the previous
        // handler writes.
        QMutexLocker lock(&logMutex);
        capturedLines << message;
    }
    // Debug messages are recorded but not passed on; other types also reach the previous handler.
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&logMutex);
    // Only the outermost capture clears the buffer and installs the handler. Installing it again
    // would save captureHandler as its own predecessor, and it would call itself without end. A
    // nested capture therefore also sees the lines logged since the outer one began.
    if (captureDepth++ == 0) {
        capturedLines.clear();
        previousHandler = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&logMutex);
    if (--captureDepth == 0)
        qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return capturedLines;
}

bool runPython(const QString &script, const QStringList &args, QByteArray *output)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList { script } + args);
    // A script that cannot start, runs past three minutes or exits with a nonzero code counts as
    // failed, and output is then left untouched.
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

// True says only that soffice ended within five minutes; callers must check for themselves that
// the expected files exist.
bool convertFiles(const QStringList &files, const QString &format, const QString &outFolder,
    const QString &profileFolder, bool recalculate)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        qWarning() << "LibreOffice (soffice) is not installed";
        return false;
    }
    // The setting has to be in the profile before soffice starts. It stays there afterwards, so
    // calls with and without recalculate need different profile folders.
    if (recalculate) {
        // 0: always recalculate an Excel file on load.
        QDir().mkpath(profileFolder + QStringLiteral("/user"));
        QFile settings(profileFolder + QStringLiteral("/user/registrymodifications.xcu"));
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        settings.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" "
            "oor:op=\"fuse\"><value>0</value></prop></item>\n"
            "</oor:items>\n");
    }
    QProcess lo;
    // Relative paths are resolved against the folder above the profile, /tmp/t for /tmp/t/profile,
    // and not against the test's own; pass absolute ones.
    lo.setWorkingDirectory(QFileInfo(profileFolder).path());
    lo.start(soffice,
        QStringList {
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profileFolder).toString(),
            QStringLiteral("--headless"), QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"),
            outFolder }
            + files);
    const bool finished = lo.waitForFinished(300000);
    // What it says is the only clue when a file it should have written is missing.
    const QByteArray errors = lo.readAllStandardError();
    if (!errors.isEmpty() || !finished)
        qWarning() << "LibreOffice:" << (finished ? "" : "did not finish") << errors;
    return finished;
}

} // namespace testsupport
