// The field table of the document dialogs, on a plain host dialog that owns a
// contentTable: editors by type, writing back, and the Table and Text buttons.

#include "app/helpers.h"
#include "childwidget.h"
#include "model/dbutil.h"
#include "register/fieldtable.h"
#include "register/tavriltablebutton.h"
#include "register/tavriltextbutton.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace testsupport;

// Stands in for DocDialog / NewDocDlg: a dialog with a contentTable and a content object.
class FieldTableHost : public QDialog
{
    Q_OBJECT

public:
    // The table is created with the dialog as parent, so Qt deletes it with the host. It has to
    // exist before setupFieldTable runs, which sets the columns, headers, selection and style that
    // tableLook checks.
    FieldTableHost()
        : contentTable(new QTableWidget(this))
    {
        setupFieldTable(contentTable);
    }
    // Replaces the content and rebuilds the rows from it at once. The stored object then stays the
    // starting point that collected() copies and overlays with what the editors hold.
    void setContent(const QJsonObject &newContent)
    {
        content = newContent;
        buildFieldTable();
    }
    // The leading :: is needed because this member hides the free function of the same name. The
    // SLOT strings are matched by name at run time, so they must be spelled exactly like the
    // private slots below, onTalbeEdit included; a mismatch would still compile and leave the
    // button unconnected.
    void buildFieldTable()
    {
        ::buildFieldTable(contentTable, content, this, SLOT(onTalbeEdit()), SLOT(onTextEdit()));
    }
    // Works on a copy, so content keeps the values the table was built from. textButton depends on
    // this when it compares the old value in content with the new one returned here.
    QJsonObject collected()
    {
        QJsonObject copy = content;
        collectContent(copy, contentTable);
        return copy;
    }

    QTableWidget *contentTable;
    QJsonObject content;

private slots:
    // sender() is meaningful only while a slot runs because of a signal, so it is read here and
    // handed on as the clicked button. The host goes along as the parent for the dialog that
    // opens.
    void onTalbeEdit() { editTableField(sender(), this); }
    void onTextEdit() { editTextField(sender(), this); }
};

namespace {

// What column 1 of a row shows, whatever editor it holds.
QString shown(QTableWidget *table, int row)
{
    // The cell widget is looked at before the item, because a list row holds both: a combo and,
    // under it, an item carrying the list id. Checking the item first would report such a row as
    // an empty "item:".
    QWidget *editor = table->cellWidget(row, 1);
    // The number after the bar is how many entries the combo offers, not the selected index.
    // "combo:вечерняя|2" thus says that the text is shown although the list still has just its two
    // items.
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        return QStringLiteral("combo:") + combo->currentText() + QLatin1Char('|')
            + QString::number(combo->count());
    if (auto *spin = qobject_cast<QSpinBox *>(editor))
        return QStringLiteral("spin:") + QString::number(spin->value());
    if (auto *date = qobject_cast<QDateEdit *>(editor))
        return QStringLiteral("date:") + date->date().toString(Qt::ISODate) + QLatin1Char('|')
            + date->displayFormat();
    if (auto *button = qobject_cast<TavrilTableButton *>(editor))
        return QStringLiteral("table:")
            + QString::fromUtf8(QJsonDocument(button->rows).toJson(QJsonDocument::Compact));
    // The property "text" gives the field's text, which may have several lines. The caption on the
    // button is a different value and is read through QAbstractButton::text() in the tests below.
    if (auto *button = qobject_cast<TavrilTextButton *>(editor))
        return QStringLiteral("text:") + button->property("text").toString();
    if (editor)
        return QStringLiteral("widget");
    // An item with empty text gives "item:", while a cell with neither widget nor item falls
    // through to "none". Tests rely on the difference to tell an empty string field from a row
    // that got no editor.
    if (QTableWidgetItem *item = table->item(row, 1))
        return QStringLiteral("item:") + item->text();
    return QStringLiteral("none");
}

// Each row keeps its tag as user data on the column 0 item, apart from the visible name. The item
// is used without a check, so the table must have one in column 0 of each row.
QStringList columnTags(QTableWidget *table)
{
    QStringList tags;
    for (int r = 0; r < table->rowCount(); ++r)
        tags << table->item(r, 0)->data(Qt::UserRole).toString();
    return tags;
}

// The typeID values are strings here, unlike the numeric type of a field. They decide what a new
// row starts with: tableButton expects "" in the first column and "0" in the second.
const QJsonArray gradeColumns { QJsonObject { { "name", "Предмет" }, { "typeID", "0" } },
    QJsonObject { { "name", "Оценка" }, { "typeID", "2" } } };

// Counts which slot a field button reached.
class ButtonReceiver : public QObject
{
    Q_OBJECT

public:
    // A list rather than a flag, so a click that reached both slots, or one slot twice, would
    // differ from the single expected name.
    QStringList reached;

public slots:
    void onTable() { reached << QStringLiteral("table"); }
    void onText() { reached << QStringLiteral("text"); }
};

} // namespace

