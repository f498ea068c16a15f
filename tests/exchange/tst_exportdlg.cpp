// The export template editor: what each change stores, what the dialog shows, and how it fails.

#include "app/globals.h"
#include "exchange/exportdlg.h"
#include "exchangesupport.h"
#include "register/mainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace testsupport;
using namespace exchangesupport;

namespace {

// Compared as an exact string, so the line breaks between the properties are part of what is
// expected.
const char tableStyle[]
    = "background: #F7F8F9;\nfont-family: Roboto;\nfont-style: normal;\nfont-weight: normal;\n"
      "font-size: 12px;";
// The exact text a new template gets in FIELDS, tabs and line breaks included: an object with an
// empty "items" list. newTemplate() checks that it is stored, and selectTemplate() that it loads
// as no items.
const char newFields[] = "{\n\t\"items\":\n\t\t[\n\t\t]\n}";

QTableWidget *templates(ExportDlg &d)
{
    return child<QTableWidget>(&d, "templatesWidget");
}

QTableWidget *fields(ExportDlg &d)
{
    return child<QTableWidget>(&d, "fieldsWidget");
}

QLineEdit *edit(ExportDlg &d, const char *name)
{
    return child<QLineEdit>(&d, name);
}

// The four edits: path, first row, last row, date format.
QStringList edits(ExportDlg &d)
{
    return { edit(d, "tmpPathEdit")->text(), edit(d, "fromRow")->text(), edit(d, "toRow")->text(),
        edit(d, "dateFormat")->text() };
}

// Everything the dialog shows, to see that a failed action changed nothing on screen.
QStringList screen(ExportDlg &d)
{
    // Combines the rows of both tables, the four edits and the hidden numbers behind the rows, so
    // a failed action that spoiled just the IDs would be noticed too. The current row is not part
    // of it, so failures() can change the selection and still compare.
    QStringList all = rows(templates(d)) + rows(fields(d)) + edits(d);
    for (QTableWidget *t : { templates(d), fields(d) }) {
        QStringList ids;
        for (int id : rowData(t))
            ids << QString::number(id);
        // The prefix keeps the line of numbers from being mistaken for the text of a table row.
        all << QStringLiteral("ids ") + ids.join(QLatin1Char(','));
    }
    return all;
}

// Turns the template table into one line per row, with column=value parts joined by "|".
// QVariantMap sorts its keys, so the order of the columns is fixed and two dumps can be compared
// as they are.
QStringList dumpExport()
{
    QStringList all;
    QSqlQuery query;
    // Some faults rename the table before the dump is taken, and the IDs are then found under the
    // new name. When neither name can be read the result is one marker line, which differs from
    // the empty list of an empty table.
    if (!query.exec(QStringLiteral("SELECT ID FROM export"))
        && !query.exec(QStringLiteral("SELECT ID FROM export_gone")))
        return { QStringLiteral("unreadable") };
    while (query.next()) {
        const QVariantMap row = storedRow(QStringLiteral("export"), query.value(0).toInt());
        QStringList cells;
        for (auto it = row.begin(); it != row.end(); ++it)
            cells << it.key() + QLatin1Char('=') + it.value().toString();
        all << cells.join(QLatin1Char('|'));
    }
    return all;
}

// Reads the items straight from the database and not from the dialog, so that the two can be
// compared.
QJsonArray storedItems(int id)
{
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT FIELDS FROM export WHERE ID = %1").arg(id));
    query.next();
    const QVariant v = query.value(0);
    // FIELDS may hold text or bytes: a new template is stored as text, and the first change to its
    // items stores bytes. Both lead to the same array. Content that is not an object gives an
    // empty one.
    return QJsonDocument::fromJson(v.type() == QVariant::ByteArray ? v.toByteArray() : v.toString().toUtf8())
        .object()
        .value(QStringLiteral("items"))
        .toArray();
}

// Builds an item as the dialog stores it. JSON objects compare by key, so the order of the two
// pairs does not matter.
QJsonObject item(const char *col, const char *tag)
{
    return QJsonObject { { QStringLiteral("col"), QString::fromUtf8(col) },
        { QStringLiteral("tag"), QString::fromUtf8(tag) } };
}

// Types a text into a line edit as the operator does and finishes with Return.
void typeAndReturn(QLineEdit *e, const QString &text)
{
    // Emptied with keys and not with clear(), so that the field sees editing by the user. An empty
    // text then stops here and leaves the field blank before Return.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    // Key by key through the validator; QTest types only ASCII keys, the rest goes in as typed input.
    bool ascii = true;
    // One character above 127 sends the whole text down the second path; keys and insert() are not
    // mixed within one text.
    for (QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        QTest::keyClicks(e, text);
    else
        e->insert(text);
    // A line edit with a validator reports Return only while its content is acceptable. With an
    // empty row number the key does nothing, which editTemplate_data() relies on.
    QTest::keyClick(e, Qt::Key_Return);
}

// Every row of the item table shows the "col" and "tag" of the stored item its first cell names,
// and the rows stand in the order the table's sorting asks for.
void verifyItemTable(ExportDlg &d, int id, int sortColumn, Qt::SortOrder order)
{
    // Read from the database again on each call, so the check compares the screen with what was
    // stored and not with what the test believes was stored.
    const QJsonArray stored = storedItems(id);
    QTableWidget *t = fields(d);
    QCOMPARE(t->rowCount(), stored.size());
    QStringList shownColumn;
    for (int r = 0; r < t->rowCount(); ++r) {
        // The first cell carries the item's position in the stored array. Sorting moves rows on
        // screen but not in the array, so the dialog has to use this number, not the row, when it
        // changes an item.
        const int index = t->item(r, 0)->data(Qt::UserRole).toInt();
        QVERIFY(index >= 0 && index < stored.size());
        const QJsonObject want = stored.at(index).toObject();
        QCOMPARE(t->item(r, 0)->text(), want.value(QStringLiteral("col")).toString());
        QCOMPARE(t->item(r, 1)->text(), want.value(QStringLiteral("tag")).toString());
        // A negative column means that no sorting was asked for, and the rows must then follow the
        // stored order.
        if (sortColumn < 0)
            QCOMPARE(index, r);
        else
            shownColumn << t->item(r, sortColumn)->text();
    }
    QStringList sorted = shownColumn;
    // The shown texts are compared with a sorted copy of themselves. Items with equal texts may
    // stand in either order without failing. Unsorted tables leave both lists empty here.
    std::sort(sorted.begin(), sorted.end(),
        [order](const QString &a, const QString &b) { return order == Qt::AscendingOrder ? a < b : b < a; });
    QCOMPARE(shownColumn, sorted);
}

// The FIELDS column must hold exactly these bytes, stored as a byte value.
void verifyFieldsBytes(int id, const QJsonArray &items, QJsonDocument::JsonFormat format)
{
    // storedRow() puts the storage type before the value, so the "blob:" prefix proves that bytes
    // were stored and not text. QJsonDocument writes keys in a fixed order, which makes an exact
    // comparison possible; the format tells compact output from indented.
    const QVariantMap row = storedRow(QStringLiteral("export"), id);
    const QByteArray want = QJsonDocument(QJsonObject { { QStringLiteral("items"), items } }).toJson(format);
    QCOMPARE(
        row.value(QStringLiteral("FIELDS")).toString(), QStringLiteral("blob:") + QString::fromUtf8(want));
}

} // namespace

// Works on the dialog through its own widgets and compares what it shows with what the export
// table holds. Apart from the database there is no shared state, and init() renews the program
// folder before each data row.
class ExportDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void newTemplate();
    void selectTemplate_data();
    void selectTemplate();
    void editTemplate_data();
    void editTemplate();
    void items_data();
    void items();
    void realInPlaceEditing();
    void deleteTemplate_data();
    void deleteTemplate();
    void templateFile_data();
    void templateFile();
    void failures_data();
    void failures();
    void showExport();
};

