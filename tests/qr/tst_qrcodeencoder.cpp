/*
 * Checks the QR encoder against independent judges: a zbar decoder, published codewords and bit
 * patterns, a penalty score worked out module by module, and libqrencode. The helpers at the top
 * turn an encoder's module matrix into a padded image, decode images, and render segments and
 * format bits as short strings that failure messages can show. Most tests fetch a row from their
 * data slot, fill a QrCodeEncoder and then read its public fields; the pixmap tests go through
 * makeQrPixmap instead. The first slot tests the decoding path with a foreign symbol, so that
 * later decoding failures point at the encoder. The last test compares readings of the
 * process-wide allocation counter around a batch of encodings.
 */
#include "allocationcounter.h"
#include "printing/qrcodeencoder.h"
#include "printoracle.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QtTest>

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace {

// The symbol with a four-module light margin, one pixel per module.
QImage symbolImage(const QrCodeEncoder &encoder)
{
    // The image is n + 8 pixels wide, four light pixels on either side; a version 1 symbol of 21
    // modules gives 29.
    const int n = encoder.symbolSize;
    QImage image(n + 8, n + 8, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The matrix is indexed column first, modules[x][y], and a nonzero entry is dark.
            // Swapping the indices would mirror the symbol along its diagonal.
            if (encoder.modules[x][y])
                image.setPixel(x + 4, y + 4, qRgb(0, 0, 0));
        }
    }
    return image;
}

// Every QR symbol zbar finds, as raw bytes: binary mode keeps zbar from re-encoding the
// bytes by its guess of their character set. zbar reads small modules badly, hence the scale.
QList<QByteArray> zbarDecode(const QImage &image)
{
    const int scale = 4;
    // Fast transformation copies the nearest pixel, so each module becomes a hard-edged 4 by 4
    // block; smooth scaling would blur the edges.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8)
                            .scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio,
                                Qt::FastTransformation);
    QList<QByteArray> found;
    // The resolution only sizes the boxes, which are not looked at here.
    for (const printoracle::QrSymbol &symbol : printoracle::findQrCodes(grey, 96))
        found << symbol.data;
    return found;
}

// The four scores written out module by module, straight from their definitions; the
// encoder computes them on packed words.
int referencePenalty(const QrCodeEncoder &encoder)
{
    const int n = encoder.symbolSize;
    int score = 0;
    // Runs and finder look-alikes are scored along rows and columns alike: the inner loop takes
    // row number line first, then column number line.
    for (int line = 0; line < n; ++line) {
        for (int vertical = 0; vertical < 2; ++vertical) {
            // Beyond the edge counts as light.
            auto dark = [&](int i) -> bool {
                // The finder test below probes up to four modules outside the symbol, so this
                // check also keeps the index inside the matrix.
                if (i < 0 || i >= n)
                    return false;
                return vertical ? encoder.modules[line][i] : encoder.modules[i][line];
            };
            int run = 1;
            // The loop goes one step past the end so that a run touching the edge is closed and
            // scored too.
            for (int i = 1; i <= n; ++i) {
                // The bound has to be tested first: dark(n) reads as light and would otherwise
                // lengthen a light run that ends at the edge.
                if (i < n && dark(i) == dark(i - 1)) {
                    ++run;
                } else {
                    // Five equal modules cost 3 points and each further one costs 1, so a run of 7
                    // adds 5.
                    if (run >= 5)
                        score += run - 2;
                    run = 1;
                }
            }
            static const bool finder[7] = { true, false, true, true, true, false, true };
            for (int p = 0; p + 7 <= n; ++p) {
                // The seven modules need a light neighbour on both sides. With p = 0 the left
                // neighbour lies outside the symbol and counts as light.
                bool match = !dark(p - 1) && !dark(p + 7);
                for (int k = 0; k < 7 && match; ++k)
                    match = dark(p + k) == finder[k];
                if (!match)
                    continue;
                // Together with the neighbour tested above, this makes four light modules in a row
                // on one side. A pattern that is quiet on both sides still costs 40 once, not 80.
                const bool quietBefore = !dark(p - 2) && !dark(p - 3) && !dark(p - 4);
                const bool quietAfter = !dark(p + 8) && !dark(p + 9) && !dark(p + 10);
                if (quietBefore || quietAfter)
                    score += 40;
            }
        }
    }
    int light = 0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            light += encoder.modules[x][y] ? 0 : 1;
            // Blocks of 2 by 2 may overlap: a 3 by 3 area of one colour holds four of them and
            // costs 12. The bounds keep x + 1 and y + 1 inside the symbol.
            if (x + 1 < n && y + 1 < n) {
                const quint8 c = encoder.modules[x][y];
                if (encoder.modules[x + 1][y] == c && encoder.modules[x][y + 1] == c
                    && encoder.modules[x + 1][y + 1] == c)
                    score += 3;
            }
        }
    }
    // Both divisions drop the fraction, and the order matters for an exact match. With n = 21 and
    // 250 light modules, 25000 / 441 gives 56, k is -6, 6 / 5 is 1, and the balance score is 10.
    const int k = 50 - (100 * light) / (n * n);
    return score + 10 * (qAbs(k) / 5);
}

