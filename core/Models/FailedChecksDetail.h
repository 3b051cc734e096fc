#pragma once

#include <QList>
#include <QString>

namespace tarnwhistle {

// What the detail of a pull request's failed checks tells the user: the names of the first
// failures, in the order GitHub lists them, and how many more failed besides, as "build, lint,
// test and 2 more failed after all PR checks completed".
struct FailedChecksDetail {
    // How many names a detail shows before it counts the rest.
    static constexpr qsizetype shownNames = 3;

    QList<QString> shown;
    qsizetype more = 0;

    // The first names of `failedCheckNames`, and how many follow them.
    static FailedChecksDetail of(const QList<QString>& failedCheckNames);
    // What a stored detail shows, read back from its text: the names before " failed after all PR
    // checks completed" and an " and N more", split at ", " outside parentheses (the name of a
    // matrix job, such as "test (ubuntu, 3.11)", holds one). A text of another form (written
    // otherwise) reads as one name, the whole text.
    static FailedChecksDetail read(const QString& text);
    QString text() const;

    bool operator==(const FailedChecksDetail&) const = default;
};

} // namespace tarnwhistle