// Pins down the dialog as it opens: looks, texts, limits, focus order and the first content of its
// lists. Nothing is changed here, so a failure points to the dialog's construction.
void ExportDlgTest::widgets()
{
    // The forms and templates must be in the database before the dialog is constructed, since it
    // fills its lists then. The returned IDs are compared with the hidden data of the entries
    // below.
    const int f1 = insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    const int f2 = insertForm(QStringLiteral("Диплом"), QString(), QStringLiteral("{}"));
    const int t1 = insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Выпуск") } });
    const int t2 = insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Приём") } });
    ExportDlg d;
    QCOMPARE(d.objectName(), QStringLiteral("ExportDlg"));
    QCOMPARE(d.size(), QSize(714, 620));
    QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(d.styleSheet(), baseStyleSheet + QStringLiteral("\r\n"));
    QCOMPARE(child<QSplitter>(&d, "splitter")->styleSheet(), QStringLiteral(" background: #FFFFFF;"));
    QCOMPARE(child<QSplitter>(&d, "splitter")->orientation(), Qt::Horizontal);

    struct ToolShape
    {
        const char *name, *icon;
    };
    for (const ToolShape &want :
        { ToolShape { "addTmpBtn", ":/res/plus.png" }, ToolShape { "delTmpBtn", ":/res/trash.png" },
            ToolShape { "fldAddBtn", ":/res/plus.png" }, ToolShape { "fldDelBtn", ":/res/minus.png" } }) {
        auto *b = child<QToolButton>(&d, want.name);
        QCOMPARE(b->text(), QString());
        QCOMPARE(b->property("btnRole1").toString(), QStringLiteral("whiteButton"));
        QCOMPARE(b->styleSheet(), QStringLiteral(" background: #FFFFFF; border: 1px solid #7C99FF;"));
        QCOMPARE(b->iconSize(), QSize(32, 32));
        // QIcon has no comparison of its own, so both icons are drawn at the same size and the
        // images compared.
        QCOMPARE(b->icon().pixmap(32).toImage(), QIcon(QString::fromLatin1(want.icon)).pixmap(32).toImage());
    }

    struct TableShape
    {
        QTableWidget *table;
        QStringList headers;
        bool sorting;
    };
    // The items can be sorted by the operator, the templates cannot. This is why the item tests
    // look rows up by stored index while the template tests use row numbers directly.
    for (const TableShape &want : { TableShape { templates(d), { "Шаблон" }, false },
             TableShape { fields(d), { "Колонка", "Метка" }, true } }) {
        QTableWidget *t = want.table;
        QCOMPARE(t->styleSheet(), QString::fromUtf8(tableStyle));
        QCOMPARE(t->columnCount(), want.headers.size());
        for (int c = 0; c < want.headers.size(); ++c)
            QCOMPARE(t->horizontalHeaderItem(c)->text(), want.headers.at(c));
        QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(t->horizontalHeader()->stretchLastSection());
        QVERIFY(t->verticalHeader()->isHidden());
        // Renaming a template and editing an item both happen in the table cell, so double-click
        // has to open the editor.
        QVERIFY(t->editTriggers() & QAbstractItemView::DoubleClicked);
        QCOMPARE(t->isSortingEnabled(), want.sorting);
    }

    auto *label = child<QLabel>(&d, "label");
    QCOMPARE(label->text(), QStringLiteral("Шаблон таблицы для экспорта(.xlsx)"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    for (auto [name, text] : { std::pair { "label_2", "Строки с" }, std::pair { "label_3", "по" },
             std::pair { "label_4", "Формат даты:" }, std::pair { "label_5", "Форма для импорта" } })
        QCOMPARE(child<QLabel>(&d, name)->text(), QString::fromUtf8(text));
    QCOMPARE(edit(d, "tmpPathEdit")->placeholderText(), QStringLiteral("Укажите путь шаблона"));
    auto *fileButton = child<QPushButton>(&d, "tmpFileBtn");
    QCOMPARE(fileButton->text(), QString());
    QVERIFY(!fileButton->isFlat());
    QCOMPARE(fileButton->icon().pixmap(16).toImage(),
        QIcon(QStringLiteral(":/res/arrow_down.png")).pixmap(16).toImage());
    // The range from 1 to 999 is what stops a fourth digit and makes an empty field unacceptable,
    // as editTemplate() shows.
    for (const char *name : { "fromRow", "toRow" }) {
        const auto *validator = qobject_cast<const QIntValidator *>(edit(d, name)->validator());
        QVERIFY(validator);
        QCOMPARE(validator->bottom(), 1);
        QCOMPARE(validator->top(), 999);
    }
    // Without a validator even an empty date format can be stored, and the export then writes
    // empty dates for it.
    QVERIFY(!edit(d, "dateFormat")->validator());

    QCOMPARE(pushButtons(&d, { "importButton", "exportButton", "buttonReject" }),
        (QStringList { "Импорт|accept|click", "Экспорт|accept|click", "Выход|reject|click" }));

    const QStringList tabOrder { "buttonReject", "exportButton", "importButton", "toRow", "fromRow",
        "tmpFileBtn", "tmpPathEdit", "fieldsWidget", "templatesWidget", "fldDelBtn", "fldAddBtn", "delTmpBtn",
        "addTmpBtn" };
    // Follows the focus chain from the exit button and expects the listed widgets in exactly this
    // order.
    QCOMPARE(focusChain(child<QWidget>(&d, "buttonReject"), tabOrder), tabOrder);

    // The document types, none chosen; the templates with their IDs, none selected.
    auto *combo = child<QComboBox>(&d, "formCombo");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Аттестат"));
    QCOMPARE(combo->itemData(0).toInt(), f1);
    QCOMPARE(combo->itemText(1), QStringLiteral("Диплом"));
    QCOMPARE(combo->itemData(1).toInt(), f2);
    // No form is chosen for the operator, although the list has entries.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(rows(templates(d)), (QStringList { "Выпуск", "Приём" }));
    // The IDs stand behind the rows in the order of the names, so a row leads back to its record.
    QCOMPARE(rowData(templates(d)), (QList<int> { t1, t2 }));
    QVERIFY(templates(d)->selectedItems().isEmpty());
    QCOMPARE(fields(d)->rowCount(), 0);
    // With nothing selected the edits are blank. The defaults of a new template appear only when
    // one is added.
    QCOMPARE(edits(d), (QStringList { "", "", "", "" }));

    d.show();
    // focusWidget() is meaningful only for the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // The dialog opens with the focus on the import button, although the exit button begins the
    // focus chain above.
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(&d, "importButton"));
    child<QPushButton>(&d, "buttonReject")->click();
    QCOMPARE(d.result(), int(QDialog::Rejected));
}

void ExportDlgTest::newTemplate()
{
    // This template differs from the defaults in each value on show, so anything carried over into
    // the new one would be seen.
    insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Старый") },
        { QStringLiteral("TEMPLATE"), QStringLiteral("old.xlsx") }, { QStringLiteral("FROM_ROW"), 5 },
        { QStringLiteral("TO_ROW"), 7 }, { QStringLiteral("DATE_FORMAT"), QStringLiteral("yyyy") },
        { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    ExportDlg d;
    templates(d)->setCurrentCell(0, 0);
    QCOMPARE(fields(d)->rowCount(), 1);

    child<QToolButton>(&d, "addTmpBtn")->click();
    QCOMPARE(rows(templates(d)), (QStringList { "Старый", "Новый шаблон" }));
    // The ID behind the new row is the only link to its record, and the rest of the test reads the
    // database through it.
    const int id = templates(d)->item(1, 0)->data(Qt::UserRole).toInt();
    QCOMPARE(templates(d)->currentRow(), 1);
    QCOMPARE(templates(d)->selectedItems(), QList<QTableWidgetItem *> { templates(d)->item(1, 0) });
    // The path is empty, and the rows 2 to 99 and the date format are the starting values. The
    // edits must show them at once, without the row being selected again.
    QCOMPARE(edits(d), (QStringList { "", "2", "99", "dd.MM.yyyy" }));
    QCOMPARE(fields(d)->rowCount(), 0);
    const QVariantMap stored = storedRow(QStringLiteral("export"), id);
    // Values are written as "type:value", so the test also fixes how each column is stored.
    // TEMPLATE is an empty text and not NULL, and FIELDS is still text.
    const QVariantMap expected { { "ID", QVariant(QStringLiteral("integer:%1").arg(id)) },
        { "NAME", "text:Новый шаблон" },
        { "FIELDS", QVariant(QStringLiteral("text:") + QString::fromLatin1(newFields)) },
        { "TYPE", "integer:0" }, { "TEMPLATE", "text:" }, { "FROM_ROW", "integer:2" },
        { "TO_ROW", "integer:99" }, { "DATE_FORMAT", "text:dd.MM.yyyy" } };
    QCOMPARE(stored, expected);

    // The new template is the one the item operations work on.
    child<QToolButton>(&d, "fldAddBtn")->click();
    // The addition replaces the text in FIELDS with bytes. The item gets placeholder texts; its
    // column is no valid reference, so until it is edited the export writes nothing for it.
    verifyFieldsBytes(id, QJsonArray { item("колонка excel", "#TAG") }, QJsonDocument::Compact);
    QCOMPARE(rows(fields(d)), QStringList { "колонка excel|#TAG" });
}

void ExportDlgTest::selectTemplate_data()
{
    QTest::addColumn<QVariant>("fieldsColumn");
    QTest::addColumn<QStringList>("shown");
    // B stands before A on purpose: the rows must come up in stored order, not sorted by column.
    const QString two = itemsText({ { "B", "#LNAME" }, { "A", "Кл. #DOC_GROUP" } });
    const QStringList twoShown { "B|#LNAME", "A|Кл. #DOC_GROUP" };
    QTest::newRow("text") << QVariant(two) << twoShown;
    // The same content as bytes, the form in which the dialog itself stores the items after a
    // change.
    QTest::newRow("bytes") << QVariant(two.toUtf8()) << twoShown;
    QTest::newRow("new template") << QVariant(QString::fromLatin1(newFields)) << QStringList {};
    // Valid JSON, but a list at the top where an object with "items" is expected. It loads as no
    // items, and so does the NULL below.
    QTest::newRow("not an object") << QVariant(QStringLiteral("[{\"col\":\"A\"}]")) << QStringList {};
    QTest::newRow("NULL") << QVariant(QVariant::String) << QStringList {};
}

void ExportDlgTest::selectTemplate()
{
    QFETCH(QVariant, fieldsColumn);
    QFETCH(QStringList, shown);
    // Its single item must be gone once the second template is selected, also when that one has no
    // items to put in its place.
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "Z", "#OLD" } }) } });
    insertTemplate({ { QStringLiteral("FIELDS"), fieldsColumn },
        { QStringLiteral("TEMPLATE"), QStringLiteral("/t/Шаблон.xlsx") }, { QStringLiteral("FROM_ROW"), 3 },
        { QStringLiteral("TO_ROW"), 40 }, { QStringLiteral("DATE_FORMAT"), QStringLiteral("dd/MM/yy") } });
    ExportDlg d;
    // Selecting the first template before the second makes this a change between two loaded
    // templates, not just a first load.
    templates(d)->setCurrentCell(0, 0);
    QCOMPARE(rows(fields(d)), QStringList { "Z|#OLD" });
    templates(d)->setCurrentCell(1, 0);
    QCOMPARE(edits(d), (QStringList { "/t/Шаблон.xlsx", "3", "40", "dd/MM/yy" }));
    QCOMPARE(rows(fields(d)), shown);
    // The hidden numbers are positions in the stored array, so they start from 0 for each
    // template.
    QCOMPARE(rowData(fields(d)), shown.isEmpty() ? QList<int> {} : (QList<int> { 0, 1 }));
    // Loading wrote nothing back.
    QCOMPARE(storedRow(QStringLiteral("export"), templates(d)->item(1, 0)->data(Qt::UserRole).toInt())
                 .value(QStringLiteral("FROM_ROW")),
        QVariant(QStringLiteral("integer:3")));
}