// Writes the segments in order as mode letter and length, so three letters followed by eight
// digits read "A3 N8". A mode that is neither numeric nor alphanumeric is shown as B.
QString segmentList(const QrCodeEncoder &encoder)
{
    QStringList parts;
    for (int i = 0; i < encoder.segmentCount; ++i) {
        const int mode = encoder.segments[i].mode;
        const char *name = mode == QrCodeEncoder::NumericMode ? "N"
            : mode == QrCodeEncoder::AlphanumericMode         ? "A"
                                                              : "B";
        parts << QString::fromLatin1(name) + QString::number(encoder.segments[i].length);
    }
    return parts.join(QLatin1Char(' '));
}

// Format information as the standard places it: bit 0 first, both copies.
QString formatBitsAt(const quint8 (*modules)[QrCodeEncoder::MaxSymbolSize], int n, bool secondCopy)
{
    QString bits;
    // Bit 14 is appended first, so the string reads from the highest bit down and can be compared
    // with the published patterns or parsed as a binary number.
    for (int i = 14; i >= 0; --i) {
        int x, y;
        if (!secondCopy) {
            if (i < 6) {
                x = 8;
                y = i;
            } else if (i < 8) {
                // Row 6 belongs to the timing pattern, so bits 6 and 7 move down to rows 7 and 8.
                x = 8;
                y = i + 1;
            } else if (i == 8) {
                // Column 6 is skipped in the same way: bit 8 sits in column 7, and bits 9 to 14
                // run from column 5 to column 0.
                x = 7;
                y = 8;
            } else {
                x = 14 - i;
                y = 8;
            }
        } else if (i < 8) {
            // The second copy is split: bits 0 to 7 run leftwards from the right edge in row 8,
            // and bits 8 to 14 run down column 8 from row n - 7 to the last row.
            x = n - 1 - i;
            y = 8;
        } else {
            x = 8;
            y = n - 15 + i;
        }
        bits += modules[x][y] ? QLatin1Char('1') : QLatin1Char('0');
    }
    return bits;
}

// Returns exactly length bytes, not characters, so the cut may fall inside a two-byte Cyrillic
// letter. The pattern mixes digits, capitals and 8-bit text to produce many segments, and a
// shorter result is a prefix of a longer one.
QByteArray mixedText(int length)
{
    static const QByteArray pattern = QStringLiteral(
        "Аттестат AB 0123456, выдан 28.06.2024 Иванову Ивану Ивановичу; HTTP://EXAMPLE.ORG/DOC/77 "
        "рег. N 15/7-2024 (3 листа) 31415926535897932384 qwerty ")
                                          .toUtf8();
    QByteArray text;
    while (text.size() < length)
        text += pattern;
    text.truncate(length);
    return text;
}

} // namespace

// Qt Test runs initTestCase first and skips the other tests if it fails. A slot ending in _data
// supplies the rows for the test of the same name, which runs once per row.
class QrCodeEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesText_data();
    void decodesText();
    void imageHasMarginAndFinders_data();
    void imageHasMarginAndFinders();
    void versionChoice_data();
    void versionChoice();
    void lengthArgument_data();
    void lengthArgument();
    void segmentation_data();
    void segmentation();
    void codewordsKnownAnswer_data();
    void codewordsKnownAnswer();
    void formatInformation_data();
    void formatInformation();
    void versionInformation_data();
    void versionInformation();
    void requestedMaskDecodes_data();
    void requestedMaskDecodes();
    void automaticMaskHasLowestPenalty_data();
    void automaticMaskHasLowestPenalty();
    void matchesLibqrencode_data();
    void matchesLibqrencode();
    void encodeAllocatesNothing();
};

