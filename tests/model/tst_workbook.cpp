/*
 * Checks how Workbook reads, fills and saves xlsx files, along with two helpers of WorkbookXml.
 * initTestCase() has a Python script make sample files in one temporary folder, writes two
 * workbooks of its own there and lets LibreOffice convert files into the subfolder lo; the tests
 * depend on these results, so that step has to succeed first. oracle() runs the same script to
 * describe a saved file as JSON, which lets a result be judged without reading it through
 * Workbook. The folder is shared by the whole run, so saved results get names of their own.
 */
#include "model/workbook.h"
#include "model/workbook_xml.h"

#include "modelsupport.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

// Workbooks are judged by outside programs: openpyxl (the system's Python)
// writes and reads them, LibreOffice converts its own files to xlsx and
// re-saves ours.
class WorkbookTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cellReferences_data();
    void cellReferences();
    void readOtherPrograms_data();
    void readOtherPrograms();
    void filledTemplateKeepsEverythingElse();
    void writtenTextsReadBack_data();
    void writtenTextsReadBack();
    void newWorkbookOpensElsewhere();
    void saveOverTheOpenedFile();
    void unreadableGivesNewWorkbook_data();
    void unreadableGivesNewWorkbook();
    void oddNamesSurviveASave();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void otherPartOrdersSurviveASave_data();
    void otherPartOrdersSurviveASave();
    void sharedFormulaHandedOn();
    void formulaMoves_data();
    void formulaMoves();
    void escapesKeepTheirNeighbours_data();
    void escapesKeepTheirNeighbours();
    void wellFormedInPieces_data();
    void wellFormedInPieces();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QJsonObject oracle(const QStringList &args);

    QTemporaryDir m_dir;
};

// Texts that need care in XML and in the cell format.
static const QVector<QPair<QString, QString>> tricky = {
    { "A3", "=1+2" },
    { "B3", "a<b & c>\"d\"'" },
    { "C3", "  spaced  " },
    { "D3", "line1\nline2" },
    { "E3", QString::fromUtf8("bell\x07 tab\t") },
    { "F3", "_x0041_" },
    { "G3", QString::fromUtf8("emoji \xF0\x9F\x98\x80") },
    { "H3", "" },
};

// The first of args is the script's command, such as dump or parts. A failed run and output that
// is no JSON object both give an empty object.
QJsonObject WorkbookTest::oracle(const QStringList &args)
{
    QByteArray out;
    return testsupport::runPython(QFINDTESTDATA("workbook_oracle.py"), args, &out)
        ? QJsonDocument::fromJson(out).object()
        : QJsonObject();
}

// A path that is empty, missing or not readable gives an empty array. For such a source
// unreadableGivesNewWorkbook() compares empty with empty; failedSaveKeepsOldFile() rules that out
// before it saves.
static QByteArray fileBytes(const QString &path)
{
    if (path.isEmpty())
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WorkbookTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The script fills the folder with sample files, so this has to come before template.xlsx is
    // opened below.
    QVERIFY(testsupport::runPython(QFINDTESTDATA("workbook_oracle.py"), { "make", m_dir.path() }));

    // Our own workbooks, for LibreOffice to re-save in the same run.
    {
        Workbook book(path("template.xlsx"));
        QVERIFY(book.isLoaded());
        QVERIFY(book.write(CellReference("B2"), QStringLiteral("Иванов")));
        // B2 and D4 have a format in the template; filledTemplateKeepsEverythingElse() checks that
        // bold, fill and italic outlive the new text.
        QVERIFY(book.write(CellReference("D4"), QStringLiteral("italic kept")));
        // C5 is written before A5, so the second write has to put its cell in front of an existing
        // one: the cells of a row stand in column order in the sheet.
        QVERIFY(book.write(CellReference("C5"), QStringLiteral("c5")));
        QVERIFY(book.write(CellReference("A5"), QStringLiteral("a5, before c5")));
        for (const auto &t : tricky)
            QVERIFY(book.write(CellReference(t.first), t.second));
        QVERIFY2(book.saveAs(path("ours_filled.xlsx")), qPrintable(book.errorString()));
    }
    {
        // Without a path there is nothing to load: isLoaded() is false, but the workbook can still
        // be filled and saved.
        Workbook book;
        QVERIFY(!book.isLoaded());
        QVERIFY(book.write(CellReference("A1"), QStringLiteral("Новый")));
        // Stored as text, not as a formula; newWorkbookOpensElsewhere() checks the type. The
        // second write to A1 replaces the first.
        QVERIFY(book.write(CellReference("B2"), QStringLiteral("=SUM(1)")));
        QVERIFY(book.write(CellReference("A1"), QStringLiteral("Новый, again")));
        QVERIFY2(book.saveAs(path("ours_new.xlsx")), qPrintable(book.errorString()));
    }

    // One LibreOffice run converts the four files, so both workbooks must have been saved by now.
    // The results land in lo under the same base names.
    QVERIFY(testsupport::convertToXlsx({ path("libreoffice.fods"), path("libreoffice_csv.csv"),
                                           path("ours_filled.xlsx"), path("ours_new.xlsx") },
        path("lo"), path("lo-profile")));
    for (const char *name : { "libreoffice", "libreoffice_csv", "ours_filled", "ours_new" })
        QVERIFY2(QFile::exists(path("lo/%1.xlsx").arg(name)), name);
}