// Qt Test pairs each _data slot with the test of the same name and runs the test once per row.
// init() and cleanup() surround each of those runs, so a test may alter or even rename a database
// table without affecting the next.
class FieldTableTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests; a failure here stops the whole run.
    void initTestCase() { QVERIFY(loadBaseStyle()); }
    void init()
    {
        // The folder must be created before the list is inserted. The returned id is compared with
        // 1 because field entries in the tests refer to the list by that literal id.
        QVERIFY(createProgramFolder());
        // List 1 of every test.
        QCOMPARE(insertList("Формы обучения", { "очная", "заочная" }), 1);
    }
    void cleanup() { removeProgramFolder(); }

    void tableLook();
    void rowsInKeyOrder();
    void editorsByType_data();
    void editorsByType();
    void fieldButtons_data();
    void fieldButtons();
    void contentFromTypeCombo_data();
    void contentFromTypeCombo();
    void editsWrittenBack_data();
    void editsWrittenBack();
    void listItemsStored_data();
    void listItemsStored();
    void listQueryFails();
    void badContent_data();
    void badContent();
    void rebuildReplacesRows();
    void textButton_data();
    void textButton();
    void tableButton_data();
    void tableButton();
    void tableButtonWithoutColumns();
    void wrongSender();
};

void FieldTableTest::tableLook()
{
    FieldTableHost host;
    QTableWidget *table = host.contentTable;
    QCOMPARE(table->columnCount(), 2);
    // isHidden() reports an explicit hide. The host is not shown in this test, so isVisible()
    // would be false for the headers in any case and would prove nothing.
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(table->showGrid());
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->columnWidth(0), 224);
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    // The style sheet is compared as exact text, so a change of spacing or property order in
    // setupFieldTable fails here even when the look stays the same.
    QCOMPARE(table->styleSheet(),
        QStringLiteral("background: #F7F8F9;\nfont-family: Roboto;\nfont-style: normal;\n"
                       "font-weight: normal;\nfont-size: 12px;"));
}

void FieldTableTest::rowsInKeyOrder()
{
    FieldTableHost host;
    QJsonObject content;
    // The tags are inserted out of order on purpose: QJsonObject keeps its keys sorted, and the
    // rows must follow that order. By character code "1" comes before "A" and "B", and "_" comes
    // after the capitals, which gives #1, #A, #B, #_X.
    for (const char *tag : { "#B", "#A", "#_X", "#1" })
        content.insert(tag,
            QJsonObject { { "name", QString(QStringLiteral("name of ") + QLatin1String(tag)) }, { "type", 0 },
                { "value", "" } });
    host.setContent(content);
    QCOMPARE(columnTags(host.contentTable), (QStringList { "#1", "#A", "#B", "#_X" }));
    QCOMPARE(host.contentTable->item(1, 0)->text(), QStringLiteral("name of #A"));
    // Row 1 is #A after sorting. Its name cell must be read-only, as the name belongs to the
    // field's definition and only column 1 is for input.
    QVERIFY(!(host.contentTable->item(1, 0)->flags() & Qt::ItemIsEditable));
}