void QrCodeEncoderTest::initTestCase()
{
    // The oracle must hand back UTF-8 bytes untouched: check it on a symbol from another encoder.
    const QByteArray text = QStringLiteral("Иванов Иван Иванович, diploma 0042").toUtf8();
    // Version 0 lets libqrencode pick the smallest version that fits.
    QRcode *code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
    QVERIFY(code);
    QImage image(code->width + 8, code->width + 8, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // libqrencode stores the symbol row by row, and the lowest bit of each byte holds the
            // colour; the higher bits describe the module's role and must be masked off.
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + 4, y + 4, qRgb(0, 0, 0));
        }
    }
    // Freed before the comparison, because a failing QCOMPARE returns from the function at once.
    QRcode_free(code);
    QCOMPARE(zbarDecode(image), QList<QByteArray>() << text);
}

void QrCodeEncoderTest::decodesText_data()
{
    QTest::addColumn<QString>("text");
    // 0: nothing may be drawn; -1: any version from 12 on.
    QTest::addColumn<int>("version");

    QTest::newRow("digits") << QStringLiteral("0123456789") << 12;
    QTest::newRow("capitals and the nine symbols") << QStringLiteral("ABC XYZ $%*+-./:") << 12;
    QTest::newRow("Latin text") << QStringLiteral("The quick brown fox jumps over the lazy dog.") << 12;
    QTest::newRow("Cyrillic text") << QStringLiteral(
        "Съешь же ещё этих мягких французских булок, да выпей чаю.")
                                   << 12;
    QTest::newRow("Cyrillic full name") << QStringLiteral("Петров Пётр Петрович") << 12;
    QTest::newRow("mixed runs") << QStringLiteral(
        "Аттестат AB № 0123456 от 28.06.2024, рег. 15/7-2024, ID X9Z")
                                << 12;
    // Version 12-M has 290 data codewords, or 2320 bits. The mode and length fields take 4 + 16
    // bits, so 287 bytes need 2316 bits and fit, while 288 need 2324 and move on to version 13.
    QTest::newRow("287 bytes, version 12") << QString(287, QLatin1Char('a')) << 12;
    QTest::newRow("288 bytes, version 13") << QString(288, QLatin1Char('a')) << 13;
    QTest::newRow("1059 bytes, version 26") << QString(1059, QLatin1Char('a')) << 26;
    QTest::newRow("1060 bytes, version 27") << QString(1060, QLatin1Char('a')) << 27;
    QTest::newRow("long mixed text") << QString::fromUtf8(mixedText(1500)) << -1;
    QTest::newRow("longest 8-bit text of 40-M") << QString(2331, QLatin1Char('a')) << 40;
    QTest::newRow("one byte over 40-M") << QString(2332, QLatin1Char('a')) << 0;
    // At 40-M there are 18672 bits. 5596 digits take 18 header bits, 1865 groups of three at 10
    // bits and 4 bits for the last digit, exactly 18672; one more digit needs 3 bits too many.
    QTest::newRow("longest digits of 40-M") << QString(5596, QLatin1Char('7')) << 40;
    QTest::newRow("one digit over 40-M") << QString(5597, QLatin1Char('7')) << 0;
    QTest::newRow("empty") << QString() << 0;
}

void QrCodeEncoderTest::decodesText()
{
    QFETCH(QString, text);
    QFETCH(int, version);

    QPixmap pixmap;
    makeQrPixmap(text, pixmap);
    if (version == 0) {
        QVERIFY(pixmap.isNull());
        QPixmap earlier(5, 5);
        // The cache key changes when a pixmap is altered or replaced, so an equal key shows that a
        // refused text leaves the caller's earlier pixmap alone.
        const qint64 key = earlier.cacheKey();
        makeQrPixmap(text, earlier);
        QCOMPARE(earlier.cacheKey(), key);
        return;
    }
    QCOMPARE(pixmap.height(), pixmap.width());
    // The side is 4 * version + 17 modules plus the margin of 8. For a row with -1 the side must
    // be at least 73, which is version 12, and must belong to a whole version number.
    if (version > 0)
        QCOMPARE(pixmap.width(), 4 * version + 17 + 8);
    else
        QVERIFY(pixmap.width() >= 73 && (pixmap.width() - 25) % 4 == 0);
    QCOMPARE(zbarDecode(pixmap.toImage()), QList<QByteArray>() << text.toUtf8());
}

void QrCodeEncoderTest::imageHasMarginAndFinders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");

    // Five digits would fit version 1, with a side of 29; 73 shows that makeQrPixmap starts at
    // version 12.
    QTest::newRow("five digits") << QStringLiteral("12345") << 73;
    QTest::newRow("version 27") << QString(1060, QLatin1Char('a')) << 4 * 27 + 17 + 8;
}

