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
#include <QXmlStreamReader>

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
    QByteArray name; // without the prefix
    QByteArray prefix; // "x:" or empty
};

// A sheet may hold at most this many cells, blank styled ones included, so
// that a small file cannot take gigabytes to open.
constexpr int maxCells = 4000000;

// Excel's shared formulas keep the formula text in one cell (the master) and
// let the others of the group refer to it.
enum class FormulaKind : quint8 { None, Own, SharedMaster, SharedDependent };

// A formula as it reads in a cell moved by rows and columns: relative
// references move, "$" ones stay, and one moved off the sheet becomes #REF!.
QString translateFormula(const QString &formula, int rows, int columns);

// The strings of the original part are kept as byte ranges of its XML and read
// when asked for, so a part of many strings takes little memory.
class SharedStrings
{
public:
    // Empty when the part was read, otherwise why not.
    QString parse(const QByteArray &xml);
    int size() const { return int(m_spans.size()) + m_added.size(); }
    QString at(int i) const;
    // The index of a new string; strings added twice are stored once.
    int intern(const QString &text);
    bool changed() const { return !m_added.isEmpty(); }
    // The part with the added strings.
    QByteArray save() const;

private:
    QByteArray m_xml;
    RootElement m_root;
    std::vector<std::pair<int, int>> m_spans;
    QVector<QString> m_added;
    QHash<QString, int> m_plain;
};

enum class CellKind : quint8 { Blank, Shared, Text, Number, Bool, Error, IsoDate };

struct Cell
{
    int column = 0;
    int style = -1;
    int value = -1; // the shared string
    int rawBegin = -1; // byte range in the original sheet; -1 once written
    int rawEnd = -1;
    CellKind kind = CellKind::Blank;
    FormulaKind formula = FormulaKind::None;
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
    // Empty when the sheet was read, otherwise why not: malformed, beyond the
    // cell limit, or naming a shared string that is not there.
    QString parse(const QByteArray &xml, int sharedStringCount);
    const Cell *find(int row, int column) const;
    // The text of a cell's value as the sheet holds it (not a shared string).
    QString text(const Cell &cell) const;
    // The cell, created when missing, marked as written.
    Cell &place(int row, int column);
    // Appends the sheet with its current cells, calling flush whenever the
    // buffer grows large.
    template<typename Flush> void save(QByteArray &buffer, Flush flush) const;
    bool changed() const { return m_changed; }
    // Whether a written cell held a formula, so the workbook's list of
    // formula cells no longer holds.
    bool overwroteFormula() const { return m_overwroteFormula; }

private:
    struct Master
    {
        int row = 0;
        int column = 0;
        QString formula;
    };
    struct Span
    {
        int begin;
        int end;
        bool data; // sheetData rather than a dimension's reference
    };
    void writeRow(QByteArray &out, const Row &row, const QHash<quint64, QByteArray> &own) const;
    QHash<quint64, QByteArray> ownFormulas() const;
    QByteArray dimension() const;
    QByteArray m_xml;
    std::vector<Span> m_spans; // what a save replaces, in file order
    QByteArray m_prefix; // namespace prefix of the cell elements
    QByteArray m_dataName;
    std::vector<Row> m_rows;
    QHash<int, Master> m_lostMasters; // by group, masters written over
    bool m_changed = false;
    bool m_overwroteFormula = false;
};

template<typename Flush> void Sheet::save(QByteArray &out, Flush flush) const
{
    const QHash<quint64, QByteArray> own = ownFormulas();
    int at = 0;
    for (const Span &span : m_spans) {
        out.append(m_xml.constData() + at, span.begin - at);
        at = span.end;
        if (!span.data) {
            out.append(dimension());
            continue;
        }
        out.append('<').append(m_dataName).append('>');
        for (const Row &row : m_rows) {
            if (!row.changed && !own.contains(quint64(row.number) << 32))
                out.append(m_xml.constData() + row.tagBegin, row.rawEnd - row.tagBegin);
            else
                writeRow(out, row, own);
            if (out.size() > (1 << 20))
                flush();
        }
        out.append("</").append(m_dataName).append('>');
    }
    out.append(m_xml.constData() + at, m_xml.size() - at);
}

// Whether bytes are one well-formed XML document, fed in pieces.
class WellFormed
{
public:
    void add(const QByteArray &bytes);
    bool finish();
    static bool check(const QByteArray &bytes);

private:
    QXmlStreamReader m_reader;
    int m_depth = 0;
    bool m_rootClosed = false;
    bool m_failed = false;
};

// Inserts text before the end tag of the root element; false when the part is
// not well-formed.
bool insertBeforeRootEnd(QByteArray *xml, const QByteArray &text);

// Removes the children of the root element whose attribute has that value
// (compared without case); false when the part is not well-formed.
bool removeRootChildren(QByteArray *xml, const char *attribute, const QString &value);

// Whether a [Content_Types].xml names a part in an Override.
bool contentTypesOverride(const QByteArray &xml, const QString &partName);

} // namespace WorkbookXml
