/*
 * Checks the table that redirects the program's service hosts to loopback origins, at three
 * levels: parsing and mapping on their own, pages opened through QDesktopServices, and the built
 * executable run as a child process. Most tests are driven by rows: a method ending in _data fills
 * a table, and Qt calls the method of the same name once for each row. The constants below feed
 * both kinds of test, as single pairs that callers join with commas and as two fuller maps. Within
 * a map no two hosts share a port, so an address sent to the wrong origin shows up in the
 * comparison.
 */
#include "ServiceHosts.h"
#include "ServicePageRouter.h"
#include "Support/AppModelFixture.h"
#include "Support/ProgramEnvironment.h"

#include <QDesktopServices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;
using Kind = ServiceHostsError::Kind;

namespace {

// The single pairs carry no comma, so a test that joins them decides where each entry stands:
// githubAPI, a comma and slack make entries 1 and 2.
const QString githubAPI = QStringLiteral("api.github.com=http://127.0.0.1:4101");
const QString githubWeb = QStringLiteral("github.com=http://127.0.0.1:4102");
const QString slack = QStringLiteral("slack.com=http://127.0.0.1:4103");

// Every host the program talks to, each on its own port.
const QString everyService = QStringLiteral("api.github.com=http://127.0.0.1:4101,"
                                            "github.com=http://127.0.0.1:4102,"
                                            "slack.com=http://127.0.0.1:4103,"
                                            "chat.googleapis.com=http://127.0.0.1:4104,"
                                            "people.googleapis.com=http://127.0.0.1:4105,"
                                            "oauth2.googleapis.com=https://localhost:4106,"
                                            "openidconnect.googleapis.com=http://[::1]:4107,"
                                            "tarnwhistle.app=http://127.0.0.1:4108");

// The hosts whose pages the program opens in the browser, each on its own port.
const QString pageHosts = QStringLiteral("accounts.google.com=http://127.0.0.1:4109,"
                                         "github.com=http://127.0.0.1:4102,"
                                         "slack.com=http://127.0.0.1:4103,"
                                         "tarnwhistle.app=https://localhost:4108");

// The program's environment without the variable, its settings kept in a directory of the test's.
QProcessEnvironment programEnvironment(const QTemporaryDir& home)
{
    // Whatever the isolated environment holds under the variable's name is dropped, so a run has
    // no map unless the test inserts one afterwards, as programRefusesABadValueAtStart() does.
    QProcessEnvironment environment = testing::isolatedProgramEnvironment(home);
    environment.remove(QString::fromLatin1(ServiceHosts::environmentVariable));
    return environment;
}

// The result of one run. Left at its defaults, with exit code -1 and no output, it means that the
// program did not start or did not end normally; -1 differs from the codes 0 and 2 that the tests
// expect.
struct Run {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the program to its end; with `quitOnceStarted` the program is asked to quit (SIGTERM) as
// soon as it has opened its database, as a running program would be.
Run runProgram(const QProcessEnvironment& environment, const QString& quitOnceStarted = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TARNWHISTLE_EXECUTABLE), {});
    Run run;
    if (!quitOnceStarted.isEmpty()) {
        // The process is in the Starting state until this returns, and the loop below goes on only
        // while it is Running. Without the wait the loop could end at once and the program would
        // be asked to quit too early.
        process.waitForStarted(-1);
        // The loop ends in one of three ways: the file appears, the program ends by itself, or 60
        // seconds pass. The program is asked to quit in each case.
        QDeadlineTimer deadline(60000);
        while (!QFileInfo::exists(quitOnceStarted) && process.state() == QProcess::Running
            && !deadline.hasExpired()) {
            // Waiting through the event loop lets QProcess notice that the child has ended; a
            // plain sleep would leave state() at Running until the deadline.
            QTest::qWait(50);
        }
        process.terminate();
    }
    // There is no time limit here, so the program has to end by itself or through the signal
    // above. waitForFinished() also returns false for a process that is no longer running, so a
    // program that ended during the loop above yields the default result, as does one that
    // crashed.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    // Read after the end of the process, so both streams are complete.
    run.exitCode = process.exitCode();
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

} // namespace

