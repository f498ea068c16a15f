// The forms and lists editor: what each action stores, what it asks, and how it fails.

#include "app/globals.h"
#include "doctypes/fieldeditdlg.h"
#include "doctypes/formeditdlg.h"
#include "doctypes/formsdlg.h"
#include "editorsupport.h"
#include "model/records.h"
#include "testsupport.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace testsupport;
using namespace editorsupport;

namespace {

// The four tables are compared with this string exactly, so its line breaks and spacing count as
// much as its values.
const char tableStyle[]
    = "background: #F7F8F9;\nfont-family: Roboto;\nfont-style: normal;\nfont-weight: normal;\n"
      "font-size: 12px;";

// The tables are found by object name, so renaming a widget breaks the tests at run time and not
// at compile time. A local variable called table hides this helper, which is why
// statementNotPrepared() calls it as ::table.
QTableWidget *table(FormsDlg &d, const char *name)
{
    return child<QTableWidget>(&d, name);
}

// Everything the editor shows, to see that a failed action changed nothing on screen.
QStringList screen(FormsDlg &d)
{
    // Each table gives its row texts and then one line of the IDs stored on its rows. A reordering
    // or a swapped ID thus shows up as a difference even where the visible texts are equal.
    QStringList all;
    for (const char *name : { "formsWidget", "fieldsWidget", "listsWidget", "itemsWidget" }) {
        QStringList ids;
        for (int id : rowData(table(d, name)))
            ids << QString::number(id);
        all << rows(table(d, name)) << QStringLiteral("ids ") + ids.join(QLatin1Char(','));
    }
    return all;
}

// Text that does not parse gives an empty array and no error, so a typo in an expected literal
// turns up as a mismatch against [].
QJsonArray array(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// The FIELDS of a form or the LIST_ITEMS of a list must be the array, written as indented bytes.
void verifyStored(
    const QString &table, const QString &column, const QString &key, int id, const QJsonArray &expected)
{
    // The parsed object is compared first, since its failure is the easiest to read, then the
    // column type and the exact bytes. QJsonObject keeps its keys sorted, so the order of keys in
    // an expected literal has no effect on the bytes. The type check matters because new and
    // freshly inserted rows hold text, while a change made in the editor must leave a blob.
    const Stored now = stored(table, column, id);
    const QJsonObject object { { key, expected } };
    QCOMPARE(now.object(), object);
    QCOMPARE(now.type, QStringLiteral("blob"));
    QCOMPARE(now.bytes, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Answers the sub-dialogs with values that pass: names, a valid tag, "Да".
void answer(ModalDriver &driver, const QStringList &modals)
{
    // The expectations are queued in the order of the names, which must be the order in which the
    // action opens its dialogs. An empty list arms nothing, and the caller then checks that no
    // dialog appeared. An unknown name ends the whole test program, so a misspelt data row cannot
    // pass unnoticed.
    for (const QString &modal : modals) {
        if (modal == QLatin1String("FormEditDlg")) {
            driver.expect<FormEditDlg>([](FormEditDlg *d) {
                child<QLineEdit>(d, "typeEdit")->setText(QStringLiteral("X"));
                acceptLater(d);
            });
        } else if (modal == QLatin1String("FieldEditDlg")) {
            driver.expect<FieldEditDlg>([](FieldEditDlg *d) {
                child<QLineEdit>(d, "tagEdit")->setText(QStringLiteral("#X"));
                acceptLater(d);
            });
        } else if (modal == QStringLiteral("Да")) {
            // The inner lambda copies the pointer, because it may run after this handler has
            // returned and its parameter is gone.
            driver.expect<QMessageBox>(
                [](QMessageBox *box) { later([box] { clickButton(box, QStringLiteral("Да")); }); });
        } else {
            qFatal("unknown modal %s", qPrintable(modal));
        }
    }
}

} // namespace

// Tests for the dialog that edits forms with their fields and lists with their items. A test
// inserts rows, opens FormsDlg, selects by row number, triggers the action through its button or
// signal, and then compares the tables on screen with the database. A ModalDriver, armed
// beforehand, answers the dialogs an action opens. Where a test has a _data() method, its body
// runs once for each row declared there.
class FormsDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, not just once per test function. The
    // tests rely on that: addForm() expects a count of 1 or 2 forms, which holds only if no rows
    // are left from an earlier run. When the check here fails, the test body is skipped.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void formEditDlg_data();
    void formEditDlg();
    void fieldTable_data();
    void fieldTable();
    void addForm_data();
    void addForm();
    void editForm_data();
    void editForm();
    void deleteRow_data();
    void deleteRow();
    void fieldChanges_data();
    void fieldChanges();
    void fieldBeforeAnyFormSelected();
    void itemChanges_data();
    void itemChanges();
    void addListThenRenameInPlace();
    void realInPlaceEditing();
    void failures_data();
    void failures();
    void statementNotPrepared_data();
    void statementNotPrepared();
    void formDeletedWhileFieldDialogOpen();
};

void FormsDlgTest::widgets()
{
    // The rows must exist before the dialog is constructed, since the tables are expected to be
    // filled as it opens. The two returned IDs are compared later with those attached to the rows.
    const int a
        = insertForm(QStringLiteral("Аттестат"), QStringLiteral("Аттестат о среднем"), QStringLiteral("{}"));
    const int l = insertList(QStringLiteral("Уровни"), { QStringLiteral("x") });
    FormsDlg d;
    QCOMPARE(d.objectName(), QStringLiteral("FormsDlg"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Формы и списки"));
    QCOMPARE(d.size(), QSize(822, 442));
    // The dialog's own rules follow the shared sheet after a CR LF, and just this beginning is
    // compared.
    QVERIFY(d.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));

    auto *tabs = child<QTabWidget>(&d, "mainTab");
    QCOMPARE(tabs->styleSheet(), QStringLiteral("QTabBar::tab \n{\n\tmin-width: 90px;\n}"));
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("formsTab"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Формы"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("listsTab"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Списки"));
    QCOMPARE(tabs->elideMode(), Qt::ElideNone);
    QVERIFY(!tabs->documentMode());
    QVERIFY(!tabs->tabBarAutoHide());
    QCOMPARE(child<QSplitter>(&d, "splitter")->styleSheet(), QStringLiteral(" background: #FFFFFF;"));
    QCOMPARE(child<QSplitter>(&d, "splitter_2")->styleSheet(), QStringLiteral("background: #FFFFFF"));

    // The expected look of one table. The number of headers is also the expected number of
    // columns, and an empty header means that the column is counted but its header text is not
    // checked.
    struct TableShape
    {
        const char *name;
        QStringList headers;
        bool horizontalShown, editable;
    };
    // The two list tables are edited in place by a double click. The form and field tables must
    // refuse that, because a double click on them opens a dialog instead, as editForm() and
    // fieldChanges() show.
    const QList<TableShape> tables { { "formsWidget", { "Тип документа", "Полное название" }, false, false },
        { "fieldsWidget", { "Метка", "Поле", "Тип" }, true, false },
        { "listsWidget", { QString() }, false, true }, { "itemsWidget", { QString() }, false, true } };
    for (const TableShape &want : tables) {
        QTableWidget *t = table(d, want.name);
        QCOMPARE(t->styleSheet(), QString::fromUtf8(tableStyle));
        QCOMPARE(t->columnCount(), want.headers.size());
        for (int c = 0; c < want.headers.size(); ++c) {
            // horizontalHeaderItem() returns null for a column that was given no header item, so
            // calling text() on such a column would crash.
            if (!want.headers.at(c).isEmpty())
                QCOMPARE(t->horizontalHeaderItem(c)->text(), want.headers.at(c));
        }
        QCOMPARE(t->horizontalHeader()->isHidden(), !want.horizontalShown);
        QVERIFY(t->verticalHeader()->isHidden());
        QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(t->horizontalHeader()->stretchLastSection());
        QCOMPARE(t->editTriggers(),
            want.editable ? QAbstractItemView::EditTriggers(QAbstractItemView::DoubleClicked)
                          : QAbstractItemView::EditTriggers(QAbstractItemView::NoEditTriggers));
    }
    QCOMPARE(table(d, "formsWidget")->columnWidth(0), 128);
    QCOMPARE(table(d, "fieldsWidget")->columnWidth(0), 64);
    QCOMPARE(table(d, "fieldsWidget")->columnWidth(1), 64);

    // The expected look of one tool button. A null role means that the btnRole1 property must not
    // be set at all, which reads back as an invalid QVariant and differs from an empty string.
    struct ButtonShape
    {
        const char *name, *icon, *text, *role;
    };
    const QList<ButtonShape> buttons { { "addFrmBtn", ":/res/plus.png", "ADD", "whiteButton" },
        { "delFrmBtn", ":/res/trash.png", "DEL", "whiteButton" },
        { "fldAddBtn", ":/res/plus.png", "", "whiteButton" },
        { "fldDelBtn", ":/res/minus.png", "...", "whiteButton" },
        { "addListBtn", ":/res/plus.png", "", nullptr }, { "delListBtn", ":/res/minus.png", "DEL", nullptr },
        { "listItemAddBtn", ":/res/plus.png", "", nullptr },
        { "listItemDelBtn", ":/res/minus.png", "...", nullptr } };
    for (const ButtonShape &want : buttons) {
        auto *b = child<QToolButton>(&d, want.name);
        QCOMPARE(b->text(), QString::fromUtf8(want.text));
        QCOMPARE(b->property("btnRole1"), want.role ? QVariant(QString::fromUtf8(want.role)) : QVariant());
        QCOMPARE(b->styleSheet(), QStringLiteral(" background: #FFFFFF; border: 1px solid #7C99FF;"));
        QCOMPARE(b->iconSize(), QSize(32, 32));
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // QIcon has no equality operator, so both icons are rendered at the same size and compared
        // pixel by pixel. The expected icon is loaded from the resource path in the table above.
        QCOMPARE(b->icon().pixmap(32).toImage(), QIcon(QString::fromUtf8(want.icon)).pixmap(32).toImage());
    }
    QCOMPARE(pushButtons(&d, { "buttonAccept", "buttonReject" }),
        (QStringList { "ОК|accept|click", "Отмена|reject|click" }));

    const QStringList tabOrder { "fieldsWidget", "addFrmBtn", "delFrmBtn", "formsWidget", "fldDelBtn",
        "fldAddBtn", "mainTab", "addListBtn", "delListBtn", "listsWidget", "listItemAddBtn", "listItemDelBtn",
        "itemsWidget" };
    QCOMPARE(focusChain(table(d, "fieldsWidget"), tabOrder), tabOrder);

    // At opening: the rows with their IDs, nothing selected, nothing on the right.
    QCOMPARE(rows(table(d, "formsWidget")), QStringList { "Аттестат|Аттестат о среднем" });
    QCOMPARE(rowData(table(d, "formsWidget")), QList<int> { a });
    QCOMPARE(rows(table(d, "listsWidget")), QStringList { "Уровни" });
    QCOMPARE(rowData(table(d, "listsWidget")), QList<int> { l });
    QVERIFY(table(d, "formsWidget")->selectedItems().isEmpty());
    QCOMPARE(table(d, "fieldsWidget")->rowCount(), 0);
    QCOMPARE(table(d, "itemsWidget")->rowCount(), 0);
}

// Both ways of closing the dialog run through the same steps, and just the values given back at
// the end differ.
void FormsDlgTest::formEditDlg_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ОК") << true;
    QTest::newRow("Отмена") << false;
}

void FormsDlgTest::formEditDlg()
{
    QFETCH(bool, accepted);
    FormEditDlg e;
    QCOMPARE(e.objectName(), QStringLiteral("FormEditDlg"));
    QCOMPARE(e.windowTitle(), QStringLiteral("Форма"));
    QCOMPARE(e.size(), QSize(575, 119));
    QVERIFY(e.isModal());
    QVERIFY(e.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    QCOMPARE(
        child<QPushButton>(&e, "buttonAccept")->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(child<QPushButton>(&e, "buttonReject")->focusPolicy(), Qt::ClickFocus);
    // The dialog is filled through its setters first, and both line edits are checked to show the
    // values, before anything is typed over them.
    e.setFormName(QStringLiteral("Аттестат"));
    e.setFullName(QStringLiteral("Аттестат о среднем"));
    QCOMPARE(child<QLineEdit>(&e, "typeEdit")->text(), QStringLiteral("Аттестат"));
    QCOMPARE(child<QLineEdit>(&e, "nameEdit")->text(), QStringLiteral("Аттестат о среднем"));
    // Both edits are changed before the click, one to new text and one to nothing. A getter that
    // simply read the edits would fail the "Отмена" row: nameEdit is empty by then, yet fullName()
    // must still return "Аттестат о среднем".
    child<QLineEdit>(&e, "typeEdit")->setText(QStringLiteral("Диплом"));
    child<QLineEdit>(&e, "nameEdit")->clear();
    child<QPushButton>(&e, accepted ? "buttonAccept" : "buttonReject")->click();
    // A cancelled dialog gives back what it was given.
    QCOMPARE(e.formName(), accepted ? QStringLiteral("Диплом") : QStringLiteral("Аттестат"));
    QCOMPARE(e.fullName(), accepted ? QString() : QStringLiteral("Аттестат о среднем"));
}

void FormsDlgTest::fieldTable_data()
{
    QTest::addColumn<QVariant>("fields");
    QTest::addColumn<QStringList>("shown");
    // Three cases of the type cell. Type 3 is shown as "Дата", the unknown type 9 leaves the cell
    // blank without dropping the row, and a field without a type is shown as "Строка", the same as
    // type 0 in formDeletedWhileFieldDialogOpen().
    const QString defs
        = QStringLiteral(R"({"fields":[{"type":3,"name":"Дата","tag":"#D"},)"
                         R"({"type":9,"name":"Странный","tag":"#S"},{"name":"Без типа","tag":"#N"}]})");
    const QStringList expected { "#D|Дата|Дата", "#S|Странный|", "#N|Без типа|Строка" };
    QTest::newRow("text") << QVariant(defs) << expected;
    // The same definitions stored as bytes must read the same, because FIELDS is text in a new
    // form and becomes a blob after the first change to its fields.
    QTest::newRow("bytes") << QVariant(defs.toUtf8()) << expected;
    QTest::newRow("new form") << QVariant(QString::fromUtf8(newFormFieldsText)) << QStringList {};
    // Valid JSON that is an array and not an object gives a form without fields.
    QTest::newRow("not an object") << QVariant(QStringLiteral("[1,2]")) << QStringList {};
}

void FormsDlgTest::fieldTable()
{
    QFETCH(QVariant, fields);
    QFETCH(QStringList, shown);
    // The first form exists to put a row into the field table. Selecting the second form must then
    // replace it, so in the cases that expect no fields the "#OLD" row has to disappear and an
    // untouched table would fail.
    insertForm(QStringLiteral("A"), QString(), QStringLiteral(R"({"fields":[{"tag":"#OLD"}]})"));
    insertForm(QStringLiteral("B"), QString(), fields);
    FormsDlg d;
    QTableWidget *fieldTable = table(d, "fieldsWidget");
    table(d, "formsWidget")->setCurrentCell(0, 0);
    QCOMPARE(fieldTable->rowCount(), 1);
    table(d, "formsWidget")->setCurrentCell(1, 0);
    QCOMPARE(rows(fieldTable), shown);
    // Column 0 carries the position of the field in the stored array, so the first row must hold
    // 0, the second 1 and so on.
    for (int r = 0; r < fieldTable->rowCount(); ++r)
        QCOMPARE(fieldTable->item(r, 0)->data(Qt::UserRole).toInt(), r);
    // The type cell keeps the raw number as its data. For the unknown type the text is empty, but
    // the 9 is still there and is not lost by being shown.
    if (!shown.isEmpty())
        QCOMPARE(fieldTable->item(1, 2)->data(Qt::UserRole).toInt(), 9);
}

void FormsDlgTest::addForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("named") << "Диплом"
                           << "Диплом о профессиональном" << true;
    // A form may be saved without any name. The test later checks that such a name is stored as an
    // empty string and not as NULL.
    QTest::newRow("both names empty") << ""
                                      << "" << true;
    QTest::newRow("cancelled") << "Диплом"
                               << "" << false;
}

void FormsDlgTest::addForm()
{
    QFETCH(QString, name);
    QFETCH(QString, fullName);
    QFETCH(bool, accepted);
    insertForm(QStringLiteral("A"), QString(), QStringLiteral("{}"));
    FormsDlg d;
    QTableWidget *forms = table(d, "formsWidget");
    ModalDriver driver;
    bool emptyAtStart = false;
    // The state of the edits is noted in a flag and checked after the click. QVERIFY inside the
    // lambda would return from the lambda alone, and the test would carry on. The handler has to
    // be registered before the click, and the checks that follow count on click() returning after
    // the dialog has closed.
    driver.expect<FormEditDlg>([&](FormEditDlg *e) {
        emptyAtStart = child<QLineEdit>(e, "typeEdit")->text().isEmpty()
            && child<QLineEdit>(e, "nameEdit")->text().isEmpty();
        child<QLineEdit>(e, "typeEdit")->setText(name);
        child<QLineEdit>(e, "nameEdit")->setText(fullName);
        accepted ? acceptLater(e) : rejectLater(e);
    });
    child<QToolButton>(&d, "addFrmBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY(emptyAtStart);
    // One form was inserted at the start, so acceptance makes two and cancelling leaves one, both
    // in the database and on screen. The cancelled case has nothing more to look up and ends here.
    QCOMPARE(countRows(QStringLiteral("forms")), accepted ? 2 : 1);
    QCOMPARE(forms->rowCount(), accepted ? 2 : 1);
    if (!accepted)
        return;

    // The new form is found as the one not named 'A'. An empty name passes that condition, but a
    // NULL name would not, since comparing NULL is never true in SQL, and the query would then
    // find no row.
    QSqlQuery query;
    QVERIFY(
        query.exec(QStringLiteral("SELECT ID, FORM_NAME, FORM_FULLNAME, typeof(FIELDS), FIELDS FROM forms "
                                  "WHERE FORM_NAME <> 'A'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(1).toString(), name);
    QVERIFY(!query.value(1).isNull());
    QCOMPARE(query.value(2).toString(), fullName);
    QCOMPARE(query.value(3).toString(), QStringLiteral("text"));
    QCOMPARE(query.value(4).toString(), QString::fromUtf8(newFormFieldsText));
    QCOMPARE(rows(forms).last(), name + QLatin1Char('|') + fullName);
    // The row must carry the ID the database gave to the new form, so that selecting it right
    // after the insertion loads the right fields. The new row itself is not selected
    // automatically.
    QCOMPARE(forms->item(1, 0)->data(Qt::UserRole), QVariant(query.value(0).toInt()));
    QVERIFY(forms->selectedItems().isEmpty());
    forms->setCurrentCell(1, 0);
    QCOMPARE(table(d, "fieldsWidget")->rowCount(), 0);
}

void FormsDlgTest::editForm_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ОК") << true;
    QTest::newRow("Отмена") << false;
}

void FormsDlgTest::editForm()
{
    QFETCH(bool, accepted);
    insertForm(QStringLiteral("A"), QStringLiteral("Полное A"), QStringLiteral("{}"));
    // The edited form is the second one, so an action that worked on the first row would be
    // noticed.
    const int b = insertForm(QStringLiteral("B"), QStringLiteral("Полное B"), QStringLiteral("{}"));
    FormsDlg d;
    QTableWidget *forms = table(d, "formsWidget");
    forms->setCurrentCell(1, 0);
    ModalDriver driver;
    QStringList given;
    driver.expect<FormEditDlg>([&](FormEditDlg *e) {
        given << child<QLineEdit>(e, "typeEdit")->text() << child<QLineEdit>(e, "nameEdit")->text();
        child<QLineEdit>(e, "typeEdit")->setText(QStringLiteral("B2"));
        child<QLineEdit>(e, "nameEdit")->setText(QString());
        accepted ? acceptLater(e) : rejectLater(e);
    });
    // The signal is emitted directly with the index of the row, so the window need not be shown
    // and no mouse position has to be worked out.
    emit forms->doubleClicked(forms->model()->index(1, 0));
    QVERIFY(driver.allHandled());
    QCOMPARE(given, (QStringList { "B", "Полное B" }));
    // The same one-element list is compared with the screen and with the database. When accepted
    // it is "B2|", a new short name and an emptied full name.
    const QStringList expected { accepted ? "B2|" : "B|Полное B" };
    QCOMPARE(rows(forms).mid(1), expected);
    QSqlQuery query;
    // Joining with || gives NULL as soon as one part is NULL. The accepted case therefore also
    // requires that the emptied full name is stored as an empty string.
    QVERIFY(query.exec(
        QStringLiteral("SELECT FORM_NAME || '|' || FORM_FULLNAME FROM forms WHERE ID = %1").arg(b)));
    QVERIFY(query.next());
    QCOMPARE(QStringList { query.value(0).toString() }, expected);
}

void FormsDlgTest::deleteRow_data()
{
    QTest::addColumn<bool>("forms"); // false: lists
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<int>("rightRows"); // rows of the field or item table afterwards
    // After a deletion the selection stays at the same row number and the right table follows it.
    // Deleting row 1 of "0", "1", "2" leaves "2" in row 1, and that one has 3 entries. Deleting
    // row 0 leaves "1" there, with 2 entries. Deleting the last row leaves nothing at that number,
    // so nothing is selected and the right table is not checked.
    QTest::newRow("form, middle") << true << 1 << true << QStringList { "0", "2" } << 1 << 3;
    QTest::newRow("form, first") << true << 0 << true << QStringList { "1", "2" } << 0 << 2;
    QTest::newRow("form, last") << true << 2 << true << QStringList { "0", "1" } << -1 << -1;
    QTest::newRow("form, Нет") << true << 1 << false << QStringList { "0", "1", "2" } << 1 << 2;
    QTest::newRow("list, middle") << false << 1 << true << QStringList { "0", "2" } << 1 << 3;
    QTest::newRow("list, last") << false << 2 << true << QStringList { "0", "1" } << -1 << -1;
    QTest::newRow("list, Нет") << false << 1 << false << QStringList { "0", "1", "2" } << 1 << 2;
}

void FormsDlgTest::deleteRow()
{
    QFETCH(bool, forms);
    QFETCH(int, row);
    QFETCH(bool, yes);
    QFETCH(QStringList, left);
    QFETCH(int, selected);
    QFETCH(int, rightRows);
    // Row i holds i + 1 field definitions or items.
    for (int i = 0; i < 3; ++i) {
        // The number of entries differs for each row, so the row count of the right table alone
        // tells which form or list is loaded. Forms and lists are both filled in the same way, and
        // the forms flag picks the pair of tables to be tested.
        QJsonArray fields;
        QStringList items;
        for (int k = 0; k <= i; ++k) {
            fields.append(QJsonObject { { "tag", QStringLiteral("#F%1").arg(k) } });
            items << QStringLiteral("item%1").arg(k);
        }
        insertForm(QString::number(i), QString(),
            QString::fromUtf8(QJsonDocument(QJsonObject { { "fields", fields } }).toJson()));
        insertList(QString::number(i), items);
    }
    // A blank and a document that carry the type 2 are present in each case, and both must still
    // be found at the end whether the question was answered with "Да" or "Нет".
    const int blank = insertBlank({ { "FORM_ID", 2 } });
    const int doc = insertDoc({ { "DOC_TYPE", 2 } });
    FormsDlg d;
    QTableWidget *left_ = table(d, forms ? "formsWidget" : "listsWidget");
    QTableWidget *right = table(d, forms ? "fieldsWidget" : "itemsWidget");
    left_->setCurrentCell(row, 0);
    ModalDriver driver;
    QString title, question;
    QStringList buttons;
    // The title, the question and the button texts are copied while the box is open. They are
    // compared after the click, when the box may no longer exist.
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        question = box->text();
        buttons = buttonTexts(box);
        later([box, yes] { clickButton(box, yes ? QStringLiteral("Да") : QStringLiteral("Нет")); });
    });
    child<QToolButton>(&d, forms ? "delFrmBtn" : "delListBtn")->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(title, QStringLiteral("Tavril"));
    QCOMPARE(question, forms ? QStringLiteral("Удалить форму?") : QStringLiteral("Удалить список?"));
    QCOMPARE(buttons, (QStringList { "Да", "Нет" }));

    QStringList shown;
    for (int r = 0; r < left_->rowCount(); ++r)
        shown << left_->item(r, 0)->text();
    QCOMPARE(shown, left);
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("SELECT group_concat(%1, ',') FROM %2")
                           .arg(forms ? "FORM_NAME" : "LIST_NAME", forms ? "forms" : "lists")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), left.join(QLatin1Char(',')));
    // A negative number means that no row may be selected. Only in the other cases does the right
    // table have a known number of rows to compare.
    if (selected < 0) {
        QVERIFY(left_->selectedItems().isEmpty());
    } else {
        QCOMPARE(left_->selectedItems().value(0)->row(), selected);
        QCOMPARE(right->rowCount(), rightRows);
    }
    // Nothing that refers to a deleted type goes with it.
    QCOMPARE(countRows(QStringLiteral("blanks"), QStringLiteral("ID = %1").arg(blank)), 1);
    QCOMPARE(countRows(QStringLiteral("docs"), QStringLiteral("ID = %1").arg(doc)), 1);
}

void FormsDlgTest::fieldChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected"); // empty: FIELDS untouched
    // The two stored fields. The second one has a list number and a key called extra, to show what
    // an edit does to the keys that the dialog does not simply hand through.
    const char *f0 = R"({"type":0,"name":"Имя","tag":"#NAME"})";
    const char *f1 = R"({"type":1,"name":"Уровень","tag":"#LEVEL","list":4,"extra":true})";
    // The new field goes to the end with type 0 and an empty name. The test types "#new" into the
    // dialog and "#NEW" is expected in the database, so the tag is turned into upper case on the
    // way.
    QTest::newRow("add appends")
        << "add" << -1 << true
        << QStringLiteral("[%1,%2,%3]").arg(f0, f1, R"({"type":0,"name":"","tag":"#NEW"})");
    QTest::newRow("add cancelled") << "add" << -1 << false << "";
    // An edit changes the stored object and does not build a new one: extra survives although
    // nothing in the test enters it. The tag becomes "#NEW", and list is expected as 0 in place of
    // 4, with no list inserted by this test.
    QTest::newRow("edit second") << "edit" << 1 << true
                                 << QStringLiteral("[%1,%2]").arg(f0,
                                        R"({"type":1,"name":"Уровень","tag":"#NEW",)"
                                        R"("list":0,"extra":true})");
    QTest::newRow("edit cancelled") << "edit" << 1 << false << "";
    // Unlike forms and lists, a field is deleted without a question. The field that remains must
    // keep all its keys, including list and extra.
    QTest::newRow("delete second, unasked") << "delete" << 1 << true << QStringLiteral("[%1]").arg(f0);
    QTest::newRow("delete first, unasked") << "delete" << 0 << true << QStringLiteral("[%1]").arg(f1);
}

void FormsDlgTest::fieldChanges()
{
    QFETCH(QString, action);
    QFETCH(int, row);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    const QString initial
        = QStringLiteral(R"({"fields":[{"type":0,"name":"Имя","tag":"#NAME"},)"
                         R"({"type":1,"name":"Уровень","tag":"#LEVEL","list":4,"extra":true}]})");
    // An empty form comes first, so the fields have to be written to the form in row 1, found by
    // its ID, and not to the first one.
    insertForm(QStringLiteral("A"), QString(), QStringLiteral("{}"));
    const int id = insertForm(QStringLiteral("B"), QString(), initial);
    FormsDlg d;
    table(d, "formsWidget")->setCurrentCell(1, 0);
    QTableWidget *fields = table(d, "fieldsWidget");
    // The added field needs no current row, which the data gives as -1.
    if (row >= 0)
        fields->setCurrentCell(row, 0);

    ModalDriver driver;
    QString openedWith;
    // No dialog is armed for a deletion, so a question asked there would be reported by
    // unexpected() and fail the test.
    if (action != QLatin1String("delete")) {
        driver.expect<FieldEditDlg>([&](FieldEditDlg *e) {
            openedWith = child<QLineEdit>(e, "tagEdit")->text();
            child<QLineEdit>(e, "tagEdit")->setText(QStringLiteral("#new"));
            accepted ? acceptLater(e) : rejectLater(e);
        });
    }
    if (action == QLatin1String("add"))
        child<QToolButton>(&d, "fldAddBtn")->click();
    else if (action == QLatin1String("edit"))
        emit fields->doubleClicked(fields->model()->index(row, 1));
    else
        child<QToolButton>(&d, "fldDelBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    if (action == QLatin1String("edit"))
        QCOMPARE(openedWith, QStringLiteral("#LEVEL"));

    if (expected.isEmpty()) {
        // After a cancelled dialog the column must still be text with its original bytes. This is
        // stricter than comparing the JSON: saving the same fields again would turn them into an
        // indented blob and be noticed here.
        const Stored now = stored(QStringLiteral("forms"), QStringLiteral("FIELDS"), id);
        QCOMPARE(now.type, QStringLiteral("text"));
        QCOMPARE(now.bytes, initial.toUtf8());
        QCOMPARE(fields->rowCount(), 2);
        return;
    }
    // The stored array is checked first, then the table must show the same number of fields with
    // the same tags in the same order.
    const QJsonArray want = array(expected.toUtf8().constData());
    verifyStored(QStringLiteral("forms"), QStringLiteral("FIELDS"), QStringLiteral("fields"), id, want);
    QCOMPARE(fields->rowCount(), want.size());
    for (int r = 0; r < want.size(); ++r)
        QCOMPARE(fields->item(r, 0)->text(), want.at(r).toObject().value("tag").toString());
}

void FormsDlgTest::fieldBeforeAnyFormSelected()
{
    insertForm(QStringLiteral("A"), QString(), QString::fromUtf8(newFormFieldsText));
    const QStringList before = dump(QStringLiteral("forms"));
    FormsDlg d;
    ModalDriver driver;
    // The dialog opens and is accepted even though no form is selected. The failure comes
    // afterwards, when no stored object is found to append to, so the entry is dropped with one
    // log line and the database stays as it was.
    answer(driver, { QStringLiteral("FieldEditDlg") });
    // The capture starts after the dialog has been opened and filled, so it holds just what the
    // click logs.
    LogCapture log;
    child<QToolButton>(&d, "fldAddBtn")->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(ownLines(log), QStringList { "Not an object!" });
    QCOMPARE(dump(QStringLiteral("forms")), before);
    QCOMPARE(table(d, "fieldsWidget")->rowCount(), 0);
}

void FormsDlgTest::itemChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("add") << "add" << QStringList { "same", "same", "other", "Новый элемент" };
    // With two equal items, a search by text would find the first one. The change must land on the
    // second, so an item is identified by its position: editing it gives "same", "changed",
    // "other".
    QTest::newRow("edit the second of two equal") << "edit" << QStringList { "same", "changed", "other" };
    QTest::newRow("delete the second of two equal") << "delete" << QStringList { "same", "other" };
}

void FormsDlgTest::itemChanges()
{
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    // The empty list takes row 0, so the items tested belong to the second list and its ID is
    // needed to write to the right place.
    insertList(QStringLiteral("Пустой"), {});
    const int id = insertList(QStringLiteral("Уровни"), { "same", "same", "other" });
    FormsDlg d;
    table(d, "listsWidget")->setCurrentCell(1, 0);
    QTableWidget *items = table(d, "itemsWidget");
    QCOMPARE(items->rowCount(), 3);
    ModalDriver driver; // no question is asked
    if (action == QLatin1String("add")) {
        child<QToolButton>(&d, "listItemAddBtn")->click();
    } else {
        items->setCurrentCell(1, 0);
        // Setting the text of a cell makes the table emit itemChanged, the same signal that
        // follows an edit typed by the user, so this line alone runs the whole save.
        if (action == QLatin1String("edit"))
            items->item(1, 0)->setText(QStringLiteral("changed"));
        else
            child<QToolButton>(&d, "listItemDelBtn")->click();
    }
    // Events that the action left in the queue are handled now, so a late dialog or table update
    // is seen by the checks below.
    QCoreApplication::processEvents();
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    verifyStored(QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), QStringLiteral("items"), id,
        QJsonArray::fromStringList(expected));
    QCOMPARE(rows(items), expected);
    // The positions stored on the rows must be counted anew after each change. When the second of
    // three items is deleted, "other" moves from position 2 to 1. If it kept the 2, the next edit
    // of that row would address an item that is no longer there.
    for (int r = 0; r < items->rowCount(); ++r)
        QCOMPARE(items->item(r, 0)->data(Qt::UserRole).toInt(), r);
}

void FormsDlgTest::addListThenRenameInPlace()
{
    insertList(QStringLiteral("Старый"), { QStringLiteral("x") });
    FormsDlg d;
    QTableWidget *lists = table(d, "listsWidget");
    lists->setCurrentCell(0, 0);
    // The trigger writes down each update of LIST_NAME. It is needed because filling a cell emits
    // itemChanged just as an edit does, and a needless rename to the same name could not be seen
    // in the list itself. It is created after the dialog has loaded its rows, so it counts from
    // the click onwards.
    QVERIFY(runSql(QStringLiteral("CREATE TABLE renames (ID INTEGER);\n"
                                  "CREATE TRIGGER count_renames AFTER UPDATE OF LIST_NAME ON lists "
                                  "BEGIN INSERT INTO renames VALUES (NEW.ID); END;\n")));
    child<QToolButton>(&d, "addListBtn")->click();
    QCOMPARE(rows(lists), (QStringList { "Старый", "Новый список" }));
    QCOMPARE(countRows(QStringLiteral("renames")), 0); // appending the row renamed nothing
    QSqlQuery query;
    // The rows come in the order of their IDs, so newId holds the ID of the last row once the loop
    // is done, which is the added list.
    QVERIFY(query.exec(
        QStringLiteral("SELECT ID, LIST_NAME, typeof(LIST_ITEMS), LIST_ITEMS FROM lists ORDER BY ID")));
    QStringList stored;
    int newId = 0;
    while (query.next()) {
        stored << query.value(1).toString();
        newId = query.value(0).toInt();
        if (query.value(1).toString() == QStringLiteral("Новый список")) {
            QCOMPARE(query.value(2).toString(), QStringLiteral("text"));
            QCOMPARE(query.value(3).toString(), QString::fromUtf8(newListItemsText));
        }
    }
    QCOMPARE(stored, (QStringList { "Старый", "Новый список" }));
    QCOMPARE(lists->item(1, 0)->data(Qt::UserRole), QVariant(newId));

    lists->setCurrentCell(1, 0);
    QCOMPARE(table(d, "itemsWidget")->rowCount(), 0);
    lists->item(1, 0)->setText(QStringLiteral("Уровни образования"));
    // One edit must cause exactly one update, and for the ID of the new list. A count of 0 would
    // mean that nothing was saved, and 2 that the save ran again on its own change.
    QCOMPARE(countRows(QStringLiteral("renames"), QStringLiteral("ID = %1").arg(newId)), 1);
    // Changes are written at once and not collected until the dialog is accepted. Closing with
    // "Отмена" therefore undoes nothing, and the new name is still in the database.
    child<QPushButton>(&d, "buttonReject")->click();
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(query.exec(QStringLiteral("SELECT LIST_NAME FROM lists WHERE ID = %1").arg(newId)));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("Уровни образования"));
}

void FormsDlgTest::realInPlaceEditing()
{
    const int id = insertList(QStringLiteral("Уровни"), { "a", "b" });
    FormsDlg d;
    // This test types into a real cell editor, so the window has to be visible and the tab with
    // the lists has to be in front. The other tests set the cell text directly and need neither.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    child<QTabWidget>(&d, "mainTab")->setCurrentIndex(1);
    // No row is selected beforehand. Typing into the list cell must also load the items of that
    // list, or the second call would find no row 1 to type into.
    QVERIFY(typeIntoCell(table(d, "listsWidget"), 0, 0, QStringLiteral("Ступени")));
    QVERIFY(typeIntoCell(table(d, "itemsWidget"), 1, 0, QStringLiteral("c")));
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("SELECT LIST_NAME FROM lists WHERE ID = %1").arg(id)));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("Ступени"));
    verifyStored(QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), QStringLiteral("items"), id,
        QJsonArray { "a", "c" });
    QCOMPARE(rows(table(d, "itemsWidget")), (QStringList { "a", "c" }));
    // The table keeps working after its edited cell was replaced.
    QVERIFY(typeIntoCell(table(d, "itemsWidget"), 0, 0, QStringLiteral("z")));
    verifyStored(QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), QStringLiteral("items"), id,
        QJsonArray { "z", "c" });
}

