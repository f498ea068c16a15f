// The spreadsheet import: workbooks written by openpyxl and by LibreOffice become documents.

#include "app/database.h"
#include "app/globals.h"
#include "exchange/exportdlg.h"
#include "exchangesupport.h"
#include "model/workbook.h"
#include "register/mainwindow.h"
#include "smalldisk.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <memory>
#include <unistd.h>

using namespace testsupport;
using namespace exchangesupport;

namespace {

// Presses the import button of a real ExportDlg and compares the rows left in the docs table, the
// message boxes and the log with what is expected. A test first puts a type and a template into
// the database, then builds the dialog, picks both by position with setUpDialog() and lets a
// ModalDriver answer the modal dialogs while the click is still running. The workbooks come from a
// Python script, from LibreOffice or from the program's own Workbook class. The tests share one
// temporary folder for their files, while the program folder with docs.db is made anew around
// every test row. The binary also has a second role: started with a workbook path in its
// environment, it runs no tests and imports that workbook, so that killedMidImport() can kill it
// part way.
const QStringList docColumns { "BLANK_SER", "BLANK_NO", "FNAME", "LNAME", "MNAME", "BIRTH_DATE", "DOC_GROUP",
    "ISSUE_DATE", "EDIT_DATE", "DUPLICATE", "TEMPLATE", "TEMPLATE_NAME" };

// Field definitions of the type with fields: every kind, and one tagged like a register column.
const char richFields[] = R"({"fields":[
  {"type":2,"name":"Номер","tag":"#NUM"},
  {"type":3,"name":"Дата","tag":"#DATE","format":"dd.MM.yyyy"},
  {"type":1,"name":"Уровень","tag":"#LEVEL","list":3},
  {"type":5,"name":"Текст","tag":"#TEXT"},
  {"type":4,"name":"Оценки","tag":"#MARKS","content":[{"name":"Предмет","typeID":"0"}]},
  {"name":"Без типа","tag":"#NOTYPE"},
  {"type":0,"name":"Фамилия","tag":"#LNAME"}]})";

using Cells = QVariantMap; // "A2" -> ["s", "text"] and the like, as workbook_oracle.py write takes them

// Packs a cell as the two-element list that goes into the JSON: the kind first, then the value.
// The kinds used here are "s" for text, "n" for a number, "d" for a date, "dt" for a date with a
// time and "f" for a formula. Dates are passed as ISO text, because JSON has no date of its own.
QVariantList cellValue(const char *kind, const QVariant &value)
{
    return { QString::fromLatin1(kind), value };
}

// Saves the cells as JSON beside the future workbook and has the Python script turn that into
// <name>.xlsx. The result is the workbook's path, or an empty string when the JSON cannot be
// written or the script fails, so callers check for an empty path before they import.
QString writeBook(const QString &folder, const QString &name, const Cells &cells)
{
    const QString cellsFile = folder + QLatin1Char('/') + name + QStringLiteral(".json");
    QFile file(cellsFile);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QJsonDocument(QJsonObject::fromVariantMap(cells)).toJson());
    // The script is another process and reads this file by its path, so the buffered JSON has to
    // be on disk before runPython() starts.
    file.close();
    const QString out = folder + QLatin1Char('/') + name + QStringLiteral(".xlsx");
    return runPython(
               QFINDTESTDATA("../model/workbook_oracle.py"), { QStringLiteral("write"), out, cellsFile })
        ? out
        : QString();
}

// Every document row, the fixed columns as "NAME=value" for those that are not empty text.
QStringList documents()
{
    QStringList all;
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT * FROM docs ORDER BY ID"));
    while (query.next()) {
        QStringList cells;
        for (const QString &column : docColumns) {
            // NULL and empty text are told apart: NULL shows as "NAME=NULL", empty text is left
            // out altogether. An expected line without FNAME therefore states that FNAME holds
            // empty text and not NULL. A zero is the text "0" here, so DUPLICATE=0 and TEMPLATE=0
            // do appear. The order within a line is that of docColumns, which expected strings
            // must follow.
            const QVariant value = query.value(column);
            if (value.isNull())
                cells << column + QStringLiteral("=NULL");
            else if (!value.toString().isEmpty())
                cells << column + QLatin1Char('=') + value.toString();
        }
        all << cells.join(QLatin1Char(';'));
    }
    return all;
}

// Parses the stored CONTENT of the documents in ID order. Text that is not a JSON object comes out
// as an empty object, which then differs from a filled expected one.
QList<QJsonObject> contents()
{
    QList<QJsonObject> all;
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT CONTENT FROM docs ORDER BY ID"));
    while (query.next())
        all << QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
    return all;
}

// What one press of the import button showed and returned. The boxes are sorted by title, so a
// test that compares one list should know that a box of the other kind lands in the other list.
struct ImportRun
{
    QStringList boxes; // the texts of the "Внимание!" boxes, buttons checked
    QStringList failures; // the texts of the critical "Импорт данных" boxes
    bool accepted = false;
    QStringList fileDialog; // caption, folder, filters
};

// Presses "Импорт" with the given edits and answers the file dialog and as many boxes as expected;
// a box more or fewer fails the test.
void runImport(ExportDlg &d, const QString &file, int expectedBoxes, ImportRun *run)
{
    // The answers are queued before the click, because click() returns only after the import and
    // its nested modal dialogs are over. One file dialog is expected first, then exactly
    // expectedBoxes message boxes.
    ModalDriver driver;
    driver.expect<QFileDialog>(chooseFile(&run->fileDialog, file));
    for (int i = 0; i < expectedBoxes; ++i) {
        driver.expect<QMessageBox>([run](QMessageBox *box) {
            QCOMPARE(buttonTexts(box), QStringList { QStringLiteral("OK") });
            if (box->windowTitle() == QStringLiteral("Импорт данных")) {
                QCOMPARE(box->icon(), QMessageBox::Critical);
                run->failures << box->text();
            } else {
                QCOMPARE(box->windowTitle(), QStringLiteral("Внимание!"));
                run->boxes << box->text();
            }
            // The click on OK is handed to later() and not made inside the handler. The box is
            // captured by value as a pointer, so the deferred call does not depend on this
            // lambda's own variables.
            later([box] { box->button(QMessageBox::Ok)->click(); });
        });
    }
    child<QPushButton>(&d, "importButton")->click();
    // A failed check returns from runImport() alone and the calling test goes on. As run->accepted
    // is set only after these checks, it then keeps its false and the caller's own
    // QVERIFY(run.accepted) stops the test as well.
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QVERIFY(driver.wrongClass().isEmpty());
    run->accepted = d.result() == QDialog::Accepted;
    // The cursor has to be the plain arrow again after every outcome, including an import that
    // ended with an error box.
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
}

// Fills the dialog as a user would: first template, type by its position in the combo box, row
// range and date format. The type and the template must already be in the database, as they are
// chosen by index. A typeIndex of -1 leaves no type chosen, which nothingHappens() uses.
void setUpDialog(
    ExportDlg &d, int typeIndex, const QString &from, const QString &to, const QString &dateFormat)
{
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    child<QComboBox>(&d, "formCombo")->setCurrentIndex(typeIndex);
    child<QLineEdit>(&d, "fromRow")->setText(from);
    child<QLineEdit>(&d, "toRow")->setText(to);
    child<QLineEdit>(&d, "dateFormat")->setText(dateFormat);
}

