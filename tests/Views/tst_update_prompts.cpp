#include "Views/UpdatePrompts.h"

#include "Support/AwaitTask.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

using Choice = SoftwareUpdateUserDriver::UpdateChoice;

AppcastItem release()
{
    AppcastItem item;
    item.version = QStringLiteral("0.2.0");
    item.build = QStringLiteral("12");
    return item;
}

QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

QStringList buttonTexts(const QMessageBox& box)
{
    QStringList texts;
    for (const QAbstractButton* button : box.buttons()) {
        texts.append(button->text());
    }
    texts.sort();
    return texts;
}

void click(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

} // namespace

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

        QCoro::Task<Choice> answer = prompts.showUpdateFound(release(), installable, {});
        QMessageBox* box = shownBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Tarnwhistle 0.2.0 (12) is available."));
        QCOMPARE(buttonTexts(*box), buttons);
        click(*box, clicked);

        QCOMPARE(awaitTask(std::move(answer)), choice);
        QVERIFY(!shownBox());
    }

    void aStopClosesThePromptAsDismissed()
    {
        UpdatePrompts prompts;
        std::stop_source stop;

        QCoro::Task<Choice> answer = prompts.showUpdateFound(release(), true, stop.get_token());
        QVERIFY(shownBox());
        stop.request_stop();

        QCOMPARE(awaitTask(std::move(answer)), Choice::dismiss);
        QVERIFY(!shownBox());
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

        QCoro::Task<bool> answer = prompts.showReadyToRelaunch(release(), {});
        QMessageBox* box = shownBox();
        QVERIFY(box);
        click(*box, clicked);

        QCOMPARE(awaitTask(std::move(answer)), restart);
    }

    void errorsAndNothingNewAreShownAsText()
    {
        UpdatePrompts prompts;

        QCoro::Task<> error = prompts.showUpdaterError(QStringLiteral("Could not <b>check</b>."), {});
        QMessageBox* box = shownBox();
        QVERIFY(box);
        QCOMPARE(box->informativeText(), QStringLiteral("Could not <b>check</b>."));
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        box->button(QMessageBox::Ok)->click();
        awaitTask(std::move(error));

        QCoro::Task<> upToDate = prompts.showUpdateNotFound(QStringLiteral("0.1.0"), {});
        box = shownBox();
        QVERIFY(box);
        QCOMPARE(
            box->informativeText(), QStringLiteral("Tarnwhistle 0.1.0 is the newest version available."));
        box->button(QMessageBox::Ok)->click();
        awaitTask(std::move(upToDate));
    }
};

QTEST_MAIN(UpdatePromptsTests)
#include "tst_update_prompts.moc"
