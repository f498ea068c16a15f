// Compiled with the model library's own flags: a link to Qt Gui or Widgets, direct or through
// another library, brings their definitions and stops the build here.

#if defined(QT_GUI_LIB) || defined(QT_WIDGETS_LIB) || defined(QT_PRINTSUPPORT_LIB)
#error "model/ is Qt Core and Sql only: it may not use Qt Gui, Widgets or PrintSupport"
#endif
