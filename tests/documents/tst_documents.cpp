// The register's document actions and the panel of the selected document.

#include "app/globals.h"
#include "app/helpers.h"
#include "documentfixture.h"
#include "register/docdialog.h"
#include "register/mainwindow.h"
#include "register/newdocdlg.h"
#include "register/tablememodialog.h"
#include "register/textmemodialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace testsupport;
using namespace docfixture;

namespace {

QTableWidget *docsTable(MainWindow &w)
{
    return child<QTableWidget>(&w, "docsWidget");
}

QTableWidget *panelTable(MainWindow &w)
{
    return child<QTableWidget>(&w, "contentWidget");
}

void trigger(MainWindow &w, const QString &text)
{
    QAction *action = toolBarAction(&w, "toolBar", text);
    // A failed QVERIFY would leave only this helper and let the test run on, so an unknown action
    // text aborts the whole program with its name instead of reaching a null pointer.
    if (!action)
        qFatal("no action %s", qPrintable(text));
    action->trigger();
}

// Each register row as "name|class|type|issued#ID".
QStringList registerRows(MainWindow &w)
{
    QTableWidget *table = docsTable(w);
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
        rows << cells.join(QLatin1Char('|')) + QLatin1Char('#')
                + table->item(r, 0)->data(Qt::UserRole).toString();
    }
    return rows;
}

// Each panel row as "caption=value", a button as "caption=[Просмотр]".
QStringList panelRows(MainWindow &w)
{
    QTableWidget *table = panelTable(w);
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString caption = table->item(r, 0) ? table->item(r, 0)->text() : QStringLiteral("<none>");
        QString value;
        // The cell widget is looked at first, because a row with a button shows nothing of its own
        // as item text. The qualified text() reads the caption on the button; the panel's text
        // button carries the whole memo under its own text property, as textView() checks.
        if (auto *button = qobject_cast<QPushButton *>(table->cellWidget(r, 1)))
            value = QLatin1Char('[') + button->QPushButton::text() + QLatin1Char(']');
        else
            value = table->item(r, 1) ? table->item(r, 1)->text() : QStringLiteral("<none>");
        rows << caption + QLatin1Char('=') + value;
    }
    return rows;
}

// These four rows stand at the top of a document's panel, before the entries of its content. Tests
// that pass an empty birth date compare just the first three rows, cutting the fourth off both
// sides with mid(0, 3).
QStringList fixedRows(
    const QString &series, const QString &number, const QString &edited, const QString &born)
{
    return { "Серия=" + series, "Номер=" + number, "Дата изменения=" + edited, "Дата рождения=" + born };
}

// This is what the panel shows for filledContent(): plain values as text, the table and the long
// text as buttons. The order is that of the JSON keys, so a new field in the fixture belongs here
// at the place its key sorts to.
QStringList panelOfFilled()
{
    return { "Номер приказа=№ 12-у", "Форма обучения=заочная", "Часы=-5", "Дата приказа=01.09.2023",
        "Оценки=[Просмотр]", "Примечание=[Просмотр]" };
}

// The columns the actions write, by name, from a stored row.
QStringList recordColumns(const QVariantMap &row)
{
    // The order of this list is the order of every expected list compared with it. NULL and empty
    // text both come out as "", and numbers as their digits; CONTENT is left out and compared
    // separately.
    QStringList values;
    for (const char *column : { "BLANK_SER", "BLANK_NO", "FNAME", "LNAME", "MNAME", "BIRTH_DATE", "DOC_TYPE",
             "DOC_GROUP", "ISSUE_DATE", "EDIT_DATE", "DUPLICATE", "TEMPLATE", "TEMPLATE_NAME" })
        values << row.value(QLatin1String(column)).toString();
    return values;
}

// A stored document with a value in each main column. Issue and edit dates differ by a day, so
// that swapping them shows, and both lie in the past, so that a date renewed on saving shows as
// well. The type may be an ID that no form has, as in typeGone().
QVariantMap documentColumns(int type, const QString &lname, const QJsonObject &content)
{
    return { { "BLANK_SER", "АА" }, { "BLANK_NO", "000123" }, { "FNAME", "Анна" }, { "LNAME", lname },
        { "MNAME", "Сергеевна" }, { "BIRTH_DATE", "2006-02-03" }, { "DOC_TYPE", type },
        { "DOC_GROUP", "11А" }, { "ISSUE_DATE", "2024-06-20" }, { "EDIT_DATE", "2024-06-21" },
        { "DUPLICATE", 1 }, { "CONTENT", indented(content) } };
}

// The log lines from the fixed text on: the text, the driver's error, maybe the statement.
QStringList linesFrom(const QStringList &lines, const QString &fixed, int count)
{
    // The fixed text must equal a whole log line, trailing space included, as in "error insert
    // into docs ". Near the end of the log mid() returns fewer lines than asked for, so callers
    // check the size before indexing.
    const int at = lines.indexOf(fixed);
    return at < 0 ? QStringList() : lines.mid(at, count);
}

// A Qt message handler is a plain function and cannot capture anything, so the window to watch,
// the shapes seen and the handler to pass on to are kept here. The window is set just for the
// length of one test.
MainWindow *cursorWindow = nullptr;
QList<Qt::CursorShape> cursorsWhileDeleting;
QtMessageHandler previousHandler = nullptr;

// The log line of a refused deletion is used as a probe: it arrives while the deletion is still
// running, the one moment when the busy cursor can be observed. Debug messages stop here, others
// go on to the handler that was installed before.
void cursorHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("error delete from docs") && cursorWindow)
        cursorsWhileDeleting << cursorWindow->cursor().shape();
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Drives the main window through its toolbar and compares three views of the result: the stored
// row, the register and the panel. A test stores its rows, builds the window, queues the answers
// to the dialogs and then triggers the action. Row IDs such as 1, 3 and 4 are written out, which
// relies on init() giving each test and each data row an empty docs table.
class DocumentsTest : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(loadBaseStyle()); }
    void init()
    {
        // The order matters: the types are inserted once the program folder is ready, and a failed
        // QVERIFY returns before that step.
        QVERIFY(createProgramFolder());
        types = insertTypes();
    }
    void cleanup() { removeProgramFolder(); }

    void newDocument();
    void newDocumentStoresNothing_data();
    void newDocumentStoresNothing();
    void copyDocument();
    void editDocument_data();
    void editDocument();
    void quotesRoundTrip();
    void deleteSelected_data();
    void deleteSelected();
    void failedDeleteGoesOnUnderBusyCursor();
    void currentRowIsTheOneShown_data();
    void currentRowIsTheOneShown();
    void emptyRegister_data();
    void emptyRegister();
    void typeGone_data();
    void typeGone();
    void unreadableContent_data();
    void unreadableContent();
    void failingStatement_data();
    void failingStatement();
    void panel_data();
    void panel();
    void panelFollowsCurrentRow();
    void panelSelectFails();
    void textView();
    void tableView_data();
    void tableView();

