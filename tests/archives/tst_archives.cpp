// Archive copies of docs.db: saving one and putting one back in place of the database.

#include "app/database.h"
#include "app/globals.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <algorithm>

using namespace testsupport;

namespace {

// The program's files lie beside the executable, here the test binary, so names are relative to
// its folder.
QString programFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// An unreadable file gives a marker instead of an empty array; otherwise a missing file would
// compare equal to an empty one.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces what the file held. A failed QVERIFY leaves only this helper: the test counts as
// failed, but its caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An SQLite file with the program's tables and one issued document.
void makeArchive(const QString &path, const QString &surname)
{
    {
        // A named connection leaves the default one, which the program folder's database uses,
        // alone. The inner block destroys the connection object and its queries before
        // removeDatabase(), which warns about a connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("archive"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // Comment lines go before the split, since a semicolon inside one would cut a statement in
        // two. The split knows nothing of quotes or trigger bodies, so the schema must keep
        // semicolons out of both.
        QStringList lines = schemaText().split(QLatin1Char('\n'));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                        [](const QString &line) { return line.trimmed().startsWith(QLatin1String("--")); }),
            lines.end());
        // The SQLite driver runs one statement per exec(), hence the loop; the blank piece after
        // the last semicolon is skipped.
        for (const QString &statement : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
            if (!statement.trimmed().isEmpty())
                QVERIFY(QSqlQuery(db).exec(statement));
        }
        QSqlQuery insert(db);
        // The fixed initials make the register's name predictable: the surname "Первый" is listed
        // as "Первый А Б".
        insert.prepare(
            QStringLiteral("INSERT INTO docs (LNAME, FNAME, MNAME, TEMPLATE) VALUES (:l, 'А', 'Б', 0)"));
        insert.bindValue(QStringLiteral(":l"), surname);
        QVERIFY(insert.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("archive"));
}

// Ends the whole run when the caption is not found: QVERIFY cannot be used in a function that
// returns a value, and the callers trigger the result without a check.
QAction *toolAction(MainWindow &w, const QString &text)
{
    QAction *action = toolBarAction(&w, "toolBarTop", text);
    if (!action)
        qFatal("no action");
    return action;
}

// The first column from top to bottom, so comparisons also check the number of rows and their
// order. Each row must have an item in that column.
QStringList registerNames(MainWindow &w)
{
    auto *table = w.findChild<QTableWidget *>(QStringLiteral("docsWidget"));
    QStringList names;
    for (int r = 0; r < table->rowCount(); ++r)
        names << table->item(r, 0)->text();
    return names;
}

// What the file dialog showed, kept for checks after it has closed.
struct DialogSeen
{
    QString title, directory, selected;
    QStringList filters;
};

// Records what the file dialog offers, then chooses the path (or cancels on an empty one).
// done() takes the typed path as it stands, past the dialog's own checks.
std::function<void(QFileDialog *)> choose(DialogSeen &seen, const QString &path, bool bypassChecks = false)
{
    // The handler runs later, while the dialog is open, so the path is captured by value. The
    // record is captured by reference and must outlive the driver's use of the handler.
    return [&seen, path, bypassChecks](QFileDialog *dialog) {
        seen.title = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.filters = dialog->nameFilters();
        seen.selected = dialog->selectedFiles().value(0);
        // QFileDialog makes accept() and done() protected; they can be called through QDialog, and
        // being virtual they still reach the file dialog's own versions.
        QDialog *base = dialog;
        if (path.isEmpty()) {
            base->reject();
        } else if (bypassChecks) {
            // This line edit belongs to Qt's own file dialog, so the lookup depends on native
            // dialogs being switched off in initTestCase().
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            base->done(QDialog::Accepted);
        } else {
            chooseFileIn(dialog, path);
            // Queued: accepting may ask its own question, which the driver must be free to answer.
            QMetaObject::invokeMethod(base, &QDialog::accept, Qt::QueuedConnection);
        }
    };
}