// Qt calls the test slots in the order of their declaration and uses the _data slots only to fill
// the tables. The tests that start the executable come last, after the ones that stay within this
// process.
class TestServiceHosts : public QObject {
    Q_OBJECT

private slots:
    void acceptedValuesMapTheirHosts_data();
    void acceptedValuesMapTheirHosts();
    void refusedValuesNameThePair_data();
    void refusedValuesNameThePair();
    void realBaseAddressesKeepPathAndQuery_data();
    void realBaseAddressesKeepPathAndQuery();
    void unlistedHostsAreUnchanged_data();
    void unlistedHostsAreUnchanged();
    void openedPagesFollowTheMap_data();
    void openedPagesFollowTheMap();
    void withoutAMapPagesAreLeftToTheDesktop();
    void theModelsSignInPagesFollowTheMap();
    void programRefusesABadValueAtStart();
    void programRunsQuietlyWithoutTheVariable();
};

void TestServiceHosts::acceptedValuesMapTheirHosts_data()
{
    // Each row holds the variable's value, an address the program would use, and the address it
    // has to become. The origin replaces scheme, host and port; path and query stay.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QUrl>("expected");

    const QUrl api(QStringLiteral("https://api.github.com/notifications?all=true"));
    // Only the pair for the address's own host counts. The https of the address gives way to the
    // origin's http.
    QTest::newRow("three services") << githubAPI + u',' + githubWeb + u',' + slack << api
                                    << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications?all=true"));
    QTest::newRow("https origin") << QStringLiteral("api.github.com=https://127.0.0.1:4443") << api
                                  << QUrl(QStringLiteral("https://127.0.0.1:4443/notifications?all=true"));
    QTest::newRow("localhost") << QStringLiteral("api.github.com=http://localhost:4101") << api
                               << QUrl(QStringLiteral("http://localhost:4101/notifications?all=true"));
    // The host in the origin may be written in any case, while a scheme in capitals is refused in
    // the other table. QUrl keeps hosts in lower case, hence the expected address.
    QTest::newRow("localhost in capitals")
        << QStringLiteral("api.github.com=http://LOCALHOST:4101") << api
        << QUrl(QStringLiteral("http://localhost:4101/notifications?all=true"));
    QTest::newRow("IPv6 loopback") << QStringLiteral("api.github.com=http://[::1]:4101") << api
                                   << QUrl(QStringLiteral("http://[::1]:4101/notifications?all=true"));
    // The mapped address names no port either: 80 is implied by http and not written out.
    QTest::newRow("no port takes the scheme's")
        << QStringLiteral("api.github.com=http://127.0.0.1") << api
        << QUrl(QStringLiteral("http://127.0.0.1/notifications?all=true"));
    // One slash at the end is accepted and does not double the slash that begins the path. A
    // second one is refused as an extra component.
    QTest::newRow("origin ending in a slash")
        << QStringLiteral("api.github.com=http://127.0.0.1:4101/") << api
        << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications?all=true"));
    QTest::newRow("listed host in capitals")
        << QStringLiteral("API.GitHub.com=http://127.0.0.1:4101") << api
        << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications?all=true"));
    QTest::newRow("base host in capitals")
        << githubAPI << QUrl(QStringLiteral("https://API.GITHUB.COM/notifications?all=true"))
        << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications?all=true"));
    // The port of the address is no part of the lookup: api.github.com:443 finds the entry for
    // api.github.com, and 443 is replaced by 4101.
    QTest::newRow("base with its own port")
        << githubAPI << QUrl(QStringLiteral("https://api.github.com:443/notifications?all=true"))
        << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications?all=true"));
    // The port 8443 is dropped and not carried over to an origin that names none, so the result
    // means the default port of https.
    QTest::newRow("base on a port, origin without")
        << QStringLiteral("api.github.com=https://127.0.0.1")
        << QUrl(QStringLiteral("https://api.github.com:8443/notifications?all=true"))
        << QUrl(QStringLiteral("https://127.0.0.1/notifications?all=true"));
    // The upper end of the valid range; 65536 is refused in the other table.
    QTest::newRow("highest port") << QStringLiteral("api.github.com=http://127.0.0.1:65535") << api
                                  << QUrl(QStringLiteral("http://127.0.0.1:65535/notifications?all=true"));
    // An empty value is valid and means no map at all, unlike a value of blanks, which is refused
    // as an empty entry.
    QTest::newRow("empty value maps nothing") << QString() << api << api;
}

