// Rendering and printing one blank of 40 items (30 texts, 5 QR codes, 5 tables of 20 rows)
// over a 2480 x 3508 background, against QGraphicsScene::render of the same rendered scene into
// the same kind of printer in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include "benchsupport.h"
#include "benchtiming.h"
#include "model/blanklayout.h"
#include "printing/prinpreviewdialog.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Stores a background picture, one form, one blank and one document, then opens the preview dialog
// modally and measures inside a handler that the modal driver runs while the dialog is open. Each
// repetition renders the blank into the dialog's scene, prints that scene to a PDF, then lets the
// scene draw itself into a second printer, so both outputs come from the same items. The picture
// and the rows must exist before the dialog is built, and the handler must be registered before
// exec. The medians are compared once the dialog has closed.
const int repetitions = 7;
// Shared by documentContent and blankContent: the first writes #TABLE1 to #TABLE5, the second
// places items that name the same keys, so the two loops must cover the same range.
const int tableCount = 5;

// A scan-like picture: paper tone, a frame, ruled lines and some shading.
bool makeBackground(const QString &path)
{
    QImage image = benchsupport::ruledSheet(QColor(250, 247, 238), QRect(120, 120, 2240, 3268));
    QPainter painter(&image);
    // The centre is the middle of the 2480 x 3508 sheet. The corners lie about 2148 pixels away,
    // beyond the radius of 1500, so they take the last stop, which is fully transparent, and keep
    // the paper tone.
    QRadialGradient shade(1240, 1754, 1500);
    shade.setColorAt(0, QColor(200, 210, 230, 90));
    shade.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(image.rect(), shade);
    // Painting ends before the save; the destructor alone would end it only after the file was
    // written.
    painter.end();
    return image.save(path);
}

QString documentContent()
{
    QJsonObject content;
    QJsonArray columns { QJsonObject { { "name", "Предмет" }, { "typeID", "0" } },
        QJsonObject { { "name", "Часы" }, { "typeID", "0" } },
        QJsonObject { { "name", "Оценка" }, { "typeID", "0" } } };
    for (int t = 1; t <= tableCount; ++t) {
        QJsonArray rows;
        // Each row has one cell per entry of columns; the second cell runs from 31 in row 1 to 50
        // in row 20.
        for (int r = 1; r <= 20; ++r)
            rows.append(QJsonArray { QStringLiteral("Учебный предмет номер %1").arg(r),
                QString::number(30 + r), QStringLiteral("отлично") });
        content.insert(QStringLiteral("#TABLE%1").arg(t),
            QJsonObject { { "name", "Таблица" }, { "type", 4 }, { "value", rows }, { "columns", columns } });
    }
    content.insert(
        "#NOTE", QJsonObject { { "name", "Примечание" }, { "type", 0 }, { "value", "с отличием" } });
    return QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact));
}

QByteArray blankContent()
{
    QJsonArray items;
    const QStringList texts = { "#LNAME", "#FNAME", "#MNAME", "#BIRTH_DATE", "#ISSUE_DATE",
        "#BLANK_SER #BLANK_NO", "#LNAME #FNAME #MNAME", "#NOTE", "#ORG_NAME_1", "#DUPLICATE" };
    // Three columns by ten rows, with ten texts used three times. Item 14 takes text 4,
    // #ISSUE_DATE, at x = 40 + 2 * 240 = 520 and y = 40 + 4 * 40 = 200. As 10 is not a multiple of
    // 3, each text comes once in every column and so once with each h_align.
    for (int i = 0; i < 30; ++i) {
        items.append(QJsonObject { { "type", 0 }, { "value", texts.at(i % texts.size()) },
            { "pos_x", 40 + (i % 3) * 240 }, { "pos_y", 40 + (i / 3) * 40 }, { "size_w", 230 },
            { "size_h", 36 }, { "font", "" }, { "font_size", 12 }, { "h_align", i % 3 }, { "v_align", 2 },
            { "line_spacing", "1,15" }, { "f_cut", i % 5 == 0 ? 1 : 0 } });
    }
    // One row from y = 460 to 558, between the last texts, which end at 436, and the first tables
    // at 560.
    for (int q = 0; q < 5; ++q) {
        items.append(QJsonObject { { "type", 1 }, { "value", "#LNAME #FNAME #MNAME #BLANK_SER #BLANK_NO" },
            { "pos_x", 40 + q * 140 }, { "pos_y", 460 }, { "size_w", 98 }, { "size_h", 98 } });
    }
    // Two tables to a row, so the fifth stands alone at x = 40, y = 920. The column widths add up
    // to 350 of the 360 available, and row_to matches the 20 rows that documentContent writes.
    for (int t = 0; t < tableCount; ++t) {
        items.append(QJsonObject { { "type", 2 }, { "value", QStringLiteral("#TABLE%1").arg(t + 1) },
            { "pos_x", 40 + (t % 2) * 370 }, { "pos_y", 560 + (t / 2) * 180 }, { "size_w", 360 },
            { "size_h", 170 }, { "font", "" }, { "font_size", 7 },
            { "columns_width", QJsonArray { 200, 60, 90 } }, { "columns_align", QJsonArray { 0, 2, 1 } },
            { "row_from", 1 }, { "row_to", 20 }, { "line_spacing", "1" } });
    }
    return blankLayoutBytes(items);
}