// What a message box showed, filled by record() before the box closes.
struct BoxSeen
{
    QString title, text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Reads everything first and clicks OK last, because the click closes the box. A box without an OK
// button does not fit this handler.
std::function<void(QMessageBox *)> record(BoxSeen &seen)
{
    return [&seen](QMessageBox *box) {
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = buttonTexts(box);
        seen.icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    };
}

// Captions of the two toolbar actions, line break included, as toolAction() is given them.
const QString saveText = QStringLiteral("СОХРАНИТЬ\nВ АРХИВ");
const QString loadText = QStringLiteral("ЗАГРУЗИТЬ\nИЗ АРХИВА");

} // namespace

// Runs the archive actions of a real main window against files on disk and compares whole files
// byte by byte. Each test, and each data row, gets a new program folder whose register holds the
// single document "Текущий А Б".
class ArchivesTest : public QObject
{
    Q_OBJECT

private slots:
    // Set once, before any dialog exists: the handlers need the widgets of Qt's own file dialog,
    // which a native one does not have.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    void init()
    {
        // The folder comes first, as the document is inserted into its database.
        QVERIFY(createProgramFolder());
        insertDoc({ { "LNAME", "Текущий" }, { "FNAME", "А" }, { "MNAME", "Б" } });
    }
    // Runs after a failed test too, so the next one does not meet leftover files.
    void cleanup() { removeProgramFolder(); }

    void saveCopiesDatabase();
    void saveNeverOverwrites();
    void restoreReplacesDatabase();
    void restoreFailureKeepsDatabase_data();
    void restoreFailureKeepsDatabase();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void restoreFromProgramFiles_data();
    void restoreFromProgramFiles();
};

void ArchivesTest::saveCopiesDatabase()
{
    MainWindow w;
    DialogSeen seen;
    const QString target = programFile(QStringLiteral("storage/copy.tvd"));
    ModalDriver driver;
    // Registered before the trigger, because trigger() returns only when the modal dialogs it
    // opens have been closed.
    driver.expect<QFileDialog>(choose(seen, target));
    toolAction(w, saveText)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(seen.title, QStringLiteral("Сохранить как"));
    QCOMPARE(seen.filters, QStringList { "Tavril Files (*.tvd)" });
    QCOMPARE(seen.directory, programFile(QStringLiteral("storage")));
    // The suggested name carries the current date and time, so only its shape can be checked;
    // "docs_05-11-24 09-30.tvd" would match.
    QVERIFY2(QRegularExpression(QStringLiteral("/storage/docs_\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d\\.tvd$"))
                 .match(seen.selected)
                 .hasMatch(),
        qPrintable(seen.selected));
    // Checked for the SQLite signature first: two unreadable files would both give the marker of
    // bytesOf() and compare equal.
    const QByteArray database = bytesOf(programFile(QStringLiteral("docs.db")));
    QVERIFY(database.startsWith("SQLite format 3"));
    QCOMPARE(bytesOf(target), database);
}

// Even a "Yes" to the dialog's replace question must not overwrite an archive: the save ends in an
// error box and the old bytes stay.
void ArchivesTest::saveNeverOverwrites()
{
    const QString target = programFile(QStringLiteral("storage/old.tvd"));
    writeFile(target, "old archive");
    MainWindow w;
    DialogSeen seen;
    BoxSeen box;
    ModalDriver driver;
    driver.expect<QFileDialog>(choose(seen, target));
    // The file dialog's own question whether to replace the file.
    driver.expect<QMessageBox>([](QMessageBox *question) { question->button(QMessageBox::Yes)->click(); });
    // Third in the chain of modal windows: the file dialog, its question, then the program's error
    // box.
    driver.expect<QMessageBox>(record(box));
    toolAction(w, saveText)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.text, QStringLiteral("Не удалось сохранить\n") + target);
    QCOMPARE(box.buttons, QStringList { "OK" });
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(bytesOf(target), QByteArray("old archive"));
}

