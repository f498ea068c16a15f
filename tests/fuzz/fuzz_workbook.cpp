// libFuzzer target for the workbook reader. An input that starts with "PK" is
// the xlsx file itself; any other input is split at \x01 bytes into the XML of
// the sheet, the shared strings, the cell formats, the workbook and the list of
// formula cells (left out when empty), which are
// packed into a well-formed zip first, so that mutations reach the XML readers
// past the zip's checksums. Besides what the sanitizers catch, a workbook that
// was read and then saved must open again with the written cells in it, and a
// save must never have written a part that is not well-formed.
#include "model/workbook.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

const char ns[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char rel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray package(const QList<QByteArray> &xml)
{
    const QByteArray types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                             "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    const QByteArray root
        = QByteArray("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"")
        + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    const QByteArray links
        = QByteArray("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"")
        + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel
        + "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel
        + "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel
        + "/styles\" Target=\"styles.xml\"/>"
        + (xml.value(4).isEmpty() ? QByteArray()
                                  : QByteArray("<Relationship Id=\"rId5\" Type=\"") + rel
                    + "/calcChain\" Target=\"calcChain.xml\"/>")
        + "</Relationships>";
    const QByteArray workbook = xml.value(3,
        QByteArray("<workbook xmlns=\"") + ns + "\" xmlns:r=\"" + rel
            + "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"b\" sheetId=\"2\" "
              "r:id=\"rId2\"/></sheets></workbook>");
    QList<QPair<QString, QByteArray>> parts = {
        { "[Content_Types].xml", types },
        { "_rels/.rels", root },
        { "xl/workbook.xml", workbook },
        { "xl/_rels/workbook.xml.rels", links },
        { "xl/worksheets/sheet1.xml", xml.value(0) },
        { "xl/worksheets/sheet2.xml", xml.value(0) },
        { "xl/sharedStrings.xml", xml.value(1, QByteArray("<sst xmlns=\"") + ns + "\"/>") },
        { "xl/styles.xml", xml.value(2, QByteArray("<styleSheet xmlns=\"") + ns + "\"/>") },
    };
    if (!xml.value(4).isEmpty())
        parts.append({ "xl/calcChain.xml", xml.value(4) });
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    for (const auto &part : parts) {
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, QuaZipNewInfo(part.first), nullptr, 0, 0, 0);
        file.write(part.second);
        file.close();
    }
    zip.close();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString folder = [] {
        const QString path
            = QDir::tempPath() + QStringLiteral("/fuzz_workbook_%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        return path;
    }();
    static const QString input = folder + QStringLiteral("/in.xlsx");
    static const QString output = folder + QStringLiteral("/out.xlsx");
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    if (!bytes.startsWith("PK"))
        bytes = package(bytes.split('\x01'));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    Workbook book(input);
    QString seen;
    for (int row = 1; row <= 4; ++row)
        for (int column = 1; column <= 4; ++column)
            seen += book.read(CellReference(row, column)).toString();
    if (!book.isLoaded())
        return 0;
    const QString text = QStringLiteral("fuzz <&> \x01 _x0041_");
    // Cut between characters, not inside a surrogate pair.
    QString head = seen.left(100);
    if (!head.isEmpty() && head.at(head.size() - 1).isHighSurrogate())
        head.chop(1);
    book.write(CellReference(2, 2), text);
    book.write(CellReference(1, 5), head);
    book.write(CellReference(1, 1), QString());
    if (book.saveAs(output)) {
        const Workbook again(output);
        if (!again.isLoaded() || again.read(CellReference(2, 2)).toString() != text
            || again.read(CellReference(1, 5)).toString() != head)
            std::abort();
    } else if (book.errorString().contains(QLatin1String("not well-formed"))) {
        std::abort();
    }
    return 0;
}
