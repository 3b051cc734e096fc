// The presses of an X11 desktop, as the tray's popup hears them to close on a click outside it:
// under a real X server, the server itself makes the presses (its XTEST extension, as a device
// would), and the watcher tells of those of a button, not of the wheel, and only while followed.
// Run through xvfb-run with the xcb platform.

#include "Linux/X11PointerPressWatcher.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

using namespace tarnwhistle;

namespace {

// A pointing device of the X server, on a connection of its own.
class FakePointer {
public:
    FakePointer()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
    }

    ~FakePointer() { xcb_disconnect(m_connection); }

    FakePointer(const FakePointer&) = delete;
    FakePointer& operator=(const FakePointer&) = delete;

    bool isConnected() const { return !xcb_connection_has_error(m_connection); }

    void click(uint8_t button)
    {
        for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
            xcb_test_fake_input(m_connection, type, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        // Made by the time the server answers.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
};

// Long enough for a press the server made to reach the watcher's connection.
constexpr int quietMilliseconds = 300;

} // namespace

class X11PointerPressTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pressesOfAButtonAreHeardWhileFollowed_data();
    void pressesOfAButtonAreHeardWhileFollowed();
};

void X11PointerPressTests::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void X11PointerPressTests::pressesOfAButtonAreHeardWhileFollowed_data()
{
    QTest::addColumn<bool>("following");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("heard");
    QTest::newRow("left button, followed") << true << 1 << true;
    QTest::newRow("right button, followed") << true << 3 << true;
    QTest::newRow("middle button, followed") << true << 2 << true;
    QTest::newRow("wheel step, followed") << true << 4 << false;
    QTest::newRow("sideways wheel step, followed") << true << 7 << false;
    QTest::newRow("left button, not followed") << false << 1 << false;
}

void X11PointerPressTests::pressesOfAButtonAreHeardWhileFollowed()
{
    QFETCH(bool, following);
    QFETCH(int, button);
    QFETCH(bool, heard);
    FakePointer pointer;
    QVERIFY(pointer.isConnected());
    const std::unique_ptr<X11PointerPressWatcher> watcher = X11PointerPressWatcher::make();
    QVERIFY(watcher);
    QSignalSpy presses(watcher.get(), &PointerPressWatching::pressed);
    watcher->follow(following);

    pointer.click(static_cast<uint8_t>(button));
    if (heard) {
        QTRY_COMPARE(presses.size(), 1);
    }
    QTest::qWait(quietMilliseconds);
    QCOMPARE(presses.size(), heard ? 1 : 0);

    // A press once followed is heard alone: nothing unheard before waited to come with it.
    watcher->follow(true);
    pointer.click(1);
    QTRY_COMPARE(presses.size(), heard ? 2 : 1);
    QTest::qWait(quietMilliseconds);
    QCOMPARE(presses.size(), heard ? 2 : 1);

    // And none once no longer followed.
    watcher->follow(false);
    pointer.click(1);
    QTest::qWait(quietMilliseconds);
    QCOMPARE(presses.size(), heard ? 2 : 1);
}

QTEST_MAIN(X11PointerPressTests)
#include "tst_x11_pointer_presses.moc"