void TestServiceHosts::acceptedValuesMapTheirHosts()
{
    QFETCH(QString, value);
    QFETCH(QUrl, base);
    QFETCH(QUrl, expected);

    const ServiceHosts hosts = ServiceHosts::parse(value);
    QCOMPARE(hosts.map(base), expected);
    // Only the row with the empty value expects true here; for all others the map must hold
    // something.
    QCOMPARE(hosts.isEmpty(), value.isEmpty());
}

void TestServiceHosts::refusedValuesNameThePair_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<QString>("pair");

    // Adds a row with the error that parsing has to report. Positions count the entries from 1,
    // and the pair is the entry's text exactly as it stands between the commas.
    const auto refused
        = [](const char* name, const QString& value, Kind kind, qsizetype position, const QString& pair) {
              QTest::newRow(name) << value << kind << position << pair;
          };
    const auto single = [&](const char* name, const QString& pair, Kind kind) {
        refused(name, githubWeb + u',' + pair, kind, 2, pair);
    };

    // A comma always separates two entries, even when one has no text: here entry 2 is empty, in
    // the next row entry 1, and between two commas the middle one of three.
    refused("trailing comma", githubAPI + u',', Kind::emptyEntry, 2, QString());
    refused("leading comma", u',' + githubAPI, Kind::emptyEntry, 1, QString());
    refused("two commas", githubAPI + QStringLiteral(",,") + slack, Kind::emptyEntry, 2, QString());
    // Blanks alone count as an empty entry and not as whitespace in a pair, but the error still
    // quotes them unchanged.
    refused("whitespace only", QStringLiteral("  "), Kind::emptyEntry, 1, QStringLiteral("  "));
    // Entries are not trimmed: the space belongs to the quoted pair and is itself the reason for
    // the refusal.
    single("space after the comma", u' ' + slack, Kind::containsWhitespace);
    single("space around the equals sign", QStringLiteral("slack.com = http://127.0.0.1:4103"),
        Kind::containsWhitespace);
    single("tab at the end", slack + u'\t', Kind::containsWhitespace);
    single("no equals sign", QStringLiteral("slack.com"), Kind::missingSeparator);
    // Without an equals sign there is no host to judge, so the missing separator is reported
    // although the text would be a valid origin.
    single("origin alone", QStringLiteral("http://127.0.0.1:4103"), Kind::missingSeparator);
    single("empty host", QStringLiteral("=http://127.0.0.1:4103"), Kind::emptyHost);
    single("host written as a URL", QStringLiteral("https://slack.com=http://127.0.0.1:4103"),
        Kind::invalidHost);
    single("host with a port", QStringLiteral("slack.com:443=http://127.0.0.1:4103"), Kind::invalidHost);
    single("host with a path", QStringLiteral("slack.com/api=http://127.0.0.1:4103"), Kind::invalidHost);
    // A host may be listed once only, even when both entries give the same origin.
    refused("duplicate host", githubAPI + u',' + githubAPI, Kind::duplicateHost, 2, githubAPI);
    // Clashes with the github.com entry that single() puts in front, so hosts are compared without
    // regard to case.
    single("duplicate host in other case", QStringLiteral("GitHub.com=http://127.0.0.1:4109"),
        Kind::duplicateHost);
    single("empty origin", QStringLiteral("slack.com="), Kind::unsupportedScheme);
    single(
        "second equals sign", QStringLiteral("slack.com=x=http://127.0.0.1:4103"), Kind::unsupportedScheme);
    single("ftp", QStringLiteral("slack.com=ftp://127.0.0.1:4103"), Kind::unsupportedScheme);
    single("scheme in capitals", QStringLiteral("slack.com=HTTP://127.0.0.1:4103"), Kind::unsupportedScheme);
    single("no scheme", QStringLiteral("slack.com=127.0.0.1:4103"), Kind::unsupportedScheme);
    single("one slash", QStringLiteral("slack.com=http:/127.0.0.1:4103"), Kind::unsupportedScheme);
    single("another machine", QStringLiteral("slack.com=http://192.168.1.20:4103"), Kind::notLoopback);
    single("a public name", QStringLiteral("slack.com=https://example.org"), Kind::notLoopback);
    single("another loopback address", QStringLiteral("slack.com=http://127.0.0.2:4103"), Kind::notLoopback);
    single("short loopback spelling", QStringLiteral("slack.com=http://127.1:4103"), Kind::notLoopback);
    single("loopback as a number", QStringLiteral("slack.com=http://2130706433:4103"), Kind::notLoopback);
    single("name starting with loopback", QStringLiteral("slack.com=http://127.0.0.1.example.org:4103"),
        Kind::notLoopback);
    single("name starting with localhost", QStringLiteral("slack.com=http://localhost.example.org"),
        Kind::notLoopback);
    single("IPv6 other than loopback", QStringLiteral("slack.com=http://[::2]:4103"), Kind::notLoopback);
    single("IPv6 loopback spelled out", QStringLiteral("slack.com=http://[0:0:0:0:0:0:0:1]:4103"),
        Kind::notLoopback);
    single("IPv6 without brackets", QStringLiteral("slack.com=http://::1:4103"), Kind::notLoopback);
    single("text after the IPv6 bracket", QStringLiteral("slack.com=http://[::1]x:4103"), Kind::notLoopback);
    single("empty host in the origin", QStringLiteral("slack.com=http://:4103"), Kind::notLoopback);
    single("user info", QStringLiteral("slack.com=http://user@127.0.0.1:4103"), Kind::userInfo);
    // What stands before the @ is a user name, so the host here is example.org. The user info is
    // reported before the host is judged.
    single("user info naming another machine", QStringLiteral("slack.com=http://127.0.0.1@example.org"),
        Kind::userInfo);
    // A colon promises a port, so nothing after it is an error, while an origin without the colon
    // is accepted.
    single("empty port", QStringLiteral("slack.com=http://127.0.0.1:"), Kind::invalidPort);
    single("port zero", QStringLiteral("slack.com=http://127.0.0.1:0"), Kind::invalidPort);
    single("port too large", QStringLiteral("slack.com=http://127.0.0.1:65536"), Kind::invalidPort);
    single("port with letters", QStringLiteral("slack.com=http://127.0.0.1:41o3"), Kind::invalidPort);
    single("signed port", QStringLiteral("slack.com=http://127.0.0.1:+4103"), Kind::invalidPort);
    single("two ports", QStringLiteral("slack.com=http://127.0.0.1:4103:4104"), Kind::invalidPort);
    // An origin ends after its port, apart from one closing slash. These rows cover each part of a
    // URL that could follow.
    single("path", QStringLiteral("slack.com=http://127.0.0.1:4103/api"), Kind::extraComponents);
    single("two slashes", QStringLiteral("slack.com=http://127.0.0.1:4103//"), Kind::extraComponents);
    single("query", QStringLiteral("slack.com=http://127.0.0.1:4103?x=1"), Kind::extraComponents);
    single("fragment", QStringLiteral("slack.com=http://127.0.0.1:4103#top"), Kind::extraComponents);
}

