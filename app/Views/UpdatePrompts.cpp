/*
 * Asks the user about software updates in message boxes without blocking the event loop. Each
 * prompt is a coroutine that builds a box, adds its buttons and hands it to answer(), which shows
 * it and suspends until it closes. The prompt then turns the clicked button into its result; a
 * stop request counts as no button at all.
 */
#include "UpdatePrompts.h"

#include <QCoroSignal>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace tarnwhistle {

namespace {

// Deletion waits for the event loop, so a box released while one of its own signals is being
// handled is not destroyed under that call.
struct BoxDeleter {
    void operator()(QMessageBox* box) const { box->deleteLater(); }
};
using Box = std::unique_ptr<QMessageBox, BoxDeleter>;

Box makeBox(QMessageBox::Icon icon, const QString& text, const QString& detail)
{
    Box box(new QMessageBox(icon, QStringLiteral("Software Update"), text));
    box->setInformativeText(detail);
    box->setTextFormat(Qt::PlainText);
    // Details may quote a server or a file name; they are never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    box->setWindowModality(Qt::NonModal);
    return box;
}

// Shows `box` and waits for it to close; a requested stop closes it as if dismissed. Returns
// the button that closed it, or null.
QCoro::Task<QAbstractButton*> answer(QMessageBox* box, std::stop_token stop)
{
    // The stop callback runs on the thread that requests the stop, so that has to be the GUI
    // thread. The guard turns null if the box is destroyed first.
    const QPointer<QMessageBox> guarded(box);
    const std::stop_callback closeOnStop(stop, [guarded] {
        if (guarded) {
            guarded->reject();
        }
    });
    // With a stop already requested, the callback has run in its constructor and rejected the
    // hidden box. Showing it now would wait for a close that nobody asks for any more.
    if (stop.stop_requested()) {
        co_return nullptr;
    }
    box->show();
    box->raise();
    box->activateWindow();
    co_await qCoro(box, &QDialog::finished);
    // A stop overrules a button clicked just before it.
    co_return stop.stop_requested() ? nullptr : box->clickedButton();
}

} // namespace

// The stop token is taken by value because it is read again after the suspension, when a caller's
// reference might be gone.
QCoro::Task<SoftwareUpdateUserDriver::UpdateChoice> UpdatePrompts::showUpdateFound(
    AppcastItem update, bool installable, std::stop_token stop)
{
    const Box box = makeBox(QMessageBox::Information,
        QStringLiteral("Tarnwhistle %1 is available.").arg(update.displayVersion()),
        installable
            ? QStringLiteral(
                "It will replace the program you are running once it is downloaded and verified.")
            : QStringLiteral(
                "This copy of Tarnwhistle cannot update itself; download the new version from its page."));
    QPushButton* install
        = installable ? box->addButton(QStringLiteral("Install Update"), QMessageBox::AcceptRole) : nullptr;
    // Without an install button, the download page becomes the accepting choice.
    QPushButton* page = box->addButton(QStringLiteral("Open Download Page"),
        installable ? QMessageBox::ActionRole : QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    QAbstractButton* clicked = co_await answer(box.get(), stop);
    // The null check matters: when the update is not installable, install is null too, and a
    // stopped prompt would otherwise compare equal and answer install.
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
    const Box box = makeBox(QMessageBox::Information, QStringLiteral("You're up to date!"),
        QStringLiteral("Tarnwhistle %1 is the newest version available.").arg(runningVersion));
    box->addButton(QMessageBox::Ok);
    // The answer is dropped, as pressing OK, closing the box and a stop all end the prompt alike.
    co_await answer(box.get(), stop);
}

QCoro::Task<> UpdatePrompts::showUpdaterError(QString message, std::stop_token stop)
{
    const Box box = makeBox(QMessageBox::Warning, QStringLiteral("Update Error"), message);
    box->addButton(QMessageBox::Ok);
    co_await answer(box.get(), stop);
}

QCoro::Task<bool> UpdatePrompts::showReadyToRelaunch(AppcastItem update, std::stop_token stop)
{
    const Box box = makeBox(QMessageBox::Information,
        QStringLiteral("Tarnwhistle %1 is installed.").arg(update.displayVersion()),
        QStringLiteral("Restart Tarnwhistle to use it."));
    QPushButton* restart = box->addButton(QStringLiteral("Restart Now"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    QAbstractButton* clicked = co_await answer(box.get(), stop);
    // Later, closing the box and a stop all give false.
    co_return clicked != nullptr&& clicked == restart;
}

} // namespace tarnwhistle
