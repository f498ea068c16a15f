// Start-up of the real binary and the helpers every window uses.

#include "app/database.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "testsupport.h"

#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>
#include <QToolButton>

using namespace testsupport;

// Checks start-up in two ways: by running a copy of the program as a separate process, and by
// calling the database, dialog and style helpers directly in the test process. The process tests
// judge the program by its output, its exit and the files it leaves beside itself. The direct
// tests work on global state, so they close the database or clear the style sheet before calling
// the function that should set it up again.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void versionOption_data();
    void versionOption();
    void startWithoutDatabaseCreatesNothing();
    void openDataBase_data();
    void openDataBase();
    void askYesNo_data();
    void askYesNo();
    void loadBaseStyleReadsResource();
    void styleCalendarSizesAndIcons();

private:
    // A copy of the binary in a folder of its own, so its program folder is that folder.
    QString copyBinary(const QTemporaryDir &dir)
    {
        const QString target = dir.filePath(QStringLiteral("Tavril"));
        // The environment variable TAVRIL_BIN must hold the path of the built program before the
        // tests run.
        QFile::copy(QString::fromLocal8Bit(qgetenv("TAVRIL_BIN")), target);
        // Adds the owner's execute bit to whatever permissions the copy already has, so that it
        // can be started.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
        return target;
    }
};

// The option counts in either case and at any position, and arguments before or after it do not
// change the answer.
void StartupTest::versionOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("lower") << QStringList { "--v" };
    QTest::newRow("upper") << QStringList { "--V" };
    QTest::newRow("after other") << QStringList { "--after-update", "--V" };
    QTest::newRow("followed by more") << QStringList { "--v", "--after-update", "junk" };
}

void StartupTest::versionOption()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString binary = copyBinary(dir);
    QProcess process;
    process.start(binary, args);
    // The program has to end by itself; one that went on to open its window would still be running
    // after 10 seconds and fail here.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("1.1.1.1\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("docs.db"))));
}

void StartupTest::startWithoutDatabaseCreatesNothing()
{
    QTemporaryDir dir;
    const QString binary = copyBinary(dir);
    QProcess process;
    // Merging the channels lets the message be found whether it goes to standard output or
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, { QStringLiteral("--after-update") });
    QVERIFY(process.waitForStarted());
    // Past the splash screen's 2 s, so the register window has been built.
    QVERIFY(!process.waitForFinished(3500));
    process.kill();
    // Waits for the killed process to be gone, so that readAll returns everything it wrote.
    process.waitForFinished();
    const QString output = QString::fromUtf8(process.readAll());
    QVERIFY2(output.contains(QStringLiteral("Database not found!")), qPrintable(output));
    // SQLite creates a missing file when it opens one, so the program has to look for the file
    // before opening it.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("docs.db"))));
}

void StartupTest::openDataBase_data()
{
    QTest::addColumn<QString>("inPlace"); // what lies at docs.db
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("logged"); // empty: the driver's error
    QTest::newRow("nothing") << "nothing" << false << "Database not found!";
    QTest::newRow("a folder") << "folder" << false << "";
    // The global connection was open on a different file before, so this row also covers opening
    // again after a close.
    QTest::newRow("another database after a close") << "database" << true << "";
}