// "action" is a list of steps split at ";", each a widget name and the text for it. "changed"
// names just the columns that should differ afterwards; an empty map means that the record stays
// as it was.
void ExportDlgTest::editTemplate_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantMap>("changed");
    QTest::newRow("date format") << "dateFormat=yyyy-MM-dd"
                                 << QVariantMap { { "DATE_FORMAT", "text:yyyy-MM-dd" } };
    QTest::newRow("date format emptied") << "dateFormat=" << QVariantMap { { "DATE_FORMAT", "text:" } };
    QTest::newRow("first row") << "fromRow=5" << QVariantMap { { "FROM_ROW", "integer:5" } };
    QTest::newRow("last row") << "toRow=120" << QVariantMap { { "TO_ROW", "integer:120" } };
    // The validator refuses a fourth digit, so the typed 1000 stays 100.
    QTest::newRow("last row beyond 999") << "toRow=1000" << QVariantMap { { "TO_ROW", "integer:100" } };
    // Contains Cyrillic letters, so typeAndReturn() inserts it in one go and finishes with the
    // Return key.
    QTest::newRow("path") << "tmpPathEdit=/шаблоны/Выпуск 2024.xlsx"
                          << QVariantMap { { "TEMPLATE", "text:/шаблоны/Выпуск 2024.xlsx" } };
    QTest::newRow("rename in place") << "rename=Выпуск 11" << QVariantMap { { "NAME", "text:Выпуск 11" } };
    // An empty row edit is not acceptable input, so Return stores nothing; a rename then stores 0.
    QTest::newRow("empty first row alone") << "fromRow=" << QVariantMap {};
    // A rename writes the name, the path, both row numbers and the date format together, as the
    // UPDATE text in failures_data() shows. It thus also stores whatever the other edits hold, and
    // an empty row number goes in as 0.
    QTest::newRow("empty first row, then rename")
        << "fromRow=;rename=Х" << QVariantMap { { "FROM_ROW", "integer:0" }, { "NAME", "text:Х" } };
}

