#include "NotificationItem.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

// The first of the given keys that is present and not null, read as text.
std::optional<QString> firstText(const JsonObjectReader& reader, const char* key, const char* olderKey)
{
    if (std::optional<QString> current = reader.optional<QString>(key)) {
        return current;
    }
    return reader.optional<QString>(olderKey);
}

} // namespace

NotificationItem NotificationItem::make(QString id, NotificationSource source, NotificationKind kind,
    std::optional<QString> contextID, std::optional<QString> contextLabel, QString repositoryFullName,
    QString title, QString detail, std::optional<QString> actor, QString subjectID, std::optional<QUrl> url,
    Timestamp createdAt, std::optional<Timestamp> updatedAt, bool isUnread, bool isDismissed)
{
    NotificationItem item;
    item.id = std::move(id);
    item.source = source;
    item.kind = kind;
    item.contextID = contextID.value_or(repositoryFullName);
    item.contextLabel = contextLabel.value_or(repositoryFullName);
    item.repositoryFullName = std::move(repositoryFullName);
    item.title = std::move(title);
    item.detail = std::move(detail);
    item.actor = std::move(actor);
    item.subjectID = std::move(subjectID);
    item.url = std::move(url);
    item.createdAt = createdAt;
    item.updatedAt = updatedAt.value_or(createdAt);
    item.isUnread = isUnread;
    item.isDismissed = isDismissed;
    return item;
}

NotificationItem NotificationItem::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    NotificationItem item;
    item.id = reader.required<QString>("id");
    item.source = reader.value("source", NotificationSource::github);
    item.kind = reader.required<NotificationKind>("kind");
    item.repositoryFullName = reader.value("repositoryFullName", QString());
    item.contextID = firstText(reader, "contextID", "contextId").value_or(item.repositoryFullName);
    if (std::optional<QString> label = firstText(reader, "contextLabel", "context")) {
        item.contextLabel = *label;
    } else {
        item.contextLabel = item.repositoryFullName.isEmpty() ? item.contextID : item.repositoryFullName;
    }
    item.title = reader.required<QString>("title");
    item.detail = reader.required<QString>("detail");
    item.actor = reader.optional<QString>("actor");
    item.subjectID = reader.required<QString>("subjectID");
    item.url = reader.optional<QUrl>("url");
    item.createdAt = reader.required<Timestamp>("createdAt");
    item.updatedAt = reader.value("updatedAt", item.createdAt);
    item.isUnread = reader.value("isUnread", true);
    item.isDismissed = reader.value("isDismissed", false);
    // Older chat documents carried no repository; their place stands in for it, so that every
    // item has a non-empty grouping text where one is known.
    if (item.repositoryFullName.isEmpty()) {
        item.repositoryFullName
            = item.source == NotificationSource::github ? item.contextLabel : item.contextID;
    }
    return item;
}

QJsonObject NotificationItem::toJson() const
{
    // The inbox is written in bulk. Filling a copy of a ready-made object that already holds
    // the thirteen members every item has is far cheaper than inserting each member anew,
    // which searches for its place and moves the members after it.
    static const QJsonObject shape = [] {
        QJsonObject object;
        for (const char* key : {"id", "source", "kind", "contextID", "contextLabel", "repositoryFullName",
                 "title", "detail", "subjectID", "createdAt", "updatedAt", "isUnread", "isDismissed"}) {
            object.insert(QLatin1StringView(key), QJsonValue::Null);
        }
        return object;
    }();
    QJsonObject object = shape;
    const auto set = [&object](const char* key, const auto& value) {
        object[QLatin1StringView(key)] = writeJson(value);
    };
    set("id", id);
    set("source", source);
    set("kind", kind);
    set("contextID", contextID);
    set("contextLabel", contextLabel);
    set("repositoryFullName", repositoryFullName);
    set("title", title);
    set("detail", detail);
    set("subjectID", subjectID);
    set("createdAt", createdAt);
    set("updatedAt", updatedAt);
    set("isUnread", isUnread);
    set("isDismissed", isDismissed);
    if (actor) {
        set("actor", *actor);
    }
    if (url) {
        set("url", *url);
    }
    return object;
}

size_t qHash(const NotificationItem& item, size_t seed) noexcept
{
    seed = qHashMulti(seed, item.id, item.source, item.kind, item.contextID, item.contextLabel,
        item.repositoryFullName, item.title, item.detail);
    seed = qHashMulti(seed, item.actor.has_value(), item.actor.value_or(QString()), item.subjectID);
    seed = qHashMulti(seed, item.url.has_value(), item.url.value_or(QUrl()));
    return qHashMulti(seed, item.createdAt, item.updatedAt, item.isUnread, item.isDismissed);
}

} // namespace tarnwhistle
