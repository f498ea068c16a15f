// The table editor tells of an unreadable value list once per program run, whatever the
// number of columns and dialogs; the run's way of failing comes from TAVRIL_LIST_FAULT.

#include "register/tablememodialog.h"
#include "testsupport.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

// Breaks the stored lists, opens two table editors over two list columns and counts the message
// boxes. The test inserts both lists, damages them in the way the environment names, and has a
// ModalDriver answer the single expected box. The once-only state lasts as long as the process, so
// each way of failing needs a run of its own.
QJsonObject listColumn(const QString &name, const QString &listId)
{
    return QJsonObject { { "name", name }, { "typeID", "1" }, { "listID", listId } };
}

} // namespace

class ListErrorOnceTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void oneBoxPerRun();
};

void ListErrorOnceTest::oneBoxPerRun()
{
    const QByteArray fault = qgetenv("TAVRIL_LIST_FAULT");
    QVERIFY2(fault == "missing" || fault == "sqlerror", "TAVRIL_LIST_FAULT must be missing or sqlerror");
    // Two lists that were there once.
    const int first = insertList("A", { "a1", "a2" });
    const int second = insertList("B", { "b1" });
    // Deleting the rows leaves a query that finds nothing, while renaming the table makes the
    // query itself fail. The two end in different texts, checked at the bottom.
    if (fault == "missing")
        QVERIFY(runSql(QStringLiteral("DELETE FROM lists;")));
    else
        QVERIFY(runSql(QStringLiteral("ALTER TABLE lists RENAME TO lists_gone;")));
    const QJsonArray columns { listColumn("Первый", QString::number(first)),
        listColumn("Второй", QString::number(second)) };
    const QJsonArray rows = QJsonDocument::fromJson(R"([["a2","своё"]])").array();

    ModalDriver driver;
    QString title, text;
    driver.expectMessageBox(&title, &text);
    {
        TableMemoDialog dialog;
        QVERIFY(dialog.setTable(columns, rows));
        // The stored texts must survive even though no list could be read: "a2" and "своё" come
        // back from combo boxes that have no items.
        QCOMPARE(dialog.rows(), rows);
        auto *combo
            = qobject_cast<QComboBox *>(dialog.findChild<QTableWidget *>("tableWidget")->cellWidget(0, 0));
        QVERIFY(combo);
        QCOMPARE(combo->count(), 0);
    }
    {
        // A second dialog and a direct call read the lists again, so a flag kept per dialog would
        // show the box twice.
        TableMemoDialog again;
        QVERIFY(again.setTable(columns, rows));
        QVERIFY(again.loadListValues(QString::number(first)).isEmpty());
    }
    QVERIFY(driver.allHandled());
    QCOMPARE(driver.handledCount(), 1);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    QCOMPARE(title, QStringLiteral("Ошибка получения списка"));
    if (fault == "missing") {
        QCOMPARE(text, QStringLiteral("Список не найден, возможно он удалён"));
    } else {
        QVERIFY2(text.startsWith(QStringLiteral("SqlError: ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("no such table: lists")), qPrintable(text));
    }
}

QTEST_MAIN(ListErrorOnceTest)
#include "tst_listerroronce.moc"
