/*
 * Reads the XML parts of an xlsx package and prepares changed ones. The parsers do not build a
 * tree: they stream over the bytes and keep byte ranges, so unchanged pieces can be copied back as
 * they were. SharedStrings::parse must come before Sheet::parse, which checks each string index
 * against the table's size. A write then runs through SharedStrings::intern for an index and
 * Sheet::place for the cell, and ownFormulas and writeRow turn the result into bytes again. Every
 * range points into the m_xml of its own object, so those bytes must stay unchanged for as long as
 * the ranges are used.
 */
#include "model/workbook_xml.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace WorkbookXml {

namespace {

// Strict UTF-8: the byte positions below count characters as the reader
// decodes them, which holds only for valid input.
bool isUtf8(const QByteArray &data)
{
    // The lead byte fixes the length and gives the top bits of the code point; each following byte
    // adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const int n = data.size();
    int i = 0;
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        uint cp = 0;
        // C0 and C1 are left out because they could only start a two-byte form of an ASCII
        // character, and lead bytes above F4 would pass 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is refused here, before the loop below reads
        // its missing bytes.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses longer forms than needed (E0 80 80 would come to 0), surrogates written as three
        // bytes, and code points past the last one.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Maps the reader's character offsets, which only grow, to byte offsets.
class Positions
{
public:
    // Holds a reference, not a copy, so the bytes must outlive this object and stay unchanged
    // while it is used.
    explicit Positions(const QByteArray &data)
        : m_data(data)
    {
        // The reader does not count the byte order mark as a character, so the byte position
        // starts behind it.
        if (data.startsWith("\xEF\xBB\xBF"))
            m_byte = 3;
    }
    // The byte just after the element token the reader stands on; -1 when the
    // offsets disagree.
    int end(const QXmlStreamReader &r)
    {
        // Walks forward from the last known position, so a whole part is passed over once however
        // many tokens are asked for. It can't go back: ask for a token's end while the reader
        // still stands on it, before reading on.
        const qint64 chars = r.characterOffset();
        const auto *p = reinterpret_cast<const uchar *>(m_data.constData());
        while (m_chars < chars && m_byte < m_data.size()) {
            const uchar c = p[m_byte];
            const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The reader counts UTF-16 units. A character of four bytes is a surrogate pair and
            // counts as two; shorter ones count as one, so "é" moves two bytes and one unit.
            m_chars += len == 4 ? 2 : 1;
            m_byte += len;
        }
        // An element token has to end in ">". Landing between two units, running out of bytes or
        // standing after another byte means the two counts differ, and a wrong offset would later
        // cut the part in the wrong place.
        if (m_chars != chars || m_byte == 0 || p[m_byte - 1] != '>')
            return -1;
        return m_byte;
    }
    // The "<" of the tag that ends at end.
    int begin(int end) const { return end > 0 ? m_data.lastIndexOf('<', end - 1) : -1; }

private:
    const QByteArray &m_data;
    qint64 m_chars = 0;
    int m_byte = 0;
};

// Reads a part through a buffer, so the reader decodes it a block at a time
// instead of holding all of it as UTF-16 beside the bytes.
class PartReader : public QXmlStreamReader
{
public:
    // The bytes may be a raw view into a larger array, which then has to outlive the reader. Pass
    // false for namespaces when reading a piece of a part, since its prefixes are declared outside
    // the piece and would count as errors.
    explicit PartReader(const QByteArray &xml, bool namespaces = true)
    {
        m_buffer.setData(xml);
        m_buffer.open(QIODevice::ReadOnly);
        setDevice(&m_buffer);
        setNamespaceProcessing(namespaces);
    }

private:
    QBuffer m_buffer;
};

// An element's name without its prefix, also when namespaces are not
// processed (a piece of a part read on its own has no declarations).
QStringRef localName(const QXmlStreamReader &r)
{
    // With namespaces off the name may still hold its prefix, so "x:t" has to be cut down to "t".
    // Without a colon the name is returned as it is.
    const QStringRef n = r.name();
    const int colon = n.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? n : n.mid(colon + 1);
}

// The reader for a part: no DTD (OOXML has none), so no entity tricks.
bool nextToken(QXmlStreamReader &r)
{
    // False means either the end or a DTD. After a DTD atEnd() is still false, which is why
    // callers finish with !hasError() && atEnd(). A syntax error first passes through the caller's
    // loop as an Invalid token and ends it on the next call.
    if (r.atEnd())
        return false;
    return r.readNext() != QXmlStreamReader::DTD;
}

bool isTrue(const QStringRef &v)
{
    return v == QLatin1String("1") || v == QLatin1String("true");
}

// The text of a string item (a shared string or an inline string): every
// "t" outside the phonetic runs, joined. Leaves the reader on the item's end.
QString readItemText(QXmlStreamReader &r, bool *plain)
{
    // Expects the reader on the start tag of the item. An item with two runs holding "a" and "b"
    // gives "ab" and is not plain; one whose only child is a "t" is plain.
    QString text;
    // Starts at 1 for the item itself, already open, so the item's own end tag brings it to 0 and
    // stops the loop. Its direct children are at depth 2.
    int depth = 1;
    // A "t" also occurs inside a phonetic run, where it holds a reading aid and not cell text;
    // while this is above zero such a "t" is passed over.
    int phonetic = 0;
    int children = 0;
    bool onlyT = true;
    bool inT = false;
    while (depth > 0 && nextToken(r)) {
        const auto token = r.tokenType();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringRef name = localName(r);
            if (depth == 2) {
                ++children;
                if (name != QLatin1String("t"))
                    onlyT = false;
            }
            if (name == QLatin1String("rPh"))
                ++phonetic;
            else if (name == QLatin1String("t") && phonetic == 0)
                inT = true;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            const QStringRef name = localName(r);
            if (name == QLatin1String("rPh"))
                --phonetic;
            else if (name == QLatin1String("t"))
                inT = false;
        } else if (token == QXmlStreamReader::Characters && inT) {
            text += r.text();
        }
    }
    if (plain)
        *plain = onlyT && children == 1;
    // Escapes are decoded once, on the joined text, so callers must not decode the result again.
    return decodeEscapes(text);
}

// A child of the root element: the reader stands on its start tag, and when
// the visit returns, on its end tag. False stops the walk as failed.
using ChildVisit = std::function<bool(QXmlStreamReader &, Positions &)>;

// Finds the root element's tags and hands each of its children to a visit
// (skipped without one); false when the part is not well-formed.
bool locateRoot(const QByteArray &xml, RootElement *root, const ChildVisit &child = nullptr)
{
    // Checked first because Positions can only match the reader's count to bytes when the input is
    // valid UTF-8.
    if (!isUtf8(xml))
        return false;
    PartReader r(xml);
    Positions pos(xml);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            if (++depth == 1) {
                root->startTagEnd = pos.end(r);
                // The end of the tag comes first, as its beginning is searched backwards from
                // there.
                root->startTagBegin = pos.begin(root->startTagEnd);
                root->qualifiedName = r.qualifiedName().toUtf8();
                root->prefix = r.prefix().isEmpty() ? QByteArray() : r.prefix().toUtf8() + ':';
                root->name = r.name().toUtf8();
                if (root->startTagEnd < 0)
                    return false;
            } else if (depth == 2 && child) {
                if (!child(r, pos))
                    return false;
                // The visit has consumed the child's end tag, which this loop will therefore not
                // see, so the depth is taken back by hand.
                --depth;
            }
        } else if (r.isEndElement()) {
            if (--depth == 0) {
                const int end = pos.end(r);
                if (end < 0)
                    return false;
                // For a self-closing root the reader reports the end at the same offset as the
                // start tag. endTagBegin is then -1, and those who add children must open the tag
                // up first.
                root->endTagBegin = end == root->startTagEnd ? -1 : pos.begin(end);
            }
        }
    }
    // Also false when a DTD stopped the loop, since the reader is then not at its end, and when no
    // root was found.
    return !r.hasError() && r.atEnd() && root->startTagBegin >= 0;
}

