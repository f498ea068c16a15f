// The field definition dialog: type pages, tag check, kept keys and the columns of Table fields.

#include "app/globals.h"
#include "app/helpers.h"
#include "doctypes/fieldeditdlg.h"
#include "doctypes/tablecolumformdialog.h"
#include "editorsupport.h"
#include "testsupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;
using namespace editorsupport;

// Exercises the field definition dialog on field definitions held as JSON objects: a test loads
// one or starts empty, changes child widgets, accepts, and compares the object returned by
// field(). Before each test row init prepares a program folder and three lists, one of them
// deleted again, and the list ids it stores are put into the JSON texts by resolve. Message boxes
// and the column options dialog run modally inside a click, so their handlers must be registered
// with a ModalDriver before that click.
class FieldEditDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each plain test, so the ids are
    // set anew every time. If a check fails here, the test body is not run.
    void init()
    {
        QVERIFY(createProgramFolder());
        // This list goes in first so that the one under test is not the first entry: code that
        // just took index 0 would return the wrong id.
        insertList(QStringLiteral("Уровни"), {});
        listId = insertList(QStringLiteral("Формы обучения"), {});
        // Inserting and then deleting a list yields an id that was really issued but no longer has
        // a row, as in a field whose list was removed later.
        goneId = insertList(QStringLiteral("Удалённый"), {});
        QVERIFY(QSqlQuery().exec(QStringLiteral("DELETE FROM lists WHERE ID = %1").arg(goneId)));
    }
    // Runs after a failed test too, so the next init does not meet a leftover folder.
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void typePages_data();
    void typePages();
    void tagWarning_data();
    void tagWarning();
    void saves_data();
    void saves();
    void columns();
    void rowButtons_data();
    void rowButtons();
    void columnOptions_data();
    void columnOptions();
    void unreadableLists();
    void placeholderHalfOpaque();

private:
    // "$L" stands for the list "Формы обучения", "$G" for a deleted list.
    QJsonObject resolve(QString text) const
    {
        // The id goes in as bare digits, so the quotes in the text decide its JSON type: "list":$L
        // becomes a number and "listID":"$L" becomes a string.
        text.replace(QLatin1String("$L"), QString::number(listId))
            .replace(QLatin1String("$G"), QString::number(goneId));
        return json(text.toUtf8().constData());
    }
    static QTableWidget *columnTable(FieldEditDlg &d) { return child<QTableWidget>(&d, "tableFieldsWidget"); }
    static QStringList columnNames(FieldEditDlg &d)
    {
        QStringList names;
        for (int r = 0; r < columnTable(d)->rowCount(); ++r)
            names << columnTable(d)->item(r, 0)->text();
        return names;
    }
    // click() returns only after the connected slots have finished, including a warning box they
    // run, so the result and field() can be read straight afterwards.
    static void accept(FieldEditDlg &d) { child<QPushButton>(&d, "buttonAccept")->click(); }
    int listId = 0, goneId = 0;
};

