// The table layout dialog: filling from the item's keys, adding and removing columns, and what
// acceptance and cancelling give back.

#include "app/globals.h"
#include "childwidget.h"
#include "layouts/tablelayoutdialog.h"
#include "testsupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

// Drives the table layout dialog through its own child widgets, found by object name, and compares
// what its getters return with the values set or typed. The helpers turn the table into text and
// click buttons, while the two data functions feed fill and accept with rows. Every test builds a
// fresh dialog, so no state passes between them. The order is setters first, then edits in the
// widgets, then the accept or reject button, because the getters must keep returning the setters'
// values until acceptance.
QTableWidget *table(TableLayoutDialog &d)
{
    return child<QTableWidget>(&d, "columnsTable");
}

// Each row as "width|alignment text".
QStringList rows(TableLayoutDialog &d)
{
    QStringList shown;
    for (int r = 0; r < table(d)->rowCount(); ++r) {
        // The cast gives null when the second column holds no combo box; the row then shows "-",
        // so the comparison fails with readable text instead of a crash.
        auto *combo = qobject_cast<QComboBox *>(table(d)->cellWidget(r, 1));
        shown << table(d)->item(r, 0)->text() + QLatin1Char('|')
                + (combo ? combo->currentText() : QStringLiteral("-"));
    }
    return shown;
}

// The click is delivered before this returns, so callers can check the table on their next line,
// even on a dialog not yet shown.
void press(TableLayoutDialog &d, const char *button)
{
    QTest::mouseClick(child<QPushButton>(&d, button), Qt::LeftButton);
}

} // namespace

class TableLayoutDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void widgets();
    void fill_data();
    void fill();
    void accept_data();
    void accept();
    void rejectKeepsSetterValues();
    void removeRows();
};

