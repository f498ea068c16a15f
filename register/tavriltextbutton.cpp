/*
 * Only passes the parent on; the long text starts empty.
 */
#include "register/tavriltextbutton.h"

TavrilTextButton::TavrilTextButton(QWidget *parent)
    : QPushButton(parent)
{ }
