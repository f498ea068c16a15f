#pragma once
// The xlsx workbook layer the spreadsheet export and import use: open, read a
// cell of the active sheet, write a text cell, save.

#include <QString>
#include <QVariant>

#include <memory>

// A cell from a text such as "B7": one to three capital Latin letters, then the
// row number (1 or more, no sign, no leading zero), inside the sheet's bounds
// (XFD1048576). Anything else is invalid.
class CellReference
{
public:
    CellReference() = default;
    CellReference(int row, int column);
    explicit CellReference(const QString &text);

    bool isValid() const { return m_row > 0 && m_column > 0; }
    int row() const { return m_row; }
    int column() const { return m_column; }
    QString toString() const;

private:
    int m_row = 0;
    int m_column = 0;
};

class Workbook
{
public:
    // A path that names no readable workbook gives a new, empty workbook.
    explicit Workbook(const QString &path = QString());
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Whether the path named a workbook that could be read.
    bool isLoaded() const;

    // The value of a cell of the active sheet: an invalid QVariant when the
    // reference is invalid or the cell does not exist (a cell that only has a
    // style holds no value and counts as missing); otherwise a QString
    // (shared, inline or formula strings), a double (numbers; whole numbers
    // convert to text without ".0"), a bool, or a QDate / QDateTime / QTime for
    // a number whose cell format is a date or time. A formula cell gives its
    // cached value, never the formula.
    QVariant read(const CellReference &cell) const;

    // Writes text into a cell of the active sheet (always text, never a
    // formula); a cell the sheet already has keeps its style. False for an
    // invalid reference.
    bool write(const CellReference &cell, const QString &text);

    // Saves under a path through a temporary file beside it, renamed into
    // place, so a failed save leaves any file that was there untouched.
    bool saveAs(const QString &path);

    // The reason of the last failed saveAs, as the system gives it.
    QString errorString() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};
