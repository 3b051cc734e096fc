#pragma once

// The stored forms the store's files share: JSON payloads, addresses as text and the keys of the
// metadata table. Only the store's own sources include this.

#include "Foundation/Json.h"
#include "Models/NotificationSource.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle::storedform {

inline QByteArray encode(const QJsonObject& object)
{
    return serializeJson(object);
}

template <class T> T decode(const QByteArray& json)
{
    return readJson<T>(json);
}

inline QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

inline std::optional<QUrl> validURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// The keys of the metadata table.
inline const QString pollCursorKey = QStringLiteral("poll_cursor");
inline const QString gitHubPollCheckpointKey = QStringLiteral("github_poll_checkpoint");
inline const QString gitHubRepositoryReadsKey = QStringLiteral("github_repository_reads");
inline const QString owedWorkflowRunsKey = QStringLiteral("github_owed_workflow_runs");
inline const QString environmentSnapshotKey = QStringLiteral("environment_snapshot");

inline QString owedChatPlacesKey(NotificationSource source)
{
    return rawValue(source) + QStringLiteral("_owed_chat_places");
}

inline QString chatReadMarksKey(NotificationSource source)
{
    return rawValue(source) + QStringLiteral("_chat_read_marks");
}

} // namespace tarnwhistle::storedform
