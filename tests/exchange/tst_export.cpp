// The spreadsheet export: every workbook it saves is read back by openpyxl.

#include "app/globals.h"
#include "exchange/exportdlg.h"
#include "exchangesupport.h"
#include "model/docsquery.h"
#include "model/orgdata.h"
#include "register/mainwindow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace testsupport;
using namespace exchangesupport;

namespace {

// Passes the arguments to the helper script and parses what it prints as a JSON object. A failed
// run, or output that is not an object, gives an empty object, which a caller can tell from a real
// dump by isEmpty().
QJsonObject oracle(const QStringList &args)
{
    QByteArray out;
    return runPython(QFINDTESTDATA("../model/workbook_oracle.py"), args, &out)
        ? QJsonDocument::fromJson(out).object()
        : QJsonObject();
}

// The cells of a sheet as openpyxl reads them: "B2" -> text; an empty text counts as no cell.
QVariantMap sheetCells(const QJsonObject &dump, const QString &sheet)
{
    QVariantMap cells;
    // The dump nests as cells, then sheet name, then cell reference, then that cell's properties.
    // A sheet that is not there turns into an empty object, so the result is an empty map and not
    // an error.
    const QJsonObject all = dump.value(QStringLiteral("cells")).toObject().value(sheet).toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // A cell whose type is not "s" is kept under its reference with a marker for a text. A
        // formula reported as type f would come out as "<type f>", so the comparison fails and
        // shows which cell is wrong and how.
        const QJsonObject cell = it.value().toObject();
        const QJsonValue value = cell.value(QStringLiteral("value"));
        if (value.isNull() || value.toString() == QString())
            continue;
        // Everything the export writes is a text cell, never a formula or a number.
        if (cell.value(QStringLiteral("type")).toString() != QLatin1String("s"))
            cells.insert(
                it.key(), QStringLiteral("<type %1>").arg(cell.value(QStringLiteral("type")).toString()));
        else
            cells.insert(it.key(), value.toString());
    }
    return cells;
}

// An empty dump gives an empty map too. A test that expects no cells must therefore check the dump
// itself as well, as rows() and newWorkbook() do.
QVariantMap activeCells(const QJsonObject &dump)
{
    return sheetCells(dump, dump.value(QStringLiteral("active")).toString());
}

// What the modal handlers saw, kept for checks after the windows are gone. The handlers hold a
// plain pointer to it, so the test declares it as a local that outlives the export run.
struct SaveSeen
{
    QStringList dialog; // caption, proposed file, filters
    QString boxTitle, boxText;
    QStringList boxButtons;
    // Starting from NoIcon keeps a box that was not recorded apart from one that showed the
    // Warning icon the failure tests ask for.
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
};

// Answers the save dialog with a path (or cancels on an empty one); typed paths pass the dialog's
// own checks, so that a folder that does not exist can be named.
std::function<void(QFileDialog *)> chooseSave(SaveSeen *seen, const QString &path)
{
    // The path is copied into the handler because the handler runs later, from inside the dialog's
    // event loop; seen stays a pointer so that the test can read the results.
    return [seen, path](QFileDialog *dialog) {
        // The proposal is read before the name field is overwritten. nameFilters() is a list, so
        // its entries are appended one by one: a dialog with a single filter leaves exactly three
        // strings, the size saveDialog() checks.
        seen->dialog << dialog->windowTitle() << dialog->selectedFiles().value(0) << dialog->nameFilters();
        // QFileDialog declares done() as protected, while QDialog has it public. The base pointer
        // makes the call possible, and being virtual it still reaches the file dialog's own
        // version. Going to done() directly skips accept(), where the checks on the typed name are
        // made.
        QDialog *base = dialog;
        if (path.isEmpty()) {
            base->reject();
            return;
        }
        // "fileNameEdit" is the object name of the name field in Qt's own widget dialog. The
        // export has to open that dialog and not the platform's, or there is no such child to type
        // into.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        base->done(QDialog::Accepted);
    };
}

std::function<void(QMessageBox *)> recordBox(SaveSeen *seen)
{
    // The texts, buttons and icon are copied out while the box is open, because the box closes on
    // the click. button() returns null for a standard button the box lacks, so this handler fits
    // only boxes that carry OK.
    return [seen](QMessageBox *box) {
        seen->boxTitle = box->windowTitle();
        seen->boxText = box->text();
        seen->boxButtons = buttonTexts(box);
        seen->boxIcon = box->icon();
        later([box] { box->button(QMessageBox::Ok)->click(); });
    };
}

