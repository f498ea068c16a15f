#pragma once
// Small helpers for the tests of the document type and list editors.

#include "childwidget.h"
#include "testsupport.h"

#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace editorsupport {

// Runs fn from the event loop once the current handler has returned, so that a modal
// it opens is answered by the ModalDriver (whose poll does not re-enter itself).
inline void later(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}

inline void acceptLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

inline void rejectLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
}

// The debug lines of the program, without the offscreen platform's notes on showing windows.
inline QStringList ownLines(const testsupport::LogCapture &log)
{
    QStringList lines = log.lines();
    lines.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    return lines;
}

// The data helpers live with the widget-free fixture.
using testsupport::dump;
using testsupport::json;
using testsupport::Stored;
using testsupport::stored;

} // namespace editorsupport