// Pairs of sheet column and tag for the tests that do not vary the template. #DUPLICATE is among
// them because, as the row "no #DUPLICATE item" in rows_data() shows, a template without it
// imports nothing.
const QList<QPair<QString, QString>> defaultItems { { "A", "#LNAME" }, { "B", "#FNAME" },
    { "C", "#DUPLICATE" } };

// A long class list, written by our own layer (its reading is not the point): row r (from 2) holds
// "Фамилия<r>", a long first name of `length` characters and "Оригинал".
QString longList(const QString &path, int rows, int length)
{
    Workbook book;
    // Data starts at row 2, so the last one is rows + 1: 900 rows fill rows 2 to 901. Callers pass
    // rows + 1 as the last row, which keeps the import from running past the data and showing a
    // box for it.
    for (int r = 2; r < rows + 2; ++r) {
        book.write(CellReference(r, 1), QStringLiteral("Фамилия%1").arg(r));
        // The row number is repeated and cut to the wanted length. For r = 12 and length = 5,
        // "1212121212" becomes "12121". A number has at least one digit, so the repeated text is
        // never too short.
        book.write(CellReference(r, 2), QString::number(r).repeated(length).left(length));
        book.write(CellReference(r, 3), QStringLiteral("Оригинал"));
    }
    return book.saveAs(path) ? path : QString();
}

// The surnames of the imported documents, in the order of their IDs.
QStringList surnames()
{
    QStringList all;
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT LNAME FROM docs ORDER BY ID"));
    while (query.next())
        all << query.value(0).toString();
    return all;
}

// The surnames expected after a complete import of a longList() workbook into a database that
// already held one document: that earlier name first, then "Фамилия2" up to "Фамилия<count + 1>".
// They match surnames() as long as the import inserts in sheet order and skips or repeats nothing.
QStringList firstSurnames(int count)
{
    QStringList all { QStringLiteral("Прежний") };
    for (int r = 2; r < count + 2; ++r)
        all << QStringLiteral("Фамилия%1").arg(r);
    return all;
}

// Points the program's connection at another docs.db.
bool reopenDocsDb(const QString &path)
{
    // The false asks for the connection without opening it, since Qt would otherwise open a closed
    // one under its old name. A new database name takes effect only on a closed connection, hence
    // close, set, open in this order.
    QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    db.close();
    db.setDatabaseName(path);
    return db.open();
}

// Gives "ok" for a sound database and the first problem found otherwise. If the check itself
// cannot run, the error text is returned, so that a failing comparison shows the reason.
QString integrity()
{
    QSqlQuery query;
    return query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next() ? query.value(0).toString()
                                                                                : query.lastError().text();
}

// The child of killedMidImport: imports the workbook into the parent's docs.db until it is killed.
int importInChild(const QString &book, const QString &lastRow)
{
    // The parent waits for docs.db to grow and then demands that this process is still running.
    // Leaving early, with 2 here or with 0 after a finished import, therefore fails the parent's
    // test.
    if (!dataBase.openDataBase())
        return 2;
    ExportDlg d;
    setUpDialog(d, 0, QStringLiteral("2"), lastRow, QStringLiteral("dd.MM.yyyy"));
    // Only the file dialog is answered, as the parent passes the last filled row and no
    // end-of-data box is due.
    ModalDriver driver;
    QStringList seen;
    driver.expect<QFileDialog>(chooseFile(&seen, book));
    child<QPushButton>(&d, "importButton")->click();
    return 0;
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around every test function and, for
// the functions with a _data slot, around every data row. A row thus begins without the documents
// of the row before it. rows() counts on this, since it takes ID 1 to be the document it has just
// inserted.
class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void rows_data();
    void rows();
    void fields_data();
    void fields();
    void libreOfficeWorkbook();
    void nothingHappens_data();
    void nothingHappens();
    void unreadableWorkbook_data();
    void unreadableWorkbook();
    void insertFailsHalfWay();
    void databaseFaults_data();
    void databaseFaults();
    void killedMidImport();
    void throughTheRegister();

private:
    // Kept for the whole run, unlike the program folder. Files written here under a name used
    // before replace the earlier ones, so a test writes its workbook before it imports it.
    QTemporaryDir m_dir;
    QString m_libreOffice; // the LibreOffice sheet, converted to xlsx
};

// Prepares the LibreOffice workbook once, as a conversion per test would be needless: the script
// writes a flat .fods sheet and LibreOffice turns it into .xlsx. A failure here keeps the other
// tests from running, so the whole suite needs both Python and LibreOffice.
void ImportTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString fods = m_dir.filePath(QStringLiteral("libreoffice.fods"));
    QVERIFY(runPython(QFINDTESTDATA("../model/workbook_oracle.py"), { QStringLiteral("import_fods"), fods }));
    QVERIFY(convertToXlsx({ fods }, m_dir.path(), m_dir.filePath(QStringLiteral("lo-profile"))));
    m_libreOffice = m_dir.filePath(QStringLiteral("libreoffice.xlsx"));
    QVERIFY(QFile::exists(m_libreOffice));
}

