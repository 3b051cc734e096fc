/*
 * Checks the dialogs that tell a user about software updates, by starting a prompt, acting on it
 * and comparing the answer. A call on UpdatePrompts hands back a task that stays pending while its
 * dialog is open; shownUpdatePrompt() then finds that dialog, a click or a stop request ends it,
 * and awaitTask() collects the result. That order matters, since awaiting the task before anything
 * has answered the dialog would leave nothing to finish it. The last test measures the dialog's
 * window instead of its answer.
 */
#include "Views/UpdatePrompts.h"

#include "Support/AwaitTask.h"
#include "Support/ShownUpdatePrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using Choice = SoftwareUpdateUserDriver::UpdateChoice;

// Sorted, so that a comparison doesn't depend on the order in which the dialog lists its buttons.
// Expected lists must therefore be alphabetical, as in "Install Update", "Not Now", "Open Download
// Page".
QStringList buttonTexts(const UpdatePromptDialog& box)
{
    QStringList texts;
    for (const QAbstractButton* button : box.buttons()) {
        texts.append(button->text());
    }
    texts.sort();
    return texts;
}

// Drops the answer, so that prompts answering with a Choice, a bool or nothing can all be held as
// one QCoro::Task<>. The task is taken by value because the coroutine's frame must own it for as
// long as it waits.
template <class T> QCoro::Task<> withoutResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// The text must match in full. QFAIL records the failure but returns only from this function, so
// the calling test still goes on to its next line.
void click(UpdatePromptDialog& box, const QString& text)
{
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) {
            button->click();
            // Leaves the loop at once, as the click can close the dialog whose buttons are being
            // walked.
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", so the two
// names must change together.
class UpdatePromptsTests : public QObject {
    Q_OBJECT

private slots:
    void anOfferAnswersWithTheButtonClicked_data()
    {
        QTest::addColumn<bool>("installable");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<Choice>("choice");
        const QStringList all{"Install Update", "Not Now", "Open Download Page"};
        const QStringList pageOnly{"Not Now", "Open Download Page"};
        QTest::newRow("install") << true << all << "Install Update" << Choice::install;
        QTest::newRow("page, installable") << true << all << "Open Download Page" << Choice::openDownloadPage;
        QTest::newRow("page only") << false << pageOnly << "Open Download Page" << Choice::openDownloadPage;
        QTest::newRow("not now") << false << pageOnly << "Not Now" << Choice::dismiss;
    }
    void anOfferAnswersWithTheButtonClicked()
    {
        QFETCH(bool, installable);
        QFETCH(QStringList, buttons);
        QFETCH(QString, clicked);
        QFETCH(Choice, choice);
        UpdatePrompts prompts;

        // The empty stop token can never ask for a stop, so only the click below ends this prompt.
        QCoro::Task<Choice> answer = prompts.showUpdateFound(offeredUpdate(), installable, {});
        UpdatePromptDialog* box = shownUpdatePrompt();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Tarnwhistle 0.2.0 (12) is available."));
        QCOMPARE(buttonTexts(*box), buttons);
        click(*box, clicked);

        QCOMPARE(awaitTask(std::move(answer)), choice);
        QVERIFY(!shownUpdatePrompt());
    }

    void aStopClosesThePromptAsDismissed()
    {
        UpdatePrompts prompts;
        std::stop_source stop;

        QCoro::Task<Choice> answer = prompts.showUpdateFound(offeredUpdate(), true, stop.get_token());
        // Without this check, the missing prompt at the end could also mean that none was ever
        // shown.
        QVERIFY(shownUpdatePrompt());
        stop.request_stop();

        QCOMPARE(awaitTask(std::move(answer)), Choice::dismiss);
        QVERIFY(!shownUpdatePrompt());
    }

    void restartIsOfferedAfterInstalling_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<bool>("restart");
        QTest::newRow("now") << "Restart Now" << true;
        QTest::newRow("later") << "Later" << false;
    }
    void restartIsOfferedAfterInstalling()
    {
        QFETCH(QString, clicked);
        QFETCH(bool, restart);
        UpdatePrompts prompts;

        QCoro::Task<bool> answer = prompts.showReadyToRelaunch(offeredUpdate(), {});
        UpdatePromptDialog* box = shownUpdatePrompt();
        QVERIFY(box);
        click(*box, clicked);

        QCOMPARE(awaitTask(std::move(answer)), restart);
    }

    void errorsAndNothingNewAreShownAsText()
    {
        UpdatePrompts prompts;

        QCoro::Task<> error = prompts.showUpdaterError(QStringLiteral("Could not <b>check</b>."), {});
        UpdatePromptDialog* box = shownUpdatePrompt();
        QVERIFY(box);
        QCOMPARE(box->informativeText(), QStringLiteral("Could not <b>check</b>."));
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("updatePromptInformativeText"));
        QVERIFY(informative);
        // Comparing the string alone would not show how it is drawn: a QLabel left at Qt::AutoText
        // would take the <b> for markup and hide the tags.
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        click(*box, QStringLiteral("OK"));
        awaitTask(std::move(error));

        QCoro::Task<> upToDate = prompts.showUpdateNotFound(QStringLiteral("0.1.0"), {});
        // The first dialog has been answered and its task awaited, so the pointer is fetched anew
        // for the second prompt.
        box = shownUpdatePrompt();
        QVERIFY(box);
        QCOMPARE(
            box->informativeText(), QStringLiteral("Tarnwhistle 0.1.0 is the newest version available."));
        click(*box, QStringLiteral("OK"));
        awaitTask(std::move(upToDate));
    }

    // Each prompt as a desktop shows a dialog: its title whole, its text in readable lines and
    // whole, no maximise, and buttons without stray icons.
    void promptsFitTheirTitleAndText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("update found") << QStringLiteral("found");
        QTest::newRow("update found, page only") << QStringLiteral("page");
        QTest::newRow("up to date") << QStringLiteral("none");
        QTest::newRow("error") << QStringLiteral("error");
        QTest::newRow("long error") << QStringLiteral("long error");
        QTest::newRow("restart") << QStringLiteral("restart");
    }
    void promptsFitTheirTitleAndText()
    {
        QFETCH(QString, kind);
        UpdatePrompts prompts;
        std::stop_source stop;
        // This lambda is called on the spot and returns a task without being a coroutine itself.
        // With co_await or co_return in it, its captures would be gone once the full expression
        // ends, while the task still ran.
        QCoro::Task<> shown = [&]() -> QCoro::Task<> {
            if (kind == QStringLiteral("found") || kind == QStringLiteral("page")) {
                return withoutResult(prompts.showUpdateFound(
                    offeredUpdate(), kind == QStringLiteral("found"), stop.get_token()));
            }
            if (kind == QStringLiteral("restart")) {
                return withoutResult(prompts.showReadyToRelaunch(offeredUpdate(), stop.get_token()));
            }
            if (kind == QStringLiteral("none")) {
                return prompts.showUpdateNotFound(QStringLiteral("0.1.0"), stop.get_token());
            }
            // The "long error" row repeats its sentence six times, to make the text wrap over many
            // lines.
            return prompts.showUpdaterError(kind == QStringLiteral("error")
                    ? QStringLiteral("The update feed could not be read.")
                    : QStringLiteral("The download did not match its signature; it was deleted. ")
                          .repeated(6),
                stop.get_token());
        }();
        UpdatePromptDialog* box = shownUpdatePrompt();
        QVERIFY(box);
        // Sizes are read only after the window is exposed, when the layout has given the labels
        // their real widths and heights.
        QVERIFY(QTest::qWaitForWindowExposed(box));

        QCOMPARE(box->windowTitle(), QStringLiteral("Software Update"));
        // The bold application font stands for the title bar's, which the window system draws, and
        // 100 pixels are added to the text's width.
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 100;
        // The hint is the width the dialog asks for and the next line checks the one it got; a
        // window could satisfy one and not the other.
        QVERIFY(box->sizeHint().width() >= titleWidth);
        QVERIFY(box->width() >= titleWidth);
        // Readable lines: neither a narrow column nor one long line across the screen.
        QVERIFY2(box->width() >= 360 && box->width() <= 520, qPrintable(QString::number(box->width())));
        // Every text shows whole at the width it got.
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->isVisible() && label->wordWrap()) {
                // A label lower than the height its wrapped text needs at this width would cut off
                // its last lines.
                QVERIFY(label->height() >= label->heightForWidth(label->width()));
            }
        }
        QVERIFY(!(box->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(box->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(box->windowFlags() & Qt::WindowCloseButtonHint);
        for (const QAbstractButton* button : box->buttons()) {
            QVERIFY2(button->icon().isNull(), qPrintable(button->text()));
        }

        // A stop ends every kind of prompt alike, whichever buttons it has, so no row needs a
        // click of its own.
        stop.request_stop();
        awaitTask(std::move(shown));
        QVERIFY(!shownUpdatePrompt());
    }
};

// With Qt Widgets in use, this main creates the QApplication that the dialogs and
// QApplication::font() need.
QTEST_MAIN(UpdatePromptsTests)
#include "tst_update_prompts.moc"
