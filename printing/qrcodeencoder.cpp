#include "printing/qrcodeencoder.h"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstring>

namespace {

enum CellFlag : quint8 { FunctionCell = 1, DarkFunctionCell = 2, DataBitCell = 4 };

// A packed line keeps four light bits before its first module so that the finder-like
// pattern test sees the symbol's edge as light without special cases.
constexpr int LineMargin = 4;

constexpr int TotalCodewords[41] = { 0, 26, 44, 70, 100, 134, 172, 196, 242, 292, 346, 404, 466, 532, 581,
    655, 733, 815, 901, 991, 1085, 1156, 1258, 1364, 1474, 1588, 1706, 1828, 1921, 2051, 2185, 2323, 2465,
    2611, 2761, 2876, 3034, 3196, 3362, 3532, 3706 };

// Per level (L, M, Q, H): error correction codewords per block and number of blocks.
constexpr quint8 EccPerBlock[4][41] = {
    { 0, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28, 28, 28, 30, 30, 26,
        28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30 },
    { 0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28,
        28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
    { 0, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30, 28, 30, 30, 30, 30,
        28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30 },
    { 0, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28, 30, 24, 30, 30, 30,
        30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30 },
};

constexpr quint8 BlockCount[4][41] = {
    { 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8, 8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16,
        17, 18, 19, 19, 20, 21, 22, 24, 25 },
    { 0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26, 28,
        29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49 },
    { 0, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20, 23, 23, 25, 27, 29, 34, 34, 35,
        38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68 },
    { 0, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25, 25, 34, 30, 32, 35, 37, 40, 42,
        45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81 },
};

constexpr quint8 AlignmentPositions[41][8] = {
    { 0 },
    { 0 },
    { 6, 18 },
    { 6, 22 },
    { 6, 26 },
    { 6, 30 },
    { 6, 34 },
    { 6, 22, 38 },
    { 6, 24, 42 },
    { 6, 26, 46 },
    { 6, 28, 50 },
    { 6, 30, 54 },
    { 6, 32, 58 },
    { 6, 34, 62 },
    { 6, 26, 46, 66 },
    { 6, 26, 48, 70 },
    { 6, 26, 50, 74 },
    { 6, 30, 54, 78 },
    { 6, 30, 56, 82 },
    { 6, 30, 58, 86 },
    { 6, 34, 62, 90 },
    { 6, 28, 50, 72, 94 },
    { 6, 26, 50, 74, 98 },
    { 6, 30, 54, 78, 102 },
    { 6, 28, 54, 80, 106 },
    { 6, 32, 58, 84, 110 },
    { 6, 30, 58, 86, 114 },
    { 6, 34, 62, 90, 118 },
    { 6, 26, 50, 74, 98, 122 },
    { 6, 30, 54, 78, 102, 126 },
    { 6, 26, 52, 78, 104, 130 },
    { 6, 30, 56, 82, 108, 134 },
    { 6, 34, 60, 86, 112, 138 },
    { 6, 30, 58, 86, 114, 142 },
    { 6, 34, 62, 90, 118, 146 },
    { 6, 30, 54, 78, 102, 126, 150 },
    { 6, 24, 50, 76, 102, 128, 154 },
    { 6, 28, 54, 80, 106, 132, 158 },
    { 6, 32, 58, 84, 110, 136, 162 },
    { 6, 26, 54, 82, 110, 138, 166 },
    { 6, 30, 58, 86, 114, 142, 170 },
};

constexpr int GroupFirstVersion[3] = { 1, 10, 27 };
constexpr int GroupLastVersion[3] = { 9, 26, 40 };
constexpr int CountBits[3][3] = { { 10, 9, 8 }, { 12, 11, 16 }, { 14, 13, 16 } };

inline int countBits(int mode, int group)
{
    return CountBits[group][mode == QrCodeEncoder::NumericMode ? 0
            : mode == QrCodeEncoder::AlphanumericMode          ? 1
                                                               : 2];
}

inline int dataCodewords(int version, int level)
{
    return TotalCodewords[version] - EccPerBlock[level][version] * BlockCount[level][version];
}

// Alphanumeric value of a byte, or -1 when it has none.
constexpr std::array<qint8, 256> makeAlphanumericValues()
{
    std::array<qint8, 256> values {};
    for (int i = 0; i < 256; ++i)
        values[i] = -1;
    for (int i = 0; i < 10; ++i)
        values['0' + i] = qint8(i);
    for (int i = 0; i < 26; ++i)
        values['A' + i] = qint8(10 + i);
    const char symbols[] = " $%*+-./:";
    for (int i = 0; i < 9; ++i)
        values[quint8(symbols[i])] = qint8(36 + i);
    return values;
}
constexpr std::array<qint8, 256> AlphanumericValues = makeAlphanumericValues();

inline quint8 byteClass(quint8 byte)
{
    if (byte >= '0' && byte <= '9')
        return QrCodeEncoder::NumericMode;
    return AlphanumericValues[byte] >= 0 ? QrCodeEncoder::AlphanumericMode : QrCodeEncoder::ByteMode;
}

struct GaloisTables
{
    // exp doubled so that the sum of two logarithms needs no reduction.
    std::array<quint8, 512> exp;
    std::array<quint8, 256> log;
    // Logarithms of the generator coefficients below the leading one, for every length.
    std::array<std::array<quint8, 31>, 31> generatorLog;
};

constexpr GaloisTables makeGaloisTables()
{
    GaloisTables t {};
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        t.exp[i] = quint8(value);
        t.exp[i + 255] = quint8(value);
        t.log[value] = quint8(i);
        value <<= 1;
        if (value & 0x100)
            value ^= 0x11D;
    }
    t.exp[510] = t.exp[0];
    t.exp[511] = t.exp[1];
    for (int length = 1; length <= 30; ++length) {
        // Multiply (x - a^0)(x - a^1)...; coefficient[0] is the leading term.
        std::array<quint8, 31> coefficient {};
        coefficient[0] = 1;
        for (int root = 0; root < length; ++root) {
            for (int j = root + 1; j >= 1; --j) {
                const quint8 c = coefficient[j - 1];
                const quint8 product = c ? t.exp[t.log[c] + root] : 0;
                coefficient[j] = quint8(coefficient[j] ^ product);
            }
        }
        for (int j = 0; j < length; ++j)
            t.generatorLog[length][j] = t.log[coefficient[j + 1]];
    }
    return t;
}
constexpr GaloisTables Galois = makeGaloisTables();

// Every mask repeats with a period dividing 12 in both directions, so twelve packed
// lines per mask cover any row (bits over x) and any column (bits over y).
struct MaskLines
{
    quint64 row[8][12][3];
    quint64 column[8][12][3];
};

constexpr bool maskCondition(int mask, int x, int y)
{
    switch (mask) {
    case 0:
        return (y + x) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (y + x) % 3 == 0;
    case 4:
        return (y / 2 + x / 3) % 2 == 0;
    case 5:
        return (y * x) % 2 + (y * x) % 3 == 0;
    case 6:
        return ((y * x) % 2 + (y * x) % 3) % 2 == 0;
    default:
        return ((y + x) % 2 + (y * x) % 3) % 2 == 0;
    }
}

constexpr MaskLines makeMaskLines()
{
    MaskLines lines {};
    for (int m = 0; m < 8; ++m) {
        for (int phase = 0; phase < 12; ++phase) {
            for (int i = 0; i + LineMargin < 192; ++i) {
                const quint64 bit = quint64(1) << ((i + LineMargin) % 64);
                if (maskCondition(m, i, phase))
                    lines.row[m][phase][(i + LineMargin) / 64] |= bit;
                if (maskCondition(m, phase, i))
                    lines.column[m][phase][(i + LineMargin) / 64] |= bit;
            }
        }
    }
    return lines;
}
constexpr MaskLines MaskPatterns = makeMaskLines();

quint32 formatInfoBits(int level, int mask)
{
    static const int levelBits[4] = { 1, 0, 3, 2 };
    const quint32 data = quint32(levelBits[level] << 3 | mask);
    quint32 remainder = data << 10;
    for (int bit = 14; bit >= 10; --bit) {
        if (remainder & (1u << bit))
            remainder ^= 0x537u << (bit - 10);
    }
    return ((data << 10) | remainder) ^ 0x5412u;
}

quint32 versionInfoBits(int version)
{
    quint32 remainder = quint32(version) << 12;
    for (int bit = 17; bit >= 12; --bit) {
        if (remainder & (1u << bit))
            remainder ^= 0x1F25u << (bit - 12);
    }
    return (quint32(version) << 12) | remainder;
}

template<int W> struct Line
{
    quint64 w[W];
};

template<int W> inline Line<W> loadLine(const quint64 *p)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = p[i];
    return r;
}

