#pragma once
// Finds a named child of a window under test; a missing one stops the test program at once.

#include <QLatin1String>
#include <QObject>

namespace testsupport {

template<class T> T *child(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace testsupport