void ExportDlgTest::editTemplate()
{
    QFETCH(QString, action);
    QFETCH(QVariantMap, changed);
    // Stands in row 0 so that the edited template is in row 1 and their IDs differ. It must come
    // out unchanged, or an update has hit the wrong record.
    const int other = insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Другой") } });
    const int id = insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Выпуск") },
        { QStringLiteral("TEMPLATE"), QStringLiteral("a.xlsx") },
        { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    const QVariantMap otherBefore = storedRow(QStringLiteral("export"), other);
    // The expected record is the stored one with the changes laid over it, so a column that was
    // altered by mistake is found as well.
    QVariantMap expected = storedRow(QStringLiteral("export"), id);
    for (auto it = changed.begin(); it != changed.end(); ++it)
        expected[it.key()] = it.value();

    ExportDlg d;
    templates(d)->setCurrentCell(1, 0);
    // "fromRow=;rename=Х" gives two steps: the first with an empty text, the second with "Х".
    for (const QString &step : action.split(QLatin1Char(';'))) {
        const QString what = step.section(QLatin1Char('='), 0, 0);
        const QString text = step.section(QLatin1Char('='), 1);
        // Setting the text of the item emits the table's itemChanged, the signal that also follows
        // an edit in the cell. Line edits are typed into instead, because their validators and the
        // Return key are part of the test.
        if (what == QLatin1String("rename"))
            templates(d)->item(1, 0)->setText(text);
        else
            typeAndReturn(edit(d, what.toLatin1().constData()), text);
    }
    QCOMPARE(storedRow(QStringLiteral("export"), id), expected);
    QCOMPARE(storedRow(QStringLiteral("export"), other), otherBefore);
}

void ExportDlgTest::items_data()
{
    // The same changes are made with three row orders. The stored array must come out the same
    // each time, since sorting concerns the view alone.
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<int>("order");
    QTest::newRow("unsorted") << -1 << int(Qt::AscendingOrder);
    QTest::newRow("by Колонка") << 0 << int(Qt::AscendingOrder);
    QTest::newRow("by Метка, descending") << 1 << int(Qt::DescendingOrder);
}

void ExportDlgTest::items()
{
    QFETCH(int, sortColumn);
    QFETCH(int, order);
    const auto sortOrder = Qt::SortOrder(order);
    // Takes row 0, so the template under test sits in row 1 and a mix-up of row and ID would hit
    // this one.
    insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Другой") } });
    const int id = insertTemplate({ { QStringLiteral("FIELDS"),
        itemsText({ { "C", "#LNAME" }, { "A", "#FNAME" }, { "B", "#MNAME" } }) } });
    ExportDlg d;
    QTableWidget *t = fields(d);
    templates(d)->setCurrentCell(1, 0);
    if (sortColumn >= 0)
        t->horizontalHeader()->setSortIndicator(sortColumn, sortOrder); // as a click on the header does
    verifyItemTable(d, id, sortColumn, sortOrder);
    // Finds the row that shows a given stored item, or -1. It has to be called again after each
    // change, because the new text can move the row.
    const auto rowOf = [t](int index) {
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->data(Qt::UserRole).toInt() == index)
                return r;
        }
        return -1;
    };

    // Adding appends the default item and stores compact JSON.
    child<QToolButton>(&d, "fldAddBtn")->click();
    // The new item goes to the end of the stored array, as index 3, wherever the sorting puts its
    // row.
    QJsonArray expected { item("C", "#LNAME"), item("A", "#FNAME"), item("B", "#MNAME"),
        item("колонка excel", "#TAG") };
    verifyFieldsBytes(id, expected, QJsonDocument::Compact);
    verifyItemTable(d, id, sortColumn, sortOrder);

    // Editing stores the typed texts as they are, lower case and blanks included.
    t->setCurrentCell(rowOf(1), 1);
    // rowOf(1) is worked out before the text changes. Sorted by the tag column, the row may move
    // as soon as the text is set, and the change must still reach index 1 in the array.
    t->item(rowOf(1), 1)->setText(QStringLiteral(" #fname, имя "));
    expected.replace(1, item("A", " #fname, имя "));
    verifyFieldsBytes(id, expected, QJsonDocument::Compact);
    verifyItemTable(d, id, sortColumn, sortOrder);
    t->setCurrentCell(rowOf(3), 0);
    // Index 3 is the item added above. Its column text changes and its tag "#TAG" must stay.
    t->item(rowOf(3), 0)->setText(QStringLiteral("aa"));
    expected.replace(3, item("aa", "#TAG"));
    verifyFieldsBytes(id, expected, QJsonDocument::Compact);
    verifyItemTable(d, id, sortColumn, sortOrder);

    // Deleting asks nothing, stores indented JSON and leaves the row of that index current, unselected.
    ModalDriver driver;
    // No answer is queued with the driver, so a question on deleting would be found in
    // unexpected().
    t->setCurrentCell(rowOf(0), 1);
    child<QToolButton>(&d, "fldDelBtn")->click();
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    // The items after the removed one move down by one: A, B and "aa" now have the indexes 0, 1
    // and 2. verifyItemTable() then fails if the rows still carry their old numbers.
    expected.removeAt(0);
    verifyFieldsBytes(id, expected, QJsonDocument::Indented);
    verifyItemTable(d, id, sortColumn, sortOrder);
    // The row comes from the stored index, not from where the item stood. Sorted by column the
    // rows were A, B, C, aa, so C with index 0 was in row 2, yet row 0 is current afterwards.
    QCOMPARE(t->currentRow(), 0);
    QCOMPARE(t->currentColumn(), 0);
    QVERIFY(t->selectionModel()->selectedIndexes().isEmpty());
}