template<int W> inline Line<W> operator&(const Line<W> &a, const Line<W> &b)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = a.w[i] & b.w[i];
    return r;
}

template<int W> inline Line<W> operator|(const Line<W> &a, const Line<W> &b)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = a.w[i] | b.w[i];
    return r;
}

template<int W> inline Line<W> operator^(const Line<W> &a, const Line<W> &b)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = a.w[i] ^ b.w[i];
    return r;
}

template<int W> inline Line<W> operator~(const Line<W> &a)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = ~a.w[i];
    return r;
}

// Bit p of the result is bit p + k of the line (0 < k < 64).
template<int W> inline Line<W> ahead(const Line<W> &a, int k)
{
    Line<W> r;
    for (int i = 0; i < W; ++i) {
        r.w[i] = a.w[i] >> k;
        if (i + 1 < W)
            r.w[i] |= a.w[i + 1] << (64 - k);
    }
    return r;
}

// Bit p of the result is bit p - k of the line (0 < k < 64).
template<int W> inline Line<W> behind(const Line<W> &a, int k)
{
    Line<W> r;
    for (int i = W - 1; i >= 0; --i) {
        r.w[i] = a.w[i] << k;
        if (i > 0)
            r.w[i] |= a.w[i - 1] >> (64 - k);
    }
    return r;
}

