// The layout designer on a layout of 300 items (texts, QR codes and tables) over an A4 sheet with a
// 2480 x 3508 background: opening, selecting, dragging and saving, each against the bare Qt work
// that the same step cannot avoid, measured in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include "app/helpers.h"
#include "benchsupport.h"
#include "benchtiming.h"
#include "layouts/blankwindow.h"
#include "layouts/designerfield.h"
#include "layouts/resizablerectitem.h"
#include "layouts/tavrilview.h"
#include "model/blanklayout.h"
#include "model/programfolder.h"
#include "model/units.h"
#include "printing/qrcodeencoder.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const int itemCount = 300;
const int runs = 5;
const int dragMoves = 50;
const QString backgroundPath = QStringLiteral("blanks/scan.png");

// A scan-like sheet: a paper tone, a frame and ruled lines, some noise so that it compresses as a scan.
void writeBackground()
{
    QImage scan = benchsupport::ruledSheet(QColor(250, 246, 236), QRect(100, 100, 2280, 3308));
    QRandomGenerator random(7);
    for (int y = 0; y < scan.height(); y += 3) {
        auto *line = reinterpret_cast<QRgb *>(scan.scanLine(y));
        for (int x = 0; x < scan.width(); x += 5)
            line[x] = qRgb(230 + random.bounded(20), 226 + random.bounded(20), 216 + random.bounded(20));
    }
    scan.save(appPath(backgroundPath));
}

QJsonArray makeItems()
{
    QJsonArray items;
    QRandomGenerator random(42);
    for (int i = 0; i < itemCount; ++i) {
        const int type = i % 4 == 1 ? 1 : i % 4 == 3 ? 2 : 0;
        const qreal w = type == 1 ? 98 : 120 + random.bounded(200);
        const qreal h = type == 1 ? 98 : 30 + random.bounded(60);
        QJsonObject item { { "type", type },
            { "value",
                type == 1       ? QStringLiteral("#LNAME #FNAME #MNAME #BLANK_SER #BLANK_NO %1").arg(i)
                    : type == 2 ? QStringLiteral("#MARKS")
                                : QStringLiteral("#ORG_NAME_1 поле %1").arg(i) },
            { "pos_x", qreal(random.bounded(793 - 100)) + 0.5 },
            { "pos_y", qreal(random.bounded(1122 - 100)) }, { "size_w", w }, { "size_h", h },
            { "font", "Times New Roman" }, { "font_size", 11 }, { "h_align", type == 2 ? 0 : 2 },
            { "v_align", type == 2 ? 0 : 2 }, { "line_spacing", "1,0" } };
        if (type == 2) {
            item.insert("columns_width", QJsonArray { 150, 80, 80 });
            item.insert("columns_align", QJsonArray { 0, 2, 2 });
            item.insert("row_from", 1);
            item.insert("row_to", 10);
        }
        items.append(item);
    }
    return items;
}

