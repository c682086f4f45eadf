#pragma once
// A page's control by its object name; a missing one ends the test run at
// once with the name, rather than a null pointer crashing somewhere later.

#include <QObject>
#include <QString>

template <typename T>
T* Child(const QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}
