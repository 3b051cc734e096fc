#pragma once

#include "Views/ChatPaneRules.h"

#include <QString>
#include <Qt>
#include <functional>
#include <initializer_list>

class QCheckBox;
class QFont;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace tarnwhistle {

class ElidedLabel;
class InboxState;
class SettingsModel;
class RateLimitGroup;

// The pieces the Slack and Google Chat panes are both built of; each pane names them and says
// them in its own service's words.

// Stacks a pane's blocks 16 points apart, top-aligned: its header, its account block and its
// settings block.
void stackPaneBlocks(QWidget* pane, std::initializer_list<QWidget*> blocks);
// The pane's first block: the source's logo and name, called "<source>Header".
QWidget* makeSourceHeader(NotificationSource source, QWidget* pane);
// Calls `update` in `context` whenever the settings change, or the inbox's status line, its error
// or its rate limits.
void followSettingsAndInbox(
    SettingsModel& settings, InboxState& inbox, QObject* context, const std::function<void()>& update);

// A button with a symbol before its text and the pointing hand.
QPushButton* symbolButton(
    const QString& text, const QString& symbol, const QString& objectName, QWidget* parent);

// Sets the text only when it is another, so an unchanged label is not laid out again.
void setTextIfChanged(QLabel* label, const QString& text);

// A widget holding a vertical stack without margins.
struct VerticalBlock {
    QWidget* widget = nullptr;
    QVBoxLayout* layout = nullptr;
};
VerticalBlock verticalBlock(const QString& objectName, int spacing, QWidget* parent);

// The connection line: "Signed in" and who, "Connected", or "Not connected", then Sign Out.
struct ConnectionLine {
    QHBoxLayout* layout = nullptr;
    QLabel* status = nullptr;
    // Who is signed in; the pane says it in its service's words.
    QLabel* account = nullptr;
    QPushButton* signOut = nullptr;
};
struct ConnectionLineNames {
    QString status;
    QString account;
    QString signOut;
};
// `accountSelection`: how the user may select who is signed in.
ConnectionLine makeConnectionLine(
    const ConnectionLineNames& names, Qt::TextInteractionFlags accountSelection, QWidget* parent);
// Shows `state` on the line: the status in the caption font while not connected and in `body`
// otherwise, who is signed in only while signed in, Sign Out while connected at all.
void showConnectionState(const ConnectionLine& line, ChatConnectionState state, const QFont& body);

// A title and its value on one line, the value at the end of the line or right after the title.
enum class ValuePlacement { atLineEnd, afterTitle };
struct LabelledValue {
    QWidget* row = nullptr;
    QLabel* value = nullptr;
};
struct LabelledValueNames {
    QString row;
    QString title;
    QString value;
};
LabelledValue makeLabelledValue(
    const QString& title, const LabelledValueNames& names, ValuePlacement placement, QWidget* parent);

// The look-back slider moves in hundredths of a day, so a stored look-back that is no whole number
// of days (2.5 days) sits between its marks; what the user picks is a whole day between these.
namespace LookbackSlider {
inline constexpr int stepsPerDay = 100;
inline constexpr int minimumDays = 1;
inline constexpr int maximumDays = 7;
} // namespace LookbackSlider

// "Backfill" with its help, the look-back slider and its days, then the service's rate limits.
struct LookbackBlock {
    QVBoxLayout* layout = nullptr;
    QSlider* slider = nullptr;
    QLabel* days = nullptr;
    RateLimitGroup* rateLimits = nullptr;
};
struct LookbackTexts {
    // What the backfill does, as the help icon's tooltip says it.
    QString help;
    QString rateLimitsTitle;
};
struct LookbackNames {
    QString title;
    // None for a help icon the pane does not name.
    QString info;
    QString slider;
    QString days;
    QString rateLimits;
};
LookbackBlock makeLookbackBlock(const LookbackTexts& texts, const LookbackNames& names, QWidget* parent);

// The search field of a channel or space list; `text` is its placeholder and its name to a screen
// reader.
QLineEdit* makeSearchField(const QString& text, const QString& objectName, QWidget* parent);

// The line of a channel or space row: named `objectName`, at least as tall as a row with two lines
// of text, with a little room above and below.
QHBoxLayout* makeRowLayout(const QString& objectName, QWidget* row);

// The switch at the start of a channel or space row. It flips nothing by itself: an edit of its
// state (a click, the keyboard, a screen reader) goes to `edited`, and the row shows the saved state
// the pane hands back.
QCheckBox* makeMonitorSwitch(const QString& objectName, std::function<void(bool)> edited, QWidget* parent);

// A channel or space row's name over its kind, each one line cut with an ellipsis.
struct RowTexts {
    QVBoxLayout* layout = nullptr;
    ElidedLabel* name = nullptr;
    ElidedLabel* detail = nullptr;
};
RowTexts makeRowTexts(const QString& nameObjectName, const QString& detailObjectName, QWidget* parent);

} // namespace tarnwhistle
