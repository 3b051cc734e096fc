#pragma once

#include "Model/SoftwareUpdateController.h"

#include <QPushButton>

namespace tarnwhistle {

// "Check for Updates...": usable only while the updater can start a check; a click brings the
// program forward and asks the updater for a check whose outcome it reports.
class CheckForUpdatesButton final : public QPushButton {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Check for Updates...");

    explicit CheckForUpdatesButton(SoftwareUpdateController& softwareUpdates, QWidget* parent = nullptr);

    const CheckForUpdatesViewModel& viewModel() const { return m_viewModel; }

private:
    CheckForUpdatesViewModel m_viewModel;
};

} // namespace tarnwhistle
