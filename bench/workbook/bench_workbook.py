"""openpyxl's side of the workbook benchmark.

  template FILE          writes the styled template
  fill TEMPLATE OUT R C  fills R rows x C columns as the C++ side does and
                         prints the seconds that took (load, write, save):
                         wall clock and processor time
  hostile DIR            writes small files that inflate to as much as the
                         workbook layer takes: cells, shared strings and text
"""
import pathlib
import sys
import time

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side


def text(row, column):
    return f"{row}-{column} Иванов Иван"


def template(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Выгрузка"
    thin = Side(style="thin")
    ws.merge_cells("A1:L1")
    ws["A1"] = "Книга выдачи документов"
    ws["A1"].font = Font(bold=True, size=14)
    ws["A1"].alignment = Alignment(horizontal="center")
    for c in range(1, 13):
        cell = ws.cell(row=2, column=c, value=f"Графа {c}")
        cell.font = Font(bold=True)
        cell.fill = PatternFill("solid", fgColor="DDEBF7")
        cell.border = Border(left=thin, right=thin, top=thin, bottom=thin)
        ws.column_dimensions[cell.column_letter].width = 14 + c
    ws.freeze_panes = "A3"
    ws.page_setup.orientation = "landscape"
    wb.create_sheet("Справочник")["A1"] = "other sheet"
    wb.save(path)


def fill(path, out, rows, columns):
    start, cpu = time.perf_counter(), time.process_time()
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    for r in range(3, 3 + int(rows)):
        for c in range(1, 1 + int(columns)):
            ws.cell(row=r, column=c, value=text(r, c))
    wb.save(out)
    print(time.perf_counter() - start, time.process_time() - cpu)


def hostile(folder):
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "model"))
    from workbook_oracle import MAIN, SHEET, raw_book
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    # Just under the cell limit, blank and styled, 16 to a row.
    rows = "".join("<row>" + '<c s="0"/>' * 16 + "</row>" for _ in range(3_999_984 // 16))
    raw_book(f"{folder}/cells.xlsx", SHEET % (rows + "</sheetData>"))
    # Shared strings up to the part limit, a sheet that uses some of them.
    n = 2_600_000
    sst = f'<sst xmlns="{MAIN}">' + "".join(f"<si><t>s{i}</t></si>" for i in range(n)) + "</sst>"
    cells = "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{r * 3}</v></c></row>' for r in range(1, 100001))
    raw_book(f"{folder}/strings.xlsx", SHEET % (cells + "</sheetData>"), extra=[("xl/sharedStrings.xml", sst)],
             rels=f'<Relationship Id="rId7" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>')
    # One cell of 30 million two-byte letters.
    raw_book(f"{folder}/text.xlsx", SHEET % ('<row r="1"><c r="A1" t="inlineStr"><is><t>' + "я" * 30_000_000
                                             + "</t></is></c></row></sheetData>"))
    # Beyond the limits: 31 million cells, and 100 million characters.
    raw_book(f"{folder}/too_many_cells.xlsx", SHEET % ("".join("<row>" + "<c/>" * 16 + "</row>" for _ in range(31_000_000 // 16)) + "</sheetData>"))
    raw_book(f"{folder}/too_much_text.xlsx", SHEET % ('<row r="1"><c r="A1" t="inlineStr"><is><t>' + "a" * 100_000_000
                                                      + "</t></is></c></row></sheetData>"))


if __name__ == "__main__":
    {"template": template, "fill": fill, "hostile": hostile}[sys.argv[1]](*sys.argv[2:])