void QrCodeEncoderTest::imageHasMarginAndFinders()
{
    QFETCH(QString, text);
    QFETCH(int, side);

    QPixmap pixmap;
    makeQrPixmap(text, pixmap);
    const QImage image = pixmap.toImage();
    QCOMPARE(image.width(), side);
    QCOMPARE(image.height(), side);
    auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };

    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool margin = x < 4 || y < 4 || x >= side - 4 || y >= side - 4;
            if (margin && dark(x, y))
                QFAIL(qPrintable(QStringLiteral("dark margin pixel at %1,%2").arg(x).arg(y)));
        }
    }
    const int n = side - 8;
    // Top left, top right and bottom left, in image coordinates: the margin of 4 is included, and
    // the far corners start 7 modules before the symbol's end.
    const QPoint corners[3] = { QPoint(4, 4), QPoint(4 + n - 7, 4), QPoint(4, 4 + n - 7) };
    for (const QPoint &corner : corners) {
        // Finder and its separator ring, as far as the ring lies inside the symbol.
        for (int dy = -1; dy <= 7; ++dy) {
            for (int dx = -1; dx <= 7; ++dx) {
                const int x = corner.x() + dx;
                const int y = corner.y() + dy;
                // Positions in the margin were checked by the loop above. For the top left finder
                // this drops dx = -1 and dy = -1.
                if (x < 4 || y < 4 || x >= side - 4 || y >= side - 4)
                    continue;
                // The distance from the finder's centre, counted in square rings: 0 and 1 are the
                // dark core, 2 is light, 3 is the dark frame and 4 is the light separator.
                const int ring = qMax(qAbs(dx - 3), qAbs(dy - 3));
                const bool expected = ring != 2 && ring != 4;
                if (dark(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("finder at %1,%2 wrong at %3,%4")
                                         .arg(corner.x())
                                         .arg(corner.y())
                                         .arg(dx)
                                         .arg(dy)));
            }
        }
    }
}

// Levels 0 to 3 stand for L, M, Q and H. A requested version of 0 asks for the smallest that fits,
// a mask of -1 leaves the choice to the encoder, and an expected version of 0 means that
// encodeText must return false.
void QrCodeEncoderTest::versionChoice_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("grow");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("version");

    QTest::newRow("five digits, version 12 requested") << QByteArray("12345") << 1 << 12 << true << -1 << 12;
    QTest::newRow("five digits, no version requested") << QByteArray("12345") << 1 << 0 << false << -1 << 1;
    QTest::newRow("requested version larger than needed")
        << QByteArray("12345") << 1 << 20 << false << -1 << 20;
    QTest::newRow("287 bytes fit 12-M") << QByteArray(287, 'a') << 1 << 12 << true << -1 << 12;
    QTest::newRow("288 bytes grow to 13") << QByteArray(288, 'a') << 1 << 12 << true << -1 << 13;
    QTest::newRow("288 bytes without grow") << QByteArray(288, 'a') << 1 << 12 << false << -1 << 0;
    QTest::newRow("1060 bytes go to 27") << QByteArray(1060, 'a') << 1 << 12 << true << -1 << 27;
    // 9-M holds 182 data codewords, 10-M 216.
    QTest::newRow("200 bytes grow from 9 into the next group")
        << QByteArray(200, 'a') << 1 << 9 << true << -1 << 10;
    // The step from 9 to 10 widens the 8-bit length field from 8 to 16 bits, so the stream grows
    // as well: 200 bytes take 1612 bits at version 9 and 1620 at version 10, where 1728 are
    // available.
    QTest::newRow("200 bytes at 9 without grow") << QByteArray(200, 'a') << 1 << 9 << false << -1 << 0;
    QTest::newRow("longest digits of 40-L") << QByteArray(7089, '5') << 0 << 0 << false << -1 << 40;
    QTest::newRow("one digit over 40-L") << QByteArray(7090, '5') << 0 << 0 << false << -1 << 0;
    QTest::newRow("longest 8-bit text of 40-H") << QByteArray(1273, 'a') << 3 << 0 << false << -1 << 40;
    QTest::newRow("one byte over 40-H") << QByteArray(1274, 'a') << 3 << 0 << false << -1 << 0;
    QTest::newRow("empty") << QByteArray() << 1 << 12 << true << -1 << 0;
    QTest::newRow("level out of range") << QByteArray("12345") << 4 << 12 << true << -1 << 0;
    QTest::newRow("version out of range") << QByteArray("12345") << 1 << 41 << true << -1 << 0;
    QTest::newRow("mask out of range") << QByteArray("12345") << 1 << 12 << true << 8 << 0;
}