void ImportTest::rows_data()
{
    // One data row is a sheet, a template, the three edits of the dialog, the expected box texts
    // and the expected new documents in the form documents() gives them. The number of box texts
    // is also the number of boxes that rows() lets runImport() answer.
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<QVariantList>("items"); // "col=tag" texts
    QTest::addColumn<QStringList>("edits"); // first row, last row, date format
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("docs");

    const QVariantList items { "A=#LNAME", "B=#FNAME", "C=#DUPLICATE" };
    // The last row, 99, lies beyond the data of the rows that use these edits. The import then
    // meets a row without values and shows a box. Where the last row equals the last filled one,
    // as with "2" to "4" below, no box is expected.
    const QStringList defaults { "2", "99", "dd.MM.yyyy" };

    Cells eleven;
    QStringList elevenDocs;
    // Ten rows, 2 to 11, of which only row 5 is a duplicate. The first .arg() fills both places of
    // %1, so row 5 expects "FNAME=Имя5;LNAME=Фамилия5;DUPLICATE=1;TEMPLATE=0".
    for (int r = 2; r <= 11; ++r) {
        eleven.insert(QStringLiteral("A%1").arg(r), cellValue("s", QStringLiteral("Фамилия%1").arg(r)));
        eleven.insert(QStringLiteral("B%1").arg(r), cellValue("s", QStringLiteral("Имя%1").arg(r)));
        eleven.insert(QStringLiteral("C%1").arg(r), cellValue("s", r == 5 ? "Дубликат" : "Оригинал"));
        elevenDocs << QStringLiteral("FNAME=Имя%1;LNAME=Фамилия%1;DUPLICATE=%2;TEMPLATE=0")
                          .arg(r)
                          .arg(r == 5 ? 1 : 0);
    }
    // The box names the cell where reading stopped: the column of the template's first item and
    // the first row without values, here A and 12.
    QTest::newRow("data end at row 11: row 12 stops with one box")
        << eleven << items << defaults << QStringList { "Ошибка чтения: ячейка A12" } << elevenDocs;

    // A missing or empty cell in a row with values is an empty text; the first row without any
    // value ends the data. The empty cell stands before, between and after #DUPLICATE.
    QTest::newRow("missing cells in rows with values: every row inserted whole")
        << Cells { { "C2", cellValue("s", "Дубликат") }, { "A2", cellValue("s", "Петров") },
               { "C3", cellValue("s", "x") }, { "A3", cellValue("s", "Сидоров") },
               { "B3", cellValue("s", "Пётр") }, { "A4", cellValue("s", "Кузнецов") },
               { "B4", cellValue("s", "Илья") } }
        << QVariantList { "C=#DUPLICATE", "A=#LNAME", "B=#FNAME" } << QStringList { "2", "4", "dd.MM.yyyy" }
        << QStringList {}
        << QStringList { "LNAME=Петров;DUPLICATE=1;TEMPLATE=0",
               "FNAME=Пётр;LNAME=Сидоров;DUPLICATE=0;TEMPLATE=0",
               "FNAME=Илья;LNAME=Кузнецов;DUPLICATE=0;TEMPLATE=0" };
    // B2 is absent while A2 and C2 have values, so row 2 must be inserted with an empty first
    // name. Only row 4, which has no value in the mapped columns, ends the import.
    QTest::newRow("a blank cell before #DUPLICATE: the row is inserted, the import goes on")
        << Cells { { "A2", cellValue("s", "Петров") }, { "C2", cellValue("s", "x") },
               { "A3", cellValue("s", "Сидоров") }, { "B3", cellValue("s", "Пётр") },
               { "C3", cellValue("s", "x") } }
        << items << defaults << QStringList { "Ошибка чтения: ячейка A4" }
        << QStringList { "LNAME=Петров;DUPLICATE=0;TEMPLATE=0",
               "FNAME=Пётр;LNAME=Сидоров;DUPLICATE=0;TEMPLATE=0" };
    // Five pupils in rows 2 to 6, with the number 100 + r in column E. Row 3 has no cell in column
    // C. The next two data rows share this sheet and the expected documents and differ only in the
    // order of the template's items.
    Cells classList;
    QStringList classDocs;
    for (int r = 2; r <= 6; ++r) {
        classList.insert(QStringLiteral("A%1").arg(r), cellValue("s", QStringLiteral("Фамилия%1").arg(r)));
        classList.insert(QStringLiteral("B%1").arg(r), cellValue("s", QStringLiteral("Имя%1").arg(r)));
        if (r != 3)
            classList.insert(
                QStringLiteral("C%1").arg(r), cellValue("s", QStringLiteral("Отчество%1").arg(r)));
        classList.insert(QStringLiteral("D%1").arg(r), cellValue("s", "Оригинал"));
        classList.insert(QStringLiteral("E%1").arg(r), cellValue("n", 100 + r));
        // For r = 3 the last argument is empty and the line reads
        // "BLANK_NO=103;FNAME=Имя3;LNAME=Фамилия3;DUPLICATE=0;TEMPLATE=0". The other rows have
        // their MNAME part in that place, ahead of DUPLICATE as in docColumns.
        classDocs << QStringLiteral("BLANK_NO=%1;FNAME=Имя%2;LNAME=Фамилия%2;%3DUPLICATE=0;TEMPLATE=0")
                         .arg(100 + r)
                         .arg(r)
                         .arg(r == 3 ? QString() : QStringLiteral("MNAME=Отчество%1;").arg(r));
    }
    QTest::newRow("a pupil without a patronymic, #DUPLICATE after it: rows 2-6 all in")
        << classList << QVariantList { "A=#LNAME", "B=#FNAME", "C=#MNAME", "D=#DUPLICATE", "E=#BLANK_NO" }
        << QStringList { "2", "99", "dd.MM.yyyy" } << QStringList { "Ошибка чтения: ячейка A7" } << classDocs;
    // With D as the first item the box names D7 and not A7. The value in column E, which comes
    // after the missing patronymic in the template, must still arrive in BLANK_NO.
    QTest::newRow("a pupil without a patronymic, #DUPLICATE before it: later columns kept")
        << classList << QVariantList { "D=#DUPLICATE", "A=#LNAME", "B=#FNAME", "C=#MNAME", "E=#BLANK_NO" }
        << QStringList { "2", "99", "dd.MM.yyyy" } << QStringList { "Ошибка чтения: ячейка D7" } << classDocs;
    // Row 2 has a surname but no cell in column C: the missing mark counts as "not a duplicate"
    // and does not end the data. Row 4 has no values at all and does.
    QTest::newRow("an empty #DUPLICATE cell in a row with values gives 0")
        << Cells { { "A2", cellValue("s", "Петров") }, { "C3", cellValue("s", "дубликат") },
               { "A3", cellValue("s", "Сидоров") } }
        << items << defaults << QStringList { "Ошибка чтения: ячейка A4" }
        << QStringList { "LNAME=Петров;DUPLICATE=0;TEMPLATE=0", "LNAME=Сидоров;DUPLICATE=1;TEMPLATE=0" };
    // Row 3 is empty, so the import stops there. The document in row 4 stays out although the last
    // row, 99, would cover it.
    QTest::newRow("a row without values ends the data even with rows after it")
        << Cells { { "A2", cellValue("s", "Петров") }, { "C2", cellValue("s", "x") },
               { "A4", cellValue("s", "Сидоров") }, { "C4", cellValue("s", "x") } }
        << items << defaults << QStringList { "Ошибка чтения: ячейка A3" }
        << QStringList { "LNAME=Петров;DUPLICATE=0;TEMPLATE=0" };

    // There is no box either, yet rows() still demands that the dialog was accepted. A template
    // without the item is thus a quiet, finished import of nothing.
    QTest::newRow("no #DUPLICATE item: nothing")
        << Cells { { "A2", cellValue("s", "Петров") }, { "A3", cellValue("s", "Сидоров") } }
        << QVariantList { "A=#LNAME" } << QStringList { "2", "3", "dd.MM.yyyy" } << QStringList {}
        << QStringList {};

    Cells duplicates;
    const QList<QVariantList> texts { cellValue("s", "ДУБЛИКАТ"), cellValue("s", "Дубликат"),
        cellValue("s", "дубликат"), cellValue("n", 1), cellValue("s", "1"), cellValue("s", "Оригинал"),
        cellValue("s", "дубликат ") };
    // The seven values go to C2 to C8, and the last row edit is 8, so no end-of-data box appears.
    // Letter case does not matter, but the whole text must match: the last value has a trailing
    // space and gives 0, as do the number 1 and the text "1".
    for (int i = 0; i < texts.size(); ++i)
        duplicates.insert(QStringLiteral("C%1").arg(i + 2), texts.at(i));
    QTest::newRow("ДУБЛИКАТ, Дубликат, дубликат give 1, anything else 0")
        << duplicates << QVariantList { "C=#DUPLICATE" } << QStringList { "2", "8", "" } << QStringList {}
        << QStringList { "DUPLICATE=1;TEMPLATE=0", "DUPLICATE=1;TEMPLATE=0", "DUPLICATE=1;TEMPLATE=0",
               "DUPLICATE=0;TEMPLATE=0", "DUPLICATE=0;TEMPLATE=0", "DUPLICATE=0;TEMPLATE=0",
               "DUPLICATE=0;TEMPLATE=0" };

    // Three date columns and the mark in one template, shared by the date rows. A value that gives
    // no date is stored as empty text, so its column is simply absent from the expected line.
    const QVariantList dateItems { "D=#BIRTH_DATE", "E=#ISSUE_DATE", "F=#EDIT_DATE", "C=#DUPLICATE" };
    // Only D2 fits the format. E2 is a date in another notation and F2 is a day that does not
    // exist, so neither is guessed at and both columns stay empty. What is stored is the ISO form,
    // 2009-03-05 for 05.03.2009.
    QTest::newRow("date texts in dd.MM.yyyy")
        << Cells { { "D2", cellValue("s", "05.03.2009") }, { "E2", cellValue("s", "2009-03-05") },
               { "F2", cellValue("s", "31.02.2009") }, { "C2", cellValue("s", "нет") } }
        << dateItems << QStringList { "2", "2", "dd.MM.yyyy" } << QStringList {}
        << QStringList { "BIRTH_DATE=2009-03-05;DUPLICATE=0;TEMPLATE=0" };
    // A real date cell is written in the dialog's format and read back: its date whatever the format.
    QTest::newRow("real date cells")
        << Cells { { "D2", cellValue("d", "2009-03-05") }, { "E2", cellValue("dt", "2024-06-30T14:05:00") },
               { "F2", cellValue("n", 42) }, { "C2", cellValue("s", "нет") } }
        << dateItems << QStringList { "2", "2", "yyyy/MM/dd" } << QStringList {}
        << QStringList { "BIRTH_DATE=2009-03-05;ISSUE_DATE=2024-06-30;DUPLICATE=0;TEMPLATE=0" };
    // The text "30.06.95" has to become 1995, while fields_data() expects "05.03.09" to become
    // 2009, so the century depends on the two digits. The date cell beside it keeps its own year.
    QTest::newRow("real date cell, two-digit year format")
        << Cells { { "D2", cellValue("d", "2009-03-05") }, { "E2", cellValue("s", "30.06.95") },
               { "F2", cellValue("s", "нет") }, { "C2", cellValue("s", "нет") } }
        << dateItems << QStringList { "2", "2", "dd.MM.yy" } << QStringList {}
        << QStringList { "BIRTH_DATE=2009-03-05;ISSUE_DATE=1995-06-30;DUPLICATE=0;TEMPLATE=0" };
    // A real date cell is its date whatever the format; a date text is read in the format.
    QTest::newRow("empty date format reads no date text, a date cell still")
        << Cells { { "D2", cellValue("s", "05.03.2009") }, { "E2", cellValue("d", "2009-03-05") },
               { "F2", cellValue("s", "нет") }, { "C2", cellValue("s", "нет") } }
        << dateItems << QStringList { "2", "2", "" } << QStringList {}
        << QStringList { "ISSUE_DATE=2009-03-05;DUPLICATE=0;TEMPLATE=0" };
    // Two digits cannot carry these years: 1930 would shrink to "30". The leap day is the sharper
    // case: 1900 was not a leap year, so "29.02.00" taken as 1900 is no date at all and the column
    // would stay empty. The time of day in F2 is dropped.
    QTest::newRow("date cells of another century and a leap day, two-digit year format")
        << Cells { { "D2", cellValue("d", "1930-03-05") }, { "E2", cellValue("d", "2000-02-29") },
               { "F2", cellValue("dt", "1925-01-31T10:30:00") }, { "C2", cellValue("s", "нет") } }
        << dateItems << QStringList { "2", "2", "dd.MM.yy" } << QStringList {}
        << QStringList {
               "BIRTH_DATE=1930-03-05;ISSUE_DATE=2000-02-29;EDIT_DATE=1925-01-31;DUPLICATE=0;TEMPLATE=0"
           };

    // The texts must reach the table character for character, whatever they would mean inside an
    // SQL statement. The value of FNAME contains semicolons itself, so the expected line has more
    // of them than it has columns.
    QTest::newRow("apostrophes and quotes stay as read")
        << Cells { { "A2", cellValue("s", "O'Brien \"Jr\"") },
               { "B2", cellValue("s", "'); DROP TABLE docs; --") }, { "C2", cellValue("s", "нет") } }
        << items << QStringList { "2", "2", "dd.MM.yyyy" } << QStringList {}
        << QStringList { "FNAME='); DROP TABLE docs; --;LNAME=O'Brien \"Jr\";DUPLICATE=0;TEMPLATE=0" };

    // The first number does not fit into 32 bits and must come out with all its digits, without an
    // exponent. openpyxl stores a formula without a computed result, so B2 has nothing to read and
    // FNAME stays empty. The formulas of libreOfficeWorkbook() do bring cached values.
    QTest::newRow("numbers read as their digits, an openpyxl formula as empty text")
        << Cells { { "A2", cellValue("n", 89161234567LL) }, { "B2", cellValue("f", "=1+1") },
               { "C2", cellValue("s", "нет") }, { "A3", cellValue("n", 2.5) }, { "B3", cellValue("n", 42) },
               { "C3", cellValue("s", "нет") } }
        << items << QStringList { "2", "3", "dd.MM.yyyy" } << QStringList {}
        << QStringList { "LNAME=89161234567;DUPLICATE=0;TEMPLATE=0",
               "FNAME=42;LNAME=2.5;DUPLICATE=0;TEMPLATE=0" };

    // An empty edit counts as 0 and sheet rows start at 1, so the first cell, A0, does not exist.
    // The import ends there and never reaches the filled row 2.
    QTest::newRow("an empty first-row edit is row 0: one box, nothing inserted")
        << Cells { { "A2", cellValue("s", "Петров") }, { "B2", cellValue("s", "Пётр") },
               { "C2", cellValue("s", "нет") } }
        << items << QStringList { "", "3", "dd.MM.yyyy" } << QStringList { "Ошибка чтения: ячейка A0" }
        << QStringList {};

    // An item whose column makes no cell is a fault of the template: one box, nothing imported.
    QTest::newRow("an invalid column ends the import")
        << Cells { { "A2", cellValue("s", "Петров") }, { "C2", cellValue("s", "нет") } }
        << QVariantList { "колонка excel=#TAG", "A=#LNAME", "C=#DUPLICATE" } << QStringList { "2", "2", "" }
        << QStringList { "Ошибка чтения: ячейка колонка excel2" } << QStringList {};
    // A lower-case column letter is not accepted as a column. The items before it are valid and
    // rows 2 and 3 have data, yet nothing may be inserted, so a faulty item has to be noticed
    // before the first insert. The box names the faulty column with the first row.
    QTest::newRow("an invalid column after #DUPLICATE: one box, nothing imported")
        << Cells { { "A2", cellValue("s", "Петров") }, { "C2", cellValue("s", "нет") },
               { "A3", cellValue("s", "Сидоров") }, { "C3", cellValue("s", "нет") } }
        << QVariantList { "A=#LNAME", "C=#DUPLICATE", "b=#FNAME" } << QStringList { "2", "3", "" }
        << QStringList { "Ошибка чтения: ячейка b2" } << QStringList {};

    Cells all;
    QVariantList allItems;
    // Must stay in the order of docColumns, since allDoc is built along this list and compared
    // with the output of documents(). The ten names take the columns A to J.
    const QStringList fixed { "BLANK_SER", "BLANK_NO", "FNAME", "LNAME", "MNAME", "BIRTH_DATE", "DOC_GROUP",
        "ISSUE_DATE", "EDIT_DATE", "DUPLICATE" };
    QStringList allDoc;
    for (int i = 0; i < fixed.size(); ++i) {
        const QString col = QString(QLatin1Char('A' + i));
        const bool date = fixed.at(i).endsWith(QLatin1String("_DATE"));
        // i % 9 + 1 stays within 1 to 9, so "0%1" is always a two-digit day. BIRTH_DATE has i = 5:
        // its cell says 06.01.2020 and its column must hold 2020-01-06. Columns that are not dates
        // get "v" and their index, which would show a value that landed in the wrong column.
        const QString text
            = date ? QStringLiteral("0%1.01.2020").arg(i % 9 + 1) : QStringLiteral("v%1").arg(i);
        all.insert(col + QLatin1Char('2'),
            cellValue("s", fixed.at(i) == QLatin1String("DUPLICATE") ? "дубликат" : text));
        allItems << QString(col + QStringLiteral("=#") + fixed.at(i));
        if (fixed.at(i) != QLatin1String("DUPLICATE"))
            allDoc << fixed.at(i) + QLatin1Char('=')
                    + (date ? QStringLiteral("2020-01-0%1").arg(i % 9 + 1) : text);
    }
    allDoc << QStringLiteral("DUPLICATE=1") << QStringLiteral("TEMPLATE=0");
    QTest::newRow("every fixed tag fills its column")
        << all << allItems << QStringList { "2", "2", "dd.MM.yyyy" } << QStringList {}
        << QStringList { allDoc.join(QLatin1Char(';')) };
}