private:
    // Filled anew by init(), so the IDs belong to the current database. types.all is the type the
    // tests give their documents, types.list goes into the content they expect.
    Types types;
};

void DocumentsTest::newDocument()
{
    insertDoc({ { "LNAME", "Петров" }, { "DOC_TYPE", types.all } });
    insertDoc({ { "LNAME", "Сидоров" }, { "DOC_TYPE", types.all } });
    MainWindow w;
    // The new row is added whatever the filter shows.
    child<QLineEdit>(&w, "filterNameEdit")->setText(QStringLiteral("Петров"));
    // The filter leaves Петров alone in the register, so the document created below does not match
    // it.
    child<QToolButton>(&w, "filterApplyBtn")->click();
    QCOMPARE(docsTable(w)->rowCount(), 1);

    // The dialogs are modal and run inside trigger(), so their answers must be queued before it. A
    // failed check in a callback would leave only the callback; that is why values are mostly
    // collected there and compared once trigger() has returned.
    ModalDriver driver;
    QWidget *parent = nullptr;
    driver.expect<NewDocDlg>([&](NewDocDlg *d) {
        parent = d->parentWidget();
        auto *combo = child<QComboBox>(d, "docTypeCmb");
        // The type is picked by its ID, not by its position in the list.
        combo->setCurrentIndex(combo->findData(types.all));
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Кузнецова"));
        child<QLineEdit>(d, "fnameEdit")->setText(QStringLiteral("Анна"));
        child<QLineEdit>(d, "seriesEdit")->setText(QStringLiteral("АА"));
        child<QLineEdit>(d, "numberEdit")->setText(QStringLiteral("000123"));
        child<QLineEdit>(d, "groupEdit")->setText(QStringLiteral("11А"));
        child<QCheckBox>(d, "duplicateCheck")->setChecked(true);
        fillFields(child<QTableWidget>(d, "contentTable"));
        child<QPushButton>(d, "saveButton")->click();
    });
    trigger(w, QStringLiteral("СОЗДАТЬ ДОКУМЕНТ"));
    QVERIFY(driver.allHandled());
    QCOMPARE(parent, &w);

    // Two documents were stored before, so the new one gets ID 3.
    const int id = 3;
    const QVariantMap row = storedRow(id);
    // No birth date is typed in, so the stored one is the dialog's default, twenty years before
    // today. The test would notice if that default changed.
    const QString born = QDate::currentDate().addYears(-20).toString(QStringLiteral("yyyy-MM-dd"));
    // The patronymic was left empty, and issue and edit dates are both today. The last three
    // values are the ticked duplicate box, the mark of an ordinary document rather than a
    // template, and an empty template name.
    QCOMPARE(recordColumns(row),
        (QStringList { "АА", "000123", "Анна", "Кузнецова", "", born, QString::number(types.all), "11А",
            today(), today(), "1", "0", "" }));
    QCOMPARE(row.value("CONTENT").toString(), indented(filledContent(types.list)));
    // recordColumns() compares everything as text, where 1 and "1" look alike, so the row's types
    // entry is compared on its own.
    QCOMPARE(row.value("types").toString(), columnTypes);

    // Сидоров with ID 2 is still filtered out, while the new row stands second and becomes
    // current. The space before the bar in its name comes from the empty patronymic.
    QCOMPARE(registerRows(w),
        (QStringList { "Петров Иван Иванович||Аттестат|2024-06-20#1",
            "Кузнецова Анна |11А|Аттестат|" + today() + "#3" }));
    QCOMPARE(docsTable(w)->currentRow(), 1);
    QCOMPARE(panelRows(w), fixedRows("АА", "000123", today(), born) + panelOfFilled());
}

void DocumentsTest::newDocumentStoresNothing_data()
{
    QTest::addColumn<bool>("typeLost");
    QTest::newRow("dialog closed") << false;
    QTest::newRow("saved after its type was lost through a template") << true;
}

void DocumentsTest::newDocumentStoresNothing()
{
    QFETCH(bool, typeLost);
    insertDoc({ { "LNAME", "Петров" } });
    // No form has the ID 999, so taking this template in the dialog leaves the new document
    // without a type.
    insertDoc({ { "TEMPLATE", 1 }, { "TEMPLATE_NAME", "Без типа" }, { "DOC_TYPE", 999 } });
    MainWindow w;
    const QStringList before = registerRows(w);
    ModalDriver driver;
    LogCapture log;
    driver.expect<NewDocDlg>([&](NewDocDlg *d) {
        auto *combo = child<QComboBox>(d, "docTypeCmb");
        // A valid type is chosen first, so that the index of -1 checked below is the work of the
        // template and not the starting state.
        combo->setCurrentIndex(0);
        if (!typeLost) {
            child<QToolButton>(d, "closeButton")->click();
            return;
        }
        // The surname is typed before the template is applied, so finding it in the reopened
        // dialog proves that it outlived both the template and the refused save.
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Набранная"));
        child<QListWidget>(d, "templatesList")->setCurrentRow(0);
        child<QToolButton>(d, "createFromBtn")->click();
        QCOMPARE(combo->currentIndex(), -1);
        child<QPushButton>(d, "saveButton")->click();
    });
    // Its type gone with the template, the new document is told and its dialog comes back.
    QString title, text, reopened;
    // The answers are queued in the order the dialogs appear: the dialog above, the message box,
    // then the dialog again, which is closed to end the loop.
    if (typeLost) {
        driver.expectMessageBox(&title, &text);
        driver.expect<NewDocDlg>([&](NewDocDlg *d) {
            reopened = child<QLineEdit>(d, "lnameEdit")->text();
            child<QToolButton>(d, "closeButton")->click();
        });
    }
    trigger(w, QStringLiteral("СОЗДАТЬ ДОКУМЕНТ"));
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    // The two rows are the document and the template stored at the start. The register lists just
    // the first of them, so the count has to come from the database.
    QCOMPARE(countRows("docs"), 2);
    QCOMPARE(registerRows(w), before);
    QCOMPARE(log.contains(QStringLiteral("Unable to select from forms query")), typeLost);
    if (typeLost) {
        QCOMPARE(title, QStringLiteral("Ошибка"));
        QCOMPARE(text, QStringLiteral("Документ не сохранён:\nнет такого типа документа"));
        QCOMPARE(reopened, QStringLiteral("Набранная"));
    }
}