void FormsDlgTest::failures_data()
{
    // A row names the action, the SQL that makes it fail, the dialogs that still open before the
    // failure, and the log line it must end with. The log text is compared exactly, so differences
    // such as a trailing space or a small first letter are part of the expectation.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("modals");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("detail"); // the driver's error text follows on a second line

    // With the table renamed, the first statement that reads it fails. This tests the reading step
    // of an action, or its only step for opening and selecting.
    const QString renameForms = QStringLiteral("ALTER TABLE forms RENAME TO forms_gone");
    const QString renameLists = QStringLiteral("ALTER TABLE lists RENAME TO lists_gone");
    // Builds a trigger that aborts one kind of write on one table. Reading still works, so an
    // action that first reads the stored object gets past that step and fails at the write.
    auto refuse = [](const char *when, const char *table) {
        return QStringLiteral(
            "CREATE TRIGGER refuse BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(QLatin1String(when), QLatin1String(table));
    };
    // Two kinds of unusable content: '[1]' is valid JSON but an array, while 'items' is not JSON
    // at all. Both must lead to the same complaint about a missing object.
    const QString brokenFields = QStringLiteral("UPDATE forms SET FIELDS = '[1]'");
    const QString brokenItems = QStringLiteral("UPDATE lists SET LIST_ITEMS = 'items'");
    // With the row gone the query itself succeeds but returns nothing. The action is expected to
    // report this like unusable content, without an error text from the driver.
    const QString formGone = QStringLiteral("DELETE FROM forms");
    const QString listGone = QStringLiteral("DELETE FROM lists");
    const QStringList none;
    const QStringList form { "FormEditDlg" };
    const QStringList field { "FieldEditDlg" };
    const QStringList yes { "Да" };

    QTest::newRow("open, forms unreadable")
        << "open" << renameForms << none << "Unable to execute select query" << true;
    QTest::newRow("open, lists unreadable")
        << "open" << renameLists << none << "Unable to execute select query" << true;
    QTest::newRow("select form") << "selChange" << renameForms << none << "Unable to execute select query"
                                 << true;
    QTest::newRow("select list") << "listSelChange" << renameLists << none << "Unable to execute select query"
                                 << true;
    QTest::newRow("addForm") << "addForm" << refuse("INSERT", "forms") << form << "error insert into forms "
                             << true;
    QTest::newRow("editForm") << "editForm" << refuse("UPDATE", "forms") << form << "error update into forms "
                              << true;
    QTest::newRow("deleteForm") << "deleteForm" << refuse("DELETE", "forms") << yes
                                << "error delete from forms " << true;
    // Adding a field opens the dialog first and reads the stored fields afterwards, so the dialog
    // is answered even where the reading then fails.
    QTest::newRow("addField, read") << "addField" << renameForms << field
                                    << "Unable to execute select fields query" << true;
    QTest::newRow("addField, no object") << "addField" << brokenFields << field << "Not an object!" << false;
    QTest::newRow("addField, form gone") << "addField" << formGone << field << "Not an object!" << false;
    QTest::newRow("addField, write") << "addField" << refuse("UPDATE", "forms") << field
                                     << "error update forms fields" << true;
    // Editing works the other way round: the stored fields are read first because the dialog has
    // to be filled from them. If that fails, no dialog may open, and just the failing write comes
    // after an accepted dialog.
    QTest::newRow("editField, read") << "editField" << renameForms << none
                                     << "Unable to execute select fields query" << true;
    QTest::newRow("editField, no object") << "editField" << brokenFields << none << "Not an object!" << false;
    QTest::newRow("editField, form gone") << "editField" << formGone << none << "Not an object!" << false;
    QTest::newRow("editField, write")
        << "editField" << refuse("UPDATE", "forms") << field << "error update forms fields" << true;
    QTest::newRow("deleteField, read")
        << "deleteField" << renameForms << none << "Unable to execute select fields query" << true;
    QTest::newRow("deleteField, no object")
        << "deleteField" << brokenFields << none << "not an object!" << false;
    QTest::newRow("deleteField, write")
        << "deleteField" << refuse("UPDATE", "forms") << none << "error update forms fields" << true;
    QTest::newRow("addList") << "addList" << refuse("INSERT", "lists") << none << "error insert into lists"
                             << true;
    QTest::newRow("editList") << "editList" << refuse("UPDATE", "lists") << none << "error update lists"
                              << true;
    // The question is asked before the statement runs, so it has to be answered even though the
    // deletion is then refused.
    QTest::newRow("deleteList") << "deleteList" << refuse("DELETE", "lists") << yes
                                << "error delete from lists " << true;
    QTest::newRow("addItem, read") << "addItem" << renameLists << none
                                   << "Unable to execute select items query" << true;
    QTest::newRow("addItem, no object") << "addItem" << brokenItems << none << "Not an object!" << false;
    QTest::newRow("addItem, write") << "addItem" << refuse("UPDATE", "lists") << none
                                    << "error update lists fields" << true;
    QTest::newRow("editItem, read") << "editItem" << renameLists << none
                                    << "Unable to execute select lists query" << true;
    QTest::newRow("editItem, no object") << "editItem" << brokenItems << none << "Not an object!" << false;
    QTest::newRow("editItem, list gone") << "editItem" << listGone << none << "Not an object!" << false;
    QTest::newRow("editItem, write") << "editItem" << refuse("UPDATE", "lists") << none
                                     << "error update lists items" << true;
    QTest::newRow("deleteItem, read")
        << "deleteItem" << renameLists << none << "Unable to execute select items query" << true;
    QTest::newRow("deleteItem, no object")
        << "deleteItem" << brokenItems << none << "not an object!" << false;
    QTest::newRow("deleteItem, list gone") << "deleteItem" << listGone << none << "not an object!" << false;
    QTest::newRow("deleteItem, write")
        << "deleteItem" << refuse("UPDATE", "lists") << none << "error update list items" << true;
}

void FormsDlgTest::failures()
{
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(QStringList, modals);
    QFETCH(QString, logged);
    QFETCH(bool, detail);

    // The first form and the first list have entries and the second ones have none. When selecting
    // the second row fails, the right table must keep the entries of the first, and a table that
    // was cleared too early would show up as a difference.
    insertForm(QStringLiteral("A"), QStringLiteral("Полное"),
        QStringLiteral(R"({"fields":[{"type":0,"tag":"#A"}]})"));
    insertForm(QStringLiteral("B"), QString(), QStringLiteral(R"({"fields":[]})"));
    insertList(QStringLiteral("L1"), { "a", "b" });
    insertList(QStringLiteral("L2"), {});
    FormsDlg d;
    QTableWidget *forms = table(d, "formsWidget");
    QTableWidget *fields = table(d, "fieldsWidget");
    QTableWidget *lists = table(d, "listsWidget");
    QTableWidget *items = table(d, "itemsWidget");
    // The order matters: a field or an item can be made current only after selecting its form or
    // list has filled the right table.
    forms->setCurrentCell(0, 0);
    fields->setCurrentCell(0, 0);
    lists->setCurrentCell(0, 0);
    items->setCurrentCell(0, 0);
    // The operator's own edit of a cell is what runs editList and editItem; it is on screen before.
    QTableWidget *edited = action == QLatin1String("editList") ? lists
        : action == QLatin1String("editItem")                  ? items
                                                               : nullptr;
    if (edited) {
        // The signal is held back so that the save does not run before the fault is in place. The
        // blocker ends with this block, and the signal is emitted by hand further down.
        const QSignalBlocker blocker(edited);
        edited->item(0, 0)->setText(QStringLiteral("typed"));
    }

    // The fault comes after the dialog has loaded its rows, and the snapshots are taken after the
    // fault. They therefore include what the fault itself changed, and a difference at the end can
    // come only from the action.
    QVERIFY(QSqlQuery().exec(fault));
    const QStringList formsBefore = dump(QStringLiteral("forms"));
    const QStringList listsBefore = dump(QStringLiteral("lists"));
    const QStringList screenBefore = screen(d);
    ModalDriver driver;
    answer(driver, modals);
    LogCapture log;

    if (action == QLatin1String("open")) {
        // Opening is tested with a second dialog, which is constructed and destroyed here. A
        // single failure may be logged, although forms and lists are both loaded.
        FormsDlg second;
    } else if (action == QLatin1String("selChange"))
        forms->setCurrentCell(1, 0);
    else if (action == QLatin1String("listSelChange"))
        lists->setCurrentCell(1, 0);
    else if (action == QLatin1String("addForm"))
        child<QToolButton>(&d, "addFrmBtn")->click();
    else if (action == QLatin1String("editForm"))
        emit forms->doubleClicked(forms->model()->index(0, 0));
    else if (action == QLatin1String("deleteForm"))
        child<QToolButton>(&d, "delFrmBtn")->click();
    else if (action == QLatin1String("addField"))
        child<QToolButton>(&d, "fldAddBtn")->click();
    else if (action == QLatin1String("editField"))
        emit fields->doubleClicked(fields->model()->index(0, 0));
    else if (action == QLatin1String("deleteField"))
        child<QToolButton>(&d, "fldDelBtn")->click();
    else if (action == QLatin1String("addList"))
        child<QToolButton>(&d, "addListBtn")->click();
    else if (action == QLatin1String("deleteList"))
        child<QToolButton>(&d, "delListBtn")->click();
    else if (action == QLatin1String("addItem"))
        child<QToolButton>(&d, "listItemAddBtn")->click();
    else if (action == QLatin1String("deleteItem"))
        child<QToolButton>(&d, "listItemDelBtn")->click();
    else if (edited)
        emit edited->itemChanged(edited->item(0, 0));
    else
        QFAIL("unknown action");

    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    const QStringList lines = ownLines(log);
    // The number of lines is checked first, so first() is not called on an empty list. With detail
    // there are exactly two lines, the editor's own and then the driver's text, which must not be
    // empty.
    QVERIFY2(lines.size() == (detail ? 2 : 1) && lines.first() == logged, qPrintable(lines.join('\n')));
    if (detail)
        QVERIFY(!lines.at(1).isEmpty());
    QCOMPARE(dump(QStringLiteral("forms")), formsBefore);
    QCOMPARE(dump(QStringLiteral("lists")), listsBefore);
    // For editList and editItem the snapshot already holds "typed". The failed save leaves that
    // text in the cell, while the database keeps the old value.
    QCOMPARE(screen(d), screenBefore);
}

void FormsDlgTest::statementNotPrepared_data()
{
    // The actions listed here write with a single statement of their own. The fields and items are
    // left out.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("modals");
    QTest::addColumn<QString>("logged");

    const QStringList none;
    const QStringList yes { "Да" };
    QTest::newRow("addForm") << "addForm"
                             << "forms" << QStringList { "FormEditDlg" } << "error insert into forms ";
    QTest::newRow("editForm") << "editForm"
                              << "forms" << QStringList { "FormEditDlg" } << "error update into forms ";
    QTest::newRow("deleteForm") << "deleteForm"
                                << "forms" << yes << "error delete from forms ";
    QTest::newRow("addList") << "addList"
                             << "lists" << none << "error insert into lists";
    QTest::newRow("editList") << "editList"
                              << "lists" << none << "error update lists";
    QTest::newRow("deleteList") << "deleteList"
                                << "lists" << yes << "error delete from lists ";
}

// A statement the driver cannot prepare (here: a write to a view) is not run regardless: the log
// shows the driver's own reason, not the parameter mismatch of running an unprepared statement.
void FormsDlgTest::statementNotPrepared()
{
    QFETCH(QString, action);
    QFETCH(QString, table);
    QFETCH(QStringList, modals);
    QFETCH(QString, logged);

    // One form and one list are enough, as each action works on row 0 or adds a row.
    insertForm(QStringLiteral("A"), QStringLiteral("Полное"), QStringLiteral(R"({"fields":[]})"));
    insertList(QStringLiteral("L1"), { "a" });
    FormsDlg d;
    QTableWidget *forms = ::table(d, "formsWidget");
    QTableWidget *lists = ::table(d, "listsWidget");
    forms->setCurrentCell(0, 0);
    lists->setCurrentCell(0, 0);
    if (action == QLatin1String("editList")) {
        // As in failures(), the text is put into the cell silently, so that the save first runs
        // when the signal is emitted against the view.
        const QSignalBlocker blocker(lists);
        lists->item(0, 0)->setText(QStringLiteral("typed"));
    }
    // The view takes the name of the table, so reading by that name still returns the same rows.
    // SQLite refuses a write to a view without a suitable trigger as soon as the statement is
    // prepared, which is the difference from failures(), where the statement is refused while it
    // runs.
    QVERIFY(
        runSql(QStringLiteral("ALTER TABLE %1 RENAME TO %1_rows;\nCREATE VIEW %1 AS SELECT * FROM %1_rows;")
                   .arg(table)));
    const QStringList before = dump(table);
    ModalDriver driver;
    answer(driver, modals);
    LogCapture log;

    if (action == QLatin1String("addForm"))
        child<QToolButton>(&d, "addFrmBtn")->click();
    else if (action == QLatin1String("editForm"))
        emit forms->doubleClicked(forms->model()->index(0, 0));
    else if (action == QLatin1String("deleteForm"))
        child<QToolButton>(&d, "delFrmBtn")->click();
    else if (action == QLatin1String("addList"))
        child<QToolButton>(&d, "addListBtn")->click();
    else if (action == QLatin1String("editList"))
        emit lists->itemChanged(lists->item(0, 0));
    else
        child<QToolButton>(&d, "delListBtn")->click();

    QVERIFY(driver.allHandled());
    const QStringList lines = ownLines(log);
    // Exactly two lines are allowed, the message of the action and the reason given by SQLite. The
    // reason must name the view, which proves that it comes from preparing the statement.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), logged);
    QVERIFY2(lines.at(1).contains(QStringLiteral("cannot modify %1 because it is a view").arg(table)),
        qPrintable(lines.at(1)));
    QCOMPARE(dump(table), before);
}

void FormsDlgTest::formDeletedWhileFieldDialogOpen()
{
    const int id
        = insertForm(QStringLiteral("A"), QString(), QStringLiteral(R"({"fields":[{"type":0,"tag":"#A"}]})"));
    FormsDlg d;
    table(d, "formsWidget")->setCurrentCell(0, 0);
    QTableWidget *fields = table(d, "fieldsWidget");
    fields->setCurrentCell(0, 0);
    ModalDriver driver;
    // The form is deleted while the dialog is open, after its fields were read and before the
    // change is written. In failures() the row is gone before the double click, so there the
    // reading step reports it. Here the reading has succeeded and the update finds no row, which
    // SQLite does not treat as an error, yet the action must still report a failure.
    driver.expect<FieldEditDlg>([&](FieldEditDlg *e) {
        QSqlQuery().exec(QStringLiteral("DELETE FROM forms WHERE ID = %1").arg(id));
        child<QLineEdit>(e, "tagEdit")->setText(QStringLiteral("#B"));
        acceptLater(e);
    });
    LogCapture log;
    emit fields->doubleClicked(fields->model()->index(0, 0));
    QVERIFY(driver.allHandled());
    // Only the first line is compared, since the driver may have no error text to add. value(0)
    // gives an empty string if nothing was logged, so the test fails cleanly and does not crash.
    QCOMPARE(ownLines(log).value(0), QStringLiteral("error update forms fields"));
    QCOMPARE(countRows(QStringLiteral("forms")), 0);
    // The table does not pretend the change was stored.
    QCOMPARE(rows(fields), QStringList { "#A||Строка" });
}

// The macro supplies main() with the application object that widgets need. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(FormsDlgTest)
#include "tst_formsdlg.moc"