// Portable builds have no population count instruction; the library call it falls back on
// cost a quarter of the encoding time.
inline int popCount64(quint64 x)
{
#if defined(__POPCNT__)
    return __builtin_popcountll(x);
#else
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return int((x * 0x0101010101010101ULL) >> 56);
#endif
}

template<int W> inline int popCount(const Line<W> &a)
{
    int n = 0;
    for (int i = 0; i < W; ++i)
        n += popCount64(a.w[i]);
    return n;
}

template<int W> inline bool isEmpty(const Line<W> &a)
{
    quint64 any = 0;
    for (int i = 0; i < W; ++i)
        any |= a.w[i];
    return any == 0;
}

template<int W> inline Line<W> bitRange(int first, int count)
{
    Line<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = 0;
    for (int b = first; b < first + count; ++b)
        r.w[b / 64] |= quint64(1) << (b % 64);
    return r;
}

// Runs and finder-like patterns of one row or column. Light is "not dark", so the packed
// margin and everything beyond the line's words read as light, as the edge must.
template<int W> inline int linePenalty(const Line<W> &dark, const Line<W> &runStarts)
{
    const Line<W> next = ahead(dark, 1);
    const Line<W> equal = ~(dark ^ next);
    const Line<W> pairs = equal & ahead(equal, 1);
    const Line<W> five = pairs & ahead(pairs, 2) & runStarts;
    // A run of length n >= 5 holds n - 4 windows of five and one start: n - 4 + 2 = n - 2.
    int score = popCount(five) + 2 * popCount(five & ~behind(five, 1));

    const Line<W> core
        = dark & ~next & ahead(dark, 2) & ahead(dark, 3) & ahead(dark, 4) & ~ahead(dark, 5) & ahead(dark, 6);
    if (isEmpty(core))
        return score;
    const Line<W> framed = core & ~behind(dark, 1) & ~ahead(dark, 7);
    if (isEmpty(framed))
        return score;
    const Line<W> quiet = ~(behind(dark, 2) | behind(dark, 3) | behind(dark, 4))
        | ~(ahead(dark, 8) | ahead(dark, 9) | ahead(dark, 10));
    return score + 40 * popCount(framed & quiet);
}

