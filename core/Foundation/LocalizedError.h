#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarnwhistle {

// Base of every error the system throws: each carries a ready-to-show English text.
class LocalizedError : public std::exception {
public:
    virtual QString errorDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// The text to show for any error: a LocalizedError's own description, else what() as given.
QString localizedDescription(const std::exception& error);

} // namespace tarnwhistle