// Uses the cell editor itself instead of setText(), with the table sorted, so that a row moves as
// a result of its own edit.
void ExportDlgTest::realInPlaceEditing()
{
    const int id = insertTemplate(
        { { QStringLiteral("FIELDS"), itemsText({ { "C", "#LNAME" }, { "A", "#FNAME" } }) } });
    ExportDlg d;
    d.show();
    // The editor needs a window that is really on screen to take key presses.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    templates(d)->setCurrentCell(0, 0);
    QTableWidget *t = fields(d);
    t->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    QCOMPARE(rows(t), (QStringList { "A|#FNAME", "C|#LNAME" }));
    // "0" sorts before "A", so the row goes from 1 to 0 when the edit is finished.
    QVERIFY(typeIntoCell(t, 1, 0, QStringLiteral("0"))); // C moves above A
    // In the database the item keeps its place: it was first in the array and still is, with only
    // "col" changed.
    QCOMPARE(storedItems(id), (QJsonArray { item("0", "#LNAME"), item("A", "#FNAME") }));
    QCOMPARE(rows(t), (QStringList { "0|#LNAME", "A|#FNAME" }));
    // Row 1 now shows the other item. The edit must follow the hidden index of that row and leave
    // the item that has just moved alone.
    QVERIFY(typeIntoCell(t, 1, 1, QStringLiteral("#MNAME")));
    QCOMPARE(storedItems(id), (QJsonArray { item("0", "#LNAME"), item("A", "#MNAME") }));
    verifyItemTable(d, id, 0, Qt::AscendingOrder);
}

