// The dialog that edits the organisation's details.

#include "app/globals.h"
#include "app/helpers.h"
#include "model/orgdata.h"
#include "model/programfolder.h"
#include "orgfile.h"
#include "register/changeorgdatadlg.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace orgfile;
using namespace testsupport;

namespace {

// Reads the five editors in the order first name, second name, region, locality, director. The
// expected lists and globals() use the same order, so whole lists can be compared. findChild
// matches on type as well as object name, and its result is dereferenced directly, so each name
// here must belong to a child of exactly that type.
QStringList shown(ChangeOrgDataDlg *dialog)
{
    auto text
        = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(QLatin1String(name))->text(); };
    auto plain = [dialog](const char *name) {
        return dialog->findChild<QPlainTextEdit *>(QLatin1String(name))->toPlainText();
    };
    return { plain("textEditOrgName1"), plain("textEditOrgName2"), text("lineEditOrgRegion"),
        text("lineEditOrgLocality"), text("lineEditOrgDirector") };
}

} // namespace

// The dialog is driven either directly or through the main window's menu action, and its effect is
// read back in three places: the editors, the global values and the bytes on disk. The disk and
// the globals outlive a single test, so init() clears the disk, and the tests that compare values
// first set the globals to something different from the file.
class OrgDataTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts with no data folder.
    void init()
    {
        // The folder's path may hold a regular file, as saveFailureIsTold puts one there and
        // leaves it behind if it stops early. removeRecursively deals only with a real directory,
        // so both calls are needed.
        QFile::remove(QFileInfo(orgDataPath).path());
        QDir(QFileInfo(orgDataPath).path()).removeRecursively();
    }

    void dialogWidgets();
    void dialogReloadsAndSaves();
    void dialogDiscardsEdits_data();
    void dialogDiscardsEdits();
    void saveFailureIsTold();
};

void OrgDataTest::initTestCase()
{
    // This check has to come first: init() deletes the folder of orgDataPath with everything in
    // it, and Qt Test runs no test function once initTestCase has failed.
    QVERIFY2(isTestsOwn(), qPrintable(orgDataPath));
    loadBaseStyle();
}

