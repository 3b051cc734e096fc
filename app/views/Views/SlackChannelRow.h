#pragma once

#include "Models/SlackSettings.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QToolButton;

namespace tarnwhistle {

// One channel of the Slack pane's list: a switch that monitors it, its name and kind, and while
// it is monitored a picker for how its messages become items. The row knows no model: it calls
// `toggle` and `updateMode` and shows whatever selection the pane hands back afterwards, so a
// flipped switch settles on the saved state.
class SlackChannelRow : public QWidget {
    Q_OBJECT

public:
    SlackChannelRow(SlackChannel channel, std::optional<SlackChannelSelection> selection,
        std::function<void(bool)> toggle, std::function<void(SlackChannelMode)> updateMode,
        QWidget* parent = nullptr);

    const SlackChannel& channel() const { return m_channel; }
    const std::optional<SlackChannelSelection>& selection() const { return m_selection; }

    // Both update the shown row in place; an unchanged value touches nothing.
    void setChannel(const SlackChannel& channel);
    void setSelection(const std::optional<SlackChannelSelection>& selection);

private:
    // The mode picker and its help, shown while the channel is monitored.
    QWidget* makeModeControls();
    void applyChannel();
    void applySelection();
    QToolButton* segment(SlackChannelMode mode) const;

    SlackChannel m_channel;
    std::optional<SlackChannelSelection> m_selection;
    std::function<void(bool)> m_toggle;
    std::function<void(SlackChannelMode)> m_updateMode;

    QCheckBox* m_switch = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_modeControls = nullptr;
    QWidget* m_picker = nullptr;
    QToolButton* m_customerSegment = nullptr;
    QToolButton* m_teamSegment = nullptr;
};

} // namespace tarnwhistle