void DocumentsTest::copyDocument()
{
    insertDoc({ { "LNAME", "Первый" } });
    const int original = insertDoc(documentColumns(types.all, "Второй", filledContent(types.list)));
    insertDoc({ { "LNAME", "Третий" } });
    MainWindow w;
    // The row to copy is the current one; column 2 shows that the column does not matter. It lies
    // between two others, so the place of the copy can be told from both ends.
    docsTable(w)->setCurrentCell(1, 2);
    const QVariantMap before = storedRow(original);

    ModalDriver driver;
    QString shownName;
    driver.expect<DocDialog>([&](DocDialog *d) {
        shownName = child<QLineEdit>(d, "lnameEdit")->text();
        child<QLineEdit>(d, "fnameEdit")->setText(QStringLiteral("Копия"));
        child<QPushButton>(d, "saveButton")->click();
    });
    trigger(w, QStringLiteral("СОЗДАТЬ КОПИЮ\nДОКУМЕНТА"));
    QVERIFY(driver.allHandled());
    QCOMPARE(shownName, QStringLiteral("Второй"));

    // Three documents were stored before, so the copy gets ID 4.
    const int copy = 4;
    QCOMPARE(storedRow(original), before);
    // The copy takes over the original's columns, the issue date among them, apart from the first
    // name changed in the dialog and the edit date, which becomes today.
    QCOMPARE(recordColumns(storedRow(copy)),
        (QStringList { "АА", "000123", "Копия", "Второй", "Сергеевна", "2006-02-03",
            QString::number(types.all), "11А", "2024-06-20", today(), "1", "0", "" }));
    QCOMPARE(storedRow(copy).value("CONTENT").toString(), indented(filledContent(types.list)));
    // The copy takes row 1 and becomes current, while the original moves down to row 2.
    QCOMPARE(registerRows(w),
        (QStringList { "Первый Иван Иванович|||2024-06-20#1",
            "Второй Копия Сергеевна|11А|Аттестат|2024-06-20#4",
            "Второй Анна Сергеевна|11А|Аттестат|2024-06-20#2", "Третий Иван Иванович|||2024-06-20#3" }));
    QCOMPARE(docsTable(w)->currentRow(), 1);
    QCOMPARE(panelRows(w).mid(0, 3), fixedRows("АА", "000123", today(), "").mid(0, 3));
}

void DocumentsTest::editDocument_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("toolbar action") << false;
    QTest::newRow("double click on another row's class cell") << true;
}

void DocumentsTest::editDocument()
{
    QFETCH(bool, doubleClick);
    insertDoc({ { "LNAME", "Первый" } });
    QVariantMap columns = documentColumns(types.all, "Второй", filledContent(types.list));
    // An ordinary document can carry a template name. The dialog callback does not touch it, and
    // the update must leave it in the stored row.
    columns["TEMPLATE_NAME"] = QStringLiteral("метка");
    const int id = insertDoc(columns);
    MainWindow w;
    w.show();
    // The double click is aimed at screen coordinates, which are reliable only once the window is
    // shown and its table laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableWidget *table = docsTable(w);

    ModalDriver driver;
    QStringList shown;
    driver.expect<DocDialog>([&](DocDialog *d) {
        shown << child<QLineEdit>(d, "lnameEdit")->text() << child<QDateEdit>(d, "editDateEdit")->text();
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Вторая"));
        child<QLineEdit>(d, "groupEdit")->setText(QStringLiteral("10Б"));
        child<QDateEdit>(d, "issueDateEdit")->setDate(QDate(2024, 9, 1));
        child<QLineEdit>(d, "seriesEdit")->setText(QStringLiteral("ББ"));
        auto *grid = child<QTableWidget>(d, "contentTable");
        // The field is found by its tag, so the test does not depend on the order of the grid.
        grid->item(rowOfTag(grid, "#A_ORDER"), 1)->setText(QStringLiteral("№ 13"));
        child<QPushButton>(d, "saveButton")->click();
    });
    if (doubleClick) {
        // The current row starts elsewhere, so the right document opens only if the clicks move it
        // to row 1.
        table->setCurrentCell(0, 0);
        const QRect cell = table->visualItemRect(table->item(1, 1));
        // The first click of a double click makes the row current; QTest sends only the second.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        table->setCurrentCell(1, 0);
        trigger(w, QStringLiteral("РЕДАКТИРОВАТЬ\nДОКУМЕНТ"));
    }
    QVERIFY(driver.allHandled());
    // The dialog shows the stored edit date, though saving replaces it with today.
    QCOMPARE(shown, (QStringList { "Второй", "21-06-2024" }));

    QCOMPARE(recordColumns(storedRow(id)),
        (QStringList { "ББ", "000123", "Анна", "Вторая", "Сергеевна", "2006-02-03",
            QString::number(types.all), "10Б", "2024-09-01", today(), "1", "0", "метка" }));
    // The expected content is the stored one with a single value exchanged. The inner object is a
    // copy, so it has to be put back under its key for the change to count.
    QJsonObject content = filledContent(types.list);
    QJsonObject order = content.value("#A_ORDER").toObject();
    order["value"] = QStringLiteral("№ 13");
    content["#A_ORDER"] = order;
    QCOMPARE(storedRow(id).value("CONTENT").toString(), indented(content));
    QCOMPARE(registerRows(w).at(1), QStringLiteral("Вторая Анна Сергеевна|10Б|Аттестат|2024-09-01#2"));
    QCOMPARE(panelRows(w).mid(0, 3), fixedRows("ББ", "000123", today(), "").mid(0, 3));
    QVERIFY(panelRows(w).contains(QStringLiteral("Номер приказа=№ 13")));
}

