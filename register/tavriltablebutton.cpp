#include "tavriltablebutton.h"

TavrilTableButton::TavrilTableButton(QWidget *parent)
    : QPushButton(parent)
{ }
