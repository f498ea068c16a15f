#include "model/workbook_xml.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace WorkbookXml {

namespace {

// Strict UTF-8: the byte positions below count characters as the reader
// decodes them, which holds only for valid input.
bool isUtf8(const QByteArray &data)
{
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
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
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
    explicit Positions(const QByteArray &data)
        : m_data(data)
    {
        if (data.startsWith("\xEF\xBB\xBF"))
            m_byte = 3;
    }
    // The byte just after the element token the reader stands on; -1 when the
    // offsets disagree.
    int end(const QXmlStreamReader &r)
    {
        const qint64 chars = r.characterOffset();
        const auto *p = reinterpret_cast<const uchar *>(m_data.constData());
        while (m_chars < chars && m_byte < m_data.size()) {
            const uchar c = p[m_byte];
            const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            m_chars += len == 4 ? 2 : 1;
            m_byte += len;
        }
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

// The reader for a part: no DTD (OOXML has none), so no entity tricks.
bool nextToken(QXmlStreamReader &r)
{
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
    QString text;
    int depth = 1;
    int phonetic = 0;
    int children = 0;
    bool onlyT = true;
    while (depth > 0 && !r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2) {
                ++children;
                if (r.name() != QLatin1String("t"))
                    onlyT = false;
            }
            if (r.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (r.name() == QLatin1String("t") && phonetic == 0) {
                text += r.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (r.name() == QLatin1String("rPh"))
                --phonetic;
        } else if (token == QXmlStreamReader::DTD) {
            r.raiseError();
        }
    }
    if (plain)
        *plain = onlyT && children == 1;
    return decodeEscapes(text);
}

bool locateRoot(const QByteArray &xml, RootElement *root)
{
    if (!isUtf8(xml))
        return false;
    QXmlStreamReader r(xml);
    Positions pos(xml);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            if (++depth == 1) {
                root->startTagEnd = pos.end(r);
                root->startTagBegin = pos.begin(root->startTagEnd);
                root->qualifiedName = r.qualifiedName().toUtf8();
                root->prefix = r.prefix().isEmpty() ? QByteArray() : r.prefix().toUtf8() + ':';
                if (root->startTagEnd < 0)
                    return false;
            }
        } else if (r.isEndElement()) {
            if (--depth == 0) {
                const int end = pos.end(r);
                if (end < 0)
                    return false;
                root->endTagBegin = end == root->startTagEnd ? -1 : pos.begin(end);
            }
        }
    }
    return !r.hasError() && r.atEnd() && root->startTagBegin >= 0;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An attribute of a start tag the reader found well-formed: from the space
// before its name to the end of its value (quote excluded).
struct TagAttribute
{
    int begin = -1;
    int valueBegin = -1;
    int valueEnd = -1;
};

// Splits only at XML's own white space, as names may hold any other letter.
TagAttribute findAttribute(const QByteArray &tag, const QByteArray &name)
{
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

QByteArray withoutAttribute(QByteArray tag, const char *name)
{
    const TagAttribute a = findAttribute(tag, name);
    if (a.begin >= 0)
        tag.remove(a.begin, a.valueEnd + 1 - a.begin);
    return tag;
}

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

QString relationshipsPartOf(const QString &part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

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
            if (parts.isEmpty())
                return QString();
            parts.removeLast();
        } else {
            parts << seg;
        }
    }
    return parts.join(QLatin1Char('/'));
}

bool parseRelationships(const QByteArray &xml, const QString &sourcePart, QVector<Relationship> *out)
{
    QXmlStreamReader r(xml);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            ++depth;
            if (depth == 2 && r.name() == QLatin1String("Relationship")) {
                const auto a = r.attributes();
                if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                    continue;
                Relationship rel;
                rel.id = a.value(QLatin1String("Id")).toString();
                const QString type = a.value(QLatin1String("Type")).toString();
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
    QXmlStreamReader r(xml);
    QVector<QString> path;
    bool firstView = true;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            path.append(r.name().toString());
            if (path.size() == 2 && path.at(1) == QLatin1String("workbookPr")) {
                out->date1904 = isTrue(r.attributes().value(QLatin1String("date1904")));
            } else if (path.size() == 3 && path.at(1) == QLatin1String("bookViews")
                && path.at(2) == QLatin1String("workbookView") && firstView) {
                firstView = false;
                bool ok = false;
                const int tab = r.attributes().value(QLatin1String("activeTab")).toInt(&ok);
                out->activeTab = ok ? tab : 0;
            } else if (path.size() == 3 && path.at(1) == QLatin1String("sheets")
                && path.at(2) == QLatin1String("sheet")) {
                QString id;
                for (const QXmlStreamAttribute &a : r.attributes()) {
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        id = a.value().toString();
                }
                out->sheetIds.append(id);
            }
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    return !r.hasError() && r.atEnd();
}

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
    QChar previous; // the last date or time letter seen
    const int n = code.size();
    for (int i = 0; i < n; ++i) {
        const QChar ch = code.at(i).toLower();
        if (ch == QLatin1Char('"')) {
            const int close = code.indexOf(QLatin1Char('"'), i + 1);
            i = close < 0 ? n : close;
        } else if (ch == QLatin1Char('[')) {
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
            int k = j;
            while (k < n && !QStringLiteral("ymdhs").contains(code.at(k).toLower()))
                ++k;
            const bool minutes
                = previous == QLatin1Char('h') || (k < n && code.at(k).toLower() == QLatin1Char('s'));
            (minutes ? time : date) = true;
            previous = minutes ? QLatin1Char('n') : QLatin1Char('m');
            i = j - 1;
        } else if (code.midRef(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0
            || code.midRef(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            time = true;
            i += code.midRef(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0 ? 4 : 2;
        }
    }
    if (date && time)
        return DateKind::DateTime;
    if (date)
        return DateKind::Date;
    return time ? DateKind::Time : DateKind::None;
}

bool parseStyles(const QByteArray &xml, QVector<DateKind> *out)
{
    QXmlStreamReader r(xml);
    QVector<QString> path;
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
    constexpr qint64 msPerDay = 86400000;
    // 9999-12-31 is the last day a sheet can show.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return serial;
    const qint64 ms = std::llround(serial * msPerDay);
    qint64 days = ms / msPerDay;
    const int msOfDay = int(ms % msPerDay);
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days);
    } else {
        // The 1900 system counts a 29 February 1900 that never was.
        if (days > 0 && days < 60)
            ++days;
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

QString decodeEscapes(const QString &text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const QChar *p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        if (isEscapeAt(p, i, n)) {
            int v = 0;
            for (int k = 2; k < 6; ++k)
                v = v * 16 + hexValue(p[i + k]);
            out.append(QChar(ushort(v)));
            i += 6;
        } else {
            out.append(p[i]);
        }
    }
    return out;
}

void appendEscaped(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QChar *p = text.constData();
    const int n = text.size();
    // Seven bytes per unit at most ("_x0007_"); written through a pointer,
    // as this runs once per cell text.
    const int start = out.size();
    out.resize(start + 7 * n);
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
                const char e[] = { '_', 'x', '0', '0', hex[c >> 4], hex[c & 15], '_' }; // "\r" too
                put(e, 7);
            } else
                *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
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
    out.resize(int(o - out.constData()));
}

bool SharedStrings::parse(const QByteArray &xml)
{
    if (!locateRoot(xml, &m_root))
        return false;
    QXmlStreamReader r(xml);
    int depth = 0;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            ++depth;
            if (depth == 1 && r.name() != QLatin1String("sst"))
                return false;
            if (depth == 2 && r.name() == QLatin1String("si")) {
                bool plain = false;
                const QString text = readItemText(r, &plain);
                if (plain && !m_plain.contains(text))
                    m_plain.insert(text, m_items.size());
                m_items.append(text);
                --depth;
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    if (r.hasError() || !r.atEnd())
        return false;
    m_xml = xml;
    m_original = m_items.size();
    return true;
}

int SharedStrings::intern(const QString &text)
{
    const auto it = m_plain.constFind(text);
    if (it != m_plain.constEnd())
        return *it;
    const int index = m_items.size();
    m_items.append(text);
    m_plain.insert(text, index);
    return index;
}

QByteArray SharedStrings::save() const
{
    const QByteArray p = m_root.prefix;
    QByteArray items;
    for (int i = m_original; i < m_items.size(); ++i) {
        const QString &text = m_items.at(i);
        items.append('<').append(p).append("si><").append(p).append('t');
        if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
            items.append(" xml:space=\"preserve\"");
        items.append('>');
        appendEscaped(items, text);
        items.append("</").append(p).append("t></").append(p).append("si>");
    }
    QByteArray count = " uniqueCount=\"";
    appendNumber(count, m_items.size());
    count.append('"');
    if (m_xml.isEmpty()) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
            + count + '>' + items + "</sst>";
    }
    QByteArray tag = m_xml.mid(m_root.startTagBegin, m_root.startTagEnd - m_root.startTagBegin);
    tag = withoutAttribute(withoutAttribute(tag, "count"), "uniqueCount");
    const bool selfClosing = m_root.endTagBegin < 0;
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

bool Sheet::parse(const QByteArray &xml, int sharedStringCount)
{
    if (!isUtf8(xml))
        return false;
    m_xml = xml;
    QXmlStreamReader r(xml);
    Positions pos(m_xml);
    int depth = 0;
    bool inData = false;
    bool seenData = false;
    bool sorted = true;
    while (nextToken(r)) {
        if (r.isStartElement()) {
            ++depth;
            const QStringRef name = r.name();
            if (depth == 1) {
                if (name != QLatin1String("worksheet"))
                    return false;
            } else if (depth == 2 && name == QLatin1String("dimension")) {
                const int end = pos.end(r);
                const int begin = pos.begin(end);
                if (end < 0 || begin < 0)
                    return false;
                const TagAttribute ref = findAttribute(m_xml.mid(begin, end - begin), "ref");
                if (ref.begin >= 0) {
                    m_dimensionBegin = begin + ref.valueBegin;
                    m_dimensionEnd = begin + ref.valueEnd;
                }
            } else if (depth == 2 && name == QLatin1String("sheetData")) {
                if (seenData)
                    return false;
                seenData = inData = true;
                const int end = pos.end(r);
                m_dataBegin = pos.begin(end);
                if (end < 0 || m_dataBegin < 0)
                    return false;
                m_dataName = r.qualifiedName().toUtf8();
                m_prefix = r.prefix().isEmpty() ? QByteArray() : r.prefix().toUtf8() + ':';
            } else if (inData && depth == 3 && name == QLatin1String("row")) {
                Row row;
                const QStringRef number = r.attributes().value(QLatin1String("r"));
                bool ok = true;
                row.number
                    = number.isEmpty() ? (m_rows.empty() ? 1 : m_rows.back().number + 1) : number.toInt(&ok);
                if (!ok || row.number < 1 || row.number > maxRow)
                    return false;
                if (!m_rows.empty() && m_rows.back().number >= row.number)
                    sorted = false;
                row.tagEnd = pos.end(r);
                row.tagBegin = pos.begin(row.tagEnd);
                if (row.tagEnd < 0 || row.tagBegin < 0)
                    return false;
                m_rows.push_back(std::move(row));
            } else if (inData && depth == 4 && name == QLatin1String("c")) {
                Row &row = m_rows.back();
                Cell cell;
                const auto a = r.attributes();
                const QStringRef ref = a.value(QLatin1String("r"));
                cell.column
                    = ref.isEmpty() ? (row.cells.empty() ? 1 : row.cells.back().column + 1) : columnOf(ref);
                if (cell.column < 1 || cell.column > maxColumn)
                    return false;
                if (!row.cells.empty() && row.cells.back().column >= cell.column)
                    sorted = false;
                const QStringRef style = a.value(QLatin1String("s"));
                if (!style.isEmpty()) {
                    bool ok = false;
                    cell.style = style.toInt(&ok);
                    if (!ok || cell.style < 0)
                        return false;
                }
                const QString type = a.value(QLatin1String("t")).toString();
                cell.rawBegin = pos.begin(pos.end(r));
                if (cell.rawBegin < 0)
                    return false;
                QString value;
                bool hasValue = false;
                bool hasFormula = false;
                bool hasInline = false;
                // The cell's children, each read whole.
                while (nextToken(r) && !r.isEndElement()) {
                    if (!r.isStartElement())
                        continue;
                    if (r.name() == QLatin1String("v")) {
                        value = r.readElementText(QXmlStreamReader::SkipChildElements);
                        hasValue = true;
                    } else if (r.name() == QLatin1String("is")) {
                        value = readItemText(r, nullptr);
                        hasInline = true;
                    } else {
                        hasFormula = hasFormula || r.name() == QLatin1String("f");
                        r.skipCurrentElement();
                    }
                }
                if (r.hasError())
                    return false;
                cell.rawEnd = pos.end(r);
                if (cell.rawEnd < 0)
                    return false;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    cell.value = value.toInt(&ok);
                    if (!hasValue || !ok || cell.value < 0 || cell.value >= sharedStringCount)
                        return false;
                    cell.kind = CellKind::Shared;
                } else {
                    if (type == QLatin1String("inlineStr")) {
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
                    if (!hasValue && hasFormula) {
                        // A formula never calculated: its value is empty text.
                        value.clear();
                        cell.kind = CellKind::Text;
                    } else if (!hasValue) {
                        cell.kind = CellKind::Blank;
                    }
                    if (cell.kind != CellKind::Blank) {
                        cell.value = m_texts.size();
                        m_texts.append(cell.kind == CellKind::Text ? decodeEscapes(value) : value);
                    }
                }
                row.cells.push_back(cell);
                --depth;
            } else if (depth >= 3) {
                r.skipCurrentElement();
                --depth;
            }
        } else if (r.isEndElement()) {
            if (inData && depth == 3) {
                m_rows.back().rawEnd = pos.end(r);
                if (m_rows.back().rawEnd < 0)
                    return false;
            } else if (inData && depth == 2) {
                inData = false;
                m_dataEnd = pos.end(r);
                if (m_dataEnd < 0)
                    return false;
            }
            --depth;
        }
    }
    if (r.hasError() || !r.atEnd() || !seenData)
        return false;
    if (!sorted) {
        std::stable_sort(
            m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) { return a.number < b.number; });
        for (size_t i = 0; i < m_rows.size(); ++i) {
            Row &row = m_rows[i];
            if (i > 0 && m_rows[i - 1].number == row.number)
                return false;
            auto byColumn = [](const Cell &a, const Cell &b) { return a.column < b.column; };
            if (!std::is_sorted(row.cells.begin(), row.cells.end(), byColumn)) {
                std::stable_sort(row.cells.begin(), row.cells.end(), byColumn);
                row.changed = true;
            }
            for (size_t k = 1; k < row.cells.size(); ++k)
                if (row.cells[k - 1].column == row.cells[k].column)
                    return false;
        }
    }
    return true;
}

static auto rowBefore = [](const Row &row, int number) { return row.number < number; };
static auto cellBefore = [](const Cell &cell, int column) { return cell.column < column; };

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

Cell &Sheet::place(int row, int column)
{
    m_changed = true;
    Row &target = orderedSlot(m_rows, row, &Row::number);
    target.changed = true;
    Cell &cell = orderedSlot(target.cells, column, &Cell::column);
    cell.rawBegin = cell.rawEnd = -1;
    return cell;
}

void Sheet::writeRow(QByteArray &out, const Row &row) const
{
    const QByteArray &p = m_prefix;
    if (row.tagBegin >= 0) {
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
            out.append(m_xml.constData() + cell.rawBegin, cell.rawEnd - cell.rawBegin);
            continue;
        }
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

QByteArray Sheet::dimension() const
{
    int top = 0, bottom = 0, left = 0, right = 0;
    for (const Row &row : m_rows) {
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

bool insertBeforeRootEnd(QByteArray *xml, const QByteArray &text)
{
    RootElement root;
    if (!locateRoot(*xml, &root))
        return false;
    if (root.endTagBegin >= 0) {
        xml->insert(root.endTagBegin, text);
    } else {
        xml->replace(root.startTagEnd - 2, 2, '>' + text + "</" + root.qualifiedName + '>');
    }
    return true;
}

bool contentTypesOverride(const QByteArray &xml, const QString &partName)
{
    QXmlStreamReader r(xml);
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
