// The blank list tells of an unreadable list once per program run, however often it is opened;
// every failure is logged.

#include "blanksupport.h"
#include "layouts/blankdlg.h"
#include "testsupport.h"

#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

class BlankListErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void oneBoxPerRun();
};

void BlankListErrorTest::oneBoxPerRun()
{
    insertBlank({ { "NAME", "Аттестат" } });
    // The blank stays in the renamed table, so the zero rows below come from the failed query and
    // not from an empty list.
    QVERIFY(runSql(QStringLiteral("ALTER TABLE blanks RENAME TO blanks_gone;")));

    LogCapture log;
    ModalDriver driver;
    QString title, text, parent;
    // One expectation for two openings: a second box would count as unexpected. The texts are
    // copied because the box is gone when they are compared.
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        parent = QString::fromLatin1(box->parentWidget()->metaObject()->className());
        box->accept();
    });
    // Each pass creates and destroys its own dialog, so the memory of having told the user must
    // outlive the dialog. A further test function in this program would find it already set.
    for (int opening = 0; opening < 2; ++opening) {
        BlankDlg dialog(nullptr);
        QCOMPARE(dialog.findChild<QTableWidget *>("blanksWidget")->rowCount(), 0);
    }
    QVERIFY(driver.allHandled());
    QCOMPARE(driver.handledCount(), 1);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QCOMPARE(text, QStringLiteral("Ошибка получения списка бланков: SQL Error"));
    QCOMPARE(parent, QStringLiteral("BlankDlg"));

    const QStringList logged = blanksupport::linesStarting(log, QStringLiteral("sqlError: "));
    // One line for each opening, although only the first showed a box.
    QCOMPARE(logged.size(), 2);
    for (const QString &line : logged)
        QVERIFY2(line.contains(QStringLiteral("no such table: blanks")), qPrintable(line));
}

QTEST_MAIN(BlankListErrorTest)
#include "tst_blanklisterror.moc"
