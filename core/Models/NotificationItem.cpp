/*
 * Converts inbox items to and from JSON and builds them from separate values. One template,
 * readItem(), holds the reading rules and runs over either of two readers: the general
 * JsonObjectReader or the quicker FlatDocument. fromJsonText() tries the quick one and starts
 * again with the general one when it declines. Both readers must therefore give the same answers
 * from required(), optional() and value(), or an item would depend on which path read it.
 */
#include "NotificationItem.h"

#include "Foundation/DirectJsonReader.h"
#include "Foundation/Json.h"

#include <QVarLengthArray>

#include <string_view>
#include <type_traits>

namespace tarnwhistle {

namespace {

// The first of the given keys that is present and not null, read as text.
template <class Reader>
std::optional<QString> firstText(const Reader& reader, const char* key, const char* olderKey)
{
    // A current member that holds an empty text still counts as present, so the older key is not
    // consulted.
    if (std::optional<QString> current = reader.template optional<QString>(key)) {
        return current;
    }
    return reader.template optional<QString>(olderKey);
}

// The reading rules, whatever the document was parsed with.
template <class Reader> NotificationItem readItem(const Reader& reader)
{
    // The order of these steps matters: the context fields default to the repository name as
    // stored, updatedAt defaults to createdAt, and the repository name itself is filled in only at
    // the end.
    NotificationItem item;
    item.id = reader.template required<QString>("id");
    item.source = reader.value("source", NotificationSource::github);
    item.kind = reader.template required<NotificationKind>("kind");
    item.repositoryFullName = reader.value("repositoryFullName", QString());
    item.contextID = firstText(reader, "contextID", "contextId").value_or(item.repositoryFullName);
    if (std::optional<QString> label = firstText(reader, "contextLabel", "context")) {
        item.contextLabel = *label;
    } else {
        // A chat item with contextID "C1" and neither a label nor a repository gets the label "C1"
        // here, and further down "C1" as its repository name too.
        item.contextLabel = item.repositoryFullName.isEmpty() ? item.contextID : item.repositoryFullName;
    }
    item.title = reader.template required<QString>("title");
    item.detail = reader.template required<QString>("detail");
    item.actor = reader.template optional<QString>("actor");
    item.subjectID = reader.template required<QString>("subjectID");
    item.url = reader.template optional<QUrl>("url");
    item.createdAt = reader.template required<Timestamp>("createdAt");
    item.updatedAt = reader.value("updatedAt", item.createdAt);
    item.isUnread = reader.value("isUnread", true);
    item.isDismissed = reader.value("isDismissed", false);
    // Older chat documents carried no repository; their place stands in for it, so that every
    // item has a non-empty grouping text where one is known.
    if (item.repositoryFullName.isEmpty()) {
        // GitHub items take the label, which is the readable place name, while items of other
        // sources take the context ID.
        item.repositoryFullName
            = item.source == NotificationSource::github ? item.contextLabel : item.contextID;
    }
    return item;
}

// A document that is one object whose members are texts, numbers, true, false or null, read
// straight from its text with the general reader's rules; anything else (a nested value, a
// member named twice, a value of the wrong type, text the general parser would refuse) gives up,
// so that the general reading, with its own error, decides. Times are numbers with fractions,
// so numbers here are read as doubles, exponents and all.
class FlatDocument {
public:
    explicit FlatDocument(QByteArrayView json)
    {
        DirectJsonReader in(json);
        in.eachMember([&](std::string_view key) { readMember(in, key); });
        in.finish();
    }

    template <class T> T required(const char* key) const
    {
        const Member* member = find(key);
        if (!member || member->type == Member::Type::null) {
            // The code relies on decline() not returning, since `member` is dereferenced right
            // after this check.
            DirectJsonReader::decline();
        }
        return read<T>(*member);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        const Member* member = find(key);
        // Absent and null are treated alike, but a value of the wrong type still declines in
        // read() and does not pass as missing.
        if (!member || member->type == Member::Type::null) {
            return std::nullopt;
        }
        return read<T>(*member);
    }

    template <class T> T value(const char* key, T fallback) const
    {
        if (std::optional<T> present = optional<T>(key)) {
            return std::move(*present);
        }
        return fallback;
    }

private:
    struct Member {
        enum class Type { null, text, number, boolean };
        // A view, not a copy, so the bytes behind the key must stay alive for as long as members
        // are looked up.
        std::string_view key;
        Type type = Type::null;
        QString text;
        double number = 0;
        bool flag = false;
    };

    template <class T> static T read(const Member& member)
    {
        // The branch is chosen at compile time from the field's type. Types not named here, such
        // as the source and kind enums, go to the last branch, where text that matches no case
        // declines.
        if constexpr (std::is_same_v<T, QString>) {
            if (member.type != Member::Type::text) {
                DirectJsonReader::decline();
            }
            return member.text;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (member.type != Member::Type::boolean) {
                DirectJsonReader::decline();
            }
            return member.flag;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
            if (member.type != Member::Type::number) {
                DirectJsonReader::decline();
            }
            return Timestamp::fromReferenceSeconds(member.number);
        } else if constexpr (std::is_same_v<T, QUrl>) {
            const QString text = read<QString>(member);
            // Strict mode refuses malformed addresses that QUrl's default tolerant mode would try
            // to mend. Refusing one here hands the whole document to the general reader, which
            // then decides about it.
            QUrl url(text, QUrl::StrictMode);
            if (text.isEmpty() || !url.isValid()) {
                DirectJsonReader::decline();
            }
            return url;
        } else {
            if (std::optional<T> parsed = fromRawValue<T>(read<QString>(member))) {
                return *parsed;
            }
            DirectJsonReader::decline();
        }
    }