void StartupTest::openDataBase()
{
    QFETCH(QString, inPlace);
    QFETCH(bool, opened);
    QFETCH(QString, logged);
    QVERIFY(createProgramFolder());
    // The connection must let go of the file before it is deleted and replaced.
    dataBase.closeDataBase();
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db");
    QVERIFY(QFile::remove(path));
    if (inPlace == QLatin1String("folder")) {
        // A folder passes a plain existence check but cannot be opened as a database, so this case
        // reaches the driver's own error.
        QVERIFY(QDir().mkpath(path));
    } else if (inPlace == QLatin1String("database")) {
        // A connection name of its own keeps this one apart from the default connection that the
        // program uses.
        QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("side"));
        side.setDatabaseName(path);
        QVERIFY(side.open());
        // The table marks this particular file, so a later select from it proves which database
        // was opened.
        QVERIFY(QSqlQuery(side).exec(QStringLiteral("CREATE TABLE marker (X TEXT)")));
        side.close();
    }
    // Qt wants no handle to a connection left when it is removed, so this waits until side has
    // gone out of scope. In the other rows the name does not exist and the call has no effect.
    QSqlDatabase::removeDatabase(QStringLiteral("side"));

    // The file is the program folder's, whatever the working directory.
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    LogCapture log;
    const bool result = dataBase.openDataBase();
    // Restored before the checks, because a failed QCOMPARE leaves the function at once and later
    // tests would inherit the wrong folder.
    QDir::setCurrent(previous);

    QCOMPARE(result, opened);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    if (!opened) {
        // A failed open reports exactly one line, whichever way it failed.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(!log.lines().first().isEmpty());
        if (!logged.isEmpty())
            QCOMPARE(log.lines().first(), logged);
    }
    if (inPlace == QLatin1String("nothing"))
        QVERIFY(!QFile::exists(path));
    if (inPlace == QLatin1String("folder"))
        QVERIFY(QDir(path).removeRecursively());
    // A query built without arguments uses the default connection, so this also shows that
    // openDataBase opened that one.
    if (opened)
        QVERIFY(QSqlQuery().exec(QStringLiteral("SELECT X FROM marker")));
    removeProgramFolder();
}

void StartupTest::askYesNo_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("yes") << "Да" << true;
    QTest::newRow("no") << "Нет" << false;
    // Qt lets a message box be dismissed by Escape or its close button only if it can settle on an
    // escape button; both ways must count as No.
    QTest::newRow("escape") << "escape" << false;
    QTest::newRow("close") << "close" << false;
}

void StartupTest::askYesNo()
{
    QFETCH(QString, answer);
    QFETCH(bool, expected);
    QWidget parent;
    ModalDriver driver;
    // The box blocks the caller until it is answered, so its handler has to be registered before
    // askYesNo is called.
    driver.expect<QMessageBox>([answer](QMessageBox *box) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Tavril"));
        QCOMPARE(box->text(), QStringLiteral("Удалить?"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(buttonTexts(box), (QStringList { QStringLiteral("Да"), QStringLiteral("Нет") }));
        if (answer == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == QLatin1String("close"))
            box->close();
        else
            QVERIFY(clickButton(box, answer));
    });
    // The leading :: is needed because the test method of the same name hides the global function.
    QCOMPARE(::askYesNo(QStringLiteral("Удалить?"), &parent), expected);
    // Without this check the handler's comparisons could be skipped unnoticed if no box appeared.
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
}

void StartupTest::loadBaseStyleReadsResource()
{
    // Emptied first, so text loaded earlier cannot make the comparison pass.
    baseStyleSheet.clear();
    QVERIFY(loadBaseStyle());
    QFile resource(QStringLiteral(":/res/baseStyle.css"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QCOMPARE(baseStyleSheet, QString::fromUtf8(resource.readAll()));
    QVERIFY(baseStyleSheet.contains(QStringLiteral("btnRole1")));
    QCOMPARE(windowStyleSheet(QStringLiteral("a{}")), baseStyleSheet + QStringLiteral("\r\na{}"));
}

void StartupTest::styleCalendarSizesAndIcons()
{
    QCalendarWidget calendar;
    styleCalendar(&calendar);
    QCOMPARE(calendar.size(), QSize(400, 300));
    QCOMPARE(calendar.headerTextFormat().foreground().color(), QColor(Qt::white));
    // Qt gives the arrow buttons these names internally. A Qt release that renamed them would make
    // findChild return null here.
    QCOMPARE(calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth"))->iconSize(),
        QSize(32, 32));
    QCOMPARE(calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth"))->iconSize(),
        QSize(32, 32));
}

// The calendar and message box are widgets, so the generated main must create a QApplication.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