// Skips the element the reader stands on, giving its byte range.
bool skipElement(QXmlStreamReader &r, Positions &pos, std::pair<int, int> *span)
{
    // Taken before skipping: the position only moves forward, so the start could not be found
    // afterwards. For a self-closing element both ends come from the same tag.
    const int begin = pos.begin(pos.end(r));
    r.skipCurrentElement();
    const int end = pos.end(r);
    *span = { begin, end };
    return begin >= 0 && end >= 0;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An attribute of a start tag the reader found well-formed: from the space
// before its name to the end of its value (quote excluded).
struct TagAttribute
{
    // For the tag text c r="B7" in its angle brackets, "r" gives begin 2 (the space), valueBegin 6
    // and valueEnd 8 (the closing quote). All three are offsets in the tag and stay -1 when the
    // attribute is missing.
    int begin = -1;
    int valueBegin = -1;
    int valueEnd = -1;
};

// Splits only at XML's own white space, as names may hold any other letter.
TagAttribute findAttribute(const QByteArray &tag, const QByteArray &name)
{
    // Walks attribute by attribute rather than searching for the name, so the same letters inside
    // a value, or at the end of a longer name, do not match. Looking for "ref" passes over
    // "x:ref", as the whole qualified name is compared.
    const int n = tag.size();
    int i = 1;
    while (i < n && !isXmlSpace(tag[i]) && tag[i] != '>' && tag[i] != '/')
        ++i;
    for (;;) {
        const int begin = i;
        while (i < n && isXmlSpace(tag[i]))
            ++i;
        if (i >= n || tag[i] == '>' || tag[i] == '/')
            return TagAttribute();
        const int nameBegin = i;
        while (i < n && !isXmlSpace(tag[i]) && tag[i] != '=')
            ++i;
        const int nameEnd = i;
        while (i < n && isXmlSpace(tag[i]))
            ++i;
        if (i >= n || tag[i] != '=')
            return TagAttribute();
        ++i;
        while (i < n && isXmlSpace(tag[i]))
            ++i;
        if (i >= n || (tag[i] != '"' && tag[i] != '\''))
            return TagAttribute();
        // The value runs to the same kind of quote that opened it, so the other quote, a "/" or a
        // ">" inside it does not end it.
        const char quote = tag[i];
        const int valueBegin = ++i;
        while (i < n && tag[i] != quote)
            ++i;
        if (i >= n)
            return TagAttribute();
        if (tag.mid(nameBegin, nameEnd - nameBegin) == name)
            return TagAttribute { begin, valueBegin, i };
        ++i;
    }
}

// Removes from the space before the name through the closing quote, so no double space is left and
// the attributes around it stay separated. A tag without the attribute comes back unchanged.
QByteArray withoutAttribute(QByteArray tag, const char *name)
{
    const TagAttribute a = findAttribute(tag, name);
    if (a.begin >= 0)
        tag.remove(a.begin, a.valueEnd + 1 - a.begin);
    return tag;
}

// Fills the buffer from its end, as the digits come out lowest first. 24 bytes hold a sign and the
// longest 64-bit number, and the do loop writes "0" for zero.
void appendNumber(QByteArray &out, qint64 n)
{
    char buf[24];
    int i = sizeof buf;
    const bool negative = n < 0;
    quint64 u = negative ? quint64(-n) : quint64(n);
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        buf[--i] = '-';
    out.append(buf + i, int(sizeof buf) - i);
}

// Column letters count from 1 and have no zero digit, hence the minus 1 in both steps. 28 gives
// (27 % 26) = 1, "B", then 27 / 26 = 1, "A": together "AB". A column below 1 appends nothing.
void appendColumn(QByteArray &out, int column)
{
    char buf[4];
    int i = sizeof buf;
    while (column > 0) {
        const int d = (column - 1) % 26;
        buf[--i] = char('A' + d);
        column = (column - 1) / 26;
    }
    out.append(buf + i, int(sizeof buf) - i);
}

// Column number from the letters at the start of a reference such as "AB12";
// 0 when there are none or too many.
int columnOf(const QStringRef &ref)
{
    int column = 0;
    int letters = 0;
    for (const QChar ch : ref) {
        if (ch < QLatin1Char('A') || ch > QLatin1Char('Z'))
            break;
        column = column * 26 + (ch.unicode() - 'A' + 1);
        if (++letters > 3)
            return 0;
    }
    return column <= maxColumn ? column : 0;
}

} // namespace

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part name gives "_rels/.rels",
// the relationships of the package itself.
QString relationshipsPartOf(const QString &part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

// Turns a relationship target into a part name without a leading slash. From
// "xl/worksheets/sheet1.xml" the target "../sharedStrings.xml" gives "xl/sharedStrings.xml", while
// a target that starts with "/" counts from the package root.
static QString resolvePart(const QString &sourcePart, const QString &target)
{
    const QString t = QUrl::fromPercentEncoding(target.toUtf8());
    QString path;
    if (t.startsWith(QLatin1Char('/')))
        path = t.mid(1);
    else
        path = sourcePart.left(sourcePart.lastIndexOf(QLatin1Char('/')) + 1) + t;
    QStringList parts;
    for (const QString &seg : path.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            // A target that climbs above the package root names no part, so the result is empty.
            if (parts.isEmpty())
                return QString();
            parts.removeLast();
        } else {
            parts << seg;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Appends to out as it reads, so out may already hold entries when the result is false. Look at
// the result before using them.
bool parseRelationships(const QByteArray &xml, const QString &sourcePart, QVector<Relationship> *out)
{
    PartReader r(xml);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            ++depth;
            if (depth == 2 && r.name() == QLatin1String("Relationship")) {
                const auto a = r.attributes();
                // An external target is an address and not a part of the package. Leaving the
                // branch early keeps the depth right, because the end tag still arrives and takes
                // it down.
                if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                    continue;
                Relationship rel;
                rel.id = a.value(QLatin1String("Id")).toString();
                const QString type = a.value(QLatin1String("Type")).toString();
                // Only the last segment of the type is kept, such as "worksheet", so the same kind
                // written under different namespace addresses compares equal. A type without a
                // slash is kept whole.
                rel.type = type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
                rel.target = resolvePart(sourcePart, a.value(QLatin1String("Target")).toString());
                out->append(rel);
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    return !r.hasError() && r.atEnd();
}

bool parseWorkbook(const QByteArray &xml, WorkbookInfo *out)
{
    PartReader r(xml);
    // The names of the open elements, root first. Checking both length and names means an element
    // counts only at its proper place and not when the same name appears deeper, for example in an
    // extension.
    QVector<QString> path;
    bool firstView = true;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            path.append(r.name().toString());
            if (path.size() == 2 && path.at(1) == QLatin1String("workbookPr")) {
                out->date1904 = isTrue(r.attributes().value(QLatin1String("date1904")));
            } else if (path.size() == 3 && path.at(1) == QLatin1String("bookViews")
                && path.at(2) == QLatin1String("workbookView") && firstView) {
                // A workbook may have several windows; the first one decides the active sheet.
                firstView = false;
                bool ok = false;
                const int tab = r.attributes().value(QLatin1String("activeTab")).toInt(&ok);
                // A missing or unreadable activeTab means the first sheet. The number is not
                // checked against the sheets here, which may not have been read yet, so the caller
                // has to do that.
                out->activeTab = ok ? tab : 0;
            } else if (path.size() == 3 && path.at(1) == QLatin1String("sheets")
                && path.at(2) == QLatin1String("sheet")) {
                QString id;
                for (const QXmlStreamAttribute &a : r.attributes()) {
                    // The relationship id is told apart by having a namespace, not by its prefix,
                    // because a file may bind any prefix to it.
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        id = a.value().toString();
                }
                // Added even when no id was found, so that the position in this list stays the
                // sheet's position and activeTab can index it.
                out->sheetIds.append(id);
            }
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    return !r.hasError() && r.atEnd();
}

// Decides from the format whether a number is shown as a date, a time or both. A code takes
// precedence; without one the id is looked up among the built-in formats, and any other id is a
// plain number.
DateKind dateKindOfFormat(int numFmtId, const QString &code)
{
    if (code.isEmpty()) {
        if (numFmtId >= 14 && numFmtId <= 17)
            return DateKind::Date;
        if ((numFmtId >= 18 && numFmtId <= 21) || (numFmtId >= 45 && numFmtId <= 47))
            return DateKind::Time;
        if (numFmtId == 22)
            return DateKind::DateTime;
        return DateKind::None;
    }
    bool date = false;
    bool time = false;
    // Needed to tell months from minutes. In "yyyy-mm-dd hh:mm" the first "mm" follows "y" and
    // comes before "d", so it is the month; the second follows "h", so it is minutes.
    QChar previous; // the last date or time letter seen
    const int n = code.size();
    for (int i = 0; i < n; ++i) {
        const QChar ch = code.at(i).toLower();
        if (ch == QLatin1Char('"')) {
            // Quoted text is shown as it stands, so its letters say nothing about dates. With no
            // closing quote the rest of the code is skipped.
            const int close = code.indexOf(QLatin1Char('"'), i + 1);
            i = close < 0 ? n : close;
        } else if (ch == QLatin1Char('[')) {
            // Brackets also hold colours, conditions and locales, such as [Red], whose "d" must
            // not count as a day. Only the elapsed time forms count, and the bracket is skipped
            // either way.
            const int close = code.indexOf(QLatin1Char(']'), i + 1);
            const QString inside = code.mid(i + 1, (close < 0 ? n : close) - i - 1).toLower();
            // Elapsed time: [h], [mm], [ss]
            static const QRegularExpression elapsed(QStringLiteral("^(h+|m+|s+)$"));
            if (elapsed.match(inside).hasMatch()) {
                time = true;
                previous = inside.at(0);
            }
            i = close < 0 ? n : close;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            // The character after these is shown, used as a width or repeated, so it is skipped
            // without being read as a date letter.
            ++i;
        } else if (ch == QLatin1Char('y') || ch == QLatin1Char('d')) {
            date = true;
            previous = ch;
        } else if (ch == QLatin1Char('h') || ch == QLatin1Char('s')) {
            time = true;
            previous = ch;
        } else if (ch == QLatin1Char('m')) {
            // Minutes right after hours or right before seconds; months otherwise.
            int j = i;
            while (j < n && code.at(j).toLower() == QLatin1Char('m'))
                ++j;
            // Separators between the month or minute letters and the next date letter are passed
            // over, so "mm:ss" finds the "s" and counts as minutes although no hour came before.
            int k = j;
            while (k < n && !QStringLiteral("ymdhs").contains(code.at(k).toLower()))
                ++k;
            const bool minutes
                = previous == QLatin1Char('h') || (k < n && code.at(k).toLower() == QLatin1Char('s'));
            (minutes ? time : date) = true;
            // Minutes are remembered as "n", a letter no branch compares with, so a later "m" is
            // not taken for minutes merely because minutes came before it.
            previous = minutes ? QLatin1Char('n') : QLatin1Char('m');
            // The whole run of "m" has been judged as one; the loop's own step then lands on the
            // character after it.
            i = j - 1;
        } else if (code.midRef(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0
            || code.midRef(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            time = true;
            // Consumes the whole marker, 5 or 3 characters together with the loop's step.
            // Otherwise the "m" in "am/pm" would be judged as a month and turn a time into a date
            // with time.
            i += code.midRef(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0 ? 4 : 2;
        }
    }
    if (date && time)
        return DateKind::DateTime;
    if (date)
        return DateKind::Date;
    return time ? DateKind::Time : DateKind::None;
}

// Adds one DateKind for each xf of cellXfs in document order, so a cell's style number is the
// index into out. Named styles live under another element and are not mixed in.
bool parseStyles(const QByteArray &xml, QVector<DateKind> *out)
{
    PartReader r(xml);
    QVector<QString> path;
    // Formats are matched to codes only after the whole part is read, so the result does not
    // depend on which of the two lists comes first. An id without a code gives an empty one, which
    // dateKindOfFormat treats as built-in.
    QHash<int, QString> codes;
    QVector<int> xfFormats;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            path.append(r.name().toString());
            if (path.size() != 3)
                continue;
            const auto a = r.attributes();
            if (path.at(1) == QLatin1String("numFmts") && path.at(2) == QLatin1String("numFmt"))
                codes.insert(a.value(QLatin1String("numFmtId")).toInt(),
                    a.value(QLatin1String("formatCode")).toString());
            else if (path.at(1) == QLatin1String("cellXfs") && path.at(2) == QLatin1String("xf"))
                xfFormats.append(a.value(QLatin1String("numFmtId")).toInt());
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    for (const int id : xfFormats)
        out->append(dateKindOfFormat(id, codes.value(id)));
    return !r.hasError() && r.atEnd();
}

QVariant serialToVariant(double serial, DateKind kind, bool date1904)
{
    // A negative, infinite or too large serial has no date, so the number itself comes back as a
    // double, as it does for DateKind::None.
    constexpr qint64 msPerDay = 86400000;
    // 9999-12-31 is the last day a sheet can show.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return serial;
    // Rounded to whole milliseconds before it is split into day and time, so a fraction just below
    // 1 carries into the next day instead of giving a time past the end of the day. 1.5 gives
    // 129600000: day 1 and 43200000 ms, which is 12:00.
    const qint64 ms = std::llround(serial * msPerDay);
    qint64 days = ms / msPerDay;
    const int msOfDay = int(ms % msPerDay);
    QDate date;
    if (date1904) {
        // In the 1904 system day 0 is 1 January 1904 itself, and no leap day has to be corrected.
        date = QDate(1904, 1, 1).addDays(days);
    } else {
        // The 1900 system counts a 29 February 1900 that never was.
        if (days > 0 && days < 60)
            ++days;
        // Counting from 30 December 1899 is right from day 61 on, which is 1 March 1900. Days 1 to
        // 59 need the extra day: serial 1 becomes 2 and gives 1 January 1900. Serial 60, the day
        // that never was, falls on 28 February like 59.
        date = QDate(1899, 12, 30).addDays(days);
    }
    const QTime time = QTime::fromMSecsSinceStartOfDay(msOfDay);
    switch (kind) {
    case DateKind::Date:
        return date;
    case DateKind::Time:
        return time;
    case DateKind::DateTime:
        return QDateTime(date, time);
    case DateKind::None:
        break;
    }
    return serial;
}

static int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Recognises the seven characters "_xHHHH_", with a small "x" and hex digits in either case. The
// length test comes first, so i may lie at or past the end of the text, as decodeEscapes relies on
// for the second half of a pair.
static bool isEscapeAt(const QChar *p, int i, int n)
{
    if (i + 6 >= n || p[i] != QLatin1Char('_') || p[i + 1] != QLatin1Char('x')
        || p[i + 6] != QLatin1Char('_'))
        return false;
    for (int k = 2; k < 6; ++k)
        if (hexValue(p[i + k]) < 0)
            return false;
    return true;
}

// Only to be called where isEscapeAt holds, since hexValue gives -1 for other characters.
// "_x0041_" gives 65.
static int escapeValue(const QChar *p, int i)
{
    int v = 0;
    for (int k = 2; k < 6; ++k)
        v = v * 16 + hexValue(p[i + k]);
    return v;
}

// Undoes the escapes in one pass and does not look at its own output again. "_x005F_x0041_"
// therefore becomes the text "_x0041_" and not "A", which is how a text that merely looks like an
// escape survives.
QString decodeEscapes(const QString &text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const QChar *p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        if (!isEscapeAt(p, i, n)) {
            out.append(p[i]);
            continue;
        }
        const int v = escapeValue(p, i);
        // A character outside the 16-bit range is written as two escapes in a row, 14 characters
        // in all, and is accepted only as a complete pair.
        if (QChar::isHighSurrogate(uint(v)) && isEscapeAt(p, i + 7, n)
            && QChar::isLowSurrogate(uint(escapeValue(p, i + 7)))) {
            out.append(QChar(ushort(v))).append(QChar(ushort(escapeValue(p, i + 7))));
            // One less than the length consumed, as the loop adds the last step; the same goes for
            // the 6 below.
            i += 13;
        } else if (v == 0 || QChar::isSurrogate(uint(v))) {
            // No character a text can hold: the escape stays as written.
            out.append(p + i, 7);
            i += 6;
        } else {
            out.append(QChar(ushort(v)));
            i += 6;
        }
    }
    return out;
}

// Appends text as UTF-8 for the content of an element, the inverse of decodeEscapes. Quotes are
// left alone, so the result does not fit inside an attribute value.
void appendEscaped(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QChar *p = text.constData();
    const int n = text.size();
    // Seven bytes per unit at most ("_x0007_"); written through a pointer,
    // as this runs once per cell text.
    const int start = out.size();
    out.resize(start + 7 * n);
    // The pointer stays good only while out is not resized, so nothing in the loop may append to
    // out itself.
    char *o = out.data() + start;
    auto put = [&o](const char *s, int len) {
        memcpy(o, s, size_t(len));
        o += len;
    };
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c < 0x80) {
            if (c == '&')
                put("&amp;", 5);
            else if (c == '<')
                put("&lt;", 4);
            else if (c == '>')
                put("&gt;", 4);
            else if ((c < 0x20 && c != '\t' && c != '\n') || (c == '_' && isEscapeAt(p, i, n))) {
                // Only codes below 0x80 get here, so the first two digits are always 00. An
                // underscore that starts something like "_x0041_" goes out as "_x005F_", or
                // reading it back would give "A". A raw "\r" would be turned into "\n" by any XML
                // reader.
                const char e[] = { '_', 'x', '0', '0', hex[c >> 4], hex[c & 15], '_' }; // "\r" too
                put(e, 7);
            } else
                *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
            // Takes the second half of the pair as well, so the loop moves on two units for these
            // four bytes.
            const uint cp = QChar::surrogateToUcs4(c, p[++i].unicode());
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(c) || c >= 0xFFFE) {
            // No character in UTF-8 or XML: kept as its escape.
            const char e[]
                = { '_', 'x', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15], '_' };
            put(e, 7);
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    // Cuts off the part of the reserve that was not used.
    out.resize(int(o - out.constData()));
}

// Keeps the byte range of each item and decodes none of them; at() does that for the one asked
// for. Returns an empty string on success and a message otherwise. Ranges are added to those
// already there, so call it on a fresh object.
QString SharedStrings::parse(const QByteArray &xml)
{
    const bool read = locateRoot(xml, &m_root, [this](QXmlStreamReader &r, Positions &pos) {
        if (r.name() != QLatin1String("si")) {
            r.skipCurrentElement();
            return true;
        }
        std::pair<int, int> span;
        if (!skipElement(r, pos, &span))
            return false;
        m_spans.push_back(span);
        return true;
    });
    if (!read || m_root.name != "sst")
        return QStringLiteral("таблица строк книги повреждена");
    // Set only after everything was read. An empty m_xml tells save() that there is no table to
    // extend.
    m_xml = xml;
    return QString();
}

// Indexes first cover the items of the file, then the added texts: with 10 items in the file, 11
// is m_added[1]. The index must not be negative or past the end; Sheet::parse checks the ones it
// reads from cells.
QString SharedStrings::at(int i) const
{
    if (i >= int(m_spans.size()))
        return m_added.at(i - int(m_spans.size()));
    const auto &span = m_spans[size_t(i)];
    // Reads the item in place, without copying its bytes. Prefixes are declared on the root,
    // outside the range, so namespaces are off. The text is decoded anew at each call.
    PartReader r(QByteArray::fromRawData(m_xml.constData() + span.first, span.second - span.first), false);
    while (nextToken(r) && !r.isStartElement()) { }
    return r.isStartElement() ? readItemText(r, nullptr) : QString();
}

// Returns the index of a text, adding it when it was not interned before. parse() does not put the
// file's own items into the lookup, so a text equal to one of them still gets an entry of its own.
int SharedStrings::intern(const QString &text)
{
    const auto it = m_plain.constFind(text);
    if (it != m_plain.constEnd())
        return *it;
    // Taken before the append, so it is the place the new text is about to get.
    const int index = size();
    m_added.append(text);
    m_plain.insert(text, index);
    return index;
}

// Builds the whole part: the original bytes with the new items placed after the last old one. Old
// indexes therefore stay valid, and cells that were not touched need no change.
QByteArray SharedStrings::save() const
{
    const QByteArray p = m_root.prefix;
    QByteArray items;
    for (const QString &text : m_added) {
        items.append('<').append(p).append("si><").append(p).append('t');
        // Without this attribute a reader may drop white space at the ends of the text. The empty
        // text is tested first because it has no front or back.
        if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
            items.append(" xml:space=\"preserve\"");
        items.append('>');
        appendEscaped(items, text);
        items.append("</").append(p).append("t></").append(p).append("si>");
    }
    QByteArray count = " uniqueCount=\"";
    appendNumber(count, size());
    count.append('"');
    if (m_xml.isEmpty()) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
            + count + '>' + items + "</sst>";
    }
    QByteArray tag = m_xml.mid(m_root.startTagBegin, m_root.startTagEnd - m_root.startTagBegin);
    // Both counts would be out of date. uniqueCount is written again from size(); the total number
    // of uses is not tracked here, so that attribute is left off.
    tag = withoutAttribute(withoutAttribute(tag, "count"), "uniqueCount");
    const bool selfClosing = m_root.endTagBegin < 0;
    // Takes off "/>" or ">" so the count can be added before the tag is closed again. A
    // self-closing table has no end tag to insert before, so one is written after the items.
    tag.chop(selfClosing ? 2 : 1);
    QByteArray out = m_xml.left(m_root.startTagBegin);
    out.append(tag).append(count).append('>');
    if (selfClosing) {
        out.append(items).append("</").append(m_root.qualifiedName).append('>');
        out.append(m_xml.mid(m_root.startTagEnd));
    } else {
        out.append(m_xml.mid(m_root.startTagEnd, m_root.endTagBegin - m_root.startTagEnd));
        out.append(items);
        out.append(m_xml.mid(m_root.endTagBegin));
    }
    return out;
}

// A cell's own reference, such as "B7"; false unless it is one.
static bool parseCellRef(const QStringRef &ref, int *row, int *column)
{
    const int n = ref.size();
    int i = 0;
    int c = 0;
    while (i < n && i < 4 && ref.at(i) >= QLatin1Char('A') && ref.at(i) <= QLatin1Char('Z'))
        c = c * 26 + (ref.at(i++).unicode() - 'A' + 1);
    // The loop above reads up to four letters so that a fourth one shows up here and is refused.
    // "$" and small letters are refused too, as is a reference with no row or with a leading zero.
    if (i == 0 || i > 3 || i == n || ref.at(i) == QLatin1Char('0') || c > maxColumn)
        return false;
    // The limit is also tested before each further digit, so a long row of digits stops early
    // instead of overflowing. "B7" ends with column 2 and row 7; the outputs are written only on
    // success.
    qint64 r = 0;
    for (; i < n; ++i) {
        if (ref.at(i) < QLatin1Char('0') || ref.at(i) > QLatin1Char('9') || r > maxRow)
            return false;
        r = r * 10 + (ref.at(i).unicode() - '0');
    }
    if (r > maxRow)
        return false;
    *row = int(r);
    *column = c;
    return true;
}

// The row in the upper 32 bits, the column in the lower. Real columns start at 1, which leaves
// column 0 free for the row marks of ownFormulas.
static quint64 cellKey(int row, int column)
{
    return quint64(row) << 32 | quint32(column);
}

// Reads the structure of the sheet: for each row and cell its place, style, kind and byte range,
// but no values except shared string indexes. Returns an empty string on success and a message
// otherwise. Anything that can't be placed for certain fails the whole sheet, because a guess here
// could later be saved over the user's data.
QString Sheet::parse(const QByteArray &xml, int sharedStringCount)
{
    const QString malformed = QStringLiteral("лист книги повреждён");
    if (!isUtf8(xml))
        return malformed;
    m_xml = xml;
    // Reads from the member and not the argument, so the recorded offsets refer to the bytes this
    // object keeps.
    PartReader r(m_xml);
    Positions pos(m_xml);
    int depth = 0;
    int cells = 0;
    int dataBegin = -1;
    bool inData = false;
    bool seenData = false;
    bool sorted = true;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            ++depth;
            const QStringRef name = r.name();
            if (depth == 1) {
                if (name != QLatin1String("worksheet"))
                    return malformed;
            } else if (depth == 2 && name == QLatin1String("dimension")) {
                const int end = pos.end(r);
                const int begin = pos.begin(end);
                if (end < 0 || begin < 0)
                    return malformed;
                // Only the range of the value is kept, so that it alone can be replaced. The flag
                // false tells it apart from the range of the whole sheetData element, which is
                // recorded with true.
                const TagAttribute ref = findAttribute(m_xml.mid(begin, end - begin), "ref");
                if (ref.begin >= 0)
                    m_spans.push_back({ begin + ref.valueBegin, begin + ref.valueEnd, false });
            } else if (depth == 2 && name == QLatin1String("sheetData")) {
                if (seenData)
                    return malformed;
                seenData = inData = true;
                const int end = pos.end(r);
                dataBegin = pos.begin(end);
                if (end < 0 || dataBegin < 0)
                    return malformed;
                m_dataName = r.qualifiedName().toUtf8();
                // New rows and cells are written with this prefix, so they belong to the same
                // namespace as the ones beside them.
                m_prefix = r.prefix().isEmpty() ? QByteArray() : r.prefix().toUtf8() + ':';
            } else if (inData && depth == 3 && name == QLatin1String("row")) {
                Row row;
                const QStringRef number = r.attributes().value(QLatin1String("r"));
                bool ok = true;
                // A row without a number follows the previous one, and the first such row is 1.
                // After row 4 it would be row 5.
                row.number
                    = number.isEmpty() ? (m_rows.empty() ? 1 : m_rows.back().number + 1) : number.toInt(&ok);
                if (!ok || row.number < 1 || row.number > maxRow)
                    return malformed;
                // Rows normally come in order and then need no sorting. An equal number also
                // clears the flag, so that the check at the end finds the duplicate.
                if (!m_rows.empty() && m_rows.back().number >= row.number)
                    sorted = false;
                row.tagEnd = pos.end(r);
                row.tagBegin = pos.begin(row.tagEnd);
                if (row.tagEnd < 0 || row.tagBegin < 0)
                    return malformed;
                m_rows.push_back(std::move(row));
            } else if (inData && depth == 4 && name == QLatin1String("c")) {
                if (++cells > maxCells)
                    return QStringLiteral("на листе больше %1 ячеек").arg(maxCells);
                // A row is always open here: other elements at depth 3 are skipped whole further
                // down, so nothing inside them reaches depth 4.
                Row &row = m_rows.back();
                Cell cell;
                const auto a = r.attributes();
                const QStringRef ref = a.value(QLatin1String("r"));
                if (ref.isEmpty()) {
                    // A cell without a reference stands right after the one before it, or in
                    // column 1. After "C4" it is column 4.
                    cell.column = row.cells.empty() ? 1 : row.cells.back().column + 1;
                } else {
                    int refRow = 0;
                    if (!parseCellRef(ref, &refRow, &cell.column))
                        return malformed;
                    // Which of the two places is meant cannot be told.
                    if (refRow != row.number)
                        return QStringLiteral("ячейка %1 записана в строке %2").arg(ref).arg(row.number);
                }
                if (cell.column > maxColumn)
                    return malformed;
                if (!row.cells.empty() && row.cells.back().column >= cell.column)
                    sorted = false;
                const QStringRef style = a.value(QLatin1String("s"));
                if (!style.isEmpty()) {
                    bool ok = false;
                    cell.style = style.toInt(&ok);
                    if (!ok || cell.style < 0)
                        return malformed;
                }
                const QStringRef type = a.value(QLatin1String("t"));
                const bool shared = type == QLatin1String("s");
                // Taken now, while the reader is still on the start tag; the children read below
                // move the position past it.
                cell.rawBegin = pos.begin(pos.end(r));
                if (cell.rawBegin < 0)
                    return malformed;
                QString index;
                bool hasValue = false;
                bool hasInline = false;
                // The cell's children, each read whole; values are read when asked for.
                while (nextToken(r) && !r.isEndElement()) {
                    if (!r.isStartElement())
                        continue;
                    if (r.name() == QLatin1String("v")) {
                        hasValue = true;
                        if (shared)
                            index = r.readElementText(QXmlStreamReader::SkipChildElements);
                        else
                            r.skipCurrentElement();
                    } else if (r.name() == QLatin1String("is")) {
                        hasInline = true;
                        r.skipCurrentElement();
                    } else if (r.name() == QLatin1String("f")) {
                        const auto fa = r.attributes();
                        // A shared formula keeps its text in one cell, the one that has "ref"; the
                        // others only name the group. Both kinds are marked because writing over
                        // the first one takes the text away from the rest.
                        if (fa.value(QLatin1String("t")) != QLatin1String("shared"))
                            cell.formula = FormulaKind::Own;
                        else if (fa.hasAttribute(QLatin1String("ref")))
                            cell.formula = FormulaKind::SharedMaster;
                        else
                            cell.formula = FormulaKind::SharedDependent;
                        r.skipCurrentElement();
                    } else {
                        r.skipCurrentElement();
                    }
                }
                if (r.hasError())
                    return malformed;
                // The children were each read to their end, so the first end tag the loop met is
                // the cell's own.
                cell.rawEnd = pos.end(r);
                if (cell.rawEnd < 0)
                    return malformed;
                if (shared) {
                    bool ok = false;
                    cell.value = index.toInt(&ok);
                    // The index must exist in the table, as SharedStrings::at does not check it. A
                    // shared cell without a value is refused as well.
                    if (!hasValue || !ok || cell.value < 0 || cell.value >= sharedStringCount)
                        return malformed;
                    cell.kind = CellKind::Shared;
                } else {
                    if (type == QLatin1String("inlineStr")) {
                        // An inline string has its text in "is" and not in "v", so that element
                        // decides whether there is a value.
                        hasValue = hasInline;
                        cell.kind = CellKind::Text;
                    } else if (type == QLatin1String("b")) {
                        cell.kind = CellKind::Bool;
                    } else if (type == QLatin1String("e")) {
                        cell.kind = CellKind::Error;
                    } else if (type == QLatin1String("d")) {
                        cell.kind = CellKind::IsoDate;
                    } else if (type == QLatin1String("str")) {
                        cell.kind = CellKind::Text;
                    } else {
                        cell.kind = CellKind::Number;
                    }
                    if (!hasValue && cell.formula != FormulaKind::None)
                        cell.kind = CellKind::Text; // a formula never calculated: empty text
                    else if (!hasValue)
                        cell.kind = CellKind::Blank;
                }
                row.cells.push_back(cell);
                // The end tag of the cell was consumed above and will not reach the branch that
                // lowers the depth.
                --depth;
            } else if (depth >= 3) {
                // Whatever is not known at this depth is passed over whole, with the depth
                // restored because its end tag is consumed too. Its bytes stay in m_xml.
                r.skipCurrentElement();
                --depth;
            }
        } else if (r.isEndElement()) {
            // Only rows get to this point at depth 3, so the last row in the list is the one that
            // ends here.
            if (inData && depth == 3) {
                m_rows.back().rawEnd = pos.end(r);
                if (m_rows.back().rawEnd < 0)
                    return malformed;
            } else if (inData && depth == 2) {
                inData = false;
                const int dataEnd = pos.end(r);
                if (dataEnd < 0)
                    return malformed;
                m_spans.push_back({ dataBegin, dataEnd, true });
            }
            --depth;
        }
    }
    if (r.hasError() || !r.atEnd() || !seenData)
        return malformed;
    if (!sorted) {
        // find() and place() search by halves and need rows and cells in ascending order. Of two
        // rows with one number, or two cells in one column, it can't be told which one counts, so
        // both cases are refused.
        std::stable_sort(
            m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) { return a.number < b.number; });
        for (size_t i = 0; i < m_rows.size(); ++i) {
            Row &row = m_rows[i];
            if (i > 0 && m_rows[i - 1].number == row.number)
                return malformed;
            auto byColumn = [](const Cell &a, const Cell &b) { return a.column < b.column; };
            if (!std::is_sorted(row.cells.begin(), row.cells.end(), byColumn)) {
                std::stable_sort(row.cells.begin(), row.cells.end(), byColumn);
                // The bytes of this row still have the old order, so it has to be written anew.
                row.changed = true;
            }
            for (size_t k = 1; k < row.cells.size(); ++k)
                if (row.cells[k - 1].column == row.cells[k].column)
                    return malformed;
        }
    }
    return QString();
}

// The child of a cell read on its own: its byte range in the cell and, for a
// formula, its text and group.
struct CellChild
{
    // Offsets from the start of the cell, not of the sheet; -1 when the cell has no such child.
    // group is the "si" number of a shared formula, or -1 without a readable one.
    int begin = -1;
    int end = -1;
    QString text;
    int group = -1;
};

static CellChild cellChild(const QByteArray &raw, const char *name)
{
    CellChild child;
    PartReader r(raw, false);
    Positions pos(raw);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            if (++depth == 2 && localName(r) == QLatin1String(name)) {
                child.begin = pos.begin(pos.end(r));
                bool ok = false;
                child.group = r.attributes().value(QLatin1String("si")).toInt(&ok);
                if (!ok)
                    child.group = -1;
                child.text = r.readElementText(QXmlStreamReader::SkipChildElements);
                child.end = pos.end(r);
                return child;
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    return CellChild();
}

// Reads a value on demand from the bytes of the cell. A cell that place() has handed out has no
// bytes any more and gives a null string here. For a shared cell the result is the index as text,
// not the string it stands for.
QString Sheet::text(const Cell &cell) const
{
    if (cell.rawBegin < 0)
        return QString();
    const QByteArray raw
        = QByteArray::fromRawData(m_xml.constData() + cell.rawBegin, cell.rawEnd - cell.rawBegin);
    PartReader r(raw, false);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            if (++depth != 2)
                continue;
            if (localName(r) == QLatin1String("is"))
                return readItemText(r, nullptr);
            if (localName(r) == QLatin1String("v")) {
                const QString v = r.readElementText(QXmlStreamReader::SkipChildElements);
                // Text from a formula may hold escapes; numbers and other kinds are returned as
                // written. Inline strings come from readItemText, which has decoded them.
                return cell.kind == CellKind::Text ? decodeEscapes(v) : v;
            }
            // Passes over the formula that usually stands before the value, so the formula itself
            // is never returned.
            r.skipCurrentElement();
            --depth;
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    return QString();
}

static auto rowBefore = [](const Row &row, int number) { return row.number < number; };
static auto cellBefore = [](const Cell &cell, int column) { return cell.column < column; };

// Two searches by halves, first the row and then the column, relying on the order parse() and
// place() keep. The pointer is good only until the next place(), which may move cells in memory.
const Cell *Sheet::find(int row, int column) const
{
    const auto r = std::lower_bound(m_rows.begin(), m_rows.end(), row, rowBefore);
    if (r == m_rows.end() || r->number != row)
        return nullptr;
    const auto c = std::lower_bound(r->cells.begin(), r->cells.end(), column, cellBefore);
    if (c == r->cells.end() || c->column != column)
        return nullptr;
    return &*c;
}

// The item with that key in a vector kept in key order, inserted when missing;
// writing row after row and cell after cell only ever appends.
template<typename T> static T &orderedSlot(std::vector<T> &items, int key, int T::*field)
{
    auto it = items.end();
    // A key above the last one goes straight to the end. Otherwise some item is at or above the
    // key, so the search can't return the end and reading *it is allowed. With keys 1, 3, 5 the
    // key 4 goes in before 5, and 3 is returned as it is.
    if (!items.empty() && items.back().*field >= key) {
        it = std::lower_bound(
            items.begin(), items.end(), key, [field](const T &t, int k) { return t.*field < k; });
        if ((*it).*field == key)
            return *it;
    }
    it = items.insert(it, T());
    (*it).*field = key;
    return *it;
}

// Returns the cell at a place, made when missing, ready to be written over. The caller has to set
// its value to a shared string index, which is what writeRow writes; the style is left as it was.
// The reference holds only until the next call.
Cell &Sheet::place(int row, int column)
{
    m_changed = true;
    Row &target = orderedSlot(m_rows, row, &Row::number);
    target.changed = true;
    Cell &cell = orderedSlot(target.cells, column, &Cell::column);
    if (cell.formula != FormulaKind::None) {
        m_overwroteFormula = true;
        if (cell.formula == FormulaKind::SharedMaster) {
            // The formula text has to be saved before the byte range is cleared below, because the
            // other cells of the group have no copy of it. ownFormulas works from this record.
            const CellChild f = cellChild(
                QByteArray::fromRawData(m_xml.constData() + cell.rawBegin, cell.rawEnd - cell.rawBegin), "f");
            if (f.group >= 0 && !m_lostMasters.contains(f.group))
                m_lostMasters.insert(f.group, Master { row, column, f.text });
        }
        cell.formula = FormulaKind::None;
    }
    // Without a byte range the cell no longer counts as original, so writeRow builds it from its
    // fields instead of copying the old bytes.
    cell.rawBegin = cell.rawEnd = -1;
    return cell;
}

// The cells of groups whose master was written over, each with the formula
// of its own place; a key with column 0 marks their rows.
QHash<quint64, QByteArray> Sheet::ownFormulas() const
{
    QHash<quint64, QByteArray> own;
    if (m_lostMasters.isEmpty())
        return own;
    for (const Row &row : m_rows) {
        for (const Cell &cell : row.cells) {
            // Cells of the group that were written over themselves no longer have a formula and
            // need none.
            if (cell.formula != FormulaKind::SharedDependent || cell.rawBegin < 0)
                continue;
            const QByteArray raw
                = QByteArray::fromRawData(m_xml.constData() + cell.rawBegin, cell.rawEnd - cell.rawBegin);
            const CellChild f = cellChild(raw, "f");
            const auto master = m_lostMasters.constFind(f.group);
            if (f.begin < 0 || master == m_lostMasters.constEnd())
                continue;
            // The formula moves by the distance from the old master. If B2 held A2*2, the cell B5
            // is three rows down and gets A5*2.
            const QString formula
                = translateFormula(master->formula, row.number - master->row, cell.column - master->column);
            // Only the formula element is replaced; the start tag before it and the cached value
            // after it are copied. The new element has no group, so it stands without the lost
            // master.
            QByteArray bytes(raw.constData(), f.begin);
            bytes.append('<').append(m_prefix).append("f>").append(formula.toHtmlEscaped().toUtf8());
            bytes.append("</").append(m_prefix).append("f>");
            bytes.append(raw.constData() + f.end, raw.size() - f.end);
            own.insert(cellKey(row.number, cell.column), bytes);
            own.insert(cellKey(row.number, 0), QByteArray());
        }
    }
    return own;
}

// Writes one whole row: cells with a byte range are copied or taken from own, the others are built
// from their fields. own is the result of ownFormulas; its row marks have column 0 and so match no
// cell here.
void Sheet::writeRow(QByteArray &out, const Row &row, const QHash<quint64, QByteArray> &own) const
{
    const QByteArray &p = m_prefix;
    if (row.tagBegin >= 0) {
        // The "spans" hint names the columns in use and may no longer be right once a cell was
        // added, so it is dropped. A self-closing tag loses its slash, because an end tag is
        // written below in any case.
        QByteArray tag = withoutAttribute(m_xml.mid(row.tagBegin, row.tagEnd - row.tagBegin), "spans");
        if (tag.endsWith("/>"))
            tag.remove(tag.size() - 2, 1);
        out.append(tag);
    } else {
        out.append('<').append(p).append("row r=\"");
        appendNumber(out, row.number);
        out.append("\">");
    }
    for (const Cell &cell : row.cells) {
        if (cell.rawBegin >= 0) {
            const auto it = own.isEmpty() ? own.constEnd() : own.constFind(cellKey(row.number, cell.column));
            if (it != own.constEnd())
                out.append(*it);
            else
                out.append(m_xml.constData() + cell.rawBegin, cell.rawEnd - cell.rawBegin);
            continue;
        }
        // Each number is followed by the quote that closes it, at the start of the next piece.
        // Column 2, row 7, style 3 and value 12 give a cell with r="B7" s="3" t="s" and 12 as its
        // value.
        out.append('<').append(p).append("c r=\"");
        appendColumn(out, cell.column);
        appendNumber(out, row.number);
        if (cell.style >= 0) {
            out.append("\" s=\"");
            appendNumber(out, cell.style);
        }
        out.append("\" t=\"s\"><").append(p).append("v>");
        appendNumber(out, cell.value);
        out.append("</").append(p).append("v></").append(p).append("c>");
    }
    out.append("</").append(p).append("row>");
}

// Characters that may continue a name or a number in a formula. translateFormula uses it to see
// that a reference stands alone and is not part of something longer.
static bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('\\');
}

static bool isLatinLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

static bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One part of a reference at i: "$" or not, then letters (a column) or digits
// (a row). Its value, or 0 when there is none.
static int referencePart(const QString &f, int *i, bool letters, bool *anchored)
{
    int k = *i;
    *anchored = k < f.size() && f.at(k) == QLatin1Char('$');
    if (*anchored)
        ++k;
    const int start = k;
    qint64 value = 0;
    // At most eight characters are read, which keeps the value within an int for digits. A longer
    // number leaves a digit behind, and the caller then refuses it because the reference does not
    // end there.
    while (k < f.size() && (letters ? isLatinLetter(f.at(k)) : isDigit(f.at(k))) && k - start < 8) {
        value = letters ? value * 26 + (f.at(k).toUpper().unicode() - 'A' + 1)
                        : value * 10 + (f.at(k).unicode() - '0');
        ++k;
    }
    // On failure *i stays where it was, so the caller can try another reading from the same place.
    if (k == start || (letters && k - start > 3) || (!letters && f.at(start) == QLatin1Char('0')))
        return 0;
    *i = k;
    return int(value);
}

// Rewrites a formula as if its cell moved by that many rows and columns. "$A1+B$2" moved by 3 rows
// and 1 column becomes "$A4+C$2": parts with "$" stay. Everything that is not a reference is
// copied unchanged.
QString translateFormula(const QString &f, int rows, int columns)
{
    const int n = f.size();
    QString out;
    out.reserve(n + 8);
    // A moved part, or -1 when it leaves the sheet.
    auto move = [](int value, bool anchored, int by, int limit) {
        if (anchored)
            return value;
        const qint64 moved = qint64(value) + by;
        return moved < 1 || moved > limit ? -1 : int(moved);
    };
    auto column = [](int c) {
        QString letters;
        for (; c > 0; c = (c - 1) / 26)
            letters.prepend(QChar('A' + (c - 1) % 26));
        return letters;
    };
    auto anchor = [](bool a) { return a ? QStringLiteral("$") : QString(); };
    int i = 0;
    while (i < n) {
        const QChar ch = f.at(i);
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            // A text or a quoted sheet name, with its quote doubled inside.
            int k = i + 1;
            while (k < n && (f.at(k) != ch || (k + 1 < n && f.at(k + 1) == ch)))
                k += f.at(k) == ch ? 2 : 1;
            // Includes the closing quote, or stops at the end when there is none.
            k = qMin(k + 1, n);
            out.append(f.midRef(i, k - i));
            i = k;
            continue;
        }
        // Brackets hold column names of a table or a workbook number, where something like "A1" is
        // not a cell. They may be nested, so the depth is counted and the whole piece is copied.
        if (ch == QLatin1Char('[')) {
            int depth = 0;
            int k = i;
            do {
                depth += f.at(k) == QLatin1Char('[') ? 1 : f.at(k) == QLatin1Char(']') ? -1 : 0;
                ++k;
            } while (k < n && depth > 0);
            out.append(f.midRef(i, k - i));
            i = k;
            continue;
        }
        // Keeps the tail of a longer name from being read as a reference: in "_A1" the underscore
        // is copied alone, and the "A" after it is not at a start.
        const bool atStart = i == 0 || !(isNameChar(f.at(i - 1)) || f.at(i - 1) == QLatin1Char('$'));
        if (atStart && (ch == QLatin1Char('$') || isLatinLetter(ch) || isDigit(ch))) {
            // A following "(" means a function, as in LOG10(, and "!" means a sheet name, as in
            // Q1!A1; neither is a cell although the letters and digits fit.
            auto ends = [&](int k) {
                return k >= n
                    || !(isNameChar(f.at(k)) || f.at(k) == QLatin1Char('(') || f.at(k) == QLatin1Char('!'));
            };
            bool a1 = false, a2 = false, a3 = false, a4 = false;
            // A cell: column letters, then the row.
            int k = i;
            const int c = referencePart(f, &k, true, &a1);
            const int r = c ? referencePart(f, &k, false, &a2) : 0;
            // A range such as "A1:B2" needs no case of its own: the colon ends the first cell, is
            // copied, and the second cell is then read the same way.
            if (c && r && c <= maxColumn && r <= maxRow && ends(k)) {
                const int mc = move(c, a1, columns, maxColumn);
                const int mr = move(r, a2, rows, maxRow);
                out.append(mc < 0 || mr < 0 ? QStringLiteral("#REF!")
                                            : anchor(a1) + column(mc) + anchor(a2) + QString::number(mr));
                i = k;
                continue;
            }
            // Whole columns ("A:C") or whole rows ("2:5").
            bool matched = false;
            for (const bool letters : { true, false }) {
                k = i;
                const int first = referencePart(f, &k, letters, &a3);
                // A column or row alone is a reference only as part of such a pair. A plain number
                // such as 1.5 fails here and is copied below.
                if (!first || k >= n || f.at(k) != QLatin1Char(':'))
                    continue;
                ++k;
                const int second = referencePart(f, &k, letters, &a4);
                const int limit = letters ? maxColumn : maxRow;
                if (!second || first > limit || second > limit || !ends(k))
                    continue;
                const int by = letters ? columns : rows;
                const int m1 = move(first, a3, by, limit);
                const int m2 = move(second, a4, by, limit);
                auto part = [&](int v, bool a) -> QString {
                    return anchor(a) + (letters ? column(v) : QString::number(v));
                };
                out.append(m1 < 0 || m2 < 0 ? QStringLiteral("#REF!") : part(m1, a3) + ':' + part(m2, a4));
                i = k;
                matched = true;
                break;
            }
            if (matched)
                continue;
            // Any other name or number goes over whole.
            k = i;
            // The character at i is a letter, a digit or "$", so at least one is taken and the
            // outer loop always moves on.
            while (k < n && (isNameChar(f.at(k)) || f.at(k) == QLatin1Char('$')))
                ++k;
            out.append(f.midRef(i, k - i));
            i = k;
            continue;
        }
        out.append(ch);
        ++i;
    }
    return out;
}

