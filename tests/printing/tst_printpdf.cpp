// Printing the preview's scene onto paper: page size, orientation, offsets and where every
// text and QR code lands, judged by poppler and zbar on the printed PDF.

#include "previewfixture.h"
#include "printoracle.h"
#include "smalldisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsPixmapItem>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <climits>
#include <memory>

#include <unistd.h>

using namespace testsupport;
using namespace previewfixture;
using namespace printoracle;

namespace {

const int scanDpi = 600;
const double tolerance = 0.5; // mm

// The scene's nominal pixel, as the layouts are measured.
const double mmPerPx = 1.0 / 3.7795;

bool sameSize(const QSizeF &a, const QSizeF &b)
{
    return qAbs(a.width() - b.width()) < tolerance && qAbs(a.height() - b.height()) < tolerance;
}

bool near(const QPointF &a, const QPointF &b)
{
    return qAbs(a.x() - b.x()) < tolerance && qAbs(a.y() - b.y()) < tolerance;
}

// The bounding box of the dark pixels inside an area of the page, in millimetres.
QRectF inkBox(const QImage &page, int dpi, const QRectF &areaMm)
{
    const double pxPerMm = dpi / 25.4;
    const QRect area = QRect(QPoint(int(areaMm.left() * pxPerMm), int(areaMm.top() * pxPerMm)),
        QPoint(int(areaMm.right() * pxPerMm), int(areaMm.bottom() * pxPerMm)))
                           .intersected(page.rect());
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *line = page.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            if (line[x] < 128) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right < 0)
        return QRectF();
    return QRectF(
        QPointF(left / pxPerMm, top / pxPerMm), QPointF((right + 1) / pxPerMm, (bottom + 1) / pxPerMm));
}

int insertDocument()
{
    return insertDoc({ { "LNAME", "Иванов" }, { "FNAME", "Иван" }, { "DOC_TYPE", 1 } });
}

// Prints the first blank of the document onto a PDF through the preview's own printScene.
bool printToPdf(int documentId, const QString &pdf, bool *printed, int *dialogResult,
    const std::function<void(QPrinter &)> &beforePrint = {})
{
    *dialogResult = runPreview(documentId, [&](PrinPreviewDialog *dialog) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        if (beforePrint)
            beforePrint(printer);
        *printed = dialog->printScene(&printer);
    });
    return QFileInfo::exists(pdf);
}

// A print through printScene that is expected to fail with a box: what the operator was shown and
// what the preview was left as.
struct FailedPrint
{
    bool boxHandled = false;
    QString title;
    QString text;
    bool printed = true;
    bool previewOpen = false;
    int result = -1;
    // Every item of the scene where and as visible as before the print.
    bool sceneKept = false;
};

FailedPrint printExpectingBox(int documentId, const QString &pdf)
{
    FailedPrint failed;
    ModalDriver driver;
    auto state = [](QGraphicsScene *scene) {
        QList<QPair<QPointF, bool>> items;
        for (QGraphicsItem *item : scene->items())
            items << qMakePair(item->scenePos(), item->isVisible());
        return items;
    };
    failed.result = runPreview(
        documentId,
        [&](PrinPreviewDialog *dialog) {
            const auto before = state(previewScene(dialog));
            driver.expectMessageBox(&failed.title, &failed.text);
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            failed.printed = dialog->printScene(&printer);
            failed.previewOpen = dialog->isVisible();
            failed.sceneKept = state(previewScene(dialog)) == before;
        },
        &driver);
    failed.boxHandled = driver.allHandled() && driver.unexpected().isEmpty();
    return failed;
}

} // namespace

class PrintPdfTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void pageAndPlacement_data();
    void pageAndPlacement();
    void unknownPaperFormatKeepsPrintersPage();
    void backgroundOnlyWhenAsked_data();
    void backgroundOnlyWhenAsked();
    void printDialog_data();
    void printDialog();
    void storedValuesBeyondLimits();
    void sheetWithoutSize_data();
    void sheetWithoutSize();
    void unwritableFileIsReported_data();
    void unwritableFileIsReported();

private:
    QTemporaryDir dir;
};

