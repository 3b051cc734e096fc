#pragma once

#include "LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The common shape of a component's errors: a kind, and the HTTP status and text that some
// kinds carry. Each component (`Error`) names its kinds, its text-carrying factories and words
// its own descriptions; the construction from a bare kind and the HTTP failure live here.
template <class Error, class KindType> class ServiceError : public LocalizedError {
public:
    using Kind = KindType;

    // A failure that carries nothing but its kind.
    explicit ServiceError(Kind kind)
        : ServiceError(kind, 0, {})
    {
    }

    // An answer outside 200–299: its status and what the service said.
    static Error httpStatus(int statusCode, QString text)
    {
        return withText(Kind::httpStatus, statusCode, std::move(text));
    }

    Kind kind() const { return m_kind; }
    // The status of an HTTP failure; 0 for the other kinds.
    int statusCode() const { return m_statusCode; }
    // The service's own text or message of the kinds that carry one.
    const QString& text() const { return m_text; }

    bool operator==(const ServiceError& other) const
    {
        return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_text == other.m_text;
    }

protected:
    ServiceError(Kind kind, int statusCode, QString text)
        : m_kind(kind)
        , m_statusCode(statusCode)
        , m_text(std::move(text))
    {
    }

    // A failure of a kind that carries a text (and, for HTTP failures, a status).
    static Error withText(Kind kind, int statusCode, QString text)
    {
        Error error(kind);
        ServiceError& base = error;
        base.m_statusCode = statusCode;
        base.m_text = std::move(text);
        return error;
    }

private:
    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
};

} // namespace tarnwhistle