void preparePrinter(QPrinter &printer, const QString &path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!benchsupport::createProgramFolder())
        return 1;
    QTemporaryDir out;
    // The PDFs are deleted at exit when BENCH_KEEP is unset or empty; any other value, even 0,
    // keeps them.
    out.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_KEEP"));
    if (!out.autoRemove())
        std::printf("output kept in %s\n", qPrintable(out.path()));
    if (!makeBackground(QDir(QCoreApplication::applicationDirPath()).filePath("blanks/scan.png"))) {
        std::fprintf(stderr, "cannot write the background\n");
        return 1;
    }
    // The returned id goes into both the blank's FORM_ID and the document's DOC_TYPE, which ties
    // the two to the same form.
    const int form = testsupport::insertForm("Аттестат", "Аттестат", "{\"fields\":[]}");
    const int blank = testsupport::insertBlank(
        { { "FORM_ID", form }, { "PAPER_FORMAT", 0 }, { "PAPER_ORIENTATION", 1 }, { "SIZE_WIDTH", 210 },
            { "SIZE_HEIGHT", 297 }, { "BACKGROUND_IMG", "blanks/scan.png" }, { "CONTENT", blankContent() } });
    const int document = testsupport::insertDoc({ { "DOC_TYPE", form }, { "CONTENT", documentContent() } });

    // Declared outside the handler, which fills them by reference, because they are read after
    // exec has returned.
    QVector<double> render, print, baseline;
    qint64 printBytes = 0, baselineBytes = 0;
    int items = 0;
    testsupport::ModalDriver driver;
    driver.expect<PrinPreviewDialog>([&](PrinPreviewDialog *dialog) {
        QGraphicsScene *scene = dialog->findChild<QGraphicsView *>("documentView")->scene();
        dialog->findChild<QCheckBox *>("checkPrintBG")->setChecked(true);
        for (int i = 0; i < repetitions; ++i) {
            render << benchtiming::timeMs([&] { dialog->renderBlank(scene, document, blank); });

            const QString printed = out.filePath(QStringLiteral("print%1.pdf").arg(i));
            // A new printer for each repetition, set up outside the timed call, so only the
            // printing itself is measured.
            QPrinter printer(QPrinter::HighResolution);
            preparePrinter(printer, printed);
            print << benchtiming::timeMs([&] { dialog->printScene(&printer); });
            printBytes = QFileInfo(printed).size();

            // The same scene, the same kind of printer with the same page, drawn by the scene itself.
            const QString plain = out.filePath(QStringLiteral("baseline%1.pdf").arg(i));
            QPrinter reference(QPrinter::HighResolution);
            preparePrinter(reference, plain);
            // The page is fixed before a painter opens on the printer, since opening it starts the
            // print job.
            reference.setPageOrientation(QPageLayout::Portrait);
            reference.setPageSize(QPageSize(QPageSize::A4));
            reference.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
            reference.setFullPage(true);
            // The painter lives inside the timed call, so its destructor, which finishes the PDF,
            // is part of the baseline. It also means the file is complete when its size is read.
            baseline << benchtiming::timeMs([&] {
                QPainter painter(&reference);
                // The empty rectangles stand for the whole page as target and the whole scene as
                // source.
                scene->render(&painter, QRectF(), QRectF(), Qt::KeepAspectRatio);
            });
            baselineBytes = QFileInfo(plain).size();
        }
        items = 0;
        // items() also returns children, so anything with a parent counts as 0 and a group counts
        // once.
        for (QGraphicsItem *item : scene->items())
            items += item->parentItem() ? 0 : 1;
        // Ends the dialog's event loop; without it exec below would go on waiting.
        dialog->reject();
    });
    PrinPreviewDialog dialog(document);
    dialog.exec();
    // Also keeps median from indexing an empty series when the handler has not run.
    if (!driver.allHandled() || render.isEmpty()) {
        std::fprintf(stderr, "the preview did not open\n");
        return 1;
    }

    const double renderMs = benchtiming::median(render), printMs = benchtiming::median(print),
                 baselineMs = benchtiming::median(baseline);
    std::printf("blank: %d top-level scene items (background, 30 texts, 5 QR codes, 5 tables of 20 rows), "
                "median of %d runs\n",
        items, repetitions);
    std::printf(
        "renderBlank:                 %8.1f ms (includes scaling the 2480 x 3508 background)\n", renderMs);
    std::printf("printScene to PDF:           %8.1f ms, %lld bytes\n", printMs, printBytes);
    std::printf("baseline QGraphicsScene::render into the same printer: %8.1f ms, %lld bytes\n", baselineMs,
        baselineBytes);
    std::printf("printScene / baseline: %.2f (target <= 1.5); PDF size ratio %.2f\n", printMs / baselineMs,
        double(printBytes) / double(baselineBytes));
    testsupport::removeProgramFolder();
    return 0;
}
