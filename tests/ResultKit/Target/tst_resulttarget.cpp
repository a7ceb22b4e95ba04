/*
 * Checks how ResultTarget turns text, ports, changed files and folders into something that can be
 * shown, and when it refuses. The parse table covers the accepted and refused spellings and also
 * sends each accepted target through its stored form and back. The changed-file and static-site
 * tables build small folders on disk first, because there the answer depends on which files exist.
 * Refusal is an empty optional throughout, written as an empty string in the tables.
 */
#include "ResultKit/Target/ResultTarget.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

class TestResultTarget : public QObject {
    Q_OBJECT

private slots:
    void kindRawValues()
    {
        QStringList raws;
        // Raw values have to survive a round trip, and the list below also fixes the order of
        // allCases.
        for (ResultKind k : ResultKinds::allCases)
            raws << rawValue(k);
        QCOMPARE(raws, QStringList({"web", "video", "model", "preview"}));
        for (ResultKind k : ResultKinds::allCases)
            QCOMPARE(resultKindFromRaw(rawValue(k)), k);
        // Raw names are matched by exact case, and an unknown name gives no kind instead of a
        // default one.
        QCOMPARE(resultKindFromRaw("Web"), std::nullopt);
        QCOMPARE(resultKindFromRaw("quicklook"), std::nullopt);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kind"); // "" when refused
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("local");

        // Spaces and the line break around the input are trimmed before it is stored. The local
        // column is about servers, so a file on disk has false here.
        QTest::newRow("padded index.html") << "  /Users/me/site/index.html \n" << "web"
                                           << "/Users/me/site/index.html" << "index.html" << false;
        // The label of a web address is its host, plus the port when one is written; scheme and
        // path are left out.
        QTest::newRow("local server") << "http://localhost:5173" << "web" << "http://localhost:5173"
                                      << "localhost:5173" << true;
        QTest::newRow("loopback v4") << "http://127.0.0.1:8000/app" << "web" << "http://127.0.0.1:8000/app"
                                     << "127.0.0.1:8000" << true;
        QTest::newRow("any address") << "http://0.0.0.0:3000/" << "web" << "http://0.0.0.0:3000/"
                                     << "0.0.0.0:3000" << true;
        // The query stays in the stored value but not in the label, which is the bare host as no
        // port is given.
        QTest::newRow("other host") << "https://example.com/page?q=1" << "web"
                                    << "https://example.com/page?q=1" << "example.com" << false;
        QTest::newRow("movie") << "/v/clip.mov" << "video" << "/v/clip.mov" << "clip.mov" << false;
        // The ending .m2ts is a video, whereas .ts and .mts, which video streams also use, are
        // refused further down because they are taken as TypeScript.
        QTest::newRow("m2ts movie") << "/v/clip.m2ts" << "video" << "/v/clip.m2ts" << "clip.m2ts" << false;
        // The ending is compared without regard to case, while the stored path and the label keep
        // the spelling of the input.
        QTest::newRow("STL upper case") << "/m/part.STL" << "model" << "/m/part.STL" << "part.STL" << false;
        QTest::newRow("obj") << "/m/part.obj" << "model" << "/m/part.obj" << "part.obj" << false;
        QTest::newRow("ply") << "/m/scan.ply" << "model" << "/m/scan.ply" << "scan.ply" << false;
        QTest::newRow("usdz") << "/m/scene.usdz" << "model" << "/m/scene.usdz" << "scene.usdz" << false;
        QTest::newRow("usda") << "/m/scene.usda" << "model" << "/m/scene.usda" << "scene.usda" << false;
        // A .glb file goes to the general preview and not to the model kind, unlike the .usdz and
        // .usda rows above.
        QTest::newRow("glb 3D content") << "/m/car.glb" << "preview" << "/m/car.glb" << "car.glb" << false;
        QTest::newRow("png") << "/i/shot.png" << "preview" << "/i/shot.png" << "shot.png" << false;
        QTest::newRow("pdf") << "/d/paper.pdf" << "preview" << "/d/paper.pdf" << "paper.pdf" << false;
        QTest::newRow("presentation") << "/d/talk.pptx" << "preview" << "/d/talk.pptx" << "talk.pptx" << false;
        // A file URL is stored as a plain decoded path, so %20 becomes a space and the result
        // equals that of the next row.
        QTest::newRow("file URL string") << "file:///v/my%20clip.mp4" << "video" << "/v/my clip.mp4"
                                         << "my clip.mp4" << false;
        QTest::newRow("path with space") << "/v/my clip.mp4" << "video" << "/v/my clip.mp4" << "my clip.mp4"
                                         << false;
        QTest::newRow("TypeScript") << "/src/app.ts" << "" << "" << "" << false;
        QTest::newRow("TypeScript mts") << "/src/app.mts" << "" << "" << "" << false;
        QTest::newRow("TypeScript tsx") << "/src/app.tsx" << "" << "" << "" << false;
        QTest::newRow("text") << "/d/notes.txt" << "" << "" << "" << false;
        QTest::newRow("no extension") << "/d/README" << "" << "" << "" << false;
        QTest::newRow("folder") << "/d/site/" << "" << "" << "" << false;
        // Without http or https in front, a host and port is not taken for a web address.
        QTest::newRow("host and port without scheme") << "localhost:5173" << "" << "" << "" << false;
        QTest::newRow("ftp") << "ftp://example.com/file.png" << "" << "" << "" << false;
        QTest::newRow("mailto") << "mailto:me@example.com" << "" << "" << "" << false;
        // The scheme has to be written in lower case, although URLs in general treat schemes
        // without regard to case.
        QTest::newRow("upper-case scheme") << "HTTP://example.com" << "" << "" << "" << false;
        // The tilde is not expanded to a home folder, so this does not count as an absolute path.
        QTest::newRow("tilde path") << "~/site/index.html" << "" << "" << "" << false;
        QTest::newRow("relative file URL") << "file:index.html" << "" << "" << "" << false;
        // Nothing is left after trimming, which is refused like any other unusable input.
        QTest::newRow("empty") << "   " << "" << "" << "" << false;
    }
    // Runs once for each row of parse_data(). An empty kind means that the input must be refused,
    // and the remaining columns are then not looked at.
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, label);
        QFETCH(bool, local);
        const std::optional<ResultTarget> target = ResultTarget::from(input);
        if (kind.isEmpty()) {
            // On failure the message shows what the input was wrongly read as.
            QVERIFY2(!target, qPrintable(target ? target->storedValue() : QString()));
            return;
        }
        QVERIFY(target);
        QCOMPARE(rawValue(target->kind()), kind);
        QCOMPARE(target->storedValue(), stored);
        QCOMPARE(target->label(), label);
        QCOMPARE(target->isLocalServer(), local);
        // The stored form reads back as the same target.
        QCOMPARE(ResultTarget::from(target->storedValue()), target);
        // The kind worked out from the URL alone has to agree with the one kept in the target.
        QCOMPARE(ResultTarget::kind(target->url()), target->kind());
    }

    // A target built from a port number must equal the one read from its text, so both ways of
    // making it are interchangeable.
    void localPort()
    {
        const ResultTarget target = ResultTarget::localPort(5173);
        QCOMPARE(target.kind(), ResultKind::web);
        QCOMPARE(target.label(), "localhost:5173");
        QVERIFY(target.isLocalServer());
        QCOMPARE(target.storedValue(), "http://localhost:5173");
        QCOMPARE(ResultTarget::from(target.storedValue()), target);
    }

    void labelWithoutHostOrPort()
    {
        // One slash after the scheme leaves the URL without a host. It is still accepted as a
        // target, but its label is empty.
        QCOMPARE(ResultTarget::from("http:/path/only")->label(), QString());
        QCOMPARE(ResultTarget::from("https://example.com:8443/")->label(), "example.com:8443");
    }

    // Padding must not make two targets differ. Equal targets also need equal hashes, otherwise
    // the set below would keep both copies of clip.mov and hold three entries instead of two.
    void equalityAndHash()
    {
        const auto a = ResultTarget::from("/x/clip.mov");
        const auto b = ResultTarget::from(" /x/clip.mov ");
        const auto c = ResultTarget::from("/x/clip.mp4");
        QCOMPARE(a, b);
        QVERIFY(a != c);
        QCOMPARE(qHash(*a), qHash(*b));
        QSet<ResultTarget> set{*a, *b, *c};
        QCOMPARE(set.size(), 2);
    }

    void changedFile_data()
    {
        QTest::addColumn<QStringList>("files");  // made in the folder before the call
        QTest::addColumn<QString>("changed");    // relative to the folder
        QTest::addColumn<QString>("expected");   // relative stored path, or "" for none

        const QStringList none;
        QTest::newRow("movie") << QStringList{"out/clip.mov"} << "out/clip.mov" << "out/clip.mov";
        QTest::newRow("page") << QStringList{"about.html"} << "about.html" << "about.html";
        // A folder whose name starts with a dot hides what is inside it, even a page that would
        // otherwise be shown.
        QTest::newRow("inside .git") << QStringList{".git/index.html"} << ".git/index.html" << "";
        QTest::newRow("hidden top file") << QStringList{".hidden.png"} << ".hidden.png" << "";
        QTest::newRow("node_modules page") << QStringList{"node_modules/pkg/index.html"}
                                           << "node_modules/pkg/index.html" << "";
        // An ignored folder name counts at any depth below the root, not just directly under it.
        QTest::newRow("deep venv") << QStringList{"a/b/venv/lib/shot.png"} << "a/b/venv/lib/shot.png" << "";
        QTest::newRow("ignored name is case-sensitive") << QStringList{"Venv/shot.png"} << "Venv/shot.png"
                                                        << "Venv/shot.png";
        // A script cannot be shown by itself, so a change to it leads to the index.html at the
        // root.
        QTest::newRow("script with static site") << QStringList{"index.html", "js/app.js"} << "js/app.js"
                                                 << "index.html";
        // The ending .CSS in capitals is still recognised as a style sheet.
        QTest::newRow("style sheet with static site") << QStringList{"index.html", "style.CSS"} << "style.CSS"
                                                      << "index.html";
        // With a package.json beside it the folder is not a static site, so the script has no page
        // to lead to.
        QTest::newRow("script with package.json") << QStringList{"index.html", "package.json", "app.mjs"}
                                                  << "app.mjs" << "";
        QTest::newRow("script without index") << QStringList{"app.js"} << "app.js" << "";
        // No file is made for this row: a path that no longer exists gives no target, even with a
        // video ending.
        QTest::newRow("vanished file") << none << "gone.mov" << "";
        QTest::newRow("TypeScript source") << QStringList{"src/main.ts"} << "src/main.ts" << "";
        QTest::newRow("text file") << QStringList{"notes.txt"} << "notes.txt" << "";
    }
    // Builds the folder from the row and then reports one path as changed. The files stay empty,
    // so the answer has to come from names and existence and not from content.
    void changedFile()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, changed);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const QString& f : files) {
            // The parent folders must exist first, since opening a file for writing does not
            // create them.
            QDir().mkpath(QFileInfo(root + u'/' + f).path());
            QFile file(root + u'/' + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto target = ResultTarget::changedFile(root + u'/' + changed, root);
        if (expected.isEmpty()) {
            QVERIFY2(!target, qPrintable(target ? target->storedValue() : QString()));
            return;
        }
        QVERIFY(target);
        QCOMPARE(target->storedValue(), root + u'/' + expected);
    }

    // A static site has an index.html directly in the folder and no package.json next to it.
    void staticSite_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("isSite");
        QTest::newRow("index only") << QStringList{"index.html"} << true;
        QTest::newRow("index and package.json") << QStringList{"index.html", "package.json"} << false;
        QTest::newRow("no index") << QStringList{"about.html"} << false;
        QTest::newRow("index deeper only") << QStringList{"public/index.html"} << false;
    }
    void staticSite()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, isSite);
        QTemporaryDir dir;
        for (const QString& f : files) {
            QDir().mkpath(QFileInfo(dir.path() + u'/' + f).path());
            QFile file(dir.path() + u'/' + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto target = ResultTarget::staticSite(dir.path());
        QCOMPARE(target.has_value(), isSite);
        if (target) {
            QCOMPARE(target->kind(), ResultKind::web);
            QCOMPARE(target->storedValue(), dir.path() + "/index.html");
            // A trailing slash on the folder must lead to an equal target, without a double slash
            // in the stored path.
            QCOMPARE(ResultTarget::staticSite(dir.path() + u'/'), target);
        }
    }
};

QTEST_GUILESS_MAIN(TestResultTarget)
#include "tst_resulttarget.moc"