inline void setLineBit(quint64 *line, int index)
{
    line[(index + LineMargin) / 64] |= quint64(1) << ((index + LineMargin) % 64);
}

} // namespace

int QrCodeEncoder::segmentBitLength(int mode, int length, int group)
{
    int dataBits;
    if (mode == NumericMode)
        dataBits = 10 * (length / 3) + (length % 3 == 2 ? 7 : length % 3 == 1 ? 4 : 0);
    else if (mode == AlphanumericMode)
        dataBits = 11 * (length / 2) + 6 * (length % 2);
    else
        dataBits = 8 * length;
    return 4 + countBits(mode, group) + dataBits;
}

void QrCodeEncoder::appendBits(quint32 value, int count)
{
    while (count > 0) {
        const int used = bitCount & 7;
        const int take = qMin(8 - used, count);
        const quint32 chunk = (value >> (count - take)) & ((1u << take) - 1);
        quint8 &byte = bits[bitCount >> 3];
        if (used == 0)
            byte = 0;
        byte = quint8(byte | (chunk << (8 - used - take)));
        bitCount += take;
        count -= take;
    }
}

bool QrCodeEncoder::buildSegmentBits(const char *bytes, int length, int group)
{
    const quint8 *text = reinterpret_cast<const quint8 *>(bytes);
    segmentCount = 0;
    bitCount = 0;
    if (length <= 0 || length > MaxTextLength)
        return false;

    for (int i = 0; i < length; ++i) {
        const quint8 mode = byteClass(text[i]);
        if (segmentCount > 0 && segments[segmentCount - 1].mode == mode) {
            ++segments[segmentCount - 1].length;
            continue;
        }
        if (segmentCount == MaxSegments)
            return false;
        segments[segmentCount++] = { mode, 1 };
    }

    auto bitLength = [group](int mode, int len) { return segmentBitLength(mode, len, group); };
    auto removeSegment = [this](int index) {
        std::memmove(
            segments + index, segments + index + 1, sizeof(Segment) * size_t(segmentCount - index - 1));
        --segmentCount;
    };

    // First pass: numeric and alphanumeric neighbours.
    for (int i = 0; i + 1 < segmentCount;) {
        const Segment a = segments[i];
        const Segment b = segments[i + 1];
        const bool mixed = (a.mode == NumericMode && b.mode == AlphanumericMode)
            || (a.mode == AlphanumericMode && b.mode == NumericMode);
        if (!mixed) {
            ++i;
            continue;
        }
        const int joined = bitLength(AlphanumericMode, a.length + b.length);
        const int aBits = bitLength(a.mode, a.length);
        const int bBits = bitLength(b.mode, b.length);
        if (joined >= aBits + bBits) {
            ++i;
            continue;
        }
        int front = -1;
        if (i > 0 && segments[i - 1].mode == ByteMode) {
            const int p = segments[i - 1].length;
            const int cost = bBits + bitLength(ByteMode, p + a.length);
            if (cost <= joined + bitLength(ByteMode, p))
                front = cost;
        }
        int behind = -1;
        if (i + 2 < segmentCount && segments[i + 2].mode == ByteMode) {
            const int n = segments[i + 2].length;
            const int cost = aBits + bitLength(ByteMode, b.length + n);
            if (cost <= joined + bitLength(ByteMode, n))
                behind = cost;
        }
        if (front < 0 && behind < 0) {
            segments[i] = { AlphanumericMode, quint16(a.length + b.length) };
            removeSegment(i + 1);
            if (i + 1 < segmentCount && segments[i + 1].mode == AlphanumericMode) {
                segments[i].length = quint16(segments[i].length + segments[i + 1].length);
                removeSegment(i + 1);
            }
            if (i > 0 && segments[i - 1].mode == AlphanumericMode) {
                segments[i - 1].length = quint16(segments[i - 1].length + segments[i].length);
                removeSegment(i);
            }
        } else if (front >= 0 && (behind < 0 || front < behind)) {
            segments[i - 1].length = quint16(segments[i - 1].length + a.length);
            removeSegment(i);
        } else {
            segments[i + 2].length = quint16(segments[i + 2].length + b.length);
            removeSegment(i + 1);
        }
    }

    // Second pass: any neighbours into one 8-bit segment, counting the headers that joining
    // 8-bit neighbours saves.
    const int byteHeader = 4 + countBits(ByteMode, group);
    for (int i = 0; i + 1 < segmentCount;) {
        const Segment a = segments[i];
        const Segment b = segments[i + 1];
        const bool byteBefore = i > 0 && segments[i - 1].mode == ByteMode;
        const bool byteAfter = i + 2 < segmentCount && segments[i + 2].mode == ByteMode;
        const int joined = bitLength(ByteMode, a.length + b.length) - (byteBefore ? byteHeader : 0)
            - (byteAfter ? byteHeader : 0);
        if (joined >= bitLength(a.mode, a.length) + bitLength(b.mode, b.length)) {
            ++i;
            continue;
        }
        int first = i;
        int mergedLength = a.length + b.length;
        if (byteBefore) {
            --first;
            mergedLength += segments[first].length;
        }
        if (byteAfter)
            mergedLength += segments[i + 2].length;
        const int last = byteAfter ? i + 2 : i + 1;
        segments[first] = { ByteMode, quint16(mergedLength) };
        std::memmove(
            segments + first + 1, segments + last + 1, sizeof(Segment) * size_t(segmentCount - last - 1));
        segmentCount -= last - first;
        i = first > 0 ? first - 1 : first;
    }

    return writeSegments(text, group);
}

