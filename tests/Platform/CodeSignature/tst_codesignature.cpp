/*
 * Signs small bundles with certificates made on the spot and checks what CodeSignature accepts and
 * refuses. initTestCase makes two roots, the leaves and the anchors file once, and the tests share
 * them. Most tests then build a fresh bundle, sign it, perhaps alter it, and verify it against a
 * requirement of identifier, team and anchors. Refusals are matched by a fragment of the problem
 * text, so a bundle turned down for the wrong reason fails the test too. The last tests run
 * checkTree alone on plain folders.
 */
#include "Platform/CodeSignature/CodeSignature.h"

#include "TestFiles.h"
#include "TestSigning.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

using BundleChange = std::function<void(const QString &bundle)>;
// Lets a test table hold a function as a column, so each row can carry its own change to the
// bundle.
Q_DECLARE_METATYPE(BundleChange)

namespace {

// The identifier that requirement() asks for, and the default for both the signature and the plist
// in signedBundle.
const QString identifier = QStringLiteral("org.ostrel.Test");

// Writes the target's bytes as given, with nothing tidied, which the rows with `./` and `self/..`
// depend on.
void makeLink(const QByteArray &target, const QString &at)
{
    QVERIFY(::symlink(target.constData(), QFile::encodeName(at).constData()) == 0);
}

} // namespace

class CodeSignatureTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both roots are made with the same name, so only their keys tell them apart; a check that
    // compared names would accept the wrong one.
    Certificate m_root, m_otherRoot;
    Certificate m_team1, m_team2, m_noTeam, m_noMarker, m_criticalMarker, m_notForCode, m_underOtherRoot;
    QString m_anchors;
    // Counts up across all tests, so each bundle or tree gets a folder of its own and no row sees
    // the changes of an earlier one.
    int m_count = 0;

    // A fresh bundle signed with `leaf` under `signedAs`.
    QString signedBundle(const Certificate &leaf, const QString &signedAs = identifier,
                         const QString &plistIdentifier = identifier)
    {
        // The count is raised first, so the first bundle made lies in `b1/Ostrel.app`.
        const QString bundle = m_dir.filePath(QStringLiteral("b%1/Ostrel.app").arg(++m_count));
        writeBundle(bundle, {{QStringLiteral("CFBundleIdentifier"), plistIdentifier},
                             {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")}});
        const auto result = CodeSignature::sign(bundle, signedAs, leaf.keyPem(), leaf.certPem());
        // QVERIFY returns without a value and can't be used in a function that returns a string,
        // so a failed signing ends the whole run here.
        if (!result)
            qFatal("signing failed: %s", qPrintable(result.error().description()));
        return bundle;
    }

    // What verify is asked to insist on. An empty team is a demand of its own: the leaf must then
    // have no OU.
    CodeSignature::Requirement requirement(const QString &team = QStringLiteral("TEAM1")) const
    {
        return {identifier, team, m_anchors};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = makeRoot(QStringLiteral("Ostrel Root"));
        m_otherRoot = makeRoot(QStringLiteral("Ostrel Root"));
        // The valid leaf. The leaves below each depart from it in one respect, so a refusal can be
        // traced to that one property.
        m_team1 = makeLeaf(m_root, {.team = QStringLiteral("TEAM1")});
        m_team2 = makeLeaf(m_root, {.team = QStringLiteral("TEAM2")});
        m_noTeam = makeLeaf(m_root, {});
        m_noMarker = makeLeaf(m_root, {.team = QStringLiteral("TEAM1"), .marker = false});
        m_criticalMarker = makeLeaf(m_root, {.team = QStringLiteral("TEAM1"), .markerCritical = true});
        m_notForCode = makeLeaf(m_root, {.team = QStringLiteral("TEAM1"), .codeSigning = false});
        m_underOtherRoot = makeLeaf(m_otherRoot, {.team = QStringLiteral("TEAM1")});
        m_anchors = m_dir.filePath(QStringLiteral("anchors.pem"));
        // Only the first root goes in, which is what makes `m_underOtherRoot` untrusted.
        writeFile(m_anchors, m_root.certPem());
    }

    void acceptsABundleSignedByItsTeam_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("team");
        QTest::newRow("team") << "team1" << "TEAM1";
        QTest::newRow("no team, no OU") << "noTeam" << "";
    }

    void acceptsABundleSignedByItsTeam()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, team);
        // A name other than `team1` picks the leaf without a team, so a row for a further leaf
        // needs a change here.
        const QString bundle = signedBundle(leaf == u"team1" ? m_team1 : m_noTeam);
        const auto result = CodeSignature::verify(bundle, requirement(team));
        QVERIFY2(result, qPrintable(why(result)));
    }

    void refusesCertificates_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("team");
        QTest::addColumn<QString>("problem");
        QTest::newRow("another root") << "underOtherRoot" << "TEAM1" << "not trusted";
        QTest::newRow("another team") << "team2" << "TEAM1" << "another team";
        QTest::newRow("no OU where a team is required") << "noTeam" << "TEAM1" << "another team";
        // The team must match in both directions: a leaf with an OU is refused where none is asked
        // for, just as a missing one is refused where one is.
        QTest::newRow("an OU where none is required") << "team1" << "" << "another team";
        QTest::newRow("no marker") << "noMarker" << "TEAM1" << "not a release certificate";
        // Expects the message of the chain check, not the one about the marker: under X.509 rules,
        // a critical extension that the checker doesn't know makes the certificate invalid.
        QTest::newRow("critical marker") << "criticalMarker" << "TEAM1" << "not trusted";
        QTest::newRow("not for code") << "notForCode" << "TEAM1" << "may not sign code";
    }

    void refusesCertificates()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, team);
        QFETCH(QString, problem);
        // Turns the names in the table into certificates. A new row's leaf must be added here,
        // because value() gives a null pointer for an unknown name and the result is dereferenced
        // below.
        const QMap<QString, const Certificate *> leaves{
            {QStringLiteral("underOtherRoot"), &m_underOtherRoot}, {QStringLiteral("team1"), &m_team1},
            {QStringLiteral("team2"), &m_team2}, {QStringLiteral("noTeam"), &m_noTeam},
            {QStringLiteral("noMarker"), &m_noMarker}, {QStringLiteral("criticalMarker"), &m_criticalMarker},
            {QStringLiteral("notForCode"), &m_notForCode}};
        const auto result = CodeSignature::verify(signedBundle(*leaves.value(leaf)), requirement(team));
        QVERIFY(!result);
        QVERIFY2(result.error().problem.contains(problem), qPrintable(result.error().problem));
    }

    void refusesChangesAfterSigning_data()
    {
        QTest::addColumn<BundleChange>("change");
        QTest::addColumn<QString>("problem");
        const QString notes = QStringLiteral("/Contents/Resources/notes.txt");
        // Captures `notes` by value, since the function runs in the test after this one has
        // returned and its locals are gone.
        QTest::newRow("file changed") << BundleChange([=](const QString &b) { writeFile(b + notes, "changed\n"); })
                                      << "“Resources/notes.txt” was changed";
        QTest::newRow("file added") << BundleChange([](const QString &b) { writeFile(b + "/Contents/MacOS/extra.so", "x"); })
                                    << "“MacOS/extra.so” was added";
        QTest::newRow("file removed") << BundleChange([=](const QString &b) { QFile::remove(b + notes); })
                                      << "“Resources/notes.txt” was removed";
        // Only the permissions differ and the content stays the same, so this passes only if the
        // manifest covers the mode too.
        QTest::newRow("mode changed") << BundleChange([=](const QString &b) { ::chmod(QFile::encodeName(b + notes), 0666); })
                                      << "was changed";
        QTest::newRow("set-id bit") << BundleChange([](const QString &b) {
            ::chmod(QFile::encodeName(b + "/Contents/MacOS/ostrel"), 04755);
        }) << "set-id bit";
        QTest::newRow("link retargeted") << BundleChange([](const QString &b) {
            const QString link = b + "/Contents/Resources/readme.txt";
            // symlink fails when the name is taken, so the old link has to go first.
            QFile::remove(link);
            makeLink("../Info.plist", link);
        }) << "“Resources/readme.txt” was changed";
        // From `Contents`, the three steps lead to `Ostrel.app`, then to its `b` folder, then to
        // the temporary folder, so the link ends well outside the bundle.
        QTest::newRow("escaping link") << BundleChange([](const QString &b) { makeLink("../../..", b + "/Contents/up"); })
                                       << "leads outside";
        QTest::newRow("special file") << BundleChange([](const QString &b) {
            ::mkfifo(QFile::encodeName(b + "/Contents/Resources/pipe"), 0644);
        }) << "special file";
        // An extra file beside the manifest and its signature has a message of its own, not the
        // “was added” of files elsewhere.
        QTest::newRow("extra signature file") << BundleChange([](const QString &b) {
            writeFile(b + "/Contents/_CodeSignature/more.pem", "x");
        }) << "other entries";
        QTest::newRow("signature altered") << BundleChange([](const QString &b) {
            const QString sig = b + "/Contents/_CodeSignature/manifest.sig";
            QByteArray bytes = readFile(sig);
            // Flipping the lowest bit always gives a different byte and keeps the length, so 0x40
            // would become 0x41.
            bytes[0] = char(bytes[0] ^ 1);
            writeFile(sig, bytes);
        }) << "doesn't match";
        QTest::newRow("manifest altered") << BundleChange([](const QString &b) {
            const QString manifest = b + "/Contents/_CodeSignature/manifest.json";
            // The new name is as long as the old one, so the manifest keeps its size and its JSON
            // form and only the signature can tell.
            writeFile(manifest, readFile(manifest).replace("notes.txt", "notes.txx"));
        }) << "doesn't match";
        QTest::newRow("unsigned") << BundleChange([](const QString &b) {
            QDir(b + "/Contents/_CodeSignature").removeRecursively();
        }) << "not signed";
    }

    void refusesChangesAfterSigning()
    {
        QFETCH(BundleChange, change);
        QFETCH(QString, problem);
        const QString bundle = signedBundle(m_team1);
        // Shows that the bundle was good before the change, so the refusal below is due to the
        // change alone.
        QVERIFY(CodeSignature::verify(bundle, requirement()));
        change(bundle);
        const auto result = CodeSignature::verify(bundle, requirement());
        QVERIFY(!result);
        QVERIFY2(result.error().problem.contains(problem), qPrintable(result.error().problem));
    }

    // The identifier stands in two places, the manifest and Info.plist. Each row makes one of them
    // differ and leaves the other as required, so both must be compared.
    void identifiersMustAgree_data()
    {
        QTest::addColumn<QString>("signedAs");
        QTest::addColumn<QString>("inPlist");
        QTest::addColumn<QString>("problem");
        QTest::newRow("manifest names another") << "org.other.App" << identifier << "signed as “org.other.App”";
        QTest::newRow("plist names another") << identifier << "org.other.App" << "Info.plist names another identifier";
    }

    void identifiersMustAgree()
    {
        QFETCH(QString, signedAs);
        QFETCH(QString, inPlist);
        QFETCH(QString, problem);
        const auto result = CodeSignature::verify(signedBundle(m_team1, signedAs, inPlist), requirement());
        QVERIFY(!result);
        QVERIFY2(result.error().problem.contains(problem), qPrintable(result.error().problem));
    }

    void withoutAnchorsNothingIsTrusted()
    {
        auto required = requirement();
        // This file is never written. Verifying must then refuse the bundle instead of going on
        // without a root.
        required.anchorsFile = m_dir.filePath(QStringLiteral("missing.pem"));
        const auto result = CodeSignature::verify(signedBundle(m_team1), required);
        QVERIFY(!result);
        QVERIFY(result.error().problem.contains(u"no trusted root"));
        // Nor does a chain that carries its own root help.
        const QString bundle = m_dir.filePath(QStringLiteral("own-root/Ostrel.app"));
        writeBundle(bundle, {{QStringLiteral("CFBundleIdentifier"), identifier}});
        // Signing is given no anchors and so accepts this chain. The refusal below comes from
        // verify, whose anchors file holds only `m_root`.
        QVERIFY(CodeSignature::sign(bundle, identifier, m_underOtherRoot.keyPem(),
                                    m_underOtherRoot.certPem() + m_otherRoot.certPem()));
        QVERIFY(!CodeSignature::verify(bundle, requirement()));
    }

    void signingRefuses_data()
    {
        QTest::addColumn<BundleChange>("prepare");
        QTest::addColumn<bool>("wrongKey");
        QTest::addColumn<QString>("problem");
        // Mode 02755 sets the group bit, while the verifying test uses the user bit of 04755;
        // between them both are covered.
        QTest::newRow("set-id file") << BundleChange([](const QString &b) {
            ::chmod(QFile::encodeName(b + "/Contents/MacOS/ostrel"), 02755);
        }) << false << "set-id bit";
        QTest::newRow("escaping link") << BundleChange([](const QString &b) { makeLink("/etc/passwd", b + "/Contents/passwd"); })
                                       << false << "leads outside";
        // The bundle is left as it is, because the fault lies in the key: it comes from `m_team2`
        // while the certificate is that of `m_team1`.
        QTest::newRow("key of another certificate") << BundleChange([](const QString &) {}) << true << "Ed25519 key";
    }

    void signingRefuses()
    {
        QFETCH(BundleChange, prepare);
        QFETCH(bool, wrongKey);
        QFETCH(QString, problem);
        const QString bundle = m_dir.filePath(QStringLiteral("refused%1/Ostrel.app").arg(++m_count));
        writeBundle(bundle, {{QStringLiteral("CFBundleIdentifier"), identifier}});
        prepare(bundle);
        const auto result = CodeSignature::sign(bundle, identifier, (wrongKey ? m_team2 : m_team1).keyPem(), m_team1.certPem());
        QVERIFY(!result);
        QVERIFY2(result.error().problem.contains(problem), qPrintable(result.error().problem));
        // A refused signing must leave no signature folder, or the bundle would look partly
        // signed.
        QVERIFY(!QFileInfo::exists(bundle + QStringLiteral("/Contents/_CodeSignature")));
    }

    void checkTreeKeepsLinksInside_data()
    {
        QTest::addColumn<QString>("folder");  // where the link is made, below the root
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("inside");
        QTest::newRow("beside") << "" << QByteArray("a/file") << true;
        // From `a`, one step up is the root and `a/file` lies below it, so the link stays inside
        // although it starts with `..`.
        QTest::newRow("up from a folder") << "a" << QByteArray("../a/file") << true;
        QTest::newRow("absolute") << "" << QByteArray("/tmp") << false;
        QTest::newRow("up from the root") << "" << QByteArray("../x") << false;
        // The first step up from `a` reaches the root and the second leaves it.
        QTest::newRow("up too far") << "a" << QByteArray("../../x") << false;
        // Read as text, `self/..` comes back to the root. On disk `self` is a link to `.`, so it
        // stands for the root already, and the step up from there leaves the tree.
        QTest::newRow("up through a name") << "" << QByteArray("self/..") << false;
        QTest::newRow("empty-looking") << "" << QByteArray("./") << true;
    }

    void checkTreeKeepsLinksInside()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, target);
        QFETCH(bool, inside);
        const QString root = m_dir.filePath(QStringLiteral("tree%1").arg(++m_count));
        writeFile(root + QStringLiteral("/a/file"), "x");
        // Present in every row, so a link to the root itself must be accepted, or the rows that
        // expect true would fail.
        makeLink(".", root + QStringLiteral("/self"));
        makeLink(target, root + u'/' + (folder.isEmpty() ? QString() : folder + u'/') + QStringLiteral("link"));
        // The conversion reduces the result to success or failure, as QCOMPARE needs the same type
        // on both sides.
        QCOMPARE(bool(CodeSignature::checkTree(root)), inside);
    }

    void checkTreeRefusesSpecialFiles()
    {
        const QString root = m_dir.filePath(QStringLiteral("fifo-tree"));
        // The pipe lies one folder down, so it is found only if the check goes into subfolders.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/a")));
        QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/a/pipe")), 0644) == 0);
        const auto result = CodeSignature::checkTree(root);
        QVERIFY(!result);
        QVERIFY(result.error().problem.contains(u"special file"));
    }
};

QTEST_GUILESS_MAIN(CodeSignatureTest)
#include "tst_codesignature.moc"