void FieldTableTest::editorsByType_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("shownText");
    // The entry expected after building and collecting with no edit in between. Where it differs
    // from the input, merely opening and saving the table changes the data.
    QTest::addColumn<QJsonObject>("written");
    const QJsonObject rows2 { { "a", 1 } };
    const QJsonArray rows { QJsonArray { "Математика", "5" }, QJsonArray { "Физика", "4" } };

    QTest::newRow("string") << QJsonObject { { "type", 0 }, { "value", "Иванов" } } << "item:Иванов"
                            << QJsonObject { { "type", 0 }, { "value", "Иванов" } };
    // The missing type is treated as 0 for choosing the editor, but it is not added to the entry
    // when written back.
    QTest::newRow("no type reads as string")
        << QJsonObject { { "value", "x" } } << "item:x" << QJsonObject { { "value", "x" } };
    QTest::newRow("code outside 0..5") << QJsonObject { { "type", 9 }, { "value", "y" } } << "item:y"
                                       << QJsonObject { { "type", 9 }, { "value", "y" } };
    // A missing value shows as empty and is then written as an explicit "", so the entry gains a
    // key.
    QTest::newRow("string without value")
        << QJsonObject { { "type", 0 } } << "item:" << QJsonObject { { "type", 0 }, { "value", "" } };
    QTest::newRow("list, value among items")
        << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "заочная" } } << "combo:заочная|2"
        << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "заочная" } };
    // The combo still counts two entries, so a value from outside the list is shown as edit text
    // and is not added to the choices.
    QTest::newRow("list, value outside the list kept as typed")
        << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "вечерняя" } } << "combo:вечерняя|2"
        << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "вечерняя" } };
    QTest::newRow("list without value: empty, list written") << QJsonObject { { "type", 1 },
        { "list", 1 } } << "combo:|2" << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "" } };
    // No list has id 42 here, so the combo has nothing to offer. Both the id and the value still
    // come back unchanged, so a removed list does not cost the document its text.
    QTest::newRow("list that is gone")
        << QJsonObject { { "type", 1 }, { "list", 42 }, { "value", "очная" } } << "combo:очная|0"
        << QJsonObject { { "type", 1 }, { "list", 42 }, { "value", "очная" } };
    // A null list id is read as 0 and written back as the number 0, next to an empty value.
    QTest::newRow("list without list id")
        << QJsonObject { { "type", 1 }, { "list", QJsonValue::Null } } << "combo:|0"
        << QJsonObject { { "type", 1 }, { "list", 0 }, { "value", "" } };
    QTest::newRow("fresh counter: 0, then a number") << QJsonObject { { "type", 2 },
        { "value", "" } } << "spin:0" << QJsonObject { { "type", 2 }, { "value", 0 } };
    QTest::newRow("counter") << QJsonObject { { "type", 2 }, { "value", -5 } } << "spin:-5"
                             << QJsonObject { { "type", 2 }, { "value", -5 } };
    // A JSON string is not converted to a number: "12" reads as 0, and collecting then replaces
    // the text with the number 0.
    QTest::newRow("counter held as text") << QJsonObject { { "type", 2 }, { "value", "12" } } << "spin:0"
                                          << QJsonObject { { "type", 2 }, { "value", 0 } };
    QTest::newRow("date in its format")
        << QJsonObject { { "type", 3 }, { "format", "dd.MM.yyyy" }, { "value", "01.09.2023" } }
        << "date:2023-09-01|dd.MM.yyyy"
        << QJsonObject { { "type", 3 }, { "format", "dd.MM.yyyy" }, { "value", "01.09.2023" } };
    // "2023-09-01" does not parse as dd.MM.yyyy, so the editor stays at QDateEdit's default of 1
    // January 2000. Collecting writes that date in the field's format, replacing the original
    // text.
    QTest::newRow("date not matching its format: 1 January 2000")
        << QJsonObject { { "type", 3 }, { "format", "dd.MM.yyyy" }, { "value", "2023-09-01" } }
        << "date:2000-01-01|dd.MM.yyyy"
        << QJsonObject { { "type", 3 }, { "format", "dd.MM.yyyy" }, { "value", "01.01.2000" } };
    QTest::newRow("date in another format")
        << QJsonObject { { "type", 3 }, { "format", "yyyy/MM/dd" }, { "value", "2024/02/29" } }
        << "date:2024-02-29|yyyy/MM/dd"
        << QJsonObject { { "type", 3 }, { "format", "yyyy/MM/dd" }, { "value", "2024/02/29" } };
    QTest::newRow("table") << QJsonObject { { "type", 4 }, { "columns", gradeColumns }, { "value", rows } }
                           << "table:" + QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))
                           << QJsonObject { { "type", 4 }, { "columns", gradeColumns }, { "value", rows } };
    // An object where an array is expected counts as no rows, and an empty array is written in its
    // place.
    QTest::newRow("table, value not an array") << QJsonObject { { "type", 4 },
        { "value", rows2 } } << "table:[]" << QJsonObject { { "type", 4 }, { "value", QJsonArray() } };
    QTest::newRow("text with line breaks")
        << QJsonObject { { "type", 5 }, { "value", "строка 1\nстрока 2" } } << "text:строка 1\nстрока 2"
        << QJsonObject { { "type", 5 }, { "value", "строка 1\nстрока 2" } };
    // Collecting changes the value inside the existing entry instead of composing a new one, so
    // name, content and extra come through untouched.
    QTest::newRow("unknown keys survive")
        << QJsonObject { { "type", 0 }, { "name", "Поле" }, { "value", "v" }, { "content", gradeColumns },
               { "extra", 1 } }
        << "item:v"
        << QJsonObject { { "type", 0 }, { "name", "Поле" }, { "value", "v" }, { "content", gradeColumns },
               { "extra", 1 } };
}

