#pragma once
// The button that stands for a long-text field in a field table; it carries the text itself.

#include <QPushButton>

class TavrilTextButton : public QPushButton
{
    Q_OBJECT
    // Shadows the caption's property: asking the button for "text" gives the long text.
    Q_PROPERTY(QString text MEMBER text)

public:
    explicit TavrilTextButton(QWidget *parent = nullptr);

    // The caption is QAbstractButton::text(), set by the creator.
    QString text;
};