void FieldEditDlgTest::widgets()
{
    FieldEditDlg d;
    QCOMPARE(d.objectName(), QStringLiteral("FieldEditDlg"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Поле"));
    QCOMPARE(d.size(), QSize(491, 305));
    QVERIFY(d.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    QCOMPARE(child<QLineEdit>(&d, "tagEdit")->placeholderText(), QStringLiteral("#TAG_NAME"));
    auto *type = child<QComboBox>(&d, "typeCombo");
    QVERIFY(!type->isEditable());
    QCOMPARE(type->count(), fieldTypeNames.size());
    // Position and type code are equal in this combo box, which lets the other tests pass a type
    // code directly to setCurrentIndex. The type boxes inside the column table do not have this
    // property.
    for (int code = 0; code < type->count(); ++code) {
        QCOMPARE(type->itemText(code), fieldTypeNames.value(code));
        QCOMPARE(type->itemData(code).toInt(), code);
    }
    // A new field starts as type 0, String, which has no page of its own.
    QVERIFY(child<QStackedWidget>(&d, "typeStack")->isHidden());
    // The format is filled in before Date is ever chosen, and a new Date field saves it unless it
    // is changed.
    QCOMPARE(child<QLineEdit>(&d, "formatEdit")->text(), QStringLiteral("dd.MM.yyyy"));
    auto *lists = child<QComboBox>(&d, "listCombo");
    // Three lists were inserted and one deleted, so two remain.
    QCOMPARE(lists->count(), 2);
    QCOMPARE(lists->itemText(1), QStringLiteral("Формы обучения"));
    QCOMPARE(lists->itemData(1).toInt(), listId);

    QTableWidget *table = columnTable(d);
    QCOMPARE(table->columnCount(), 3);
    QStringList headers;
    for (int c = 0; c < 3; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList { "Колонка", "Тип", "Арг" }));
    QCOMPARE(table->columnWidth(0), 270);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    const QVector<QPair<const char *, QString>> rowButtons { { "buttonAddTableRow", "Добавить поле таблицы" },
        { "buttonRemoveTableRow", "Удалить поле таблицы" } };
    for (const auto &b : rowButtons) {
        auto *button = child<QPushButton>(&d, b.first);
        QCOMPARE(button->toolTip(), b.second);
        QVERIFY(button->text().isEmpty());
        QCOMPARE(button->maximumWidth(), 40);
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->styleSheet(), QStringLiteral(" background: #FFFFFF; border: 1px solid #7C99FF;"));
    }
    QCOMPARE(child<QPushButton>(&d, "buttonAccept")->text(), QStringLiteral("ОК"));
    QCOMPARE(
        child<QPushButton>(&d, "buttonReject")->property("btnRole1").toString(), QStringLiteral("reject"));
}

void FieldEditDlgTest::typePages_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("page"); // -1: the stack is hidden
    // Page numbers do not follow type codes: codes 1, 3 and 4 use pages 0, 1 and 2, and the other
    // three types hide the stack.
    QTest::newRow("String") << 0 << -1;
    QTest::newRow("List") << 1 << 0;
    QTest::newRow("Counter") << 2 << -1;
    QTest::newRow("Date") << 3 << 1;
    QTest::newRow("Table") << 4 << 2;
    QTest::newRow("Text") << 5 << -1;
}

void FieldEditDlgTest::typePages()
{
    QFETCH(int, type);
    QFETCH(int, page);
    // Chosen by the operator, and loaded from a definition.
    for (bool loaded : { false, true }) {
        FieldEditDlg d;
        auto *combo = child<QComboBox>(&d, "typeCombo");
        if (loaded) {
            // Loading alone has to switch the page, without the combo box being touched from
            // outside.
            d.setField(QJsonObject { { "type", type } });
        } else {
            combo->setCurrentIndex(type == 0 ? 3 : 0); // away first, so that the type is a change
            combo->setCurrentIndex(type);
        }
        auto *stack = child<QStackedWidget>(&d, "typeStack");
        // The dialog is never shown here, so isVisible() would be false for every type; isHidden()
        // tells whether the stack itself was hidden.
        QCOMPARE(stack->isHidden(), page < 0);
        if (page >= 0)
            QCOMPARE(stack->currentIndex(), page);
        if (type == 4) {
            QCOMPARE(columnTable(d)->minimumHeight(), 150);
            QCOMPARE(columnTable(d)->columnWidth(1), 140);
        }
    }
}

void FieldEditDlgTest::tagWarning_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QString>("saved");
    // The tag is saved in upper case whether or not it passes the check, and the check looks at
    // the first character only.
    QTest::newRow("lower case after #") << "#tag_name" << false << "#TAG_NAME";
    QTest::newRow("upper case") << "#DOC" << false << "#DOC";
    QTest::newRow("no #") << "tag_name" << true << "TAG_NAME";
    QTest::newRow("empty") << "" << true << "";
    // The leading space is not trimmed: it causes the warning and is also kept in the saved tag.
    QTest::newRow("space before #") << " #tag" << true << " #TAG";
    QTest::newRow("# later") << "a#b" << true << "A#B";
}

void FieldEditDlgTest::tagWarning()
{
    QFETCH(QString, typed);
    QFETCH(bool, warned);
    QFETCH(QString, saved);
    FieldEditDlg d;
    child<QLineEdit>(&d, "tagEdit")->setText(typed);
    child<QLineEdit>(&d, "nameEdit")->setText(QStringLiteral("Имя"));
    ModalDriver driver;
    QString title, text;
    QStringList buttons;
    if (warned) {
        // The handler only copies the texts into locals, and they are compared after the click. A
        // failing QCOMPARE inside the lambda would return from the lambda alone and let the test
        // carry on.
        driver.expect<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            buttons = buttonTexts(box);
            rejectLater(box);
        });
    }
    accept(d);
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    if (warned) {
        QCOMPARE(title, QStringLiteral("Предупреждение"));
        QCOMPARE(text, QStringLiteral("Не правильно указана метка поля"));
        QCOMPARE(buttons.size(), 1);
    }
    // The warning never stops the save.
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // Whole objects are compared, so a stray key such as an empty list or format in a String field
    // would fail too.
    QCOMPARE(d.field(), (QJsonObject { { "type", 0 }, { "name", "Имя" }, { "tag", saved } }));
}