// Row and column 0 mean that the text must be refused.
void WorkbookTest::cellReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    QTest::newRow("B7") << "B7" << 7 << 2;
    QTest::newRow("A1") << "A1" << 1 << 1;
    QTest::newRow("Z99") << "Z99" << 99 << 26;
    QTest::newRow("AA10") << "AA10" << 10 << 27;
    // Letters count in base 26 with A as 1: 1 × 676 + 2 × 26 + 3 = 731. The last cell works the
    // same way: 24 × 676 + 6 × 26 + 4 = 16384.
    QTest::newRow("ABC12") << "ABC12" << 12 << 731;
    QTest::newRow("last cell") << "XFD1048576" << 1048576 << 16384;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("lower case") << "b7" << 0 << 0;
    QTest::newRow("mixed case") << "aB7" << 0 << 0;
    QTest::newRow("row 0") << "B0" << 0 << 0;
    // B07 would come back from toString() as B7; refusing it keeps text and reference one to one.
    QTest::newRow("leading zero") << "B07" << 0 << 0;
    QTest::newRow("no letters") << "7" << 0 << 0;
    QTest::newRow("no row") << "B" << 0 << 0;
    QTest::newRow("four letters") << "ABCD1" << 0 << 0;
    QTest::newRow("trailing space") << "B7 " << 0 << 0;
    QTest::newRow("leading space") << " B7" << 0 << 0;
    QTest::newRow("sign") << "B+7" << 0 << 0;
    QTest::newRow("minus") << "B-7" << 0 << 0;
    QTest::newRow("absolute") << "$B$7" << 0 << 0;
    QTest::newRow("column past XFD") << "XFE1" << 0 << 0;
    QTest::newRow("row past the sheet") << "A1048577" << 0 << 0;
    // Too large even for a 64-bit number, so the digits must not overflow into a row that looks
    // valid.
    QTest::newRow("huge row") << "B99999999999999999999" << 0 << 0;
    QTest::newRow("default item col") << QStringLiteral("колонка excel7") << 0 << 0;
    // This letter is the Cyrillic В, which looks like the Latin B; the row after it has a digit
    // that Unicode counts as one but that is not ASCII.
    QTest::newRow("cyrillic letter") << QStringLiteral("В7") << 0 << 0;
    QTest::newRow("full-width digit") << QStringLiteral("B７") << 0 << 0;
}

void WorkbookTest::cellReferences()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    const CellReference ref(text);
    QCOMPARE(ref.isValid(), row > 0);
    QCOMPARE(ref.row(), row);
    QCOMPARE(ref.column(), column);
    // A valid reference turns back into the same text. The constructor from row and column must
    // agree with it, and 0, 0 must give the empty text.
    QCOMPARE(ref.toString(), row > 0 ? text : QString());
    const CellReference same(row, column);
    QCOMPARE(same.toString(), ref.toString());
}