void TestServiceHosts::refusedValuesNameThePair()
{
    QFETCH(QString, value);
    QFETCH(Kind, kind);
    QFETCH(qsizetype, position);
    QFETCH(QString, pair);

    try {
        ServiceHosts::parse(value);
        // QFAIL leaves the method, so a value that parses without an exception fails its row here.
        QFAIL("the value was accepted");
    } catch (const ServiceHostsError& error) {
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.position(), position);
        QCOMPARE(error.pair(), pair);
        // The text is what the user gets to read, so it has to name the variable first and then
        // the entry, for example: entry 2 "slack.com".
        const QString description = error.errorDescription();
        QVERIFY2(
            description.startsWith(QStringLiteral("TARNWHISTLE_SERVICE_HOSTS: ")), qPrintable(description));
        QVERIFY2(description.contains(QStringLiteral("entry %1 \"%2\"").arg(position).arg(pair)),
            qPrintable(description));
    }
}

void TestServiceHosts::realBaseAddressesKeepPathAndQuery_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QUrl>("expected");

    // The address serves as the row's name too, so a failure shows which one was mapped wrongly
    // and no address may appear twice without its rows becoming hard to tell apart.
    const auto row = [](const char* base, const char* expected) {
        QTest::newRow(base) << QUrl(QString::fromLatin1(base)) << QUrl(QString::fromLatin1(expected));
    };
    // Without a path in the address none is added, not even a slash.
    row("https://api.github.com", "http://127.0.0.1:4101");
    row("https://api.github.com/repos/o/r/pulls/7?per_page=100&page=2",
        "http://127.0.0.1:4101/repos/o/r/pulls/7?per_page=100&page=2");
    row("https://github.com/login/device/code", "http://127.0.0.1:4102/login/device/code");
    row("https://slack.com/api", "http://127.0.0.1:4103/api");
    row("https://slack.com/api/conversations.history?channel=C1&oldest=1.5",
        "http://127.0.0.1:4103/api/conversations.history?channel=C1&oldest=1.5");
    row("https://chat.googleapis.com", "http://127.0.0.1:4104");
    // The filter is percent-encoded and has to arrive that way, with its blanks, the greater-than
    // sign and the quotes still escaped.
    row("https://chat.googleapis.com/v1/spaces/AAA/messages?filter=createTime%20%3E%20%222026-01-01%22",
        "http://127.0.0.1:4104/v1/spaces/AAA/messages?filter=createTime%20%3E%20%222026-01-01%22");
    row("https://people.googleapis.com/v1/people/me?personFields=names",
        "http://127.0.0.1:4105/v1/people/me?personFields=names");
    row("https://oauth2.googleapis.com/token", "https://localhost:4106/token");
    row("https://openidconnect.googleapis.com/v1/userinfo", "http://[::1]:4107/v1/userinfo");
    row("https://tarnwhistle.app", "http://127.0.0.1:4108");
    row("https://tarnwhistle.app/updates/feed.json?channel=stable",
        "http://127.0.0.1:4108/updates/feed.json?channel=stable");
}

