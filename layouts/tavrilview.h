#pragma once
// The designer's view of a blank: wheel zoom, reset by right double click, hand scrolling and the
// keys that delete, nudge and step between fields.

#include <QGraphicsView>

class TavrilView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit TavrilView(QWidget *parent = nullptr);

signals:
    // After every mouse release on the view and every nudge of a field.
    void endDrag();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
