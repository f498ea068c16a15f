#pragma once
// The XML parts of an xlsx package as the workbook layer needs them: the
// relationships, the workbook, the cell formats, the shared strings and the
// cells of one worksheet, read with their byte positions so that saving can
// keep every byte it does not change.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <vector>

namespace WorkbookXml {

// Sheets have at most this many rows and columns (XFD).
constexpr int maxRow = 1048576;
constexpr int maxColumn = 16384;

struct Relationship
{
    QString id;
    QString type; // the part after the last "/" of the type URI ("worksheet")
    QString target; // a part name resolved against the source part's folder
};

// The relationships of a .rels part; false when it is not well-formed XML.
bool parseRelationships(const QByteArray &xml, const QString &sourcePart, QVector<Relationship> *out);

// The ".rels" part that holds the relationships of a part.
QString relationshipsPartOf(const QString &part);

struct WorkbookInfo
{
    QVector<QString> sheetIds; // relationship ids in tab order
    int activeTab = 0;
    bool date1904 = false;
};
bool parseWorkbook(const QByteArray &xml, WorkbookInfo *out);

// What a number in a cell format shows.
enum class DateKind : quint8 { None, Date, Time, DateTime };
DateKind dateKindOfFormat(int numFmtId, const QString &formatCode);

// The date kind of each cell format (cellXfs) in order.
bool parseStyles(const QByteArray &xml, QVector<DateKind> *out);

// A serial date number as a date, time or both; the number itself when it is
// no date in the sheet's range.
QVariant serialToVariant(double serial, DateKind kind, bool date1904);

// Cell texts keep characters XML cannot hold as "_xHHHH_".
QString decodeEscapes(const QString &text);
// Appends text as UTF-8 XML character data, escaping what XML cannot hold.
void appendEscaped(QByteArray &out, const QString &text);

// Byte range of a root element's parts in a well-formed document.
struct RootElement
{
    int startTagBegin = -1;
    int startTagEnd = -1;
    int endTagBegin = -1; // == startTagEnd... when self-closing: -1
    QByteArray qualifiedName;
    QByteArray prefix; // "x:" or empty
};

class SharedStrings
{
public:
    bool parse(const QByteArray &xml);
    int size() const { return m_items.size(); }
    const QString &at(int i) const { return m_items.at(i); }
    // The index of a plain string, added when new.
    int intern(const QString &text);
    bool changed() const { return m_items.size() > m_original; }
    // The part with the added strings.
    QByteArray save() const;

private:
    QByteArray m_xml;
    RootElement m_root;
    QVector<QString> m_items;
    QHash<QString, int> m_plain;
    int m_original = 0;
};

enum class CellKind : quint8 { Blank, Shared, Text, Number, Bool, Error, IsoDate };

struct Cell
{
    int column = 0;
    int style = -1;
    int value = -1; // the shared string, or the sheet's own text
    int rawBegin = -1; // byte range in the original sheet; -1 once written
    int rawEnd = -1;
    CellKind kind = CellKind::Blank;
};

struct Row
{
    int number = 0;
    int tagBegin = -1; // the start tag in the original sheet; -1 for a new row
    int tagEnd = -1;
    int rawEnd = -1;
    bool changed = false;
    std::vector<Cell> cells;
};

class Sheet
{
public:
    // False when the sheet is malformed or names a shared string that is not
    // there.
    bool parse(const QByteArray &xml, int sharedStringCount);
    const Cell *find(int row, int column) const;
    // The cell, created when missing, marked as written.
    Cell &place(int row, int column);
    const QString &text(int index) const { return m_texts.at(index); }
    // Appends the sheet with its current cells, calling flush whenever the
    // buffer grows large.
    template<typename Flush> void save(QByteArray &buffer, Flush flush) const;
    bool changed() const { return m_changed; }

private:
    void writeRow(QByteArray &out, const Row &row) const;
    QByteArray dimension() const;
    QByteArray m_xml;
    int m_dataBegin = 0;
    int m_dataEnd = 0;
    int m_dimensionBegin = -1;
    int m_dimensionEnd = -1;
    QByteArray m_prefix; // namespace prefix of the cell elements
    QByteArray m_dataName;
    std::vector<Row> m_rows;
    QVector<QString> m_texts;
    bool m_changed = false;
};

template<typename Flush> void Sheet::save(QByteArray &out, Flush flush) const
{
    if (m_dimensionBegin >= 0) {
        out.append(m_xml.constData(), m_dimensionBegin);
        out.append(dimension());
        out.append(m_xml.constData() + m_dimensionEnd, m_dataBegin - m_dimensionEnd);
    } else {
        out.append(m_xml.constData(), m_dataBegin);
    }
    out.append('<').append(m_dataName).append('>');
    for (const Row &row : m_rows) {
        if (!row.changed)
            out.append(m_xml.constData() + row.tagBegin, row.rawEnd - row.tagBegin);
        else
            writeRow(out, row);
        if (out.size() > (1 << 20))
            flush();
    }
    out.append("</").append(m_dataName).append('>');
    out.append(m_xml.constData() + m_dataEnd, m_xml.size() - m_dataEnd);
}

// Inserts text before the end tag of the root element; false when the part is
// not well-formed.
bool insertBeforeRootEnd(QByteArray *xml, const QByteArray &text);

// Whether a [Content_Types].xml names a part in an Override.
bool contentTypesOverride(const QByteArray &xml, const QString &partName);

} // namespace WorkbookXml