// Presses "Экспорт" and saves under path; expects the success box unless told otherwise.
void runExport(ExportDlg &d, const QString &path, SaveSeen *seen, bool box = true)
{
    // The clicks below open modal windows, and a modal window runs its own event loop inside
    // click(). The handlers have to be queued before the click, since click() returns only after
    // those windows have closed.
    ModalDriver driver;
    driver.expect<QFileDialog>(chooseSave(seen, path));
    if (box)
        driver.expect<QMessageBox>(recordBox(seen));
    // The whole export runs inside this call, from reading the template to the closing message, so
    // the results can be checked right after it.
    child<QPushButton>(&d, "exportButton")->click();
    // A failed QVERIFY returns from this helper and marks the test as failed, but the calling test
    // goes on with its next line.
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    // If the dialog shows a busy cursor while it works, it must have put the arrow back by now, on
    // success, on cancel and on failure alike.
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
}

// A file that cannot be opened reads as empty bytes. Comparing before and after therefore also
// works for a path where no file exists, as with missing.xlsx in unreadableTemplate(), where both
// sides are empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The exports folder stands beside the test program. An empty name gives the folder itself with
// its closing slash, which is what the directory listings below pass in.
QString exportsPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/exports/") + name;
}

// A query in the form the dialog takes: SQL text with a named placeholder, and the value bound to
// it apart from the text. The pattern "%ов" would also match the surname Шаблонов in rows_data(),
// and the TEMPLATE = 0 condition is what keeps that row out.
DocsQuery surnameFilter(const QString &pattern)
{
    DocsQuery query;
    query.text = QStringLiteral("SELECT * FROM docs WHERE docs.TEMPLATE = 0 AND docs.LNAME LIKE :lname ;");
    query.values.append({ QStringLiteral(":lname"), pattern });
    return query;
}

} // namespace

// Drives the real export dialog against a program folder made anew for each data row, then checks
// the saved file through the Python script. Tests share only m_dir, which initTestCase() fills and
// the tests afterwards just read; what they save goes to the exports folder instead.
class ExportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // QtTest calls this after each data row, also when the row failed, so files left in the
    // exports folder do not reach the directory listings of the next one.
    void cleanup() { removeProgramFolder(); }

    void rows_data();
    void rows();
    void templateKeepsEverythingElse();
    void saveDialog_data();
    void saveDialog();
    void saveFails_data();
    void saveFails();
    void newWorkbook_data();
    void newWorkbook();
    void unreadableTemplate_data();
    void unreadableTemplate();
    void queriesFail_data();
    void queriesFail();
    void lastAppliedFilter();

private:
    // Holds the template workbooks for the whole run and is deleted with the test object.
    QTemporaryDir m_dir;
};

// When a check fails here QtTest runs none of the tests, which is right because several of them
// need these files.
void ExportTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The oracle's own files: a styled template with a second sheet, and broken workbooks.
    QVERIFY(
        runPython(QFINDTESTDATA("../model/workbook_oracle.py"), { QStringLiteral("make"), m_dir.path() }));
    // This one is written from ready bytes into the same folder as the script's files, so
    // unreadableTemplate() can name it like the others. The QFile goes out of scope at the end of
    // the function, which flushes and closes it before a test opens it.
    QFile encrypted(m_dir.filePath(QStringLiteral("encrypted.xlsx")));
    QVERIFY(encrypted.open(QIODevice::WriteOnly));
    QVERIFY(encrypted.write(encryptedWorkbookBytes()) > 0);
}

void ExportTest::init()
{
    // The folder comes first: the documents and templates the tests insert afterwards need the
    // database that goes with it.
    QVERIFY(createProgramFolder());
    // Type 1 has a name and type 9, used in rows_data(), has none; the #DOC_NAME row depends on
    // both.
    formNames = { { 1, QStringLiteral("Аттестат") } };
    // The text that #ORG_NAME_1 must turn into. Both globals are set again before each row, so a
    // change made by one test does not carry over.
    orgNameFormat1 = QStringLiteral("Школа № 1");
}

