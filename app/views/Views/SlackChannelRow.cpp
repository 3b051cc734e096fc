/*
 * Builds one list row from a switch, two labels and a mode picker, and keeps them in step with a
 * stored channel and choice. A user's edit leaves through one of the two callbacks and does not
 * touch m_selection. The owner answers with setSelection(), and applySelection() then sets the
 * switch, the picker and its visibility from the stored choice.
 */
#include "Views/SlackChannelRow.h"

#include "Views/ChatPaneBlocks.h"
#include "Views/HoverAffordance.h"
#include "Views/SegmentedControl.h"
#include "Views/SlackPaneRules.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

// The segmented picker is this wide, whatever the texts of its two segments.
constexpr int pickerWidth = 170;

} // namespace

SlackChannelRow::SlackChannelRow(SlackChannel channel, std::optional<SlackChannelSelection> selection,
    std::function<void(bool)> toggle, std::function<void(SlackChannelMode)> updateMode, QWidget* parent)
    : QWidget(parent)
    , m_channel(std::move(channel))
    , m_selection(std::move(selection))
    , m_toggle(std::move(toggle))
    , m_updateMode(std::move(updateMode))
{
    QHBoxLayout* layout = makeRowLayout(QStringLiteral("slackChannelRow"), this);

    // The switch flips nothing by itself: it asks, and shows the saved state the pane hands back.
    m_switch = makeMonitorSwitch(
        QStringLiteral("slackChannelMonitorSwitch"),
        [this](bool checked) {
            // An empty callback is allowed; the edit then reaches nobody.
            if (m_toggle) {
                m_toggle(checked);
            }
        },
        this);
    layout->addWidget(toggleAffordance(m_switch, true, this), 0, Qt::AlignVCenter);

    auto* texts = new QWidget(this);
    const RowTexts rowTexts
        = makeRowTexts(QStringLiteral("slackChannelName"), QStringLiteral("slackChannelDetail"), texts);
    texts->setLayout(rowTexts.layout);
    m_name = rowTexts.name;
    m_detail = rowTexts.detail;
    texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch of 1 gives spare width to the texts, while the switch and the mode controls have
    // none.
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(makeModeControls(), 0, Qt::AlignVCenter);

    // These two come last because they use the switch, labels, mode controls and segments created
    // above.
    applyChannel();
    applySelection();
}

QWidget* SlackChannelRow::makeModeControls()
{
    // One wrapper holds the picker and its help icon, so applySelection() can show or hide both
    // with a single call.
    m_modeControls = new QWidget(this);
    m_modeControls->setObjectName(QStringLiteral("slackChannelModeControls"));
    auto* modeLayout = new QHBoxLayout(m_modeControls);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);

    auto* picker = new SegmentedControl(m_modeControls);
    m_picker = picker;
    m_picker->setObjectName(QStringLiteral("slackChannelModePicker"));
    // Shared equally by two segments, 170 pixels give 85 each; 8 pixels of padding on either side
    // leave 69 for the text.
    m_picker->setFixedWidth(pickerWidth);
    for (const SlackChannelMode mode : allCases<SlackChannelMode>()) {
        SegmentButton* button = picker->addSegment(shortDisplayName(mode), static_cast<int>(mode),
            QStringLiteral("slackChannelMode_") + rawValue(mode));
        button->setToolTip(behaviorDescription(mode));
        // The segment that becomes checked names the mode; the one that lets go says nothing.
        onCheckedEdited(button, [this, mode](bool checked) {
            if (checked && m_updateMode) {
                m_updateMode(mode);
            }
        });
        (mode == SlackChannelMode::customerChannel ? m_customerSegment : m_teamSegment) = button;
    }
    handCursor(m_picker, true);
    modeLayout->addWidget(m_picker, 0, Qt::AlignVCenter);

    auto* info = new InfoHelpIcon(SlackPaneRules::modesHelpText(), m_modeControls);
    info->setObjectName(QStringLiteral("slackChannelModesInfo"));
    modeLayout->addWidget(info, 0, Qt::AlignVCenter);
    return m_modeControls;
}

void SlackChannelRow::setChannel(const SlackChannel& channel)
{
    // Unlike in setSelection(), an equal value can be skipped here: the user cannot edit the
    // labels, so they still show m_channel.
    if (channel == m_channel) {
        return;
    }
    m_channel = channel;
    applyChannel();
}

void SlackChannelRow::setSelection(const std::optional<SlackChannelSelection>& selection)
{
    // Say the saved choice is off, the user flips the switch on and the same choice comes back:
    // the values are equal, yet the switch may still show on.
    if (selection == m_selection) {
        // The switch or the picker may still show an edit the model has not taken up; show the
        // saved state.
        applySelection();
        return;
    }
    m_selection = selection;
    applySelection();
}

void SlackChannelRow::applyChannel()
{
    // The casts are unchecked: makeRowTexts() has to create both labels as ElidedLabel, although
    // the members are declared as QLabel.
    static_cast<ElidedLabel*>(m_name)->setFullText(m_channel.displayName());
    static_cast<ElidedLabel*>(m_detail)->setFullText(SlackPaneRules::channelDetail(m_channel));
    m_switch->setAccessibleName(m_channel.displayName());
}

void SlackChannelRow::applySelection()
{
    const bool monitored = m_selection && m_selection->isMonitored;
    showChecked(m_switch, monitored);
    m_modeControls->setVisible(monitored);
    // The mode is applied even while the controls are hidden, so the right segment is already
    // checked when the channel becomes monitored.
    const SlackChannelMode mode = m_selection ? m_selection->mode : SlackChannelMode::customerChannel;
    // Checking one segment is enough, since the picker's exclusive group releases the other.
    showChecked(segment(mode), true);
    m_picker->setToolTip(SlackPaneRules::modePickerHelp(m_selection));
}

// Everything but customerChannel maps to the team segment, as in the loop of makeModeControls(). A
// third mode would need a member of its own and a change in both places.
QToolButton* SlackChannelRow::segment(SlackChannelMode mode) const
{
    return mode == SlackChannelMode::customerChannel ? m_customerSegment : m_teamSegment;
}

} // namespace tarnwhistle
