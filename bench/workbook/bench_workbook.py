"""openpyxl's side of the workbook benchmark.

  template FILE          writes the styled template
  fill TEMPLATE OUT R C  fills R rows x C columns as the C++ side does and
                         prints the seconds that took (load, write, save):
                         wall clock and processor time
"""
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


if __name__ == "__main__":
    {"template": template, "fill": fill}[sys.argv[1]](*sys.argv[2:])
