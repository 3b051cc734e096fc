#pragma once

#include <QAccessible>
#include <QString>

class QObject;

namespace tarnwhistle {

class RepositoryListView;

// Makes the list a screen reader's list of one child per listed repository; installed as an
// accessibility factory once, by the first list made.
QAccessibleInterface* repositoryListAccessible(const QString& className, QObject* object);

// A painted row as a screen reader sees it, found again by its repository however the list moves.
QAccessibleInterface* makeRepositoryItemAccessible(RepositoryListView* view, const QString& repositoryID);

} // namespace tarnwhistle