// The scene of the layout with nothing of the designer: plain items with the same content.
std::unique_ptr<QGraphicsScene> bareScene(const QJsonArray &items)
{
    auto scene = std::make_unique<QGraphicsScene>();
    QPixmap background(appPath(backgroundPath));
    background = background.scaled(mmToPx(210), mmToPx(297), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scene->setSceneRect(0, 0, mmToPx(210), mmToPx(297));
    scene->addRect(0, 0, mmToPx(210), mmToPx(297), QPen(Qt::black), QBrush(Qt::white));
    scene->addPixmap(background);
    for (const QJsonValue &v : items) {
        const QJsonObject item = v.toObject();
        const qreal w = item.value("size_w").toDouble(), h = item.value("size_h").toDouble();
        auto *rect = scene->addRect(0, 0, w, h);
        rect->setPos(item.value("pos_x").toDouble(), item.value("pos_y").toDouble());
        rect->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
        if (item.value("type").toInt() == 1) {
            QPixmap symbol;
            makeQrPixmap(item.value("value").toString(), symbol);
            auto *picture = new QGraphicsPixmapItem(
                symbol.scaled(int(qMin(w, h)) - 2, int(qMin(w, h)) - 2, Qt::IgnoreAspectRatio), rect);
            picture->setPos(1, 1);
        } else {
            auto *text = new QGraphicsTextItem(rect);
            text->setPlainText(item.value("value").toString());
            text->setFont(QFont(item.value("font").toString(), item.value("font_size").toInt()));
            text->setPos(
                int((w - text->boundingRect().width()) / 2), int((h - text->boundingRect().height()) / 2));
        }
    }
    return scene;
}

// The twelve rows of a table item's properties, built straight into a table; styled gives each
// editor the designer's "border: none" style sheet.
void bareEditors(QTableWidget *table, bool styled)
{
    table->setRowCount(0);
    const QStringList names = { "Текст", "X", "Y", "Ширина", "Высота", "Выравнивание X", "Выравнивание Y",
        "Шрифт", "Размер шрифта", "Межстрочный интервал", "Росчерк", "Столбцы" };
    for (int row = 0; row < names.size(); ++row) {
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(names.at(row)));
        if (row < 5) {
            table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("120")));
            continue;
        }
        QWidget *editor = nullptr;
        if (row == 5 || row == 6 || row == 9) {
            auto *combo = new QComboBox;
            combo->addItems({ "Слева", "Справа", "По центру" });
            editor = combo;
        } else if (row == 7) {
            auto *font = new QFontComboBox;
            font->setCurrentText(QStringLiteral("Times New Roman"));
            editor = font;
        } else if (row == 8) {
            editor = new QSpinBox;
        } else if (row == 10) {
            editor = new QCheckBox;
        } else {
            editor = new QPushButton(QStringLiteral("Изменить"));
        }
        if (styled && row != 11)
            editor->setStyleSheet(QStringLiteral("border: none"));
        table->setItem(row, 1, new QTableWidgetItem);
        table->setCellWidget(row, 1, editor);
    }
}

