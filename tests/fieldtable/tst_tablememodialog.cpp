// The table field editor: columns and cells by type, widths, adding and removing rows,
// view mode, and the rows it gives back.

#include "app/globals.h"
#include "app/helpers.h"
#include "childwidget.h"
#include "register/tablememodialog.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

// Drives TableMemoDialog through setTable and rows, reaching its widgets by object name, and
// mostly compares the JSON put in with the JSON that comes back. Many tests share fourColumns,
// which has one column for each type from 0 to 3 and whose list column reads list 1 from the
// database. For that reason init creates a program folder and inserts the list before a test runs,
// and cleanup removes the folder. The _data functions feed the test of the same name. A
// ModalDriver stands by where a box is expected or must not appear.
QJsonObject column(const QString &name, const QJsonValue &typeId, const QJsonObject &more = {})
{
    QJsonObject definition = more;
    definition.insert("name", name);
    definition.insert("typeID", typeId);
    return definition;
}

QTableWidget *tableOf(TableMemoDialog &dialog)
{
    return child<QTableWidget>(&dialog, "tableWidget");
}

// Text that does not parse gives an empty array, so a typing slip in a raw string shows up as "no
// rows" and not as an error.
QJsonArray rowsFrom(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

// Text, List (list 1), Counter, Date.
const QJsonArray fourColumns { column("Предмет", "0"), column("Форма", "1", { { "listID", "1" } }),
    column("Часы", "2"), column("Дата", "3") };

} // namespace

class TableMemoDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, ahead of the tests; construction() needs a non-empty baseStyleSheet to compare
    // with.
    void initTestCase() { QVERIFY(loadBaseStyle()); }
    void init()
    {
        QVERIFY(createProgramFolder());
        // The new list must get ID 1, because fourColumns names it by that number. Qt Test calls
        // init before each data row as well, so no row sees what another one stored.
        QCOMPARE(insertList("Формы", { "очная", "заочная" }), 1);
    }
    void cleanup() { removeProgramFolder(); }

    void construction();
    void cells_data();
    void cells();
    void editorsAreInTable();
    void listColumnStoredAsBytes();
    void listColumnWithoutListId();
    void noColumns();
    void columnWidths_data();
    void columnWidths();
    void singleColumnStretches();
    void addRow_data();
    void addRow();
    void removeRow_data();
    void removeRow();
    void readOnly_data();
    void readOnly();
};