void FieldEditDlgTest::saves_data()
{
    QTest::addColumn<QString>("given"); // empty: a new field
    QTest::addColumn<int>("type"); // -1 leaves the type as loaded
    QTest::addColumn<QString>("expected");
    const char *named = R"("name":"N","tag":"#T")";
    // Each expectation starts with the name and tag that saves() types in, and rest adds the
    // remaining keys after a leading comma. Key order does not matter, as the texts are parsed
    // before they are compared.
    auto row = [&](const char *name, const char *given, int type, const QString &rest) {
        QTest::newRow(name) << QString::fromUtf8(given) << type << (QStringLiteral("{") + named + rest + "}");
    };
    row("new field", "", -1, R"(,"type":0)");
    row("new Counter", "", 2, R"(,"type":2)");
    row("new Date takes the offered format", "", 3, R"(,"type":3,"format":"dd.MM.yyyy")");
    // Changing the type does not drop the keys of the former type.
    row("List turned String keeps list", R"({"type":1,"list":$L})", 0, R"(,"type":0,"list":$L)");
    row("List kept", R"({"type":1,"list":$L})", -1, R"(,"type":1,"list":$L)");
    // A deleted list is not among the combo box entries, so nothing can be selected for it and the
    // saved id becomes 0.
    row("List of a deleted list", R"({"type":1,"list":$G})", -1, R"(,"type":1,"list":0)");
    // Loading a Date overwrites the offered format even when the key is missing, so the format is
    // saved as empty text. In the next row a Table is loaded instead, the offered format survives,
    // and the switch to Date saves it.
    row("Date without format", R"({"type":3})", -1, R"(,"type":3,"format":"")");
    row("Table turned Date keeps content", R"({"type":4,"content":[{"name":"a","typeID":"0"}]})", 3,
        R"(,"type":3,"format":"dd.MM.yyyy","content":[{"name":"a","typeID":"0"}])");
    row("Table without columns", R"({"type":4})", -1, R"(,"type":4,"content":[])");
    row("unknown keys kept", R"({"type":5,"extra":{"a":1},"format":"yyyy"})", -1,
        R"(,"type":5,"extra":{"a":1},"format":"yyyy")");
    // The type must be a JSON number: the text "3" reads as 0, not as Date. Columns work the other
    // way round and hold their typeID as text.
    row("type held as text reads String", R"({"type":"3"})", -1, R"(,"type":0)");
}

void FieldEditDlgTest::saves()
{
    QFETCH(QString, given);
    QFETCH(int, type);
    QFETCH(QString, expected);
    FieldEditDlg d;
    // An empty text means a new field, so setField is not called at all.
    if (!given.isEmpty())
        d.setField(resolve(given));
    // This has to follow setField, which sets the type from the definition and would undo the
    // choice.
    if (type >= 0)
        child<QComboBox>(&d, "typeCombo")->setCurrentIndex(type);
    // The lower-case tag is saved as "#T", as the expectations require, and its leading # avoids
    // the warning box, which would block here because no handler is registered.
    child<QLineEdit>(&d, "tagEdit")->setText(QStringLiteral("#t"));
    child<QLineEdit>(&d, "nameEdit")->setText(QStringLiteral("N"));
    accept(d);
    QCOMPARE(d.field(), resolve(expected));
}