bool QrCodeEncoder::writeSegments(const quint8 *text, int group)
{
    int total = 0;
    for (int s = 0; s < segmentCount; ++s) {
        total += segmentBitLength(segments[s].mode, segments[s].length, group);
        if (total > MaxBitCount)
            return false;
    }

    for (int s = 0; s < segmentCount; ++s) {
        const int mode = segments[s].mode;
        const int length = segments[s].length;
        appendBits(quint32(mode), 4);
        appendBits(quint32(length), countBits(mode, group));
        const quint8 *p = text;
        text += length;
        if (mode == NumericMode) {
            int i = 0;
            for (; i + 3 <= length; i += 3)
                appendBits(quint32((p[i] - '0') * 100 + (p[i + 1] - '0') * 10 + (p[i + 2] - '0')), 10);
            if (length - i == 2)
                appendBits(quint32((p[i] - '0') * 10 + (p[i + 1] - '0')), 7);
            else if (length - i == 1)
                appendBits(quint32(p[i] - '0'), 4);
        } else if (mode == AlphanumericMode) {
            int i = 0;
            for (; i + 2 <= length; i += 2)
                appendBits(quint32(AlphanumericValues[p[i]] * 45 + AlphanumericValues[p[i + 1]]), 11);
            if (i < length)
                appendBits(quint32(AlphanumericValues[p[i]]), 6);
        } else {
            for (int i = 0; i < length; ++i)
                appendBits(p[i], 8);
        }
    }
    return true;
}