// Restores twice in a row, to show that the second restore replaces the backup left by the first.
void ArchivesTest::restoreReplacesDatabase()
{
    const QString first = programFile(QStringLiteral("storage/first.tvd"));
    const QString second = programFile(QStringLiteral("storage/second.tvd"));
    makeArchive(first, QStringLiteral("Первый"));
    makeArchive(second, QStringLiteral("Второй"));
    // Taken before the window opens, as the bytes that the backup must hold after the first
    // restore.
    const QByteArray current = bytesOf(programFile(QStringLiteral("docs.db")));
    MainWindow w;
    QCOMPARE(registerNames(w), QStringList { "Текущий А Б" });

    DialogSeen seen;
    ModalDriver driver;
    driver.expect<QFileDialog>(choose(seen, first));
    toolAction(w, loadText)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(seen.title, QStringLiteral("Укажите файл архива"));
    QCOMPARE(seen.filters, QStringList { "Tavril Files (*.tvd)" });
    QCOMPARE(seen.directory, programFile(QStringLiteral("storage")));
    QCOMPARE(registerNames(w), QStringList { "Первый А Б" });
    // The backup is the replaced database itself, not the archive.
    QCOMPARE(bytesOf(programFile(QStringLiteral("docs_backup.db"))), current);
    // Asked through SQL as well, since a connection still tied to the moved file would find
    // "Текущий" here.
    QCOMPARE(countRows(QStringLiteral("docs"), QStringLiteral("LNAME = 'Первый'")), 1);

    // The database as it stands between the restores; after the second one these bytes must be in
    // the backup, and the "Текущий" backup is gone.
    const QByteArray firstBytes = bytesOf(programFile(QStringLiteral("docs.db")));
    driver.expect<QFileDialog>(choose(seen, second));
    toolAction(w, loadText)->trigger();
    QVERIFY(driver.allHandled());
    QCOMPARE(registerNames(w), QStringList { "Второй А Б" });
    QCOMPARE(bytesOf(programFile(QStringLiteral("docs_backup.db"))), firstBytes);
    // Filling a table with sorting on moves rows while their cells are being set, so refills tend
    // to switch it off; after a restore it must be on again.
    QVERIFY(w.findChild<QTableWidget *>(QStringLiteral("docsWidget"))->isSortingEnabled());
}

// Each row gives a path relative to the program folder and the message expected before the full
// path in the error box.
void ArchivesTest::restoreFailureKeepsDatabase_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("message");
    const QString notDatabase = QStringLiteral("Файл не является базой данных Tavril:\n");
    QTest::newRow("missing file") << "storage/gone.tvd"
                                  << "Не верно указан файл\n";
    QTest::newRow("a text file") << "storage/text.tvd" << notDatabase;
    // SQLite opens a file of zero bytes as a valid database without tables, so a successful open
    // alone would not rule this one out.
    QTest::newRow("an empty file") << "storage/empty.tvd" << notDatabase;
    QTest::newRow("a database without docs") << "storage/other.tvd" << notDatabase;
    // It passes the existence check; it is refused before docs.db is moved aside.
    QTest::newRow("a folder") << "storage/folder.tvd" << notDatabase;
}

