// The spreadsheet export and import on large registers, each against a baseline in the same run:
// - the whole export of 10,000 documents x 12 items against the workbook layer alone writing
//   10,000 x 12 distinct texts (the writing benchmark's load) into the same template and saving,
//   and against it writing the export's own 120,000 texts;
// - the peak memory of an export of 100,000 documents (a child process of its own);
// - the import of 10,000 rows x 12 columns against the workbook layer reading the same cells plus
//   the same inserts in one transaction through one prepared statement, in alternating pairs.
// Run with QT_QPA_PLATFORM=offscreen.

#include "app/globals.h"
#include "benchsupport.h"
#include "benchtiming.h"
#include "exchange/exportdlg.h"
#include "model/docsquery.h"
#include "model/workbook.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace testsupport;

namespace {

// The letters, both tag lists, the template's heads and the rows of the import book all have to
// hold this many entries.
const int columnCount = 12;
const char columnLetters[] = "ABCDEFGHIJKL";

QString programFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// The figure is the process's high-water mark, which never falls. Whatever was allocated before
// the measured step counts too, so the memory part runs in a process of its own.
long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds the FIELDS text of a template by pairing each tag with the letter at the same index: the
// first export tag gives {"col":"A","tag":"#ISSUE_DATE"}. The list must not be longer than
// columnLetters.
QString itemsText(const QStringList &tags)
{
    QJsonArray items;
    for (int i = 0; i < tags.size(); ++i)
        items.append(
            QJsonObject { { "col", QString(QLatin1Char(columnLetters[i])) }, { "tag", tags.at(i) } });
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "items", items } }).toJson(QJsonDocument::Compact));
}

// Data starts at row 2, below the heads that makeTemplate() writes. The stored end row 99 does not
// limit the import measurement, because runImport() types its own range into the dialog.
int insertTemplate(const QString &fields, const QString &workbook)
{
    QSqlQuery query;
    query.prepare("INSERT INTO export (NAME, FIELDS, TYPE, TEMPLATE, FROM_ROW, TO_ROW, DATE_FORMAT) "
                  "VALUES ('Выпуск', ?, 0, ?, 2, 99, 'dd.MM.yyyy')");
    query.addBindValue(fields);
    query.addBindValue(workbook);
    query.exec();
    return query.lastInsertId().toInt();
}

// Documents with three content fields; every tenth a duplicate, some dates missing.
void fillDocuments(int count)
{
    QSqlDatabase db = QSqlDatabase::database();
    // One transaction for all rows: otherwise SQLite would commit each insert by itself, and
    // filling 100,000 documents would take far longer.
    db.transaction();
    QSqlQuery form;
    // The form is inserted even for a count of 0, which importSpeed() relies on. Its tags #MARK,
    // #NUM and #DAY are the keys of each document's content below.
    form.exec("INSERT INTO forms (FORM_NAME, FORM_FULLNAME, FIELDS) VALUES ('Аттестат', 'Аттестат', "
              "'{\"fields\":[{\"type\":0,\"name\":\"Оценка\",\"tag\":\"#MARK\"},"
              "{\"type\":2,\"name\":\"Номер\",\"tag\":\"#NUM\"},"
              "{\"type\":3,\"name\":\"Дата\",\"tag\":\"#DAY\",\"format\":\"dd.MM.yyyy\"}]}')");
    QSqlQuery insert;
    insert.prepare(
        "INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, TEMPLATE_NAME, CONTENT) "
        "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, 0, '', ?)");
    const QStringList surnames { "Иванов", "Петров", "Сидоров", "Смирнова", "Кузнецова", "Попов", "Соколов" };
    for (int i = 0; i < count; ++i) {
        const QJsonObject content {
            { "#MARK", QJsonObject { { "type", 0 }, { "name", "Оценка" }, { "value", "отлично" } } },
            { "#NUM", QJsonObject { { "type", 2 }, { "name", "Номер" }, { "value", i } } },
            { "#DAY",
                QJsonObject { { "type", 3 }, { "name", "Дата" }, { "format", "dd.MM.yyyy" },
                    { "value", "30.06.2024" } } }
        };
        // Values are bound by position, so this order must follow the column list of the
        // statement. DOC_TYPE, TEMPLATE and TEMPLATE_NAME are literals there and take no binding.
        insert.addBindValue(QStringLiteral("АБ"));
        insert.addBindValue(QString::number(1000000 + i));
        insert.addBindValue(QStringLiteral("Александр"));
        insert.addBindValue(surnames.at(i % surnames.size()));
        insert.addBindValue(QStringLiteral("Сергеевич"));
        // Documents 0, 50, 100 and so on get a null date, so the missing case is measured too. The
        // others cycle through the months: i = 13 gives 13 % 12 + 1 = 2, hence "2006-02-15".
        insert.addBindValue(
            i % 50 == 0 ? QString() : QStringLiteral("2006-%1-15").arg(i % 12 + 1, 2, 10, QLatin1Char('0')));
        insert.addBindValue(QStringLiteral("11А"));
        insert.addBindValue(QStringLiteral("2024-06-30"));
        insert.addBindValue(QStringLiteral("2024-07-01"));
        // Document 0 is a duplicate, which the check of the first exported row in exportSpeed()
        // depends on.
        insert.addBindValue(i % 10 == 0 ? 1 : 0);
        insert.addBindValue(QString::fromUtf8(QJsonDocument(content).toJson()));
        insert.exec();
    }
    db.commit();
}