// Runs one sheet through the dialog and checks three things: the boxes, that the earlier document
// is untouched, and that the new documents match. Even the rows that insert nothing must leave the
// dialog accepted, because a box reports the problem and the import still counts as done.
void ImportTest::rows()
{
    QFETCH(Cells, cells);
    QFETCH(QVariantList, items);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, docs);
    // The text before the first "=" is the column and the rest is the tag: "колонка excel=#TAG"
    // gives the column "колонка excel" and the tag "#TAG".
    QList<QPair<QString, QString>> pairs;
    for (const QVariant &item : items)
        pairs.append({ item.toString().section(QLatin1Char('='), 0, 0),
            item.toString().section(QLatin1Char('='), 1) });
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(pairs) } });
    // Inserted before the import so that it has ID 1, which both takeFirst() and the condition "ID
    // > 1" below depend on.
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Прежний") } });
    // The workbook is named after the first 12 characters of the data tag, with characters such as
    // < and " replaced by entities. Tags that begin alike share a file, for instance the two about
    // an invalid column. This does no harm because every row writes its book just before reading
    // it.
    const QString file = writeBook(
        m_dir.path(), QString::fromLatin1(QTest::currentDataTag()).left(12).toHtmlEscaped(), cells);
    QVERIFY(!file.isEmpty());

    ExportDlg d;
    setUpDialog(d, 0, edits.at(0), edits.at(1), edits.at(2));
    ImportRun run;
    runImport(d, file, boxes.size(), &run);
    QCOMPARE(run.boxes, boxes);
    QVERIFY(run.accepted);
    QCOMPARE(run.fileDialog,
        (QStringList { "Укажите шаблон для импорта", QCoreApplication::applicationDirPath() + "/imports",
            "Excel Files (*.xlsx *.xls)" }));

    // The document that was there stays; each new one is an issued document of the chosen type,
    // every column text (never NULL), the content of a type without fields.
    QStringList all = documents();
    QCOMPARE(all.takeFirst(),
        QStringLiteral(
            "BLANK_SER=NULL;BLANK_NO=NULL;FNAME=Иван;LNAME=Прежний;MNAME=Иванович;BIRTH_DATE=2005-03-01;"
            "DOC_GROUP=NULL;ISSUE_DATE=2024-06-20;EDIT_DATE=2024-06-20;DUPLICATE=0;TEMPLATE=0;"
            "TEMPLATE_NAME=NULL"));
    QCOMPARE(all, docs);
    // Counts the new documents that break a rule, so the right answer is 0. typeof() is needed
    // because SQLite may keep a value of another type than the column declares, and for NULL it
    // gives 'null', which also fails the test. The CONTENT compared with is Qt's indented text of
    // an empty JSON object.
    QCOMPARE(countRows(QStringLiteral("docs"),
                 QStringLiteral("ID > 1 AND (DOC_TYPE != 1 OR typeof(DOC_TYPE) != 'integer' "
                                "OR typeof(DUPLICATE) != 'integer' OR typeof(LNAME) != 'text' "
                                "OR typeof(BLANK_SER) != 'text' OR typeof(TEMPLATE_NAME) != 'text' "
                                "OR CONTENT != '{\n}\n')")),
        0);
}