void FieldTableTest::editorsByType()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, shownText);
    QFETCH(QJsonObject, written);
    FieldTableHost host;
    const QJsonObject other { { "type", 0 }, { "value", "other" } };
    // #F sorts before #Z, so the entry under test is in row 0. The plain string field after it
    // shows that an odd entry does not disturb its neighbour, either when building or when
    // collecting.
    host.setContent({ { "#F", entry }, { "#Z", other } });
    QCOMPARE(host.contentTable->rowCount(), 2);
    QCOMPARE(shown(host.contentTable, 0), shownText);
    const QJsonObject collected = host.collected();
    QCOMPARE(collected.value("#F").toObject(), written);
    QCOMPARE(collected.value("#Z").toObject(), other);
}

void FieldTableTest::editsWrittenBack_data()
{
    QTest::addColumn<QJsonObject>("entry");
    // Held as QJsonValue, not as text, so a counter that came back as the string "-5" would fail
    // against the number -5.
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("counter -5 as a JSON number")
        << QJsonObject { { "type", 2 }, { "value", 3 } } << QJsonValue(-5);
    QTest::newRow("list, typed text")
        << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "очная" } } << QJsonValue("экстернат");
    QTest::newRow("date") << QJsonObject { { "type", 3 }, { "format", "dd.MM.yyyy" },
        { "value", "01.09.2023" } }
                          << QJsonValue("29.02.2024");
    QTest::newRow("string") << QJsonObject { { "type", 0 }, { "value", "a" } }
                            << QJsonValue("O'Brien \"Jr\"");
}

void FieldTableTest::editsWrittenBack()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QJsonValue, value);
    FieldTableHost host;
    host.setContent({ { "#F", entry } });
    // The editor kind is found from the cell itself. A string field has no cell widget, so all
    // casts on the null pointer fail and the last branch edits the item.
    QWidget *editor = host.contentTable->cellWidget(0, 1);
    if (auto *spin = qobject_cast<QSpinBox *>(editor))
        spin->setValue(value.toInt());
    else if (auto *combo = qobject_cast<QComboBox *>(editor))
        combo->setEditText(value.toString());
    else if (auto *date = qobject_cast<QDateEdit *>(editor))
        date->setDate(QDate::fromString(value.toString(), QStringLiteral("dd.MM.yyyy")));
    else
        host.contentTable->item(0, 1)->setText(value.toString());
    const QJsonValue back = host.collected().value("#F").toObject().value("value");
    QCOMPARE(back, value);
    QCOMPARE(back.type(), value.type());
}

void FieldTableTest::listItemsStored_data()
{
    QTest::addColumn<QVariant>("listItemsColumn");
    QTest::addColumn<QStringList>("items");
    // The same JSON is stored once as text and once as UTF-8 bytes, since a database column can
    // return either type. Both must give the same two items.
    const QByteArray json = "{\n    \"items\": [\n        \"очная\",\n        \"заочная\"\n    ]\n}\n";
    QTest::newRow("text") << QVariant(QString::fromUtf8(json)) << QStringList { "очная", "заочная" };
    QTest::newRow("bytes") << QVariant(json) << QStringList { "очная", "заочная" };
    QTest::newRow("not JSON") << QVariant(QStringLiteral("очная, заочная")) << QStringList();
    QTest::newRow("array instead of object") << QVariant(QStringLiteral("[\"очная\"]")) << QStringList();
    QTest::newRow("no items") << QVariant(QStringLiteral("{}")) << QStringList();
    // Entries that are not strings become empty texts and keep their place, so [1,"b"] offers ""
    // and "b" rather than "b" alone.
    QTest::newRow("numbers instead of texts")
        << QVariant(QStringLiteral("{\"items\":[1,\"b\"]}")) << QStringList { "", "b" };
}

