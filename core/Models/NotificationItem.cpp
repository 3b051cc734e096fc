#include "NotificationItem.h"

#include "Foundation/Json.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <type_traits>

namespace tarnwhistle {

namespace {

// The first of the given keys that is present and not null, read as text.
template <class Reader>
std::optional<QString> firstText(const Reader& reader, const char* key, const char* olderKey)
{
    if (std::optional<QString> current = reader.template optional<QString>(key)) {
        return current;
    }
    return reader.template optional<QString>(olderKey);
}

// The reading rules, whatever the document was parsed with.
template <class Reader> NotificationItem readItem(const Reader& reader)
{
    NotificationItem item;
    item.id = reader.template required<QString>("id");
    item.source = reader.value("source", NotificationSource::github);
    item.kind = reader.template required<NotificationKind>("kind");
    item.repositoryFullName = reader.value("repositoryFullName", QString());
    item.contextID = firstText(reader, "contextID", "contextId").value_or(item.repositoryFullName);
    if (std::optional<QString> label = firstText(reader, "contextLabel", "context")) {
        item.contextLabel = *label;
    } else {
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
        item.repositoryFullName
            = item.source == NotificationSource::github ? item.contextLabel : item.contextID;
    }
    return item;
}

// The document is not one the quick reading takes; the general one reads it (or says why not).
struct NotFlat { };

// A document that is one object whose members are texts, numbers, true, false or null, read
// straight from its text with the general reader's rules; anything else (a nested value, a
// member named twice, a value of the wrong type, text the general parser would refuse) throws
// NotFlat, so that the general reading, with its own error, decides.
class FlatDocument {
public:
    explicit FlatDocument(QByteArrayView json)
        : m_text(json)
    {
        skipSpace();
        expect('{');
        skipSpace();
        if (peek() == '}') {
            ++m_at;
        } else {
            while (true) {
                readMember();
                skipSpace();
                if (peek() == ',') {
                    ++m_at;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skipSpace();
        if (m_at != m_text.size()) {
            throw NotFlat();
        }
    }

    template <class T> T required(const char* key) const
    {
        const Member* member = find(key);
        if (!member || member->type == Member::Type::null) {
            throw NotFlat();
        }
        return read<T>(*member);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        const Member* member = find(key);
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
        QByteArrayView key;
        Type type = Type::null;
        QString text;
        double number = 0;
        bool flag = false;
    };

    template <class T> static T read(const Member& member)
    {
        if constexpr (std::is_same_v<T, QString>) {
            if (member.type != Member::Type::text) {
                throw NotFlat();
            }
            return member.text;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (member.type != Member::Type::boolean) {
                throw NotFlat();
            }
            return member.flag;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
            if (member.type != Member::Type::number) {
                throw NotFlat();
            }
            return Timestamp::fromReferenceSeconds(member.number);
        } else if constexpr (std::is_same_v<T, QUrl>) {
            const QString text = read<QString>(member);
            QUrl url(text, QUrl::StrictMode);
            if (text.isEmpty() || !url.isValid()) {
                throw NotFlat();
            }
            return url;
        } else {
            if (std::optional<T> parsed = fromRawValue<T>(read<QString>(member))) {
                return *parsed;
            }
            throw NotFlat();
        }
    }

    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void expect(char wanted)
    {
        if (peek() != wanted) {
            throw NotFlat();
        }
        ++m_at;
    }

    void skipSpace()
    {
        while (m_at < m_text.size()
            && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r'
                || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }

    void readMember()
    {
        Member member;
        member.key = readKey();
        if (find(member.key)) {
            throw NotFlat();
        }
        skipSpace();
        expect(':');
        skipSpace();
        const char first = peek();
        if (first == '"') {
            member.type = Member::Type::text;
            member.text = readText();
        } else if (first == '-' || (first >= '0' && first <= '9')) {
            member.type = Member::Type::number;
            member.number = readNumber();
        } else if (readWord("true")) {
            member.type = Member::Type::boolean;
            member.flag = true;
        } else if (readWord("false")) {
            member.type = Member::Type::boolean;
        } else if (!readWord("null")) {
            throw NotFlat();
        }
        m_members.append(std::move(member));
    }

    const Member* find(QByteArrayView key) const
    {
        for (const Member& member : m_members) {
            if (member.key == key) {
                return &member;
            }
        }
        return nullptr;
    }

    bool readWord(QByteArrayView word)
    {
        if (m_text.sliced(m_at).startsWith(word)) {
            m_at += word.size();
            return true;
        }
        return false;
    }

    // Keys are plain ASCII without escapes in every document the program writes.
    QByteArrayView readKey()
    {
        expect('"');
        const qsizetype start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '\\' || byte < 0x20 || byte >= 0x80) {
                throw NotFlat();
            }
            ++m_at;
        }
        const QByteArrayView key = m_text.sliced(start, m_at - start);
        expect('"');
        return key;
    }

    QString readText()
    {
        expect('"');
        const qsizetype start = m_at;
        bool plain = true;
        bool ascii = true;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte < 0x20) {
                throw NotFlat();
            }
            if (byte == '\\') {
                plain = false;
                m_at += 2;
                continue;
            }
            ascii = ascii && byte < 0x80;
            ++m_at;
        }
        if (m_at >= m_text.size()) {
            throw NotFlat();
        }
        const QByteArrayView raw = m_text.sliced(start, m_at - start);
        ++m_at;
        if (plain && ascii) {
            return QString::fromLatin1(raw);
        }
        if (plain) {
            return checkedUtf8(raw);
        }
        return unescaped(raw);
    }

