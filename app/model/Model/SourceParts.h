#pragma once

namespace tarnwhistle {

class InboxState;
class ModelTasks;
class NotificationDelivery;
class PollScheduler;
class SettingsModel;
class SourceAccounts;

// The parts of the model a source works with: the background work's bookkeeping, the settings it
// reads and changes, the inbox its polls feed (with the status and error lines), the delivery of
// what is new, the guard and cost learning its polls run under, and which account of each source
// the store's records are kept for. Every part must outlive the source.
struct SourceParts {
    ModelTasks& tasks;
    SettingsModel& settings;
    InboxState& inbox;
    NotificationDelivery& delivery;
    PollScheduler& polls;
    SourceAccounts& accounts;
};

} // namespace tarnwhistle