void FieldTableTest::listItemsStored()
{
    QFETCH(QVariant, listItemsColumn);
    QFETCH(QStringList, items);
    QSqlQuery update;
    // Overwrites the list that init() inserted. The query names no connection and so uses the
    // default one; it must run before setContent, which is when the list is read.
    update.prepare(QStringLiteral("UPDATE lists SET LIST_ITEMS = :Items WHERE ID = 1"));
    update.bindValue(QStringLiteral(":Items"), listItemsColumn);
    QVERIFY(update.exec());
    FieldTableHost host;
    // "своя" is in none of the tested lists, so the combo must show it with no current entry. That
    // is why index -1 is expected below together with a non-empty text.
    host.setContent({ { "#L", QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "своя" } } } });
    auto *combo = qobject_cast<QComboBox *>(host.contentTable->cellWidget(0, 1));
    QVERIFY(combo);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    QCOMPARE(offered, items);
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->currentText(), QStringLiteral("своя"));
    QCOMPARE(combo->styleSheet(), QStringLiteral("border: none"));
    // The item under the combo carries the list id as user data, and its own text stays empty.
    QCOMPARE(host.contentTable->item(0, 1)->data(Qt::UserRole).toInt(), 1);
    QVERIFY(host.contentTable->item(0, 1)->text().isEmpty());
}

void FieldTableTest::listQueryFails()
{
    // Renaming the table makes the list query itself fail, unlike a list id that is merely absent,
    // which gives an empty combo.
    QVERIFY(runSql(QStringLiteral("ALTER TABLE lists RENAME TO lists_gone;")));
    const QJsonObject listEntry { { "type", 1 }, { "list", 1 }, { "value", "очная" }, { "name", "Форма" } };
    const QJsonObject stringEntry { { "type", 0 }, { "value", "s" } };
    FieldTableHost host;
    // Must exist before setContent, or the messages logged while building would be missed.
    LogCapture log;
    host.setContent({ { "#A", listEntry }, { "#B", stringEntry } });
    const QStringList lines = log.lines();
    // The message is followed by the text of the failed query. The bound is checked before the
    // next line is read, so a missing query text fails the test instead of reading past the end.
    const int at = lines.indexOf(QStringLiteral("Unable to select from lists query"));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    QVERIFY(at + 1 < lines.size());
    QVERIFY(lines.at(at + 1).contains(QLatin1String("FROM lists")));
    QCOMPARE(host.contentTable->rowCount(), 2);
    QCOMPARE(host.contentTable->item(0, 0)->text(), QStringLiteral("Форма"));
    // The failed row keeps its name but gets neither combo nor item, and building goes on with the
    // next row.
    QCOMPARE(shown(host.contentTable, 0), QStringLiteral("none"));
    QCOMPARE(shown(host.contentTable, 1), QStringLiteral("item:s"));
    // With no editor to read, collecting must leave the entry as it was. Otherwise a passing
    // database error would wipe "очная" on the next save.
    QCOMPARE(host.collected(), host.content);
}

void FieldTableTest::badContent_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("shownTexts");
    // Content whose top level is not a JSON object gives no rows at all, whether or not it parses.
    QTest::newRow("not JSON") << "#A=1" << QStringList();
    QTest::newRow("array instead of object") << "[{\"type\":0}]" << QStringList();
    QTest::newRow("number") << "7" << QStringList();
    // The keys are good but their values are not objects, so each is read as an entry with no type
    // and no value: an empty string field.
    QTest::newRow("entries that are no objects")
        << "{\"#A\": 5, \"#B\": \"x\", \"#C\": [1]}" << QStringList { "item:", "item:", "item:" };
    // Values of the wrong JSON type count as missing. The number 20240101 is not read as a date,
    // so the editor shows its default of 1 January 2000.
    QTest::newRow("numbers where texts are expected")
        << "{\"#A\": {\"type\": 0, \"value\": 12, \"name\": 3}, \"#D\": {\"type\": 3, \"format\": "
           "\"dd.MM.yyyy\", \"value\": 20240101},"
           " \"#T\": {\"type\": 5, \"value\": 1}, \"#X\": {\"type\": 4, \"columns\": 3, \"value\": \"r\"}}"
        << QStringList { "item:", "date:2000-01-01|dd.MM.yyyy", "text:", "table:[]" };
}

