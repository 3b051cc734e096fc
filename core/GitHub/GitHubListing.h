#pragma once

#include "Models/GitHubRepository.h"

#include <QList>
#include <QString>

#include <exception>

// How the client lists what it finds: one repository per name, environments in their fixed
// order (development, staging, test, production, then the rest), and the note of an
// environment row whose deployment history cannot be read.

namespace tarnwhistle::GitHubListing {

// One repository per lower-cased full name (the first met), sorted by full name.
QList<GitHubRepository> uniqueRepositories(const QList<GitHubRepository>& repositories);
// The group prefix of the lower-cased name ("00-" to "40-") followed by the name unchanged.
QString environmentSortKey(const QString& name);
QList<QString> sortedEnvironmentNames(QList<QString> names);
QString deploymentHistoryErrorMessage(const std::exception& error);

} // namespace tarnwhistle::GitHubListing