// expected carries the type as well as the value, and asText is what the value's toString() gives.
// An invalid QVariant stands for a blank or missing cell or a refused reference.
void WorkbookTest::readOtherPrograms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("asText");

    const QString o = "openpyxl_read.xlsx";
    // The active sheet is the second one, "Data".
    QTest::newRow("openpyxl inline text") << o << "A1" << QVariant(QStringLiteral("Иванов")) << "Иванов";
    // Numbers come as double, whole ones too; toString() still gives 42 without a fraction.
    QTest::newRow("openpyxl whole number") << o << "A2" << QVariant(42.0) << "42";
    QTest::newRow("openpyxl fraction") << o << "A3" << QVariant(2.5) << "2.5";
    QTest::newRow("openpyxl date") << o << "A4" << QVariant(QDate(2009, 3, 5)) << "2009-03-05";
    QTest::newRow("openpyxl date and time")
        << o << "A5" << QVariant(QDateTime(QDate(2024, 6, 30), QTime(14, 5))) << "2024-06-30T14:05:00.000";
    QTest::newRow("openpyxl time") << o << "A6" << QVariant(QTime(14, 30)) << "14:30:00.000";
    // The cell exists, so its value is a valid empty text, unlike the invalid QVariant of a
    // missing cell.
    QTest::newRow("openpyxl formula without a value") << o << "A7" << QVariant(QString("")) << "";
    QTest::newRow("openpyxl boolean") << o << "A8" << QVariant(true) << "true";
    QTest::newRow("openpyxl quotes") << o << "A9" << QVariant(QString("O'Brien \"Jr\"")) << "O'Brien \"Jr\"";
    QTest::newRow("openpyxl long whole number") << o << "A10" << QVariant(89161234567.0) << "89161234567";
    QTest::newRow("openpyxl leading zeros text") << o << "A11" << QVariant(QString("007")) << "007";
    QTest::newRow("openpyxl custom date format")
        << o << "A12" << QVariant(QDate(2023, 3, 15)) << "2023-03-15";
    QTest::newRow("openpyxl elapsed hours") << o << "A13" << QVariant(QTime(12, 0)) << "12:00:00.000";
    QTest::newRow("openpyxl letters in quotes") << o << "A14" << QVariant(12.5) << "12.5";
    QTest::newRow("openpyxl missing cell in a row") << o << "B1" << QVariant() << "";
    QTest::newRow("openpyxl cell after a gap")
        << o << "C1" << QVariant(QString("after a gap")) << "after a gap";
    QTest::newRow("openpyxl missing row") << o << "A15" << QVariant() << "";
    QTest::newRow("openpyxl invalid reference") << o << "a1" << QVariant() << "";
    QTest::newRow("rich runs, phonetic left out, escape")
        << "inline_runs.xlsx"
        << "A1" << QVariant(QStringLiteral("Иванов!")) << "Иванов!";

    const QString lo = "lo/libreoffice.xlsx";
    QTest::newRow("LibreOffice shared string")
        << lo << "A1" << QVariant(QStringLiteral("Петров")) << "Петров";
    QTest::newRow("LibreOffice whole number") << lo << "A2" << QVariant(42.0) << "42";
    QTest::newRow("LibreOffice fraction") << lo << "A3" << QVariant(2.5) << "2.5";
    QTest::newRow("LibreOffice date") << lo << "A4" << QVariant(QDate(2009, 3, 5)) << "2009-03-05";
    // LibreOffice stores the result with a formula, so read() gives that result, here 84, where
    // the formula without a value above gives an empty text.
    QTest::newRow("LibreOffice formula's value") << lo << "A5" << QVariant(84.0) << "84";
    QTest::newRow("LibreOffice text formula's value") << lo << "A6" << QVariant(QString("ab")) << "ab";
    QTest::newRow("LibreOffice blank in a row") << lo << "A7" << QVariant() << "";
    QTest::newRow("LibreOffice cell after the blank") << lo << "B7" << QVariant(QString("right")) << "right";
    QTest::newRow("LibreOffice apostrophe") << lo << "A8" << QVariant(QString("O'Brien")) << "O'Brien";
    QTest::newRow("LibreOffice date and time")
        << lo << "A9" << QVariant(QDateTime(QDate(2024, 6, 30), QTime(14, 5))) << "2024-06-30T14:05:00.000";
    QTest::newRow("LibreOffice time") << lo << "A10" << QVariant(QTime(14, 30)) << "14:30:00.000";
    QTest::newRow("LibreOffice shared string twice")
        << lo << "A11" << QVariant(QStringLiteral("Петров")) << "Петров";
    const QString csv = "lo/libreoffice_csv.xlsx";
    QTest::newRow("LibreOffice CSV text") << csv << "A1" << QVariant(QString("Sidorov")) << "Sidorov";
    QTest::newRow("LibreOffice CSV number") << csv << "B1" << QVariant(42.0) << "42";
    QTest::newRow("LibreOffice CSV date") << csv << "C1" << QVariant(QDate(2009, 3, 5)) << "2009-03-05";
}