bool QrCodeEncoder::encodeText(
    int level, int requestedVersion, bool grow, int mask, const char *bytes, int length)
{
    symbolSize = 0;
    if (level < 0 || level > 3 || requestedVersion < 0 || requestedVersion > 40 || mask < -1 || mask > 7
        || !bytes)
        return false;
    this->level = level;
    this->grow = grow;
    this->mask = mask;
    if (length <= 0)
        length = int(::strnlen(bytes, size_t(MaxTextLength) + 1));
    if (length == 0 || length > MaxTextLength)
        return false;

    const int startGroup = requestedVersion >= 27 ? 2 : requestedVersion >= 10 ? 1 : 0;
    int chosen = 0;
    for (int group = startGroup; group < 3 && chosen == 0; ++group) {
        if (!buildSegmentBits(bytes, length, group))
            continue;
        const int neededBytes = (bitCount + 7) / 8;
        int found = 0;
        for (int v = GroupFirstVersion[group]; v <= GroupLastVersion[group]; ++v) {
            if (dataCodewords(v, level) >= neededBytes) {
                found = v;
                break;
            }
        }
        if (found == 0)
            continue;
        if (requestedVersion >= found)
            chosen = requestedVersion;
        else if (requestedVersion > 0 && !grow)
            return false;
        else
            chosen = found;
    }
    if (chosen == 0)
        return false;
    version = chosen;

    const int capacityBits = dataCodewords(version, level) * 8;
    appendBits(0, qMin(4, capacityBits - bitCount));
    if (bitCount % 8)
        appendBits(0, 8 - bitCount % 8);
    for (quint32 pad = 0xEC; bitCount < capacityBits; pad ^= 0xEC ^ 0x11)
        appendBits(pad, 8);

    const int blocks = BlockCount[level][version];
    const int eccLength = EccPerBlock[level][version];
    codewordCount = TotalCodewords[version];
    const int dataTotal = capacityBits / 8;
    const int shortBlocks = blocks - codewordCount % blocks;
    const int shortData = codewordCount / blocks - eccLength;

    int out = 0;
    for (int i = 0; i <= shortData; ++i) {
        for (int b = 0; b < blocks; ++b) {
            if (i < shortData || b >= shortBlocks)
                codewords[out++] = bits[b * shortData + qMax(0, b - shortBlocks) + i];
        }
    }
    for (int b = 0; b < blocks; ++b) {
        const int blockData = shortData + (b >= shortBlocks ? 1 : 0);
        computeEccBytes(bits + b * shortData + qMax(0, b - shortBlocks), blockData, eccLength);
        for (int j = 0; j < eccLength; ++j)
            codewords[dataTotal + j * blocks + b] = blockWork[j];
    }

    symbolSize = 4 * version + 17;
    layoutSymbol();
    return true;
}

void QrCodeEncoder::computeEccBytes(const quint8 *data, int dataLength, int eccLength)
{
    const quint8 *generator = Galois.generatorLog[eccLength].data();
    // Remainder of the division by the generator, one data codeword at a time.
    std::memset(blockWork, 0, size_t(eccLength));
    const int last = eccLength - 1;
    for (int i = 0; i < dataLength; ++i) {
        const quint8 factor = data[i] ^ blockWork[0];
        if (factor) {
            const int logFactor = Galois.log[factor];
            for (int j = 0; j < last; ++j)
                blockWork[j] = blockWork[j + 1] ^ Galois.exp[logFactor + generator[j]];
            blockWork[last] = Galois.exp[logFactor + generator[last]];
        } else {
            for (int j = 0; j < last; ++j)
                blockWork[j] = blockWork[j + 1];
            blockWork[last] = 0;
        }
    }
}

void QrCodeEncoder::layoutSymbol()
{
    for (int x = 0; x < symbolSize; ++x)
        std::memset(modules[x], 0, size_t(symbolSize));
    placeFunctionPatterns();
    placeCodewords();
    buildMaskLines();

    if (mask < 0) {
        int bestPenalty = 0;
        for (int m = 0; m < 8; ++m) {
            applyMask(m);
            placeFormatInfo(m);
            const int p = maskPenalty();
            if (m == 0 || p < bestPenalty) {
                bestPenalty = p;
                mask = m;
            }
        }
    }
    applyMask(mask);
    placeFormatInfo(mask);

    for (int x = 0; x < symbolSize; ++x) {
        for (int y = 0; y < symbolSize; ++y) {
            const int bit = y + LineMargin;
            modules[x][y] = quint8((columns[x][bit / 64] >> (bit % 64)) & 1);
        }
    }
}