void FieldTableTest::badContent()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, shownTexts);
    // The text goes through the database and columnJsonObject, so the table gets what a stored
    // document would give it, not an object built by hand.
    const int id = insertDoc({ { "CONTENT", stored } });
    QSqlQuery select;
    select.prepare(QStringLiteral("SELECT CONTENT FROM docs WHERE ID = :Id"));
    select.bindValue(QStringLiteral(":Id"), id);
    QVERIFY(select.exec() && select.next());
    FieldTableHost host;
    host.setContent(columnJsonObject(select.value(0)));
    QStringList texts;
    for (int r = 0; r < host.contentTable->rowCount(); ++r)
        texts << shown(host.contentTable, r);
    QCOMPARE(texts, shownTexts);
    host.collected();
    // Collecting works in memory, so the stored text must still be there unchanged. Single quotes
    // are doubled because the text is placed inside an SQL literal.
    QCOMPARE(countRows("docs", QStringLiteral("CONTENT = '%1'").arg(QString(stored).replace('\'', "''"))), 1);
}

void FieldTableTest::rebuildReplacesRows()
{
    FieldTableHost host;
    host.setContent({ { "#T", QJsonObject { { "type", 5 }, { "value", "old" } } },
        { "#N", QJsonObject { { "type", 2 }, { "value", 1 } } } });
    host.setContent({ { "#U", QJsonObject { { "type", 5 }, { "value", "new" } } } });
    // Qt views release replaced cell widgets through deleteLater, so they live on until their
    // delete events are handled. Without this call the old button and spin box could still be
    // found as children of the table.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(host.contentTable->rowCount(), 1);
    const auto buttons = host.contentTable->findChildren<TavrilTextButton *>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text, QStringLiteral("new"));
    QVERIFY(host.contentTable->findChildren<QSpinBox *>().isEmpty());
}

void FieldTableTest::textButton_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    // The text comes back with plain \n: QTextEdit turns "\r\n" into one paragraph break and
    // toPlainText() returns it as "\n".
    QTest::newRow("accepted") << true << "первая\nвторая"
                              << "новый\r\nтекст"
                              << "новый\nтекст";
    QTest::newRow("cancelled") << false << "первая\nвторая"
                               << "новый"
                               << "первая\nвторая";
    // A null QString means that nothing is typed at all, which is distinct from typing an empty
    // text.
    QTest::newRow("empty, accepted unchanged") << true << "" << QString() << "";
}

void FieldTableTest::textButton()
{
    QFETCH(bool, accept);
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    FieldTableHost host;
    host.setContent(
        { { "#T", QJsonObject { { "type", 5 }, { "name", "Примечание" }, { "value", before } } } });
    auto *button = qobject_cast<TavrilTextButton *>(host.contentTable->cellWidget(0, 1));
    QVERIFY(button);
    // The qualified call is needed because the button class has its own text member, which hides
    // the caption's getter.
    QCOMPARE(button->QAbstractButton::text(), QStringLiteral("Изменить"));
    QCOMPARE(button->property("text").toString(), before);

    ModalDriver driver;
    QString opened;
    QWidget *parent = nullptr;
    // Registered before the click, because the click does not return until the modal dialog is
    // closed. The lambda plays the user: it notes the parent and the opening text, types if asked
    // to, and presses one of the two buttons.
    driver.expect<QDialog>([&](QDialog *dialog) {
        parent = dialog->parentWidget();
        auto *edit = child<QTextEdit>(dialog, "textEdit");
        opened = edit->toPlainText();
        if (!typed.isNull())
            edit->setPlainText(typed);
        child<QPushButton>(dialog, accept ? "buttonAccept" : "buttonReject")->click();
    });
    button->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(opened, before);
    QCOMPARE(parent, static_cast<QWidget *>(&host));
    // After a cancel this must still be the old text, so the button takes over the dialog's text
    // on accept alone. The caption stays the same in both cases.
    QCOMPARE(button->property("text").toString(), after);
    QCOMPARE(button->QAbstractButton::text(), QStringLiteral("Изменить"));
    QCOMPARE(host.collected().value("#T").toObject().value("value").toString(), after);
    // The content itself changes only when the table is collected.
    QCOMPARE(host.content.value("#T").toObject().value("value").toString(), before);
}