void sendMove(QWidget *viewport, const QPoint &at)
{
    QMouseEvent event(
        QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Press on the item's centre, 50 moves with the button held (each painted), release.
void dragAcross(QGraphicsView *view, QGraphicsItem *item)
{
    QWidget *viewport = view->viewport();
    const QPoint from = view->mapFromScene(item->sceneBoundingRect().center());
    const QPoint by(400, 500);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= dragMoves; ++i) {
        sendMove(viewport, from + by * i / dragMoves);
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + by);
    QCoreApplication::processEvents();
}

// The fields that the mouse reaches at their centre (nothing lies above them there).
QList<QGraphicsItem *> reachable(QGraphicsView *view, int type)
{
    QList<QGraphicsItem *> found;
    for (QGraphicsItem *item : view->scene()->items(Qt::DescendingOrder)) {
        if (!dynamic_cast<ResizableRectItem *>(item) || item->childItems().isEmpty())
            continue;
        if (fieldLayoutItem(item).value("type").toInt() != type)
            continue;
        const QPointF centre = item->sceneBoundingRect().center();
        QGraphicsItem *top
            = view->scene()->items(centre, Qt::IntersectsItemShape, Qt::DescendingOrder).value(0);
        if (top == item || (top && top->parentItem() == item))
            found << item;
    }
    return found;
}

void click(QGraphicsView *view, QGraphicsItem *item)
{
    const QPoint at = view->mapFromScene(item->sceneBoundingRect().center());
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void report(const char *step, double bare, double ours)
{
    std::printf("%-44s bare %8.2f ms   designer %8.2f ms   ratio %5.2f\n", step, bare, ours, ours / bare);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!benchsupport::createProgramFolder())
        return 1;
    // The program's own style sheet, as every window of it carries.
    loadBaseStyle();
    writeBackground();
    const QJsonArray items = makeItems();
    const int blankId = testsupport::insertBlank(
        { { "PAPER_FORMAT", 0 }, { "PAPER_ORIENTATION", 1 }, { "SIZE_WIDTH", 210 }, { "SIZE_HEIGHT", 297 },
            { "BACKGROUND_IMG", backgroundPath }, { "CONTENT", blankLayoutBytes(items) } });
    std::printf("%d items (%d QR, %d tables) on A4 over a 2480 x 3508 background; best of %d runs\n",
        itemCount, itemCount / 4, itemCount / 4, runs);

    // Opening: loadBlank against the same scene built bare. Decoding the background dominates both
    // and the machine's load drifts, so the two alternate run by run and each keeps its best.
    std::unique_ptr<QGraphicsScene> bare;
    std::unique_ptr<BlankWindow> window;
    double bareOpen = 1e300, open = 1e300;
    for (int round = 0; round < 2 * runs; ++round) {
        bare.reset();
        QElapsedTimer timer;
        timer.start();
        bare = bareScene(items);
        bareOpen = std::min(bareOpen, timer.nsecsElapsed() / 1e6);

        window.reset();
        window = std::make_unique<BlankWindow>();
        window->blankId = blankId;
        timer.restart();
        window->loadBlank();
        open = std::min(open, timer.nsecsElapsed() / 1e6);
    }
    report("open (loadBlank)", bareOpen, open);

    window->loadFieldTree();
    window->resize(1200, 900);
    window->show();
    QCoreApplication::processEvents();
    auto *view = window->findChild<TavrilView *>();
    const QList<QGraphicsItem *> tables = reachable(view, 2);
    if (tables.size() < 2) {
        std::fprintf(stderr, "no two table items to select\n");
        return 1;
    }

    // Selecting: a click that rebuilds the property table, against the same twelve editors built
    // bare, once in a table under the window's style sheet with the editors' own "border: none"
    // (the same widgets), once plain (what style sheets themselves cost).
    QWidget styledParent;
    styledParent.setStyleSheet(window->styleSheet());
    QTableWidget styledTable(0, 2, &styledParent);
    styledParent.show();
    const double styledSelect = benchtiming::bestOfMs(runs, [&] { bareEditors(&styledTable, true); });
    QTableWidget plainTable(0, 2);
    plainTable.show();
    const double plainSelect = benchtiming::bestOfMs(runs, [&] { bareEditors(&plainTable, false); });
    int next = 0;
    const double select = benchtiming::bestOfMs(runs, [&] { click(view, tables.at(next++ % 2)); });
    report("select a table item (same styled editors)", styledSelect, select);
    report("select a table item (plain editors)", plainSelect, select);

    // Dragging one item across the page in 50 painted moves, against a bare view of the bare scene.
    QGraphicsView bareView(bare.get());
    bareView.resize(view->size());
    bareView.show();
    QCoreApplication::processEvents();
    QGraphicsItem *bareItem = nullptr;
    for (QGraphicsItem *item : bare->items(Qt::DescendingOrder)) {
        if (item->flags() & QGraphicsItem::ItemIsMovable) {
            bareItem = item;
            break;
        }
    }
    const double bareDrag = benchtiming::bestOfMs(
        runs, [&] { dragAcross(&bareView, bareItem); }, [&] { bareItem->setPos(50, 50); });
    QGraphicsItem *field = reachable(view, 0).value(0);
    const double drag = benchtiming::bestOfMs(
        runs, [&] { dragAcross(view, field); },
        [&] {
            field->setPos(50, 50);
            view->horizontalScrollBar()->setValue(0);
            view->verticalScrollBar()->setValue(0);
        });
    report("drag one item, 50 moves", bareDrag, drag);

    // Saving: the designer's "Принять" against the same array written by a bare statement.
    const double bareSave = benchtiming::bestOfMs(runs, [&] {
        QSqlQuery query;
        query.prepare("UPDATE blanks SET CONTENT = :CONTENT WHERE ID = :Id");
        query.bindValue(":CONTENT", blankLayoutBytes(items));
        query.bindValue(":Id", blankId);
        query.exec();
    });
    auto *accept = window->findChild<QPushButton *>("buttonAccept");
    const double save = benchtiming::bestOfMs(
        runs, [&] { accept->click(); },
        [&] {
            window->show();
            QCoreApplication::processEvents();
        });
    report("save (Принять)", bareSave, save);

    window.reset();
    testsupport::removeProgramFolder();
    return 0;
}
