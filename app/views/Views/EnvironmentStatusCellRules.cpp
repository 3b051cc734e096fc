/*
 * Turns the state of one matrix cell into a colour with two texts, the link it leads to and its
 * tooltip. All of it is worked out from the arguments alone, and nothing is kept between calls.
 * `appearance` is a ladder of early returns, so the order of its tests is the priority of what a
 * tile shows. `helpText` takes its link from `openURL`, so the tooltip names the same address that
 * function picks.
 */
#include "EnvironmentStatusCellRules.h"

#include "Views/InboxActions.h"

#include <QStringList>

namespace tarnwhistle::EnvironmentStatusCellRules {

namespace {

// Folds two levels of absence into one: no environment and an environment without a deployment
// both give nothing, so callers need a single test.
std::optional<GitHubDeploymentState> deploymentOf(const EnvironmentStatusCellState& state)
{
    if (!state.environment) {
        return std::nullopt;
    }
    return state.environment->latestDeployment;
}

std::optional<GitHubDeploymentStatus> statusOf(const EnvironmentStatusCellState& state)
{
    const std::optional<GitHubDeploymentState> deployment = deploymentOf(state);
    if (!deployment) {
        return std::nullopt;
    }
    return deployment->latestStatus;
}

// Each word of a state GitHub may add later, capitalised the way the other titles are.
QString capitalisedWords(const QString& text)
{
    // Only whitespace starts a new word, and letters after the first are left alone: "on hold"
    // becomes "On Hold", but "on_hold" becomes "On_hold".
    QString result = text;
    bool atWordStart = true;
    for (QChar& character : result) {
        if (character.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            character = character.toUpper();
            atWordStart = false;
        }
    }
    return result;
}

} // namespace

QString deploymentLine(const GitHubDeploymentState& deployment)
{
    const QString shortSHA = deployment.shortSHA();
    // A ref "main" with the short sha "abc1234" gives "main · abc1234"; without the ref the line
    // is just "abc1234".
    if (!deployment.ref.isEmpty()) {
        return deployment.ref + QStringLiteral(" \u00B7 ") + shortSHA;
    }
    if (!shortSHA.isEmpty()) {
        return shortSHA;
    }
    if (deployment.actor) {
        return *deployment.actor;
    }
    return QStringLiteral("Deploy");
}

EnvironmentStatusAppearance appearance(const EnvironmentStatusCellState& state)
{
    using Color = EnvironmentStatusColor;
    if (state.isLoading) {
        return {Color::secondary, QStringLiteral("Checking"), QStringLiteral("GitHub")};
    }
    // Tested before the environment, so a waiting approval shows even when the environment is
    // missing, and it hides the result of an earlier deployment.
    if (state.approvalItem) {
        const std::optional<QString>& actor = state.approvalItem->actor;
        return {Color::orange, QStringLiteral("Approval"),
            actor ? QStringLiteral("Waiting on ") + *actor : QStringLiteral("Waiting")};
    }
    if (!state.environment) {
        return {Color::secondary, QStringLiteral("Unknown"), QStringLiteral("Not found")};
    }
    const std::optional<GitHubDeploymentState> deployment = state.environment->latestDeployment;
    if (!deployment) {
        return {Color::secondary, QStringLiteral("No deploy"), QStringLiteral("None")};
    }
    const QString line = deploymentLine(*deployment);
    if (!deployment->latestStatus) {
        return {Color::secondary, QStringLiteral("Unknown"), line};
    }
    // Lowered once so the comparisons below ignore case; a state that none of them knows ends up
    // as its own title in the secondary colour.
    const QString status = deployment->latestStatus->state.toLower();
    if (status == QLatin1String("success")) {
        return {Color::green, QStringLiteral("Deployed"), line};
    }
    if (status == QLatin1String("failure") || status == QLatin1String("error")) {
        return {Color::red, QStringLiteral("Failed"), line};
    }
    if (status == QLatin1String("pending") || status == QLatin1String("queued")
        || status == QLatin1String("in_progress")) {
        return {Color::yellow, QStringLiteral("Deploying"), line};
    }
    if (status == QLatin1String("inactive")) {
        return {Color::secondary, QStringLiteral("Superseded"), line};
    }
    return {Color::secondary, capitalisedWords(status), line};
}

std::optional<QUrl> openURL(const EnvironmentStatusCellState& state)
{
    // The order of appending is the order of preference, because the loop below returns the first
    // usable entry. Absent addresses may go in, since the loop skips them.
    QList<std::optional<QUrl>> candidates;
    if (state.approvalItem) {
        candidates.append(state.approvalItem->url);
    }
    if (state.environment) {
        candidates.append(state.environment->htmlURL);
    }
    if (const std::optional<GitHubDeploymentStatus> status = statusOf(state)) {
        candidates.append(status->targetURL);
        candidates.append(status->environmentURL);
    }
    for (const std::optional<QUrl>& candidate : candidates) {
        if (candidate && isOpenableWebURL(*candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

QString helpText(const EnvironmentStatusCellState& state, const QLocale& locale, const QTimeZone& timeZone)
{
    if (state.isLoading) {
        return QStringLiteral("Refreshing environment status from GitHub.");
    }
    QStringList lines;
    const std::optional<GitHubDeploymentStatus> status = statusOf(state);
    // This note comes before the deployment's own lines, as it explains why the tile says
    // "Superseded".
    if (status && status->state.toLower() == QLatin1String("inactive")) {
        lines.append(QStringLiteral("GitHub marked this deployment inactive because it was superseded."));
    }
    if (const std::optional<GitHubDeploymentState> deployment = deploymentOf(state)) {
        lines.append(QStringLiteral("Deployment ") + deployment->shortSHA());
        if (deployment->actor) {
            lines.append(QStringLiteral("Actor: ") + *deployment->actor);
        }
        const QDateTime updated = deployment->updatedAt.toDateTime().toTimeZone(timeZone);
        lines.append(QStringLiteral("Updated ") + locale.toString(updated, QLocale::ShortFormat));
    }
    // The fallback text appears only when nothing else was said: a deployment without a usable
    // link gets its own lines and no remark about the link.
    if (const std::optional<QUrl> url = openURL(state)) {
        lines.append(QStringLiteral("Open ") + url->toString(QUrl::FullyEncoded));
    } else if (lines.isEmpty()) {
        lines.append(QStringLiteral("No link available"));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwhistle::EnvironmentStatusCellRules
