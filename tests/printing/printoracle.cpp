/*
 * Judges a finished PDF or picture by running the poppler and zbar command-line tools and parsing
 * what they print, so that a test can compare plain values. The functions built on a tool go
 * through runTool, hand its failure on and then return false or an empty result with the reason in
 * error. Finding QR codes with their position is done in process instead, through libzbar, and
 * reports no error. A page is rendered first: the path of the picture written then is what
 * zbarimgDecode takes, and the returned image is what findQrCodes takes.
 */
#include "printoracle.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <zbar.h>

#include <cstring>

using namespace zbar;

namespace printoracle {

// The error pointer must be valid, as every failure writes through it, and it is left untouched on
// success. A null output means the caller does not want what the program printed.
bool runTool(
    const QString &program, const QStringList &arguments, QByteArray *output, QString *error, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    // Ends the child's standard input, so a tool that reads from it sees end of file instead of
    // waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        process.waitForFinished();
        *error = program + QStringLiteral(": timed out");
        return false;
    }
    // Taken before the exit code is checked, so a tool that fails still hands over what it
    // printed.
    if (output)
        *output = process.readAllStandardOutput();
    // The exit code only means something after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" exited with ") + QString::number(process.exitCode())
            + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

bool pdfInfo(const QString &pdf, PdfInfo *info, QString *error)
{
    QByteArray out;
    if (!runTool(QStringLiteral("pdfinfo"), { pdf }, &out, error))
        return false;
    const QString text = QString::fromUtf8(out);
    // MultilineOption lets ^ match at the start of each line, not just at the start of the whole
    // output.
    const QRegularExpressionMatch pages
        = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
              .match(text);
    // A line such as "Page size: 595.28 x 841.89 pts (A4)" gives 595.28 and 841.89; the text after
    // "pts" is ignored.
    const QRegularExpressionMatch size = QRegularExpression(
        QStringLiteral("^Page size:\\s+([0-9.]+) x ([0-9.]+) pts"), QRegularExpression::MultilineOption)
                                             .match(text);
    const QRegularExpressionMatch rotation
        = QRegularExpression(QStringLiteral("^Page rot:\\s+(\\d+)"), QRegularExpression::MultilineOption)
              .match(text);
    // Page count and size are required, and info stays as it was without them. A missing rotation
    // counts as 0.
    if (!pages.hasMatch() || !size.hasMatch()) {
        *error = QStringLiteral("pdfinfo said: ") + text;
        return false;
    }
    info->pages = pages.captured(1).toInt();
    info->pageSize = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
    info->rotation = rotation.hasMatch() ? rotation.captured(1).toInt() : 0;
    return true;
}

QImage renderPage(const QString &pdf, int dpi, QString *imageFile, QString *error)
{
    // The picture goes beside the PDF: for /tmp/form.pdf the prefix is /tmp/form-page and the file
    // /tmp/form-page.pgm. With -singlefile no page number is added to the name, and -gray makes it
    // a .pgm.
    const QString prefix = QFileInfo(pdf).absolutePath() + QLatin1Char('/')
        + QFileInfo(pdf).completeBaseName() + QStringLiteral("-page");
    if (!runTool(QStringLiteral("pdftoppm"),
            { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
                QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"),
                QStringLiteral("-l"), QStringLiteral("1"), pdf, prefix },
            nullptr, error))
        return QImage();
    *imageFile = prefix + QStringLiteral(".pgm");
    QImage image(*imageFile);
    if (image.isNull())
        *error = QStringLiteral("pdftoppm wrote no readable picture at ") + *imageFile;
    // Converting a null image gives a null image, so the caller can test the result with isNull().
    return image.convertToFormat(QImage::Format_Grayscale8);
}

QList<QrSymbol> findQrCodes(const QImage &page, int dpi)
{
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // QImage pads each scan line to a multiple of four bytes, while zbar expects rows without
    // gaps. A page 1001 pixels wide has lines of 1004 bytes, so the rows are copied one by one.
    QByteArray pixels(width * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // Order matters: every symbology is switched off first, then QR alone is switched on again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(width), unsigned(height));
    // With no cleanup handler zbar does not free the buffer; pixels must outlive the image that
    // points into it.
    zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);

    // At 254 dpi a pixel is 0.1 mm, so a corner at x = 300 lies 30 mm from the left edge.
    const double mmPerPixel = 25.4 / dpi;
    QList<QrSymbol> found;
    if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t *symbol = zbar_image_first_symbol(image); symbol;
             symbol = zbar_symbol_next(symbol)) {
            QrSymbol qr;
            // The explicit length keeps zero bytes inside the data, and the copy outlives the zbar
            // image destroyed below.
            qr.data = QByteArray(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
            // The box starts inside out, so the first corner sets all four sides and later ones
            // only widen it.
            double left = width, top = height, right = 0, bottom = 0;
            for (unsigned i = 0; i < zbar_symbol_get_loc_size(symbol); ++i) {
                const double x = zbar_symbol_get_loc_x(symbol, i);
                const double y = zbar_symbol_get_loc_y(symbol, i);
                left = qMin(left, x);
                top = qMin(top, y);
                right = qMax(right, x);
                bottom = qMax(bottom, y);
            }
            qr.box = QRectF(QPointF(left * mmPerPixel, top * mmPerPixel),
                QPointF(right * mmPerPixel, bottom * mmPerPixel));
            found << qr;
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

QList<QByteArray> zbarimgDecode(const QString &imageFile, QString *error)
{
    QByteArray out;
    // Raw binary: one symbol's bytes per line, as encoded, without a guess at their charset.
    if (!runTool(QStringLiteral("zbarimg"),
            { QStringLiteral("-q"), QStringLiteral("-Sbinary"), QStringLiteral("--raw"), imageFile }, &out,
            error))
        return {};
    QList<QByteArray> symbols = out.split('\n');
    // The newline after the last symbol leaves an empty entry at the end: "a\nb\n" splits into
    // three parts, of which two are kept.
    while (!symbols.isEmpty() && symbols.last().isEmpty())
        symbols.removeLast();
    return symbols;
}

QList<PdfImage> pdfImages(const QString &pdf, QString *error)
{
    QByteArray out;
    if (!runTool(QStringLiteral("pdfimages"),
            { QStringLiteral("-list"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                QStringLiteral("1"), pdf },
            &out, error))
        return {};
    // page num type width height color comp bpc enc interp ...; two header lines.
    QList<PdfImage> images;
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 2; i < lines.size(); ++i) {
        // Collapsing the column padding to single spaces keeps the field positions fixed.
        const QStringList f = lines.at(i).simplified().split(QLatin1Char(' '));
        // Rows of other types, such as smask, are passed over, so a transparency mask does not
        // count as a picture.
        if (f.size() < 10 || f.at(2) != QLatin1String("image"))
            continue;
        PdfImage image;
        image.size = QSize(f.at(3).toInt(), f.at(4).toInt());
        image.encoding = f.at(8);
        image.interpolated = f.at(9) == QLatin1String("yes");
        images << image;
    }
    return images;
}

} // namespace printoracle
