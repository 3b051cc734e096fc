/*
 * Pins down how BranchGlob::matches compares a name with one glob or with a list of globs. The
 * tables show that a glob is trimmed and must cover the whole name, that letter case is ignored,
 * that * and ? are the only wildcards tried, and that an empty glob matches nothing. Many rows
 * come in pairs, one that matches and one that must not, so that a character with a meaning in
 * regular expressions is shown to stand for itself. A list matches as soon as one of its globs
 * does.
 */
#include "Notifications/BranchGlob.h"

#include <QtTest>

using namespace tarnwhistle;

class BranchGlobTests : public QObject {
    Q_OBJECT

private slots:
    void singleGlob_data();
    void singleGlob();
    void globList_data();
    void globList();
};

void BranchGlobTests::singleGlob_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    QTest::newRow("exact") << "main"
                           << "main" << true;
    QTest::newRow("letters ignore case") << "main"
                                         << "Main" << true;
    QTest::newRow("no prefix match") << "main"
                                     << "main2" << false;
    QTest::newRow("no suffix match") << "main"
                                     << "my-main" << false;
    // Trimming applies to the glob alone; a space in the name counts as a character and prevents
    // the match.
    QTest::newRow("name is not trimmed") << "main"
                                         << " main" << false;
    QTest::newRow("glob is trimmed") << "  main  "
                                     << "main" << true;
    QTest::newRow("glob trimmed of line breaks") << "\tmain\n"
                                                 << "main" << true;
    QTest::newRow("star after slash") << "release/*"
                                      << "release/1.2" << true;
    QTest::newRow("star spans slashes, any case") << "release/*"
                                                  << "RELEASE/x/y" << true;
    QTest::newRow("star matches nothing") << "release/*"
                                          << "release/" << true;
    QTest::newRow("anchored at the start") << "release/*"
                                           << "hotfix/release/1" << false;
    QTest::newRow("lone star") << "*"
                               << "anything/at all" << true;
    // A workflow run whose branch is unknown carries the empty branch; "*" means any run of
    // characters, none included, so such a run passes a "*" glob.
    QTest::newRow("lone star, empty name") << "*"
                                           << "" << true;
    QTest::newRow("repeated stars, empty name") << "**"
                                                << "" << true;
    // An empty glob is not a wildcard: it matches neither a name nor, in the next row, the empty
    // name it is equal to.
    QTest::newRow("empty glob") << ""
                                << "main" << false;
    QTest::newRow("empty glob, empty name") << ""
                                            << "" << false;
    QTest::newRow("blank glob, empty name") << "   "
                                            << "" << false;
    // The two strings are equal, yet the glob is trimmed to nothing first and then matches
    // nothing.
    QTest::newRow("blank glob, blank name") << "   "
                                            << "   " << false;
    QTest::newRow("question mark is one character") << "r?.0"
                                                    << "r1.0" << true;
    QTest::newRow("question mark not two") << "r?.0"
                                           << "r10.0" << false;
    QTest::newRow("question mark not none") << "r?.0"
                                            << "r.0" << false;
    QTest::newRow("dot is literal") << "feat.x"
                                    << "feat.x" << true;
    // In a regular expression the dot would accept the A; here it must be a dot.
    QTest::newRow("dot is not any character") << "feat.x"
                                              << "featAx" << false;
    QTest::newRow("brackets are literal") << "[abc]"
                                          << "[abc]" << true;
    QTest::newRow("brackets are no class") << "[abc]"
                                           << "a" << false;
    QTest::newRow("plus is literal") << "a+b"
                                     << "a+b" << true;
    QTest::newRow("plus is no repetition") << "a+b"
                                           << "aab" << false;
    QTest::newRow("bar is literal") << "x|y"
                                    << "x|y" << true;
    QTest::newRow("bar is no alternative") << "x|y"
                                           << "x" << false;
    QTest::newRow("braces are literal") << "a{2}"
                                        << "a{2}" << true;
    QTest::newRow("braces are no count") << "a{2}"
                                         << "aa" << false;
    // The C++ literal holds three characters, a, backslash and d. The next row makes sure they are
    // not read as "a, then a digit".
    QTest::newRow("backslash is literal") << "a\\d"
                                          << "a\\d" << true;
    QTest::newRow("backslash is no class") << "a\\d"
                                           << "a1" << false;
    QTest::newRow("dollar and caret are literal") << "^v$"
                                                  << "^v$" << true;
    QTest::newRow("parentheses are literal") << "(x)"
                                             << "(x)" << true;
    // In the extended syntax of regular expressions a space is skipped and # opens a comment; here
    // both have to match themselves.
    QTest::newRow("hash and space inside") << "fix #1 now"
                                           << "FIX #1 NOW" << true;
    QTest::newRow("non-ASCII letters, same letters other case") << "ÄRGER"
                                                                << "ärger" << true;
    QTest::newRow("astral characters copied") << "🚀-*"
                                              << "🚀-launch" << true;
    // The rocket takes two UTF-16 units in a QString, so a ? that counted units would fail on it.
    QTest::newRow("question mark takes one astral character") << "?"
                                                              << "🚀" << true;
    // A plain $ anchor in a regular expression also matches before a final line break, which would
    // wrongly accept this name.
    QTest::newRow("no match before a final line break") << "main"
                                                        << "main\n"
                                                        << false;
    // By default the dot of a regular expression does not take line breaks, so a star built on it
    // needs that option to pass.
    QTest::newRow("star takes line breaks") << "a*b"
                                            << "a\nb" << true;
    QTest::newRow("environment names") << "prod*"
                                       << "Production" << true;
}

void BranchGlobTests::singleGlob()
{
    QFETCH(QString, glob);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    // The name comes first and the glob second, the reverse of the column order; both are strings,
    // so a swap would still compile.
    QCOMPARE(BranchGlob::matches(name, glob), expected);
}

void BranchGlobTests::globList_data()
{
    QTest::addColumn<QStringList>("globs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    QTest::newRow("empty list") << QStringList{} << "main" << false;
    QTest::newRow("empty list, empty name") << QStringList{} << "" << false;
    QTest::newRow("empty glob then match") << QStringList{"", "main"} << "main" << true;
    // The globs are written out instead of taken from FilterSettings, so a change of the defaults
    // does not alter what these rows test.
    QTest::newRow("default globs, release branch")
        << QStringList{"main", "master", "release/*", "hotfix/*"} << "release/2.0" << true;
    QTest::newRow("default globs, feature branch")
        << QStringList{"main", "master", "release/*", "hotfix/*"} << "feature/x" << false;
    // Blank globs stay without effect inside a list too, even against an empty name.
    QTest::newRow("only blank globs") << QStringList{" ", "\n"} << "" << false;
}

void BranchGlobTests::globList()
{
    QFETCH(QStringList, globs);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(BranchGlob::matches(name, globs), expected);
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(BranchGlobTests)
#include "tst_branch_glob.moc"
