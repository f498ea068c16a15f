/*
 * Opens an .xlsx package, reads and writes cells of one sheet, and saves the result as a new
 * package. The constructor reads the whole file into memory, and Data::load follows the package's
 * relationships from the root to the workbook, its styles, its shared strings and the chosen
 * sheet. read and write then work on the parsed sheet and string table. saveAs lets
 * Data::writePackage build the new zip from the original bytes, writing changed parts anew and
 * copying the others still compressed. When no file could be read, the object holds an empty
 * one-sheet workbook instead, so the other methods have a sheet to work on.
 */
#include "model/workbook.h"

#include "model/workbook_xml.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <functional>

using namespace WorkbookXml;

namespace {

// Limits that keep a hostile file from eating memory: the file itself, one
// inflated part, and all inflated parts together.
constexpr qint64 maxFileSize = qint64(128) << 20;
constexpr qint64 maxPartSize = qint64(64) << 20;
// load spends this as one budget over its readPart calls; two parts of the largest permitted size
// use it up.
constexpr qint64 maxInflated = qint64(128) << 20;

const char mainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char relationshipNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char documentRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char sharedStringsType[]
    = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// The body writes only the root element; the declaration, with standalone="yes", is added around
// it.
QByteArray xmlPart(const std::function<void(QXmlStreamWriter &)> &body)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    body(w);
    w.writeEndDocument();
    return bytes;
}

// The writer leaves an empty element open until its next output, which is why the attributes can
// follow it. A caller that writes nothing more must end the document to get the closing "/>".
void writeRelationship(QXmlStreamWriter &w, const QString &id, const QString &type, const QString &target)
{
    w.writeEmptyElement(QStringLiteral("Relationship"));
    w.writeAttribute(QStringLiteral("Id"), id);
    w.writeAttribute(QStringLiteral("Type"), type);
    w.writeAttribute(QStringLiteral("Target"), target);
}

