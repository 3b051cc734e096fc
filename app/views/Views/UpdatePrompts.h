#pragma once

#include "Platform/SoftwareUpdateUserDriver.h"
#include "Views/ViewWidgets.h"

#include <QDialogButtonBox>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;

namespace tarnwhistle {

// One of the updater's prompts, titled "Software Update": a symbol, the headline and the
// explanation, both plain text wrapped at a readable width, over the prompt's buttons. Any button
// closes it; `clickedButton()` tells which, and is null when it was closed otherwise.
class UpdatePromptDialog final : public FittedDialog {
    Q_OBJECT

public:
    enum class Severity { information, warning };

    UpdatePromptDialog(
        Severity severity, const QString& text, const QString& informativeText, QWidget* parent = nullptr);

    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);

    QString text() const;
    QString informativeText() const;
    QList<QAbstractButton*> buttons() const;
    QAbstractButton* clickedButton() const { return m_clicked; }

private:
    QLabel* m_text = nullptr;
    QLabel* m_informativeText = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QAbstractButton* m_clicked = nullptr;
};

// The updater's prompts as small dialogs: none blocks the event loop, so polls and notifications
// go on while one waits for an answer.
class UpdatePrompts final : public SoftwareUpdateUserDriver {
public:
    QCoro::Task<UpdateChoice> showUpdateFound(
        AppcastItem update, bool installable, std::stop_token stop) override;
    QCoro::Task<> showUpdateNotFound(QString runningVersion, std::stop_token stop) override;
    QCoro::Task<> showUpdaterError(QString message, std::stop_token stop) override;
    QCoro::Task<bool> showReadyToRelaunch(AppcastItem update, std::stop_token stop) override;
};

} // namespace tarnwhistle