void DocumentsTest::quotesRoundTrip()
{
    const QString surname = QStringLiteral("О'Коннор \"Младший\"");
    // Pasted into a statement between single quotes, this name would end the literal and start a
    // statement of its own. It has to come back as plain text from the dialog, the table and the
    // register.
    const QString first = QStringLiteral("'); DROP TABLE docs; --");
    MainWindow w;
    ModalDriver driver;
    driver.expect<NewDocDlg>([&](NewDocDlg *d) {
        // Index 1 is the type that the register row at the end shows as Справка.
        child<QComboBox>(d, "docTypeCmb")->setCurrentIndex(1);
        child<QLineEdit>(d, "lnameEdit")->setText(surname);
        child<QLineEdit>(d, "fnameEdit")->setText(first);
        child<QLineEdit>(d, "groupEdit")->setText(QStringLiteral("5\"А'"));
        child<QPushButton>(d, "saveButton")->click();
    });
    trigger(w, QStringLiteral("СОЗДАТЬ ДОКУМЕНТ"));
    QStringList reopened;
    // The document just created is the current row, so the edit action opens it without any
    // selection here. Saving it unchanged sends the quotes through the update as well as the
    // insert.
    driver.expect<DocDialog>([&](DocDialog *d) {
        reopened << child<QLineEdit>(d, "lnameEdit")->text() << child<QLineEdit>(d, "fnameEdit")->text();
        child<QPushButton>(d, "saveButton")->click();
    });
    trigger(w, QStringLiteral("РЕДАКТИРОВАТЬ\nДОКУМЕНТ"));
    QVERIFY(driver.allHandled());
    QCOMPARE(reopened, (QStringList { surname, first }));
    // One row means that the table still exists and that the second save updated the document
    // instead of adding another.
    QCOMPARE(countRows("docs"), 1);
    const QVariantMap row = storedRow(1);
    QCOMPARE(row.value("LNAME").toString(), surname);
    QCOMPARE(row.value("FNAME").toString(), first);
    QCOMPARE(row.value("DOC_GROUP").toString(), QStringLiteral("5\"А'"));
    QCOMPARE(registerRows(w), QStringList { surname + " " + first + " |5\"А'|Справка|" + today() + "#1" });
}

void DocumentsTest::deleteSelected_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("currentAfter");
    // Rows shown after the filter: B, C, D, E (A is filtered out); B, C and D are selected.
    QTest::newRow("yes: the whole register afterwards") << "Да" << 0 << QStringList { "A", "E" } << 0;
    // Once B, C and D are gone the register holds rows 0 and 1, so the old place 2 no longer
    // exists and no row is current.
    QTest::newRow("yes, current row beyond the new end") << "Да" << 2 << QStringList { "A", "E" } << -1;
    QTest::newRow("no") << "Нет" << 0 << QStringList { "B", "C", "D", "E" } << 0;
}