void WorkbookTest::readOtherPrograms()
{
    QFETCH(QString, file);
    QFETCH(QString, cell);
    QFETCH(QVariant, expected);
    QFETCH(QString, asText);
    const Workbook book(path(file));
    QVERIFY(book.isLoaded());
    const QVariant value = book.read(CellReference(cell));
    // Validity and type are compared before the value, because comparing QVariants may convert: a
    // text 42 could pass for the number 42.
    QCOMPARE(value.isValid(), expected.isValid());
    QCOMPARE(value.userType(), expected.userType());
    QCOMPARE(value, expected);
    QCOMPARE(value.toString(), asText);
}

void WorkbookTest::filledTemplateKeepsEverythingElse()
{
    // openpyxl reads what we wrote and what the template had; LibreOffice's
    // re-save of our file shows that it read it too.
    for (const QString &file : { path("ours_filled.xlsx"), path("lo/ours_filled.xlsx") }) {
        const QJsonObject seen = oracle({ "dump", file });
        QVERIFY2(!seen.isEmpty(), qPrintable(file));
        QCOMPARE(
            seen["sheets"].toArray(), (QJsonArray { QStringLiteral("Шаблон"), QStringLiteral("Прочее") }));
        QCOMPARE(seen["active"].toString(), QStringLiteral("Шаблон"));
        const QJsonObject cells = seen["cells"].toObject()[QStringLiteral("Шаблон")].toObject();
        QCOMPARE(cells["A1"].toObject()["value"].toString(), QString("Title"));
        const QJsonObject b2 = cells["B2"].toObject();
        QCOMPARE(b2["value"].toString(), QStringLiteral("Иванов"));
        QVERIFY(b2["bold"].toBool());
        // The last six digits are the colour; the alpha value in front of them is left out of the
        // comparison.
        QCOMPARE(b2["fill"].toString().right(6), QString("FFFF00"));
        QCOMPARE(cells["D4"].toObject()["value"].toString(), QString("italic kept"));
        QVERIFY(cells["D4"].toObject()["italic"].toBool());
        QCOMPARE(cells["A5"].toObject()["value"].toString(), QString("a5, before c5"));
        QCOMPARE(cells["C5"].toObject()["value"].toString(), QString("c5"));
        for (const auto &t : tricky) {
            if (t.second.isEmpty() && file.contains("/lo/"))
                continue; // LibreOffice drops an empty text cell
            const QJsonObject c = cells[t.first].toObject();
            // Type s is text. Without this check, =1+2 in A3 could have become a formula.
            QCOMPARE(c["type"].toString(), QString("s"));
            // openpyxl shows the "_xHHHH_" escapes as they stand; the round
            // trip through LibreOffice checks those cells.
            if (!t.second.isEmpty() && t.first != "E3" && t.first != "F3")
                QCOMPARE(c["value"].toString(), t.second);
        }
        QCOMPARE(seen["merged"].toObject()[QStringLiteral("Шаблон")].toArray(), QJsonArray { "A1:C1" });
        QCOMPARE(qRound(seen["widths"].toObject()[QStringLiteral("Шаблон")].toObject()["B"].toDouble()), 30);
        const QJsonObject other = seen["cells"].toObject()[QStringLiteral("Прочее")].toObject();
        QCOMPARE(other["A1"].toObject()["value"].toString(), QString("kept"));
        QCOMPARE(other["B2"].toObject()["value"].toInt(), 7);
    }

    // Byte for byte: only the sheet and what adding the shared strings needs.
    const QJsonObject parts = oracle({ "parts", path("template.xlsx") + '|' + path("ours_filled.xlsx") });
    // The added part must come last and the rest keep the template's order; with the new name
    // taken off, both lists have to be equal.
    QJsonArray after = parts["after"].toArray();
    QCOMPARE(after.last().toString(), QString("xl/sharedStrings.xml"));
    after.removeLast();
    QCOMPARE(after, parts["before"].toArray());
    // A shared strings part needs a relationship and a content type, which is why those two parts
    // change along with the sheet; the second sheet and the styles are not in the list.
    QCOMPARE(parts["changed"].toArray(),
        (QJsonArray { "xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml" }));
}

void WorkbookTest::writtenTextsReadBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("ours") << "ours_filled.xlsx";
    QTest::newRow("re-saved by LibreOffice") << "lo/ours_filled.xlsx";
}