// The package of a new workbook with one empty sheet, as Excel would write it
// minus everything optional.
QByteArray emptyPackage()
{
    // The ids and paths in these parts refer to each other and must be changed together. The
    // constructor runs the finished bytes through load, so they must also satisfy every check made
    // there.
    const QString ns = QString::fromLatin1(mainNamespace);
    const QString docRel = QString::fromLatin1(documentRelationships);
    const QString ml = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.");
    QVector<QPair<QString, QByteArray>> parts;
    parts.append(
        { QStringLiteral("[Content_Types].xml"), xmlPart([&](QXmlStreamWriter &w) {
             w.writeStartElement(QStringLiteral("Types"));
             w.writeDefaultNamespace(
                 QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types"));
             const QPair<QString, QString> defaults[]
                 = { { QStringLiteral("rels"),
                         QStringLiteral("application/vnd.openxmlformats-package.relationships+xml") },
                       { QStringLiteral("xml"), QStringLiteral("application/xml") } };
             for (const auto &d : defaults) {
                 w.writeEmptyElement(QStringLiteral("Default"));
                 w.writeAttribute(QStringLiteral("Extension"), d.first);
                 w.writeAttribute(QStringLiteral("ContentType"), d.second);
             }
             // Part names carry a leading slash here, while the zip entries below are named
             // without it.
             const QPair<QString, QString> overrides[]
                 = { { QStringLiteral("/xl/workbook.xml"), ml + QStringLiteral("sheet.main+xml") },
                       { QStringLiteral("/xl/worksheets/sheet1.xml"), ml + QStringLiteral("worksheet+xml") },
                       { QStringLiteral("/xl/styles.xml"), ml + QStringLiteral("styles+xml") } };
             for (const auto &o : overrides) {
                 w.writeEmptyElement(QStringLiteral("Override"));
                 w.writeAttribute(QStringLiteral("PartName"), o.first);
                 w.writeAttribute(QStringLiteral("ContentType"), o.second);
             }
             w.writeEndElement();
         }) });
    parts.append({ QStringLiteral("_rels/.rels"), xmlPart([&](QXmlStreamWriter &w) {
                      w.writeStartElement(QStringLiteral("Relationships"));
                      w.writeDefaultNamespace(QString::fromLatin1(relationshipNamespace));
                      writeRelationship(w, QStringLiteral("rId1"), docRel + QStringLiteral("/officeDocument"),
                          QStringLiteral("xl/workbook.xml"));
                      w.writeEndElement();
                  }) });
    parts.append({ QStringLiteral("xl/workbook.xml"), xmlPart([&](QXmlStreamWriter &w) {
                      w.writeStartElement(QStringLiteral("workbook"));
                      w.writeDefaultNamespace(ns);
                      w.writeNamespace(docRel, QStringLiteral("r"));
                      w.writeStartElement(QStringLiteral("sheets"));
                      w.writeEmptyElement(QStringLiteral("sheet"));
                      w.writeAttribute(QStringLiteral("name"), QStringLiteral("Sheet1"));
                      w.writeAttribute(QStringLiteral("sheetId"), QStringLiteral("1"));
                      // This id must equal the one given to the worksheet in workbook.xml.rels, as
                      // load finds the sheet by matching the two.
                      w.writeAttribute(docRel, QStringLiteral("id"), QStringLiteral("rId1"));
                      w.writeEndElement();
                      w.writeEndElement();
                  }) });
    parts.append({ QStringLiteral("xl/_rels/workbook.xml.rels"), xmlPart([&](QXmlStreamWriter &w) {
                      w.writeStartElement(QStringLiteral("Relationships"));
                      w.writeDefaultNamespace(QString::fromLatin1(relationshipNamespace));
                      writeRelationship(w, QStringLiteral("rId1"), docRel + QStringLiteral("/worksheet"),
                          QStringLiteral("worksheets/sheet1.xml"));
                      writeRelationship(w, QStringLiteral("rId2"), docRel + QStringLiteral("/styles"),
                          QStringLiteral("styles.xml"));
                      w.writeEndElement();
                  }) });
    parts.append({ QStringLiteral("xl/worksheets/sheet1.xml"), xmlPart([&](QXmlStreamWriter &w) {
                      w.writeStartElement(QStringLiteral("worksheet"));
                      w.writeDefaultNamespace(ns);
                      w.writeEmptyElement(QStringLiteral("sheetData"));
                      w.writeEndElement();
                  }) });
    parts.append({ QStringLiteral("xl/styles.xml"), xmlPart([&](QXmlStreamWriter &w) {
                      w.writeStartElement(QStringLiteral("styleSheet"));
                      w.writeDefaultNamespace(ns);
                      // Writes the count as a fixed 1, so items must write exactly one child.
                      auto list = [&](const QString &name, const std::function<void()> &items) {
                          w.writeStartElement(name);
                          w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
                          items();
                          w.writeEndElement();
                      };
                      list(QStringLiteral("fonts"), [&] {
                          w.writeStartElement(QStringLiteral("font"));
                          w.writeEmptyElement(QStringLiteral("sz"));
                          w.writeAttribute(QStringLiteral("val"), QStringLiteral("11"));
                          w.writeEmptyElement(QStringLiteral("name"));
                          w.writeAttribute(QStringLiteral("val"), QStringLiteral("Calibri"));
                          w.writeEndElement();
                      });
                      // Spreadsheet programs reserve the first two fills for "none" and "gray125",
                      // so both are written although the cell format uses only fill 0.
                      w.writeStartElement(QStringLiteral("fills"));
                      w.writeAttribute(QStringLiteral("count"), QStringLiteral("2"));
                      for (const QString &pattern : { QStringLiteral("none"), QStringLiteral("gray125") }) {
                          w.writeStartElement(QStringLiteral("fill"));
                          w.writeEmptyElement(QStringLiteral("patternFill"));
                          w.writeAttribute(QStringLiteral("patternType"), pattern);
                          w.writeEndElement();
                      }
                      w.writeEndElement();
                      list(QStringLiteral("borders"), [&] {
                          w.writeStartElement(QStringLiteral("border"));
                          for (const char *side : { "left", "right", "top", "bottom", "diagonal" })
                              w.writeEmptyElement(QString::fromLatin1(side));
                          w.writeEndElement();
                      });
                      auto xf = [&] {
                          w.writeEmptyElement(QStringLiteral("xf"));
                          for (const char *a : { "numFmtId", "fontId", "fillId", "borderId" })
                              w.writeAttribute(QString::fromLatin1(a), QStringLiteral("0"));
                      };
                      list(QStringLiteral("cellStyleXfs"), xf);
                      // Cells without a style of their own use format 0, this one. xfId can be
                      // added after xf() because the element it wrote is still open.
                      list(QStringLiteral("cellXfs"), [&] {
                          xf();
                          w.writeAttribute(QStringLiteral("xfId"), QStringLiteral("0"));
                      });
                      list(QStringLiteral("cellStyles"), [&] {
                          w.writeEmptyElement(QStringLiteral("cellStyle"));
                          w.writeAttribute(QStringLiteral("name"), QStringLiteral("Normal"));
                          w.writeAttribute(QStringLiteral("xfId"), QStringLiteral("0"));
                          w.writeAttribute(QStringLiteral("builtinId"), QStringLiteral("0"));
                      });
                      w.writeEndElement();
                  }) });

    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    // Zip time stamps begin in 1980; a fixed stamp also keeps the clock out of the package.
    const QDateTime stamp(QDate(1980, 1, 1), QTime(0, 0));
    for (const auto &part : parts) {
        QuaZipNewInfo info(part.first);
        info.dateTime = stamp;
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, info);
        file.write(part.second);
        file.close();
    }
    // Closing writes the zip's directory into bytes, so it has to come before the return.
    zip.close();
    return bytes;
}