// "current" is the expected current row, or -1 for none. "shownPath" tells which template's values
// the edits hold afterwards.
void ExportDlgTest::deleteTemplate_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("shownPath");
    QTest::newRow("Нет keeps it") << 3 << 1 << "Нет" << QStringList { "T1", "T2", "T3" } << 1 << "p2";
    // T2 is removed from row 1 and T3 moves into it. The row number stays the same, yet the edits
    // must change from p2 to p3.
    QTest::newRow("middle: the next one moves up and loads")
        << 3 << 1 << "Да" << QStringList { "T1", "T3" } << 1 << "p3";
    QTest::newRow("first") << 3 << 0 << "Да" << QStringList { "T2", "T3" } << 0 << "p2";
    // With no row taking its place nothing is current; the edits keep the deleted one's values.
    QTest::newRow("last of several") << 3 << 2 << "Да" << QStringList { "T1", "T2" } << -1 << "p3";
    QTest::newRow("the only one") << 1 << 0 << "Да" << QStringList {} << -1 << "p1";
}

void ExportDlgTest::deleteTemplate()
{
    QFETCH(int, count);
    QFETCH(int, row);
    QFETCH(QString, answer);
    QFETCH(QStringList, remaining);
    QFETCH(int, current);
    QFETCH(QString, shownPath);
    // Name, path and item column share the number, so from a path such as "p3" the test can tell
    // which name and which item belong with it.
    for (int i = 1; i <= count; ++i)
        insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("T%1").arg(i) },
            { QStringLiteral("TEMPLATE"), QStringLiteral("p%1").arg(i) },
            { QStringLiteral("FIELDS"), itemsText({ { QStringLiteral("C%1").arg(i), "#LNAME" } }) } });
    ExportDlg d;
    templates(d)->setCurrentCell(row, 0);
    ModalDriver driver;
    QString title, text;
    // The title and text are copied while the box is open. The answer is copied into the inner
    // handler, so that it does not depend on the outer one still existing.
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        later([box, answer] { clickButton(box, answer); });
    });
    child<QToolButton>(&d, "delTmpBtn")->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(title, QStringLiteral("Tavril"));
    QCOMPARE(text, QStringLiteral("Удалить шаблон?"));

    QCOMPARE(rows(templates(d)), remaining);
    // The screen and the database are checked separately, because a row could vanish from one and
    // stay in the other.
    QCOMPARE(countRows(QStringLiteral("export")), remaining.size());
    QCOMPARE(templates(d)->currentRow(), current);
    // When a template moves up it must also be selected, not just current, so that the operator
    // sees which one the edits belong to.
    QCOMPARE(templates(d)->selectedItems().size(), current < 0 ? 0 : 1);
    QCOMPARE(edit(d, "tmpPathEdit")->text(), shownPath);
    // "p3" gives "3", and the item table must then show "C3|#LNAME".
    const QString shownNumber = shownPath.mid(1);
    QCOMPARE(rows(fields(d)), QStringList { QStringLiteral("C%1|#LNAME").arg(shownNumber) });

    // A change to the items goes to the template on show, or nowhere when it is gone.
    const QStringList before = dumpExport();
    child<QToolButton>(&d, "fldAddBtn")->click();
    // After the last of three is deleted, the edits still show p3 while T3 is no longer stored, so
    // adding an item must leave the table as it was. After the answer "Нет", T2 is on show and
    // stored, and gets the item.
    const bool shownExists = remaining.contains(QStringLiteral("T") + shownNumber);
    if (shownExists) {
        QSqlQuery query;
        QVERIFY(
            query.exec(QStringLiteral("SELECT FIELDS FROM export WHERE TEMPLATE = 'p%1'").arg(shownNumber)));
        QVERIFY(query.next());
        QVERIFY(query.value(0).toString().contains(QStringLiteral("колонка excel")));
    } else {
        QCOMPARE(dumpExport(), before);
    }
}

