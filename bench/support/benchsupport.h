#pragma once
// What the benchmarks share besides timing: a fresh program folder and a scan-like background.

#include "testsupport.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstdio>

namespace benchsupport {

// A fresh program folder with a new docs.db, as the tests have one; false, said on standard error,
// when it cannot be made.
inline bool createProgramFolder()
{
    if (testsupport::createProgramFolder())
        return true;
    std::fprintf(stderr, "cannot create docs.db\n");
    return false;
}

// An A4 page scanned at 300 dpi: the paper's tone, a printed frame and ruled lines, for each
// benchmark to give a texture of its own.
inline QImage ruledSheet(const QColor &paper, const QRect &frame)
{
    QImage sheet(2480, 3508, QImage::Format_RGB32);
    sheet.fill(paper);
    QPainter painter(&sheet);
    painter.setPen(QPen(QColor(120, 90, 60), 12));
    painter.drawRect(frame);
    painter.setPen(QPen(QColor(160, 160, 170), 3));
    for (int y = 400; y < 3300; y += 90)
        painter.drawLine(200, y, 2280, y);
    return sheet;
}

} // namespace benchsupport