// "xl/workbook.xml" gives "xl/". A name without a slash gives an empty string, because lastIndexOf
// returns -1 and left(0) follows.
QString folderOf(const QString &part)
{
    return part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Numbers out of range are not clamped; both members just keep their default values.
CellReference::CellReference(int row, int column)
{
    if (row >= 1 && row <= maxRow && column >= 1 && column <= maxColumn) {
        m_row = row;
        m_column = column;
    }
}

// Reads capital letters followed by a row number: "AB12" gives column 1 * 26 + 2 = 28 and row 12.
// Small letters, "$" signs, a leading zero and anything after the digits leave the reference at
// its defaults.
CellReference::CellReference(const QString &text)
{
    const int n = text.size();
    int i = 0;
    int column = 0;
    // Up to four letters are taken so that a fourth can be noticed and refused below; this also
    // keeps column small.
    while (i < n && i < 4 && text.at(i) >= QLatin1Char('A') && text.at(i) <= QLatin1Char('Z'))
        column = column * 26 + (text.at(i++).unicode() - 'A' + 1);
    if (i == 0 || i > 3 || i == n || text.at(i) == QLatin1Char('0'))
        return;
    qint64 row = 0;
    for (; i < n; ++i) {
        // Testing row before it grows stops a long run of digits from overflowing it.
        const QChar ch = text.at(i);
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9') || row > maxRow)
            return;
        row = row * 10 + (ch.unicode() - '0');
    }
    *this = CellReference(row <= maxRow ? int(row) : 0, column);
}

QString CellReference::toString() const
{
    if (!isValid())
        return QString();
    QString letters;
    // Letters count from 1 and have no zero, hence the c - 1. Column 28 gives 27 % 26 = 1, "B",
    // then 27 / 26 = 1, "A", so "AB"; column 702 gives "ZZ".
    for (int c = m_column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar('A' + (c - 1) % 26));
    return letters + QString::number(m_row);
}

// What load gathers from the package and writePackage needs again. The cell edits live in sheet
// and strings, while package keeps the bytes as they were read, since unchanged parts are copied
// from them at each save.
struct Workbook::Data
{
    bool loaded = false;
    QByteArray package;
    QHash<QString, QString> entries; // lower-case name -> name in the zip
    // Spelled as in the zip, so writePackage compares it with entry names directly; the part names
    // taken from relationships go through entries first.
    QString contentTypesPart;
    QByteArray contentTypes;
    QString workbookPart;
    QString workbookRelsPart;
    QByteArray workbookRels;
    QVector<Relationship> relationships;
    QString sheetPart;
    QString sharedStringsPart;
    bool sharedStringsExisted = false;
    QString calcChainPart;
    // The relationship's id, needed to take its line out of the workbook's relationships when the
    // part is dropped.
    QString calcChainId;
    bool date1904 = false;
    // Indexed by a cell's style number.
    QVector<DateKind> styles;
    SharedStrings strings;
    Sheet sheet;
    // Why the file was not opened or, once saveAs has been called, why the last save failed.
    QString error;

    // Empty when the package was read, otherwise why not.
    QString load(const QByteArray &bytes);
    QString readPart(QuaZip &zip, const QString &part, QByteArray *out, qint64 *budget) const;
    bool writePackage(QIODevice *device, QString *reason) const;
    QString addedStringsPart() const;
};

// Inflates one part into out and returns an empty string, or the reason it failed. The name is
// matched without regard to case. The budget shrinks by the bytes really inflated, so it does not
// depend on the sizes the zip declares.
QString Workbook::Data::readPart(QuaZip &zip, const QString &part, QByteArray *out, qint64 *budget) const
{
    const QString name = entries.value(part.toLower());
    if (name.isEmpty())
        return QStringLiteral("в книге нет части %1").arg(part);
    QuaZipFile file(&zip);
    if (!zip.setCurrentFile(name) || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("часть %1 не читается").arg(part);
    // With 100 MB of the total already spent, the next part may take 28 MB although a single part
    // is allowed 64.
    const qint64 cap = qMin(maxPartSize, *budget);
    out->clear();
    char chunk[65536];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0) {
            file.close();
            return QStringLiteral("часть %1 повреждена").arg(part);
        }
        // Checked before the chunk is appended, so out never grows past the cap.
        if (out->size() + n > cap) {
            file.close();
            return QStringLiteral("книга слишком велика: часть больше %1 МБ или все части больше %2 МБ")
                .arg(maxPartSize >> 20)
                .arg(maxInflated >> 20);
        }
        if (n == 0)
            break;
        out->append(chunk, int(n));
    }
    file.close();
    *budget -= out->size();
    // The zip library compares the checksum when the entry is closed, so the error can be tested
    // only after close.
    return file.getZipError() == UNZ_OK ? QString() : QStringLiteral("часть %1 повреждена").arg(part);
}