void TableLayoutDialogTest::widgets()
{
    TableLayoutDialog d;
    QCOMPARE(d.objectName(), QStringLiteral("TableLayoutDialog"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Колонки таблицы"));
    QCOMPARE(d.size(), QSize(670, 435));
    // Only the beginning is compared, which leaves the dialog free to append rules of its own
    // after the base sheet.
    QVERIFY(d.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    // With no setter called the getters give 1 and 10 although both edits are empty, so these
    // defaults do not come from the edits' text.
    QCOMPARE(d.rowFrom(), 1);
    QCOMPARE(d.rowTo(), 10);
    QVERIFY(child<QLineEdit>(&d, "fromEdit")->text().isEmpty());
    QVERIFY(child<QLineEdit>(&d, "toEdit")->text().isEmpty());
    QVERIFY(!child<QLineEdit>(&d, "fromEdit")->validator());
    QStringList labels;
    // The list covers labels at any depth in the order their parents hold them, so an extra or
    // reordered label fails the comparison.
    for (QLabel *label : d.findChildren<QLabel *>())
        labels << label->text();
    QCOMPARE(labels, QStringList({ QStringLiteral("Строки с "), QStringLiteral("по") }));
    for (const char *name : { "buttonAddCol", "buttonRemoveCol" }) {
        auto *button = child<QPushButton>(&d, name);
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QCOMPARE(button->styleSheet(), QStringLiteral(" background: #FFFFFF; border: 1px solid #7C99FF;"));
    }
    QCOMPARE(child<QPushButton>(&d, "buttonAddCol")->toolTip(), QStringLiteral("Добавить строку"));
    QCOMPARE(child<QPushButton>(&d, "buttonRemoveCol")->toolTip(), QStringLiteral("Удалить строку"));
    QCOMPARE(table(d)->columnCount(), 2);
    QCOMPARE(table(d)->horizontalHeaderItem(0)->text(), QStringLiteral("Ширина столбца"));
    QCOMPARE(table(d)->horizontalHeaderItem(1)->text(), QStringLiteral("Выравнивание"));
    QVERIFY(table(d)->horizontalHeader()->stretchLastSection());
    QVERIFY(table(d)->verticalHeader()->isHidden());
    QCOMPARE(child<QPushButton>(&d, "buttonAccept")->text(), QStringLiteral("ОК"));
    QCOMPARE(
        child<QPushButton>(&d, "buttonAccept")->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(child<QPushButton>(&d, "buttonReject")->text(), QStringLiteral("Отмена"));
    QCOMPARE(
        child<QPushButton>(&d, "buttonReject")->property("btnRole1").toString(), QStringLiteral("reject"));
}

void TableLayoutDialogTest::fill_data()
{
    QTest::addColumn<QJsonArray>("widths");
    QTest::addColumn<QJsonArray>("aligns");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("one column") << QJsonArray { 150 } << QJsonArray { 0 } << QStringList { "150|Слева" };
    // Code 1 is right and code 2 is centre, so the codes do not run left, centre, right.
    QTest::newRow("three alignments") << QJsonArray { 10, 20, 30 } << QJsonArray { 2, 1, 0 }
                                      << QStringList { "10|По центру", "20|Справа", "30|Слева" };
    // Both the text "x" and the missing third entry fall back to code 0, left.
    QTest::newRow("alignments short or odd") << QJsonArray { 10, 20, 30 } << QJsonArray { 1, "x" }
                                             << QStringList { "10|Справа", "20|Слева", "30|Слева" };
    // A fraction and a number held as text both read as 0, while a negative whole number passes
    // through unchanged.
    QTest::newRow("widths not whole numbers")
        << QJsonArray { 12.5, "40", -3 } << QJsonArray {} << QStringList { "0|Слева", "0|Слева", "-3|Слева" };
    // The widths alone decide how many rows appear; a surplus alignment adds none.
    QTest::newRow("no columns") << QJsonArray {} << QJsonArray { 1 } << QStringList {};
}

void TableLayoutDialogTest::fill()
{
    QFETCH(QJsonArray, widths);
    QFETCH(QJsonArray, aligns);
    QFETCH(QStringList, shown);
    TableLayoutDialog d;
    d.setColumns(widths, aligns);
    d.setRowFrom(2);
    d.setRowTo(7);
    QCOMPARE(rows(d), shown);
    for (int r = 0; r < table(d)->rowCount(); ++r) {
        QCOMPARE(table(d)->cellWidget(r, 1)->styleSheet(), QStringLiteral("border: none"));
        QVERIFY(table(d)->item(r, 1));
        QVERIFY(table(d)->item(r, 0)->flags() & Qt::ItemIsEditable);
    }
    QCOMPARE(child<QLineEdit>(&d, "fromEdit")->text(), QStringLiteral("2"));
    QCOMPARE(child<QLineEdit>(&d, "toEdit")->text(), QStringLiteral("7"));
    // The arrays stay as given until the dialog is accepted.
    QCOMPARE(d.columnsWidth(), widths);
    QCOMPARE(d.columnsAlign(), aligns);
    QCOMPARE(d.rowFrom(), 2);
    QCOMPARE(d.rowTo(), 7);
}

void TableLayoutDialogTest::accept_data()
{
    QTest::addColumn<QString>("edits"); // a: add, w<row>=<text>, f=<text>, t=<text>
    QTest::addColumn<QJsonArray>("widths");
    QTest::addColumn<QJsonArray>("aligns");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("unchanged") << "" << QJsonArray { 150, 90 } << QJsonArray { 0, 2 } << 1 << 10;
    // The new column comes last and counts as width 0, aligned left, when nothing is typed into
    // it.
    QTest::newRow("added column without width")
        << "a" << QJsonArray { 150, 90, 0 } << QJsonArray { 0, 2, 0 } << 1 << 10;
    QTest::newRow("width not a number")
        << "w0=wide" << QJsonArray { 0, 90 } << QJsonArray { 0, 2 } << 1 << 10;
    // Cleared edits give 0 and 0; they do not fall back to the 1 and 10 set beforehand.
    QTest::newRow("empty row edits") << "f=,t=" << QJsonArray { 150, 90 } << QJsonArray { 0, 2 } << 0 << 0;
    // A first row greater than the last is returned as typed, neither swapped nor refused.
    QTest::newRow("rows not validated")
        << "f=12,t=3" << QJsonArray { 150, 90 } << QJsonArray { 0, 2 } << 12 << 3;
    // The alignments are rebuilt from the table's rows, so the given [1] comes back as [1, 0], one
    // entry for each width.
    QTest::newRow("short alignments made equal")
        << "short" << QJsonArray { 150, 90 } << QJsonArray { 1, 0 } << 1 << 10;
    QTest::newRow("no rows") << "none" << QJsonArray {} << QJsonArray {} << 1 << 10;
}

void TableLayoutDialogTest::accept()
{
    QFETCH(QString, edits);
    QFETCH(QJsonArray, widths);
    QFETCH(QJsonArray, aligns);
    QFETCH(int, from);
    QFETCH(int, to);
    TableLayoutDialog d;
    // "short" and "none" choose the starting columns and are not edits: the loop below also meets
    // these words, but no branch there matches them.
    if (edits == QLatin1String("short"))
        d.setColumns(QJsonArray { 150, 90 }, QJsonArray { 1 });
    else if (edits == QLatin1String("none"))
        d.setColumns(QJsonArray {}, QJsonArray {});
    else
        d.setColumns(QJsonArray { 150, 90 }, QJsonArray { 0, 2 });
    d.setRowFrom(1);
    d.setRowTo(10);
    // Skipping empty parts makes "" mean no edits at all. In "w0=wide" the single character after
    // w is the row, so only rows 0 to 9 can be named, and the text starts at position 3.
    for (const QString &edit : edits.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (edit == QLatin1String("a"))
            press(d, "buttonAddCol");
        else if (edit.startsWith(QLatin1Char('w')))
            table(d)->item(edit.mid(1, 1).toInt(), 0)->setText(edit.mid(3));
        else if (edit.startsWith(QLatin1String("f=")))
            child<QLineEdit>(&d, "fromEdit")->setText(edit.mid(2));
        else if (edit.startsWith(QLatin1String("t=")))
            child<QLineEdit>(&d, "toEdit")->setText(edit.mid(2));
    }
    d.show();
    press(d, "buttonAccept");
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.columnsWidth(), widths);
    QCOMPARE(d.columnsAlign(), aligns);
    QCOMPARE(d.rowFrom(), from);
    QCOMPARE(d.rowTo(), to);
}

void TableLayoutDialogTest::rejectKeepsSetterValues()
{
    TableLayoutDialog d;
    // The alignments are one short on purpose: acceptance would pad them to three entries, so
    // getting two back shows that rejecting rebuilt nothing.
    const QJsonArray widths { 150, 90, 40 }, aligns { 0, 2 };
    d.setColumns(widths, aligns);
    d.setRowFrom(4);
    d.setRowTo(8);
    // Adding a column and then removing the first makes the table differ from the given arrays
    // before the dialog is rejected.
    press(d, "buttonAddCol");
    table(d)->setCurrentCell(0, 0);
    press(d, "buttonRemoveCol");
    child<QLineEdit>(&d, "fromEdit")->setText(QStringLiteral("1"));
    d.show();
    press(d, "buttonReject");
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(d.columnsWidth(), widths);
    QCOMPARE(d.columnsAlign(), aligns);
    QCOMPARE(d.rowFrom(), 4);
    QCOMPARE(d.rowTo(), 8);
}

void TableLayoutDialogTest::removeRows()
{
    TableLayoutDialog d;
    d.setColumns(QJsonArray { 10, 20, 30 }, QJsonArray { 0, 1, 2 });
    // Without a current cell the remove button must leave all three rows alone.
    table(d)->setCurrentCell(-1, -1);
    press(d, "buttonRemoveCol");
    QCOMPARE(rows(d).size(), 3);

    table(d)->setCurrentCell(1, 1);
    press(d, "buttonRemoveCol");
    QCOMPARE(rows(d), QStringList({ "10|Слева", "30|По центру" }));
    // The row that moved up into the gap becomes current, so the next press removes "30" without a
    // new selection.
    QCOMPARE(table(d)->currentRow(), 1);
    QCOMPARE(table(d)->currentItem()->text(), QStringLiteral("30"));

    press(d, "buttonRemoveCol");
    QCOMPARE(rows(d), QStringList({ "10|Слева" }));
    // Removing the bottom row leaves nothing current although "10" remains, so repeated presses do
    // not run on into the rows above.
    QVERIFY(!table(d)->currentItem());
}

QTEST_MAIN(TableLayoutDialogTest)
#include "tst_tablelayoutdialog.moc"
