#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// One titled group of changes in a release.
struct ReleaseNotesSection {
    QString title;
    QList<QString> items;

    QString id() const { return title; }

    bool operator==(const ReleaseNotesSection&) const = default;
};

// One release as the notes list it.
struct ReleaseNotesRelease {
    QString version;
    // Shown exactly as written; never parsed as a date.
    std::optional<QString> releasedAt;
    QList<ReleaseNotesSection> sections;

    // "2026.8.42-2026-03-01", or "2026.9.1-unreleased" without a date.
    QString id() const;

    bool operator==(const ReleaseNotesRelease&) const = default;
};

// The release notes that ship with the program, in the order the file lists them.
struct ReleaseNotesDocument {
    int schemaVersion = 1;
    QList<ReleaseNotesRelease> releases;

    // What a missing, unreadable or invalid file reads as: nothing to show.
    static ReleaseNotesDocument fallback() { return {}; }

    // Reads the JSON document; any fault anywhere throws DecodingError, so a partly valid
    // document is never shown.
    static ReleaseNotesDocument fromJsonData(const QByteArray& utf8);

    // Reads the file at `path`. Never fails: a missing or unreadable file and invalid content
    // all give the fallback, which looks exactly like a build without notes.
    static ReleaseNotesDocument read(const QString& path);

    bool operator==(const ReleaseNotesDocument&) const = default;
};

} // namespace tarnwhistle
