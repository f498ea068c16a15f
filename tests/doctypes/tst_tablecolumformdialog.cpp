// The options dialog of one Table column: editor width and value list.

#include "app/globals.h"
#include "doctypes/tablecolumformdialog.h"
#include "editorsupport.h"
#include "testsupport.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace testsupport;
using namespace editorsupport;

// Opens the dialog on JSON column definitions and checks what its spin box and list combo show,
// and what column() returns after accepting or cancelling. Each test starts from a fresh program
// folder with two lists and the ID of a third, deleted one, so that a column can refer to a list
// that no longer exists.
class TableColumFormDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(createProgramFolder());
        levels = insertList(QStringLiteral("Уровни"), {});
        forms = insertList(QStringLiteral("Формы обучения"), {});
        gone = insertList(QStringLiteral("Удалённый"), {});
        // Inserting the list and then deleting it yields an ID that was real but has no row any
        // more.
        QVERIFY(QSqlQuery().exec(QStringLiteral("DELETE FROM lists WHERE ID = %1").arg(gone)));
    }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void opens_data();
    void opens();
    void accepts_data();
    void accepts();
    void cancelKeepsColumn();
    void unreadableLists();

private:
    // Placeholders in the data rows: "$L" the list "Формы обучения", "$G" the deleted list.
    QByteArray resolve(QString text) const
    {
        // The replacement is purely textual and the placeholders sit inside JSON quotes: with list
        // ID 2, "0$L" becomes the string "02".
        return text.replace(QLatin1String("$L"), QString::number(forms))
            .replace(QLatin1String("$G"), QString::number(gone))
            .toUtf8();
    }
    int levels = 0, forms = 0, gone = 0;
};

void TableColumFormDialogTest::widgets()
{
    TableColumFormDialog dialog(QJsonObject {});
    QCOMPARE(dialog.objectName(), QStringLiteral("TableColumFormDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Доп.параметры"));
    QCOMPARE(dialog.size(), QSize(317, 105));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Only the beginning is compared: the shared style and a line break come first, and the
    // dialog's own rules may follow.
    QVERIFY(dialog.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    auto *spin = child<QSpinBox>(&dialog, "spinBoxWidthInEditor");
    QCOMPARE(spin->minimum(), -1);
    QCOMPARE(spin->maximum(), 500);
    QCOMPARE(spin->minimumHeight(), 25);
    QCOMPARE(spin->toolTip(), QStringLiteral("Ширина колонки в интерфейсе при редактировании документа"));
    auto *combo = child<QComboBox>(&dialog, "comboBoxList");
    QCOMPARE(combo->toolTip(),
        QStringLiteral("Список для выбора значения.\nИспользуется только для полей с типом \"Список\""));
    // The entry "Нет" plus the two lists left after init() deleted the third.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("Нет"));
    // "Нет" carries an invalid QVariant rather than the number 0, which sets it apart from entries
    // that hold a list ID.
    QVERIFY(!combo->itemData(0).isValid());
    QCOMPARE(combo->itemText(2), QStringLiteral("Формы обучения"));
    QCOMPARE(combo->itemData(2).toInt(), forms);
    QCOMPARE(child<QPushButton>(&dialog, "buttonAccept")->text(), QStringLiteral("ОК"));
    QCOMPARE(child<QPushButton>(&dialog, "buttonAccept")->property("btnRole1").toString(),
        QStringLiteral("accept"));
    QCOMPARE(child<QPushButton>(&dialog, "buttonReject")->property("btnRole1").toString(),
        QStringLiteral("reject"));
    // The labels are reached by row through the form layout, so swapped rows would fail here.
    auto *layout = child<QFormLayout>(&dialog, "formLayout");
    QCOMPARE(qobject_cast<QLabel *>(layout->itemAt(0, QFormLayout::LabelRole)->widget())->text(),
        QStringLiteral("Ширина в редакторе:"));
    QCOMPARE(qobject_cast<QLabel *>(layout->itemAt(1, QFormLayout::LabelRole)->widget())->text(),
        QStringLiteral("Список:"));
}

// Expected spin box value and combo text for a given column. A missing width opens as -1, text
// that is no number as 0, and a number outside the range is brought to the nearer end of -1..500.
void TableColumFormDialogTest::opens_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("list");
    QTest::newRow("no options") << R"({"name":"a","typeID":"1"})" << -1 << "Нет";
    QTest::newRow("width text") << R"({"edtColumnW":"120"})" << 120 << "Нет";
    QTest::newRow("width not a number") << R"({"edtColumnW":"wide"})" << 0 << "Нет";
    QTest::newRow("width above range") << R"({"edtColumnW":"900"})" << 500 << "Нет";
    QTest::newRow("width below range") << R"({"edtColumnW":"-7"})" << -1 << "Нет";
    // 5000000000 does not fit a 32-bit int, yet it has to show as 500, not as the 0 of a failed
    // conversion, so the range must be applied to a wider number.
    QTest::newRow("width beyond int") << R"({"edtColumnW":"5000000000"})" << 500 << "Нет";
    QTest::newRow("width far below range") << R"({"edtColumnW":"-5000000000"})" << -1 << "Нет";
    // A JSON number is not read as a width: 120 without quotes opens like a missing key.
    QTest::newRow("width a number, not text") << R"({"edtColumnW":120})" << -1 << "Нет";
    QTest::newRow("existing list") << R"({"listID":"$L"})" << -1 << "Формы обучения";
    // With list ID 2 the stored text is "02"; comparing strings would miss the entry "Формы
    // обучения".
    QTest::newRow("list id compared as a number") << R"({"listID":"0$L"})" << -1 << "Формы обучения";
    QTest::newRow("deleted list") << R"({"listID":"$G"})" << -1 << "Нет";
    QTest::newRow("list id not a number") << R"({"listID":"x"})" << -1 << "Нет";
}

