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

inline void acceptLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

inline void rejectLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
}

// The data helpers live with the widget-free fixture.
using testsupport::dump;
using testsupport::json;
using testsupport::Stored;
using testsupport::stored;

} // namespace editorsupport
