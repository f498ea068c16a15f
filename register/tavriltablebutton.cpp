/*
 * Only passes the parent on; columns and rows start empty.
 */
#include "register/tavriltablebutton.h"

TavrilTableButton::TavrilTableButton(QWidget *parent)
    : QPushButton(parent)
{ }