void PrintPdfTest::pageAndPlacement_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("offsetX");
    QTest::addColumn<int>("offsetY");
    QTest::addColumn<QSizeF>("pageMm");
    QTest::addColumn<double>("mmPerScenePx");
    QTest::addColumn<QPointF>("shiftPx");

    const QSizeF a4(210, 297), a4Landscape(297, 210);
    QTest::newRow("custom 297x210 landscape")
        << 42 << 0 << 297 << 210 << 0 << 0 << a4Landscape << mmPerPx << QPointF();
    QTest::newRow("custom 210x297 portrait") << 42 << 1 << 210 << 297 << 0 << 0 << a4 << mmPerPx << QPointF();
    QTest::newRow("custom 100x150 portrait")
        << 42 << 1 << 100 << 150 << 0 << 0 << QSizeF(100, 150) << mmPerPx << QPointF();
    QTest::newRow("A4 portrait") << 0 << 1 << 210 << 297 << 0 << 0 << a4 << mmPerPx << QPointF();
    QTest::newRow("A4 landscape") << 0 << 0 << 297 << 210 << 0 << 0 << a4Landscape << mmPerPx << QPointF();
    QTest::newRow("A5 portrait") << 1 << 1 << 148 << 210 << 0 << 0 << QSizeF(148, 210) << mmPerPx
                                 << QPointF();
    // A scene of 1122 x 793 pixels fitted into 210 mm of width, its aspect kept.
    QTest::newRow("A4 portrait, sizes of a landscape sheet")
        << 0 << 1 << 297 << 210 << 0 << 0 << a4 << 210.0 / 1122 << QPointF();
    // mmToPx(5) = 18 to the left, mmToPx(-3) = -11, that is 11 down.
    QTest::newRow("offsets 5 and -3")
        << 42 << 0 << 297 << 210 << 5 << -3 << a4Landscape << mmPerPx << QPointF(-18, 11);
}

