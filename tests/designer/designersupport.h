#pragma once
// Opens the layout designer on a blank row and drives it as an operator would: mouse through the
// view's viewport, keys on the view, and reads back what the database stores.

#include "childwidget.h"
#include "layouts/blankwindow.h"
#include "layouts/designerfield.h"
#include "layouts/resizablerectitem.h"
#include "layouts/tavrilview.h"
#include "testsupport.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <memory>

namespace designersupport {

// A blank whose CONTENT holds these items; a null array leaves CONTENT unset.
inline int insertLayout(const QJsonArray &items, const QVariantMap &columns = {})
{
    QVariantMap row = columns;
    if (!items.isEmpty())
        row.insert(QStringLiteral("CONTENT"),
            QJsonDocument(QJsonObject { { QStringLiteral("fields"), items } })
                .toJson(QJsonDocument::Compact));
    return testsupport::insertBlank(row);
}

// A loaded text field: the keys the designer itself would have written.
inline QJsonObject textItem(const QString &value, qreal x, qreal y, qreal w, qreal h, int type = 0)
{
    return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("value"), value },
        { QStringLiteral("pos_x"), x }, { QStringLiteral("pos_y"), y }, { QStringLiteral("size_w"), w },
        { QStringLiteral("size_h"), h }, { QStringLiteral("font"), QStringLiteral("Times New Roman") },
        { QStringLiteral("font_size"), 11 }, { QStringLiteral("h_align"), 2 },
        { QStringLiteral("v_align"), 2 }, { QStringLiteral("line_spacing"), QStringLiteral("1") } };
}

// The stored CONTENT of a blank and the items of its "fields".
inline testsupport::Stored storedContent(int blankId)
{
    return testsupport::stored(QStringLiteral("blanks"), QStringLiteral("CONTENT"), blankId);
}

inline QJsonArray storedFields(int blankId)
{
    return storedContent(blankId).object().value(QStringLiteral("fields")).toArray();
}

// The designer opened as the blank list opens it, shown, its sheet scrolled to the top-left corner.
struct Designer
{
    explicit Designer(int blankId)
        : window(new BlankWindow)
    {
        window->blankId = blankId;
        window->loadBlank();
        window->loadFieldTree();
        window->resize(1200, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("designer window not exposed");
        view = window->findChild<TavrilView *>();
        scene = view->scene();
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
    }

    // The fields in the order they were added (bottom-most first).
    QList<ResizableRectItem *> fields() const
    {
        QList<ResizableRectItem *> found;
        for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
            if (auto *field = dynamic_cast<ResizableRectItem *>(item))
                found << field;
        }
        return found;
    }
    ResizableRectItem *selected() const
    {
        const QList<QGraphicsItem *> items = scene->selectedItems();
        return items.isEmpty() ? nullptr : dynamic_cast<ResizableRectItem *>(items.first());
    }
    QTableWidget *properties() const
    {
        return testsupport::child<QTableWidget>(window.get(), "propertiesWidget");
    }
    QString cell(int row) const
    {
        const QTableWidgetItem *item = properties()->item(row, 1);
        return item ? item->text() : QStringLiteral("<none>");
    }

    QPoint viewPoint(const QPointF &scenePoint) const { return view->mapFromScene(scenePoint); }

    void press(const QPointF &scenePoint, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(view->viewport(), button, Qt::NoModifier, viewPoint(scenePoint));
    }
    // Qt 5's QTest::mouseMove carries no pressed button, so the move is sent as the event itself.
    void moveHeld(const QPointF &scenePoint)
    {
        const QPoint at = viewPoint(scenePoint);
        QMouseEvent event(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void release(const QPointF &scenePoint, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, viewPoint(scenePoint));
    }
    // Press at from, move there in steps with the button held, release.
    void drag(const QPointF &from, const QPointF &to, int steps = 10)
    {
        press(from);
        for (int i = 1; i <= steps; ++i)
            moveHeld(from + (to - from) * (qreal(i) / steps));
        release(to);
    }
    void wheel(int angle)
    {
        const QPointF at = view->viewport()->rect().center();
        QWheelEvent event(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, angle),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }
    // The events a real double click brings: press, release, press, double click, release.
    void doubleClick(const QPoint &at, Qt::MouseButton button)
    {
        QTest::mousePress(view->viewport(), button, Qt::NoModifier, at);
        QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, at);
        QTest::mousePress(view->viewport(), button, Qt::NoModifier, at);
        QMouseEvent event(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), button, button,
            Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, at);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view, key, modifiers);
    }

    std::unique_ptr<BlankWindow> window;
    TavrilView *view = nullptr;
    QGraphicsScene *scene = nullptr;
};

} // namespace designersupport