// Each row gives the documents, the template settings and the complete set of cells expected on
// the active sheet. The maps are compared whole, so a cell left out of the expected map must be
// empty in the workbook.
void ExportTest::rows_data()
{
    QTest::addColumn<QVariantList>("docs"); // each a QVariantMap of columns
    QTest::addColumn<QString>("filter"); // a surname pattern, or none
    QTest::addColumn<QVariantList>("items"); // "col=tag"
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QVariantMap>("cells");

    // Builds the columns of one document from its surname plus extras. Columns not named here get
    // the values insertDoc() supplies: no row sets FNAME, yet "#FNAME" is expected to give "Иван".
    const auto doc = [](const char *lname, QVariantMap more = {}) {
        more.insert(QStringLiteral("LNAME"), QString::fromUtf8(lname));
        return QVariant(more);
    };
    // Three issued documents and one with TEMPLATE = 1. The fourth must not show up in a workbook,
    // with or without a filter.
    const QVariantList three { doc("Иванов"), doc("Петрова"), doc("Сидоров"),
        doc("Шаблонов", { { "TEMPLATE", 1 } }) };

    // Three documents from row 2 fill rows 2, 3 and 4, although rows() stores 3 as TO_ROW. The
    // last one would be missing if the export stopped there.
    QTest::newRow("no filter: every issued document from FROM_ROW on, whatever TO_ROW")
        << three << "" << QVariantList { "A=#LNAME" } << 2 << "dd.MM.yyyy"
        << QVariantMap { { "A2", "Иванов" }, { "A3", "Петрова" }, { "A4", "Сидоров" } };
    // Two of the three surnames end in "ов". They take rows 5 and 6 with no gap for the one left
    // out, so the row number counts exported documents, not stored ones.
    QTest::newRow("a filter: what it selects, with its bound value")
        << three << "%ов" << QVariantList { "B=#LNAME" } << 5 << "dd.MM.yyyy"
        << QVariantMap { { "B5", "Иванов" }, { "B6", "Сидоров" } };
    // The workbook is still saved and must be readable; rows() checks that before it compares the
    // empty maps.
    QTest::newRow("no documents: nothing written")
        << QVariantList {} << "" << QVariantList { "A=#LNAME" } << 2 << "dd.MM.yyyy" << QVariantMap {};

    // Alone in a cell the tag gives "Дубликат" or "Оригинал". Inside a text it gives "ДУБЛИКАТ",
    // or nothing for an original, which leaves "Статус: " with its trailing blank. With a closing
    // # it is no longer this tag and stays as typed.
    QTest::newRow("#DUPLICATE alone and inside a text")
        << QVariantList { doc("Иванов", { { "DUPLICATE", 1 } }), doc("Петров", { { "DUPLICATE", 0 } }) } << ""
        << QVariantList { "A=#DUPLICATE", "B=Статус: #DUPLICATE", "C=#DUPLICATE#" } << 2 << "dd.MM.yyyy"
        << QVariantMap { { "A2", "Дубликат" }, { "B2", "Статус: ДУБЛИКАТ" }, { "C2", "#DUPLICATE#" },
               { "A3", "Оригинал" }, { "B3", "Статус: " }, { "C3", "#DUPLICATE#" } };

    // One valid date, one empty, and one written with dots. The stored form is year-month-day, so
    // 30.06.2024 counts as malformed even though it looks like the output format.
    const QVariantList dated { doc(
        "Иванов", { { "ISSUE_DATE", "2024-06-30" }, { "BIRTH_DATE", "" }, { "EDIT_DATE", "30.06.2024" } }) };
    // The first three items hold nothing but a date tag and follow DATE_FORMAT. The fourth has
    // text around the tag and gets the date in words. B2 and C2 are missing from the expected
    // cells because an empty text counts as no cell.
    const QVariantList dateItems { "A=#ISSUE_DATE", "B=#BIRTH_DATE", "C=#EDIT_DATE", "D=Выдан #ISSUE_DATE" };
    QTest::newRow("dates in DATE_FORMAT; empty or malformed ones empty; in a text, in words")
        << dated << "" << dateItems << 2 << "dd.MM.yyyy"
        << QVariantMap { { "A2", "30.06.2024" }, { "D2", "Выдан 30 июня 2024" } };
    // A2 now disappears as well, while D2 stays as it was: the date in words does not depend on
    // DATE_FORMAT.
    QTest::newRow("an empty DATE_FORMAT gives empty dates")
        << dated << "" << dateItems << 2 << "" << QVariantMap { { "D2", "Выдан 30 июня 2024" } };

    // Type 9 has no name. Alone in a cell the tag then gives nothing, so A3 is not expected;
    // inside a text the tag itself stays while #LNAME beside it is still replaced.
    QTest::newRow("#DOC_NAME of a known and of a missing type")
        << QVariantList { doc("Иванов", { { "DOC_TYPE", 1 } }), doc("Петров", { { "DOC_TYPE", 9 } }) } << ""
        << QVariantList { "A=#DOC_NAME", "B=#DOC_NAME #LNAME" } << 2 << "dd.MM.yyyy"
        << QVariantMap { { "A2", "Аттестат" }, { "B2", "#DOC_NAME Иванов" }, { "B3", "#DOC_NAME Петров" } };

    // A column has to be capital letters that a sheet can have. The placeholder text, lower-case
    // b, the four-letter AAAA (sheets end at XFD) and an empty name are skipped, and the valid
    // column after them is still written.
    QTest::newRow("columns that make no cell reference stay untouched")
        << QVariantList { doc("Иванов") } << ""
        << QVariantList { "колонка excel=#LNAME", "b=#LNAME", "AAAA=#LNAME", "=#LNAME", "C=#FNAME" } << 2
        << "dd.MM.yyyy" << QVariantMap { { "C2", "Иван" } };

    // CONTENT holds the document's own fields, keyed by tag. #NUM has a JSON number for its value
    // and must come out as "12". In a raw literal the \n stays a JSON escape, and parsing turns it
    // into the line break expected in C2.
    const QString content
        = QStringLiteral(R"({"#MARK":{"type":0,"name":"Оценка","value":"отлично"},)"
                         R"("#NUM":{"type":2,"name":"Номер","value":12},)"
                         R"("#NOTE":{"type":5,"name":"Текст","value":"строка 1\nстрока 2"}})");
    // The caret joins and vanishes: "#BLANK_SER^#BLANK_NO" gives "АБ007". A backslash followed by
    // n becomes a line break, so "a^b\nc" ends as "ab", a break and "c". The text starting with
    // "=" must arrive as text and not as a formula. Tags are case-sensitive, and an unknown one
    // stays as typed.
    QTest::newRow("everything else through the substitution")
        << QVariantList { doc(
               "Иванов", { { "CONTENT", content }, { "BLANK_SER", "АБ" }, { "BLANK_NO", "007" } }) }
        << ""
        << QVariantList { "A=#LNAME #FNAME", "B=#MARK, №#NUM", "C=#NOTE", "D=#ORG_NAME_1",
               "E=#BLANK_SER^#BLANK_NO", "F=a^b\\nc", "G==SUM(A1:A3)", "H=#lname", "I=#UNKNOWN" }
        << 2 << "dd.MM.yyyy"
        << QVariantMap { { "A2", "Иванов Иван" }, { "B2", "отлично, №12" }, { "C2", "строка 1\nстрока 2" },
               { "D2", "Школа № 1" }, { "E2", "АБ007" }, { "F2", "ab\nc" }, { "G2", "=SUM(A1:A3)" },
               { "H2", "#lname" }, { "I2", "#UNKNOWN" } };
}

void ExportTest::rows()
{
    QFETCH(QVariantList, docs);
    QFETCH(QString, filter);
    QFETCH(QVariantList, items);
    QFETCH(int, fromRow);
    QFETCH(QString, dateFormat);
    QFETCH(QVariantMap, cells);
    for (const QVariant &d : docs)
        QVERIFY(insertDoc(d.toMap()) > 0);
    QList<QPair<QString, QString>> pairs;
    // Splits at the first "=" only. "G==SUM(A1:A3)" gives the column "G" and the text
    // "=SUM(A1:A3)"; "=#LNAME" gives an empty column name.
    for (const QVariant &item : items)
        pairs.append({ item.toString().section(QLatin1Char('='), 0, 0),
            item.toString().section(QLatin1Char('='), 1) });
    // TO_ROW is 3 in each case, which is too small for three documents from row 2 and lies before
    // the first row when FROM_ROW is 5. The expected cells hold only if the export ignores it.
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText(pairs) }, { QStringLiteral("FROM_ROW"), fromRow },
        { QStringLiteral("TO_ROW"), 3 }, { QStringLiteral("DATE_FORMAT"), dateFormat } });

    // Created after the inserts, because the dialog loads its list of templates when it is
    // constructed. Without setDocsQuery() it exports the documents whose TEMPLATE is 0.
    ExportDlg d;
    if (!filter.isEmpty())
        d.setDocsQuery(surnameFilter(filter));
    // Nothing is selected in a new dialog. The export works on the current template, so a row has
    // to be made current first.
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    const QString path = exportsPath(QStringLiteral("rows.xlsx"));
    SaveSeen seen;
    runExport(d, path, &seen);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    const QJsonObject dump = oracle({ QStringLiteral("dump"), path });
    // An unreadable workbook gives an empty dump and thus no cells, which would pass for the case
    // without documents. This check keeps the two apart.
    QVERIFY(!dump.isEmpty());
    QCOMPARE(activeCells(dump), cells);
}