void FieldEditDlgTest::columns()
{
    FieldEditDlg d;
    d.setField(json(R"({"type":4,"tag":"#TB","name":"Оценки","content":[
        {"name":"Предмет","typeID":"4","edtColumnW":"120","listID":"7","x":1},
        {"name":"Дата","typeID":"3"},
        {"name":"Балл","typeID":3},
        {"typeID":"1","listID":"2"},
        {"name":"Код","typeID":"9"}]})"));
    QTableWidget *table = columnTable(d);
    QCOMPARE(table->rowCount(), 5);
    QStringList shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown << qobject_cast<QComboBox *>(table->cellWidget(r, 1))->currentText();
    // Only a text typeID that the box offers is taken. "4" (Table) and "9" are not offered and the
    // number 3 is not text, so those three columns show as String.
    QCOMPARE(shown, (QStringList { "Строка", "Дата", "Строка", "Список", "Строка" }));

    auto *typeBox = qobject_cast<QComboBox *>(table->cellWidget(0, 1));
    QVERIFY(typeBox->property("inTable").toBool());
    QStringList offered;
    QList<int> codes;
    for (int i = 0; i < typeBox->count(); ++i) {
        offered << typeBox->itemText(i);
        codes << typeBox->itemData(i).toInt();
    }
    QCOMPARE(offered, (QStringList { "Строка", "Дата", "Счетчик", "Список" }));
    // The order differs from the numeric order of the codes, so a column's type has to be looked
    // up by item data: index 1 holds code 3 and index 3 holds code 1.
    QCOMPARE(codes, (QList<int> { 0, 3, 2, 1 }));
    auto *options = qobject_cast<QPushButton *>(table->cellWidget(0, 2));
    QCOMPARE(options->text(), QStringLiteral("..."));
    QCOMPARE(options->toolTip(), QStringLiteral("Доп.настройки"));
    QCOMPARE(options->maximumWidth(), 35);

    // Renaming and retyping a column keeps its options.
    table->item(0, 0)->setText(QStringLiteral("Дисциплина"));
    typeBox->setCurrentIndex(typeBox->findData(2));
    accept(d);
    // Columns nobody touched are rewritten as well: the number 3 and the unknown "9" become "0",
    // and a missing name becomes empty text. The expected array is wrapped under "c" because
    // json() yields an object.
    QCOMPARE(d.field().value("content").toArray(),
        json(R"({"c":[
        {"name":"Дисциплина","typeID":"2","edtColumnW":"120","listID":"7","x":1},
        {"name":"Дата","typeID":"3"},
        {"name":"Балл","typeID":"0"},
        {"name":"","typeID":"1","listID":"2"},
        {"name":"Код","typeID":"0"}]})")
            .value("c")
            .toArray());
}

void FieldEditDlgTest::rowButtons_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected"); // -1: no selection
    QTest::addColumn<bool>("add");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("add after the second")
        << 3 << 1 << true << QStringList { "c0", "c1", "column_name", "c2" };
    // Without a selection a new column goes to the end; with row 1 selected, as in the row above,
    // it is inserted at index 2.
    QTest::newRow("add, nothing selected")
        << 3 << -1 << true << QStringList { "c0", "c1", "c2", "column_name" };
    QTest::newRow("add to none") << 0 << -1 << true << QStringList { "column_name" };
    QTest::newRow("remove the selected") << 3 << 1 << false << QStringList { "c0", "c2" };
    // With nothing selected the last column is removed, so the button still acts.
    QTest::newRow("remove, nothing selected") << 3 << -1 << false << QStringList { "c0", "c1" };
    QTest::newRow("remove from none") << 0 << -1 << false << QStringList {};
}

void FieldEditDlgTest::rowButtons()
{
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(bool, add);
    QFETCH(QStringList, names);
    QJsonArray content;
    // The existing columns get type "3" so that an added one, expected with "0", cannot pass for a
    // copy of its neighbour.
    for (int i = 0; i < rows; ++i)
        content.append(QJsonObject { { "name", QStringLiteral("c%1").arg(i) }, { "typeID", "3" } });
    FieldEditDlg d;
    d.setField(QJsonObject { { "type", 4 }, { "tag", "#T" }, { "content", content } });
    if (selected >= 0)
        columnTable(d)->selectRow(selected);
    child<QPushButton>(&d, add ? "buttonAddTableRow" : "buttonRemoveTableRow")->click();
    QCOMPARE(columnNames(d), names);
    accept(d);
    const QJsonArray saved = d.field().value("content").toArray();
    QCOMPARE(saved.size(), names.size());
    // The index is -1 in the removal rows, which skips the check of the new column. That check
    // also shows that a new column starts with no option keys.
    const int added = names.indexOf(QStringLiteral("column_name"));
    if (added >= 0)
        QCOMPARE(saved.at(added).toObject(), (QJsonObject { { "name", "column_name" }, { "typeID", "0" } }));
}

void FieldEditDlgTest::columnOptions_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ОК") << true;
    QTest::newRow("Отмена") << false;
}