void TestServiceHosts::realBaseAddressesKeepPathAndQuery()
{
    QFETCH(QUrl, base);
    QFETCH(QUrl, expected);

    const QUrl mapped = ServiceHosts::parse(everyService).map(base);
    QCOMPARE(mapped, expected);
    // Compared with the original address and not with the row's expectation, in fully encoded
    // form, as path and query would be sent in a request.
    QCOMPARE(mapped.path(QUrl::FullyEncoded), base.path(QUrl::FullyEncoded));
    QCOMPARE(mapped.query(QUrl::FullyEncoded), base.query(QUrl::FullyEncoded));
}

void TestServiceHosts::unlistedHostsAreUnchanged_data()
{
    QTest::addColumn<QUrl>("base");

    // Only exact host names are mapped: not their subdomains, parents or look-alikes.
    QTest::newRow("subdomain of a listed host") << QUrl(QStringLiteral("https://uploads.github.com/x?y=1"));
    // Four hosts below googleapis.com are in the map, but that does not include the parent.
    QTest::newRow("parent of a listed host") << QUrl(QStringLiteral("https://googleapis.com/v1"));
    QTest::newRow("listed name inside another") << QUrl(QStringLiteral("https://slack.com.example.org/api"));
    QTest::newRow("another service") << QUrl(QStringLiteral("https://hooks.slack.com/services/T/B/X"));
    // The map looks up service names, not origins, so an address that has been mapped already
    // passes through a second time unchanged.
    QTest::newRow("an address on this machine")
        << QUrl(QStringLiteral("http://127.0.0.1:4101/notifications"));
}

void TestServiceHosts::unlistedHostsAreUnchanged()
{
    QFETCH(QUrl, base);

    QCOMPARE(ServiceHosts::parse(everyService).map(base), base);
}