void WorkbookTest::writtenTextsReadBack()
{
    QFETCH(QString, file);
    const Workbook book(path(file));
    QVERIFY(book.isLoaded());
    QCOMPARE(book.read(CellReference("B2")), QVariant(QStringLiteral("Иванов")));
    QCOMPARE(book.read(CellReference("A1")), QVariant(QString("Title")));
    // E3 and F3 are compared here too: the bell character is not allowed in XML and is stored as
    // an escape, and the text _x0041_ must not be read back as A.
    for (const auto &t : tricky) {
        if (t.second.isEmpty() && file.startsWith("lo/"))
            continue; // LibreOffice drops an empty text cell
        QCOMPARE(book.read(CellReference(t.first)), QVariant(t.second));
    }
}

void WorkbookTest::newWorkbookOpensElsewhere()
{
    for (const QString &file : { path("ours_new.xlsx"), path("lo/ours_new.xlsx") }) {
        const QJsonObject seen = oracle({ "dump", file });
        QVERIFY2(!seen.isEmpty(), qPrintable(file));
        QCOMPARE(seen["sheets"].toArray().size(), 1);
        const QJsonObject cells = seen["cells"].toObject().begin().value().toObject();
        QCOMPARE(cells["A1"].toObject()["value"].toString(), QStringLiteral("Новый, again"));
        QCOMPARE(cells["B2"].toObject()["value"].toString(), QString("=SUM(1)"));
        QCOMPARE(cells["B2"].toObject()["type"].toString(), QString("s"));
        QCOMPARE(cells.size(), 2);
    }
}

void WorkbookTest::saveOverTheOpenedFile()
{
    const QString file = path("self.xlsx");
    QVERIFY(QFile::copy(path("template.xlsx"), file));
    {
        Workbook book(file);
        // The first save replaces the very file the workbook was read from. The second one must
        // still write everything, B2 of the template included, although the file as first opened
        // is gone by then.
        QVERIFY(book.write(CellReference("A2"), "first"));
        QVERIFY(book.saveAs(file));
        // A second save of the same workbook writes it whole again.
        QVERIFY(book.write(CellReference("A3"), "second"));
        QVERIFY(book.write(CellReference("XFD1048576"), "corner"));
        QVERIFY(book.saveAs(file));
    }
    const Workbook again(file);
    QVERIFY(again.isLoaded());
    QCOMPARE(again.read(CellReference("A2")), QVariant(QString("first")));
    QCOMPARE(again.read(CellReference("A3")), QVariant(QString("second")));
    QCOMPARE(again.read(CellReference("B2")), QVariant(QString("header")));
    QCOMPARE(again.read(CellReference("XFD1048576")), QVariant(QString("corner")));
    QCOMPARE(
        QDir(m_dir.path()).entryList({ "self*" }, QDir::Files | QDir::Hidden), QStringList { "self.xlsx" });
}

// Some of these files are no zip archive, others open as one and fail later, in the sheet or at a
// limit. None of them may leave a half-read workbook; reason is matched against the Russian error
// text.
void WorkbookTest::unreadableGivesNewWorkbook_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // a piece of what the operator is told
    QTest::newRow("not a zip") << "not_a_zip.xlsx"
                               << "не zip-архив";
    QTest::newRow("truncated zip") << "truncated.xlsx"
                                   << "не zip-архив";
    QTest::newRow("empty file") << "empty.xlsx"
                                << "файл пуст";
    QTest::newRow("encrypted") << "encrypted.xlsx"
                               << "зашифрована";
    QTest::newRow("malformed sheet") << "malformed_sheet.xlsx"
                                     << "лист книги повреждён";
    QTest::newRow("missing sheet") << "missing_sheet.xlsx"
                                   << "нет части xl/worksheets/sheet2.xml";
    QTest::newRow("shared string out of range") << "bad_shared_index.xlsx"
                                                << "лист книги повреждён";
    QTest::newRow("sheet inflating past the limit") << "bomb.xlsx"
                                                    << "слишком велика";
    QTest::newRow("more cells than a sheet may hold") << "many_cells.xlsx"
                                                      << "больше 4000000 ячеек";
    // A reference has to agree with the row around it: B7 inside row 1 is refused, not moved.
    QTest::newRow("cell outside its row") << "row_mismatch.xlsx"
                                          << "ячейка B7 записана в строке 1";
    QTest::newRow("two entries of one name") << "duplicate_entry.xlsx"
                                             << "две части с именем xl/worksheets/sheet2.xml";
    QTest::newRow("no such file") << "nothing_here.xlsx"
                                  << "файл не найден";
    QTest::newRow("a folder") << "lo"
                              << "это не файл";
    // Having no path is no error: it gives a new workbook and no message.
    QTest::newRow("no path") << ""
                             << "";
}