// Returns at the first failure and leaves the fields half filled, so a Data whose load failed must
// be discarded and not loaded again.
QString Workbook::Data::load(const QByteArray &bytes)
{
    // Excel keeps a workbook with a password in an OLE compound file.
    if (bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // Names inside an OLE file are UTF-16, so each letter is followed by a zero byte. The
        // length 20 is given because a C string would end at the first zero.
        const QByteArray encrypted = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0", 20);
        return bytes.contains(encrypted) ? QStringLiteral("книга зашифрована паролем")
                                         : QStringLiteral("это книга старого формата .xls, а не .xlsx");
    }
    package = bytes;
    QBuffer buffer(&package);
    QuaZip zip(&buffer);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return QStringLiteral("файл не является книгой .xlsx (не zip-архив)");
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        // Which of two parts of one name is meant cannot be told.
        if (entries.contains(name.toLower()))
            return QStringLiteral("в архиве книги две части с именем %1").arg(name);
        // Keyed in lower case because part names are compared without regard to case; the value
        // keeps the spelling that the zip itself uses.
        entries.insert(name.toLower(), name);
    }
    // The loop ends in the same way after the last entry and on an error; only the error code
    // tells them apart.
    if (zip.getZipError() != UNZ_OK)
        return QStringLiteral("архив книги повреждён");

    // One budget for all the parts read below, so that many medium-sized parts are stopped as well
    // as a single large one.
    qint64 budget = maxInflated;
    QByteArray xml;
    QVector<Relationship> packageRels;
    contentTypesPart = entries.value(QStringLiteral("[content_types].xml"));
    QString reason = readPart(zip, QStringLiteral("[Content_Types].xml"), &contentTypes, &budget);
    if (reason.isEmpty())
        reason = readPart(zip, QStringLiteral("_rels/.rels"), &xml, &budget);
    if (!reason.isEmpty())
        return reason;
    if (!parseRelationships(xml, QString(), &packageRels))
        return QStringLiteral("часть _rels/.rels повреждена");
    // The first relationship of this type names the workbook; its path is not assumed to be
    // xl/workbook.xml.
    for (const Relationship &rel : packageRels) {
        if (rel.type == QLatin1String("officeDocument")) {
            workbookPart = rel.target;
            break;
        }
    }
    if (workbookPart.isEmpty())
        return QStringLiteral("в архиве нет книги");
    WorkbookInfo info;
    workbookRelsPart = relationshipsPartOf(workbookPart);
    reason = readPart(zip, workbookPart, &xml, &budget);
    if (!reason.isEmpty())
        return reason;
    if (!parseWorkbook(xml, &info))
        return QStringLiteral("часть %1 повреждена").arg(workbookPart);
    reason = readPart(zip, workbookRelsPart, &workbookRels, &budget);
    if (!reason.isEmpty())
        return reason;
    if (!parseRelationships(workbookRels, workbookPart, &relationships))
        return QStringLiteral("часть %1 повреждена").arg(workbookRelsPart);
    date1904 = info.date1904;

    QString first;
    // i counts the tabs in workbook order, including those that are no worksheets, because
    // activeTab counts them too. A tab finds its part through the relationship with the same id.
    for (int i = 0; i < info.sheetIds.size(); ++i) {
        for (const Relationship &rel : qAsConst(relationships)) {
            if (rel.id != info.sheetIds.at(i) || rel.type != QLatin1String("worksheet"))
                continue;
            if (first.isEmpty())
                first = rel.target;
            if (i == info.activeTab)
                sheetPart = rel.target;
        }
    }
    // An active tab that is no worksheet (a chart) opens the first worksheet.
    if (sheetPart.isEmpty())
        sheetPart = first;
    if (sheetPart.isEmpty())
        return QStringLiteral("в книге нет листа");
    // The first part of each type counts. This loop has to finish before the sheet is parsed,
    // since the sheet's parser is given the number of shared strings.
    for (const Relationship &rel : qAsConst(relationships)) {
        if (rel.type == QLatin1String("styles") && styles.isEmpty()) {
            reason = readPart(zip, rel.target, &xml, &budget);
            if (reason.isEmpty() && !parseStyles(xml, &styles))
                reason = QStringLiteral("часть %1 повреждена").arg(rel.target);
        } else if (rel.type == QLatin1String("sharedStrings") && sharedStringsPart.isEmpty()) {
            sharedStringsPart = rel.target;
            reason = readPart(zip, rel.target, &xml, &budget);
            if (reason.isEmpty())
                reason = strings.parse(xml);
            sharedStringsExisted = true;
        } else if (rel.type == QLatin1String("calcChain") && calcChainPart.isEmpty()) {
            // Only the name and id are kept; the part is never parsed, just copied or dropped on
            // saving.
            calcChainPart = rel.target;
            calcChainId = rel.id;
        }
        if (!reason.isEmpty())
            return reason;
    }
    reason = readPart(zip, sheetPart, &xml, &budget);
    if (reason.isEmpty())
        reason = sheet.parse(xml, strings.size());
    if (!reason.isEmpty())
        return reason;
    // The name is reserved now, but the part is written only if a save finds changed strings.
    if (!sharedStringsExisted)
        sharedStringsPart = addedStringsPart();
    return QString();
}

