/*
 * A push button whose enabled state follows its own view model of the updater, while a click goes
 * to the controller, which must therefore outlive the button.
 */
#include "CheckForUpdatesButton.h"

#include <QIcon>

namespace tarnwhistle {

CheckForUpdatesButton::CheckForUpdatesButton(SoftwareUpdateController& softwareUpdates, QWidget* parent)
    : QPushButton(title, parent)
    , m_viewModel(softwareUpdates.updater())
{
    setIcon(QIcon::fromTheme(
        QStringLiteral("system-software-update"), QIcon::fromTheme(QStringLiteral("go-down"))));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("text-align: left;"));
    // The signal reports later changes, so the starting state is read here.
    setEnabled(m_viewModel.canCheckForUpdates());
    connect(&m_viewModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this, &QWidget::setEnabled);
    SoftwareUpdateController* controller = &softwareUpdates;
    connect(this, &QPushButton::clicked, this, [controller] { controller->checkForUpdates(); });
}

} // namespace tarnwhistle
