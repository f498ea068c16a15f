// The register window: its construction, filter bar and failure behaviour.

#include "app/globals.h"
#include "childwidget.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace testsupport;

// Drives the real register window through its child widgets, found by object name, and reads the
// results back as table text. A test first inserts its rows and then constructs the window,
// because construction is what loads the forms and documents. From there it sets filter fields,
// clicks the apply button and compares a column, or the kept filter query, with what it expects.
// The type names and base style sheet live in globals shared with the window, so some checks look
// there as well as in the widgets.
class RegisterTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so rows inserted by one case cannot
    // reach the next. A failed QVERIFY here makes Qt Test skip the test function.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void constructionState();
    void toolBars();
    void rowsShowIssuedDocumentsOnly();
    void nameFilter_data();
    void nameFilter();
    void groupFilterIsLike();
    void dateRange_data();
    void dateRange();
    void typeFilterAndFormNames();
    void applyOnEmptyBarSetsQuery();
    void resetKeepsLastAppliedQuery();
    void sortSurvivesFilter();
    void failingDocsStatementLeavesRegisterEmpty();
    void failingFormsStatementKeepsTypes();

private:
    // Reads the cells from top to bottom as displayed, so the result reflects the current sort
    // order. The window has to put an item in every cell, even for an empty value: a missing one
    // would be a null pointer here.
    static QStringList column(MainWindow &w, int col)
    {
        auto *table = child<QTableWidget>(&w, "docsWidget");
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r)
            texts << table->item(r, col)->text();
        return texts;
    }
    // The click runs its connected slots before returning, so the table can be read straight after
    // this call.
    static void apply(MainWindow &w) { child<QToolButton>(&w, "filterApplyBtn")->click(); }
};

