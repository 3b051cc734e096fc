/*
 * Turns wire objects from GitHub's REST answers into plain records. Each fromWire looks members up
 * by their wire names and chooses for each whether it is required or may be absent. The response
 * records read one list whose elements are records themselves, so a page is converted from the
 * outside in. No state is shared between them.
 */
#include "GitHubRESTRecords.h"

namespace tarnwhistle {

using githubwire::WireObject;

UserDTO UserDTO::fromWire(const githubwire::WireObject& r)
{
    // Braced returns fill the members by position, so their order must follow the declaration in
    // the header. Swapping two values of the same type would still compile.
    return {r.required<QString>("login"), r.optional<QString>("name"), r.optionalURL("avatar_url"),
        r.optionalURL("html_url")};
}

InstallationDTO InstallationDTO::fromWire(const githubwire::WireObject& r)
{
    return {r.required<qint64>("id")};
}

InstallationsResponse InstallationsResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<InstallationDTO>>("installations")};
}

RepositoryDTO RepositoryDTO::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("full_name"), r.required<bool>("private"), r.optionalURL("html_url")};
}

InstallationRepositoriesResponse InstallationRepositoriesResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<RepositoryDTO>>("repositories")};
}

RESTActor RESTActor::fromWire(const githubwire::WireObject& r)
{
    // The login is optional inside a record that its holders also read as optional, so users of a
    // run or deployment have two absences to check.
    return {r.optional<QString>("login")};
}

RESTRepository RESTRepository::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("full_name")};
}

WorkflowRunDTO WorkflowRunDTO::fromWire(const githubwire::WireObject& r)
{
    // Assigned by name instead of by position, because long stretches of members share one type
    // and a slip would go unnoticed. Only the id is required; whoever uses a run must expect the
    // rest to be absent.
    WorkflowRunDTO run;
    run.id = r.required<qint64>("id");
    run.name = r.optional<QString>("name");
    run.displayTitle = r.optional<QString>("display_title");
    run.headBranch = r.optional<QString>("head_branch");
    run.event = r.optional<QString>("event");
    run.status = r.optional<QString>("status");
    run.conclusion = r.optional<QString>("conclusion");
    run.htmlURL = r.optionalURL("html_url");
    run.createdAt = r.optional<QString>("created_at");
    run.updatedAt = r.optional<QString>("updated_at");
    run.runStartedAt = r.optional<QString>("run_started_at");
    run.actor = r.optional<RESTActor>("actor");
    run.triggeringActor = r.optional<RESTActor>("triggering_actor");
    run.repository = r.optional<RESTRepository>("repository");
    return run;
}

WorkflowRunsResponse WorkflowRunsResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<WorkflowRunDTO>>("workflow_runs")};
}

EnvironmentDTO EnvironmentDTO::fromWire(const githubwire::WireObject& r)
{
    // This record is used both in the list of environments and inside a pending deployment, so a
    // change to what it requires affects both answers.
    return {r.required<qint64>("id"), r.required<QString>("name"), r.lossyURL("html_url")};
}

EnvironmentsResponse EnvironmentsResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<EnvironmentDTO>>("environments")};
}

ReviewerIdentity ReviewerIdentity::fromWire(const githubwire::WireObject& r)
{
    // Neither member is required, so an identity with both absent is possible.
    return {r.optional<QString>("login"), r.optional<QString>("name")};
}

ReviewerDTO ReviewerDTO::fromWire(const githubwire::WireObject& r)
{
    return {r.required<ReviewerIdentity>("reviewer")};
}

PendingDeploymentDTO PendingDeploymentDTO::fromWire(const githubwire::WireObject& r)
{
    // The optional flag has three outcomes: true, false and not told. Likewise an absent reviewers
    // list is distinct from an empty one.
    return {r.required<EnvironmentDTO>("environment"), r.optional<bool>("current_user_can_approve"),
        r.optional<QList<ReviewerDTO>>("reviewers")};
}

CheckRunDTO CheckRunDTO::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<qint64>("id"), r.optional<QString>("name"), r.optional<QString>("status"),
        r.optional<QString>("conclusion"), r.optionalURL("html_url"), r.optionalURL("details_url"),
        r.optional<QString>("started_at"), r.optional<QString>("completed_at")};
}

CheckRunsResponse CheckRunsResponse::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<CheckRunDTO>>("check_runs")};
}

DeploymentDTO DeploymentDTO::fromWire(const githubwire::WireObject& r)
{
    // The environment is plain text here, not an EnvironmentDTO as in a pending deployment.
    return {r.required<qint64>("id"), r.optional<QString>("sha"), r.optional<QString>("ref"),
        r.required<QString>("environment"), r.optional<RESTActor>("creator"),
        r.optional<QString>("created_at"), r.optional<QString>("updated_at")};
}

DeploymentStatusDTO DeploymentStatusDTO::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QString>("state"), r.optional<QString>("description"), r.lossyURL("target_url"),
        r.lossyURL("environment_url"), r.optional<QString>("created_at"), r.optional<QString>("updated_at")};
}

} // namespace tarnwhistle