void PrintPdfTest::pageAndPlacement()
{
    QFETCH(int, format);
    QFETCH(int, orientation);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, offsetX);
    QFETCH(int, offsetY);
    QFETCH(QSizeF, pageMm);
    QFETCH(double, mmPerScenePx);
    QFETCH(QPointF, shiftPx);

    const QPointF textAt(100, 150), qrAt(300, 200);
    const QJsonObject text = textItem("#LNAME", textAt.x(), textAt.y(), 300, 40, { { "font_size", 14 } });
    insertBlank({ { "FORM_ID", 1 }, { "PAPER_FORMAT", format }, { "PAPER_ORIENTATION", orientation },
        { "SIZE_WIDTH", width }, { "SIZE_HEIGHT", height }, { "OFFSET_X", offsetX }, { "OFFSET_Y", offsetY },
        { "CONTENT", layout({ text, qrItem("#FNAME #LNAME", qrAt.x(), qrAt.y()) }) } });
    const int id = insertDocument();

    const QString pdf = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".pdf");
    bool printed = false;
    int result = -1;
    QVERIFY(printToPdf(id, pdf, &printed, &result));
    QVERIFY(printed);
    QCOMPARE(result, int(QDialog::Accepted));

    QString error;
    PdfInfo info;
    QVERIFY2(pdfInfo(pdf, &info, &error), qPrintable(error));
    QCOMPARE(info.pages, 1);
    QVERIFY2(sameSize(info.pageSize * mmPerPoint, pageMm),
        qPrintable(QStringLiteral("page %1 x %2 pt").arg(info.pageSize.width()).arg(info.pageSize.height())));

    auto toMm = [&](const QPointF &px) { return (px + shiftPx) * mmPerScenePx; };

    QString imageFile;
    const QImage page = renderPage(pdf, scanDpi, &imageFile, &error);
    QVERIFY2(!page.isNull(), qPrintable(error));
    const QList<QByteArray> decoded = zbarimgDecode(imageFile, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(decoded, QList<QByteArray>({ QStringLiteral("Иван Иванов").toUtf8() }));
    // The QR picture reaches the page as it is: lossless and without interpolation.
    const QList<PdfImage> images = pdfImages(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const auto qrImage = std::find_if(
        images.begin(), images.end(), [](const PdfImage &image) { return image.size == QSize(73, 73); });
    QVERIFY(qrImage != images.end());
    QCOMPARE(qrImage->encoding, QStringLiteral("image"));
    QVERIFY(!qrImage->interpolated);
    const QList<QrSymbol> symbols = findQrCodes(page, scanDpi);
    QCOMPARE(symbols.size(), 1);
    // The symbol starts after its light margin of four modules, one scene pixel each.
    const QPointF qrExpected = toMm(qrAt + QPointF(4, 4));
    const QPointF qrFound = symbols.first().box.topLeft();
    QVERIFY2(near(qrFound, qrExpected),
        qPrintable(QStringLiteral("QR at %1, %2 mm, expected %3, %4")
                       .arg(qrFound.x())
                       .arg(qrFound.y())
                       .arg(qrExpected.x())
                       .arg(qrExpected.y())));

    // The text's ink: its left edge at the item's left, its top at the item's top plus the
    // room the font leaves above its capitals.
    const QRectF ink = inkBox(page, scanDpi, QRectF(toMm(textAt), toMm(textAt + QPointF(300, 40))));
    QVERIFY(!ink.isEmpty());
    QFont font("Times New Roman");
    font.setPointSize(14);
    const QFontMetricsF metrics(font);
    const QPointF textExpected = toMm(textAt + QPointF(0, metrics.ascent() - metrics.capHeight()));
    QVERIFY2(near(ink.topLeft(), textExpected),
        qPrintable(QStringLiteral("text at %1, %2 mm, expected %3, %4")
                       .arg(ink.left())
                       .arg(ink.top())
                       .arg(textExpected.x())
                       .arg(textExpected.y())));
}

void PrintPdfTest::unknownPaperFormatKeepsPrintersPage()
{
    insertBlank({ { "FORM_ID", 1 }, { "PAPER_FORMAT", 7 }, { "PAPER_ORIENTATION", 1 }, { "SIZE_WIDTH", 210 },
        { "SIZE_HEIGHT", 297 }, { "CONTENT", layout({ textItem("#LNAME", 100, 150, 300, 40) }) } });
    const int id = insertDocument();
    const QString pdf = dir.filePath("unknown.pdf");
    LogCapture log;
    bool printed = false;
    int result = -1;
    // The page the print dialog would have chosen.
    QVERIFY(printToPdf(id, pdf, &printed, &result,
        [](QPrinter &printer) { printer.setPageSize(QPageSize(QPageSize::Letter)); }));
    QVERIFY(printed);
    QVERIFY(log.contains("PrinPreviewDialog Error: Unknown page format"));
    QString error;
    PdfInfo info;
    QVERIFY2(pdfInfo(pdf, &info, &error), qPrintable(error));
    QVERIFY2(sameSize(info.pageSize * mmPerPoint, QSizeF(215.9, 279.4)),
        qPrintable(QStringLiteral("page %1 x %2 pt").arg(info.pageSize.width()).arg(info.pageSize.height())));
}

void PrintPdfTest::backgroundOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("printBackground");
    QTest::newRow("printed") << true;
    QTest::newRow("hidden") << false;
}

void PrintPdfTest::backgroundOnlyWhenAsked()
{
    QFETCH(bool, printBackground);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(60, 60, 60));
    QVERIFY(picture.save(QDir(QCoreApplication::applicationDirPath()).filePath("blanks/scan.png")));
    insertBlank({ { "FORM_ID", 1 }, { "BACKGROUND_IMG", "blanks/scan.png" },
        { "CONTENT", layout({ textItem("#LNAME", 100, 150, 300, 40) }) } });
    const int id = insertDocument();

    const QString pdf = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".pdf");
    bool printed = false;
    bool visibleAfter = false;
    runPreview(id, [&](PrinPreviewDialog *dialog) {
        child<QCheckBox>(dialog, "checkPrintBG")->setChecked(printBackground);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printed = dialog->printScene(&printer);
        for (QGraphicsItem *item : previewScene(dialog)->items())
            visibleAfter |= item->type() == QGraphicsPixmapItem::Type && item->isVisible();
    });
    QVERIFY(printed);
    // The preview keeps showing its background whatever was printed.
    QVERIFY(visibleAfter);

    QString error, imageFile;
    const QImage page = renderPage(pdf, 50, &imageFile, &error);
    QVERIFY2(!page.isNull(), qPrintable(error));
    // 4:3 fitted into 297 x 210 mm covers the page's left 280 mm; sample the middle of it.
    const int grey = qGray(page.pixel(page.width() / 3, page.height() / 2));
    if (printBackground)
        QVERIFY2(grey < 100, qPrintable(QString::number(grey)));
    else
        QCOMPARE(grey, 255);
}