void RegisterTest::constructionState()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Tavril v1.1.1.1 [64 bit]"));
    QCOMPARE(w.size(), QSize(1300, 746));
    // The shared sheet comes first, then a line break, then the window's own rules. In a style
    // sheet a later rule of equal weight wins, so this order lets the window override the base.
    QVERIFY(w.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    // Index -1 means no type is chosen, which a combo box does not give by itself once items are
    // added.
    QCOMPARE(child<QComboBox>(&w, "filterTypeCmb")->currentIndex(), -1);
    const QDate today = QDate::currentDate();
    // The starting range runs from 1 January of the current year up to today.
    QCOMPARE(child<QDateEdit>(&w, "fromDate")->date(), QDate(today.year(), 1, 1));
    QCOMPARE(child<QDateEdit>(&w, "toDate")->date(), today);
    QCOMPARE(child<QDateEdit>(&w, "toDate")->displayFormat(), QStringLiteral("dd-MM-yyyy"));
    QCOMPARE(
        child<QToolButton>(&w, "filterApplyBtn")->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(
        child<QToolButton>(&w, "filterResetBtn")->property("btnRole1").toString(), QStringLiteral("clear"));
    auto *docs = child<QTableWidget>(&w, "docsWidget");
    QCOMPARE(docs->columnCount(), 4);
    QCOMPARE(docs->horizontalHeaderItem(3)->text(), QStringLiteral("Дата выдачи"));
    QCOMPARE(docs->columnWidth(0), 400);
    QCOMPARE(docs->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(docs->isSortingEnabled());
    auto *content = child<QTableWidget>(&w, "contentWidget");
    QCOMPARE(content->columnCount(), 2);
    QCOMPARE(content->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!content->isSortingEnabled());
    QCOMPARE(child<QMenu>(&w, "menu")->title(), QStringLiteral("Настройки"));
}

void RegisterTest::toolBars()
{
    MainWindow w;
    // A separator is written as "|", so one list comparison covers the texts, their order and the
    // grouping. The line breaks inside the captions are part of the expected text.
    auto texts = [&](const char *name) {
        QStringList list;
        for (QAction *a : child<QToolBar>(&w, name)->actions())
            list << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return list;
    };
    QCOMPARE(texts("toolBar"),
        (QStringList { "СОЗДАТЬ ДОКУМЕНТ", "СОЗДАТЬ КОПИЮ\nДОКУМЕНТА", "РЕДАКТИРОВАТЬ\nДОКУМЕНТ", "ПЕЧАТЬ",
            "УДАЛИТЬ ДОКУМЕНТ" }));
    QCOMPARE(texts("toolBarTop"),
        (QStringList {
            "ФОРМЫ", "БЛАНКИ", "ЭКСПОРТ\nИМПОРТ", "|", "СОХРАНИТЬ\nВ АРХИВ", "ЗАГРУЗИТЬ\nИЗ АРХИВА" }));
    QCOMPARE(w.toolBarArea(child<QToolBar>(&w, "toolBar")), Qt::BottomToolBarArea);
    QCOMPARE(w.toolBarArea(child<QToolBar>(&w, "toolBarTop")), Qt::TopToolBarArea);
    QCOMPARE(child<QToolBar>(&w, "toolBar")->iconSize(), QSize(40, 40));
}

// Four documents go in and two come out: rows with TEMPLATE 1 or 2 are left out, while a document
// whose type has no form is still listed.
void RegisterTest::rowsShowIssuedDocumentsOnly()
{
    const int type
        = insertForm(QStringLiteral("Аттестат"), QStringLiteral("Аттестат полный"), QStringLiteral("{}"));
    const int id = insertDoc({ { "LNAME", "Петров" }, { "FNAME", "" }, { "MNAME", "Ильич" },
        { "DOC_GROUP", "11А" }, { "DOC_TYPE", type }, { "ISSUE_DATE", "2024-06-01" } });
    insertDoc({ { "LNAME", "Шаблонов" }, { "TEMPLATE", 1 }, { "TEMPLATE_NAME", "t1" } });
    insertDoc({ { "LNAME", "Шаблонов2" }, { "TEMPLATE", 2 } });
    insertDoc({ { "LNAME", "Безтипов" }, { "DOC_TYPE", 999 } });
    MainWindow w;
    auto *docs = child<QTableWidget>(&w, "docsWidget");
    QCOMPARE(docs->rowCount(), 2);
    // The three name parts are joined with single spaces even when one is empty, so the missing
    // first name leaves two spaces between surname and middle name.
    QCOMPARE(docs->item(0, 0)->text(), QStringLiteral("Петров  Ильич"));
    // The document id travels in the first cell's user data, so it stays with its row when the
    // table is sorted.
    QCOMPARE(docs->item(0, 0)->data(Qt::UserRole).toInt(), id);
    QCOMPARE(docs->item(0, 1)->text(), QStringLiteral("11А"));
    QCOMPARE(docs->item(0, 2)->text(), QStringLiteral("Аттестат"));
    QCOMPARE(docs->item(0, 3)->text(), QStringLiteral("2024-06-01"));
    QCOMPARE(docs->item(1, 2)->text(), QString());
    // Reading a QMap with the non-const [] operator inserts a missing key, so looking up type 999
    // that way would add a blank entry to the global map.
    QVERIFY(!formNames.contains(999));
    QCOMPARE(docs->currentRow(), 0);
    // Either the cell itself or the whole table may refuse editing; one of the two is enough.
    QVERIFY(!(docs->item(0, 0)->flags() & Qt::ItemIsEditable)
        || docs->editTriggers() == QAbstractItemView::NoEditTriggers);
}

// The cases follow SQLite's LIKE, which ignores case for ASCII letters only. That is why "smith"
// finds Smith while "иванов" does not find Иванов. The characters % and _ in the filter act as
// wildcards and are not escaped.
void RegisterTest::nameFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("latin case ignored") << "smith" << QStringList { "Smith" };
    QTest::newRow("cyrillic case kept") << "иванов" << QStringList {};
    QTest::newRow("cyrillic exact case") << "Иван" << QStringList { "Иванов" };
    QTest::newRow("percent wildcard") << "S%h" << QStringList { "Smith" };
    QTest::newRow("underscore wildcard") << "Ив_нов" << QStringList { "Иванов" };
    // Every displayed name contains spaces between its parts, so a match on the joined name would
    // return all four rows. One result shows that the surname itself is what gets compared.
    QTest::newRow("one space") << " " << QStringList { "Мамин Сибиряк" };
    // The quote would end a string literal if the filter were pasted into the SQL text, so it has
    // to arrive as a bound value.
    QTest::newRow("apostrophe") << "O'" << QStringList { "O'Brien" };
}

void RegisterTest::nameFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, found);
    for (const char *surname : { "Smith", "Иванов", "Мамин Сибиряк", "O'Brien" })
        insertDoc({ { "LNAME", QString::fromUtf8(surname) }, { "FNAME", "А" }, { "MNAME", "Б" } });
    // This surname matches both "smith" and "S%h", but as a template the row must stay out of the
    // results.
    insertDoc({ { "LNAME", "Smithson" }, { "FNAME", "x" }, { "TEMPLATE", 1 } });
    MainWindow w;
    child<QLineEdit>(&w, "filterNameEdit")->setText(filter);
    apply(w);
    QStringList surnames;
    // The suffix is four characters: "Smith А Б" has nine, and the first five give "Smith".
    for (const QString &name : column(w, 0))
        surnames << name.left(name.size() - 4); // drop " А Б"
    QCOMPARE(surnames, found);
}

