// The register's "ФОРМЫ" action: the editor opens over the main window, and only "ОК" reloads the types.

#include "app/globals.h"
#include "doctypes/formeditdlg.h"
#include "doctypes/formsdlg.h"
#include "editorsupport.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace testsupport;
using namespace editorsupport;

// Drives the real main window through its top toolbar: the forms editor opens, a second type is
// added in it, and one of its two buttons closes it. The steps are registered before the action is
// triggered, because the scripted windows appear while trigger() is still running. The data rows
// differ in the closing button and in what the type filter shows afterwards.
class ShowFormsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void closeAfterAddingForm_data();
    void closeAfterAddingForm();
};

void ShowFormsTest::closeAfterAddingForm_data()
{
    QTest::addColumn<QString>("closeWith");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<int>("current");
    QTest::newRow("ОК") << "buttonAccept" << QStringList { "Аттестат", "Диплом" } << 0;
    // Without a reload the filter keeps the one type read at start and has no current item, which
    // Qt reports as -1.
    QTest::newRow("Отмена") << "buttonReject" << QStringList { "Аттестат" } << -1;
}

void ShowFormsTest::closeAfterAddingForm()
{
    QFETCH(QString, closeWith);
    QFETCH(QStringList, filter);
    QFETCH(int, current);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    MainWindow w;
    QAction *forms = toolBarAction(&w, "toolBarTop", QStringLiteral("ФОРМЫ"));
    QVERIFY(forms);

    ModalDriver driver;
    QWidget *parent = nullptr;
    driver.expect<FormsDlg>([&](FormsDlg *editor) {
        parent = editor->parentWidget();
        // The parent is read at once, while the clicks are put off; the closing click follows the
        // adding click in the same callback.
        later([editor, closeWith] {
            child<QToolButton>(editor, "addFrmBtn")->click();
            child<QPushButton>(editor, closeWith.toLatin1().constData())->click();
        });
    });
    driver.expect<FormEditDlg>([](FormEditDlg *e) {
        child<QLineEdit>(e, "typeEdit")->setText(QStringLiteral("Диплом"));
        acceptLater(e);
    });
    forms->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(parent, &w);

    // The new type is stored either way; the register shows it only after "ОК".
    QCOMPARE(countRows(QStringLiteral("forms"), QStringLiteral("FORM_NAME = 'Диплом'")), 1);
    auto *combo = child<QComboBox>(&w, "filterTypeCmb");
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, filter);
    QCOMPARE(combo->currentIndex(), current);
    // The shared map has to agree with the combo, so a cancelled editor leaves both at one type.
    QCOMPARE(formNames.values(), filter);
}

QTEST_MAIN(ShowFormsTest)
#include "tst_showforms.moc"