void DocumentsTest::deleteSelected()
{
    QFETCH(QString, answer);
    QFETCH(int, current);
    QFETCH(QStringList, left);
    QFETCH(int, currentAfter);
    // A is in class 9 and the others are in 11, so the filter below hides A alone.
    for (const char *name : { "A", "B", "C", "D", "E" })
        insertDoc({ { "LNAME", QString::fromLatin1(name) }, { "DOC_GROUP", name[0] == 'A' ? "9" : "11" } });
    // The template must appear in no register and survive the deletion.
    insertDoc({ { "LNAME", "T" }, { "TEMPLATE", 1 } });
    MainWindow w;
    child<QLineEdit>(&w, "filterGroupEdit")->setText(QStringLiteral("11"));
    child<QToolButton>(&w, "filterApplyBtn")->click();
    QTableWidget *table = docsTable(w);
    QCOMPARE(table->rowCount(), 4);
    table->setCurrentCell(current, 0);
    // setCurrentCell() also selects, so the selection is cleared and built through the selection
    // model, which leaves the current row where it is. Selection and current row can then be
    // tested independently.
    table->clearSelection();
    for (int r : { 0, 1, 2 })
        table->selectionModel()->select(
            table->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    ModalDriver driver;
    QStringList box;
    driver.expect<QMessageBox>([&](QMessageBox *b) {
        box << b->windowTitle() << b->text() << buttonTexts(b);
        clickButton(b, answer);
    });
    trigger(w, QStringLiteral("УДАЛИТЬ ДОКУМЕНТ"));
    QVERIFY(driver.allHandled());
    // One box and no second one: after a deletion without errors nothing further is reported.
    QCOMPARE(driver.handledCount(), 1);
    QCOMPARE(box, (QStringList { "Tavril", "Удалить выбранные документы?", "Да", "Нет" }));

    QStringList shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown << table->item(r, 0)->text().section(QLatin1Char(' '), 0, 0);
    QCOMPARE(shown, left);
    // After a yes the table holds the rows shown plus the template, 2 + 1 = 3. After a no the
    // filter still hides A, so it is 4 + 2 = 6.
    QCOMPARE(countRows("docs"), left.size() + (answer == QStringLiteral("Да") ? 1 : 2));
    QCOMPARE(countRows("docs", "TEMPLATE = 1"), 1);
    QCOMPARE(table->currentRow(), currentAfter);
    // The panel has rows exactly when the register has a current row.
    QCOMPARE(panelTable(w)->rowCount() > 0, currentAfter >= 0);
    // The cursor and the sorting must be back to normal after either answer.
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(table->isSortingEnabled());
}

void DocumentsTest::failedDeleteGoesOnUnderBusyCursor()
{
    for (const char *name : { "A", "B", "C" })
        insertDoc({ { "LNAME", QString::fromLatin1(name) } });
    // The trigger refuses the deletion of row 2 and lets the others pass. As B lies in the middle,
    // C disappears only if the deletion goes on after the error.
    QVERIFY(runSql("CREATE TRIGGER keep BEFORE DELETE ON docs WHEN OLD.ID = 2 "
                   "BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END;"));
    MainWindow w;
    docsTable(w)->selectAll();
    ModalDriver driver;
    driver.expect<QMessageBox>([](QMessageBox *b) { clickButton(b, QStringLiteral("Да")); });
    // The refused row is told once the register shows what is left.
    QStringList told;
    driver.expect<QMessageBox>([&](QMessageBox *b) {
        // The register is read while the box is still open, which proves that it was refilled
        // before the message appeared.
        told << b->windowTitle() << b->text() << buttonTexts(b) << registerRows(w);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        b->accept();
    });
    cursorWindow = &w;
    cursorsWhileDeleting.clear();
    {
        // cursorHandler is installed after the log capture and removed before the block ends the
        // capture, so the two are undone in reverse order.
        LogCapture log;
        previousHandler = qInstallMessageHandler(cursorHandler);
        trigger(w, QStringLiteral("УДАЛИТЬ ДОКУМЕНТ"));
        qInstallMessageHandler(previousHandler);
    }
    cursorWindow = nullptr;
    QVERIFY(driver.allHandled());
    // One entry, because one deletion was refused, and the cursor was busy at that moment.
    QCOMPARE(cursorsWhileDeleting, QList<Qt::CursorShape> { Qt::BusyCursor });
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(registerRows(w), QStringList { "B Иван Иванович|||2024-06-20#2" });
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(told.mid(0, 4),
        (QStringList { "Ошибка", "Документ не удалён:\nkept by trigger Unable to fetch row", "OK",
            "B Иван Иванович|||2024-06-20#2" }));
}

void DocumentsTest::currentRowIsTheOneShown_data()
{
    QTest::addColumn<QString>("refill");
    QTest::addColumn<int>("row"); // as shown, the row that is current afterwards
    QTest::newRow("filter applied: the first row") << "apply" << 0;
    QTest::newRow("filter reset: the first row") << "reset" << 0;
    QTest::newRow("restored from an archive: the first row") << "restore" << 0;
    // Row 120 lies far below the top, so keeping the place cannot be mistaken for falling back to
    // the first row.
    QTest::newRow("deleted far down: the row at the same place") << "delete" << 120;
}

// After every refill of a sorted register the current row is the one the operator sees at its
// place: selected, in sight, in the panel, and the one the next deletion removes.
void DocumentsTest::currentRowIsTheOneShown()
{
    QFETCH(QString, refill);
    QFETCH(int, row);
    // Stored in another order than the surnames sort in; one transaction keeps the test quick.
    QVERIFY(QSqlDatabase::database().transaction());
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so the 300 surnames are all different: i = 1 gives 037, i =
        // 9 gives 033. Padding to three digits makes the order of the texts the order of the
        // numbers.
        const QString surname = QStringLiteral("Фамилия%1").arg((i * 37) % 300, 3, 10, QLatin1Char('0'));
        // The series repeats the surname, so the first panel row tells which document is shown.
        // Odd i get class 11А, which makes 150 of the 300.
        insertDoc({ { "LNAME", surname }, { "BLANK_SER", surname }, { "DOC_GROUP", i % 2 ? "11А" : "9Б" } });
    }
    QVERIFY(QSqlDatabase::database().commit());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableWidget *table = docsTable(w);
    // Descending by name, so the shown order differs from the stored one and a row number cannot
    // be taken for a position in the database.
    table->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    auto surnameAt = [table](int r) { return table->item(r, 0)->text().section(QLatin1Char(' '), 0, 0); };
    // Deletes whatever is selected without choosing a row itself, so the document that disappears
    // shows what the window held as selected.
    auto deleteCurrent = [&] {
        ModalDriver driver;
        driver.expect<QMessageBox>([](QMessageBox *b) { clickButton(b, QStringLiteral("Да")); });
        trigger(w, QStringLiteral("УДАЛИТЬ ДОКУМЕНТ"));
        QVERIFY(driver.allHandled());
        QVERIFY(driver.unexpected().isEmpty());
    };

    int expectedCount = 300;
    child<QLineEdit>(&w, "filterGroupEdit")->setText(QStringLiteral("11"));
    if (refill == QLatin1String("apply")) {
        child<QToolButton>(&w, "filterApplyBtn")->click();
        QCOMPARE(table->rowCount(), 150);
    } else if (refill == QLatin1String("reset")) {
        child<QToolButton>(&w, "filterApplyBtn")->click();
        // Scrolled to the end first, the first row is out of sight unless the refill brings it
        // back.
        table->scrollToBottom();
        child<QToolButton>(&w, "filterResetBtn")->click();
    } else if (refill == QLatin1String("restore")) {
        const QString archive = QCoreApplication::applicationDirPath() + QStringLiteral("/storage/same.tvd");
        // The archive is a copy of the database made after the commit, so restoring it brings back
        // the same 300 documents and what is tested is the refill alone.
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db"), archive));
        // Only Qt's own file dialog is made of widgets that the callback can operate; a native one
        // would be out of its reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ModalDriver driver;
        driver.expect<QFileDialog>([&](QFileDialog *d) {
            chooseFileIn(d, archive);
            // The dialog is accepted through the event loop, after the callback has returned, and
            // not from within it.
            QMetaObject::invokeMethod(d, &QDialog::accept, Qt::QueuedConnection);
        });
        QAction *load = toolBarAction(&w, "toolBarTop", QStringLiteral("ЗАГРУЗИТЬ\nИЗ АРХИВА"));
        QVERIFY(load);
        load->trigger();
        QVERIFY(driver.allHandled());
        QVERIFY(driver.unexpected().isEmpty());
    } else {
        table->setCurrentCell(row, 0);
        const QString shown = surnameAt(row);
        deleteCurrent();
        // The document that stood at row 120 must be gone, so that the checks below look at the
        // one that moved into its place.
        QCOMPARE(countRows("docs", "LNAME = '" + shown + "'"), 0);
        expectedCount = 299;
    }

    QCOMPARE(countRows("docs"), expectedCount);
    QCOMPARE(table->currentRow(), row);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), row);
    // The centre of the row must lie inside the viewport; being current would not be enough, as a
    // current row can be scrolled away.
    QVERIFY(table->viewport()->rect().contains(table->visualItemRect(table->item(row, 0)).center()));
    const QString shown = surnameAt(row);
    QCOMPARE(panelRows(w).value(0), "Серия=" + shown);
    // The rows above and below in the shown order keep the operator's sort.
    QVERIFY(row == 0 || surnameAt(row - 1) > shown);

    // No row is chosen in between, so this removes the document that the refill left selected,
    // which must be the one seen in the panel.
    deleteCurrent();
    QCOMPARE(countRows("docs", "LNAME = '" + shown + "'"), 0);
    QCOMPARE(countRows("docs"), expectedCount - 1);
}

