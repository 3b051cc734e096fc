/*
 * Builds the widgets that the chat panes put together and keeps the changing ones up to date.
 * Widgets are created under the parent passed in, which owns them, and several builders hand back
 * a struct of pointers so the pane can place a layout and later fill in its labels. Layouts made
 * without a parent belong to nobody until the pane adds them to one of its own. Texts that depend
 * on state start empty: a pane first builds a block, then calls showConnectionState or
 * setTextIfChanged when followSettingsAndInbox reports a change.
 */
#include "Views/ChatPaneBlocks.h"

#include "Model/InboxState.h"
#include "Model/SettingsModel.h"
#include "Views/HoverAffordance.h"
#include "Views/RateLimitViews.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// "Backfill" and its help icon, in a box of a fixed width so the sliders of both panes line up.
QWidget* makeLookbackTitle(const QString& help, const LookbackNames& names, QWidget* parent)
{
    auto* titleBox = new QWidget(parent);
    titleBox->setFixedWidth(70);
    auto* titleLayout = new QHBoxLayout(titleBox);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    QLabel* title = makeCaption(QStringLiteral("Backfill"), names.title, titleBox);
    // Keeps the caption on one line, whatever makeCaption chose for wrapping.
    title->setWordWrap(false);
    titleLayout->addWidget(title);
    auto* info = new InfoHelpIcon(help, titleBox);
    // An empty name means the pane did not name the icon, so its object name is left alone.
    if (!names.info.isEmpty()) {
        info->setObjectName(names.info);
    }
    titleLayout->addWidget(info);
    // Takes the rest of the 70 pixels, so caption and icon stay together at the left.
    titleLayout->addStretch(1);
    return titleBox;
}

} // namespace

void stackPaneBlocks(QWidget* pane, std::initializer_list<QWidget*> blocks)
{
    // Constructing the layout with the pane installs it there, so the pane must not have a layout
    // yet.
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Adding a block also makes the pane its parent; the list's order is the order from top to
    // bottom.
    for (QWidget* block : blocks) {
        layout->addWidget(block);
    }
    // Takes up spare height, which would otherwise be spread among the blocks.
    layout->addStretch(1);
}

QWidget* makeSourceHeader(NotificationSource source, QWidget* pane)
{
    auto* header = new SourceDetailHeader(source, pane);
    header->setObjectName(rawValue(source) + QStringLiteral("Header"));
    return header;
}

void followSettingsAndInbox(
    SettingsModel& settings, InboxState& inbox, QObject* context, const std::function<void()>& update)
{
    // Qt stores a copy of `update` in each connection, so the function passed in may go away, but
    // what it captures must live as long as `context`. The connections end when `context` is
    // destroyed.
    QObject::connect(&settings, &SettingsModel::settingsChanged, context, update);
    // The loop compiles because the three signals share one member function type. Two of them
    // emitted in a row run `update` twice, so it has to be cheap and repeatable.
    for (const auto signal : {&InboxState::statusMessageChanged, &InboxState::lastErrorChanged,
             &InboxState::rateLimitSnapshotChanged}) {
        QObject::connect(&inbox, signal, context, update);
    }
}

QPushButton* symbolButton(
    const QString& text, const QString& symbol, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // The colour comes from the palette the button has at this moment, which is why the button is
    // made under its parent first.
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(button->palette())));
    handCursor(button, true);
    return button;
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

VerticalBlock verticalBlock(const QString& objectName, int spacing, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(objectName);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The widget owns the layout; the caller gets both so that it can fill one and place the
    // other.
    return {widget, layout};
}

ConnectionLine makeConnectionLine(
    const ConnectionLineNames& names, Qt::TextInteractionFlags accountSelection, QWidget* parent)
{
    ConnectionLine line;
    // Made without a parent: the caller must add it to a layout. The labels and the button are
    // children of `parent` from the start.
    line.layout = new QHBoxLayout();
    line.layout->setSpacing(6);
    // Empty until showConnectionState writes it; the account text is left to the pane.
    line.status = plainLabel(QString(), names.status, parent);
    setSecondaryTextColor(line.status);
    line.account = plainLabel(QString(), names.account, parent);
    line.account->setTextInteractionFlags(accountSelection);
    line.signOut = symbolButton(QStringLiteral("Sign Out"),
        QStringLiteral("rectangle.portrait.and.arrow.right"), names.signOut, parent);
    line.layout->addWidget(line.status);
    line.layout->addWidget(line.account);
    // Pushes Sign Out to the far end, also while the account label is hidden.
    line.layout->addStretch(1);
    line.layout->addWidget(line.signOut);
    return line;
}