void ImportTest::fields_data()
{
    // The content column is the complete expected JSON, built from one pattern with five gaps. The
    // gap for #NUM has no quotes around it, because the counter is stored as a number and the
    // other values as text. Fields that the template does not map, #NOTYPE and #TEXT, have no
    // "value" key at all.
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("lname");
    QTest::addColumn<QString>("content");

    // The type's content after the import: the unmapped fields without a value, the others with theirs.
    const QString content = QString::fromUtf8(
        R"({"#NOTYPE":{"type":0,"name":"Без типа"},"#TEXT":{"type":5,"name":"Текст"},
           "#LNAME":{"type":0,"name":"Фамилия","value":"%1"},"#NUM":{"type":2,"name":"Номер","value":%2},
           "#DATE":{"type":3,"name":"Дата","format":"dd.MM.yyyy","value":"%3"},
           "#LEVEL":{"type":1,"name":"Уровень","list":3,"value":"%4"},
           "#MARKS":{"type":4,"name":"Оценки","value":"%5"}})");
    // Row 2 from A to G, under #LNAME, #NUM, #DATE, #LEVEL, #MARKS, #UNKNOWN and #DUPLICATE: a number
    // as a number cell, the rest as text cells; then the values expected in the content.
    auto row = [&](const char *name, const QVariantList &cells, const char *dateFormat, const char *lname,
                   int num, const char *date, const char *level, const char *marks) {
        Cells row2;
        // The position in the list is the column: index 0 goes to A2, index 6 to G2. Leaving a
        // value invalid makes a gap in the sheet without shifting the later cells.
        for (int column = 0; column < cells.size(); ++column) {
            const QVariant &cell = cells.at(column);
            // An invalid value leaves the cell out; a date is a date cell.
            if (!cell.isValid())
                continue;
            // The C++ type of the value picks the kind of cell: an int becomes a number cell, a
            // QDate a date cell, everything else text. The expected results rely on this, so 3 and
            // "3" are different inputs.
            const char *kind = cell.type() == QVariant::Int ? "n" : cell.type() == QVariant::Date ? "d" : "s";
            row2.insert(QString(QChar('A' + column)) + QLatin1Char('2'),
                cellValue(kind,
                    cell.type() == QVariant::Date ? QVariant(cell.toDate().toString(Qt::ISODate)) : cell));
        }
        // All five texts go into a single arg() call, which replaces the markers in one pass. A
        // value that itself contained something like %2 would not be filled in again.
        QTest::newRow(name) << row2 << QString::fromLatin1(dateFormat) << QString::fromUtf8(lname)
                            << content.arg(QString::fromUtf8(lname), QString::number(num),
                                   QString::fromUtf8(date), QString::fromUtf8(level),
                                   QString::fromUtf8(marks));
    };
    // #UNKNOWN in column F is neither a column of docs nor a field of the type. Its "x" must leave
    // no trace, neither in the columns nor in the content.
    row("every kind of field", { "Иванов", 5, "01.09.2024", "Основное", "табл", "x", "нет" }, "dd.MM.yyyy",
        "Иванов", 5, "01.09.2024", "Основное", "табл");
    // An unreadable counter becomes 0 and an unreadable date an empty text, without a box. The
    // level is given as the number 3 and must be stored as the text "3".
    row("a counter that is no number, a date that is no date",
        { "нет", "пять", "завтра", 3, "нет", "нет", "нет" }, "dd.MM.yyyy", "нет", 0, "", "3", "нет");
    // Two formats are at work: the dialog's dd.MM.yy reads the cell, and the field's own
    // dd.MM.yyyy writes the value. "05.03.09" therefore ends up as "05.03.2009".
    row("a date field read with dd.MM.yy, written in its own format",
        { "нет", 7, "05.03.09", "нет", "нет", "нет", "нет" }, "dd.MM.yy", "нет", 7, "05.03.2009", "нет",
        "нет");
    // A real date cell must not lose its century on the way through the dialog's two-digit format:
    // 1930 has to stay 1930.
    row("a date cell of another century read with dd.MM.yy",
        { "нет", 7, QDate(1930, 3, 5), "нет", "нет", "нет", "нет" }, "dd.MM.yy", "нет", 7, "05.03.1930",
        "нет", "нет");
    // Row 2 still has values in A and F, so it is a row of data. A mapped field with a missing
    // cell gets an empty value, or 0 for the counter, in contrast to an unmapped field, which gets
    // no "value" key.
    row("missing cells give empty values",
        { "Иванов", QVariant(), QVariant(), QVariant(), QVariant(), "x", QVariant() }, "dd.MM.yyyy", "Иванов",
        0, "", "", "");
}

