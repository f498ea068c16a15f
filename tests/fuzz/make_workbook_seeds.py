#!/usr/bin/env python3
"""Writes a few small workbooks into the folder given, as a start for the workbook fuzzer.

Each comes twice: as an xlsx file with its parts stored uncompressed, and as the
fuzzer's other input form, the XML of sheet, shared strings, cell formats,
workbook and list of formula cells joined by \x01 bytes."""
import os
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
ML = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def package(sheets, shared=None, styles=None, active=0, date1904=False, calc_chain=None):
    """A sheet given from "<worksheet" on stands as it is; otherwise it is the rows of one."""
    parts = {}
    overrides = [("/xl/workbook.xml", ML + "sheet.main+xml")]
    rels = []
    entries = []
    for i, body in enumerate(sheets, 1):
        parts[f"xl/worksheets/sheet{i}.xml"] = body if body.startswith("<worksheet") else \
            f'<worksheet xmlns="{MAIN}"><dimension ref="A1"/><sheetData>{body}</sheetData></worksheet>'
        overrides.append((f"/xl/worksheets/sheet{i}.xml", ML + "worksheet+xml"))
        rels.append((f"rId{i}", "worksheet", f"worksheets/sheet{i}.xml"))
        entries.append(f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>')
    if shared is not None:
        parts["xl/sharedStrings.xml"] = f'<sst xmlns="{MAIN}" count="{len(shared)}" uniqueCount="{len(shared)}">' \
            + "".join(shared) + "</sst>"
        overrides.append(("/xl/sharedStrings.xml", ML + "sharedStrings+xml"))
        rels.append(("rIdS", "sharedStrings", "sharedStrings.xml"))
    if calc_chain is not None:
        parts["xl/calcChain.xml"] = f'<calcChain xmlns="{MAIN}">{calc_chain}</calcChain>'
        overrides.append(("/xl/calcChain.xml", ML + "calcChain+xml"))
        rels.append(("rIdC", "calcChain", "calcChain.xml"))
    if styles is not None:
        parts["xl/styles.xml"] = f'<styleSheet xmlns="{MAIN}">{styles}</styleSheet>'
        overrides.append(("/xl/styles.xml", ML + "styles+xml"))
        rels.append(("rIdT", "styles", "styles.xml"))
    parts["xl/workbook.xml"] = f'<workbook xmlns="{MAIN}" xmlns:r="{REL}">' \
        f'<workbookPr date1904="{int(date1904)}"/><bookViews><workbookView activeTab="{active}"/></bookViews>' \
        f'<sheets>{"".join(entries)}</sheets></workbook>'
    parts["xl/_rels/workbook.xml.rels"] = f'<Relationships xmlns="{PKG}">' + "".join(
        f'<Relationship Id="{i}" Type="{REL}/{t}" Target="{target}"/>' for i, t, target in rels) + "</Relationships>"
    parts["_rels/.rels"] = f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" ' \
        f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
    parts["[Content_Types].xml"] = '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' \
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' \
        '<Default Extension="xml" ContentType="application/xml"/>' + "".join(
            f'<Override PartName="{p}" ContentType="{c}"/>' for p, c in overrides) + "</Types>"
    return parts


STYLES = '<numFmts count="1"><numFmt numFmtId="164" formatCode="dd.mm.yyyy hh:mm"/></numFmts>' \
    '<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="46"/></cellXfs>'

SEEDS = {
    "shared": package(['<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
                       '<row r="2" spans="1:3"><c r="C2" s="1"><v>39877</v></c></row>'],
                      shared=['<si><t>one</t></si>', '<si><r><t>t</t></r><r><t>wo</t></r><rPh><t>x</t></rPh></si>'],
                      styles=STYLES),
    "inline": package(['<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve"> a_x000D_ </t></is></c>'
                       '<c r="B1" t="b"><v>1</v></c><c r="C1" t="e"><v>#DIV/0!</v></c></row>'
                       '<row r="3"><c r="A3" s="2"><v>45473.5868</v></c><c r="B3" s="3"><v>1.25</v></c>'
                       '<c r="D3"><f>1+1</f></c><c r="D4" t="str"><f>"a"</f><v>a</v></c></row>'],
                      styles=STYLES, date1904=True),
    "two_sheets": package(['<row r="1"><c r="A1"><v>1</v></c></row>',
                           '<row r="1"><c r="A1" t="d"><v>2024-06-30T14:05:00</v></c></row><row r="4"/>'],
                          active=1),
    "empty": package(["<row/>"]),
    # A formula filled down as one shared formula, its master where the harness writes.
    "shared_formula": package(['<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>'
                               + "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}">'
                                         + (f'<f t="shared" ref="B2:B6" si="0">A2*2+$C$1+SUM(A:A)</f>' if r == 2
                                            else '<f t="shared" si="0"/>') + f'<v>{2 * r}</v></c></row>'
                                         for r in range(2, 7))],
                              calc_chain="".join(f'<c r="B{r}" i="1"/>' for r in range(2, 7))),
    "dimension_after": package([f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is>'
                                '<t>Заголовок</t></is></c></row></sheetData><dimension ref="A1"/></worksheet>']),
    "two_dimensions": package([f'<worksheet xmlns="{MAIN}"><dimension ref="A1"/><sheetData/>'
                               '<dimension ref="B2"/></worksheet>']),
    "escapes": package(['<row r="1"><c r="A1" t="inlineStr"><is><t>Ива_xD800_нов</t></is></c>'
                        '<c r="B1" t="inlineStr"><is><t>a_x0000_b_xD83D__xDE00_</t></is></c>'
                        '<c r="C1" t="str"><v>_xDE00__x0041_</v></c></row>']),
}

if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, parts in SEEDS.items():
        with zipfile.ZipFile(os.path.join(folder, name + ".xlsx"), "w", zipfile.ZIP_STORED) as z:
            for part, text in parts.items():
                z.writestr(part, text)
        xml = [parts.get(p, "") for p in ("xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                                          "xl/workbook.xml", "xl/calcChain.xml")]
        with open(os.path.join(folder, name + ".parts"), "w", encoding="utf-8") as f:
            f.write("\x01".join(xml))
