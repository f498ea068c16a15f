"""Workbooks for the import tests, written by openpyxl and by LibreOffice's own format.

  write OUT.xlsx CELLS.json  writes the cells of CELLS ({"A2": ["s", "text"], ...}) into the
                             active sheet of a new workbook; kinds: s text, n number, d date,
                             dt date and time, f formula, b boolean
  fods OUT.fods              writes a LibreOffice sheet for conversion to xlsx
"""
import datetime
import json
import sys

import openpyxl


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


# Row 1 a heading; then one document per row: surname, first name, duplicate, birth date, number.
ROWS = [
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
 <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Данные">
%s
</table:table>
</office:spreadsheet></office:body></office:document>
"""


def fods(out):
    rows = "\n".join("<table:table-row>" + "".join(r) + "</table:table-row>" for r in ROWS)
    open(out, "w", encoding="utf-8").write(FODS % rows)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        fods(sys.argv[2])