void QrCodeEncoder::placeFinderPattern(int left, int top)
{
    // The 7 x 7 pattern and its light separator ring, clipped at the symbol's edge.
    for (int dy = -1; dy <= 7; ++dy) {
        for (int dx = -1; dx <= 7; ++dx) {
            const int x = left + dx;
            const int y = top + dy;
            if (x < 0 || y < 0 || x >= symbolSize || y >= symbolSize)
                continue;
            const int distance = qMax(qAbs(dx - 3), qAbs(dy - 3));
            modules[x][y] = quint8(FunctionCell | (distance != 2 && distance != 4 ? DarkFunctionCell : 0));
        }
    }
}

void QrCodeEncoder::placeAlignmentPattern(int centreX, int centreY)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const bool dark = qMax(qAbs(dx), qAbs(dy)) != 1;
            modules[centreX + dx][centreY + dy] = quint8(FunctionCell | (dark ? DarkFunctionCell : 0));
        }
    }
}

void QrCodeEncoder::placeFunctionPatterns()
{
    const int n = symbolSize;
    for (int i = 0; i < n; ++i) {
        const quint8 cell = quint8(FunctionCell | (i % 2 == 0 ? DarkFunctionCell : 0));
        modules[i][6] = cell;
        modules[6][i] = cell;
    }
    placeFinderPattern(0, 0);
    placeFinderPattern(n - 7, 0);
    placeFinderPattern(0, n - 7);

    const quint8 *positions = AlignmentPositions[version];
    int count = 0;
    while (count < 8 && positions[count] != 0)
        ++count;
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            const bool onFinder
                = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
            if (!onFinder)
                placeAlignmentPattern(positions[i], positions[j]);
        }
    }

    // Format areas are reserved light here; placeFormatInfo fills them per mask.
    for (int i = 0; i <= 8; ++i) {
        if (i != 6) {
            modules[8][i] = FunctionCell;
            modules[i][8] = FunctionCell;
        }
    }
    for (int i = 0; i < 8; ++i) {
        modules[n - 1 - i][8] = FunctionCell;
        modules[8][n - 1 - i] = FunctionCell;
    }
    modules[8][n - 8] = FunctionCell | DarkFunctionCell;

    if (version >= 7) {
        const quint32 info = versionInfoBits(version);
        for (int i = 0; i < 18; ++i) {
            const quint8 cell = quint8(FunctionCell | ((info >> i) & 1 ? DarkFunctionCell : 0));
            modules[n - 11 + i % 3][i / 3] = cell;
            modules[i / 3][n - 11 + i % 3] = cell;
        }
    }
}

void QrCodeEncoder::placeCodewords()
{
    const int n = symbolSize;
    const int totalBits = codewordCount * 8;
    int bit = 0;
    bool upward = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int step = 0; step < n; ++step) {
            const int y = upward ? n - 1 - step : step;
            for (int x = right; x >= right - 1; --x) {
                if (modules[x][y] & FunctionCell)
                    continue;
                // Without a branch on the bit's value: data bits are random and mispredict.
                const int value = bit < totalBits ? (codewords[bit >> 3] >> (7 - (bit & 7))) & 1 : 0;
                modules[x][y] = quint8(value * DataBitCell);
                ++bit;
            }
        }
        upward = !upward;
    }
}

void QrCodeEncoder::buildMaskLines()
{
    const int n = symbolSize;
    lineWords = (n + 2 * LineMargin + 63) / 64;
    const size_t lineBytes = sizeof(quint64) * LineWords * size_t(n);
    std::memset(baseRows, 0, lineBytes);
    std::memset(dataRows, 0, lineBytes);
    // Branch-free: a cell carries either the dark-function flag or the data-bit flag, never both.
    for (int x = 0; x < n; ++x) {
        const int rowWord = (x + LineMargin) / 64;
        const int rowShift = (x + LineMargin) % 64;
        const quint8 *column = modules[x];
        for (int word = 0; word < lineWords; ++word) {
            // Column words gather in registers: or-ing into memory module by module stalls.
            quint64 darkBits = 0;
            quint64 dataBits = 0;
            const int first = qMax(0, word * 64 - LineMargin);
            const int last = qMin(n, word * 64 + 64 - LineMargin);
            for (int y = first; y < last; ++y) {
                const quint64 dark = quint64(((column[y] >> 1) | (column[y] >> 2)) & 1);
                const quint64 data = quint64(~column[y] & FunctionCell);
                const int shift = (y + LineMargin) % 64;
                darkBits |= dark << shift;
                dataBits |= data << shift;
                baseRows[y][rowWord] |= dark << rowShift;
                dataRows[y][rowWord] |= data << rowShift;
            }
            baseColumns[x][word] = darkBits;
            dataColumns[x][word] = dataBits;
        }
    }
}

