#pragma once

#include "Models/NotificationItem.h"

#include <QList>

namespace tarnwhistle {

// `count` review requests spread over 40 repositories, one second apart from `base`: the stored
// items the store benchmarks write, dismiss and read.
inline QList<NotificationItem> reviewRequestItems(int count, Timestamp base)
{
    QList<NotificationItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString repository = QStringLiteral("octo/repo-%1").arg(i % 40);
        items.append(NotificationItem::make(QStringLiteral("reviewRequested:%1#%2").arg(repository).arg(i),
            NotificationSource::github, NotificationKind::reviewRequested, {}, {}, repository,
            QStringLiteral("Improve the widget cache %1").arg(i), QStringLiteral("PR requests your review"),
            QStringLiteral("octocat"), QStringLiteral("%1#%2").arg(repository).arg(i),
            QUrl(QStringLiteral("https://github.com/%1/pull/%2").arg(repository).arg(i)), base + i,
            base + i + 30));
    }
    return items;
}

} // namespace tarnwhistle