void ExportDlgTest::templateFile_data()
{
    QTest::addColumn<bool>("pick");
    QTest::newRow("picked") << true;
    QTest::newRow("cancelled") << false;
}

void ExportDlgTest::templateFile()
{
    QFETCH(bool, pick);
    const int id = insertTemplate({ { QStringLiteral("TEMPLATE"), QStringLiteral("old.xlsx") } });
    // Lies in the templates folder beside the program, the folder in which the file dialog is
    // expected to open.
    const QString picked
        = QCoreApplication::applicationDirPath() + QStringLiteral("/templates/Шаблон выпуска.xlsx");
    // An empty file is enough: the dialog stores the path and this test does not open the
    // workbook.
    QFile file(picked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ExportDlg d;
    templates(d)->setCurrentCell(0, 0);
    ModalDriver driver;
    QStringList seen;
    // An empty path stands for cancelling; the old path must then stay both in the edit and in the
    // database.
    driver.expect<QFileDialog>(chooseFile(&seen, pick ? picked : QString()));
    child<QPushButton>(&d, "tmpFileBtn")->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(seen,
        (QStringList { "Таблица-шаблон(для экспорта)", QCoreApplication::applicationDirPath() + "/templates",
            "Excel Files (*.xlsx *.xls)" }));
    const QString now = pick ? picked : QStringLiteral("old.xlsx");
    QCOMPARE(edit(d, "tmpPathEdit")->text(), now);
    // Picking a file stores its path at once, without Return in the edit. After a cancel the
    // record still holds the old one.
    QCOMPARE(storedRow(QStringLiteral("export"), id).value(QStringLiteral("TEMPLATE")).toString(),
        QStringLiteral("text:") + now);
}

void ExportDlgTest::failures_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("logged"); // "<error>" stands for the driver's text

    // Renaming the table makes each statement that names it fail, so an action stops at its first
    // query.
    const QString gone = QStringLiteral("ALTER TABLE export RENAME TO export_gone");
    // A trigger that aborts one kind of statement. Reading still works, so an action gets as far
    // as its write and fails there, and SQLite undoes the refused statement.
    auto refuse = [](const char *when) {
        return QStringLiteral(
            "CREATE TRIGGER refuse BEFORE %1 ON export BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(QLatin1String(when));
    };
    // Valid JSON that is not an object, put into each template. The read then succeeds, and the
    // action has to stop when it finds no object to change.
    const QString broken = QStringLiteral("UPDATE export SET FIELDS = '[1]'");
    const QStringList select { "Unable to execute select query", "<error>" };

    QTest::newRow("open") << "open" << gone << false << select;
    QTest::newRow("open, forms unreadable")
        << "open" << QStringLiteral("ALTER TABLE forms RENAME TO forms_gone") << false
        << QStringList { "Unable to select from forms query" };
    QTest::newRow("select") << "selChange" << gone << false << select;
    QTest::newRow("add") << "addTemplate" << refuse("INSERT") << false
                         << QStringList { "error insert into export", "refused Unable to fetch row" };
    // Besides the error this failure logs the UPDATE itself, with its placeholders and not the
    // values.
    QTest::newRow("edit") << "editTemplate" << refuse("UPDATE") << false
                          << QStringList { "error update into export", "refused Unable to fetch row",
                                 "UPDATE export SET NAME = :Name, TEMPLATE = :Template, FROM_ROW = :From, "
                                 "TO_ROW = :To, DATE_FORMAT = :DateFormat WHERE ID = :Id" };
    // The one case with a confirmation: the question comes before the delete, so it must be
    // answered for the trigger to be reached.
    QTest::newRow("delete") << "deleteTemplate" << refuse("DELETE") << true
                            << QStringList { "error delete from export ", "refused Unable to fetch row" };
    QTest::newRow("add item, read") << "addField" << gone << false
                                    << QStringList { "Unable to execute select export query", "<error>" };
    QTest::newRow("add item, no object") << "addField" << broken << false << QStringList { "Not an object!" };
    QTest::newRow("add item, write") << "addField" << refuse("UPDATE") << false
                                     << QStringList { "error update template fields",
                                            "refused Unable to fetch row" };
    QTest::newRow("edit item, read") << "editField" << gone << false
                                     << QStringList { "Unable to execute select export query", "<error>" };
    QTest::newRow("edit item, no object")
        << "editField" << broken << false << QStringList { "Not an object!" };
    QTest::newRow("edit item, write")
        << "editField" << refuse("UPDATE") << false
        << QStringList { "error update fields lists", "refused Unable to fetch row" };
    QTest::newRow("delete item, read") << "deleteField" << gone << false
                                       << QStringList { "Unable to execute select fields query", "<error>" };
    QTest::newRow("delete item, no object")
        << "deleteField" << broken << false << QStringList { "not an object!" };
    QTest::newRow("delete item, write")
        << "deleteField" << refuse("UPDATE") << false
        << QStringList { "error update fields items", "refused Unable to fetch row" };
}

void ExportDlgTest::failures()
{
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(bool, confirm);
    QFETCH(QStringList, logged);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("T1") },
        { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" }, { "B", "#FNAME" } }) } });
    insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("T2") } });
    // Opened and filled while the database is still intact, so that the fault meets only the
    // action under test.
    ExportDlg d;
    templates(d)->setCurrentCell(0, 0);
    fields(d)->setCurrentCell(0, 0);
    // The operator's own edit is on screen before it is stored.
    if (action == QLatin1String("editTemplate") || action == QLatin1String("editField")) {
        QTableWidget *t = action == QLatin1String("editTemplate") ? templates(d) : fields(d);
        // With signals blocked the new text appears on screen but nothing is stored. The block
        // ends with this scope, so the signal sent by hand further down gets through.
        const QSignalBlocker blocker(t);
        t->item(0, 0)->setText(QStringLiteral("typed"));
    }
    QVERIFY(QSqlQuery().exec(fault));
    // Taken after the fault, because the fault can itself change the table: one overwrites FIELDS
    // in each row. The later comparison then covers the action alone.
    const QStringList dbBefore = dumpExport();
    // Includes the text placed above, so after a failed edit the operator's typing must still be
    // there.
    const QStringList screenBefore = screen(d);
    ModalDriver driver;
    if (confirm)
        driver.expect<QMessageBox>(
            [](QMessageBox *box) { later([box] { clickButton(box, QStringLiteral("Да")); }); });
    // Starts after the fault, so messages from the preparation are not counted.
    LogCapture log;

    // Opening is tested with a second dialog. The two lists load independently: with the forms
    // unreadable the combo is empty, and with the templates unreadable it still has its one form.
    if (action == QLatin1String("open")) {
        ExportDlg second;
        QCOMPARE(
            child<QComboBox>(&second, "formCombo")->count(), fault.contains(QLatin1String("forms")) ? 0 : 1);
    } else if (action == QLatin1String("selChange")) {
        // The second template cannot be read, so the item table and the edits must go on showing
        // the first.
        templates(d)->setCurrentCell(1, 0);
    } else if (action == QLatin1String("editTemplate")) {
        // Sends the signal that an edit in the cell would have sent, now with the fault in place.
        // The text was already changed, so setting it again would emit nothing useful to the test.
        emit templates(d)->itemChanged(templates(d)->item(0, 0));
    } else if (action == QLatin1String("editField")) {
        emit fields(d)->itemChanged(fields(d)->item(0, 0));
    } else {
        const char *button = action == QLatin1String("addTemplate") ? "addTmpBtn"
            : action == QLatin1String("deleteTemplate")             ? "delTmpBtn"
            : action == QLatin1String("addField")                   ? "fldAddBtn"
                                                                    : "fldDelBtn";
        child<QToolButton>(&d, button)->click();
    }
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));

    QVERIFY(sameLog(ownLines(log), logged));
    QCOMPARE(dumpExport(), dbBefore);
    QCOMPARE(screen(d), screenBefore);
}