void WorkbookTest::oddNamesSurviveASave()
{
    // The reader takes these names; a save must keep them apart from the
    // attributes it changes.
    Workbook book(path("odd_names.xlsx"));
    QVERIFY(book.isLoaded());
    QVERIFY(book.write(CellReference("B2"), "b2"));
    QVERIFY(book.saveAs(path("odd_names_saved.xlsx")));
    const Workbook again(path("odd_names_saved.xlsx"));
    // The saved file has to pass the same reader again; 42 in A2 shows that the write to B2 left
    // that neighbour alone.
    QVERIFY(again.isLoaded());
    QCOMPARE(again.read(CellReference("B2")), QVariant(QString("b2")));
    QCOMPARE(again.read(CellReference("A2")), QVariant(42.0));
}

void WorkbookTest::unreadableGivesNewWorkbook()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString source = file.isEmpty() ? QString() : path(file);
    // Taken before the workbook opens the file and compared at the very end, after the save to
    // another name.
    const QByteArray before = fileBytes(source);
    Workbook book(source);
    QVERIFY(!book.isLoaded());
    // contains() is true for an empty text whatever the message, so the row without a reason needs
    // its own check that there is no message.
    QVERIFY2(reason.isEmpty() ? book.errorString().isEmpty() : book.errorString().contains(reason),
        qPrintable(book.errorString()));
    QVERIFY(!book.read(CellReference("A1")).isValid());
    QVERIFY(!book.read(CellReference("A2")).isValid());
    QVERIFY(book.write(CellReference("C3"), "fresh"));
    const QString saved = path("from_" + QString(QTest::currentDataTag()).replace(' ', '_') + ".xlsx");
    QVERIFY2(book.saveAs(saved), qPrintable(book.errorString()));
    const Workbook reopened(saved);
    QVERIFY(reopened.isLoaded());
    QCOMPARE(reopened.read(CellReference("C3")), QVariant(QString("fresh")));
    QCOMPARE(fileBytes(source), before);
}

void WorkbookTest::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("kept"); // the file that must stay as it was

    QTest::newRow("folder is a regular file") << "template.xlsx"
                                              << "template.xlsx/out.xlsx"
                                              << "template.xlsx";
    QTest::newRow("target is a folder") << "template.xlsx"
                                        << "lo"
                                        << "lo/ours_new.xlsx";
    // odd_entry.xlsx loads, and the failure comes during the save, so existing.xlsx must keep its
    // old content until the new file is complete.
    QTest::newRow("a part that cannot be copied, over an existing file") << "odd_entry.xlsx"
                                                                         << "existing.xlsx"
                                                                         << "existing.xlsx";
    QTest::newRow("no path") << "template.xlsx"
                             << ""
                             << "template.xlsx";
}

void WorkbookTest::failedSaveKeepsOldFile()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, kept);
    // Made by whichever row runs first, so a row can also run alone; the list at the end expects
    // this file.
    if (!QFile::exists(path("existing.xlsx")))
        QVERIFY(QFile::copy(path("template.xlsx"), path("existing.xlsx")));
    const QByteArray before = fileBytes(path(kept));
    QVERIFY(!before.isEmpty());
    Workbook book(path(source));
    QVERIFY(book.isLoaded());
    QVERIFY(book.write(CellReference("A2"), "lost"));
    QVERIFY(!book.saveAs(target.isEmpty() ? QString() : path(target)));
    QVERIFY(!book.errorString().isEmpty());
    QCOMPARE(fileBytes(path(kept)), before);
    // No temporary file is left behind.
    const QStringList left
        = QDir(m_dir.path()).entryList({ "*.xlsx.*", "existing*" }, QDir::Files | QDir::Hidden);
    // The pattern *.xlsx.* catches a name with something added after the ending; existing.xlsx is
    // the one name the two patterns may find.
    QCOMPARE(left, QStringList { "existing.xlsx" });
}

