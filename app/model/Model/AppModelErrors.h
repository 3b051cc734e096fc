#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

#include <utility>

namespace tarnwhistle {

// Some of the stored login tokens could not be erased; the text names each that failed.
class AppResetError : public LocalizedError {
public:
    explicit AppResetError(QString failures)
        : m_failures(std::move(failures))
    {
    }
    QString errorDescription() const override
    {
        return QStringLiteral("Could not clear all login tokens: ") + m_failures;
    }

private:
    QString m_failures;
};

// Neither the database file nor a store in memory could be opened: the model has nothing to run
// on, and the program says so and ends instead of running without a store.
class AppModelStoreError : public LocalizedError {
public:
    explicit AppModelStoreError(QString description)
        : m_description(std::move(description))
    {
    }
    QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

} // namespace tarnwhistle
