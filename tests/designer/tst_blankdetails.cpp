// The designer opened from the blank list: it waits for the designer, which edits the selected blank,
// and can open it again.

#include "designersupport.h"
#include "layouts/blankdlg.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace testsupport;
using namespace designersupport;

// Clicks the edit button of the blank list and checks which designer opens, how it is shown and
// what it leaves in the database. The designer runs inside that click, so whatever has to act on
// it, a ModalDriver handler or a guard timer, is set up first and the results are read once the
// click returns. Both tests insert their blanks before building the list, which then shows them as
// rows.
class BlankDetailsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void noCurrentRow();
    void editsSelectedBlank();
};

void BlankDetailsTest::noCurrentRow()
{
    insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) });
    BlankDlg list(nullptr);
    list.show();
    auto *rows = child<QTableWidget>(&list, "blanksWidget");
    QCOMPARE(rows->rowCount(), 1);
    // The row exists but is not current, so the click meets a missing selection and not an empty
    // table.
    rows->setCurrentCell(-1, -1);
    // Should a designer open anyway, close it so the test fails instead of hanging.
    int opened = 0;
    QTimer guard;
    // The timer fires only while an event loop runs, as it would behind an open modal designer.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<BlankWindow *>(w) && w->isVisible()) {
                ++opened;
                w->close();
            }
        }
    });
    guard.start(50);
    QTest::mouseClick(child<QToolButton>(&list, "blankEditBtn"), Qt::LeftButton);
    QCOMPARE(opened, 0);
    // Also catches a designer that was created but never shown, which the guard skips.
    QVERIFY(list.findChildren<BlankWindow *>().isEmpty());
}

void BlankDetailsTest::editsSelectedBlank()
{
    insertLayout({ textItem(QStringLiteral("other"), 10, 10, 200, 50) });
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) });
    const Stored before = storedContent(id);
    BlankDlg list(nullptr);
    list.show();
    auto *rows = child<QTableWidget>(&list, "blanksWidget");
    rows->setCurrentCell(1, 0);
    QCOMPARE(rows->item(1, 0)->data(Qt::UserRole).toInt(), id);
    auto *edit = child<QToolButton>(&list, "blankEditBtn");

    // First visit: look at what opened, then leave by the close control.
    ModalDriver driver;
    // Becomes null when the designer is destroyed, so the check after the click tells deletion
    // from mere hiding.
    QPointer<BlankWindow> seen;
    driver.expect<BlankWindow>([&](BlankWindow *w) {
        seen = w;
        QCOMPARE(w->parentWidget(), &list);
        QCOMPARE(w->windowModality(), Qt::ApplicationModal);
        // The page and the background item, plus the frame of the one field and the text inside
        // it.
        QCOMPARE(w->findChild<TavrilView *>()->scene()->items().size(), 2 + 2);
        w->close();
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(driver.allHandled());
    QVERIFY(seen.isNull());
    QCOMPARE(storedContent(id).bytes, before.bytes);

    // Second visit: add a QR item and accept.
    driver.expect<BlankWindow>([&](BlankWindow *w) {
        for (QAction *action : child<QToolBar>(w, "toolBarTop")->actions()) {
            if (action->text() == QStringLiteral("ДОБАВИТЬ QR"))
                action->trigger();
        }
        QTest::mouseClick(child<QPushButton>(w, "buttonAccept"), Qt::LeftButton);
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QVERIFY(list.findChildren<BlankWindow *>().isEmpty());
    // Saving writes the topmost item first, so the new QR precedes the loaded text.
    const QJsonArray fields = storedFields(id);
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).toObject().value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(fields.at(1).toObject().value(QStringLiteral("value")).toString(), QStringLiteral("A"));
    // The blank inserted just before this one must keep its single field.
    QCOMPARE(storedFields(id - 1).size(), 1);
}

QTEST_MAIN(BlankDetailsTest)
#include "tst_blankdetails.moc"