void TableColumFormDialogTest::opens()
{
    QFETCH(QString, column);
    QFETCH(int, width);
    QFETCH(QString, list);
    // The byte array from resolve() is a temporary that lives to the end of this statement, so the
    // pointer stays valid while json() reads it.
    TableColumFormDialog dialog(json(resolve(column).constData()));
    QCOMPARE(child<QSpinBox>(&dialog, "spinBoxWidthInEditor")->value(), width);
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxList")->currentText(), list);
}

// Accepting writes edtColumnW as text in every row, even when nothing was changed, while listID
// remains only if a list is chosen in the combo.
void TableColumFormDialogTest::accepts_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("width"); // set before "ОК"; -2 leaves the spin box as opened
    QTest::addColumn<QString>("choose"); // list to choose; empty leaves the combo as opened
    QTest::addColumn<QString>("expected");
    QTest::newRow("no options, unchanged") << R"({"name":"a","typeID":"1"})" << -2 << ""
                                           << R"({"name":"a","typeID":"1","edtColumnW":"-1"})";
    QTest::newRow("existing list, Нет chosen")
        << R"({"name":"a","listID":"$L","edtColumnW":"50"})" << -2 << "Нет"
        << R"({"name":"a","edtColumnW":"50"})";
    // The deleted list opens as "Нет", so accepting without a change already drops its dead ID
    // from the column.
    QTest::newRow("deleted list, unchanged") << R"({"listID":"$G","edtColumnW":"50"})" << -2 << ""
                                             << R"({"edtColumnW":"50"})";
    QTest::newRow("both set, other keys kept")
        << R"({"name":"b","typeID":"3","extra":[1]})" << 500 << "Формы обучения"
        << R"({"name":"b","typeID":"3","extra":[1],"edtColumnW":"500",)"
           R"("listID":"$L"})";
}

void TableColumFormDialogTest::accepts()
{
    QFETCH(QString, column);
    QFETCH(int, width);
    QFETCH(QString, choose);
    QFETCH(QString, expected);
    TableColumFormDialog dialog(json(resolve(column).constData()));
    // -2 lies below the spin box's minimum of -1, so it cannot be mistaken for a width to set.
    if (width != -2)
        child<QSpinBox>(&dialog, "spinBoxWidthInEditor")->setValue(width);
    auto *combo = child<QComboBox>(&dialog, "comboBoxList");
    if (!choose.isEmpty())
        combo->setCurrentIndex(combo->findText(choose));
    child<QPushButton>(&dialog, "buttonAccept")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // QJsonObject compares keys and values, not the order in which the text lists them, so the
    // expected JSON may be written in any order.
    QCOMPARE(dialog.column(), json(resolve(expected).constData()));
}

// Both editors are changed before cancelling, and the column must still equal the object passed
// in. Edits may therefore reach it only on acceptance.
void TableColumFormDialogTest::cancelKeepsColumn()
{
    const QJsonObject column = json(R"({"name":"a","edtColumnW":"10"})");
    TableColumFormDialog dialog(column);
    child<QSpinBox>(&dialog, "spinBoxWidthInEditor")->setValue(300);
    // Index 0 is "Нет", so index 1 is the first real list and would add a listID if it were
    // accepted.
    child<QComboBox>(&dialog, "comboBoxList")->setCurrentIndex(1);
    child<QPushButton>(&dialog, "buttonReject")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.column(), column);
}

// Renaming the table makes the query for the lists fail. The dialog reports this once and stays
// usable, with "Нет" as its only entry.
void TableColumFormDialogTest::unreadableLists()
{
    QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE lists RENAME TO lists_gone")));
    ModalDriver driver;
    QString title, text;
    QStringList buttons;
    // The message appears while the constructor runs, so it has to be expected before the dialog
    // is created. Its texts are copied because the box does not outlive that call.
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        buttons = buttonTexts(box);
        rejectLater(box);
    });
    TableColumFormDialog dialog(json(R"({"listID":"1","edtColumnW":"40"})"));
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(title, QStringLiteral("Ошибка"));
    const QString prefix = QStringLiteral("Ошибка SQL (lists): ");
    QVERIFY2(text.startsWith(prefix) && text.size() > prefix.size(),
        qPrintable(text)); // the driver's reason follows
    QCOMPARE(buttons.size(), 1);
    auto *combo = child<QComboBox>(&dialog, "comboBoxList");
    QCOMPARE(combo->count(), 1);
    child<QPushButton>(&dialog, "buttonAccept")->click();
    // With nothing but "Нет" to choose, accepting removes the stored listID, while the width of 40
    // is kept.
    QCOMPARE(dialog.column(), json(R"({"edtColumnW":"40"})"));
}

QTEST_MAIN(TableColumFormDialogTest)
#include "tst_tablecolumformdialog.moc"