// Fills a styled workbook with two documents and compares it with its state before: the written
// cells differ, the rest must be the same.
void ExportTest::templateKeepsEverythingElse()
{
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Иванов") } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Петров") },
        { QStringLiteral("FNAME"), QStringLiteral("Пётр") } });
    const QString templatePath = m_dir.filePath(QStringLiteral("template.xlsx"));
    // Taken before the export, since the dialog gets this very path as its template and must write
    // its result elsewhere.
    const QByteArray templateBefore = fileBytes(templatePath);
    QVERIFY(!templateBefore.isEmpty());
    const QJsonObject before = oracle({ QStringLiteral("dump"), templatePath });
    // Two columns and two documents from row 2 make four cells: B2 and D2, then B3 and D3.
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "B", "#LNAME" }, { "D", "#FNAME" } }) },
        { QStringLiteral("TEMPLATE"), templatePath }, { QStringLiteral("FROM_ROW"), 2 } });
    ExportDlg d;
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    const QString path = exportsPath(QStringLiteral("filled.xlsx"));
    SaveSeen seen;
    runExport(d, path, &seen);
    const QJsonObject after = oracle({ QStringLiteral("dump"), path });

    // The export's cells are in; the styled cell it wrote keeps its style.
    QVariantMap expected = activeCells(before);
    // The expected map starts from the template's own active cells, so a heading that got lost
    // shows up as a difference. insert() replaces a text the template already had in one of the
    // four cells.
    expected.insert(QStringLiteral("B2"), QStringLiteral("Иванов"));
    expected.insert(QStringLiteral("D2"), QStringLiteral("Иван"));
    expected.insert(QStringLiteral("B3"), QStringLiteral("Петров"));
    expected.insert(QStringLiteral("D3"), QStringLiteral("Пётр"));
    QCOMPARE(activeCells(after), expected);
    const QString sheet = before.value(QStringLiteral("active")).toString();
    // The font and fill belong to the template's cell, so the export has to change the text within
    // that cell and not put a new one in its place.
    const QJsonObject b2 = after[QStringLiteral("cells")][sheet][QStringLiteral("B2")].toObject();
    QCOMPARE(b2.value(QStringLiteral("bold")).toBool(), true);
    QCOMPARE(b2.value(QStringLiteral("fill")),
        before[QStringLiteral("cells")][sheet][QStringLiteral("B2")][QStringLiteral("fill")]);
    // D4 lies below the last written row, 3. Its style shows that the export leaves alone the
    // cells it does not reach.
    QCOMPARE(
        after[QStringLiteral("cells")][sheet][QStringLiteral("D4")][QStringLiteral("italic")].toBool(), true);
    // Everything else comes through: the sheets, the other sheet's cells, merged cells, widths.
    for (const char *key : { "sheets", "active", "merged", "widths" })
        QCOMPARE(after.value(QLatin1String(key)), before.value(QLatin1String(key)));
    // The active sheet is skipped because its cells were compared above with the new texts. On the
    // other sheets the whole dump of the cells must match, styles included.
    for (const QJsonValue &name : before.value(QStringLiteral("sheets")).toArray()) {
        if (name.toString() != sheet)
            QCOMPARE(after[QStringLiteral("cells")][name.toString()],
                before[QStringLiteral("cells")][name.toString()]);
    }
    // The template itself is not touched.
    QCOMPARE(fileBytes(templatePath), templateBefore);
}