void WorkbookTest::otherPartOrdersSurviveASave_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("dimension after the cells") << "dimension_after.xlsx";
    QTest::newRow("two dimensions") << "two_dimensions.xlsx";
}

// A sheet normally has one dimension element, before its cells. With it elsewhere or doubled, the
// save must still find the right places to change: the old A1 is kept, and both new texts are
// readable for openpyxl and for Workbook.
void WorkbookTest::otherPartOrdersSurviveASave()
{
    QFETCH(QString, file);
    const QString saved = path("saved_" + file);
    {
        Workbook book(path(file));
        QVERIFY2(book.isLoaded(), qPrintable(book.errorString()));
        QVERIFY(book.write(CellReference("A2"), QStringLiteral("Иванов")));
        QVERIFY(book.write(CellReference("C3"), QStringLiteral("Пётр")));
        QVERIFY2(book.saveAs(saved), qPrintable(book.errorString()));
    }
    const QJsonObject check = oracle({ "xmlcheck", saved });
    QCOMPARE(check["broken"].toArray(), QJsonArray());
    const QJsonObject cells = oracle({ "dump", saved })["cells"].toObject().begin().value().toObject();
    QCOMPARE(cells["A1"].toObject()["value"].toString(), QStringLiteral("Заголовок"));
    QCOMPARE(cells["A2"].toObject()["value"].toString(), QStringLiteral("Иванов"));
    QCOMPARE(cells["C3"].toObject()["value"].toString(), QStringLiteral("Пётр"));
    const Workbook again(saved);
    QVERIFY2(again.isLoaded(), qPrintable(again.errorString()));
    QCOMPARE(again.read(CellReference("C3")), QVariant(QStringLiteral("Пётр")));
}

// Overwriting D2 removes the cell that holds the shared formula, while D5:D10 still depend on it.
// The save has to hand the formula on to a cell that remains, moved to that cell's row; the
// recalculated values at the end show whether it did.
void WorkbookTest::sharedFormulaHandedOn()
{
    // D2:D10 share the master's formula B*C*$F$1; an export writes D2:D4.
    const QString saved = path("shared_formula_saved.xlsx");
    {
        Workbook book(path("shared_formula.xlsx"));
        QVERIFY2(book.isLoaded(), qPrintable(book.errorString()));
        for (int row = 2; row <= 4; ++row)
            QVERIFY(book.write(CellReference(row, 4), QStringLiteral("текст %1").arg(row)));
        QVERIFY2(book.saveAs(saved), qPrintable(book.errorString()));
    }
    const QJsonObject check = oracle({ "xmlcheck", saved });
    QCOMPARE(check["broken"].toArray(), QJsonArray());
    QCOMPARE(check["dangling"].toArray(), QJsonArray());
    // The list of formula cells named cells that are text now.
    QVERIFY(!check["names"].toArray().contains(QString("xl/calcChain.xml")));

    // LibreOffice computes every formula anew: the rows below keep theirs.
    QVERIFY(testsupport::convertFiles(
        { saved }, "csv:Text - txt - csv (StarCalc):44,34,76", path("recalc"), path("recalc-profile"), true));
    QFile csv(path("recalc/shared_formula_saved.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY(lines.size() >= 10);
    for (int row = 2; row <= 10; ++row) {
        // Column D is the fourth field. The filter options above ask for character 44, the comma,
        // between fields and 76, UTF-8, as the encoding.
        const QList<QByteArray> cells = lines.at(row - 1).trimmed().split(',');
        QVERIFY(cells.size() >= 4);
        // Row 5 gives 5 × 5 × 100 × 2 = 5000; a formula moved one row too far would give 7200
        // there.
        const QString expected
            = row <= 4 ? QStringLiteral("текст %1").arg(row) : QString::number(row * row * 100 * 2);
        QCOMPARE(QString::fromUtf8(cells.at(3)), expected);
    }
}

void WorkbookTest::formulaMoves_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("moved");
    QTest::newRow("relative") << "B2*C2" << 3 << 0 << "B5*C5";
    // By two rows and one column: $B$2 stays, B$2 moves its column to C$2, $B2 its row to $B4, and
    // B2 both, to C4.
    QTest::newRow("anchors stay") << "$B$2+B$2+$B2+B2" << 2 << 1 << "$B$2+C$2+$B4+C4";
    // LOG10 has the shape of a cell but stands before a bracket, so it is a function name and
    // stays, while both ends of the range move.
    QTest::newRow("range in a function") << "SUM(A1:A10)/LOG10(A1)" << 1 << 0 << "SUM(A2:A11)/LOG10(A2)";
    // Quoted texts, with their doubled quotes, and the quoted sheet name stay although they
    // contain A1 or B2; the references after the exclamation marks move.
    QTest::newRow("texts and sheet names") << "\"A1\"&'A1 x'!A1&Sheet2!B2&\"say \"\"B2\"\"\"" << 1 << 1
                                           << "\"A1\"&'A1 x'!B2&Sheet2!C3&\"say \"\"B2\"\"\"";
    // Whole columns take the column shift and whole rows the row shift; $A keeps its place while
    // the A after the colon goes to B.
    QTest::newRow("whole columns and rows")
        << "SUM(A:B)+SUM(2:3)+SUM($A:A)" << 1 << 1 << "SUM(B:C)+SUM(3:4)+SUM($A:B)";
    // 1E5 is a number, ABCD1 has one letter too many for a column, and what stands in square
    // brackets belongs to the table; A1 alone moves.
    QTest::newRow("numbers, names and tables")
        << "1E5+A1+TRUE+Table1[Col A1]+ABCD1" << 1 << 0 << "1E5+A2+TRUE+Table1[Col A1]+ABCD1";
    // A reference pushed off the sheet becomes #REF!, and the rest of the formula is still moved,
    // as A1 to B1 in the next row.
    QTest::newRow("off the top") << "A1-1" << -1 << 0 << "#REF!-1";
    QTest::newRow("off the right") << "XFD1+A1" << 0 << 1 << "#REF!+B1";
    // Small letters are accepted here, unlike in CellReference, and come out as capitals.
    QTest::newRow("lower case") << "a1+b$2" << 1 << 1 << "B2+C$2";
}

void WorkbookTest::formulaMoves()
{
    QFETCH(QString, formula);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, moved);
    QCOMPARE(WorkbookXml::translateFormula(formula, rows, columns), moved);
}

