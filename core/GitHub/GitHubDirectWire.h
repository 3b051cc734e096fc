#pragma once

#include "Foundation/DirectJsonReader.h"
#include "Foundation/RawValueEnum.h"
#include "GitHub/GitHubWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <concepts>
#include <optional>

// GitHub's answers read straight from their bytes into the records (see DirectJsonReader): the
// search answers carry nearly all the bytes of a poll. Besides the reader's own reasons, the
// reading gives up at a member given twice, a number with a fraction or an exponent where a
// whole number is wanted, or a value the general reading would refuse for its type, so that the
// general reading, through the document, decides and words the outcome.

namespace tarnwhistle::githubwire {

template <class T>
concept DirectRecord = requires(DirectJsonReader& in)
{
    {
        T::fromDirect(in)
        } -> std::same_as<T>;
};

// How one type reads at the reader's position; a null where a value is needed gives up.
template <class T> struct DirectTraits;

template <> struct DirectTraits<QString> {
    static QString read(DirectJsonReader& in) { return in.string(); }
};

template <> struct DirectTraits<bool> {
    static bool read(DirectJsonReader& in) { return in.boolean(); }
};

template <> struct DirectTraits<qint64> {
    static qint64 read(DirectJsonReader& in) { return in.integer(); }
};

// The same rule as the general reading: a non-empty text that parses in strict mode.
template <> struct DirectTraits<QUrl> {
    static QUrl read(DirectJsonReader& in);
};

template <RawValueEnum E> struct DirectTraits<E> {
    static E read(DirectJsonReader& in)
    {
        if (const std::optional<E> value = fromRawValue<E>(in.string())) {
            return *value;
        }
        DirectJsonReader::decline();
    }
};

template <DirectRecord T> struct DirectTraits<T> {
    static T read(DirectJsonReader& in) { return T::fromDirect(in); }
};

template <class T> struct DirectTraits<QList<T>> {
    static QList<T> read(DirectJsonReader& in)
    {
        QList<T> result;
        in.elements([&] { result.append(DirectTraits<T>::read(in)); });
        return result;
    }
};

// An array element that may be null.
template <class T> struct DirectTraits<std::optional<T>> {
    static std::optional<T> read(DirectJsonReader& in)
    {
        if (in.takeNull()) {
            return std::nullopt;
        }
        return DirectTraits<T>::read(in);
    }
};

// A member that must hold a value.
template <class T> T directRequired(DirectJsonReader& in)
{
    return DirectTraits<T>::read(in);
}

// A member that may be null.
template <class T> std::optional<T> directOptional(DirectJsonReader& in)
{
    return DirectTraits<std::optional<T>>::read(in);
}

// The record read straight from the bytes; nothing when the direct reading gave up.
template <DirectRecord T> std::optional<T> readDirectly(const QByteArray& body)
{
    try {
        DirectJsonReader in(body);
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
