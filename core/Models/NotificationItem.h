#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationKind.h"
#include "Models/NotificationSource.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// One inbox entry, whatever service it comes from. `id` is its identity everywhere (database
// key, de-duplication, dismissal, notification identifier); equality and hashing cover every
// field, so collections keyed by identity must use `id`.
struct NotificationItem {
    QString id;
    NotificationSource source = NotificationSource::github;
    NotificationKind kind = NotificationKind::mention;
    QString contextID;
    QString contextLabel;
    QString repositoryFullName;
    QString title;
    QString detail;
    std::optional<QString> actor;
    QString subjectID;
    std::optional<QUrl> url;
    Timestamp createdAt;
    Timestamp updatedAt;
    bool isUnread = true;
    bool isDismissed = false;

    // Absent `contextID` and `contextLabel` become `repositoryFullName`, an absent `updatedAt`
    // becomes `createdAt`. Nothing is trimmed or validated.
    static NotificationItem make(QString id, NotificationSource source, NotificationKind kind,
        std::optional<QString> contextID, std::optional<QString> contextLabel, QString repositoryFullName,
        QString title, QString detail, std::optional<QString> actor, QString subjectID,
        std::optional<QUrl> url, Timestamp createdAt, std::optional<Timestamp> updatedAt = std::nullopt,
        bool isUnread = true, bool isDismissed = false);

    // Tolerant of documents written by older versions: "contextId" and "context" are read
    // where "contextID" and "contextLabel" are missing, and absent members take defaults.
    static NotificationItem fromJson(const QJsonValue& value);
    // The same item as `fromJson` of the parsed document, with the same errors; quicker for the
    // flat documents `toJson` writes, which it reads without building a document first.
    static NotificationItem fromJsonText(const QByteArray& json);
    // Always the current member names; "actor" and "url" are left out when absent.
    QJsonObject toJson() const;

    bool operator==(const NotificationItem&) const = default;
};

size_t qHash(const NotificationItem& item, size_t seed = 0) noexcept;

} // namespace tarnwhistle

// Every member is moved by its bytes alone (Qt's own values and their optionals), so a growing
// list of items moves them as memory instead of copying each.
Q_DECLARE_TYPEINFO(tarnwhistle::NotificationItem, Q_RELOCATABLE_TYPE);
