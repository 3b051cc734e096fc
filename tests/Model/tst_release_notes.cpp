/*
 * Checks how release notes are turned from JSON into a ReleaseNotesDocument, both from bytes in
 * memory and from a path on disk. Well-formed input must keep its order and texts, while a fault
 * anywhere must give the same empty fallback document, with no part of the input kept. The faulty
 * contents go through a temporary file, so reading and parsing are tested together. The last test
 * ties the notes in the source tree to the version being built.
 */
#include "Model/ReleaseNotes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;

namespace {

// Holds the accepted irregular cases: unknown members at the top and in a release, a date left
// out, a null date, repeated items and an empty item list. The expectations of the first test
// follow this text, so change both together.
const QByteArray validDocument = R"({
  "schemaVersion": 3,
  "summary": "members nobody reads are ignored",
  "releases": [
    {"version": "2026.9.1", "sections": [], "highlight": true},
    {"version": "2026.8.42", "releasedAt": "2026-03-01", "sections": [
      {"title": "Fixes", "items": ["b", "a", "a"]},
      {"title": "Empty", "items": []}
    ]},
    {"version": "2026.8.41", "releasedAt": null, "sections": []}
  ]
})";

} // namespace

class ReleaseNotesTests : public QObject {
    Q_OBJECT

private slots:
    void readsTheDocumentInFileOrder()
    {
        const ReleaseNotesDocument document = ReleaseNotesDocument::fromJsonData(validDocument);

        QCOMPARE(document.schemaVersion, 3);
        // A failed QCOMPARE returns from the test, so the indexing below cannot run past the end
        // of a shorter list.
        QCOMPARE(document.releases.size(), 3);
        QCOMPARE(document.releases[0].version, QStringLiteral("2026.9.1"));
        QCOMPARE(document.releases[0].releasedAt, std::nullopt);
        // The id joins version and date with a hyphen, and "unreleased" stands in for a date that
        // is absent.
        QCOMPARE(document.releases[0].id(), QStringLiteral("2026.9.1-unreleased"));
        QCOMPARE(document.releases[1].id(), QStringLiteral("2026.8.42-2026-03-01"));
        // Items are kept as written: no sorting, no merging of equal texts.
        QCOMPARE(document.releases[1].sections,
            (QList<ReleaseNotesSection>{
                {QStringLiteral("Fixes"), {"b", "a", "a"}}, {QStringLiteral("Empty"), {}}}));
        QCOMPARE(document.releases[1].sections[0].id(), QStringLiteral("Fixes"));
        // A null date is no date.
        QCOMPARE(document.releases[2].id(), QStringLiteral("2026.8.41-unreleased"));
    }

    void anyFaultGivesTheEmptyDocument_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("release notes");
        // Half the bytes end before the outer object closes, so the releases already seen must not
        // survive.
        QTest::newRow("cut short") << validDocument.left(validDocument.size() / 2);
        QTest::newRow("array at the top") << QByteArray("[]");
        QTest::newRow("schema version as text") << QByteArray(R"({"schemaVersion": "1", "releases": []})");
        // 1.5 is a valid JSON number, so checking for a number alone would let it through.
        QTest::newRow("schema version not whole") << QByteArray(R"({"schemaVersion": 1.5, "releases": []})");
        QTest::newRow("no schema version") << QByteArray(R"({"releases": []})");
        QTest::newRow("no releases") << QByteArray(R"({"schemaVersion": 1})");
        QTest::newRow("releases null") << QByteArray(R"({"schemaVersion": 1, "releases": null})");
        QTest::newRow("release without sections")
            << QByteArray(R"({"schemaVersion": 1, "releases": [{"version": "1"}]})");
        QTest::newRow("release without version")
            << QByteArray(R"({"schemaVersion": 1, "releases": [{"sections": []}]})");
        // A date may be left out or null, but a number is a fault.
        QTest::newRow("date that is no text") << QByteArray(
            R"({"schemaVersion": 1, "releases": [{"version": "1", "releasedAt": 20260301, "sections": []}]})");
        QTest::newRow("section without items") << QByteArray(
            R"({"schemaVersion": 1, "releases": [{"version": "1", "sections": [{"title": "Fixes"}]}]})");
        QTest::newRow("item that is no text") << QByteArray(
            R"({"schemaVersion": 1, "releases": [{"version": "1", "sections": [{"title": "Fixes", "items": ["a", 2]}]}]})");
        // One bad release among good ones still rejects the whole document.
        QTest::newRow("second release broken") << QByteArray(
            R"({"schemaVersion": 1, "releases": [{"version": "1", "sections": []}, {"version": 2, "sections": []}]})");
    }
    void anyFaultGivesTheEmptyDocument()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString path = directory.filePath(QStringLiteral("ReleaseNotes.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered bytes; otherwise the read could see an empty file and every
        // row would pass for the wrong reason.
        file.close();

        const ReleaseNotesDocument document = ReleaseNotesDocument::read(path);

        QCOMPARE(document, ReleaseNotesDocument::fallback());
        // These two checks pin the fallback itself, which the comparison above would not notice
        // changing.
        QCOMPARE(document.schemaVersion, 1);
        QVERIFY(document.releases.isEmpty());
    }

    void aFileThatCannotBeReadGivesTheEmptyDocument_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.json");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("no path") << QString();
    }
    void aFileThatCannotBeReadGivesTheEmptyDocument()
    {
        QFETCH(QString, name);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("folder")));
        // filePath with an empty name would give the temporary directory itself, repeating the
        // folder case.
        const QString path = name.isEmpty() ? QString() : directory.filePath(name);

        QCOMPARE(ReleaseNotesDocument::read(path), ReleaseNotesDocument::fallback());
    }

    void theBundledNotesAreValid()
    {
        const QString path = QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/ReleaseNotes.json");
        QVERIFY(QFile::exists(path));
        // A file that cannot be opened yields no bytes, hence the empty document, and fails at the
        // check for releases.
        const ReleaseNotesDocument document = ReleaseNotesDocument::fromJsonData([&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }());
        QVERIFY(!document.releases.isEmpty());
        // The newest entry must stand first and match the build, so raising the version needs a
        // new entry at the top of the notes.
        QCOMPARE(document.releases.first().version, QStringLiteral(TARNWHISTLE_VERSION));
    }
};

QTEST_GUILESS_MAIN(ReleaseNotesTests)
#include "tst_release_notes.moc"