// A file that would replace the register with nothing is refused before anything is renamed or
// copied: docs.db stays byte for byte as it was, and no backup is made.
void ArchivesTest::restoreFailureKeepsDatabase()
{
    QFETCH(QString, chosen);
    QFETCH(QString, message);
    // All the bad candidates except the missing one are created for every row, so the later
    // comparison of the folder also covers the files not chosen.
    QVERIFY(QDir().mkpath(programFile(QStringLiteral("storage/folder.tvd"))));
    writeFile(programFile(QStringLiteral("storage/text.tvd")), "Фамилия;Имя\nИванов;Иван\n");
    writeFile(programFile(QStringLiteral("storage/empty.tvd")), QByteArray());
    {
        // A genuine SQLite database that lacks only the docs table, closed and released before the
        // program looks at it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(programFile(QStringLiteral("storage/other.tvd")));
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE other (ID INTEGER)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // Names and bytes are recorded once the folder is complete. QDir::Files leaves out folder.tvd,
    // so three files are compared.
    const QStringList storage = QDir(programFile(QStringLiteral("storage"))).entryList(QDir::Files);
    QList<QByteArray> storageBytes;
    for (const QString &name : storage)
        storageBytes << bytesOf(programFile(QStringLiteral("storage/") + name));
    const QString path = programFile(chosen);
    const QByteArray current = bytesOf(programFile(QStringLiteral("docs.db")));
    MainWindow w;
    DialogSeen seen;
    BoxSeen box;
    ModalDriver driver;
    // The checks are bypassed because the dialog itself would refuse a missing file and would
    // enter a folder instead of returning it.
    driver.expect<QFileDialog>(choose(seen, path, true));
    driver.expect<QMessageBox>(record(box));
    toolAction(w, loadText)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.text, message + path);
    QCOMPARE(box.buttons, QStringList { "OK" });
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(bytesOf(programFile(QStringLiteral("docs.db"))), current);
    // A backup here would mean that docs.db had been moved before the refusal.
    QVERIFY(!QFile::exists(programFile(QStringLiteral("docs_backup.db"))));
    QCOMPARE(registerNames(w), QStringList { "Текущий А Б" });
    QCOMPARE(countRows(QStringLiteral("docs")), 1); // the connection works on the kept file
    // The chosen file is only looked at.
    QCOMPARE(QDir(programFile(QStringLiteral("storage"))).entryList(QDir::Files), storage);
    // Goes by the recorded names, which the comparison above has just shown to be unchanged.
    for (int i = 0; i < storage.size(); ++i)
        QCOMPARE(bytesOf(programFile(QStringLiteral("storage/") + storage.at(i))), storageBytes.at(i));
}

// Both actions must leave no trace when their file dialog is cancelled.
void ArchivesTest::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("save") << saveText;
    QTest::newRow("restore") << loadText;
}

void ArchivesTest::cancelChangesNothing()
{
    QFETCH(QString, action);
    const QByteArray current = bytesOf(programFile(QStringLiteral("docs.db")));
    MainWindow w;
    DialogSeen seen;
    ModalDriver driver;
    // The empty path makes choose() reject the dialog. No message box is expected, so one that
    // appeared would be reported as unexpected.
    driver.expect<QFileDialog>(choose(seen, QString()));
    toolAction(w, action)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    // The storage folder starts empty in this test, so any entry, even a subfolder, would come
    // from the cancelled action.
    QCOMPARE(QDir(programFile(QStringLiteral("storage"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
    QVERIFY(!QFile::exists(programFile(QStringLiteral("docs_backup.db"))));
    QCOMPARE(bytesOf(programFile(QStringLiteral("docs.db"))), current);
    QCOMPARE(registerNames(w), QStringList { "Текущий А Б" });
}

// Each row names the file to restore from and the surname the register must show afterwards.
void ArchivesTest::restoreFromProgramFiles_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("surname");
    QTest::newRow("the backup") << "docs_backup.db"
                                << "Прежний";
    QTest::newRow("the database itself") << "docs.db"
                                         << "Текущий";
}

// The chosen file is the one the restore removes or moves aside first: it must still be restored.
void ArchivesTest::restoreFromProgramFiles()
{
    QFETCH(QString, chosen);
    QFETCH(QString, surname);
    const QString backup = programFile(QStringLiteral("docs_backup.db"));
    // Made for both rows. Choosing the backup swaps the two files: docs.db gets "Прежний" and the
    // backup "Текущий". Choosing docs.db leaves "Текущий" in both, and the earlier backup is
    // replaced.
    makeArchive(backup, QStringLiteral("Прежний"));
    const QByteArray current = bytesOf(programFile(QStringLiteral("docs.db")));
    // Read before the restore, which changes the chosen file in either row.
    const QByteArray restored = bytesOf(programFile(chosen));
    MainWindow w;
    DialogSeen seen;
    ModalDriver driver;
    driver.expect<QFileDialog>(choose(seen, programFile(chosen), true));
    toolAction(w, loadText)->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(bytesOf(programFile(QStringLiteral("docs.db"))), restored);
    QCOMPARE(bytesOf(backup), current);
    QCOMPARE(registerNames(w), QStringList { surname + QStringLiteral(" А Б") });
}

// Provides main() with a QApplication, which the widgets need; the moc file is included because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ArchivesTest)
#include "tst_archives.moc"