// A name for a shared-strings part beside the workbook that no entry has.
QString Workbook::Data::addedStringsPart() const
{
    const QString folder = folderOf(workbookPart);
    QString name = folder + QStringLiteral("sharedStrings.xml");
    // Tries sharedStrings.xml, then sharedStrings1.xml, sharedStrings2.xml and so on, in lower
    // case as the keys of entries are.
    for (int i = 1; entries.contains(name.toLower()); ++i)
        name = folder + QStringLiteral("sharedStrings%1.xml").arg(i);
    return name;
}

// Writes a full package to device in three steps: it decides which parts are added or dropped,
// edits copies of the two lists that name them, then goes through the source entries in order.
// Being const, it leaves the loaded state as it was, so each save starts again from the original
// package plus all edits so far.
bool Workbook::Data::writePackage(QIODevice *device, QString *reason) const
{
    // QBuffer wants a QByteArray it may modify, which a const method cannot offer from its own
    // member.
    QByteArray packageCopy = package;
    QBuffer buffer(&packageCopy);
    QuaZip source(&buffer);
    source.setFileNameCodec("UTF-8");
    QuaZip target(device);
    target.setFileNameCodec("UTF-8");
    // The device must stay open when the zip is closed: saveAs still has to commit the QSaveFile,
    // which does not permit a plain close.
    target.setAutoClose(false);
    // Sizes and checksum then go into each entry's header, not behind its data, so the device must
    // be able to seek back.
    target.setDataDescriptorWritingEnabled(false);
    if (!source.open(QuaZip::mdUnzip) || !target.open(QuaZip::mdCreate)) {
        *reason = QStringLiteral("cannot write the workbook");
        return false;
    }
    target.setComment(source.getComment());

    // A strings part that existed already is replaced in the loop below; only a new one needs a
    // relationship, a content type and an entry at the end.
    const bool addStrings = !sharedStringsExisted && strings.changed();
    // Spreadsheet programs rebuild the list of formula cells when it is missing,
    // but trust a stale one.
    const bool dropCalcChain = sheet.overwroteFormula() && !calcChainPart.isEmpty();
    QByteArray newContentTypes = contentTypes;
    QByteArray newWorkbookRels = workbookRels;
    // Both lists name the part, one by relationship id and the other by path with a leading slash.
    // An entry left in either would point to a part that is gone.
    if (dropCalcChain
        && (!removeRootChildren(&newWorkbookRels, "Id", calcChainId)
            || !removeRootChildren(&newContentTypes, "PartName", QLatin1Char('/') + calcChainPart))) {
        *reason = QStringLiteral("the workbook's package list cannot be changed");
        return false;
    }
    if (addStrings) {
        int n = 1;
        // With rId1 and rId3 in use, the new id is rId2. The list still includes a dropped
        // calculation chain, so its id is not given out again.
        auto idTaken = [&](int k) {
            for (const Relationship &rel : relationships)
                if (rel.id == QStringLiteral("rId%1").arg(k))
                    return true;
            return false;
        };
        while (idTaken(n))
            ++n;
        QByteArray rel;
        QXmlStreamWriter w(&rel);
        // The target is relative to the workbook's folder: "xl/sharedStrings.xml" is written as
        // "sharedStrings.xml" when the workbook lies in "xl/".
        writeRelationship(w, QStringLiteral("rId%1").arg(n),
            QString::fromLatin1(documentRelationships) + QStringLiteral("/sharedStrings"),
            sharedStringsPart.mid(folderOf(workbookPart).size()));
        // No document was started, so the fragment has no XML declaration; this call only supplies
        // the closing "/>".
        w.writeEndDocument();
        QByteArray type;
        // A second Override for the same part name would make the content types ambiguous, so one
        // that is already there is kept.
        if (!contentTypesOverride(contentTypes, sharedStringsPart)) {
            QXmlStreamWriter t(&type);
            t.writeEmptyElement(QStringLiteral("Override"));
            t.writeAttribute(QStringLiteral("PartName"), QLatin1Char('/') + sharedStringsPart);
            t.writeAttribute(QStringLiteral("ContentType"), QString::fromLatin1(sharedStringsType));
            t.writeEndDocument();
        }
        // The new elements take the default namespace of their parent.
        if (!insertBeforeRootEnd(&newWorkbookRels, rel) || !insertBeforeRootEnd(&newContentTypes, type)) {
            *reason = QStringLiteral("the workbook's package list cannot be changed");
            return false;
        }
    }
    const bool listsChanged = addStrings || dropCalcChain;

    // The parts we write are deflated for speed: a filled sheet is most of the
    // time of a save, and the file stays a few times smaller than its XML.
    // A part we wrote that does not parse would break the file for every
    // program: the save fails instead.
    QString broken;
    // Checks the data before opening the entry and notes the part's name in broken, which later
    // gives a more exact message than a plain write error.
    auto writeEntry = [&](QuaZipNewInfo info, const QByteArray &data) {
        if (!WellFormed::check(data)) {
            broken = info.name;
            return false;
        }
        QuaZipFile file(&target);
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_BEST_SPEED))
            return false;
        const bool written = file.write(data) == data.size();
        file.close();
        return written && file.getZipError() == ZIP_OK;
    };
    // Turned into the zip's own spelling, because the loop compares them with entry names exactly.
    // A strings part still to be added has no entry, so its name comes out empty here.
    const QString sheetName = entries.value(sheetPart.toLower());
    const QString stringsName = entries.value(sharedStringsPart.toLower());
    const QString calcChainName = entries.value(calcChainPart.toLower());
    bool ok = true;
    for (bool more = source.goToFirstFile(); ok && more; more = source.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!source.getCurrentFileInfo(&info)) {
            ok = false;
            break;
        }
        // Starts from the old entry's details, so a rewritten part keeps its name and time stamp.
        QuaZipNewInfo newInfo(info);
        if (dropCalcChain && info.name == calcChainName) {
            continue;
        } else if (info.name == sheetName && sheet.changed()) {
            // The sheet can be large, so it is written and checked piece by piece instead of being
            // built whole as the parts in writeEntry are.
            QuaZipFile file(&target);
            if (!file.open(QIODevice::WriteOnly, newInfo, nullptr, 0, Z_DEFLATED, Z_BEST_SPEED)) {
                ok = false;
                break;
            }
            WellFormed check;
            QByteArray chunk;
            // save calls back with a filled chunk, which is checked, written and emptied for the
            // next one. After a failed write, ok keeps later chunks from being written, while the
            // check still sees them all.
            sheet.save(chunk, [&] {
                check.add(chunk);
                ok = ok && file.write(chunk) == chunk.size();
                chunk.truncate(0);
            });
            // What save left in the chunk after its last callback still has to go out.
            check.add(chunk);
            ok = ok && file.write(chunk) == chunk.size();
            file.close();
            // Closing flushes the compressor, so a write error may show only now.
            ok = ok && file.getZipError() == ZIP_OK;
            // Only the end of the data tells whether all elements were closed. The entry is
            // already in the target by then, so the whole save is made to fail.
            if (!check.finish()) {
                broken = info.name;
                ok = false;
            }
        } else if (info.name == stringsName && strings.changed()) {
            ok = writeEntry(newInfo, strings.save());
        } else if (listsChanged && info.name == contentTypesPart) {
            ok = writeEntry(newInfo, newContentTypes);
        } else if (listsChanged && info.name == entries.value(workbookRelsPart.toLower())) {
            ok = writeEntry(newInfo, newWorkbookRels);
        } else {
            // Everything else goes over as it is, still compressed.
            QuaZipFile in(&source);
            // Filled in by the raw open below and handed to the output entry, so the header states
            // the method the bytes were really compressed with.
            int method = 0;
            int level = 0;
            if (!in.open(QIODevice::ReadOnly, &method, &level, true)) {
                ok = false;
                break;
            }
            const QByteArray raw = in.readAll();
            in.close();
            // The writer sees only compressed bytes and cannot work out the original size or
            // checksum, so both are passed on from the source entry.
            newInfo.uncompressedSize = ulong(info.uncompressedSize);
            QuaZipFile out(&target);
            if (in.getZipError() != UNZ_OK
                || !out.open(QIODevice::WriteOnly, newInfo, nullptr, info.crc, method, level, true)) {
                ok = false;
                break;
            }
            ok = out.write(raw) == raw.size();
            out.close();
            ok = ok && out.getZipError() == ZIP_OK;
        }
    }
    // No source entry stands for the new part, so the loop could not write it.
    if (ok && addStrings) {
        QuaZipNewInfo info(sharedStringsPart);
        info.dateTime = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
        ok = writeEntry(info, strings.save());
    }
    // Tested before the general failure so that the message names the part.
    if (!broken.isEmpty()) {
        target.close();
        *reason = QStringLiteral("the written part %1 is not well-formed XML").arg(broken);
        return false;
    }
    // Closing writes the zip's directory and can itself fail, so the error code is read after it.
    target.close();
    if (!ok || target.getZipError() != ZIP_OK) {
        *reason = device->errorString().isEmpty() || device->errorString() == QLatin1String("Unknown error")
            ? QStringLiteral("cannot write the workbook")
            : device->errorString();
        return false;
    }
    return true;
}

