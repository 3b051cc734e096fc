#pragma once

#include <QHashFunctions>
#include <QList>

#include <optional>

namespace tarnwhistle::signalhashing {

// Hashing of the signal records: every field in declaration order, so equal records hash
// equally. Absent optionals hash differently from present ones.

inline size_t combine(size_t seed, size_t value) noexcept
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T> size_t field(const T& value)
{
    // Our own overloads in the enclosing namespace would hide Qt's for the built-in types.
    using ::qHash;
    return qHash(value, size_t(0));
}

template <class T> size_t field(const std::optional<T>& value)
{
    return value ? combine(1, field(*value)) : 0;
}

template <class T> size_t field(const QList<T>& values)
{
    size_t hash = static_cast<size_t>(values.size());
    for (const T& value : values) {
        hash = combine(hash, field(value));
    }
    return hash;
}

template <class... Fields> size_t fields(size_t seed, const Fields&... values)
{
    size_t hash = seed;
    ((hash = combine(hash, field(values))), ...);
    return hash;
}

} // namespace tarnwhistle::signalhashing