// The group filter matches anywhere in the text. With "1_", "11A" fits because a 1 is followed by
// another character with more text after it, and "10" fits exactly; "9b" has no 1. A pattern tied
// to both ends would find "10" alone.
void RegisterTest::groupFilterIsLike()
{
    insertDoc({ { "DOC_GROUP", "11A" } });
    insertDoc({ { "DOC_GROUP", "9b" } });
    insertDoc({ { "DOC_GROUP", "10" } });
    MainWindow w;
    child<QLineEdit>(&w, "filterGroupEdit")->setText(QStringLiteral("1_"));
    apply(w);
    QCOMPARE(column(w, 1), (QStringList { "11A", "10" }));
    // 9b was not among the rows just shown, so finding it proves that a new filter searches the
    // whole table rather than the previous result.
    child<QLineEdit>(&w, "filterGroupEdit")->setText(QStringLiteral("B"));
    apply(w);
    QCOMPARE(column(w, 1), QStringList { "9b" });
}

// Both limits belong to the range. A start later than the end gives an empty result; the two dates
// are not swapped.
void RegisterTest::dateRange_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("one day") << QDate(2024, 6, 20) << QDate(2024, 6, 20) << QStringList { "2024-06-20" };
    QTest::newRow("both ends") << QDate(2024, 6, 19) << QDate(2024, 6, 21)
                               << QStringList { "2024-06-19", "2024-06-20", "2024-06-21" };
    QTest::newRow("from after to") << QDate(2024, 6, 21) << QDate(2024, 6, 19) << QStringList {};
}

void RegisterTest::dateRange()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, found);
    // The 18th and 22nd lie one day outside the widest range, so a limit that is off by one day
    // shows up at either end.
    for (const char *date : { "2024-06-18", "2024-06-19", "2024-06-20", "2024-06-21", "2024-06-22" })
        insertDoc({ { "ISSUE_DATE", QString::fromLatin1(date) } });
    MainWindow w;
    child<QDateEdit>(&w, "fromDate")->setDate(from);
    child<QDateEdit>(&w, "toDate")->setDate(to);
    apply(w);
    QCOMPARE(column(w, 3).size(), 5); // the unticked check box ignores the dates
    child<QCheckBox>(&w, "dateCheck")->setChecked(true);
    apply(w);
    QCOMPARE(column(w, 3), found);
}

void RegisterTest::typeFilterAndFormNames()
{
    const int a = insertForm(QStringLiteral("A"), QString(), QStringLiteral("{}"));
    const int b = insertForm(QStringLiteral("B"), QString(), QStringLiteral("{}"));
    insertDoc({ { "DOC_TYPE", a }, { "LNAME", "Альфа" } });
    insertDoc({ { "DOC_TYPE", b }, { "LNAME", "Бета" } });
    MainWindow w;
    // Comparing the whole map also catches names left over from an earlier test, since the map is
    // global.
    QCOMPARE(formNames, (QMap<int, QString> { { a, "A" }, { b, "B" } }));
    auto *combo = child<QComboBox>(&w, "filterTypeCmb");
    QCOMPARE(combo->count(), 2);
    // The item data holds the form id, which is what the filter needs; the visible text is just
    // the name.
    QCOMPARE(combo->itemData(1).toInt(), b);
    combo->setCurrentIndex(1);
    QCOMPARE(column(w, 2).size(), 2); // nothing happens until applied
    apply(w);
    QCOMPARE(column(w, 2), QStringList { "B" });
    // Only the type was set, so exactly one value is bound, and it is the id rather than the
    // form's name.
    QCOMPARE(w.filterQuery().values.size(), 1);
    QCOMPARE(w.filterQuery().values.first().second, QVariant(b));
}

// An unused query and an applied query without conditions are different states: the first is
// empty, the second has text but no bound values, although both show the same rows.
void RegisterTest::applyOnEmptyBarSetsQuery()
{
    insertDoc({ { "LNAME", "Первый" } });
    insertDoc({ { "LNAME", "Второй" } });
    MainWindow w;
    QVERIFY(w.filterQuery().isEmpty());
    const QStringList before = column(w, 0);
    apply(w);
    QVERIFY(!w.filterQuery().isEmpty());
    QVERIFY(w.filterQuery().values.isEmpty());
    QCOMPARE(column(w, 0), before);
    // The kept query returns every column of docs in table order.
    QSqlQuery query;
    QVERIFY(w.filterQuery().exec(query));
    // With 15 columns the last index is 14, so a column added, dropped or moved to the end of docs
    // makes one of these checks fail.
    QCOMPARE(query.record().count(), 15);
    QCOMPARE(query.record().fieldName(14), QStringLiteral("CONTENT"));
}