void QrCodeEncoderTest::versionChoice()
{
    QFETCH(QByteArray, text);
    QFETCH(int, level);
    QFETCH(int, requested);
    QFETCH(bool, grow);
    QFETCH(int, mask);
    QFETCH(int, version);

    QrCodeEncoder encoder;
    const bool encoded = encoder.encodeText(level, requested, grow, mask, text.constData(), text.size());
    QCOMPARE(encoded, version != 0);
    // A refused text ends the row here; version, size and modules are compared only after a
    // success.
    if (!encoded)
        return;
    QCOMPARE(encoder.version, version);
    QCOMPARE(encoder.symbolSize, 4 * version + 17);
    QCOMPARE(zbarDecode(symbolImage(encoder)), QList<QByteArray>() << text);
}

void QrCodeEncoderTest::lengthArgument_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("decoded");

    QTest::newRow("explicit length") << QByteArray("ABCDEF") << 3 << QByteArray("ABC");
    // The size of 7 is passed because QByteArray would itself stop at the zero byte; without DEF
    // behind it the row could not show where the encoder stops.
    QTest::newRow("zero: up to the zero byte") << QByteArray("ABC\0DEF", 7) << 0 << QByteArray("ABC");
    QTest::newRow("negative: up to the zero byte") << QByteArray("abc\0DEF", 7) << -1 << QByteArray("abc");
    QTest::newRow("explicit length keeps zero bytes")
        << QByteArray("ab\0cd", 5) << 5 << QByteArray("ab\0cd", 5);
}

void QrCodeEncoderTest::lengthArgument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(QByteArray, decoded);

    QrCodeEncoder encoder;
    QVERIFY(encoder.encodeText(1, 0, true, -1, bytes.constData(), length));
    QCOMPARE(zbarDecode(symbolImage(encoder)), QList<QByteArray>() << decoded);
}

// Group selects the width of the length fields: 0 for versions 1 to 9, 1 for 10 to 26. The
// expected bits are written as sums, one term per segment or field, so a row shows why its split
// is the cheapest.
void QrCodeEncoderTest::segmentation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("segments");
    // -1: the bit stream fails.
    QTest::addColumn<int>("bits");

    // In group 1 a single alphanumeric segment costs 4 + 11 + 55 = 70 bits, while A3 N7 would cost
    // 32 + 40 = 72. With eight digits the split wins, 75 against 76.
    QTest::newRow("three letters and seven digits") << QByteArray("ABC1234567") << 1 << "A10" << 70;
    QTest::newRow("three letters and eight digits") << QByteArray("ABC12345678") << 1 << "A3 N8" << 32 + 43;
    // Both forms cost 57 bits: 19 + 38 when split, 13 + 44 when joined. A merge must therefore
    // save bits, not merely break even.
    QTest::newRow("equal lengths keep two segments") << QByteArray("A1234567") << 0 << "A1 N7" << 19 + 38;
    QTest::newRow("Cyrillic full name")
        << QStringLiteral("Иванов Иван Иванович").toUtf8() << 0 << "B38" << 4 + 8 + 38 * 8;
    QTest::newRow("letter joins the 8-bit run before it")
        << QByteArray("xX123456") << 0 << "B2 N6" << 28 + 34;
    QTest::newRow("letter joins the 8-bit run after it") << QByteArray("123456Xx") << 0 << "N6 B2" << 34 + 28;
    QTest::newRow("digit inside 8-bit text") << QByteArray("ab1cd") << 0 << "B5" << 12 + 40;
    // Four digits cost 28 bits as their own segment and 32 as bytes, yet splitting also needs a
    // second 12-bit header for "cd": 28 + 28 + 28 = 84 against 76.
    QTest::newRow("joining saves the header of the 8-bit run after")
        << QByteArray("ab1234cd") << 0 << "B8" << 76;
    QTest::newRow("long digit run inside 8-bit text")
        << QByteArray("ab12345678901234cd") << 0 << "B2 N14 B2" << 28 + 61 + 28;
    QTest::newRow("merged pair takes in the letters after it") << QByteArray("AB1C") << 0 << "A4" << 35;
    // Classification alone fills the list; the merges then make one segment of it.
    QTest::newRow("as many segments as the list holds")
        << QByteArray("A1").repeated(1478) << 0 << "A2956" << 4 + 9 + 11 * 1478;
    QTest::newRow("one segment more than the list holds")
        << QByteArray("A1").repeated(1478) + 'A' << 0 << QString() << -1;
}

void QrCodeEncoderTest::segmentation()
{
    QFETCH(QByteArray, text);
    QFETCH(int, group);
    QFETCH(QString, segments);
    QFETCH(int, bits);

    auto encoder = std::make_unique<QrCodeEncoder>();
    // Calls the segment step directly, without choosing a version, so bitCount holds headers and
    // data but no terminator or padding.
    const bool built = encoder->buildSegmentBits(text.constData(), text.size(), group);
    QCOMPARE(built, bits >= 0);
    if (!built)
        return;
    QCOMPARE(segmentList(*encoder), segments);
    QCOMPARE(encoder->bitCount, bits);
}