// Imports one row as a document of a type with fields and checks both places a value can go.
// #LNAME is a column of docs and a field of the type, so the surname is expected in LNAME and in
// CONTENT.
void ImportTest::fields()
{
    QFETCH(Cells, cells);
    QFETCH(QString, dateFormat);
    QFETCH(QString, lname);
    QFETCH(QString, content);
    insertForm(QStringLiteral("Простой"), QString(), QStringLiteral("{\"fields\":[]}"));
    // The second type is the one under test. The dialog gets index 1, and the check on DOC_TYPE
    // makes sure that the ID of this type was stored and not that of the first.
    const int type = insertForm(QStringLiteral("Аттестат"), QString(), QString::fromUtf8(richFields));
    insertTemplate({ { QStringLiteral("FIELDS"),
        itemsText({ { "A", "#LNAME" }, { "B", "#NUM" }, { "C", "#DATE" }, { "D", "#LEVEL" },
            { "E", "#MARKS" }, { "F", "#UNKNOWN" }, { "G", "#DUPLICATE" } }) } });
    const QString file = writeBook(m_dir.path(), QStringLiteral("fields"), cells);
    QVERIFY(!file.isEmpty());
    ExportDlg d;
    setUpDialog(d, 1, QStringLiteral("2"), QStringLiteral("2"), dateFormat);
    ImportRun run;
    runImport(d, file, 0, &run);
    QVERIFY(run.accepted);
    QCOMPARE(documents(),
        QStringList { (lname.isEmpty() ? QString() : QStringLiteral("LNAME=") + lname + ';')
            + QStringLiteral("DUPLICATE=0;TEMPLATE=0") });
    QCOMPARE(countRows(QStringLiteral("docs"), QStringLiteral("DOC_TYPE = %1").arg(type)), 1);
    const QJsonObject expected = QJsonDocument::fromJson(content.toUtf8()).object();
    // A slip in the expected JSON would parse to an empty object. This check reports it as a
    // broken expectation before the comparison.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(contents(), QList<QJsonObject> { expected });
    // Stored as the indented text of Qt's JSON writer.
    QSqlQuery query;
    // Comparing objects ignores layout, so the exact stored text is checked separately. "expected"
    // passes through the same Qt writer, which makes the order of the keys in fields_data()
    // irrelevant.
    QVERIFY(query.exec(QStringLiteral("SELECT CONTENT FROM docs")) && query.next());
    QCOMPARE(query.value(0).toString(),
        QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
}

void ImportTest::libreOfficeWorkbook()
{
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    // Column D is mapped twice. As #BIRTH_DATE its date is stored in ISO form, 2009-03-05, and as
    // #MNAME the same cell is plain text in the dialog's format, 05.03.2009.
    insertTemplate({ { QStringLiteral("FIELDS"),
        itemsText({ { "A", "#LNAME" }, { "B", "#FNAME" }, { "C", "#DUPLICATE" }, { "D", "#BIRTH_DATE" },
            { "E", "#BLANK_NO" }, { "D", "#MNAME" } }) } });
    ExportDlg d;
    // The range reaches one row past the two rows of data, hence the single box for A4.
    setUpDialog(d, 0, QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("dd.MM.yyyy"));
    ImportRun run;
    runImport(d, m_libreOffice, 1, &run);
    QCOMPARE(run.boxes, QStringList { "Ошибка чтения: ячейка A4" });
    QVERIFY(run.accepted);
    // Text (shared strings), a real date, a date with a time, numbers and the cached values of formulas.
    QCOMPARE(documents(),
        (QStringList { "BLANK_NO=42;FNAME=Пётр;LNAME=Петров;MNAME=05.03.2009;BIRTH_DATE=2009-03-05;DUPLICATE="
                       "1;TEMPLATE=0",
            "BLANK_NO=84;FNAME=Jane;LNAME=O'Brien;MNAME=31.12.2010;BIRTH_DATE=2010-12-31;DUPLICATE=0;"
            "TEMPLATE=0" }));
}

void ImportTest::nothingHappens_data()
{
    // The cases in which the import ends before it reads a workbook. "fault" is an SQL statement
    // that breaks a table once the dialog is filled, "fileDialog" says whether the file dialog is
    // due, and "logged" lists the expected log lines.
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<bool>("templateSelected");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("fileDialog"); // opened and cancelled
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("no type chosen") << -1 << true << "99"
                                    << "" << false << QStringList {};
    QTest::newRow("no template selected") << 0 << false << "99"
                                          << "" << false << QStringList {};
    // The first row is fixed at 2 in nothingHappens(), so "1" makes an empty range. It is turned
    // down before a file is asked for.
    QTest::newRow("last row below the first") << 0 << true << "1"
                                              << "" << false << QStringList {};
    QTest::newRow("file dialog cancelled") << 0 << true << "99"
                                           << "" << true << QStringList {};
    // Both faults are expected without a file dialog: the type and the template have to be read
    // before the user is asked for a workbook.
    QTest::newRow("type unreadable") << 0 << true << "99"
                                     << "ALTER TABLE forms RENAME TO forms_gone" << false
                                     << QStringList { "Unable to select from forms query" };
    QTest::newRow("template unreadable") << 0 << true << "99"
                                         << "ALTER TABLE export RENAME TO export_gone" << false
                                         << QStringList { "Unable to select export query", "<error>" };
}

void ImportTest::nothingHappens()
{
    QFETCH(int, typeIndex);
    QFETCH(bool, templateSelected);
    QFETCH(QString, to);
    QFETCH(QString, fault);
    QFETCH(bool, fileDialog);
    QFETCH(QStringList, logged);
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    ExportDlg d;
    setUpDialog(d, typeIndex, QStringLiteral("2"), to, QStringLiteral("dd.MM.yyyy"));
    if (!templateSelected) {
        // setUpDialog() has just selected the first template, so the selection is taken back here.
        child<QTableWidget>(&d, "templatesWidget")->setCurrentItem(nullptr);
    }
    // Run after the dialog has been built and set up, so that its lists come from whole tables and
    // only the reading at the press of the button fails.
    if (!fault.isEmpty())
        QVERIFY(QSqlQuery().exec(fault));
    // When no file dialog is due nothing is queued, and a dialog or box that opens all the same
    // shows up in unexpected().
    ModalDriver driver;
    bool dialogOpened = false;
    if (fileDialog)
        driver.expect<QFileDialog>([&dialogOpened](QFileDialog *f) {
            dialogOpened = true;
            QDialog *base = f;
            base->reject();
        });
    // Started after the fault statement and right before the click, so the log holds the lines of
    // this import.
    LogCapture log;
    child<QPushButton>(&d, "importButton")->click();
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(dialogOpened, fileDialog);
    // Here the dialog stays unaccepted. That separates these cases from imports that failed after
    // a file was chosen, which do accept it.
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
    if (fault.isEmpty())
        QCOMPARE(countRows(QStringLiteral("docs")), 0);
    QVERIFY(sameLog(ownLines(log), logged));
}

void ImportTest::unreadableWorkbook_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Only the leading "PK" matters: it tells unreadableWorkbook() to use half of a real workbook
    // in place of these bytes, so the filler never reaches the dialog.
    QByteArray zipStart("PK\x03\x04", 4);
    zipStart += QByteArray(200, 'x');
    const QString notZip = QStringLiteral("файл не является книгой .xlsx (не zip-архив)");
    QTest::newRow("a text file renamed .xlsx")
        << QByteArray("this is plain text, not a workbook\n").repeated(20) << notZip;
    QTest::newRow("truncated zip") << zipStart << notZip;
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("файл пуст");
    QTest::newRow("encrypted") << encryptedWorkbookBytes() << QStringLiteral("книга зашифрована паролем");
}