void ExportTest::saveDialog_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("saved") << true;
    QTest::newRow("cancelled") << false;
}

void ExportTest::saveDialog()
{
    QFETCH(bool, save);
    // With no columns given, the document gets the surname "Иванов" that the last check of the
    // saved case looks for.
    insertDoc({});
    insertTemplate({ { QStringLiteral("NAME"), QStringLiteral("Выпуск") },
        { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    ExportDlg d;
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    const QString path = exportsPath(QStringLiteral("Выпуск, сохранён.xlsx"));
    SaveSeen seen;
    // The proposed name holds the time to the minute, and the minute may change during the export.
    // A run that starts at 10:59:59 may propose 10-59 or 11-00, so the times on both sides of the
    // call are kept and either is accepted.
    const QDateTime start = QDateTime::currentDateTime();
    // An empty path makes chooseSave() cancel. A cancelled save must end without a message, so the
    // same flag says whether a box is expected.
    runExport(d, save ? path : QString(), &seen, save);
    const QDateTime end = QDateTime::currentDateTime();

    // The proposed name: the template's name and the time of the export, in the exports folder.
    QCOMPARE(seen.dialog.size(), 3);
    QCOMPARE(seen.dialog.at(0), QStringLiteral("Сохранить как"));
    // The single quotes mark literal text for QDateTime::toString(). Without them letters such as
    // d, h, m or s in the folder path would be replaced by parts of the date. For the template
    // "Выпуск" the name ends like "Выпуск_30-06-24 10-59.xlsx".
    const QString proposedFormat
        = QStringLiteral("'%1_'dd-MM-yy hh-mm'.xlsx'").arg(exportsPath(QStringLiteral("Выпуск")));
    QVERIFY2(seen.dialog.at(1) == start.toString(proposedFormat)
            || seen.dialog.at(1) == end.toString(proposedFormat),
        qPrintable(seen.dialog.at(1)));
    QCOMPARE(seen.dialog.at(2), QStringLiteral("Excel Files (*.xlsx *.xls)"));
    if (save) {
        QCOMPARE(seen.boxTitle, QStringLiteral("Экспорт данных"));
        QCOMPARE(
            seen.boxText, QStringLiteral("Документ\n") + path + QStringLiteral("\nУспешно экспортирован"));
        QCOMPARE(seen.boxButtons, QStringList { QStringLiteral("OK") });
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(activeCells(oracle({ QStringLiteral("dump"), path })), (QVariantMap { { "A2", "Иванов" } }));
    } else {
        // Rejected is also the result of a dialog that was not closed, so this says that
        // cancelling did not accept the export dialog.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // Cancelling must not leave a file behind, not even under the proposed name.
        QCOMPARE(QDir(exportsPath(QString())).entryList(QDir::Files), QStringList {});
    }
}

void ExportTest::saveFails_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("its folder is a regular file") << "file";
    QTest::newRow("it names a folder") << "folder";
}

// Two targets that cannot be written, each with something in the way whose content must survive
// the failed save.
void ExportTest::saveFails()
{
    QFETCH(QString, where);
    insertDoc({});
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    // A regular file where a folder should be, or a folder with a file in it where the workbook should go.
    const QString blocker = exportsPath(QStringLiteral("blocker"));
    QString target;
    QString kept;
    // The target is blocker/out.xlsx while blocker is a plain file, so there is no folder in which
    // the workbook could be created.
    if (where == QLatin1String("file")) {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a folder");
        f.close();
        target = blocker + QStringLiteral("/out.xlsx");
        kept = blocker;
    } else {
        // Here the target name itself is a folder. The file inside keeps it from being empty, so
        // removing it to make room would lose something the test can see.
        QVERIFY(QDir().mkpath(blocker + QStringLiteral(".xlsx")));
        QFile f(blocker + QStringLiteral(".xlsx/inside.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept");
        f.close();
        target = blocker + QStringLiteral(".xlsx");
        kept = blocker + QStringLiteral(".xlsx/inside.txt");
    }
    const QByteArray keptBytes = fileBytes(kept);

    ExportDlg d;
    // The dialog is shown for real because the test later asks isVisible() to learn whether it
    // stayed open.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    SaveSeen seen;
    runExport(d, target, &seen);
    QCOMPARE(seen.boxTitle, QStringLiteral("Экспорт данных"));
    const QString head = QStringLiteral("Документ\n") + target + QStringLiteral("\nНе удалось сохранить: ");
    // What follows the heading is the system's reason, whose wording can differ. The check asks
    // only that there is one.
    QVERIFY2(seen.boxText.startsWith(head) && seen.boxText.size() > head.size(), qPrintable(seen.boxText));
    QCOMPARE(seen.boxButtons, QStringList { QStringLiteral("OK") });
    QCOMPARE(seen.boxIcon, QMessageBox::Warning);
    // The dialog stays open for another try; what was there is intact and nothing is left beside it.
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(fileBytes(kept), keptBytes);
    // Hidden entries are listed too, so a temporary file left by the failed save would be found.
    // One entry may remain: blocker in the first case, blocker.xlsx in the second.
    QCOMPARE(QDir(exportsPath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QFileInfo(where == QLatin1String("file") ? blocker : target).fileName() });
}

void ExportTest::newWorkbook_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QVariantMap>("cells");
    QTest::newRow("no template") << itemsText({ { "A", "#LNAME" } }) << QVariantMap { { "A2", "Иванов" } };
    // "[1]" is valid JSON but an array, so it has no items. The export treats that as nothing to
    // write, not as an error.
    QTest::newRow("FIELDS not an object: nothing written, still saved") << "[1]" << QVariantMap {};
}

void ExportTest::newWorkbook()
{
    QFETCH(QString, fields);
    QFETCH(QVariantMap, cells);
    insertDoc({});
    // An empty TEMPLATE means that no workbook is opened and the export starts from a new one.
    insertTemplate({ { QStringLiteral("FIELDS"), fields }, { QStringLiteral("TEMPLATE"), QString() } });
    ExportDlg d;
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    const QString path = exportsPath(QStringLiteral("plain.xlsx"));
    SaveSeen seen;
    runExport(d, path, &seen);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    const QJsonObject dump = oracle({ QStringLiteral("dump"), path });
    // Confirms that a real workbook with one sheet was read, which the comparison of empty cell
    // maps below could not show.
    QCOMPARE(dump.value(QStringLiteral("sheets")).toArray().size(), 1);
    QCOMPARE(activeCells(dump), cells);
}

void ExportTest::unreadableTemplate_data()
{
    QTest::addColumn<QString>("templateFile"); // in the oracle's folder
    QTest::addColumn<QString>("reason");
    // Shared by two cases: the directory of a zip file stands at its end, so a truncated file has
    // lost it and looks no more like an archive than a file of another kind.
    const QString notZip = QStringLiteral("файл не является книгой .xlsx (не zip-архив)");
    QTest::newRow("a template that does not exist") << "missing.xlsx"
                                                    << "файл не найден";
    QTest::newRow("not a zip") << "not_a_zip.xlsx" << notZip;
    QTest::newRow("a truncated zip") << "truncated.xlsx" << notZip;
    QTest::newRow("encrypted") << "encrypted.xlsx"
                               << "книга зашифрована паролем";
    QTest::newRow("a sheet over the limits")
        << "bomb.xlsx"
        << "книга слишком велика: часть больше 64 МБ или все части больше 128 МБ";
}

// The template is opened before the operator is asked where to save, so a template that cannot be
// read ends the export with one message and no file dialog.
void ExportTest::unreadableTemplate()
{
    QFETCH(QString, templateFile);
    QFETCH(QString, reason);
    insertDoc({});
    const QString templatePath = m_dir.filePath(templateFile);
    // Empty for missing.xlsx. The same comparison at the end then shows that the export put no
    // content at that path.
    const QByteArray templateBefore = fileBytes(templatePath);
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) },
        { QStringLiteral("TEMPLATE"), templatePath } });
    ExportDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    // No save dialog: the box comes first and is the only modal.
    ModalDriver driver;
    SaveSeen seen;
    // runExport() cannot be used here, because it queues a save dialog that must not appear and
    // would then be reported as not handled.
    driver.expect<QMessageBox>(recordBox(&seen));
    child<QPushButton>(&d, "exportButton")->click();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(seen.boxTitle, QStringLiteral("Экспорт данных"));
    QCOMPARE(seen.boxText,
        QStringLiteral("Шаблон\n") + templatePath + QStringLiteral("\nНе удалось открыть: ") + reason);
    QCOMPARE(seen.boxButtons, QStringList { QStringLiteral("OK") });
    QCOMPARE(seen.boxIcon, QMessageBox::Warning);
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
    // The dialog stays open; nothing was written, the template least of all.
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    // Hidden entries count here as well: the folder must be as empty as before the click.
    QCOMPARE(QDir(exportsPath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {});
    QCOMPARE(fileBytes(templatePath), templateBefore);
}