void FieldTableTest::tableButton_data()
{
    QTest::addColumn<bool>("accept");
    // The test adds a row in both cases. Two rows become three on accept, and on cancel the added
    // one is dropped.
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("accepted: a row added") << true << 3;
    QTest::newRow("cancelled: rows kept") << false << 2;
}

void FieldTableTest::tableButton()
{
    QFETCH(bool, accept);
    QFETCH(int, rowsAfter);
    const QJsonArray rows { QJsonArray { "Математика", "5" }, QJsonArray { "Физика", "4" } };
    FieldTableHost host;
    host.setContent(
        { { "#G", QJsonObject { { "type", 4 }, { "columns", gradeColumns }, { "value", rows } } } });
    auto *button = qobject_cast<TavrilTableButton *>(host.contentTable->cellWidget(0, 1));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Изменить"));
    QCOMPARE(button->columns, gradeColumns);

    ModalDriver driver;
    int shownRows = -1;
    driver.expect<QDialog>([&](QDialog *dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("TableMemoDialog"));
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget *>(&host));
        // Counted before the add button is pressed, so the 2 expected below shows that the dialog
        // opened with the button's own rows.
        shownRows = child<QTableWidget>(dialog, "tableWidget")->rowCount();
        child<QToolButton>(dialog, "buttonAddRow")->click();
        child<QPushButton>(dialog, accept ? "buttonAccept" : "buttonReject")->click();
    });
    button->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(shownRows, 2);
    QCOMPARE(button->rows.size(), rowsAfter);
    QCOMPARE(button->rows.at(0), rows.at(0));
    // Index 2 exists only after an accept. The new row has one cell for each column: "" for the
    // text column and "0" for the number column.
    if (accept)
        QCOMPARE(button->rows.at(2), QJsonValue(QJsonArray { "", "0" }));
    QCOMPARE(host.collected().value("#G").toObject().value("value").toArray(), button->rows);
    QCOMPARE(host.collected().value("#G").toObject().value("columns").toArray(), gradeColumns);
}

// With no columns the user gets an error message, yet the editor still opens. Accepting it leaves
// the button without rows, so the single row holding "x" is gone.
void FieldTableTest::tableButtonWithoutColumns()
{
    FieldTableHost host;
    host.setContent(
        { { "#G", QJsonObject { { "type", 4 }, { "value", QJsonArray { QJsonArray { "x" } } } } } });
    auto *button = qobject_cast<TavrilTableButton *>(host.contentTable->cellWidget(0, 1));
    QVERIFY(button);
    ModalDriver driver;
    QString title, text;
    driver.expectMessageBox(&title, &text);
    // Set from inside the lambda by the dialog's object name, so the check below proves that the
    // table editor was the window that opened and not some other dialog.
    bool editorOpened = false;
    driver.expect<QDialog>([&](QDialog *dialog) {
        editorOpened = dialog->objectName() == QLatin1String("TableMemoDialog");
        child<QPushButton>(dialog, "buttonAccept")->click();
    });
    button->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QCOMPARE(text, QStringLiteral("В таблице нет полей"));
    QVERIFY(editorOpened);
    QCOMPARE(button->rows, QJsonArray());
}

void FieldTableTest::wrongSender()
{
    // Neither a plain push button nor a null sender is a field button. Both functions must return
    // false, open no window and leave the caption alone.
    QPushButton plain;
    plain.setText(QStringLiteral("caption"));
    ModalDriver driver;
    QVERIFY(!editTableField(&plain, nullptr));
    QVERIFY(!editTextField(&plain, nullptr));
    QVERIFY(!editTableField(nullptr, nullptr));
    QVERIFY(!editTextField(nullptr, nullptr));
    QCOMPARE(plain.text(), QStringLiteral("caption"));
    QCOMPARE(driver.handledCount(), 0);
    QVERIFY(driver.unexpected().isEmpty());
}