// In the first row, 10 20 starts with mode 0001 and the ten-bit count 8. EC 11 repeats as padding
// up to the data size: 16 codewords for 1-M and 13 for 1-Q, followed by 10 and 13 for error
// correction.
void QrCodeEncoderTest::codewordsKnownAnswer_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("codewords");

    // Published worked examples of version 1: data codewords, then error correction codewords.
    QTest::newRow("01234567, 1-M") << QByteArray("01234567") << 1
                                   << QByteArray::fromHex("10200C566180EC11EC11EC11EC11EC11"
                                                          "A524D4C1ED36C7872C55");
    QTest::newRow("HELLO WORLD, 1-M") << QByteArray("HELLO WORLD") << 1
                                      << QByteArray::fromHex("205B0B78D172DC4D4340EC11EC11EC11"
                                                             "C4232777EBD7E7E25D17");
    QTest::newRow("HELLO WORLD, 1-Q") << QByteArray("HELLO WORLD") << 2
                                      << QByteArray::fromHex("205B0B78D172DC4D4340EC11EC"
                                                             "A8481652D9369C002E0FB47A10");
}

void QrCodeEncoderTest::codewordsKnownAnswer()
{
    QFETCH(QByteArray, text);
    QFETCH(int, level);
    QFETCH(QByteArray, codewords);

    QrCodeEncoder encoder;
    QVERIFY(encoder.encodeText(level, 1, false, -1, text.constData(), text.size()));
    // Version 1 has a single block, so data and error correction follow each other without
    // interleaving. Comparing hex text keeps a failure readable.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(encoder.codewords), encoder.codewordCount).toHex(),
        codewords.toHex());
}

// The top five bits are the level indicator (L 01, M 00, Q 11, H 10) and the mask, XORed with
// 10101. For Q with mask 2, 11010 becomes 01111, the start of the expected string.
void QrCodeEncoderTest::formatInformation_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("bits");

    QTest::newRow("M, mask 5 (worked example)") << 1 << 5 << "100000011001110";
    QTest::newRow("M, mask 0: the XOR mask alone") << 1 << 0 << "101010000010010";
    QTest::newRow("L, mask 0") << 0 << 0 << "111011111000100";
    QTest::newRow("L, mask 7") << 0 << 7 << "110100101110110";
    QTest::newRow("Q, mask 2") << 2 << 2 << "011111100110001";
    QTest::newRow("H, mask 4") << 3 << 4 << "000011101100010";
    QTest::newRow("H, mask 7") << 3 << 7 << "000100000111011";
}

void QrCodeEncoderTest::formatInformation()
{
    QFETCH(int, level);
    QFETCH(int, mask);
    QFETCH(QString, bits);

    QrCodeEncoder encoder;
    QVERIFY(encoder.encodeText(level, 2, false, mask, "FORMAT 1", 0));
    QCOMPARE(formatBitsAt(encoder.modules, encoder.symbolSize, false), bits);
    QCOMPARE(formatBitsAt(encoder.modules, encoder.symbolSize, true), bits);
    // The module above the second copy's column part is dark in every symbol and carries no data;
    // in version 2, with 25 modules, it is at column 8, row 17.
    QVERIFY(encoder.modules[8][encoder.symbolSize - 8]);
}

// The upper six of the 18 bits are the version, and the lower twelve are its check bits: 0x07C94
// >> 12 is 7. Version 7 is the smallest that carries this field.
void QrCodeEncoderTest::versionInformation_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("bits");

    QTest::newRow("7") << 7 << 0x07C94;
    QTest::newRow("8") << 8 << 0x085BC;
    QTest::newRow("21") << 21 << 0x15683;
    QTest::newRow("40") << 40 << 0x28C69;
}

void QrCodeEncoderTest::versionInformation()
{
    QFETCH(int, version);
    QFETCH(int, bits);

    QrCodeEncoder encoder;
    QVERIFY(encoder.encodeText(0, version, false, -1, "VERSION", 0));
    const int n = encoder.symbolSize;
    int topRight = 0;
    int bottomLeft = 0;
    for (int i = 0; i < 18; ++i) {
        // The block is three columns wide and six rows high, and the bottom left copy is its
        // transpose. In version 7, with 45 modules, bit 4 is at column 35, row 1, and again at
        // column 1, row 35.
        topRight |= (encoder.modules[n - 11 + i % 3][i / 3] ? 1 : 0) << i;
        bottomLeft |= (encoder.modules[i / 3][n - 11 + i % 3] ? 1 : 0) << i;
    }
    QCOMPARE(topRight, bits);
    QCOMPARE(bottomLeft, bits);
}