    void readMember(DirectJsonReader& in, std::string_view key)
    {
        // find() returns the first match, so storing a repeated key would quietly let the earlier
        // value win.
        if (find(key)) {
            DirectJsonReader::decline();
        }
        Member member;
        member.key = key;
        // Each accepted kind consumes its value, which leaves the reader at the end of the member
        // when the function returns.
        switch (in.nextKind()) {
        case DirectJsonReader::Kind::text:
            member.type = Member::Type::text;
            member.text = in.string();
            break;
        case DirectJsonReader::Kind::number:
            member.type = Member::Type::number;
            member.number = in.number();
            break;
        case DirectJsonReader::Kind::boolean:
            member.type = Member::Type::boolean;
            member.flag = in.boolean();
            break;
        case DirectJsonReader::Kind::null:
            // The new Member already has the null type, so only the literal itself remains to be
            // consumed and confirmed.
            if (!in.takeNull()) {
                DirectJsonReader::decline();
            }
            break;
        case DirectJsonReader::Kind::object:
        case DirectJsonReader::Kind::array:
            DirectJsonReader::decline();
        }
        m_members.append(std::move(member));
    }

    const Member* find(std::string_view key) const
    {
        // A linear scan is enough for the few members of an item. The returned pointer must not be
        // kept across an append, which can move the members.
        for (const Member& member : m_members) {
            if (member.key == key) {
                return &member;
            }
        }
        return nullptr;
    }

    // toJson() writes at most 15 members, the thirteen fixed ones plus "actor" and "url", so its
    // documents fit the inline capacity and the array needs no heap allocation.
    QVarLengthArray<Member, 16> m_members;
};

} // namespace

// Unlike readItem(), this leaves an empty repositoryFullName empty even when a context is given. A
// chat item made with contextID "C1" and no repository therefore comes back from its JSON with
// "C1" as repositoryFullName.
NotificationItem NotificationItem::make(QString id, NotificationSource source, NotificationKind kind,
    std::optional<QString> contextID, std::optional<QString> contextLabel, QString repositoryFullName,
    QString title, QString detail, std::optional<QString> actor, QString subjectID, std::optional<QUrl> url,
    Timestamp createdAt, std::optional<Timestamp> updatedAt, bool isUnread, bool isDismissed)
{
    NotificationItem item;
    item.id = std::move(id);
    item.source = source;
    item.kind = kind;
    // Both context fields must be taken from repositoryFullName before it is moved into the item
    // below, or their defaults could come out empty.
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
    return readItem(JsonObjectReader(value));
}

NotificationItem NotificationItem::fromJsonText(const QByteArray& json)
{
    try {
        // The item is complete before the temporary FlatDocument goes away, and it holds its own
        // texts, not views into the document.
        return readItem(FlatDocument(json));
    } catch (const DirectReadDeclined&) {
        // Reading starts over from the original bytes, so nothing of the abandoned attempt
        // remains. Only a declined direct read leads here; errors of the general reading go on to
        // the caller.
        return readJson<NotificationItem>(json);
    }
}

QJsonObject NotificationItem::toJson() const
{
    // The inbox is written in bulk. Filling a copy of a ready-made object that already holds
    // the thirteen members every item has is far cheaper than inserting each member anew,
    // which searches for its place and moves the members after it.
    static const QJsonObject shape = [] {
        // Built once, on the first call, and only copied afterwards. C++ guarantees that this
        // initialization is safe when several threads arrive together.
        QJsonObject object;
        for (const char* key : {"id", "source", "kind", "contextID", "contextLabel", "repositoryFullName",
                 "title", "detail", "subjectID", "createdAt", "updatedAt", "isUnread", "isDismissed"}) {
            // These nulls are placeholders that the calls below must all replace. A key listed
            // here without a matching call would be written as null, and for a required member
            // such as "title" the item could then not be read back.
            object.insert(QLatin1StringView(key), QJsonValue::Null);
        }
        return object;
    }();
    QJsonObject object = shape;
    const auto set = [&object](const char* key, const auto& value) {
        // Indexing finds the existing placeholder and overwrites it. A key missing from the shape
        // would still be inserted, only without the saving.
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
    // The two optional members are not part of the shape, so leaving them unset omits them from
    // the output instead of writing null.
    if (actor) {
        set("actor", *actor);
    }
    if (url) {
        set("url", *url);
    }
    return object;
}

// Covers the same fields as operator==, so equal items hash equally; a field added to the struct
// belongs here too. Each call passes its result on as the next seed, which chains the groups into
// one hash.
size_t qHash(const NotificationItem& item, size_t seed) noexcept
{
    seed = qHashMulti(seed, item.id, item.source, item.kind, item.contextID, item.contextLabel,
        item.repositoryFullName, item.title, item.detail);
    // An absent actor and an empty one both contribute an empty text, so hashing has_value() as
    // well is what tells the two apart. The URL is handled the same way.
    seed = qHashMulti(seed, item.actor.has_value(), item.actor.value_or(QString()), item.subjectID);
    seed = qHashMulti(seed, item.url.has_value(), item.url.value_or(QUrl()));
    return qHashMulti(seed, item.createdAt, item.updatedAt, item.isUnread, item.isDismissed);
}

} // namespace tarnwhistle