    // Text the general parser would refuse (not UTF-8) is left to it.
    static QString checkedUtf8(QByteArrayView raw)
    {
        QString text = QString::fromUtf8(raw);
        if (text.toUtf8() != raw) {
            throw NotFlat();
        }
        return text;
    }

    static int hexDigit(char digit)
    {
        if (digit >= '0' && digit <= '9') {
            return digit - '0';
        }
        if (digit >= 'a' && digit <= 'f') {
            return digit - 'a' + 10;
        }
        if (digit >= 'A' && digit <= 'F') {
            return digit - 'A' + 10;
        }
        throw NotFlat();
    }

    static QString unescaped(QByteArrayView raw)
    {
        QByteArray utf8;
        utf8.reserve(raw.size());
        for (qsizetype at = 0; at < raw.size(); ++at) {
            const char byte = raw[at];
            if (byte != '\\') {
                utf8.append(byte);
                continue;
            }
            if (++at >= raw.size()) {
                throw NotFlat();
            }
            switch (raw[at]) {
            case '"':
            case '\\':
            case '/':
                utf8.append(raw[at]);
                break;
            case 'b':
                utf8.append('\b');
                break;
            case 'f':
                utf8.append('\f');
                break;
            case 'n':
                utf8.append('\n');
                break;
            case 'r':
                utf8.append('\r');
                break;
            case 't':
                utf8.append('\t');
                break;
            case 'u': {
                if (at + 4 >= raw.size()) {
                    throw NotFlat();
                }
                char32_t unit = 0;
                for (int digit = 1; digit <= 4; ++digit) {
                    unit = unit * 16 + static_cast<char32_t>(hexDigit(raw[at + digit]));
                }
                at += 4;
                // Halves of a pair are left to the general parser.
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    throw NotFlat();
                }
                utf8.append(QString(QChar(static_cast<char16_t>(unit))).toUtf8());
                break;
            }
            default:
                throw NotFlat();
            }
        }
        return checkedUtf8(utf8);
    }

    // A number as JSON writes it, read to the nearest double, as the general parser reads it.
    double readNumber()
    {
        const qsizetype start = m_at;
        bool integral = true;
        if (peek() == '-') {
            ++m_at;
        }
        if (peek() == '0') {
            ++m_at;
        } else if (!readDigits()) {
            throw NotFlat();
        }
        if (peek() == '.') {
            integral = false;
            ++m_at;
            if (!readDigits()) {
                throw NotFlat();
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_at;
            if (peek() == '+' || peek() == '-') {
                ++m_at;
            }
            if (!readDigits()) {
                throw NotFlat();
            }
        }
        const QByteArrayView text = m_text.sliced(start, m_at - start);
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
            throw NotFlat();
        }
        // The general parser keeps a whole number as an integer, which has no negative zero.
        if (integral && number == 0) {
            number = 0;
        }
        return number;
    }

    bool readDigits()
    {
        const qsizetype start = m_at;
        while (peek() >= '0' && peek() <= '9') {
            ++m_at;
        }
        return m_at > start;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    QVarLengthArray<Member, 16> m_members;
};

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
    return readItem(JsonObjectReader(value));
}

NotificationItem NotificationItem::fromJsonText(const QByteArray& json)
{
    try {
        return readItem(FlatDocument(json));
    } catch (const NotFlat&) {
        return readJson<NotificationItem>(json);
    }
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