// Checks a document that arrives in pieces, reading as far as each piece allows. The depth is kept
// between calls, and after a failure further pieces are ignored.
void WellFormed::add(const QByteArray &bytes)
{
    if (m_failed)
        return;
    m_reader.addData(bytes);
    for (;;) {
        const auto token = m_reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // Running out of data is expected between pieces and only ends this call; any other
            // error is final.
            m_failed = m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError;
            return;
        }
        if (token == QXmlStreamReader::DTD) {
            m_failed = true;
            return;
        }
        if (token == QXmlStreamReader::StartElement)
            ++m_depth;
        else if (token == QXmlStreamReader::EndElement && --m_depth == 0)
            m_rootClosed = true;
    }
}

bool WellFormed::finish()
{
    // Fed in pieces, the reader never knows the last one came: the document is
    // whole once its root element closed with nothing wrong after it.
    return !m_failed && m_rootClosed;
}

bool WellFormed::check(const QByteArray &bytes)
{
    WellFormed w;
    w.add(bytes);
    return w.finish();
}

// The smallest range holding all cells, as text: cells in B2 and D5 give "B2:D5", one cell alone
// gives "B2", and a sheet without cells gives "A1". Relies on rows and cells being in order, so
// the first and last cell of a row are its edges.
QByteArray Sheet::dimension() const
{
    int top = 0, bottom = 0, left = 0, right = 0;
    for (const Row &row : m_rows) {
        // A row with no cells, kept only for its height or style, does not widen the range.
        if (row.cells.empty())
            continue;
        if (top == 0)
            top = row.number;
        bottom = row.number;
        if (left == 0 || row.cells.front().column < left)
            left = row.cells.front().column;
        right = std::max(right, row.cells.back().column);
    }
    QByteArray out;
    if (top == 0)
        return "A1";
    appendColumn(out, left);
    appendNumber(out, top);
    if (top != bottom || left != right) {
        out.append(':');
        appendColumn(out, right);
        appendNumber(out, bottom);
    }
    return out;
}

