#pragma once

#include "Foundation/RawValueEnum.h"
#include "GitHub/GitHubWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string_view>

// A second way of reading GitHub's answers: straight from the bytes into the records, without
// a parsed document in between. The search answers carry nearly all the bytes of a poll, and
// building a whole document only to copy every text out of it again cost more than the rest
// of their reading together.
//
// It reads plain answers only. At anything else (a failure of any kind, a member given twice,
// an escaped surrogate, an exponent, a control character, ...) it gives up and the answer is
// read the general way, through the document, which then decides and words the outcome. So
// the two ways never disagree: the direct one either gives what the general one would give,
// or nothing.

namespace tarnwhistle::githubwire {

// The direct reading gave up; the general reading takes over.
struct DirectReadDeclined { };

class DirectReader {
public:
    explicit DirectReader(QByteArrayView bytes);

    [[noreturn]] static void decline() { throw DirectReadDeclined{}; }

    // An object whose members named in `names` are read by `read(index)`, the index into
    // `names`; the others are passed over. A listed member given twice, or a member of
    // `required` (a bit per index) missing, gives up.
    template <class F> void members(std::initializer_list<std::string_view> names, quint32 required, F&& read)
    {
        enterObject();
        quint32 seen = 0;
        bool first = true;
        std::string_view key;
        while (nextMember(first, key)) {
            const int index = indexOf(names, key);
            if (index < 0) {
                skipValue();
                continue;
            }
            const quint32 bit = quint32(1) << index;
            if (seen & bit) {
                decline();
            }
            seen |= bit;
            read(index);
        }
        if ((seen & required) != required) {
            decline();
        }
    }

    // An array: `read()` for each element.
    template <class F> void elements(F&& read)
    {
        enterArray();
        bool first = true;
        while (nextElement(first)) {
            read();
        }
    }

    // Takes a null if one comes next.
    bool takeNull();
    QString string();
    bool boolean();
    // A whole number written without fraction or exponent.
    qint64 integer();
    void skipValue();
    // Only white space may follow the answer.
    void finish();

private:
    static int indexOf(std::initializer_list<std::string_view> names, std::string_view key)
    {
        int index = 0;
        for (const std::string_view name : names) {
            if (name == key) {
                return index;
            }
            ++index;
        }
        return -1;
    }

    void enterObject();
    void enterArray();
    bool nextMember(bool& first, std::string_view& key);
    bool nextElement(bool& first);
    void skipSpace();
    void expect(char c);
    void literal(std::string_view word);
    QString unusualString(const char* start);
    void skipNumber();
    void leave();

    const char* m_at;
    const char* m_end;
    int m_depth = 0;
};

template <class T>
concept DirectRecord = requires(DirectReader& in)
{
    {
        T::fromDirect(in)
        } -> std::same_as<T>;
};

// How one type reads at the reader's position; a null where a value is needed gives up.
template <class T> struct DirectTraits;

template <> struct DirectTraits<QString> {
    static QString read(DirectReader& in) { return in.string(); }
};

template <> struct DirectTraits<bool> {
    static bool read(DirectReader& in) { return in.boolean(); }
};

template <> struct DirectTraits<qint64> {
    static qint64 read(DirectReader& in) { return in.integer(); }
};

// The same rule as the general reading: a non-empty text that parses in strict mode.
template <> struct DirectTraits<QUrl> {
    static QUrl read(DirectReader& in);
};

template <RawValueEnum E> struct DirectTraits<E> {
    static E read(DirectReader& in)
    {
        if (const std::optional<E> value = fromRawValue<E>(in.string())) {
            return *value;
        }
        DirectReader::decline();
    }
};

template <DirectRecord T> struct DirectTraits<T> {
    static T read(DirectReader& in) { return T::fromDirect(in); }
};

template <class T> struct DirectTraits<QList<T>> {
    static QList<T> read(DirectReader& in)
    {
        QList<T> result;
        in.elements([&] { result.append(DirectTraits<T>::read(in)); });
        return result;
    }
};

// An array element that may be null.
template <class T> struct DirectTraits<std::optional<T>> {
    static std::optional<T> read(DirectReader& in)
    {
        if (in.takeNull()) {
            return std::nullopt;
        }
        return DirectTraits<T>::read(in);
    }
};

// A member that must hold a value.
template <class T> T directRequired(DirectReader& in)
{
    return DirectTraits<T>::read(in);
}

// A member that may be null.
template <class T> std::optional<T> directOptional(DirectReader& in)
{
    return DirectTraits<std::optional<T>>::read(in);
}

// The record read straight from the bytes; nothing when the direct reading gave up.
template <DirectRecord T> std::optional<T> readDirectly(const QByteArray& body)
{
    try {
        DirectReader in(body);
        T value = T::fromDirect(in);
        in.finish();
        return value;
    } catch (const DirectReadDeclined&) {
        return std::nullopt;
    }
}

// Reads a whole answer: directly when the record can be read so and the answer is plain,
// otherwise through the parsed document, whose failures are the ones reported.
template <class T> T readAnswer(const QByteArray& body)
{
    if constexpr (DirectRecord<T>) {
        if (std::optional<T> value = readDirectly<T>(body)) {
            return std::move(*value);
        }
    }
    return readWire<T>(parseJson(body));
}

} // namespace tarnwhistle::githubwire