void OrgDataTest::dialogWidgets()
{
    ChangeOrgDataDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("ChangeOrgDataDlg"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Смена данных"));
    QCOMPARE(dialog.size(), QSize(745, 422));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Only the beginning is compared: the base sheet and one line break. Whatever the dialog
    // appends after that is left open.
    QVERIFY(dialog.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));

    const QString placeTip = QStringLiteral("Наименование места нахождения организации (поселок (село, "
                                            "деревня)), район, область (республика, край).\n"
                                            "Заполняется в случае, если полное наименование организации не "
                                            "содержит информацию о местонахождении.");
    // The trailing spaces are part of the label texts, and the comparison is exact.
    const QList<QPair<const char *, QString>> labels {
        { "label_2", "Название организации в винительном падеже (кого/что?) " },
        { "label_3", "Название организации в предложном падеже (о ком/о чём?) " },
        { "label_17", "Населённый пункт " },
        { "label_4", "Регион " },
        { "label_6", "ФИО Руководителя организации (Фамилия Имя Отчество полностью) " },
    };
    for (const auto &label : labels)
        QCOMPARE(dialog.findChild<QLabel *>(QLatin1String(label.first))->text(), label.second);
    const QList<QPair<const char *, QString>> tips {
        { "textEditOrgName1",
            "Полное официальное наименование организации в соответствии с уставом (в винительном падеже)" },
        { "textEditOrgName2",
            "Полное официальное наименование организации в соответствии с уставом (в предложном падеже)" },
        { "lineEditOrgLocality", placeTip },
        { "lineEditOrgRegion", placeTip },
        { "lineEditOrgDirector", "Руководитель организации. (Формат: Фамилия Имя Отчество)" },
    };
    for (const auto &tip : tips)
        QCOMPARE(dialog.findChild<QWidget *>(QLatin1String(tip.first))->toolTip(), tip.second);
    for (const char *name : { "lineEditOrgRegion", "lineEditOrgLocality", "lineEditOrgDirector" }) {
        auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(name));
        QCOMPARE(edit->maxLength(), 500);
        QCOMPARE(edit->minimumHeight(), 30);
    }
    for (const char *name : { "textEditOrgName1", "textEditOrgName2" }) {
        auto *edit = dialog.findChild<QPlainTextEdit *>(QLatin1String(name));
        QCOMPARE(edit->maximumHeight(), 50);
        QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }
    auto *save = dialog.findChild<QPushButton *>(QStringLiteral("saveButton"));
    auto *close = dialog.findChild<QToolButton *>(QStringLiteral("closeButton"));
    QCOMPARE(save->text(), QStringLiteral("СОХРАНИТЬ"));
    QCOMPARE(close->text(), QStringLiteral("ЗАКРЫТЬ"));
    QCOMPARE(save->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(close->property("btnRole1").toString(), QStringLiteral("cancel"));
    QCOMPARE(close->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // With click focus, the Tab key moves between the editors without stopping on either button.
    QCOMPARE(save->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(close->focusPolicy(), Qt::ClickFocus);
}

void OrgDataTest::dialogReloadsAndSaves()
{
    QVERIFY(createProgramFolder());
    // The file holds inFile while the globals hold prior, so finding inFile in the editors proves
    // that the dialog read the disk and not the values in memory.
    writeOrgFile(fileFor(inFile));
    setGlobals(prior);
    MainWindow w;
    QStringList seen;
    ModalDriver driver;
    // The handler must be registered before the action is triggered, because trigger() returns
    // only after the dialog has closed.
    driver.expect<ChangeOrgDataDlg>([&seen](ChangeOrgDataDlg *dialog) {
        seen = shown(dialog);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName1"))
            ->setPlainText(QStringLiteral("  ООО\n  «Ромашка»\t и   К  \n"));
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName2"))
            ->setPlainText(QStringLiteral("a\n\nb"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgRegion"))
            ->setText(QStringLiteral("  Регион"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgLocality"))
            ->setText(QStringLiteral("Пункт "));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgDirector"))
            ->setText(QStringLiteral("Сидоров С С"));
        dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    });
    w.findChild<QAction *>(QStringLiteral("menuAction_LocalChangeOrgData"))->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(seen, inFile);
    // In the two names every run of spaces, tabs and line breaks becomes one space and the ends
    // are trimmed, so "a\n\nb" is saved as "a b". The line edits are stored as typed: the region
    // keeps its two leading spaces and the locality its trailing one.
    const QStringList saved { "ООО «Ромашка» и К", "a b", "  Регион", "Пункт ", "Сидоров С С" };
    QCOMPARE(globals(), saved);
    QCOMPARE(orgFileBytes(), fileFor(saved));
    removeProgramFolder();
}

void OrgDataTest::dialogDiscardsEdits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "button";
    QTest::newRow("escape") << "escape";
    // Any value other than "button" and "escape" takes the last branch of the test, which calls
    // close().
    QTest::newRow("window closed") << "close";
}

// Opening the dialog makes the file's values current, even when it is then closed without saving.
void OrgDataTest::dialogDiscardsEdits()
{
    QFETCH(QString, how);
    writeOrgFile(fileFor(inFile));
    setGlobals(prior);
    QWidget parent;
    ChangeOrgDataDlg dialog(&parent);
    // The editors are already filled before exec(), so the loading happens during construction.
    QCOMPARE(shown(&dialog), inFile);
    ModalDriver driver;
    driver.expect<ChangeOrgDataDlg>([how](ChangeOrgDataDlg *d) {
        d->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName1"))
            ->setPlainText(QStringLiteral("другое"));
        d->findChild<QLineEdit *>(QStringLiteral("lineEditOrgDirector"))->setText(QStringLiteral("другой"));
        if (how == QLatin1String("button"))
            d->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
    });
    // All three ways out must end as a rejection.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(driver.allHandled());
    // The globals have moved from prior to inFile, and neither edited text has reached them.
    QCOMPARE(globals(), inFile);
    QCOMPARE(orgFileBytes(), fileFor(inFile));
}

// A regular file where the data's folder belongs: nothing can be written, and the operator is told.
void OrgDataTest::saveFailureIsTold()
{
    const QString folder = QFileInfo(orgDataPath).path();
    // Only the parent is created; the folder's own path stays free for the blocking file.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    {
        // The inner scope closes the file, so its contents are on disk before the dialog tries to
        // save.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    QVERIFY(createProgramFolder());
    setGlobals(prior);
    MainWindow w;
    ModalDriver driver;
    driver.expect<ChangeOrgDataDlg>([](ChangeOrgDataDlg *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgDirector"))
            ->setText(QStringLiteral("Сидоров С С"));
        // Queued: the box comes up inside the click, and the driver must be free to answer it.
        QMetaObject::invokeMethod(
            dialog->findChild<QPushButton *>(QStringLiteral("saveButton")), "click", Qt::QueuedConnection);
    });
    QString title, text;
    // The box is expected after the dialog, in the order in which they open. Both strings are
    // filled while trigger() runs.
    driver.expectMessageBox(&title, &text);
    w.findChild<QAction *>(QStringLiteral("menuAction_LocalChangeOrgData"))->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(title, QStringLiteral("Ошибка"));
    const QString fixed = QStringLiteral("Данные организации не сохранены:\n");
    // The size check demands that a reason follows the fixed sentence.
    QVERIFY2(text.startsWith(fixed) && text.size() > fixed.size(), qPrintable(text));
    QString error;
    // Saving again while the blocker still stands yields the same error text, which lets the box
    // be compared in full without spelling out a message that depends on the system.
    QVERIFY(!saveOrgData(&error));
    QCOMPARE(text, fixed + error);
    // The failed save must neither replace nor delete the file in its way.
    QVERIFY(QFileInfo(folder).isFile());
    QCOMPARE(orgFileBytes(), QByteArray("<none>"));
    // For this run the new values are the current ones.
    QCOMPARE(orgDirector, QStringLiteral("Сидоров С С"));
    removeProgramFolder();
    QVERIFY(QFile::remove(folder));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(OrgDataTest)
#include "tst_orgdata.moc"