void showConnectionState(const ConnectionLine& line, ChatConnectionState state, const QFont& body)
{
    // There is no default branch, so a compiler that checks enum switches can point out a state
    // added later.
    switch (state) {
    case ChatConnectionState::signedIn:
        setTextIfChanged(line.status, QStringLiteral("Signed in"));
        break;
    case ChatConnectionState::connected:
        setTextIfChanged(line.status, QStringLiteral("Connected"));
        break;
    case ChatConnectionState::notConnected:
        setTextIfChanged(line.status, QStringLiteral("Not connected"));
        break;
    }
    const bool notConnected = state == ChatConnectionState::notConnected;
    // Derived from the `body` passed in rather than from the label's own font, so repeated calls
    // do not build on an earlier caption font.
    line.status->setFont(notConnected ? ViewStyle::font(body, TextStyle::caption) : body);
    // A stored token without a known account gives `connected`: the account stays hidden, yet Sign
    // Out is offered.
    line.account->setVisible(state == ChatConnectionState::signedIn);
    line.signOut->setVisible(!notConnected);
}

LabelledValue makeLabelledValue(
    const QString& title, const LabelledValueNames& names, ValuePlacement placement, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(names.row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, names.title, row));
    auto* value = plainLabel(QString(), names.value, row);
    // The position of the stretch decides the placement: before the value it pushes the value to
    // the end, after it the value stays next to the title.
    if (placement == ValuePlacement::atLineEnd) {
        layout->addStretch(1);
        layout->addWidget(value);
    } else {
        layout->addWidget(value);
        layout->addStretch(1);
    }
    return {row, value};
}

LookbackBlock makeLookbackBlock(const LookbackTexts& texts, const LookbackNames& names, QWidget* parent)
{
    LookbackBlock block;
    // Like the connection line's layout, this one has no parent until the caller adds it.
    block.layout = new QVBoxLayout();
    block.layout->setSpacing(10);
    auto* row = new QHBoxLayout();
    row->addWidget(makeLookbackTitle(texts.help, names, parent));

    block.slider = new QSlider(Qt::Horizontal, parent);
    block.slider->setObjectName(names.slider);
    // Titled by the caption beside it, which a screen reader does not connect to it.
    block.slider->setAccessibleName(QStringLiteral("Backfill"));
    // The range runs from 100 to 700, and a stored 2.5 days sits at 250.
    block.slider->setRange(LookbackSlider::minimumDays * LookbackSlider::stepsPerDay,
        LookbackSlider::maximumDays * LookbackSlider::stepsPerDay);
    // A step is one day, counted from where the slider stands: from 250 it goes to 350. This
    // function does no rounding to whole days.
    block.slider->setSingleStep(LookbackSlider::stepsPerDay);
    block.slider->setPageStep(LookbackSlider::stepsPerDay);
    takeWheelOnlyWhenFocused(block.slider);
    // The stretch factor gives the slider the width left between the title's 70 and the day
    // label's 58 pixels.
    row->addWidget(block.slider, 1);

    // Right-aligned in a fixed width, so the slider does not move as the number changes.
    block.days = plainLabel(QString(), names.days, parent);
    block.days->setFont(ViewStyle::font(block.days->font(), TextStyle::caption));
    block.days->setFixedWidth(58);
    block.days->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(block.days);
    block.layout->addLayout(row);

    // Starts with just its title; the pane supplies the buckets.
    block.rateLimits = new RateLimitGroup(texts.rateLimitsTitle, parent);
    block.rateLimits->setObjectName(names.rateLimits);
    block.layout->addWidget(block.rateLimits);
    return block;
}

QLineEdit* makeSearchField(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(text);
    // The placeholder disappears once something is typed, while the accessible name stays.
    field->setAccessibleName(text);
    enableClearButton(field);
    return field;
}

QHBoxLayout* makeRowLayout(const QString& objectName, QWidget* row)
{
    row->setObjectName(objectName);
    // With the margins of 5 above and below, 26 of the 36 pixels are left for the content. A
    // taller content still makes the row grow.
    row->setMinimumHeight(36);
    // Installed on the row, which must not have a layout yet; the caller adds the row's widgets to
    // it from left to right.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(10);
    return layout;
}

QCheckBox* makeMonitorSwitch(const QString& objectName, std::function<void(bool)> edited, QWidget* parent)
{
    auto* monitorSwitch = new QCheckBox(parent);
    monitorSwitch->setObjectName(objectName);
    onCheckedEdited(monitorSwitch, std::move(edited));
    return monitorSwitch;
}

RowTexts makeRowTexts(const QString& nameObjectName, const QString& detailObjectName, QWidget* parent)
{
    RowTexts texts;
    // The caller adds this layout to the row's line; the two labels already belong to `parent`.
    texts.layout = new QVBoxLayout();
    texts.layout->setContentsMargins(0, 0, 0, 0);
    texts.layout->setSpacing(1);
    texts.name = new ElidedLabel(parent);
    texts.name->setObjectName(nameObjectName);
    // Both fonts are derived from the parent's font as it is now, so the parent needs its final
    // font before this call.
    texts.name->setFont(ViewStyle::font(parent->font(), TextStyle::subheadline, QFont::Medium));
    texts.detail = new ElidedLabel(parent);
    texts.detail->setObjectName(detailObjectName);
    texts.detail->setFont(ViewStyle::font(parent->font(), TextStyle::caption));
    setSecondaryTextColor(texts.detail);
    texts.layout->addWidget(texts.name);
    texts.layout->addWidget(texts.detail);
    return texts;
}

} // namespace tarnwhistle