// Offers the dialog a file that has the right name and the wrong contents. The expected box gives
// the path and the reason on separate lines and comes under the "Внимание!" title, so it is found
// in run.boxes and not in run.failures.
void ImportTest::unreadableWorkbook()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    // A real workbook cut in half, where one is asked for.
    QByteArray content = bytes;
    if (bytes.startsWith("PK")) {
        const QString whole = writeBook(m_dir.path(), QStringLiteral("whole"),
            Cells { { "A2", cellValue("s", "Петров") }, { "B2", cellValue("s", "Пётр") },
                { "C2", cellValue("s", "нет") } });
        QFile f(whole);
        QVERIFY(f.open(QIODevice::ReadOnly));
        content = f.readAll();
        // A zip archive keeps its directory at the end, so the first half has a proper beginning
        // and still cannot be opened. The expected reason is therefore the same as for a plain
        // text file.
        content.truncate(content.size() / 2);
    }
    const QString path = m_dir.filePath(QStringLiteral("unreadable.xlsx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    ExportDlg d;
    setUpDialog(d, 0, QStringLiteral("2"), QStringLiteral("99"), QStringLiteral("dd.MM.yyyy"));
    ImportRun run;
    runImport(d, path, 1, &run);
    QCOMPARE(run.boxes,
        QStringList { QStringLiteral("Файл не читается как книга Excel:\n") + path + '\n' + reason });
    QVERIFY(run.accepted);
    QCOMPARE(countRows(QStringLiteral("docs")), 0);
}

// Makes one insert fail in the middle of the range and checks that the import stops there and
// keeps what it has. Rows 2 and 3 must be stored and counted, row 4 is named in the box, and rows
// 5 and 6, which would have passed, must not appear.
void ImportTest::insertFailsHalfWay()
{
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    Cells cells;
    for (int r = 2; r <= 6; ++r) {
        // The surname carries the sheet row number, so the trigger that refuses 'Row4' hits
        // exactly sheet row 4, the number expected in the box.
        cells.insert(QStringLiteral("A%1").arg(r), cellValue("s", QStringLiteral("Row%1").arg(r)));
        cells.insert(QStringLiteral("B%1").arg(r), cellValue("s", "x"));
        cells.insert(QStringLiteral("C%1").arg(r), cellValue("s", "нет"));
    }
    const QString file = writeBook(m_dir.path(), QStringLiteral("halfway"), cells);
    // RAISE(ABORT) undoes the current statement and leaves the surrounding transaction open with
    // its earlier inserts. The import therefore still has rows 2 and 3 to commit.
    QVERIFY(
        QSqlQuery().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON docs WHEN NEW.LNAME = 'Row4' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    ExportDlg d;
    setUpDialog(d, 0, QStringLiteral("2"), QStringLiteral("6"), QStringLiteral("dd.MM.yyyy"));
    LogCapture log;
    ImportRun run;
    runImport(d, file, 1, &run);
    QVERIFY(run.accepted);
    QCOMPARE(run.failures,
        QStringList { QStringLiteral("Импорт прерван на строке 4:\nrefused\nДобавлено документов: 2") });
    // The failed statement undid only itself: the rows before it stay, none after it is tried.
    QCOMPARE(documents(),
        (QStringList {
            "FNAME=x;LNAME=Row2;DUPLICATE=0;TEMPLATE=0", "FNAME=x;LNAME=Row3;DUPLICATE=0;TEMPLATE=0" }));
    const QStringList lines = ownLines(log);
    // One failed insert logs three lines: a heading, the database's message and the statement with
    // its column list.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("error insert into docs "));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("refused")));
    QVERIFY(lines.at(2).startsWith(
        QStringLiteral("INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, "
                       "DOC_TYPE, DOC_GROUP, ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, "
                       "TEMPLATE_NAME, CONTENT) VALUES (")));
    // Another connection sees them too: they were committed, nothing is left in an open transaction.
    {
        // A second SQLite connection sees committed data only, which the first connection could
        // not prove about its own inserts. The handle and its query live in this block because Qt
        // wants both gone before removeDatabase() is called.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db"));
        QVERIFY(other.open());
        QSqlQuery count(other);
        QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM docs")) && count.next());
        QCOMPARE(count.value(0).toInt(), 2);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

void ImportTest::databaseFaults_data()
{
    // "fault" is a keyword that databaseFaults() turns into a disk or a lock. "reason" is SQLite's
    // own message, which the box must repeat.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << "full"
                               << "database or disk is full";
    QTest::newRow("read-only docs.db") << "read-only"
                                       << "attempt to write a readonly database";
    // Another program writing holds the lock the inserts need; one reading, the lock the commit needs.
    QTest::newRow("locked by a writer") << "writer"
                                        << "database is locked";
    QTest::newRow("locked by a reader") << "reader"
                                        << "database is locked";
}

// Checks that an import which cannot be committed leaves the database as it was. Unlike
// insertFailsHalfWay(), no row may survive, so the box must name row 2 and count 0 documents,
// however far the inserts had come.
void ImportTest::databaseFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const bool onSmallDisk = fault == QLatin1String("full") || fault == QLatin1String("read-only");
    // Checked before anything is set up. The two lock cases need no mounted disk and run for every
    // user.
    if (onSmallDisk && ::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Прежний") } });
    const int rows = 900; // 1.8 MB of names: more than the small disk holds
    const QString file = longList(m_dir.filePath(QStringLiteral("faults.xlsx")), rows, 2000);
    QVERIFY(!file.isEmpty());

    QString docsDb = QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db");
    std::unique_ptr<SmallDisk> disk;
    if (onSmallDisk) {
        disk.reset(new SmallDisk(m_dir.filePath(QStringLiteral("disk")), "512k"));
        QVERIFY(disk->mounted());
        // Closed before the copy, so that the file is complete and the program no longer works on
        // the original. docsDb is then pointed at the copy, and the second connection and the
        // later file checks use it too.
        QSqlDatabase::database().close();
        const QString moved = m_dir.filePath(QStringLiteral("disk/docs.db"));
        QVERIFY(QFile::copy(docsDb, moved));
        docsDb = moved;
        // The disk can turn read-only only after docs.db has been copied to it, and has to do so
        // before the program opens the copy.
        if (fault == QLatin1String("read-only"))
            QVERIFY(disk->makeReadOnly());
        QVERIFY(reopenDocsDb(docsDb));
    }
    {
        // Opened in all four cases, though only two of them take a lock with it. In the others the
        // connection stays idle.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(docsDb);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // BEGIN IMMEDIATE takes the write lock at once, so the import cannot insert its first row.
        if (fault == QLatin1String("writer"))
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // A plain BEGIN takes no lock yet. The SELECT that follows takes the shared one, and the
        // open transaction keeps it. Inserts are still possible beside it, but the commit needs
        // the file to itself and fails.
        if (fault == QLatin1String("reader"))
            QVERIFY(lock.exec(QStringLiteral("BEGIN"))
                && lock.exec(QStringLiteral("SELECT COUNT(*) FROM docs")) && lock.next());

        ExportDlg d;
        // The last row is rows + 1, the end of the data, so the one box expected is the failure.
        setUpDialog(d, 0, QStringLiteral("2"), QString::number(rows + 1), QStringLiteral("dd.MM.yyyy"));
        ImportRun run;
        runImport(d, file, 1, &run);
        QVERIFY(run.accepted);
        // The query is finished first, then the transaction is rolled back, then the connection is
        // closed, so no lock remains for the checks below. Where no transaction was begun the
        // rollback has nothing to do, and its result is not looked at.
        lock.finish();
        other.rollback();
        other.close();
        // Nothing could be kept: the box says so and names the first row, which a retry starts from.
        QCOMPARE(run.failures,
            QStringList { QStringLiteral("Импорт прерван на строке 2:\n") + reason
                + QStringLiteral("\nДобавлено документов: 0") });
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QCOMPARE(surnames(), QStringList { QStringLiteral("Прежний") });
    QCOMPARE(integrity(), QStringLiteral("ok"));
    // A journal file left beside docs.db would mean a transaction that was neither committed nor
    // rolled back.
    QVERIFY(!QFile::exists(docsDb + QStringLiteral("-journal")));
    // Closes docs.db before "disk" is destroyed at the end of the function, as an open file keeps
    // a mounted file system busy.
    QSqlDatabase::database().close();
}

// Kills a second process in the middle of its import and checks that docs.db recovers. SQLite
// writes changed pages into the database before the commit only when its cache is full, which is
// why so many rows are needed: the kill has to strike when docs.db is already altered and the
// journal is needed to undo it.
void ImportTest::killedMidImport()
{
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Прежний") } });
    const int rows = 20000; // about 8 MB of rows, four times what SQLite keeps in memory
    const QString file = longList(m_dir.filePath(QStringLiteral("killed.xlsx")), rows, 300);
    QVERIFY(!file.isEmpty());
    const QString docsDb = QCoreApplication::applicationDirPath() + QStringLiteral("/docs.db");
    // Taken before the child starts, as the loop below measures the growth of the file against it.
    const qint64 sizeBefore = QFileInfo(docsDb).size();
    // The parent lets go of docs.db so that the child has it alone. Type, template and the earlier
    // document are already stored, and the child uses them.
    QSqlDatabase::database().close();

    // The child is this same executable. main() sees the workbook's path in the environment and
    // calls importInChild() instead of running the tests.
    QProcess importer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRIL_IMPORT_CHILD"), file);
    env.insert(QStringLiteral("TAVRIL_IMPORT_LAST_ROW"), QString::number(rows + 1));
    importer.setProcessEnvironment(env);
    // Both output channels are joined so that the check after the loop can show all the child has
    // printed.
    importer.setProcessChannelMode(QProcess::MergedChannels);
    importer.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(importer.waitForStarted());
    // Killed once the import has written a megabyte of its rows into docs.db itself.
    QElapsedTimer waited;
    waited.start();
    // Waits in steps of up to a millisecond and ends when the child has finished, when docs.db has
    // grown by 1 << 20 bytes (1048576), or after two minutes.
    while (!importer.waitForFinished(1) && QFileInfo(docsDb).size() < sizeBefore + (1 << 20)
        && waited.elapsed() < 120000) { }
    // A child that has already gone was not interrupted, and the rest of the test would prove
    // nothing. Its output then explains why it left.
    QVERIFY2(importer.state() == QProcess::Running, importer.readAll().constData());
    importer.kill();
    QVERIFY(importer.waitForFinished());
    QCOMPARE(importer.exitStatus(), QProcess::CrashExit);

    // The next opening undoes the whole killed run.
    QVERIFY(reopenDocsDb(docsDb));
    // SQLite finds the journal of the dead process at the first access and rolls the file back.
    // The surname of the earlier document must be all that is left.
    QCOMPARE(surnames(), QStringList { QStringLiteral("Прежний") });
    QCOMPARE(integrity(), QStringLiteral("ok"));
    // A retry then imports every row once.
    ExportDlg d;
    setUpDialog(d, 0, QStringLiteral("2"), QString::number(rows + 1), QStringLiteral("dd.MM.yyyy"));
    ImportRun run;
    runImport(d, file, 0, &run);
    QVERIFY(run.accepted);
    // Compares all 20001 names in order, so a row that was lost, doubled or out of place in the
    // retry would show.
    QCOMPARE(surnames(), firstSurnames(rows));
}

// Goes the way of a user: main window, toolbar action, export dialog, file dialog. It checks that
// the register shows the new document as soon as the dialog has closed.
void ImportTest::throughTheRegister()
{
    insertForm(QStringLiteral("Справка"), QString(), QStringLiteral("{\"fields\":[]}"));
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(defaultItems) } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Прежний") } });
    const QString file = writeBook(m_dir.path(), QStringLiteral("register"),
        Cells { { "A2", cellValue("s", "Новиков") }, { "B2", cellValue("s", "Илья") },
            { "C2", cellValue("s", "нет") } });
    // Built after the first document is stored, so its table starts with one row. That makes the
    // second row below the work of the import.
    MainWindow w;
    auto *docs = child<QTableWidget>(&w, "docsWidget");
    QCOMPARE(docs->rowCount(), 1);
    QAction *exportAction = topAction(&w, QStringLiteral("ЭКСПОРТ\nИМПОРТ"));
    ModalDriver driver;
    ImportRun run;
    // The handler only schedules the work. The click runs the whole import, with the file dialog
    // nested inside the export dialog, and trigger() returns after both have closed.
    driver.expect<ExportDlg>([](ExportDlg *d) {
        later([d] {
            setUpDialog(*d, 0, QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("dd.MM.yyyy"));
            child<QPushButton>(d, "importButton")->click();
        });
    });
    driver.expect<QFileDialog>(chooseFile(&run.fileDialog, file));
    exportAction->trigger();
    // Without this check a dialog that never opened would go unnoticed by the driver, since
    // unexpected() lists only the surplus ones.
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QStringList names;
    for (int r = 0; r < docs->rowCount(); ++r)
        names << docs->item(r, 0)->text();
    // The trailing space in the second name is right: the sheet has no patronymic, and the
    // register joins the three parts with spaces.
    QCOMPARE(names, (QStringList { "Прежний Иван Иванович", "Новиков Илья " }));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Looked at after QApplication exists, because the child builds widgets too, and before the
    // tests start. Otherwise the child would run the suite itself and start further children.
    const QString childBook = qEnvironmentVariable("TAVRIL_IMPORT_CHILD");
    if (!childBook.isEmpty())
        return importInChild(childBook, qEnvironmentVariable("TAVRIL_IMPORT_LAST_ROW"));
    ImportTest test;
    // Records where this source file lies, so that QFINDTESTDATA can find the Python script
    // relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_import.moc"
