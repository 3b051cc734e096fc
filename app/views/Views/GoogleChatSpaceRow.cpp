/*
 * Builds the widgets of one chat space row and keeps them in step with the state handed in. The
 * constructor creates every widget once and ends in showSpace, so the first display and each later
 * one take the same path. Edits travel the other way, through the callbacks in m_actions, any of
 * which may be empty. The row keeps its own copy of the space, and a click on the open button
 * reads the address from that copy at that moment.
 */
#include "GoogleChatSpaceRow.h"

#include "Views/ChatPaneBlocks.h"
#include "Views/GoogleChatPaneRules.h"
#include "Views/HoverAffordance.h"
#include "Views/InboxActions.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwhistle {

GoogleChatSpaceRow::GoogleChatSpaceRow(const GoogleChatSpace& space, const QString& label,
    const std::optional<GoogleChatSpaceSelection>& selection, bool isToggleDisabled, Actions actions,
    QWidget* parent)
    : QWidget(parent)
    , m_space(space)
    , m_actions(std::move(actions))
{
    QHBoxLayout* layout = makeRowLayout(QStringLiteral("googleChatSpaceRow"), this);

    // The switch's own text stays empty: the space's name beside it says what it switches.
    // Every edit of the state reaches the model, a screen reader's toggle as much as a click;
    // showing a new choice never calls back into it.
    m_monitorSwitch = makeMonitorSwitch(
        QStringLiteral("googleChatSpaceMonitorSwitch"),
        [this](bool checked) {
            if (m_actions.toggle) {
                m_actions.toggle(checked);
            }
        },
        this);
    // The frame around the switch widens its hit area: a left click in the padding clicks the
    // switch.
    layout->addWidget(toggleAffordance(m_monitorSwitch, true), 0, Qt::AlignVCenter);

    const RowTexts texts
        = makeRowTexts(QStringLiteral("googleChatSpaceTitle"), QStringLiteral("googleChatSpaceDetail"), this);
    m_title = texts.name;
    m_detail = texts.detail;
    layout->addLayout(texts.layout, 1);

    m_mirrorCheckBox = new QCheckBox(QStringLiteral("Mirror"));
    m_mirrorCheckBox->setObjectName(QStringLiteral("googleChatSpaceMirrorCheckBox"));
    m_mirrorCheckBox->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::subheadline));
    m_mirrorCheckBox->setToolTip(
        QStringLiteral("Mirror this space to its verified ext-google-chat-* Slack channel."));
    onCheckedEdited(m_mirrorCheckBox, [this](bool checked) {
        if (m_actions.setMirrored) {
            m_actions.setMirrored(checked);
        }
    });
    // The frame is kept as a member because showSpace hides it as a whole. Hiding the box alone
    // would leave its padding behind as an empty strip in the row.
    m_mirrorFrame = toggleAffordance(m_mirrorCheckBox, true);
    layout->addWidget(m_mirrorFrame, 0, Qt::AlignVCenter);

    m_openButton = new QToolButton;
    m_openButton->setObjectName(QStringLiteral("googleChatSpaceOpenButton"));
    m_openButton->setAutoRaise(true);
    m_openButton->setIcon(
        Symbols::icon(QStringLiteral("arrow.up.right.square"), ViewStyle::primary(palette())));
    m_openButton->setToolTip(QStringLiteral("Open space"));
    m_openButton->setAccessibleName(QStringLiteral("Open space"));
    handCursor(m_openButton, true);
    // No address is bound here: openSpace looks it up at each click, so a later showSpace needs no
    // new connection.
    connect(m_openButton, &QToolButton::clicked, this, &GoogleChatSpaceRow::openSpace);
    layout->addWidget(m_openButton, 0, Qt::AlignVCenter);

    // This has to come last, since showSpace uses the widgets made above without checking them for
    // null.
    showSpace(space, label, selection, isToggleDisabled);
}

void GoogleChatSpaceRow::showSpace(const GoogleChatSpace& space, const QString& label,
    const std::optional<GoogleChatSpaceSelection>& selection, bool isToggleDisabled)
{
    m_space = space;
    // A space without a stored selection shows as not monitored and, further down, as not
    // mirrored.
    showChecked(m_monitorSwitch, selection && selection->isMonitored);
    // Only the monitor switch follows isToggleDisabled; the mirror box and the open button are
    // left as they are.
    m_monitorSwitch->setEnabled(!isToggleDisabled);
    m_monitorSwitch->setAccessibleName(QStringLiteral("Monitor ") + label);
    m_title->setFullText(label);
    m_detail->setFullText(GoogleChatPaneRules::spaceDetail(space));
    showChecked(m_mirrorCheckBox, selection && selection->isMirrored);
    m_mirrorFrame->setVisible(GoogleChatPaneRules::showsMirrorCheckBox(space));
    // Only a page the browser can show is offered: the address comes from the service.
    m_openButton->setVisible(space.spaceURI && isOpenableWebURL(*space.spaceURI));
}

void GoogleChatSpaceRow::openSpace()
{
    // The button is hidden for an address like this, yet the test is repeated so that the promise
    // made for openURL, http and https only, does not depend on what is visible.
    if (!m_space.spaceURI || !isOpenableWebURL(*m_space.spaceURI) || !m_actions.openURL) {
        return;
    }
    m_actions.openURL(*m_space.spaceURI);
}

} // namespace tarnwhistle
