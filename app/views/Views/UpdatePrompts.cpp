#include "UpdatePrompts.h"

#include "Model/SignalWait.h"
#include "Views/DevicePixelRatio.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace tarnwhistle {

namespace {

using Severity = UpdatePromptDialog::Severity;

constexpr int preferredTextWidth = 420;

struct BoxDeleter {
    void operator()(UpdatePromptDialog* box) const { box->deleteLater(); }
};
using Box = std::unique_ptr<UpdatePromptDialog, BoxDeleter>;

Box makeBox(Severity severity, const QString& text, const QString& detail)
{
    Box box(new UpdatePromptDialog(severity, text, detail));
    box->setWindowModality(Qt::NonModal);
    return box;
}

// Shows `box` and waits for it to close; a requested stop closes it as if dismissed. Returns
// the button that closed it, or null.
QCoro::Task<QAbstractButton*> answer(UpdatePromptDialog* box, std::stop_token stop)
{
    const QPointer<UpdatePromptDialog> guarded(box);
    const std::stop_callback closeOnStop(stop, [guarded] {
        if (guarded) {
            guarded->reject();
        }
    });
    if (stop.stop_requested()) {
        co_return nullptr;
    }
    box->show();
    box->raise();
    box->activateWindow();
    // A quit closes the box twice, as the application closes its windows and then the stop
    // rejects it: each close emits `finished`.
    QCoro::Task<> closing = nextTurnAfterSignal(box, &QDialog::finished, stop);
    co_await std::move(closing);
    co_return stop.stop_requested() ? nullptr : box->clickedButton();
}

} // namespace

UpdatePromptDialog::UpdatePromptDialog(
    Severity severity, const QString& text, const QString& informativeText, QWidget* parent)
    : FittedDialog(parent)
    , m_text(plainLabel(text, QStringLiteral("updatePromptText"), this))
    , m_informativeText(plainLabel(informativeText, QStringLiteral("updatePromptInformativeText"), this))
    , m_buttons(new QDialogButtonBox(this))
{
    setWindowTitle(QStringLiteral("Software Update"));
    // Room for a headline with a version on one line and an explanation in a few.
    setPreferredMinimumWidth(preferredTextWidth);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("updatePromptSymbol"));
    const int symbolSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    const QIcon symbolIcon = style()->standardIcon(
        severity == Severity::warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation,
        nullptr, this);
    redrawAtDevicePixelRatio(symbol, [symbol, symbolIcon, symbolSize] {
        symbol->setPixmap(symbolIcon.pixmap(QSize(symbolSize, symbolSize), symbol->devicePixelRatioF()));
    });

    QFont headline = m_text->font();
    headline.setBold(true);
    m_text->setFont(headline);
    m_text->setWordWrap(true);
    // Details may quote a server or a file; they are text to read and to copy, never markup.
    m_informativeText->setWordWrap(true);
    m_informativeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_informativeText->setVisible(!informativeText.isEmpty());

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_text);
    texts->addWidget(m_informativeText);
    texts->addStretch(1);
    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    body->addWidget(symbol, 0, Qt::AlignTop);
    body->addLayout(texts, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addLayout(body);
    layout->addWidget(m_buttons);

    // Any button closes the prompt, as the one a user answers with.
    connect(m_buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        m_clicked = button;
        if (m_buttons->buttonRole(button) == QDialogButtonBox::RejectRole) {
            reject();
        } else {
            accept();
        }
    });
}

QPushButton* UpdatePromptDialog::addButton(const QString& text, QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = textOnlyButton(text, QString(), m_buttons);
    m_buttons->addButton(button, role);
    if (role == QDialogButtonBox::AcceptRole) {
        button->setDefault(true);
    }
    return button;
}

QString UpdatePromptDialog::text() const
{
    return m_text->text();
}

QString UpdatePromptDialog::informativeText() const
{
    return m_informativeText->text();
}

QList<QAbstractButton*> UpdatePromptDialog::buttons() const
{
    return m_buttons->buttons();
}

QCoro::Task<SoftwareUpdateUserDriver::UpdateChoice> UpdatePrompts::showUpdateFound(
    AppcastItem update, bool installable, std::stop_token stop)
{
    const Box box = makeBox(Severity::information,
        QStringLiteral("Tarnwhistle %1 is available.").arg(update.displayVersion()),
        installable
            ? QStringLiteral(
                "It will replace the program you are running once it is downloaded and verified.")
            : QStringLiteral(
                "This copy of Tarnwhistle cannot update itself; download the new version from its page."));
    QPushButton* install = installable
        ? box->addButton(QStringLiteral("Install Update"), QDialogButtonBox::AcceptRole)
        : nullptr;
    QPushButton* page = box->addButton(QStringLiteral("Open Download Page"),
        installable ? QDialogButtonBox::ActionRole : QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QDialogButtonBox::RejectRole);
    QAbstractButton* clicked = co_await answer(box.get(), stop);
    if (clicked && clicked == install) {
        co_return UpdateChoice::install;
    }
    if (clicked && clicked == page) {
        co_return UpdateChoice::openDownloadPage;
    }
    co_return UpdateChoice::dismiss;
}

QCoro::Task<> UpdatePrompts::showUpdateNotFound(QString runningVersion, std::stop_token stop)
{
    const Box box = makeBox(Severity::information, QStringLiteral("You're up to date!"),
        QStringLiteral("Tarnwhistle %1 is the newest version available.").arg(runningVersion));
    box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    co_await answer(box.get(), stop);
}

QCoro::Task<> UpdatePrompts::showUpdaterError(QString message, std::stop_token stop)
{
    const Box box = makeBox(Severity::warning, QStringLiteral("Update Error"), message);
    box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    co_await answer(box.get(), stop);
}

QCoro::Task<bool> UpdatePrompts::showReadyToRelaunch(AppcastItem update, std::stop_token stop)
{
    const Box box = makeBox(Severity::information,
        QStringLiteral("Tarnwhistle %1 is installed.").arg(update.displayVersion()),
        QStringLiteral("Restart Tarnwhistle to use it."));
    QPushButton* restart = box->addButton(QStringLiteral("Restart Now"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    QAbstractButton* clicked = co_await answer(box.get(), stop);
    co_return clicked != nullptr&& clicked == restart;
}

} // namespace tarnwhistle