// "fault" is an SQL statement run once the dialog is ready, and "logged" is the expected log, with
// "<error>" for the database driver's own text. A failed documents query also logs its SQL, which
// shows whether the default query or the filter's was used.
void ExportTest::queriesFail_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("badFilter");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("template unreadable") << "ALTER TABLE export RENAME TO export_gone" << false
                                         << QStringList { "Unable to select export query", "<error>" };
    QTest::newRow("documents unreadable") << "ALTER TABLE docs RENAME TO docs_gone" << false
                                          << QStringList { "Unable to select from docs query", "<error>",
                                                 "SELECT * FROM docs WHERE docs.TEMPLATE = 0;" };
    QTest::newRow("the filter's query fails") << "" << true
                                              << QStringList { "Unable to select from docs query", "<error>",
                                                     "SELECT * FROM docs WHERE NO_SUCH = :v;" };
}

void ExportTest::queriesFail()
{
    QFETCH(QString, fault);
    QFETCH(bool, badFilter);
    QFETCH(QStringList, logged);
    insertDoc({});
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    ExportDlg d;
    // The template is selected while the tables are still intact. If the fault came first, the
    // selection would fail and log its own message instead of the export.
    child<QTableWidget>(&d, "templatesWidget")->setCurrentCell(0, 0);
    if (badFilter) {
        DocsQuery query;
        // NO_SUCH is not a column of docs, so this query fails without a change to the database,
        // and the fault for this case is empty.
        query.text = QStringLiteral("SELECT * FROM docs WHERE NO_SUCH = :v;");
        query.values.append({ QStringLiteral(":v"), 1 });
        d.setDocsQuery(query);
    }
    if (!fault.isEmpty())
        QVERIFY(QSqlQuery().exec(fault));
    // No handler is queued, so a save dialog or a message box would show up in unexpected(). These
    // failures go to the log alone.
    ModalDriver driver;
    // Started after the preparations so that it holds what the click logs.
    LogCapture log;
    child<QPushButton>(&d, "exportButton")->click();
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(sameLog(ownLines(log), logged));
}