void FieldTableTest::fieldButtons_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("shows"); // as shown() reads column 1; "none" when nothing was put
    // An empty string also means that no button is expected: the test derives the expected return
    // value from it.
    QTest::addColumn<QString>("reached"); // the slot a click reaches

    const QJsonArray rows { QJsonArray { "Химия", "5" } };
    QTest::newRow("Table") << QJsonObject { { "type", 4 }, { "columns", gradeColumns }, { "value", rows } }
                           << R"(table:[["Химия","5"]])"
                           << "table";
    QTest::newRow("Table without rows")
        << QJsonObject { { "type", 4 }, { "columns", gradeColumns } } << "table:[]"
        << "table";
    QTest::newRow("Text") << QJsonObject { { "type", 5 }, { "value", "строка 1\nстрока 2" } }
                          << "text:строка 1\nстрока 2"
                          << "text";
    // Types other than Table and Text are left to the caller. putFieldButton returns false and
    // puts neither widget nor item in the cell, hence "none".
    QTest::newRow("String") << QJsonObject { { "type", 0 }, { "value", "x" } } << "none"
                            << "";
    QTest::newRow("List") << QJsonObject { { "type", 1 }, { "list", 1 }, { "value", "x" } } << "none"
                          << "";
    QTest::newRow("Counter") << QJsonObject { { "type", 2 }, { "value", 3 } } << "none"
                             << "";
    QTest::newRow("Date") << QJsonObject { { "type", 3 }, { "value", "01.02.2024" } } << "none"
                          << "";
    QTest::newRow("unknown type") << QJsonObject { { "type", 9 }, { "value", "x" } } << "none"
                                  << "";
}

// The one step both the field table and the register's panel use for Table and Text fields.
void FieldTableTest::fieldButtons()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, shows);
    QFETCH(QString, reached);
    QTableWidget table(1, 2);
    ButtonReceiver receiver;
    // The caption is the caller's choice, here "Просмотр" where the field table uses "Изменить".
    // Both slots are passed, and the entry's type decides which of them the button is connected
    // to.
    const bool put = putFieldButton(
        &table, 0, entry, QStringLiteral("Просмотр"), &receiver, SLOT(onTable()), SLOT(onText()));
    QCOMPARE(put, !reached.isEmpty());
    QCOMPARE(shown(&table, 0), shows);
    if (!put)
        return;
    auto *button = qobject_cast<QPushButton *>(table.cellWidget(0, 1));
    QVERIFY(button);
    QCOMPARE(button->QAbstractButton::text(), QStringLiteral("Просмотр"));
    if (auto *tableButton = qobject_cast<TavrilTableButton *>(button))
        QCOMPARE(tableButton->columns, gradeColumns);
    button->click();
    // One click must give exactly one name, so a button connected to both slots or connected twice
    // fails.
    QCOMPARE(receiver.reached, QStringList { reached });
}

void FieldTableTest::contentFromTypeCombo_data()
{
    QTest::addColumn<int>("current"); // the combo's current index; -1 for none
    QTest::addColumn<bool>("built");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("first type") << 0 << true << QStringList { "#A" };
    QTest::newRow("second type") << 1 << true << QStringList { "#B1", "#B2" };
    // With no current item there is no forms ID to look up. The content must then stay as it was,
    // #KEEP included, whereas a successful build replaces it and #KEEP disappears.
    QTest::newRow("no current item") << -1 << false << QStringList { "#KEEP" };
}

// The dialogs' form of building content: the type combo's current item data is the forms ID.
void FieldTableTest::contentFromTypeCombo()
{
    QFETCH(int, current);
    QFETCH(bool, built);
    QFETCH(QStringList, keys);
    QComboBox combo;
    // The id returned by insertForm becomes the item's data, which ties the visible type name to
    // its form.
    combo.addItem(QStringLiteral("Аттестат"),
        insertForm(QStringLiteral("A"), QString(), QStringLiteral(R"({"fields":[{"type":0,"tag":"#A"}]})")));
    combo.addItem(QStringLiteral("Диплом"),
        insertForm(QStringLiteral("B"), QString(),
            QStringLiteral(R"({"fields":[{"type":0,"tag":"#B1"},{"type":5,"tag":"#B2"}]})")));
    // Adding the first item to an empty combo makes it current, so index -1 has to be set
    // explicitly after both items are in.
    combo.setCurrentIndex(current);
    QJsonObject content { { "#KEEP", QJsonObject { { "type", 0 } } } };
    LogCapture log;
    QCOMPARE(buildDocumentContent(&combo, content), built);
    QCOMPARE(content.keys(), keys);
    // The log entry must appear exactly when building fails, so a successful build may not log it
    // either.
    QCOMPARE(log.contains(QStringLiteral("Unable to select from forms query")), !built);
}

// Creates the QApplication that the widgets need and runs the test slots. The .moc include after
// it is required because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(FieldTableTest)
#include "tst_fieldtable.moc"
