#pragma once

#include "Models/GoogleChatSettings.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace tarnwhistle {

class ElidedLabel;
class HoverAffordanceFrame;

// One Google Chat space in the settings list: a switch that monitors it, its name and kind, a
// "Mirror" box that copies it into Slack and a button that opens it in the browser. The row knows
// no model: it calls the actions it is given, and shows a new choice only when the pane hands it
// one (`showSpace`) after the model has stored the edit. The pane keeps a row for as long as its
// space is listed, so a row never loses focus or hover to a refresh.
class GoogleChatSpaceRow : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(bool)> toggle;
        std::function<void(bool)> setMirrored;
        // Hands a web page to the browser; only http and https addresses reach it.
        std::function<void(const QUrl&)> openURL;
    };

    // `label` is what the space is called (GoogleChatPaneRules::spaceLabel).
    GoogleChatSpaceRow(const GoogleChatSpace& space, const QString& label,
        const std::optional<GoogleChatSpaceSelection>& selection, bool isToggleDisabled, Actions actions,
        QWidget* parent = nullptr);

    // Shows the space and its choice anew; the same space keeps the same row.
    void showSpace(const GoogleChatSpace& space, const QString& label,
        const std::optional<GoogleChatSpaceSelection>& selection, bool isToggleDisabled);

    const GoogleChatSpace& space() const { return m_space; }

private:
    void openSpace();

    GoogleChatSpace m_space;
    Actions m_actions;
    QCheckBox* m_monitorSwitch = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_detail = nullptr;
    QCheckBox* m_mirrorCheckBox = nullptr;
    HoverAffordanceFrame* m_mirrorFrame = nullptr;
    QToolButton* m_openButton = nullptr;
};

} // namespace tarnwhistle