void QrCodeEncoder::applyMask(int maskNumber)
{
    const int n = symbolSize;
    for (int i = 0; i < n; ++i) {
        const quint64 *rowPattern = MaskPatterns.row[maskNumber][i % 12];
        const quint64 *columnPattern = MaskPatterns.column[maskNumber][i % 12];
        for (int w = 0; w < lineWords; ++w) {
            rows[i][w] = baseRows[i][w] ^ (rowPattern[w] & dataRows[i][w]);
            columns[i][w] = baseColumns[i][w] ^ (columnPattern[w] & dataColumns[i][w]);
        }
    }
}

void QrCodeEncoder::placeFormatInfo(int maskNumber)
{
    const int n = symbolSize;
    const quint32 info = formatInfoBits(level, maskNumber);
    auto place = [this](int x, int y) {
        setLineBit(rows[y], x);
        setLineBit(columns[x], y);
    };
    for (int i = 0; i < 15; ++i) {
        if (!((info >> i) & 1))
            continue;
        // Copy beside the top-left finder.
        if (i < 6)
            place(8, i);
        else if (i < 8)
            place(8, i + 1);
        else if (i == 8)
            place(7, 8);
        else
            place(14 - i, 8);
        // Copy split between the other two finders.
        if (i < 8)
            place(n - 1 - i, 8);
        else
            place(8, n - 15 + i);
    }
}

template<int W> int QrCodeEncoder::penalty() const
{
    const int n = symbolSize;
    const Line<W> runStarts = bitRange<W>(LineMargin, n - 4);
    const Line<W> blockStarts = bitRange<W>(LineMargin, n - 1);
    int score = 0;
    int darkCount = 0;
    Line<W> previous = loadLine<W>(rows[0]);
    score += linePenalty(previous, runStarts);
    darkCount += popCount(previous);
    for (int y = 1; y < n; ++y) {
        const Line<W> row = loadLine<W>(rows[y]);
        score += linePenalty(row, runStarts);
        darkCount += popCount(row);
        const Line<W> sameVertically = ~(row ^ previous);
        const Line<W> blocks
            = sameVertically & ahead(sameVertically, 1) & ~(row ^ ahead(row, 1)) & blockStarts;
        score += 3 * popCount(blocks);
        previous = row;
    }
    for (int x = 0; x < n; ++x)
        score += linePenalty(loadLine<W>(columns[x]), runStarts);

    const int light = n * n - darkCount;
    const int k = 50 - (100 * light) / (n * n);
    return score + 10 * (qAbs(k) / 5);
}

int QrCodeEncoder::maskPenalty() const
{
    switch (lineWords) {
    case 1:
        return penalty<1>();
    case 2:
        return penalty<2>();
    default:
        return penalty<3>();
    }
}

void makeQrPixmap(const QString &text, QPixmap &pixmap)
{
    const QByteArray bytes = text.toUtf8();
    QrCodeEncoder encoder;
    if (!encoder.encodeText(1, 12, true, -1, bytes.constData(), 0))
        return;
    const int size = encoder.symbolSize;
    QImage image(size + 8, size + 8, QImage::Format_Mono);
    image.setColorCount(2);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    image.fill(1);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            if (encoder.modules[x][y])
                image.setPixel(x + 4, y + 4, 0);
        }
    }
    pixmap = QPixmap::fromImage(image);
}