void TableMemoDialogTest::construction()
{
    TableMemoDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("TableMemoDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavril - Таблица"));
    QCOMPARE(dialog.size(), QSize(464, 513));
    // With an empty base sheet the next check would pass on a bare line break, so this is ruled
    // out first.
    QVERIFY(!baseStyleSheet.isEmpty());
    QVERIFY(dialog.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    QCOMPARE(child<QLabel>(&dialog, "label")->text(), QStringLiteral("Редактирование таблицы:"));
    auto *accept = child<QPushButton>(&dialog, "buttonAccept");
    auto *reject = child<QPushButton>(&dialog, "buttonReject");
    QCOMPARE(accept->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A")); // Cyrillic "ОК"
    QCOMPARE(accept->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(reject->text(), QStringLiteral("Отмена"));
    QCOMPARE(reject->property("btnRole1").toString(), QStringLiteral("reject"));
    // ClickFocus keeps the button out of the Tab order.
    QCOMPARE(accept->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(child<QToolButton>(&dialog, "buttonAddRow")->toolTip(), QStringLiteral("Добавить строку"));
    QCOMPARE(child<QToolButton>(&dialog, "buttonRemoveRow")->toolTip(), QStringLiteral("Удалить строку"));
    QTableWidget *table = tableOf(dialog);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->columnCount(), 0);
    // rows() must also work before setTable has been called, and then gives an empty array.
    QCOMPARE(dialog.rows(), QJsonArray());
}

void TableMemoDialogTest::cells_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<QJsonArray>("expected");
    QTest::newRow("full rows")
        << rowsFrom(R"([["Алгебра","заочная","12","01.09.2023"],["Химия","очная","-3","29.02.2024"]])")
        << rowsFrom(R"([["Алгебра","заочная","12","01.09.2023"],["Химия","очная","-3","29.02.2024"]])");
    // Missing cells are empty texts: the list shows its first value, the counter 0, the date 1 January 2000.
    QTest::newRow("row shorter than the columns")
        << rowsFrom(R"([["Алгебра"]])") << rowsFrom(R"([["Алгебра","очная","0","01.01.2000"]])");
    QTest::newRow("empty row array") << rowsFrom("[[]]") << rowsFrom(R"([["","очная","0","01.01.2000"]])");
    QTest::newRow("elements beyond the columns ignored") << rowsFrom(
        R"([["a","очная","1","02.01.2000","extra"]])") << rowsFrom(R"([["a","очная","1","02.01.2000"]])");
    // The combo box is editable, so a text that is not among its items can stay as it is.
    QTest::newRow("list value outside its list kept") << rowsFrom(R"([["a","вечерняя","1","02.01.2000"]])")
                                                      << rowsFrom(R"([["a","вечерняя","1","02.01.2000"]])");
    // A text that cannot be read as a number counts as 0, the same as a missing cell.
    QTest::newRow("counter not a number") << rowsFrom(R"([["a","очная","abc","02.01.2000"]])")
                                          << rowsFrom(R"([["a","очная","0","02.01.2000"]])");
    // The limits are those of the spin box, -99999 to 99999: 100000 comes back as 99999 and
    // -100000 as -99999.
    QTest::newRow("counter clamped to its range")
        << rowsFrom(R"([["a","очная","100000","02.01.2000"],["b","очная","-100000","02.01.2000"]])")
        << rowsFrom(R"([["a","очная","99999","02.01.2000"],["b","очная","-99999","02.01.2000"]])");
    // 3000000000 is above the largest int, 2147483647, so a plain toInt would fail and give 0. The
    // value must end at the nearer limit and not be treated like "abc".
    QTest::newRow("counter beyond the int range clamped")
        << rowsFrom(R"([["a","очная","3000000000","02.01.2000"],["b","очная","-3000000000","02.01.2000"]])")
        << rowsFrom(R"([["a","очная","99999","02.01.2000"],["b","очная","-99999","02.01.2000"]])");
    // Dates are stored as dd.MM.yyyy. "2023-09-01" does not fit that pattern and falls back to the
    // same date as an empty text.
    QTest::newRow("date in another pattern")
        << rowsFrom(R"([["a","очная","1","2023-09-01"]])") << rowsFrom(R"([["a","очная","1","01.01.2000"]])");
    // Only JSON strings are taken as cell values. The numbers 5 and 7 read as empty texts, which
    // gives "" in the text column and 0 in the counter.
    QTest::newRow("numbers where texts are expected")
        << rowsFrom(R"([[5,"очная",7,"02.01.2000"]])") << rowsFrom(R"([["","очная","0","02.01.2000"]])");
    // The string "a,b" still counts as a row but holds no cells, so the result equals that of an
    // empty row array.
    QTest::newRow("row that is no array")
        << rowsFrom(R"(["a,b"])") << rowsFrom(R"([["","очная","0","01.01.2000"]])");
    QTest::newRow("no rows") << QJsonArray() << QJsonArray();
}

void TableMemoDialogTest::cells()
{
    QFETCH(QJsonArray, rows);
    QFETCH(QJsonArray, expected);
    TableMemoDialog dialog;
    ModalDriver driver;
    QVERIFY(dialog.setTable(fourColumns, rows));
    // Bad cell values are replaced silently; none of these inputs may raise a message box.
    QVERIFY(driver.unexpected().isEmpty());
    QTableWidget *table = tableOf(dialog);
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Часы"));
    // The row count is compared with the expected rows, so a malformed row must neither be dropped
    // nor added twice.
    QCOMPARE(table->rowCount(), expected.size());
    QCOMPARE(dialog.rows(), expected);
}

void TableMemoDialogTest::editorsAreInTable()
{
    TableMemoDialog dialog;
    QVERIFY(dialog.setTable(fourColumns, rowsFrom(R"([["a","b","1","02.01.2000"]])")));
    QTableWidget *table = tableOf(dialog);
    auto *combo = qobject_cast<QComboBox *>(table->cellWidget(0, 1));
    auto *spin = qobject_cast<QSpinBox *>(table->cellWidget(0, 2));
    auto *date = qobject_cast<QDateEdit *>(table->cellWidget(0, 3));
    QVERIFY(combo && spin && date);
    // A text cell has no editor widget of its own, unlike the other three types.
    QVERIFY(!table->cellWidget(0, 0));
    // The casts give the braced list one element type; three different pointer types could not be
    // deduced by the loop.
    for (QWidget *editor :
        { static_cast<QWidget *>(combo), static_cast<QWidget *>(spin), static_cast<QWidget *>(date) })
        QCOMPARE(editor->property("inTable"), QVariant(true));
    QVERIFY(combo->isEditable());
    // The stored value "b" is not in the list. It is shown as the current text but must not be
    // added to the two items.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(spin->minimum(), -99999);
    QCOMPARE(spin->maximum(), 99999);
    QVERIFY(date->calendarPopup());
    QCOMPARE(date->buttonSymbols(), QAbstractSpinBox::NoButtons);
}

void TableMemoDialogTest::listColumnStoredAsBytes()
{
    QSqlQuery insert;
    insert.prepare(QStringLiteral("INSERT INTO lists (LIST_NAME, LIST_ITEMS) VALUES ('b', :Items)"));
    // Binding a QByteArray makes SQLite store a BLOB and not TEXT, so the reader has to decode the
    // bytes as UTF-8 to get the Cyrillic items back.
    insert.bindValue(QStringLiteral(":Items"),
        QByteArray("{\n    \"items\": [\n        \"бюджет\",\n        \"договор\"\n    ]\n}\n"));
    QVERIFY(insert.exec());
    const int id = insert.lastInsertId().toInt();
    TableMemoDialog dialog;
    ModalDriver driver;
    QCOMPARE(dialog.loadListValues(QString::number(id)), (QStringList { "бюджет", "договор" }));
    QVERIFY(dialog.setTable(
        { column("Источник", "1", { { "listID", QString::number(id) } }) }, rowsFrom("[[]]")));
    // The row came without cells, so the combo box shows the first item of the list.
    QCOMPARE(dialog.rows(), rowsFrom(R"([["бюджет"]])"));
    QVERIFY(driver.unexpected().isEmpty());
}

void TableMemoDialogTest::listColumnWithoutListId()
{
    TableMemoDialog dialog;
    ModalDriver driver;
    LogCapture log;
    // Column A has no listID and column B has the number 1 where a text is needed, which reads as
    // empty. Each logs the line once, hence the count of 2, and no box appears. The log capture
    // has to exist before this call.
    QVERIFY(dialog.setTable(
        { column("A", "1"), column("B", "1", { { "listID", 1 } }) }, rowsFrom(R"([["x",""]])")));
    QCOMPARE(log.lines().count(QStringLiteral("loadListValues Error: listID is empty")), 2);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(qobject_cast<QComboBox *>(tableOf(dialog)->cellWidget(0, 0))->count(), 0);
    // Without any items the combo boxes still give back the stored texts, one filled and one
    // empty.
    QCOMPARE(dialog.rows(), rowsFrom(R"([["x",""]])"));
}

void TableMemoDialogTest::noColumns()
{
    TableMemoDialog dialog;
    ModalDriver driver;
    QString title, text;
    // The expectation has to be set before setTable, because a modal box blocks the call until
    // something answers it.
    driver.expectMessageBox(&title, &text);
    QVERIFY(!dialog.setTable(QJsonArray(), rowsFrom(R"([["a"]])")));
    QVERIFY(driver.allHandled());
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QCOMPARE(text, QStringLiteral("В таблице нет полей"));
    // The refused call leaves the dialog untouched: the row passed along with it is not taken
    // over.
    QCOMPARE(tableOf(dialog)->columnCount(), 0);
    QCOMPARE(dialog.rows(), QJsonArray());
}

void TableMemoDialogTest::columnWidths_data()
{
    QTest::addColumn<QJsonValue>("width");
    QTest::addColumn<int>("expected"); // -1: the header's width plus 10
    // 10 is the smallest width that is accepted. With 9, in the next row, the width is worked out
    // from the header text.
    QTest::newRow("10") << QJsonValue("10") << 10;
    QTest::newRow("9") << QJsonValue("9") << -1;
    QTest::newRow("250") << QJsonValue("250") << 250;
    QTest::newRow("-1, never set") << QJsonValue("-1") << -1;
    // Undefined stands for a column without the key; the test then leaves edtColumnW out.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << -1;
    QTest::newRow("not a number") << QJsonValue("wide") << -1;
    // The width has to be stored as a text, so the JSON number 120 is ignored.
    QTest::newRow("number, not text") << QJsonValue(120) << -1;
}

void TableMemoDialogTest::columnWidths()
{
    QFETCH(QJsonValue, width);
    QFETCH(int, expected);
    QJsonObject first = column("Наименование предмета", "0");
    if (!width.isUndefined())
        first.insert("edtColumnW", width);
    TableMemoDialog dialog;
    // The last column stretches to fill the table, so a second column is needed for the first one
    // to keep its own width.
    QVERIFY(dialog.setTable({ first, column("Оценка", "0", { { "edtColumnW", "40" } }) }, QJsonArray()));
    QTableWidget *table = tableOf(dialog);
    // Measured with the table's own font, so the expected width holds whatever font the machine
    // uses.
    const int headerWidth
        = table->fontMetrics().horizontalAdvance(QStringLiteral("Наименование предмета")) + 10;
    QCOMPARE(table->columnWidth(0), expected < 0 ? headerWidth : expected);
    QVERIFY(table->horizontalHeader()->stretchLastSection());
}

void TableMemoDialogTest::singleColumnStretches()
{
    TableMemoDialog dialog;
    QVERIFY(dialog.setTable({ column("A", "0", { { "edtColumnW", "50" } }) }, QJsonArray()));
    // The stretched width is only settled once the window is laid out, so the dialog has to be
    // shown and exposed before measuring.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget *table = tableOf(dialog);
    // A viewport wider than 100 cannot be mistaken for the stored width of 50, which a single
    // column must ignore.
    QVERIFY(table->viewport()->width() > 100);
    QCOMPARE(table->columnWidth(0), table->viewport()->width());
}

void TableMemoDialogTest::addRow_data()
{
    QTest::addColumn<int>("storedRows");
    QTest::addColumn<int>("selectedRow"); // -1: none
    QTest::addColumn<int>("newAt");
    QTest::newRow("empty table") << 0 << -1 << 0;
    QTest::newRow("no selection: at the end") << 3 << -1 << 3;
    // With r0, r1 and r2 stored and r0 selected, the new row goes to position 1 and r1 and r2 move
    // down.
    QTest::newRow("after the selected row") << 3 << 0 << 1;
    QTest::newRow("after the last selected row") << 3 << 2 << 3;
}

void TableMemoDialogTest::addRow()
{
    QFETCH(int, storedRows);
    QFETCH(int, selectedRow);
    QFETCH(int, newAt);
    QJsonArray rows;
    for (int i = 0; i < storedRows; ++i)
        rows.append(QJsonArray { QStringLiteral("r%1").arg(i), "заочная", "5", "02.01.2000" });
    TableMemoDialog dialog;
    QVERIFY(dialog.setTable(fourColumns, rows));
    if (selectedRow >= 0)
        tableOf(dialog)->selectRow(selectedRow);
    child<QToolButton>(&dialog, "buttonAddRow")->click();
    const QJsonArray after = dialog.rows();
    QCOMPARE(after.size(), storedRows + 1);
    // A new row: empty text, the list's first value, counter 0, today.
    const QJsonArray fresh { "", "очная", "0", QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")) };
    QCOMPARE(after.at(newAt).toArray(), fresh);
    // i counts the old rows and j their places afterwards, stepping over the new row. With newAt
    // 1, r0 is looked for at 0, r1 at 2 and r2 at 3, so the old order must hold.
    for (int i = 0, j = 0; i < storedRows; ++i, ++j) {
        if (j == newAt)
            ++j;
        QCOMPARE(after.at(j).toArray().at(0).toString(), QStringLiteral("r%1").arg(i));
    }
}

void TableMemoDialogTest::removeRow_data()
{
    QTest::addColumn<int>("storedRows");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("empty table: nothing") << 0 << -1 << QStringList();
    // Without a selection the last row goes, which mirrors adding at the end.
    QTest::newRow("no selection: the last row") << 3 << -1 << QStringList { "r0", "r1" };
    QTest::newRow("the selected row") << 3 << 0 << QStringList { "r1", "r2" };
}

void TableMemoDialogTest::removeRow()
{
    QFETCH(int, storedRows);
    QFETCH(int, selectedRow);
    QFETCH(QStringList, left);
    QJsonArray rows;
    for (int i = 0; i < storedRows; ++i)
        rows.append(QJsonArray { QStringLiteral("r%1").arg(i), "5" });
    TableMemoDialog dialog;
    ModalDriver driver;
    QVERIFY(dialog.setTable({ column("Имя", "0"), column("Число", "2") }, rows));
    if (selectedRow >= 0)
        tableOf(dialog)->selectRow(selectedRow);
    child<QToolButton>(&dialog, "buttonRemoveRow")->click();
    QStringList names;
    // The first cell is enough to tell which rows are left and in what order.
    for (const QJsonValue &row : dialog.rows())
        names << row.toArray().at(0).toString();
    QCOMPARE(names, left);
    // Rows are removed without asking; a confirmation box would fail the test here.
    QVERIFY(driver.unexpected().isEmpty());
}

void TableMemoDialogTest::readOnly_data()
{
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QString>("rejectText");
    QTest::addColumn<QString>("labelText");
    QTest::newRow("view") << true << "Закрыть"
                          << "Просмотр таблицы:";
    // The flag is also passed as false, to check that setReadOnly(false) leaves the editing texts
    // and buttons in place.
    QTest::newRow("edit") << false << "Отмена"
                          << "Редактирование таблицы:";
}

void TableMemoDialogTest::readOnly()
{
    QFETCH(bool, flag);
    QFETCH(QString, rejectText);
    QFETCH(QString, labelText);
    TableMemoDialog dialog;
    QVERIFY(dialog.setTable(fourColumns, rowsFrom(R"([["a","очная","1","02.01.2000"]])")));
    dialog.setReadOnly(flag);
    // The dialog is not shown yet, so isVisible would be false for each button. isHidden tells
    // whether the button itself was hidden.
    QCOMPARE(child<QPushButton>(&dialog, "buttonAccept")->isHidden(), flag);
    QCOMPARE(child<QToolButton>(&dialog, "buttonAddRow")->isHidden(), flag);
    QCOMPARE(child<QToolButton>(&dialog, "buttonRemoveRow")->isHidden(), flag);
    QVERIFY(!child<QPushButton>(&dialog, "buttonReject")->isHidden());
    QCOMPARE(child<QPushButton>(&dialog, "buttonReject")->text(), rejectText);
    QCOMPARE(child<QLabel>(&dialog, "label")->text(), labelText);
    ModalDriver driver;
    // exec blocks in its own event loop, so the click has to be arranged beforehand.
    driver.expect<TableMemoDialog>(
        [](TableMemoDialog *d) { child<QPushButton>(d, "buttonReject")->click(); });
    // Closing gives Rejected in both modes, whichever text the button carries.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(driver.allHandled());
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// below it.
QTEST_MAIN(TableMemoDialogTest)
#include "tst_tablememodialog.moc"