void PrintPdfTest::printDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

// "Печать" runs the print dialog; printed to a file, the page still gets the blank's size,
// which the dialog's own page setup does not know.
void PrintPdfTest::printDialog()
{
    QFETCH(bool, accept);
    insertBlank({ { "FORM_ID", 1 }, { "PAPER_ORIENTATION", 1 }, { "SIZE_WIDTH", 100 }, { "SIZE_HEIGHT", 150 },
        { "CONTENT", layout({ qrItem("#FNAME #LNAME", 100, 100) }) } });
    const int id = insertDocument();
    const QString pdf = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".pdf");

    ModalDriver driver;
    bool previewOpenAfter = false;
    bool buttonEnabledAfter = false;
    const int result = runPreview(
        id,
        [&](PrinPreviewDialog *dialog) {
            driver.expect<QPrintDialog>([&](QPrintDialog *print) {
                auto *printers = child<QComboBox>(print, "printers");
                printers->setCurrentIndex(printers->findText("Print to File (PDF)"));
                child<QLineEdit>(print, "filename")->setText(pdf);
                QMetaObject::invokeMethod(print, accept ? "accept" : "reject", Qt::QueuedConnection);
            });
            child<QPushButton>(dialog, "buttonPrint")->click();
            previewOpenAfter = dialog->isVisible();
            buttonEnabledAfter = child<QPushButton>(dialog, "buttonPrint")->isEnabled();
        },
        &driver);

    QVERIFY2(driver.allHandled(), qPrintable(driver.unexpected().join(';') + driver.wrongClass().join(';')));
    QVERIFY(driver.unexpected().isEmpty());
    QVERIFY(buttonEnabledAfter);
    QCOMPARE(previewOpenAfter, !accept);
    QCOMPARE(result, int(accept ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(QFileInfo::exists(pdf), accept);
    if (!accept)
        return;
    QString error;
    PdfInfo info;
    QVERIFY2(pdfInfo(pdf, &info, &error), qPrintable(error));
    QVERIFY2(sameSize(info.pageSize * mmPerPoint, QSizeF(100, 150)),
        qPrintable(QStringLiteral("page %1 x %2 pt").arg(info.pageSize.width()).arg(info.pageSize.height())));
}

// An item stored at 1e308, and a QR item 20,000 px square, print within the designer's limits:
// nothing is sized by the stored numbers, and the rest of the page prints as always.
void PrintPdfTest::storedValuesBeyondLimits()
{
    insertBlank({ { "FORM_ID", 1 },
        { "CONTENT",
            layout({ textItem("Далеко", 1e308, 1e308, 1e308, 1e308),
                qrItem("#FNAME #LNAME", 300, 200, 20000, 20000),
                textItem("#LNAME", 1e308, 150, 300, 40, { { "size_w", 1e308 }, { "f_cut", 1 } }) }) } });
    const int id = insertDocument();
    const QString pdf = dir.filePath("limits.pdf");

    QRectF drawn;
    bool printed = false;
    const int result = runPreview(id, [&](PrinPreviewDialog *dialog) {
        for (QGraphicsItem *item : previewScene(dialog)->items()) {
            if (!item->parentItem())
                drawn |= item->sceneBoundingRect();
        }
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printed = dialog->printScene(&printer);
    });
    // Within a few page sizes of the 1122 x 793 sheet.
    QVERIFY2(QRectF(-4 * 1122, -4 * 793, 9 * 1122, 9 * 793).contains(drawn),
        qPrintable(QStringLiteral("items over %1, %2, %3 x %4")
                       .arg(drawn.x())
                       .arg(drawn.y())
                       .arg(drawn.width())
                       .arg(drawn.height())));
    QVERIFY(printed);
    QCOMPARE(result, int(QDialog::Accepted));
    QString error, imageFile;
    PdfInfo info;
    QVERIFY2(pdfInfo(pdf, &info, &error), qPrintable(error));
    QCOMPARE(info.pages, 1);
    const QImage page = renderPage(pdf, scanDpi, &imageFile, &error);
    QVERIFY2(!page.isNull(), qPrintable(error));
    const QList<QrSymbol> symbols = findQrCodes(page, scanDpi);
    QCOMPARE(symbols.size(), 1);
    QCOMPARE(symbols.first().data, QStringLiteral("Иван Иванов").toUtf8());
    QVERIFY(near(symbols.first().box.topLeft(), (QPointF(300, 200) + QPointF(4, 4)) * mmPerPx));
}

void PrintPdfTest::sheetWithoutSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("width 0") << 0 << 210;
    QTest::newRow("height 0") << 297 << 0;
}