// The order matches the heads in makeTemplate(). The last entries mix fixed text with tags, so
// substitution inside a longer text is measured as well: "Класс #DOC_GROUP" has to come out as
// "Класс 11А".
const QStringList exportTags { "#ISSUE_DATE", "#EDIT_DATE", "#BIRTH_DATE", "#DUPLICATE", "#DOC_NAME",
    "#LNAME", "#FNAME", "#MNAME", "#BLANK_SER^#BLANK_NO", "Класс #DOC_GROUP", "#MARK", "№ #NUM от #DAY" };

struct ExportTimes
{
    double exportMs = 0; // query, substitution, writing and saving; not the dialogs' own time
};

// Runs the dialog's export into path; the time spent in the save dialog and the box is left out.
ExportTimes runExport(const QString &path)
{
    // A new dialog is built before the timer starts, so its construction is not measured. Its
    // first row is the template to export, so insertTemplate() must have run before.
    ExportDlg dialog;
    dialog.findChild<QTableWidget *>("templatesWidget")->setCurrentCell(0, 0);
    QElapsedTimer timer;
    double filled = 0, accepted = 0, boxed = 0;
    ModalDriver driver;
    // Both answers must be registered before the click below, because the click does not return
    // until the modal dialogs have been closed.
    driver.expect<QFileDialog>([&](QFileDialog *files) {
        filled = timer.nsecsElapsed() / 1e6;
        files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        // QFileDialog makes done() protected while QDialog has it public, so the call goes through
        // the base pointer.
        QDialog *base = files;
        accepted = timer.nsecsElapsed() / 1e6;
        base->done(QDialog::Accepted);
    });
    driver.expect<QMessageBox>([&](QMessageBox *box) {
        boxed = timer.nsecsElapsed() / 1e6;
        // The click is posted to the event loop, so it arrives once this handler has returned. The
        // time is taken first, which keeps the closing of the box out of the result.
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    timer.start();
    dialog.findChild<QPushButton *>("exportButton")->click();
    // If a dialog never came, its time stamps would still be 0 and the sum below would mean
    // nothing, so the whole process stops.
    if (!driver.allHandled() || dialog.result() != QDialog::Accepted) {
        std::fprintf(stderr, "the export did not run through\n");
        std::exit(1);
    }
    // Adds the work before the save dialog to the work between accepting it and the box. With
    // filled = 40, accepted = 55 and boxed = 905 the result is 40 + 850 = 890 ms.
    return { filled + (boxed - accepted) };
}

// The workbook layer alone: the same texts into the same template, then saved.
double layerOnly(const QString &templatePath, const QVector<QStringList> &rows, const QString &path)
{
    // The timer also covers opening the template and saving, since the export has to do both.
    QElapsedTimer timer;
    timer.start();
    Workbook book(templatePath);
    // Cell references count from 1 and row 1 holds the heads, so text row 0 goes to sheet row 2
    // and text column 0 to sheet column 1.
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columnCount; ++c)
            book.write(CellReference(r + 2, c + 1), rows.at(r).at(c));
    }
    if (!book.saveAs(path)) {
        std::fprintf(stderr, "layer save failed: %s\n", qPrintable(book.errorString()));
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}

// Returns the full path, which is stored as the template's workbook and also opened by
// layerOnly(), so both sides start from the same file.
QString makeTemplate()
{
    const QString path = programFile("templates/bench_template.xlsx");
    Workbook book;
    const QStringList heads { "Выдан", "Изменён", "Родился", "Статус", "Документ", "Фамилия", "Имя",
        "Отчество", "Бланк", "Класс", "Оценка", "Номер" };
    for (int c = 0; c < columnCount; ++c)
        book.write(CellReference(1, c + 1), heads.at(c));
    book.saveAs(path);
    return path;
}

int exportSpeed()
{
    const int documents = 10000;
    fillDocuments(documents);
    const QString templatePath = makeTemplate();
    insertTemplate(itemsText(exportTags), templatePath);

    // The writing benchmark's own figure, 10,000 x 12 distinct texts, is what the export is held
    // to; the same texts as the export repeat so much that their write is far cheaper, and that
    // ratio is shown beside it.
    QVector<QStringList> distinct;
    // Row and column numbers make every text unique: the first is "2-0 Иванов Иван", the last
    // "10001-11 Иванов Иван". No text can be shared between cells.
    for (int r = 0; r < documents; ++r) {
        QStringList row;
        for (int c = 0; c < columnCount; ++c)
            row << QStringLiteral("%1-%2 Иванов Иван").arg(r + 2).arg(c);
        distinct << row;
    }
    QVector<double> whole, layer, layerDistinct;
    QVector<QStringList> texts;
    // Each round runs the export and both baselines in turn, so a slow spell of the machine tends
    // to touch all three series. Each run writes a file of its own.
    for (int round = 0; round < 5; ++round) {
        const QString exported = programFile(QStringLiteral("exports/export%1.xlsx").arg(round));
        whole << runExport(exported).exportMs;
        // Done in the first round only and outside the timers. The later rounds reuse these texts,
        // since the documents do not change.
        if (texts.isEmpty()) {
            // The exact texts the export wrote, read back for the layer-only round.
            const Workbook saved(exported);
            for (int r = 0; r < documents; ++r) {
                QStringList row;
                for (int c = 0; c < columnCount; ++c)
                    row << saved.read(CellReference(r + 2, c + 1)).toString();
                texts << row;
            }
            // Index 9 is the "Класс #DOC_GROUP" column and index 3 the #DUPLICATE column. A wrong
            // text here means that substitution failed, and the timings would compare different
            // work.
            if (texts.at(1).at(9) != QStringLiteral("Класс 11А")
                || texts.at(0).at(3) != QStringLiteral("Дубликат")) {
                std::fprintf(stderr, "the export wrote unexpected texts\n");
                return 1;
            }
        }
        layer << layerOnly(
            templatePath, texts, programFile(QStringLiteral("exports/layer%1.xlsx").arg(round)));
        layerDistinct << layerOnly(
            templatePath, distinct, programFile(QStringLiteral("exports/distinct%1.xlsx").arg(round)));
    }
    std::printf("export, %d documents x %d items, median of 5 rounds:\n", documents, columnCount);
    // The median keeps a single disturbed round from moving the result. The ratio is only printed:
    // missing the target does not change the exit code.
    const double export_ = benchtiming::median(whole);
    std::printf("  workbook layer alone, distinct texts: %8.1f ms\n", benchtiming::median(layerDistinct));
    std::printf("  workbook layer alone, same texts:     %8.1f ms\n", benchtiming::median(layer));
    std::printf(
        "  whole export:                         %8.1f ms   ratio %.2f to distinct texts (target <= 2), "
        "%.2f to the same texts\n",
        export_, export_ / benchtiming::median(layerDistinct), export_ / benchtiming::median(layer));
    return 0;
}

int exportMemory(int documents)
{
    fillDocuments(documents);
    const QString templatePath = makeTemplate();
    insertTemplate(itemsText(exportTags), templatePath);
    // Taken after the documents and the template are in place, so the printed pair shows how far
    // the export itself raised the peak.
    const long before = peakKilobytes();
    const double ms = runExport(programFile("exports/memory.xlsx")).exportMs;
    const long peak = peakKilobytes();
    std::printf("export of %d documents x %d items: %.0f ms; peak memory %.1f MB (%.1f MB before the export; "
                "limit 400 MB)\n",
        documents, columnCount, ms, peak / 1024.0, before / 1024.0);
    // Whole megabytes are compared: 410,623 kB still counts as 400 and passes, 410,624 kB counts
    // as 401 and returns 2.
    return peak / 1024 <= 400 ? 0 : 2;
}

// ---- import

const QStringList importTags { "#LNAME", "#FNAME", "#MNAME", "#BIRTH_DATE", "#ISSUE_DATE", "#DUPLICATE",
    "#BLANK_SER", "#BLANK_NO", "#DOC_GROUP", "#MARK", "#NUM", "#DAY" };

// Writes the cells in the order of importTags, all as text and with dates as dd.MM.yyyy. Row 1
// stays empty, so the data fills rows 2 to rows + 1. Every tenth row is a duplicate.
QString makeImportBook(int rows)
{
    const QString path = programFile("imports/bench_import.xlsx");
    Workbook book;
    for (int r = 0; r < rows; ++r) {
        const QStringList row { "Иванов", "Александр", "Сергеевич", "15.03.2006", "30.06.2024",
            r % 10 == 0 ? "Дубликат" : "Оригинал", "АБ", QString::number(1000000 + r), "11А", "отлично",
            QString::number(r), "30.06.2024" };
        for (int c = 0; c < columnCount; ++c)
            book.write(CellReference(r + 2, c + 1), row.at(c));
    }
    book.saveAs(path);
    return path;
}

double runImport(const QString &path, int rows)
{
    ExportDlg dialog;
    // The dialog needs a template, a form and a row range before the import. Both index 0 choices
    // rely on fillDocuments() and insertTemplate() having run.
    dialog.findChild<QTableWidget *>("templatesWidget")->setCurrentCell(0, 0);
    dialog.findChild<QComboBox *>("formCombo")->setCurrentIndex(0);
    dialog.findChild<QLineEdit *>("fromRow")->setText("2");
    // The last sheet row, inclusive: 10,000 rows starting at row 2 end at row 10,001.
    dialog.findChild<QLineEdit *>("toRow")->setText(QString::number(rows + 1));
    QElapsedTimer timer;
    double opened = 0, chosen = 0;
    ModalDriver driver;
    driver.expect<QFileDialog>([&](QFileDialog *files) {
        opened = timer.nsecsElapsed() / 1e6;
        files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        QDialog *base = files;
        chosen = timer.nsecsElapsed() / 1e6;
        base->done(QDialog::Accepted);
    });
    timer.start();
    dialog.findChild<QPushButton *>("importButton")->click();
    const double total = timer.nsecsElapsed() / 1e6;
    // Unlike the export, no message box is expected here, so one that appears, such as an error,
    // counts as a failure.
    if (!driver.allHandled() || !driver.unexpected().isEmpty() || dialog.result() != QDialog::Accepted) {
        std::fprintf(stderr, "the import did not run through\n");
        std::exit(1);
    }
    // Leaves out only the time spent typing the path: with total = 1000, opened = 100 and chosen =
    // 130 the result is 970 ms.
    return total - (chosen - opened);
}

// The baseline: the workbook layer reading the same cells, and the same rows inserted through one
// prepared statement in one transaction. Dates are turned from dd.MM.yyyy into the stored form by
// slicing, the content is the same JSON text.
double layerAndInserts(const QString &path, int rows)
{
    QElapsedTimer timer;
    timer.start();
    const Workbook book(path);
    QSqlDatabase db = QSqlDatabase::database();
    db.transaction();
    QSqlQuery insert;
    insert.prepare(
        "INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, TEMPLATE_NAME, CONTENT) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Cuts by fixed positions and checks nothing: "15.03.2006" gives "2006", "03" and "15", joined
    // as "2006-03-15". It needs two-digit days and months.
    const auto stored = [](const QString &text) -> QString {
        return text.mid(6, 4) + QLatin1Char('-') + text.mid(3, 2) + QLatin1Char('-') + text.left(2);
    };
    QStringList cells;
    for (int r = 0; r < rows; ++r) {
        cells.clear();
        for (int c = 0; c < columnCount; ++c)
            cells << book.read(CellReference(r + 2, c + 1)).toString();
        // The text must equal what the import stores, because storedRows() hashes CONTENT too.
        // That is why #NUM goes in as a number and the JSON keeps its default indented layout.
        const QJsonObject content {
            { "#MARK", QJsonObject { { "type", 0 }, { "name", "Оценка" }, { "value", cells.at(9) } } },
            { "#NUM", QJsonObject { { "type", 2 }, { "name", "Номер" }, { "value", cells.at(10).toInt() } } },
            { "#DAY",
                QJsonObject { { "type", 3 }, { "name", "Дата" }, { "format", "dd.MM.yyyy" },
                    { "value", cells.at(11) } } }
        };
        // The cells come in importTags order but are bound in the order of the statement's
        // columns, so cell 6, #BLANK_SER, goes first. EDIT_DATE is bound as an empty text.
        for (const QVariant &v : { QVariant(cells.at(6)), QVariant(cells.at(7)), QVariant(cells.at(1)),
                 QVariant(cells.at(0)), QVariant(cells.at(2)), QVariant(stored(cells.at(3))), QVariant(1),
                 QVariant(cells.at(8)), QVariant(stored(cells.at(4))), QVariant(""),
                 QVariant(cells.at(5) == QStringLiteral("Дубликат") ? 1 : 0), QVariant(0), QVariant(""),
                 QVariant(QString::fromUtf8(QJsonDocument(content).toJson())) })
            insert.addBindValue(v);
        if (!insert.exec()) {
            std::fprintf(stderr, "baseline insert failed: %s\n", qPrintable(insert.lastError().text()));
            std::exit(1);
        }
    }
    // Resets the statement so that it is no longer active when the transaction commits.
    insert.finish();
    if (!db.commit()) {
        std::fprintf(stderr, "baseline commit failed\n");
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}

// Every inserted row but its ID, hashed: the import and the baseline must store the same rows.
QByteArray storedRows()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QSqlQuery query(
        "SELECT BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, TEMPLATE_NAME, CONTENT FROM docs ORDER BY ID");
    // Reading in ID order makes the order of insertion part of the comparison. The separator byte
    // keeps neighbouring values apart, so "АБ" + "1" and "А" + "Б1" hash differently. NULL and an
    // empty text hash alike.
    while (query.next()) {
        for (int c = 0; c < 14; ++c)
            hash.addData(query.value(c).toString().toUtf8() + '\x1f');
    }
    return hash.result();
}

// The list must not be empty, since the smallest and largest elements are dereferenced directly.
void printSeries(const char *what, const QVector<double> &values, const char *unit)
{
    std::printf("  %-28s median %8.2f%s   min %8.2f%s   max %8.2f%s\n", what, benchtiming::median(values),
        unit, *std::min_element(values.begin(), values.end()), unit,
        *std::max_element(values.begin(), values.end()), unit);
}

int importSpeed()
{
    const int rows = 10000;
    const int pairs = 15;
    // A count of 0 adds the form alone and leaves the documents to the measured runs.
    fillDocuments(0);
    insertTemplate(itemsText(importTags), QString());
    const QString book = makeImportBook(rows);
    QVector<double> ours, baseline, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double importMs = 0, baselineMs = 0;
        QByteArray importRows, baselineRows;
        // Which goes first alternates, so that neither always meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            // Both sides start from an empty table, and the deletion lies outside their timers.
            QSqlQuery().exec("DELETE FROM docs");
            // In pair 0 the baseline runs at turn 0 and the import at turn 1; in pair 1 the sum is
            // odd at turn 0, so the import goes first.
            if ((turn + pair) % 2 == 0) {
                baselineMs = layerAndInserts(book, rows);
                baselineRows = storedRows();
            } else {
                importMs = runImport(book, rows);
                importRows = storedRows();
            }
            // Catches a run that skipped or doubled rows before its time is used.
            if (countRows("docs") != rows) {
                std::fprintf(stderr, "%d rows were inserted\n", countRows("docs"));
                return 1;
            }
        }
        if (importRows != baselineRows) {

            std::fprintf(stderr, "the import and the baseline stored different rows\n");
            return 1;
        }
        ours << importMs;
        baseline << baselineMs;
        // Taken pair by pair, so a load that slows both halves of a pair largely cancels out. The
        // median printed below is that of these ratios, not the ratio of the two medians.
        ratios << importMs / baselineMs;
    }
    std::printf("import, %d rows x %d columns in one transaction, %d pairs:\n", rows, columnCount, pairs);
    printSeries("layer reading + inserts:", baseline, " ms");
    printSeries("whole import:", ours, " ms");
    printSeries("ratio (target <= 1.5):", ratios, "  ");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    // Each part starts from a fresh program folder in a process of its own, so that one part's
    // peak memory and database do not weigh on another.
    if (mode.isEmpty()) {
        int failed = 0;
        // The parts run one after another, so they do not compete for the processor or for the
        // program folder next to the executable.
        for (const char *part : { "export", "memory", "import" }) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(part) });
            // -1 waits without a limit; the default of 30 seconds could cut a long part short.
            child.waitForFinished(-1);
            // Adds 1 for each part that ended with a non-zero code, so the exit code is the number
            // of failed parts, 0 to 3.
            failed += child.exitCode() != 0;
        }
        return failed;
    }
    if (!benchsupport::createProgramFolder())
        return 1;
    // Key 1 is the DOC_TYPE that fillDocuments() and the import baseline store.
    formNames.insert(1, QStringLiteral("Аттестат"));
    // Stays 1 for an unknown part name, so a mistyped argument is reported as a failure. The
    // memory part takes an optional document count as its second argument.
    int result = 1;
    if (mode == QLatin1String("export"))
        result = exportSpeed();
    else if (mode == QLatin1String("memory"))
        result = exportMemory(argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 100000);
    else if (mode == QLatin1String("import"))
        result = importSpeed();
    removeProgramFolder();
    return result;
}
