// The start-up step of the database update file: the file deleted once applied, the error box,
// and the program applying it at start.

#include "app/database.h"
#include "app/globals.h"
#include "app/startup.h"
#include "model/databaseupdater.h"
#include "testsupport.h"
#include "updatefile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;
using namespace updatefile;

// Checks the update step first by calling it in the test process, then by starting the real
// program. Each test and data row writes its update file into a new program folder.
class DbUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup()
    {
        // Ends a transaction that a failed test may have left open on the default connection,
        // before the folder goes. With none open the statement merely fails, and the result is
        // ignored.
        QSqlQuery(QStringLiteral("ROLLBACK"));
        removeProgramFolder();
    }

    void startupStepDeletesApplied_data();
    void startupStepDeletesApplied();
    void errorBox_data();
    void errorBox();
    void programAppliesUpdateAtStart();
};
// Target "2" is newer than the database, so its list "A" is added; "0.0" is not, so nothing is
// added. The file is deleted in both cases.
void DbUpdateTest::startupStepDeletesApplied_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("applied") << "2" << QStringList { "A" };
    QTest::newRow("not newer") << "0.0" << QStringList();
}

void DbUpdateTest::startupStepDeletesApplied()
{
    QFETCH(QString, target);
    QFETCH(QStringList, names);
    // The part is the same in both rows; only the target version in the header decides whether it
    // runs.
    writeUpdate(header(target) + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A"))));
    ModalDriver driver;
    LogCapture log;
    QFile file(updatePath());
    QVERIFY(runDatabaseUpdate(file));
    QVERIFY(!QFile::exists(updatePath()));
    QCOMPARE(listNames(), names);
    QVERIFY(log.contains(QStringLiteral("Обновление базы данных завершено успешно")));
    QVERIFY(driver.unexpected().isEmpty());
}

// Each row pairs the button pressed with whether the update file must survive it.
void DbUpdateTest::errorBox_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fileKept");
    QTest::newRow("continue") << "Продолжить" << true;
    QTest::newRow("delete") << "Удалить файл обн." << false;
}

void DbUpdateTest::errorBox()
{
    QFETCH(QString, answer);
    QFETCH(bool, fileKept);
    // Fails because the table does not exist. The text is 29 + 1500 + 2 = 1531 characters long,
    // enough to show that the box cuts the query at 1200.
    const QString statement = QStringLiteral("INSERT INTO nowhere VALUES ('")
        + QString(1500, QLatin1Char('x')) + QStringLiteral("')");
    // The first part is valid and the second fails, so an empty list at the end proves that the
    // first was undone.
    writeUpdate(header(QStringLiteral("2")) + sqlPart(QStringLiteral("2"), listSql(QStringLiteral("A")))
        + sqlPart(QStringLiteral("2"), statement));
    QString error;
    {
        // A trial run on the same file supplies the exact error text that the box and the log must
        // repeat.
        DataBaseUpdater probe;
        QVERIFY(!runUpdate(probe));
        error = probe.errorString();
        QVERIFY(error.startsWith(QStringLiteral("Ошибка выполнения запроса;\nSqlError: ")));
    }

    // Recorded in the handler and checked after it: a failed QVERIFY inside the lambda would leave
    // only the lambda.
    struct Seen
    {
        bool parentless = false, noIcon = false, stillOpen = false;
        QString title, text;
        QStringList buttons;
    } seen;
    ModalDriver driver;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        seen.parentless = box->parentWidget() == nullptr;
        seen.noIcon = box->icon() == QMessageBox::NoIcon;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = buttonTexts(box);
        // Neither Escape nor closing the window answers the box.
        QTest::keyClick(box, Qt::Key_Escape);
        // Events are processed after this, so that a pending close would take effect before
        // visibility is read.
        box->close();
        QCoreApplication::processEvents();
        seen.stillOpen = box->isVisible();
        clickButton(box, answer);
    });
    LogCapture log;
    QFile file(updatePath());
    // True although the update failed: with either answer the start goes on.
    QVERIFY(runDatabaseUpdate(file));
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QVERIFY(seen.parentless);
    QVERIFY(seen.noIcon);
    QVERIFY(seen.stillOpen);
    QCOMPARE(seen.title, QStringLiteral("Ошибка обновления БД"));
    QCOMPARE(seen.text,
        QStringLiteral("Не удалось обновить базу данных.\n\n-- ERROR --\n") + error
            + QStringLiteral(";\n\n-- SQL QUERY --\n") + statement.left(1200));
    QCOMPARE(seen.buttons, (QStringList { "Продолжить", "Удалить файл обн." }));
    QCOMPARE(QFile::exists(updatePath()), fileKept);
    QVERIFY(log.contains(QStringLiteral("Обновление базы прервано из-за ошибки: ") + error));
    QCOMPARE(listNames(), QStringList());
}

// Uses a copy of the program named by TAVRIL_BIN in a folder of its own, with the database and the
// update file beside it.
void DbUpdateTest::programAppliesUpdateAtStart()
{
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("Tavril"));
    QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TAVRIL_BIN")), binary));
    QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db"),
        dir.filePath(QStringLiteral("docs.db"))));
    writeUpdate(header(QStringLiteral("3.0"))
            + sqlPart(QStringLiteral("3.0"), listSql(QStringLiteral("при запуске"))),
        dir.filePath(QStringLiteral("dbUpdate.bin")));

    QProcess process;
    process.start(binary, QStringList());
    QVERIFY(process.waitForStarted());
    // The vanished file is the sign that the step is over, polled for up to ten seconds. A skipped
    // update deletes it too, hence the database checks below.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir.filePath(QStringLiteral("dbUpdate.bin"))), 10000);
    // The program would otherwise keep running; it must be gone before its database is opened
    // here.
    process.kill();
    process.waitForFinished();

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("started"));
        db.setDatabaseName(dir.filePath(QStringLiteral("docs.db")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Two scalar subqueries give one row, with the new version and the name of the added list.
        QVERIFY(query.exec(
            QStringLiteral("SELECT (SELECT DB_VERSION FROM tvsys), (SELECT LIST_NAME FROM lists)")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("3.0"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("при запуске"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("started"));
}

QTEST_MAIN(DbUpdateTest)
#include "tst_dbupdate.moc"
