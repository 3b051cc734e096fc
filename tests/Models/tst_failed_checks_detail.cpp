#include "Models/FailedChecksDetail.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

QString failed(const QString& names)
{
    return names + QStringLiteral(" failed after all PR checks completed");
}

} // namespace

class FailedChecksDetailTests : public QObject {
    Q_OBJECT

private slots:
    void namesRoundTrip_data();
    void namesRoundTrip();
    void textsOfOtherForms_data();
    void textsOfOtherForms();
};

void FailedChecksDetailTests::namesRoundTrip_data()
{
    // The names of the failed checks, in GitHub's order; the text that tells them; the names it shows
    // and how many more it counts.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<qsizetype>("more");
    QTest::newRow("one") << QStringList{"build"} << failed("build") << QStringList{"build"} << qsizetype(0);
    QTest::newRow("three") << QStringList{"a", "b", "c"} << failed("a, b, c") << QStringList{"a", "b", "c"}
                           << qsizetype(0);
    QTest::newRow("four") << QStringList{"a", "b", "c", "d"} << failed("a, b, c and 1 more")
                          << QStringList{"a", "b", "c"} << qsizetype(1);
    QTest::newRow("twelve") << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}
                            << failed("a, b, c and 9 more") << QStringList{"a", "b", "c"} << qsizetype(9);
    QTest::newRow("repeats kept") << QStringList{"a", "a", "b"} << failed("a, a, b")
                                  << QStringList{"a", "a", "b"} << qsizetype(0);
    // The jobs of a matrix are named after their values.
    QTest::newRow("matrix jobs") << QStringList{"test (ubuntu, 3.11)", "lint", "test (macos, 3.12)"}
                                 << failed("test (ubuntu, 3.11), lint, test (macos, 3.12)")
                                 << QStringList{"test (ubuntu, 3.11)", "lint", "test (macos, 3.12)"}
                                 << qsizetype(0);
    QTest::newRow("matrix jobs, more") << QStringList{"a (x, y)", "b (x, (y, z))", "c", "d (x, y)"}
                                       << failed("a (x, y), b (x, (y, z)), c and 1 more")
                                       << QStringList{"a (x, y)", "b (x, (y, z))", "c"} << qsizetype(1);
}

// The text made of the failed checks' names, and what it reads back as: the first three names and
// how many more, a matrix job's name whole.
void FailedChecksDetailTests::namesRoundTrip()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    QFETCH(qsizetype, more);
    const FailedChecksDetail detail = FailedChecksDetail::of(names);
    QCOMPARE(detail.shown, shown);
    QCOMPARE(detail.more, more);
    QCOMPARE(detail.text(), text);
    const FailedChecksDetail read = FailedChecksDetail::read(text);
    QCOMPARE(read.shown, shown);
    QCOMPARE(read.more, more);
    QCOMPARE(read.text(), text);
}

void FailedChecksDetailTests::textsOfOtherForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<qsizetype>("more");
    // Written otherwise: one name, the whole text.
    QTest::newRow("another text") << QStringLiteral("detail") << QStringList{"detail"} << qsizetype(0);
    QTest::newRow("empty") << QString() << QStringList{QString()} << qsizetype(0);
    QTest::newRow("a count without the ending")
        << QStringLiteral("a, b, c and 2 more") << QStringList{"a, b, c and 2 more"} << qsizetype(0);
    QTest::newRow("part of the ending")
        << QStringLiteral("lint failed") << QStringList{"lint failed"} << qsizetype(0);
    // With the ending, whatever stands before it.
    QTest::newRow("no names") << failed(QString()) << QStringList() << qsizetype(0);
    QTest::newRow("a count alone") << failed(QStringLiteral(" and 2 more")) << QStringList() << qsizetype(2);
    QTest::newRow("a count in words")
        << failed(QStringLiteral("a and two more")) << QStringList{"a and two more"} << qsizetype(0);
    QTest::newRow("an empty name") << failed(QStringLiteral("a, , b")) << QStringList{"a", "", "b"}
                                   << qsizetype(0);
    QTest::newRow("a parenthesis left open")
        << failed(QStringLiteral("test (ubuntu, lint")) << QStringList{"test (ubuntu, lint"} << qsizetype(0);
    QTest::newRow("a parenthesis closed first")
        << failed(QStringLiteral("a), b")) << QStringList{"a)", "b"} << qsizetype(0);
    QTest::newRow("a name that ends as a count")
        << failed(QStringLiteral("deploy and 2 more")) << QStringList{"deploy"} << qsizetype(2);
    QTest::newRow("a comma without a space")
        << failed(QStringLiteral("a,b, c")) << QStringList{"a,b", "c"} << qsizetype(0);
}

// A text the program did not write reads as one name, the whole text; one that ends as the
// program's do is read as theirs are, whatever stands before the ending.
void FailedChecksDetailTests::textsOfOtherForms()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    QFETCH(qsizetype, more);
    const FailedChecksDetail read = FailedChecksDetail::read(text);
    QCOMPARE(read.shown, shown);
    QCOMPARE(read.more, more);
}

QTEST_GUILESS_MAIN(FailedChecksDetailTests)
#include "tst_failed_checks_detail.moc"
