"""Workbooks made and read by openpyxl for the workbook layer's and the exchange's tests.

  make DIR                 writes the workbooks and files the tests read into DIR
  dump FILE                prints what openpyxl sees in FILE as JSON
  parts A|B                prints the entries of two packages and those that differ
  write OUT.xlsx CELLS     writes the cells of the JSON file CELLS ({"A2": ["s", "text"], ...}) into
                           the active sheet of a new workbook; kinds: s text, n number, d date,
                           dt date and time, f formula, b boolean
  import_fods OUT.fods     writes a LibreOffice sheet of documents to import, for conversion to xlsx
  xmlcheck FILE            prints the parts of FILE that are not well-formed XML, the relationship
                           targets and content-type overrides that name no part, and the part names
"""
import datetime
import json
import sys
import warnings
import zipfile
import zlib

import openpyxl
from openpyxl.styles import Font, PatternFill


def make(folder):
    # Read cases: the data sheet is the second and the active one.
    wb = openpyxl.Workbook()
    wb.active.title = "Cover"
    wb.active["A1"] = "not the active sheet"
    ws = wb.create_sheet("Data")
    wb.active = 1
    ws["A1"] = "Иванов"
    ws["A2"] = 42
    ws["A3"] = 2.5
    ws["A4"] = datetime.date(2009, 3, 5)
    ws["A5"] = datetime.datetime(2024, 6, 30, 14, 5)
    ws["A6"] = datetime.time(14, 30)
    ws["A7"] = "=1+1"
    ws["A8"] = True
    ws["A9"] = "O'Brien \"Jr\""
    ws["A10"] = 89161234567
    ws["A11"] = "007"
    ws["C1"] = "after a gap"
    ws["A12"] = 45000
    ws["A12"].number_format = "dd.mm.yyyy"
    ws["A13"] = 0.5
    ws["A13"].number_format = "[h]:mm"
    ws["A14"] = 12.5
    ws["A14"].number_format = '0.0 "days"'
    wb.save(f"{folder}/openpyxl_read.xlsx")

    # A styled template: merged title, a wide column, a styled cell, a second
    # sheet, and no shared strings at all (openpyxl writes inline strings).
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Шаблон"
    ws["A1"] = "Title"
    ws.merge_cells("A1:C1")
    ws.column_dimensions["B"].width = 30
    ws["B2"] = "header"
    ws["B2"].font = Font(bold=True)
    ws["B2"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["D4"].font = Font(italic=True)  # a styled cell with no value
    other = wb.create_sheet("Прочее")
    other["A1"] = "kept"
    other["B2"] = 7
    wb.save(f"{folder}/template.xlsx")

    # What LibreOffice converts: its own kind of sheet, and a CSV it reads a date from.
    open(f"{folder}/libreoffice.fods", "w", encoding="utf-8").write(FODS % (READ_ROWS + SECOND_TABLE))
    open(f"{folder}/libreoffice_csv.csv", "w").write("Sidorov,42,2009-03-05\n")

    with open(f"{folder}/not_a_zip.xlsx", "w") as f:
        f.write("this is plain text, not a workbook\n" * 20)
    data = open(f"{folder}/template.xlsx", "rb").read()
    with open(f"{folder}/truncated.xlsx", "wb") as f:
        f.write(data[: len(data) // 2])

    def variant(name, replace=None, drop=None, level=None):
        src = zipfile.ZipFile(f"{folder}/openpyxl_read.xlsx")
        with zipfile.ZipFile(f"{folder}/{name}.xlsx", "w", zipfile.ZIP_DEFLATED) as out:
            for info in src.infolist():
                if info.filename == drop:
                    continue
                body = src.read(info.filename)
                if replace and info.filename == replace[0]:
                    body = replace[1](body)
                out.writestr(info, body, compresslevel=level)

    sheet = "xl/worksheets/sheet2.xml"
    variant("malformed_sheet", replace=(sheet, lambda b: b[: len(b) - 40]))
    variant("missing_sheet", drop=sheet)
    variant("bad_shared_index", replace=(sheet, lambda b: b.replace(
        b'<c r="A11" t="inlineStr"><is><t>007</t></is></c>', b'<c r="A11" t="s"><v>5</v></c>')))
    # A sheet that inflates far beyond any real one.
    bomb = b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' \
        + b" " * (160 << 20) + b"</sheetData></worksheet>"
    variant("bomb", replace=(sheet, lambda b: bomb), level=1)

    # A template with a part stored in a compression method no zip writer
    # takes: opening works, copying it on save cannot.
    with zipfile.ZipFile(f"{folder}/template.xlsx") as src, \
            zipfile.ZipFile(f"{folder}/odd_entry.xlsx", "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            out.writestr(info, src.read(info.filename))
        out.writestr(zipfile.ZipInfo("customXml/odd.bin"), b"odd" * 100)
    raw = bytearray(open(f"{folder}/odd_entry.xlsx", "rb").read())
    name = b"customXml/odd.bin"
    for sig, offset in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        at = raw.find(sig)
        while at >= 0:
            name_at = at + (30 if sig == b"PK\x03\x04" else 46)
            if raw[name_at:name_at + len(name)] == name:
                raw[at + offset:at + offset + 2] = (99).to_bytes(2, "little")
            at = raw.find(sig, at + 4)
    open(f"{folder}/odd_entry.xlsx", "wb").write(bytes(raw))

    # Inline strings of another shape: rich runs, a phonetic run, escapes.
    def inline(b):
        return b.replace(b'<c r="A1" t="inlineStr">', b'<c r="A1" t="inlineStr"><is><r><t>' + "Ива".encode() + b'</t></r><r><t>'
                         + "нов_x0021_".encode() + b'</t></r><rPh sb="0" eb="1"><t>X</t></rPh></is></c><c r="B1" t="inlineStr">', 1)
    variant("inline_runs", replace=(sheet, inline))
    # Bytes Qt's reader lets through in attribute names, next to the
    # attributes a save edits.
    variant("odd_names", replace=(sheet, lambda b: b.replace(b'<row r="2">', b'<row r="2" sp\x00\x00an="1" spans="1:1">')
                                  .replace(b'<dimension ref=', b'<dimension re\x00f="A1" ref=')))

    # The same name twice: which one is the sheet cannot be told.
    src = zipfile.ZipFile(f"{folder}/openpyxl_read.xlsx")
    with zipfile.ZipFile(f"{folder}/duplicate_entry.xlsx", "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            out.writestr(info, src.read(info.filename))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            out.writestr(sheet, src.read(sheet).replace(b"42", b"43"))
    # What Excel saves with a password: an OLE compound file holding an encrypted package.
    with open(f"{folder}/encrypted.xlsx", "wb") as f:
        f.write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(504) + "EncryptedInfo".encode("utf-16-le")
                + bytes(64) + "EncryptedPackage".encode("utf-16-le") + bytes(4096))
    open(f"{folder}/empty.xlsx", "wb").close()

    raw_book(f"{folder}/dimension_after.xlsx", SHEET % (HEADER_ROW + "</sheetData><dimension ref=\"A1\"/>"))
    raw_book(f"{folder}/two_dimensions.xlsx",
             '<worksheet xmlns="%s"><dimension ref="A1"/><sheetData>%s</sheetData><dimension ref="A1"/></worksheet>'
             % (MAIN, HEADER_ROW))
    raw_book(f"{folder}/row_mismatch.xlsx", SHEET % ('<row r="1"><c r="B7" t="inlineStr"><is><t>x</t></is></c></row>'
                                                     "</sheetData>"))
    escapes = "".join(f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>' for ref, text in ESCAPES)
    raw_book(f"{folder}/escapes.xlsx", SHEET % (f'<row r="1">{escapes}</row></sheetData>'))
    # One cell more than a sheet may hold, 16 to a row, in a file of a few kilobytes.
    cells = 4000001
    rows = "".join(f'<row r="{r + 1}">' + "<c/>" * min(16, cells - 16 * r) + "</row>" for r in range((cells + 15) // 16))
    raw_book(f"{folder}/many_cells.xlsx", SHEET % (rows + "</sheetData>"))
    shared_formula(f"{folder}/shared_formula.xlsx")


MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
SHEET = '<worksheet xmlns="%s"><sheetData>' % MAIN + "%s</worksheet>"
HEADER_ROW = '<row r="1"><c r="A1" t="inlineStr"><is><t>Заголовок</t></is></c></row>'
# A lone surrogate and a NUL cannot be text; a pair of escapes is one character.
ESCAPES = [("A1", "Ива_xD800_нов"), ("B1", "a_x0000_b"), ("C1", "_xD83D__xDE00_"), ("D1", "_xDE00_x"),
           ("E1", "_x0041__x000A_")]


def raw_book(path, sheet_xml, extra=(), rels="", types=""):
    """A workbook of one sheet whose XML is given as it stands."""
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    ml = "application/vnd.openxmlformats-officedocument.spreadsheetml."
    parts = [
        ("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         f'<Override PartName="/xl/workbook.xml" ContentType="{ml}sheet.main+xml"/>'
         f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{ml}worksheet+xml"/>' + types + "</Types>"),
        ("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{rel}"><sheets>'
         '<sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>' + rels + "</Relationships>"),
        ("xl/worksheets/sheet1.xml", sheet_xml),
    ] + list(extra)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, body in parts:
            out.writestr(name, body)


def shared_formula(path):
    """Quantity, price and their product times $F$1 filled down D2:D10 as one shared formula,
    with a calcChain; the stored results are 0, so only a recalculation shows the products."""
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>Имя</t></is></c><c r="F1"><v>2</v></c></row>']
    for r in range(2, 11):
        f = '<f t="shared" ref="D2:D10" si="0">B2*C2*$F$1</f>' if r == 2 else '<f t="shared" si="0"/>'
        rows.append(f'<row r="{r}"><c r="B{r}"><v>{r}</v></c><c r="C{r}"><v>{r * 100}</v></c>'
                    f'<c r="D{r}">{f}<v>0</v></c></row>')
    chain = '<calcChain xmlns="%s">' % MAIN + "".join(f'<c r="D{r}" i="1"/>' for r in range(2, 11)) + "</calcChain>"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    raw_book(path, SHEET % ("".join(rows) + "</sheetData>"), extra=[("xl/calcChain.xml", chain)],
             rels=f'<Relationship Id="rId9" Type="{rel}/calcChain" Target="calcChain.xml"/>',
             types='<Override PartName="/xl/calcChain.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>')


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:date-style style:name="N1"><number:day number:style="long"/><number:text>.</number:text>
  <number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
 <number:date-style style:name="N2"><number:day number:style="long"/><number:text>.</number:text>
  <number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/><number:text> </number:text>
  <number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <number:time-style style:name="N3"><number:hours number:style="long"/><number:text>:</number:text>
  <number:minutes number:style="long"/></number:time-style>
 <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
 <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
%s
</office:spreadsheet></office:body></office:document>
"""

# Read cases, one value per row, in the sheet LibreOffice converts.
READ_ROWS = """<table:table table:name="Данные">
<table:table-row><table:table-cell office:value-type="string"><text:p>Петров</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2009-03-05"><text:p>05.03.2009</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A2]*2" office:value-type="float" office:value="84"><text:p>84</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:formula="of:=CONCATENATE(&quot;a&quot;;&quot;b&quot;)" office:value-type="string" office:string-value="ab"><text:p>ab</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>right</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>O'Brien</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="ce2" office:value-type="date" office:date-value="2024-06-30T14:05:00"><text:p>30.06.2024 14:05</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="ce3" office:value-type="time" office:time-value="PT14H30M00S"><text:p>14:30</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Петров</text:p></table:table-cell></table:table-row>
</table:table>
"""
SECOND_TABLE = """<table:table table:name="Second"><table:table-row><table:table-cell office:value-type="string"><text:p>other</text:p></table:table-cell></table:table-row></table:table>"""


def write(out, cells_path):
    cells = json.load(open(cells_path, encoding="utf-8"))
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Импорт"
    for ref, (kind, value) in cells.items():
        if kind == "d":
            ws[ref] = datetime.date.fromisoformat(value)
            ws[ref].number_format = "dd.mm.yyyy"
        elif kind == "dt":
            ws[ref] = datetime.datetime.fromisoformat(value)
        elif kind == "f":
            ws[ref] = value if value.startswith("=") else "=" + value
        else:
            ws[ref] = value
    # A sheet before it that is not the active one must not be read.
    cover = wb.create_sheet("Обложка", 0)
    cover["A2"] = "cover"
    wb.active = 1
    wb.save(out)


def cell(kind, value, shown, extra=""):
    if kind == "string":
        return f'<table:table-cell office:value-type="string"{extra}><text:p>{value}</text:p></table:table-cell>'
    return f'<table:table-cell {value}{extra}><text:p>{shown}</text:p></table:table-cell>'


# Documents to import: row 1 a heading; then one document per row: surname, first name,
# duplicate, birth date, number.
IMPORT_ROWS = [
    [cell("string", "Фамилия", ""), cell("string", "Имя", ""), cell("string", "Дубликат", ""),
     cell("string", "Рождён", ""), cell("string", "Номер", "")],
    [cell("string", "Петров", ""), cell("string", "Пётр", ""), cell("string", "ДУБЛИКАТ", ""),
     cell("date", 'office:value-type="date" office:date-value="2009-03-05"', "05.03.2009", ' table:style-name="ce1"'),
     cell("float", 'office:value-type="float" office:value="42"', "42")],
    [cell("string", "O'Brien", ""),
     cell("formula", 'table:formula="of:=CONCATENATE(&quot;Ja&quot;;&quot;ne&quot;)" office:value-type="string" '
          'office:string-value="Jane"', "Jane"),
     cell("string", "Оригинал", ""),
     cell("date", 'office:value-type="date" office:date-value="2010-12-31T10:30:00"', "31.12.2010 10:30",
          ' table:style-name="ce2"'),
     cell("formula", 'table:formula="of:=[.E2]*2" office:value-type="float" office:value="84"', "84")],
]


def import_fods(out):
    rows = "\n".join("<table:table-row>" + "".join(r) + "</table:table-row>" for r in IMPORT_ROWS)
    table = '<table:table table:name="Данные">\n' + rows + "\n</table:table>"
    open(out, "w", encoding="utf-8").write(FODS % table)


def xmlcheck(path):
    import posixpath
    import xml.etree.ElementTree as ET
    z = zipfile.ZipFile(path)
    names = z.namelist()
    broken, dangling = [], []
    for name in names:
        if name.endswith((".xml", ".rels")):
            try:
                ET.fromstring(z.read(name))
            except ET.ParseError:
                broken.append(name)
    for name in names:
        if not name.endswith(".rels"):
            continue
        base = posixpath.dirname(posixpath.dirname(name))
        for r in ET.fromstring(z.read(name)):
            if r.get("TargetMode") == "External":
                continue
            t = r.get("Target")
            target = t[1:] if t.startswith("/") else posixpath.normpath(posixpath.join(base, t))
            if target not in names:
                dangling.append(target)
    for o in ET.fromstring(z.read("[Content_Types].xml")):
        if o.tag.endswith("Override") and o.get("PartName")[1:] not in names:
            dangling.append(o.get("PartName")[1:])
    print(json.dumps({"broken": broken, "dangling": dangling, "names": names}))


def parts(paths):
    """The entries of two packages in order, and the names whose bytes differ."""
    a, b = (zipfile.ZipFile(p) for p in paths.split("|"))
    names_a, names_b = a.namelist(), b.namelist()
    changed = [n for n in names_a if n in names_b and a.read(n) != b.read(n)]
    print(json.dumps({"before": names_a, "after": names_b, "changed": changed}))


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "active": wb.active.title, "cells": {}}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                v = c.value
                if isinstance(v, (datetime.date, datetime.time)):
                    v = v.isoformat()
                cells[c.coordinate] = {"value": v, "type": c.data_type, "bold": bool(c.font.b),
                                       "italic": bool(c.font.i), "fill": c.fill.fgColor.rgb if c.fill.fill_type else None}
        out["cells"][ws.title] = cells
        out.setdefault("merged", {})[ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
        out.setdefault("widths", {})[ws.title] = {k: v.width for k, v in ws.column_dimensions.items()
                                                  if v.customWidth}
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    {"make": make, "dump": dump, "parts": parts, "write": write, "import_fods": import_fods,
     "xmlcheck": xmlcheck}[sys.argv[1]](*sys.argv[2:])