void DocumentsTest::emptyRegister_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("copy") << "СОЗДАТЬ КОПИЮ\nДОКУМЕНТА";
    QTest::newRow("edit") << "РЕДАКТИРОВАТЬ\nДОКУМЕНТ";
    QTest::newRow("delete") << "УДАЛИТЬ ДОКУМЕНТ";
}

void DocumentsTest::emptyRegister()
{
    QFETCH(QString, action);
    // The table holds a template and nothing else, so the register is empty while docs is not.
    insertDoc({ { "TEMPLATE", 1 } });
    MainWindow w;
    QCOMPARE(docsTable(w)->rowCount(), 0);
    QCOMPARE(panelTable(w)->rowCount(), 0);
    // Nothing is queued, so a dialog or a box opened by the action would be listed as unexpected.
    ModalDriver driver;
    trigger(w, action);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(countRows("docs"), 1);
    QCOMPARE(docsTable(w)->rowCount(), 0);
}

void DocumentsTest::typeGone_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("edit") << "РЕДАКТИРОВАТЬ\nДОКУМЕНТ";
    QTest::newRow("copy") << "СОЗДАТЬ КОПИЮ\nДОКУМЕНТА";
}

// A document whose type was deleted cannot be stored under it: the operator is told, and the
// dialog comes back with the edits instead of dropping them.
void DocumentsTest::typeGone()
{
    QFETCH(QString, action);
    // No form has the ID 999. The content is still complete, and the dialog takes its fields from
    // there.
    const int id = insertDoc(documentColumns(999, "Безтипова", filledContent(types.list)));
    MainWindow w;
    const QVariantMap before = storedRow(id);
    const QStringList rows = registerRows(w);
    ModalDriver driver;
    LogCapture log;
    QStringList shown;
    driver.expect<DocDialog>([&](DocDialog *d) {
        // The first two entries are the state on opening: no type chosen (-1), yet the stored
        // order number is shown. The last two, added by the second callback, are the edits found
        // again after the refusal.
        shown << QString::number(child<QComboBox>(d, "docTypeCmb")->currentIndex());
        auto *grid = child<QTableWidget>(d, "contentTable");
        shown << grid->item(rowOfTag(grid, "#A_ORDER"), 1)->text();
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Исправленная"));
        grid->item(rowOfTag(grid, "#A_ORDER"), 1)->setText(QStringLiteral("№ 99"));
        child<QPushButton>(d, "saveButton")->click();
    });
    QString title, text;
    driver.expectMessageBox(&title, &text);
    driver.expect<DocDialog>([&](DocDialog *d) {
        auto *grid = child<QTableWidget>(d, "contentTable");
        shown << child<QLineEdit>(d, "lnameEdit")->text()
              << grid->item(rowOfTag(grid, "#A_ORDER"), 1)->text();
        child<QToolButton>(d, "closeButton")->click();
    });
    trigger(w, action);
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(shown, (QStringList { "-1", "№ 12-у", "Исправленная", "№ 99" }));
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QCOMPARE(text, QStringLiteral("Документ не сохранён:\nнет такого типа документа"));
    QVERIFY(log.contains(QStringLiteral("Unable to select from forms query")));
    QCOMPARE(countRows("docs"), 1);
    // For the edit this shows that the row was not touched; for the copy the count above shows
    // that none was added.
    QCOMPARE(storedRow(id), before);
    QCOMPARE(registerRows(w), rows);
}

void DocumentsTest::unreadableContent_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed: the row stays as it was") << "close";
    QTest::newRow("saved: the other columns, the unreadable content kept") << "save";
    QTest::newRow("moved to a type without fields: that type's new, empty content") << "retype";
}

void DocumentsTest::unreadableContent()
{
    QFETCH(QString, how);
    const int id = insertDoc(documentColumns(types.all, "Битый", {}));
    // documentColumns() writes valid JSON, so the broken text is put in directly. The statement
    // has no condition because the table holds this one row.
    QVERIFY(runSql("UPDATE docs SET CONTENT = '{\"#A\": не JSON';"));
    // A type whose field list is valid but empty, so that the new content is an empty object.
    const int bare = insertForm(QStringLiteral("Без полей"), QString(), QStringLiteral(R"({"fields": []})"));
    MainWindow w;
    const QVariantMap before = storedRow(id);
    ModalDriver driver;
    // -1 tells a callback that did not run from a dialog that showed no fields.
    int fieldRows = -1;
    driver.expect<DocDialog>([&](DocDialog *d) {
        fieldRows = child<QTableWidget>(d, "contentTable")->rowCount();
        if (how == QLatin1String("close")) {
            child<QToolButton>(d, "closeButton")->click();
            return;
        }
        if (how == QLatin1String("retype")) {
            auto *combo = child<QComboBox>(d, "docTypeCmb");
            combo->setCurrentIndex(combo->findData(bare));
        }
        child<QPushButton>(d, "saveButton")->click();
    });
    trigger(w, QStringLiteral("РЕДАКТИРОВАТЬ\nДОКУМЕНТ"));
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(fieldRows, 0);
    QCOMPARE(countRows("docs"), 1);
    if (how == QLatin1String("close")) {
        QCOMPARE(storedRow(id), before);
        return;
    }
    const int type = how == QLatin1String("retype") ? bare : types.all;
    QCOMPARE(recordColumns(storedRow(id)),
        (QStringList { "АА", "000123", "Анна", "Битый", "Сергеевна", "2006-02-03", QString::number(type),
            "11А", "2024-06-20", today(), "1", "0", "" }));
    // Saved under its own type, the document keeps the unreadable text character for character.
    // Under the new type the text is replaced by an empty object.
    QCOMPARE(storedRow(id).value("CONTENT").toString(),
        how == QLatin1String("retype") ? indented(QJsonObject()) : before.value("CONTENT").toString());
    // The panel shows the fixed rows only, either way.
    QCOMPARE(panelRows(w).size(), 4);
}