// An empty path gives a new workbook with no error text. A path that cannot be read gives the same
// empty workbook, with the reason in errorString.
Workbook::Workbook(const QString &path)
    : d(new Data)
{
    QString reason;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        // The size is tested before opening and again on the open file, as the file may have
        // changed in between.
        QFile file(path);
        if (!info.exists())
            reason = QStringLiteral("файл не найден");
        else if (!info.isFile()) // a pipe or a device could block or never end
            reason = QStringLiteral("это не файл");
        else if (info.size() > maxFileSize)
            reason = QStringLiteral("файл больше %1 МБ").arg(maxFileSize >> 20);
        else if (!file.open(QIODevice::ReadOnly))
            reason = file.errorString();
        else if (file.size() > maxFileSize)
            reason = QStringLiteral("файл больше %1 МБ").arg(maxFileSize >> 20);
        else if (file.size() == 0)
            reason = QStringLiteral("файл пуст");
        else
            // read(n) reserves n bytes at once: ask for no more than the file has.
            reason = d->load(file.read(file.size()));
        d->loaded = reason.isEmpty();
    }
    if (!d->loaded) {
        // Built on first use and shared by later workbooks, since its content never varies.
        static const QByteArray empty = emptyPackage();
        // A failed load leaves names in entries, and loading over them would report duplicate
        // parts. The reset also clears the error, so the reason is stored last.
        d.reset(new Data);
        d->load(empty);
        d->error = reason;
    }
}