void WorkbookTest::escapesKeepTheirNeighbours_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("text");
    // A lone half of a surrogate pair is no character, so the escape is kept as its seven visible
    // characters and the letters around it stay.
    QTest::newRow("lone high surrogate") << "A1" << QStringLiteral("Ива_xD800_нов");
    QTest::newRow("NUL") << "B1" << QStringLiteral("a_x0000_b");
    // Two escapes, one for each half of the pair, join into one character.
    QTest::newRow("a pair of escapes") << "C1" << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("lone low surrogate") << "D1" << QStringLiteral("_xDE00_x");
    QTest::newRow("plain escapes") << "E1" << QStringLiteral("A\n");
}

void WorkbookTest::escapesKeepTheirNeighbours()
{
    QFETCH(QString, cell);
    QFETCH(QString, text);
    const Workbook book(path("escapes.xlsx"));
    QVERIFY2(book.isLoaded(), qPrintable(book.errorString()));
    QCOMPARE(book.read(CellReference(cell)), QVariant(text));
}

void WorkbookTest::wellFormedInPieces_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("whole");
    // The first piece ends within an attribute value, so the checker has to carry its state from
    // one add() to the next.
    QTest::newRow("split inside a tag") << QByteArrayList { "<a><b x=\"1", "\"/></a>" } << true;
    QTest::newRow("comment after the root") << QByteArrayList { "<a/>", "<!-- end -->" } << true;
    QTest::newRow("a second root") << QByteArrayList { "<a></a>", "<b/>" } << false;
    // b is closed but a is not; this shows at finish(), as the pieces contain nothing wrong up to
    // there.
    QTest::newRow("unclosed") << QByteArrayList { "<a><b>", "</b>" } << false;
    QTest::newRow("mismatched") << QByteArrayList { "<a>", "</b>" } << false;
    QTest::newRow("undeclared prefix") << QByteArrayList { "<x:a/>" } << false;
    QTest::newRow("nothing") << QByteArrayList {} << false;
}

void WorkbookTest::wellFormedInPieces()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, whole);
    // One object per document: the pieces go in by order, and the verdict comes from finish() once
    // the last one is in.
    WorkbookXml::WellFormed check;
    for (const QByteArray &piece : pieces)
        check.add(piece);
    QCOMPARE(check.finish(), whole);
}

QTEST_GUILESS_MAIN(WorkbookTest)
#include "tst_workbook.moc"