// The format dialog allows a custom sheet of 0 mm; such a page is refused before anything is
// printed, and the preview stays open.
void PrintPdfTest::sheetWithoutSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    insertBlank({ { "FORM_ID", 1 }, { "PAPER_FORMAT", 42 }, { "SIZE_WIDTH", width },
        { "SIZE_HEIGHT", height }, { "CONTENT", layout({ textItem("#LNAME", 10, 10, 200, 40) }) } });
    const int id = insertDocument();
    const QString pdf = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".pdf");

    const FailedPrint failed = printExpectingBox(id, pdf);
    QVERIFY(failed.boxHandled);
    QVERIFY(!failed.printed);
    QCOMPARE(failed.title, QStringLiteral("Ошибка"));
    QCOMPARE(failed.text, QStringLiteral("Печать не выполнена. размер листа равен нулю"));
    QVERIFY(failed.previewOpen);
    QCOMPARE(failed.result, int(QDialog::Rejected));
    QVERIFY(!QFileInfo::exists(pdf));
}

void PrintPdfTest::unwritableFileIsReported_data()
{
    QTest::addColumn<bool>("fullDisk");
    // The painter cannot even be opened on the file.
    QTest::newRow("folder that does not exist") << false;
    // The file is opened, and the page does not fit: a partial file must not pass for the page.
    QTest::newRow("full disk") << true;
}

// A file that cannot be written whole is not a print: the operator is told why, no file is left,
// and the preview stays as it was, offsets and hidden background undone.
void PrintPdfTest::unwritableFileIsReported()
{
    QFETCH(bool, fullDisk);
    std::unique_ptr<SmallDisk> disk;
    QString pdf = dir.filePath("missing/folder/page.pdf");
    if (fullDisk) {
        QVERIFY2(geteuid() == 0, "the full-disk case mounts a small tmpfs and must run as root");
        // Room for a few blocks of the page, not for all of it.
        disk = std::make_unique<SmallDisk>(dir.filePath("fulldisk"), "8k");
        QVERIFY2(disk->mounted(), "mount failed");
        pdf = dir.filePath("fulldisk/page.pdf");
    }
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    QVERIFY(picture.save(QDir(QCoreApplication::applicationDirPath()).filePath("blanks/scan.png")));
    insertBlank(
        { { "FORM_ID", 1 }, { "BACKGROUND_IMG", "blanks/scan.png" }, { "OFFSET_X", 5 }, { "OFFSET_Y", -3 },
            { "CONTENT", layout({ textItem("#LNAME", 100, 150, 300, 40), qrItem("#LNAME", 300, 200) }) } });
    const int id = insertDocument();

    const FailedPrint failed = printExpectingBox(id, pdf);
    QVERIFY(failed.boxHandled);
    QVERIFY(!failed.printed);
    QCOMPARE(failed.title, QStringLiteral("Ошибка"));
    QVERIFY2(failed.text.startsWith(QStringLiteral("Печать не выполнена. ")) && failed.text.contains(pdf),
        qPrintable(failed.text));
    QVERIFY(failed.previewOpen);
    QCOMPARE(failed.result, int(QDialog::Rejected));
    QVERIFY(failed.sceneKept);
    QVERIFY(!QFileInfo::exists(pdf));
}

QTEST_MAIN(PrintPdfTest)
#include "tst_printpdf.moc"