void QrCodeEncoderTest::requestedMaskDecodes_data()
{
    QTest::addColumn<int>("mask");
    for (int mask = 0; mask < 8; ++mask)
        QTest::newRow(qPrintable(QStringLiteral("mask %1").arg(mask))) << mask;
}

void QrCodeEncoderTest::requestedMaskDecodes()
{
    QFETCH(int, mask);

    const QByteArray text = mixedText(150);
    QrCodeEncoder encoder;
    // Growing is allowed, so this test does not assert a version, only the mask and the decoded
    // text.
    QVERIFY(encoder.encodeText(1, 7, true, mask, text.constData(), text.size()));
    QCOMPARE(encoder.mask, mask);
    QCOMPARE(zbarDecode(symbolImage(encoder)), QList<QByteArray>() << text);
}

void QrCodeEncoderTest::automaticMaskHasLowestPenalty_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("1-L") << 0 << 1 << QByteArray("HELLO WORLD");
    QTest::newRow("1-H digits") << 3 << 1 << QByteArray("8675309");
    // With equal scores the lower mask number has to win, which this row pins down.
    QTest::newRow("1-H, masks 1 and 2 tie") << 3 << 1 << QByteArray("HELLO ");
    QTest::newRow("9-Q") << 2 << 9 << mixedText(100);
    QTest::newRow("12-M") << 1 << 12 << QStringLiteral("Иванов Иван Иванович").toUtf8();
    QTest::newRow("25-M") << 1 << 25 << mixedText(700);
    QTest::newRow("27-L") << 0 << 27 << mixedText(1000);
    QTest::newRow("40-H") << 3 << 40 << mixedText(1200);
}

void QrCodeEncoderTest::automaticMaskHasLowestPenalty()
{
    QFETCH(int, level);
    QFETCH(int, version);
    QFETCH(QByteArray, text);

    auto automatic = std::make_unique<QrCodeEncoder>();
    QVERIFY(automatic->encodeText(level, version, false, -1, text.constData(), text.size()));
    // Checks the encoder's own score against the reference before relying on either to judge the
    // mask choice.
    QCOMPARE(automatic->maskPenalty(), referencePenalty(*automatic));

    int best = -1;
    int bestPenalty = 0;
    QSet<int> penalties;
    auto forced = std::make_unique<QrCodeEncoder>();
    for (int mask = 0; mask < 8; ++mask) {
        QVERIFY(forced->encodeText(level, version, false, mask, text.constData(), text.size()));
        const int penalty = referencePenalty(*forced);
        QCOMPARE(forced->maskPenalty(), penalty);
        penalties.insert(penalty);
        // The strict comparison keeps the first of several equally good masks, the same tie rule
        // that is expected of the encoder.
        if (best < 0 || penalty < bestPenalty) {
            best = mask;
            bestPenalty = penalty;
        }
        // Choosing a mask automatically and asking for that mask must lead to identical modules;
        // trying other masks may leave no trace. Only the used part of each column is compared.
        if (mask == automatic->mask) {
            for (int x = 0; x < forced->symbolSize; ++x)
                QVERIFY(
                    std::memcmp(forced->modules[x], automatic->modules[x], size_t(forced->symbolSize)) == 0);
        }
    }
    // If the eight scores were equal, an encoder that always took mask 0 would pass unnoticed.
    QVERIFY2(penalties.size() > 1, "the masks should score differently");
    QCOMPARE(automatic->mask, best);
}

void QrCodeEncoderTest::matchesLibqrencode_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("version");
    static const char levels[] = "LMQH";
    // Gives 160 rows, one for each of the 40 versions at each of the 4 levels, so each version and
    // level pair is compared.
    for (int version = 1; version <= 40; ++version) {
        for (int level = 0; level < 4; ++level)
            QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(version).arg(QLatin1Char(levels[level]))))
                << level << version;
    }
}

