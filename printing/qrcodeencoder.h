#pragma once
// Builds QR Code symbols (model 2, versions 1-40) in fixed buffers, without heap allocation.

#include <QtGlobal>

class QPixmap;
class QString;

class QrCodeEncoder
{
public:
    enum Mode : quint8 { NumericMode = 1, AlphanumericMode = 2, ByteMode = 4 };

    enum : int {
        MaxSymbolSize = 177,
        MaxDataBytes = 2956,
        MaxCodewords = 3706,
        MaxSegments = 2956,
        MaxBitCount = MaxDataBytes * 8,
        MaxBlockBytes = 153,
        // No text longer than this fits, even as digits in version 40-L.
        MaxTextLength = 7089
    };

    struct Segment
    {
        quint8 mode;
        quint16 length;
    };

    // Deliberately no initialisation: the record is large and lives on the caller's stack.
    QrCodeEncoder() { }

    // level 0 L, 1 M, 2 Q, 3 H; requestedVersion 0 or 1-40; mask -1 (automatic) or 0-7;
    // length <= 0 means up to the first zero byte. On failure the record holds no symbol.
    bool encodeText(int level, int requestedVersion, bool grow, int mask, const char *bytes, int length);

    // group: 0 for versions 1-9, 1 for 10-26, 2 for 27-40 (they differ in count bits).
    bool buildSegmentBits(const char *bytes, int length, int group);
    static int segmentBitLength(int mode, int length, int group);

    // Penalty of the symbol as it currently stands in the mask work lines.
    int maskPenalty() const;

    int level;
    int version;
    bool grow;
    int mask;
    int symbolSize;
    // [x][y]: column, then row from the top-left corner; 1 dark, 0 light once complete.
    quint8 modules[MaxSymbolSize][MaxSymbolSize];

    int segmentCount;
    Segment segments[MaxSegments];
    int bitCount;
    quint8 bits[MaxDataBytes];
    int codewordCount;
    quint8 codewords[MaxCodewords];
    quint8 blockWork[MaxBlockBytes];

private:
    enum : int { LineWords = 3 };

    void appendBits(quint32 value, int count);
    bool writeSegments(const quint8 *text, int group);
    void computeEccBytes(const quint8 *data, int dataLength, int eccLength);
    void layoutSymbol();
    void placeFunctionPatterns();
    void placeFinderPattern(int left, int top);
    void placeAlignmentPattern(int centreX, int centreY);
    void placeCodewords();
    void buildMaskLines();
    void applyMask(int maskNumber);
    void placeFormatInfo(int maskNumber);
    template<int W> int penalty() const;

    // Bit-packed copies of the symbol (rows and columns, bit x + 4 for module x) so that the
    // eight mask trials run on whole words instead of single modules.
    int lineWords;
    quint64 baseRows[MaxSymbolSize][LineWords];
    quint64 dataRows[MaxSymbolSize][LineWords];
    quint64 rows[MaxSymbolSize][LineWords];
    quint64 baseColumns[MaxSymbolSize][LineWords];
    quint64 dataColumns[MaxSymbolSize][LineWords];
    quint64 columns[MaxSymbolSize][LineWords];
};

// The picture of a text at level M, version 12 or larger, one pixel per module and a
// light margin of four modules; the pixmap is left untouched when the text cannot be encoded.
void makeQrPixmap(const QString &text, QPixmap &pixmap);