// Goes through the main window, from the filter panel to the saved file, to show which query the
// window hands to the dialog.
void ExportTest::lastAppliedFilter()
{
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Петров") } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Сидоров") } });
    insertDoc({ { QStringLiteral("LNAME"), QStringLiteral("Петренко") } });
    insertTemplate({ { QStringLiteral("FIELDS"), itemsText({ { "A", "#LNAME" } }) } });
    MainWindow w;
    // The typed text matches the beginning of two of the three surnames and not "Сидоров".
    child<QLineEdit>(&w, "filterNameEdit")->setText(QStringLiteral("Петр"));
    child<QToolButton>(&w, "filterApplyBtn")->click();
    // Resetting shows every document again, but the export still uses the filter applied last.
    child<QToolButton>(&w, "filterResetBtn")->click();
    QAction *exportAction = topAction(&w, QStringLiteral("ЭКСПОРТ\nИМПОРТ"));
    const QString path = exportsPath(QStringLiteral("filtered.xlsx"));
    ModalDriver driver;
    SaveSeen seen;
    // The dialog runs modally inside trigger(), so what the operator would do in it has to be a
    // handler too. The export button then opens the file dialog and the box while this dialog is
    // still up.
    driver.expect<ExportDlg>([](ExportDlg *d) {
        later([d] {
            child<QTableWidget>(d, "templatesWidget")->setCurrentCell(0, 0);
            child<QPushButton>(d, "exportButton")->click();
        });
    });
    driver.expect<QFileDialog>(chooseSave(&seen, path));
    driver.expect<QMessageBox>(recordBox(&seen));
    // Returns once the export dialog has closed, so the file can be read straight after.
    exportAction->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    // The document between the two in the table is left out and its row is not kept free: the
    // second match goes to A3.
    QCOMPARE(activeCells(oracle({ QStringLiteral("dump"), path })),
        (QVariantMap { { "A2", "Петров" }, { "A3", "Петренко" } }));
    // The register still shows the three documents, so the export's filter and the register's view
    // are separate.
    QCOMPARE(child<QTableWidget>(&w, "docsWidget")->rowCount(), 3);
}

// Widgets need a QApplication, which this macro creates when the QtWidgets module is in use. The
// moc output is included below because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(ExportTest)
#include "tst_export.moc"
