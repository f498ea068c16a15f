#pragma once
// Outside judges of printed pages: poppler reads the PDF, zbar the QR codes on it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace printoracle {

constexpr double mmPerPoint = 25.4 / 72.0;

struct PdfInfo
{
    int pages = 0;
    QSizeF pageSize; // points, as pdfinfo reports the first page
    int rotation = 0;
};
// pdfinfo of a file; false (with the tool's complaint in error) when it cannot read it.
bool pdfInfo(const QString &pdf, PdfInfo *info, QString *error);

// The first page as a printer at that resolution would lay it down, in grey levels;
// the picture file is kept beside the PDF for zbarimg.
QImage renderPage(const QString &pdf, int dpi, QString *imageFile, QString *error);

struct QrSymbol
{
    QByteArray data;
    QRectF box; // millimetres on the page: the symbol without its light margin
};
// Every QR symbol libzbar finds on the page, with where it lies.
QList<QrSymbol> findQrCodes(const QImage &page, int dpi);
// What zbarimg decodes in a picture file, one entry per symbol, bytes as encoded.
QList<QByteArray> zbarimgDecode(const QString &imageFile, QString *error);

struct PdfImage
{
    QSize size; // pixels
    QString encoding; // "image" (lossless), "jpeg", ...
    bool interpolated = false;
};
// The images pdfimages lists on the first page.
QList<PdfImage> pdfImages(const QString &pdf, QString *error);

// Runs a program and waits for it; false when it cannot start, times out or fails.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output, QString *error,
    int timeoutMs = 120000);

} // namespace printoracle