// Defaulted here, where Data is a complete type, as the smart pointer needs that to delete it.
Workbook::~Workbook() = default;

// True only when a given file was read; a new workbook answers false and can still be written to
// and saved.
bool Workbook::isLoaded() const
{
    return d->loaded;
}

// Turns a stored cell into a QVariant of a fitting type. An invalid reference, an absent cell and
// a blank one all give an invalid QVariant, so the caller cannot tell them apart.
QVariant Workbook::read(const CellReference &ref) const
{
    if (!ref.isValid())
        return QVariant();
    const Cell *cell = d->sheet.find(ref.row(), ref.column());
    if (!cell)
        return QVariant();
    switch (cell->kind) {
    case CellKind::Blank:
        return QVariant();
    case CellKind::Shared:
        // For this kind the value is an index into the shared strings, not the text itself.
        return d->strings.at(cell->value);
    case CellKind::Text:
    case CellKind::Error:
        return d->sheet.text(*cell);
    case CellKind::Bool: {
        // "1" or "true" in any case is true; all other text reads as false.
        const QString &v = d->sheet.text(*cell).trimmed();
        return v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    case CellKind::Number: {
        const QString &text = d->sheet.text(*cell);
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        // Text that is no number is returned as it stands, so the caller still sees what the cell
        // holds.
        if (!ok)
            return text;
        // A number is a date only through its style; a style index outside the table counts as no
        // date.
        const DateKind kind
            = cell->style >= 0 && cell->style < d->styles.size() ? d->styles.at(cell->style) : DateKind::None;
        return kind == DateKind::None ? QVariant(v) : serialToVariant(v, kind, d->date1904);
    }
    case CellKind::IsoDate: {
        const QString text = d->sheet.text(*cell).trimmed();
        QVariant v;
        // "T" is tested first because a date with a time contains a colon too: "2024-01-05T10:30"
        // is a date-time, "10:30:00" a time, and the rest is tried as a date.
        if (text.contains(QLatin1Char('T')))
            v = QDateTime::fromString(text, Qt::ISODateWithMs);
        else if (text.contains(QLatin1Char(':')))
            v = QTime::fromString(text, Qt::ISODateWithMs);
        else
            v = QDate::fromString(text, Qt::ISODate);
        // A variant holding an unparsable date still counts as valid, but its text is empty; the
        // cell's own text is returned then.
        return v.isValid() && !v.toString().isEmpty() ? v : QVariant(text);
    }
    }
    return QVariant();
}

// Text is stored as a shared string whatever it looks like, so "12" is read back as text and not
// as a number. False means only that the reference was invalid.
bool Workbook::write(const CellReference &ref, const QString &text)
{
    if (!ref.isValid())
        return false;
    Cell &cell = d->sheet.place(ref.row(), ref.column());
    cell.kind = CellKind::Shared;
    cell.value = d->strings.intern(text);
    return true;
}

// QSaveFile replaces the target only on commit, so a failed save leaves an existing file as it
// was. Saving over the opened file works because its bytes are held in memory.
bool Workbook::saveAs(const QString &path)
{
    // This also drops the reason left by the constructor.
    d->error.clear();
    if (path.isEmpty()) {
        d->error = QStringLiteral("no file name");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        d->error = file.errorString();
        return false;
    }
    QString reason;
    if (!d->writePackage(&file, &reason)) {
        file.cancelWriting();
        d->error = reason;
        return false;
    }
    // The rename happens here and can fail even after all writes have succeeded.
    if (!file.commit()) {
        d->error = file.errorString();
        return false;
    }
    return true;
}

QString Workbook::errorString() const
{
    return d->error;
}