void DocumentsTest::failingStatement_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("fixedText");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("reason");
    const QString refuseInsert
        = "CREATE TRIGGER refuse BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    const QString refuseUpdate
        = "CREATE TRIGGER refuse BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    // SQLite refuses writes on this connection while the setting is on, but still reads, so the
    // register and the panel can be compared under the fault.
    const QString readOnly = "PRAGMA query_only = ON;";
    const QString readOnlyReason = "attempt to write a readonly database";
    QTest::newRow("insert of a new document, refused by a trigger")
        << "СОЗДАТЬ ДОКУМЕНТ" << refuseInsert << "error insert into docs "
        << "INSERT INTO docs"
        << "refused";
    QTest::newRow("insert of a new document, read-only database")
        << "СОЗДАТЬ ДОКУМЕНТ" << readOnly << "error insert into docs "
        << "INSERT INTO docs" << readOnlyReason;
    QTest::newRow("insert of a copy, refused by a trigger")
        << "СОЗДАТЬ КОПИЮ\nДОКУМЕНТА" << refuseInsert << "error insert into docs "
        << "INSERT INTO docs"
        << "refused";
    QTest::newRow("insert of a copy, read-only database")
        << "СОЗДАТЬ КОПИЮ\nДОКУМЕНТА" << readOnly << "error insert into docs "
        << "INSERT INTO docs" << readOnlyReason;
    QTest::newRow("update of an edit, refused by a trigger")
        << "РЕДАКТИРОВАТЬ\nДОКУМЕНТ" << refuseUpdate << "error update into docs "
        << "UPDATE docs SET"
        << "refused";
    QTest::newRow("update of an edit, read-only database")
        << "РЕДАКТИРОВАТЬ\nДОКУМЕНТ" << readOnly << "error update into docs "
        << "UPDATE docs SET" << readOnlyReason;
}

// A write the database refuses is told, the register and the panel keep what is stored, and the
// dialog comes back with what was typed in it.
void DocumentsTest::failingStatement()
{
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(QString, fixedText);
    QFETCH(QString, statement);
    QFETCH(QString, reason);
    insertDoc({ { "LNAME", "Первый" } });
    const int id = insertDoc(documentColumns(types.all, "Второй", filledContent(types.list)));
    MainWindow w;
    docsTable(w)->setCurrentCell(1, 0);
    const QVariantMap before = storedRow(id);
    const QStringList rowsBefore = registerRows(w);
    const QStringList panelBefore = panelRows(w);
    // The fault is set after the window is built and the earlier state is noted, so it meets only
    // the action under test.
    QVERIFY(runSql(fault));
    ModalDriver driver;
    QDialog *first = nullptr;
    // Depending on the data row this is the dialog of a new document or that of an existing one,
    // so it is expected by the common base class and both are filled through the same field names.
    driver.expect<QDialog>([&](QDialog *d) {
        first = d;
        auto *combo = child<QComboBox>(d, "docTypeCmb");
        // Without a type the save would be refused for that reason and would not reach the faulty
        // statement.
        if (combo->currentIndex() < 0)
            combo->setCurrentIndex(0);
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Изменённая"));
        child<QPushButton>(d, "saveButton")->click();
    });
    QString title, text;
    driver.expectMessageBox(&title, &text);
    QStringList reopened;
    driver.expect<QDialog>([&](QDialog *d) {
        // Comparing the pointers shows that the same dialog comes back, not a new one filled with
        // the old values. The 0 is the type still chosen in it.
        reopened << QString::number(d == first) << child<QLineEdit>(d, "lnameEdit")->text()
                 << QString::number(child<QComboBox>(d, "docTypeCmb")->currentIndex());
        child<QToolButton>(d, "closeButton")->click();
    });
    LogCapture log;
    ::trigger(w, action);
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(title, QStringLiteral("Ошибка"));
    // Just the beginning is compared, as the driver's own wording may follow the reason.
    QVERIFY2(text.startsWith(QStringLiteral("Документ не сохранён:\n") + reason), qPrintable(text));
    QCOMPARE(reopened, (QStringList { "1", "Изменённая", "0" }));
    // Three lines in a row are expected: the fixed text, the driver's error with the reason, and
    // the statement that failed.
    const QStringList lines = linesFrom(log.lines(), fixedText, 3);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(1).contains(reason), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith(statement), qPrintable(lines.at(2)));
    // This ends the read-only state; in the rows with a trigger it was not on and the statement
    // changes nothing.
    QVERIFY(runSql("PRAGMA query_only = OFF;"));
    QCOMPARE(countRows("docs"), 2);
    QCOMPARE(storedRow(id), before);
    QCOMPARE(registerRows(w), rowsBefore);
    QCOMPARE(panelRows(w), panelBefore);
}

void DocumentsTest::panel_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("entries");
    // Data functions run before init() has inserted the test's types, so a plain number is passed.
    // The panel rows do not depend on it.
    QTest::newRow("every kind, in key order") << indented(filledContent(1)) << panelOfFilled();
    // The entries are written out of order and come out sorted by key, from #C1 to #Z. A counter
    // needs a whole JSON number: the text "7" and 2.5 give 0, while 12 stays 12. A number in a
    // text field gives an empty value, an entry without a name an empty caption, and the unknown
    // type 9 is shown as text.
    QTest::newRow("counters, dates, odd entries")
        << R"({"#Z": {"type": 0, "name": "После таблицы", "value": "z"},
                  "#T": {"type": 4, "name": "Таблица"},
                  "#C1": {"type": 2, "name": "Текстом", "value": "7"},
                  "#C2": {"type": 2, "name": "Числом", "value": 12},
                  "#C3": {"type": 2, "name": "Дробью", "value": 2.5},
                  "#D": {"type": 3, "name": "Дата", "format": "yyyy/MM/dd", "value": "2023/09/01"},
                  "#N": {"type": 0, "value": "без имени"},
                  "#S": {"type": 0, "name": "Не текст", "value": 5},
                  "#X": {"type": 9, "name": "Чужой код", "value": "x"}})"
        << QStringList { "Текстом=0", "Числом=12", "Дробью=0", "Дата=2023/09/01", "=без имени",
               "Не текст=", "Таблица=[Просмотр]", "Чужой код=x", "После таблицы=z" };
    QTest::newRow("not JSON") << "{не JSON" << QStringList {};
    // Valid JSON that is not an object counts as no content: just the four fixed rows are left.
    QTest::newRow("JSON array") << "[1, 2]" << QStringList {};
}