// Checks how the main window treats the register around the dialog: sorting off while it is open,
// then sorting back on and the list loaded again.
void ExportDlgTest::showExport()
{
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Петров") } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Сидоров") } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Шаблонов") }, { QStringLiteral("TEMPLATE"), 1 } });
    MainWindow w;
    child<QLineEdit>(&w, "filterNameEdit")->setText(QStringLiteral("Петр"));
    child<QToolButton>(&w, "filterApplyBtn")->click();
    auto *register_ = child<QTableWidget>(&w, "docsWidget");
    // One issued document matches the filter. This is the state that the reload after the dialog
    // has to replace.
    QCOMPARE(register_->rowCount(), 1);
    QAction *exportAction = topAction(&w, QStringLiteral("ЭКСПОРТ\nИМПОРТ"));

    ModalDriver driver;
    QWidget *parent = nullptr;
    bool sortingDuring = true;
    // Runs while the dialog is open, which is the one moment to see its parent and the register's
    // sorting. The captured locals are still there because trigger() has not returned.
    driver.expect<ExportDlg>([&](ExportDlg *dialog) {
        parent = dialog->parentWidget();
        sortingDuring = register_->isSortingEnabled();
        later([dialog] { child<QPushButton>(dialog, "buttonReject")->click(); });
    });
    exportAction->trigger();
    QVERIFY(driver.allHandled());
    QCOMPARE(parent, &w);
    QVERIFY(!sortingDuring);
    QVERIFY(register_->isSortingEnabled());
    // Whatever the dialog did, the register shows every issued document; the filter stays applied.
    QCOMPARE(register_->rowCount(), 2);
    QVERIFY(!w.filterQuery().isEmpty());
}

QTEST_MAIN(ExportDlgTest)
#include "tst_exportdlg.moc"