// Another encoder fed the very same segments at the same version and mask must give the
// same modules: this checks the tables, the error correction, the interleaving and the
// placement bit for bit, which a decoder would forgive.
void QrCodeEncoderTest::matchesLibqrencode()
{
    QFETCH(int, level);
    QFETCH(int, version);

    // The longest prefix of a mixed text that this version holds.
    const QByteArray text = mixedText(QrCodeEncoder::MaxTextLength);
    auto encoder = std::make_unique<QrCodeEncoder>();
    // Binary search that keeps low at a length that fits, taking one byte as fitting from the
    // start. It relies on longer prefixes not fitting once a shorter one has failed.
    int low = 1;
    int high = 3000;
    while (low < high) {
        // Rounding up is needed to finish: with low 4 and high 5, rounding down would try 4 again
        // and again.
        const int middle = (low + high + 1) / 2;
        if (encoder->encodeText(level, version, false, 0, text.constData(), middle))
            low = middle;
        else
            high = middle - 1;
    }
    // The last trial may have been a length that failed, so the encoder is filled again before its
    // segments are read.
    QVERIFY(encoder->encodeText(level, version, false, 0, text.constData(), low));

    QRinput *input = QRinput_new2(version, QRecLevel(level));
    QVERIFY(input);
    int offset = 0;
    for (int i = 0; i < encoder->segmentCount; ++i) {
        // A segment's mode and length are used here and its start is not, so offset adds up the
        // lengths to find the bytes in text.
        const auto &segment = encoder->segments[i];
        const QRencodeMode mode = segment.mode == QrCodeEncoder::NumericMode ? QR_MODE_NUM
            : segment.mode == QrCodeEncoder::AlphanumericMode                ? QR_MODE_AN
                                                                             : QR_MODE_8;
        QCOMPARE(QRinput_append(input, mode, segment.length,
                     reinterpret_cast<const unsigned char *>(text.constData() + offset)),
            0);
        offset += segment.length;
    }
    // The segments must cover the prefix exactly; otherwise the two encoders would be given
    // different data.
    QCOMPARE(offset, low);
    QRcode *code = QRcode_encodeInput(input);
    QRinput_free(input);
    QVERIFY(code);
    const int width = code->width;
    QByteArray theirs(width * width, '\0');
    for (int i = 0; i < width * width; ++i)
        theirs[i] = char(code->data[i] & 1);
    const int theirVersion = code->version;
    QRcode_free(code);
    // libqrencode may raise the version when the data does not fit, and then the symbols could not
    // be compared.
    QCOMPARE(theirVersion, version);

    // Their data lies row by row while formatBitsAt expects [x][y], so the copy swaps the order.
    // Only width by width entries are filled, and the later reads stay within them.
    auto pick = [&](int x, int y) { return quint8(theirs.at(y * width + x)); };
    quint8 copy[QrCodeEncoder::MaxSymbolSize][QrCodeEncoder::MaxSymbolSize];
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < width; ++y)
            copy[x][y] = pick(x, y);
    }
    // Undoing the XOR leaves the level in bits 13 and 14 and the mask in bits 10 to 12. For
    // 100000011001110, 0x40CE ^ 0x5412 is 0x14DC, and shifting right by 10 gives 5.
    const int theirMask = (formatBitsAt(copy, width, false).toInt(nullptr, 2) ^ 0x5412) >> 10 & 7;

    QVERIFY(encoder->encodeText(level, version, false, theirMask, text.constData(), low));
    QCOMPARE(encoder->symbolSize, width);
    // Counting the differing modules, rather than stopping at the first, lets a failure tell a few
    // wrong modules from a wholly different symbol.
    int differences = 0;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x)
            differences += encoder->modules[x][y] != copy[x][y] ? 1 : 0;
    }
    QCOMPARE(differences, 0);
}

void QrCodeEncoderTest::encodeAllocatesNothing()
{
    const QByteArray texts[] = { QByteArray("12345"), QStringLiteral("Иванов Иван Иванович").toUtf8(),
        mixedText(250), mixedText(1500), QByteArray(2331, 'a'), QByteArray(7089, '1') };
    const long before = allocationCount();
    {
        // QObject allocates its private data inside the Qt library, so this also shows that calls
        // from a loaded library reach the replaced operator new. Without it a counter stuck at
        // zero would pass the test.
        QObject probe;
    }
    QVERIFY2(allocationCount() > before, "the allocation counter does not see allocations");

    QrCodeEncoder encoder;
    // Read after the texts and the encoder exist, so their own allocations stay out of the
    // difference.
    const long start = allocationCount();
    // Results are ignored on purpose of coverage: 7089 digits fit only at level L, so the refusing
    // paths are measured too, along with automatic and fixed masks.
    for (const QByteArray &text : texts) {
        for (int level = 0; level < 4; ++level) {
            encoder.encodeText(level, 12, true, -1, text.constData(), text.size());
            encoder.encodeText(level, 0, true, 3, text.constData(), text.size());
        }
    }
    QCOMPARE(allocationCount() - start, 0L);
}

// QTEST_MAIN creates the application object that QPixmap needs. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(QrCodeEncoderTest)
#include "tst_qrcodeencoder.moc"
