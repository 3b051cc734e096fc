#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <optional>

namespace tarnwhistle {

// Enumerations with raw values specialise EnumCases with their cases in declared order and a
// type name (used in decoding errors), and provide a free `QString rawValue(E)`:
//
//   template <> struct EnumCases<NotificationSource> {
//       static constexpr std::array values{NotificationSource::github, ...};
//       static constexpr const char* typeName = "NotificationSource";
//   };
template <class E> struct EnumCases;

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires(E e)
{
    EnumCases<E>::values;
    EnumCases<E>::typeName;
    {
        rawValue(e)
        } -> std::convertible_to<QString>;
};

template <RawValueEnum E> QList<E> allCases()
{
    const auto& values = EnumCases<E>::values;
    return QList<E>(values.begin(), values.end());
}

// Exact match of the raw value, letter case counting; nothing for any other text.
template <RawValueEnum E> std::optional<E> fromRawValue(QStringView raw)
{
    for (E value : EnumCases<E>::values) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace tarnwhistle