// Puts text in as the last child of the root. It goes in as it is, so it must already be
// well-formed and escaped. When the root can't be found the result is false and xml is unchanged.
bool insertBeforeRootEnd(QByteArray *xml, const QByteArray &text)
{
    RootElement root;
    if (!locateRoot(*xml, &root))
        return false;
    if (root.endTagBegin >= 0) {
        xml->insert(root.endTagBegin, text);
    } else {
        // A self-closing root has its final "/>" opened up into a start tag, the text and an end
        // tag with the same qualified name.
        xml->replace(root.startTagEnd - 2, 2, '>' + text + "</" + root.qualifiedName + '>');
    }
    return true;
}

// Removes each direct child of the root whose attribute has this value, ignoring case. True also
// when there was none to remove; on false nothing was changed, as the cutting starts only after
// the whole part was read.
bool removeRootChildren(QByteArray *xml, const char *attribute, const QString &value)
{
    RootElement root;
    std::vector<std::pair<int, int>> spans;
    const bool read = locateRoot(*xml, &root, [&](QXmlStreamReader &r, Positions &pos) {
        if (r.attributes().value(QLatin1String(attribute)).compare(value, Qt::CaseInsensitive) != 0) {
            r.skipCurrentElement();
            return true;
        }
        spans.emplace_back();
        return skipElement(r, pos, &spans.back());
    });
    if (!read)
        return false;
    // From the last range to the first, because each removal shifts all the bytes behind it and
    // would make later offsets wrong.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        xml->remove(it->first, it->second - it->first);
    return true;
}

// Part names are written with a leading slash in the content types and without one elsewhere here,
// so it is added before comparing, ignoring case. False also when the XML breaks off before a
// match.
bool contentTypesOverride(const QByteArray &xml, const QString &partName)
{
    PartReader r(xml);
    while (nextToken(r)) {
        if (r.isStartElement() && r.name() == QLatin1String("Override")) {
            const QStringRef name = r.attributes().value(QLatin1String("PartName"));
            if (name.compare(QLatin1Char('/') + partName, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace WorkbookXml
