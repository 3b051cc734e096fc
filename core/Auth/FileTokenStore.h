#pragma once

#include "Auth/TokenStore.h"

#include <QString>

namespace tarnwhistle {

// A token in one JSON file, `filename` in `directory`. The file is only ever readable by the
// user (0600) and is replaced atomically, so a reader sees the old token or the new one.
class FileTokenStore final : public TokenStore {
public:
    FileTokenStore(QString directory, QString filename);

    const QString& directory() const { return m_directory; }
    const QString& filename() const { return m_filename; }
    QString path() const;

    // A missing file is no token; an unreadable or damaged one fails with its own error.
    std::optional<AuthToken> load() override;
    void save(const AuthToken& token) override;
    void clear() override;

private:
    QString m_directory;
    QString m_filename;
};

} // namespace tarnwhistle
