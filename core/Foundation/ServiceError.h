#pragma once

#include "LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The common shape of a component's errors: a kind, and the HTTP status and text that some
// kinds carry. Each component names its kinds and words its own descriptions.
template <class KindType> class ServiceError : public LocalizedError {
public:
    using Kind = KindType;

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

private:
    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
};

} // namespace tarnwhistle
