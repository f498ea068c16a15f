#pragma once
// The Z flourish ("Росчерк") that fills the empty space of a printed field below its content.

#include <QWidget>

class GraphicsZItem : public QWidget
{
    Q_OBJECT

public:
    explicit GraphicsZItem(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