void TestServiceHosts::openedPagesFollowTheMap_data()
{
    QTest::addColumn<QUrl>("page");
    QTest::addColumn<QUrl>("expected");

    const auto row = [](const char* name, const char* page, const char* expected) {
        // In strict mode a malformed address becomes an invalid URL instead of being repaired
        // silently, so a slip in a row cannot pass as a corrected address.
        QTest::newRow(name) << QUrl(QString::fromLatin1(page), QUrl::StrictMode)
                            << QUrl(QString::fromLatin1(expected), QUrl::StrictMode);
    };
    row("Google's sign-in page",
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=1-a.apps.googleusercontent.com"
        "&redirect_uri=com.googleusercontent.apps.1-a:/oauth2redirect&response_type=code"
        "&code_challenge=q%2Bx&state=s1",
        "http://127.0.0.1:4109/o/oauth2/v2/auth?client_id=1-a.apps.googleusercontent.com"
        "&redirect_uri=com.googleusercontent.apps.1-a:/oauth2redirect&response_type=code"
        "&code_challenge=q%2Bx&state=s1");
    // The query carries a loopback address of its own as the sign-in's return address. Only the
    // page's origin may change: port 17654 has to survive inside redirect_uri.
    row("Slack's sign-in page",
        "https://slack.com/oauth/v2/authorize?client_id=1.2&user_scope=channels:history"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A17654%2Fslack%2Foauth%2Fcallback&state=s2",
        "http://127.0.0.1:4103/oauth/v2/authorize?client_id=1.2&user_scope=channels:history"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A17654%2Fslack%2Foauth%2Fcallback&state=s2");
    row("GitHub's device-code page", "https://github.com/login/device", "http://127.0.0.1:4102/login/device");
    row("the GitHub App's install page", "https://github.com/apps/tarnwhistle/installations/new",
        "http://127.0.0.1:4102/apps/tarnwhistle/installations/new");
    // The fragment has to be kept as well, since it selects the comment within the page.
    row("an item's link", "https://github.com/tarnwhistle/tarnwhistle/pull/7#discussion_r12",
        "http://127.0.0.1:4102/tarnwhistle/tarnwhistle/pull/7#discussion_r12");
    row("the download page", "https://tarnwhistle.app/download?channel=normal",
        "https://localhost:4108/download?channel=normal");
    // Hosts the map does not list open as they are.
    row("a Slack workspace's link", "https://acme.slack.com/archives/C1/p1700000000000100",
        "https://acme.slack.com/archives/C1/p1700000000000100");
    row("a page elsewhere", "http://example.org/a?b=c", "http://example.org/a?b=c");
}

// Every web page, whichever part of the program opens it through the desktop, goes to the
// browser on the mapped origin with its path, query and fragment.
void TestServiceHosts::openedPagesFollowTheMap()
{
    QFETCH(QUrl, page);
    QFETCH(QUrl, expected);

    // Declared before the router, whose callback refers to it, so the list outlives the router.
    // The callback takes the place of the browser and only records what it is given.
    QList<QUrl> opened;
    const ServicePageRouter router(ServiceHosts::parse(pageHosts), [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QVERIFY(router.isActive());
    QVERIFY(QDesktopServices::openUrl(page));
    // The list must hold exactly one address, so this also rules out a page that is handed over
    // twice.
    QCOMPARE(opened, QList<QUrl>{expected});
    QCOMPARE(opened.first().path(QUrl::FullyEncoded), page.path(QUrl::FullyEncoded));
    QCOMPARE(opened.first().query(QUrl::FullyEncoded), page.query(QUrl::FullyEncoded));
    QCOMPARE(opened.first().fragment(QUrl::FullyEncoded), page.fragment(QUrl::FullyEncoded));
}

// Without a map the desktop keeps opening pages itself; a router also lets go when it ends.
void TestServiceHosts::withoutAMapPagesAreLeftToTheDesktop()
{
    // One list serves all three steps. Only the middle one has an active router, so a single entry
    // may be left at the end.
    QList<QUrl> opened;
    const auto record = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    const QUrl page(QStringLiteral("https://github.com/login/device"));
    {
        // An empty value gives an empty map, and a router with an empty map stays inactive and
        // leaves QDesktopServices as it was.
        const ServicePageRouter router(ServiceHosts::parse(QString()), record);
        QVERIFY(!router.isActive());
        // This test is no graphical application, so the desktop itself declines.
        QTest::ignoreMessage(QtWarningMsg, "QDesktopServices::openUrl: Application is not a GUI application");
        QVERIFY(!QDesktopServices::openUrl(page));
    }
    {
        // The router lasts until the end of this block. The call after it shows that the desktop
        // is in charge again, since the same page is declined there.
        const ServicePageRouter router(ServiceHosts::parse(githubWeb), record);
        QVERIFY(QDesktopServices::openUrl(page));
    }
    QTest::ignoreMessage(QtWarningMsg, "QDesktopServices::openUrl: Application is not a GUI application");
    QVERIFY(!QDesktopServices::openUrl(page));
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:4102/login/device"))});
}

// The model builds Google's sign-in page on Google's own host; opened through the desktop as the
// program opens it, the page arrives on the mapped origin, as Slack's and GitHub's do.
void TestServiceHosts::theModelsSignInPagesFollowTheMap()
{
    QList<QUrl> opened;
    const ServicePageRouter router(ServiceHosts::parse(pageHosts), [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    testing::AppModelFixture fixture;
    // Sends the fixture's pages through QDesktopServices, where the router picks them up. Each
    // page is then seen twice: in openedURLs as the model built it, and in opened as the browser
    // would receive it.
    fixture.desktop.urlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    AppModel& model = fixture.make();

    model.googleChat().startLogin();
    fixture.settle();
    QCOMPARE(fixture.desktop.openedURLs.size(), 1);
    const QUrl built = fixture.desktop.openedURLs.first();
    // The model itself must know nothing of the map: it still builds the page for Google's own
    // host, and the exchange happens on the way to the browser.
    QCOMPARE(built.host(), QStringLiteral("accounts.google.com"));
    QCOMPARE(opened.size(), 1);
    // With path and query removed, only scheme, host and port are left to compare; the query holds
    // values made for this login, so it is checked against the built page below.
    QCOMPARE(opened.first().toString(QUrl::RemovePath | QUrl::RemoveQuery),
        QStringLiteral("http://127.0.0.1:4109"));
    QCOMPARE(opened.first().path(QUrl::FullyEncoded), built.path(QUrl::FullyEncoded));
    QCOMPARE(opened.first().query(QUrl::FullyEncoded), built.query(QUrl::FullyEncoded));
    // Ends the login that was started above before the next page is opened.
    model.googleChat().cancelLogin();

    // The counts are read without settle() in between, so the page has to be opened within this
    // call.
    model.github().openInstallPage();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.last().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(opened.last().port(), 4102);
    QCOMPARE(opened.last().path(), fixture.desktop.openedURLs.last().path());
}

void TestServiceHosts::programRefusesABadValueAtStart()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = programEnvironment(home);
    // The first pair is valid, so the message has to point to entry 2, and one bad pair is enough
    // to refuse the whole value.
    environment.insert(QString::fromLatin1(ServiceHosts::environmentVariable),
        githubAPI + QStringLiteral(",slack.com=https://example.org"));

    // No file to wait for is given, so nothing asks the program to quit: it has to end by itself
    // because of the bad value.
    const Run run = runProgram(environment);

    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.standardOutput, QByteArray());
    // One line naming the pair; the sanitizers may add their own lines after it.
    const QByteArray firstLine = run.standardError.left(run.standardError.indexOf('\n'));
    // The line is compared as a whole, so a change to the wording of the notLoopback message has
    // to be made here too.
    QCOMPARE(firstLine,
        QByteArray("tarnwhistle: TARNWHISTLE_SERVICE_HOSTS: entry 2 \"slack.com=https://example.org\" "
                   "is refused: the origin must be on 127.0.0.1, [::1] or localhost."));
}

void TestServiceHosts::programRunsQuietlyWithoutTheVariable()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());

    // The database file lies in the test's own directory and does not exist beforehand, so its
    // appearance shows that this run has come far enough to be asked to quit.
    const Run run = runProgram(
        programEnvironment(home), home.filePath(QStringLiteral("data/Tarnwhistle/Cache.sqlite")));

    // An exit code of 0 requires that the program was still running when asked to quit and then
    // ended normally; standard error is not compared.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardOutput, QByteArray());
}

// Runs without a graphical application. withoutAMapPagesAreLeftToTheDesktop() depends on that,
// because it expects the desktop to decline the page with its warning.
QTEST_GUILESS_MAIN(TestServiceHosts)
#include "tst_service_hosts.moc"