void DocumentsTest::panel()
{
    QFETCH(QString, content);
    QFETCH(QStringList, entries);
    insertDoc({ { "BLANK_SER", "АА" }, { "BLANK_NO", "7" }, { "EDIT_DATE", "2024-06-21" },
        { "BIRTH_DATE", "2006-02-03" }, { "CONTENT", content } });
    MainWindow w;
    QCOMPARE(panelRows(w), fixedRows("АА", "7", "2024-06-21", "2006-02-03") + entries);
    QCOMPARE(panelTable(w)->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void DocumentsTest::panelFollowsCurrentRow()
{
    insertDoc({ { "BLANK_SER", "первый" } });
    insertDoc({ { "BLANK_SER", "второй" } });
    MainWindow w;
    QTableWidget *table = docsTable(w);
    // Nothing has been selected yet, so the first document is current as soon as the window is
    // built.
    QCOMPARE(panelRows(w).first(), QStringLiteral("Серия=первый"));
    table->setCurrentCell(1, 3);
    QCOMPARE(panelRows(w).first(), QStringLiteral("Серия=второй"));
    QCOMPARE(panelRows(w).size(), 4);
    // With several rows selected, the current one is shown.
    table->setCurrentCell(0, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 0 was added to the selection and became current, while row 1 stayed selected. The panel
    // has to follow the current row, not the selection.
    QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
    QCOMPARE(panelRows(w).first(), QStringLiteral("Серия=первый"));
}

void DocumentsTest::panelSelectFails()
{
    insertDoc({ { "BLANK_SER", "первый" } });
    insertDoc({ { "BLANK_SER", "второй" } });
    MainWindow w;
    // The table is renamed once the register is filled, so the register still has rows to move
    // between while the panel's next select fails.
    QVERIFY(runSql("ALTER TABLE docs RENAME TO docs_gone;"));
    LogCapture log;
    ModalDriver driver;
    docsTable(w)->setCurrentCell(1, 0);
    // The panel is emptied, so the first document's values do not stay beside the second one's
    // row.
    QCOMPARE(panelTable(w)->rowCount(), 0);
    const QStringList lines = linesFrom(log.lines(), QStringLiteral("Unable to execute select query"), 2);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(QStringLiteral("no such table")), qPrintable(lines.at(1)));
    // Editing cannot read the document either: no dialog opens.
    trigger(w, QStringLiteral("РЕДАКТИРОВАТЬ\nДОКУМЕНТ"));
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(registerRows(w).size(), 2);
}

void DocumentsTest::textView()
{
    insertDoc({ { "CONTENT", indented(filledContent(types.list)) } });
    MainWindow w;
    const QVariantMap before = storedRow(1);
    QTableWidget *table = panelTable(w);
    // The long text is the last entry of the filled content, so its button sits in the last row of
    // the panel.
    auto *button = qobject_cast<TavrilTextButton *>(table->cellWidget(table->rowCount() - 1, 1));
    QVERIFY(button);
    ModalDriver driver;
    QStringList seen;
    driver.expect<TextMemoDialog>([&](TextMemoDialog *d) {
        auto *edit = child<QTextEdit>(d, "textEdit");
        seen << edit->toPlainText() << QString::number(edit->isReadOnly());
        // Even the accepting button must store nothing here, as the comparison with the earlier
        // row shows.
        child<QPushButton>(d, "buttonAccept")->click();
    });
    button->click();
    QVERIFY(driver.allHandled());
    QCOMPARE(seen, (QStringList { "строка 1\nстрока 2", "1" }));
    QCOMPARE(button->property("text").toString(), QStringLiteral("строка 1\nстрока 2"));
    QCOMPARE(storedRow(1), before);
}

void DocumentsTest::tableView_data()
{
    QTest::addColumn<QJsonArray>("columns");
    QTest::addColumn<bool>("box");
    QTest::addColumn<QStringList>("shown");
    // The expected values are the columns and rows of the grid, 1 for the hidden accept button,
    // and the caption of the other button.
    QTest::newRow("with columns") << gradeColumns << false << QStringList { "2", "2", "1", "Закрыть" };
    // The stored rows are the same as above, but without columns the grid shows none of them: 0
    // and 0.
    QTest::newRow("without columns: the box, then the empty dialog")
        << QJsonArray() << true << QStringList { "0", "0", "1", "Закрыть" };
}

void DocumentsTest::tableView()
{
    QFETCH(QJsonArray, columns);
    QFETCH(bool, box);
    QFETCH(QStringList, shown);
    const QJsonObject content { { "#T",
        QJsonObject {
            { "type", 4 }, { "name", "Оценки" }, { "columns", columns }, { "value", gradeRows } } } };
    insertDoc({ { "CONTENT", indented(content) } });
    MainWindow w;
    const QVariantMap before = storedRow(1);
    // The content has one field and the four fixed rows come first, so the button is in row 4.
    auto *button = qobject_cast<TavrilTableButton *>(panelTable(w)->cellWidget(4, 1));
    QVERIFY(button);
    ModalDriver driver;
    QStringList boxSeen;
    // The box comes before the dialog and is queued first. With columns it is not queued, so its
    // appearance would be reported as unexpected.
    if (box) {
        driver.expect<QMessageBox>([&](QMessageBox *b) {
            boxSeen << b->windowTitle() << b->text();
            b->accept();
        });
    }
    QStringList seen;
    driver.expect<TableMemoDialog>([&](TableMemoDialog *d) {
        auto *grid = child<QTableWidget>(d, "tableWidget");
        seen << QString::number(grid->columnCount()) << QString::number(grid->rowCount())
             << QString::number(child<QPushButton>(d, "buttonAccept")->isHidden())
             << child<QPushButton>(d, "buttonReject")->text();
        child<QPushButton>(d, "buttonReject")->click();
    });
    button->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(boxSeen, (box ? QStringList { "Ошибка", "В таблице нет полей" } : QStringList {}));
    QCOMPARE(seen, shown);
    QCOMPARE(storedRow(1), before);
}

// As the tests use widgets, the macro has to build a QApplication. The moc output is included
// below because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(DocumentsTest)
#include "tst_documents.moc"