// Reset clears the filter fields and lists all documents again, yet the kept query stays the one
// last applied. Code that uses filterQuery after a reset therefore still works with the narrower
// selection.
void RegisterTest::resetKeepsLastAppliedQuery()
{
    insertDoc({ { "LNAME", "Smith" } });
    insertDoc({ { "LNAME", "Jones" } });
    MainWindow w;
    child<QLineEdit>(&w, "filterNameEdit")->setText(QStringLiteral("smi"));
    child<QCheckBox>(&w, "dateCheck")->setChecked(true);
    child<QDateEdit>(&w, "fromDate")->setDate(QDate(2000, 1, 1));
    apply(w);
    // This is a copy, so the comparison after the reset is not the window's query checked against
    // itself.
    const DocsQuery applied = w.filterQuery();
    QCOMPARE(column(w, 0).size(), 1);
    child<QToolButton>(&w, "filterResetBtn")->click();
    QCOMPARE(column(w, 0).size(), 2);
    QCOMPARE(w.filterQuery().text, applied.text);
    QCOMPARE(w.filterQuery().values, applied.values);
    QVERIFY(child<QLineEdit>(&w, "filterNameEdit")->text().isEmpty());
    QVERIFY(!child<QCheckBox>(&w, "dateCheck")->isChecked());
    QCOMPARE(child<QComboBox>(&w, "filterTypeCmb")->currentIndex(), -1);
    // The dates are not put back to their defaults; unticking the check box is enough to take them
    // out of the filter.
    QCOMPARE(child<QDateEdit>(&w, "fromDate")->date(), QDate(2000, 1, 1));
}

void RegisterTest::sortSurvivesFilter()
{
    // The dates go in as 2, 3, 1, which is neither ascending nor descending, so an unwanted sort
    // in either direction would be noticed.
    insertDoc({ { "LNAME", "Б" }, { "ISSUE_DATE", "2024-01-02" } });
    insertDoc({ { "LNAME", "В" }, { "ISSUE_DATE", "2024-01-03" } });
    insertDoc({ { "LNAME", "А" }, { "ISSUE_DATE", "2024-01-01" } });
    MainWindow w;
    // Until a header is clicked, rows stand in the order the query returns them.
    QCOMPARE(column(w, 3), (QStringList { "2024-01-02", "2024-01-03", "2024-01-01" }));
    apply(w);
    QCOMPARE(column(w, 3), (QStringList { "2024-01-02", "2024-01-03", "2024-01-01" }));
    auto *docs = child<QTableWidget>(&w, "docsWidget");
    // With sorting enabled, setting the indicator sorts the table just as a header click does.
    docs->horizontalHeader()->setSortIndicator(3, Qt::DescendingOrder);
    QCOMPARE(column(w, 3), (QStringList { "2024-01-03", "2024-01-02", "2024-01-01" }));
    // Refilling is the risky step: if sorting stays on while cells are set, a row can move as soon
    // as its sort cell is filled, and its remaining cells then land in another row.
    apply(w);
    QCOMPARE(column(w, 3), (QStringList { "2024-01-03", "2024-01-02", "2024-01-01" }));
    QVERIFY(docs->isSortingEnabled());
    // Each row's cells still belong to one document after the re-sort.
    QCOMPARE(column(w, 0), (QStringList { "В Иван Иванович", "Б Иван Иванович", "А Иван Иванович" }));
}

void RegisterTest::failingDocsStatementLeavesRegisterEmpty()
{
    insertDoc({ { "LNAME", "Есть" } });
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE docs RENAME TO docs_gone")));
    // Capture has to begin before the window exists, because the failing select runs during
    // construction.
    LogCapture log;
    MainWindow w;
    QCOMPARE(column(w, 0).size(), 0);
    const QStringList lines = log.lines();
    const int at = lines.indexOf(QStringLiteral("Unable to select from docs query"));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    // Guards the two reads below. A failure is logged as three consecutive lines: the message, the
    // driver's error and the statement itself.
    QVERIFY(at + 2 < lines.size());
    QVERIFY2(lines.at(at + 1).contains(QStringLiteral("no such table")), qPrintable(lines.at(at + 1)));
    QCOMPARE(lines.at(at + 2), DocsQuery::defaultText());
}

// The first load succeeds and a second one fails, so the old names must survive. The map and combo
// box may therefore be emptied only once the new query has run.
void RegisterTest::failingFormsStatementKeepsTypes()
{
    insertForm(QStringLiteral("A"), QString(), QStringLiteral("{}"));
    MainWindow w;
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE forms RENAME TO forms_gone")));
    LogCapture log;
    w.loadDocTypes();
    QVERIFY(log.contains(QStringLiteral("Unable to select from forms query")));
    QCOMPARE(formNames.size(), 1);
    QCOMPARE(child<QComboBox>(&w, "filterTypeCmb")->count(), 1);
}

// Supplies a main with a QApplication, which widgets require. The moc file is included below
// because a Q_OBJECT class defined in a source file needs its generated code in the same unit.
QTEST_MAIN(RegisterTest)
#include "tst_register.moc"