void FieldEditDlgTest::columnOptions()
{
    QFETCH(bool, accepted);
    FieldEditDlg d;
    d.setField(json(
        R"({"type":4,"tag":"#T","content":[{"name":"a","typeID":"1","edtColumnW":"80"},{"name":"b"}]})"));
    ModalDriver driver;
    QWidget *parent = nullptr;
    int openedWith = 0;
    // The handler must be in place before the button is clicked, since the options dialog holds up
    // that click until it closes. The close is queued, so the handler finishes before the dialog
    // goes away.
    driver.expect<TableColumFormDialog>([&](TableColumFormDialog *options) {
        parent = options->parentWidget();
        auto *spin = child<QSpinBox>(options, "spinBoxWidthInEditor");
        openedWith = spin->value();
        spin->setValue(200);
        auto *lists = child<QComboBox>(options, "comboBoxList");
        lists->setCurrentIndex(lists->findData(listId));
        accepted ? acceptLater(options) : rejectLater(options);
    });
    qobject_cast<QPushButton *>(columnTable(d)->cellWidget(0, 2))->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(parent, &d);
    QCOMPARE(openedWith, 80);
    accept(d);
    const QJsonObject first = d.field().value("content").toArray().at(0).toObject();
    // Options are stored as text, so width 200 becomes "200" and the list id is quoted. After a
    // cancel the width stays "80" and no listID appears, although both widgets were changed.
    if (accepted)
        QCOMPARE(first, resolve(R"({"name":"a","typeID":"1","edtColumnW":"200","listID":"$L"})"));
    else
        QCOMPARE(first, json(R"({"name":"a","typeID":"1","edtColumnW":"80"})"));
    // The second column must not pick up the options of the first; it gains only the default
    // typeID.
    QCOMPARE(d.field().value("content").toArray().at(1).toObject(), json(R"({"name":"b","typeID":"0"})"));
}

void FieldEditDlgTest::unreadableLists()
{
    // Renaming the table makes the query for the lists fail. It has to happen before the dialog is
    // built, because the combo box is filled during construction, and the log capture must start
    // before that too.
    QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE lists RENAME TO lists_gone")));
    LogCapture log;
    FieldEditDlg d;
    const QStringList lines = log.lines();
    const int at = lines.indexOf(QStringLiteral("Unable to execute select query"));
    // The line after the message has to mention lists. The size check comes first so that a
    // message on the very last line fails the test instead of reading past the end.
    QVERIFY2(at >= 0 && at + 1 < lines.size() && lines.at(at + 1).contains(QStringLiteral("lists")),
        qPrintable(lines.join('\n')));
    QCOMPARE(child<QComboBox>(&d, "listCombo")->count(), 0);
    // With no entries to select, even the id of a list that exists is saved as 0, the same outcome
    // as for a deleted list.
    d.setField(resolve(R"({"type":1,"tag":"#L","name":"n","list":$L})"));
    accept(d);
    QCOMPARE(d.field().value("list"), QJsonValue(0));
}

namespace {

// The darkest grey level drawn inside the edit's frame.
int darkestInside(QLineEdit *edit)
{
    const QImage image = edit->grab().toImage();
    int darkest = 255;
    // Four pixels are left out on each side so that the frame does not count as text. An image of
    // eight pixels or less in either direction gives 255, as if nothing were drawn.
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            darkest = qMin(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

} // namespace

// With the base look, an empty field's placeholder must not look like typed text.
void FieldEditDlgTest::placeholderHalfOpaque()
{
    // The style is loaded before the dialog is created, and the dialog is then shown and awaited,
    // so that the palette and the grabbed images reflect the finished look.
    QVERIFY(loadBaseStyle());
    FieldEditDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto *tag = child<QLineEdit>(&d, "tagEdit");
    tag->clear();
    const QPalette palette = tag->palette();
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        // In each of the three colour groups the placeholder must be that group's own text colour
        // with alpha 128, about half opaque.
        QColor expected = palette.color(group, QPalette::Text);
        expected.setAlpha(128);
        QCOMPARE(palette.color(group, QPalette::PlaceholderText), expected);
    }
    // The placeholder is measured first, while the edit is empty. The text typed next is the same
    // string, so the glyphs match and only their colour differs.
    const int placeholder = darkestInside(tag);
    tag->setText(QStringLiteral("#TAG_NAME"));
    // Black text on white would give about 0 here and about 127 for the placeholder. The margin of
    // 40 is far below that gap, which leaves room for smoothed glyph edges.
    const int typed = darkestInside(tag);
    // Half of the text colour over the white field.
    QVERIFY2(placeholder > typed + 40, qPrintable(QStringLiteral("%1 %2").arg(placeholder).arg(typed)));
}

QTEST_MAIN(FieldEditDlgTest)
#include "tst_fieldeditdlg.moc"
