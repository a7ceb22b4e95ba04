/*
 * Drives ResultView as an application would: give it a target and a revision, then look at the
 * widget it chose and at what that widget really draws or loads. Web pages, videos, models and
 * previews each have their own tests, and the scheme that serves local pages is also tested by
 * itself. Loading goes on in the background, so the tests poll with long timeouts. A repeated
 * revision must change nothing, while a new one reloads the content, by a new widget or in place.
 */
#include "ResultKit/View/ModelViewer.h"
#include "ResultKit/View/QuickLookResult.h"
#include "ResultKit/View/ResultFileScheme.h"
#include "ResultKit/View/ResultView.h"
#include "ResultKit/View/VideoResult.h"

#include "models.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QGraphicsView>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

using namespace lindric;

namespace {

// Makes the parent folders as needed and returns the path, so a call can be passed straight on to
// target(). A failure ends the whole run, because later tests would otherwise fail for a
// misleading reason.
QString write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

// How many pixels differ clearly from the colour of the corner.
int drawnPixels(const QImage& image)
{
    // Takes the corner as background and samples each second pixel in both directions, so a 400 by
    // 300 image gives at most 30000 samples. The three channel differences are added up and must
    // exceed 30, which keeps faint shading and smoothing out of the count.
    const QColor background = image.pixelColor(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 30)
                ++count;
        }
    return count;
}

} // namespace

class TestResultView : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_site;   // a folder with index.html, data.txt and a link out of it
    QString m_secret; // a file outside the site

    // The path must be one that ResultTarget accepts, as the optional is read without a check.
    ResultTarget target(const QString& path) { return *ResultTarget::from(path); }

private slots:
    // Builds the folder that the scheme and page tests share. One file lies inside the site, one
    // lies outside it, and leak.txt is inside by name but leads to the one outside.
    void initTestCase()
    {
        m_site = m_dir.path() + "/site";
        m_secret = write(m_dir.path() + "/secret.txt", "top secret");
        write(m_site + "/data.txt", "hello");
        write(m_site + "/sub/page.html", "<html><head><title>Sub page</title></head></html>");
        QVERIFY(QFile::link(m_secret, m_site + "/leak.txt"));
        // The page tries to read four addresses and puts the outcomes in its title, where the test
        // can see them. A probe does not reject: it ends as the text itself, as denied for a
        // status other than 200, or as blocked on an error. The first title, Site, has no space,
        // so a space in the title means that the probes are done.
        write(m_site + "/index.html",
              "<html><head><title>Site</title><script>"
              "function probe(url) { return new Promise(done => { const r = new XMLHttpRequest();"
              " r.onload = () => done(r.status == 200 ? r.responseText : 'denied'); r.onerror = () => done('blocked');"
              " try { r.open('GET', url); r.send(); } catch (e) { done('blocked'); } }); }"
              "window.addEventListener('load', async () => {"
              " const inside = await probe('data.txt'); const link = await probe('leak.txt');"
              " const up = await probe('../secret.txt'); const file = await probe('file://" + m_secret.toUtf8() + "');"
              " document.title = [inside, link, up, file].join(' '); });"
              "</script></head><body><h1>Hi</h1></body></html>");
    }

    void schemeResolves_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("served");
        QTest::newRow("page") << "index.html" << true;
        QTest::newRow("file in a subfolder") << "sub/page.html" << true;
        // An empty relative path becomes "/" and is answered with the index.html of the folder.
        QTest::newRow("folder serves its index") << "" << true;
        QTest::newRow("link out of the folder") << "leak.txt" << false;
        QTest::newRow("missing") << "nothing.txt" << false;
        // One step up leaves sub and the second leaves the site, so the path ends at the file
        // outside.
        QTest::newRow("dot-dot") << "sub/../../secret.txt" << false;
        // The same climb with the dots written as %2E, which must be refused as well.
        QTest::newRow("encoded dot-dot") << "%2E%2E/secret.txt" << false;
    }
    void schemeResolves()
    {
        QFETCH(QString, relative);
        QFETCH(bool, served);
        // The address is made from a file and the folder it may read from; the path in the URL is
        // relative to that folder.
        const std::optional<QUrl> base = ResultFileScheme::address(m_site + "/index.html", m_site);
        QVERIFY(base);
        QCOMPARE(base->scheme(), QString(ResultFileScheme::name));
        QCOMPARE(base->path(), "/index.html");
        QUrl url = *base;
        // Tolerant mode reads %2E as an encoded dot. The default mode would take the percent sign
        // literally and the encoded row would test a different name.
        url.setPath(u'/' + relative, QUrl::TolerantMode);
        const std::optional<QString> file = ResultFileScheme::resolve(url);
        QCOMPARE(file.has_value(), served);
        // Compared with the canonical folder, since the temporary folder may itself be reached
        // through a link. The slash at the end keeps a neighbour with a longer name, such as
        // site2, from matching.
        if (file)
            QVERIFY(file->startsWith(QFileInfo(m_site).canonicalFilePath() + u'/'));
    }

    void schemeRefusesStrangers()
    {
        // A file outside the folder gets no address at all.
        QVERIFY(!ResultFileScheme::address(m_secret, m_site));
        QUrl unknown;
        unknown.setScheme(ResultFileScheme::name);
        // This host has the right length and form but was not handed out for a folder, so it must
        // not resolve.
        unknown.setHost("0123456789abcdef0123456789abcdef");
        unknown.setPath("/index.html");
        QVERIFY(!ResultFileScheme::resolve(unknown));
    }

    // A page must not be able to work out another folder's token from its path.
    void folderTokensAreRandomAndKeptForTheRun()
    {
        const QString other = m_dir.path() + "/other";
        write(other + "/index.html", "<html></html>");
        const QString host = ResultFileScheme::address(m_site + "/index.html", m_site)->host();
        // Another file in the same folder gets the same host, so pages and the files they use
        // share one origin.
        QCOMPARE(ResultFileScheme::address(m_site + "/data.txt", m_site)->host(), host);
        const QString otherHost = ResultFileScheme::address(other + "/index.html", other)->host();
        QVERIFY(otherHost != host);
        QCOMPARE(host.size(), 32);

        const QString canonical = QFileInfo(other).canonicalFilePath();
        // Builds the host that a plain hash of the folder path would give, the first 32 hex digits
        // of its SHA-256. It must differ from the real one and lead nowhere, even though the
        // folder itself has been given an address.
        QUrl predicted;
        predicted.setScheme(ResultFileScheme::name);
        predicted.setHost(QString::fromLatin1(
            QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)));
        predicted.setPath("/index.html");
        QVERIFY(predicted.host() != otherHost);
        QVERIFY(!ResultFileScheme::resolve(predicted));
    }

    void localPageLoadsInsideItsFolderOnly()
    {
        ResultView view;
        view.resize(800, 600);
        view.show();
        view.setResult(target(m_site + "/index.html"), 1);
        auto* web = qobject_cast<QWebEngineView*>(view.content());
        QVERIFY(web);
        // Waits for the space that appears when the page's script has written its four outcomes.
        QTRY_VERIFY_WITH_TIMEOUT(web->title().contains(u' '), 30000);
        // Just the file inside the folder can be read. The link, the step up and the file URL all
        // fail, in the order in which the page tries them.
        QCOMPARE(web->title(), "hello blocked blocked blocked");
        QCOMPARE(web->url().scheme(), QString(ResultFileScheme::name));

        // The same revision leaves the page alone; a new one loads it again.
        QSignalSpy replaced(&view, &ResultView::contentReplaced);
        view.setResult(target(m_site + "/index.html"), 1);
        QCOMPARE(view.content(), web);
        QCOMPARE(replaced.count(), 0);
        view.setResult(target(m_site + "/index.html"), 2);
        QCOMPARE(replaced.count(), 1);
        QVERIFY(view.content() != nullptr);
        // The widget is fetched anew, because the earlier pointer may belong to a view that has
        // been replaced.
        auto* reloaded = qobject_cast<QWebEngineView*>(view.content());
        QVERIFY(reloaded);
        QTRY_COMPARE_WITH_TIMEOUT(reloaded->title(), "hello blocked blocked blocked", 30000);
    }

    void ideaFolderWidensWhatPagesMayRead()
    {
        ResultView view;
        view.resize(400, 300);
        view.show();
        // The folder is set before the result, so the page is loaded with the whole site as its
        // root.
        view.setFolder(m_site);
        view.setResult(target(m_site + "/sub/page.html"), 1);
        auto* web = qobject_cast<QWebEngineView*>(view.content());
        QVERIFY(web);
        QTRY_COMPARE_WITH_TIMEOUT(web->title(), "Sub page", 30000);
        // The path starts at the site and not at the page's own folder, where it would be just
        // /page.html.
        QCOMPARE(web->url().path(), "/sub/page.html");
    }

    void videoShowsItsFirstFramePaused()
    {
        const QString clip = m_dir.path() + "/red.mp4";
        QProcess ffmpeg;
        // Makes two seconds of plain red at 25 frames per second, so a frame that was drawn can be
        // told by its colour. The ffmpeg program has to be on the search path.
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "color=red:s=320x240:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);

        auto link = std::make_shared<VideoLink>();
        ResultView view;
        view.resize(640, 480);
        view.show();
        view.setResult(target(clip), 1, link);
        auto* video = qobject_cast<VideoResult*>(view.content());
        QVERIFY(video);
        // The view publishes its player through the link it was given, so code outside the view
        // can reach it.
        QCOMPARE(link->player.data(), video->player());
        // The clip must come to rest by itself at the first frame, without a call to play or pause
        // from here.
        QTRY_COMPARE_WITH_TIMEOUT(video->player()->playbackState(), QMediaPlayer::PausedState, 20000);
        QCOMPARE(video->player()->position(), 0);
        // The picture fills the black view with the clip's red.
        const auto centre = [&] {
            // Grabs the widget again on each call, as the picture may arrive some time after the
            // player has paused.
            const QImage picture = video->view()->viewport()->grab().toImage();
            return picture.pixelColor(picture.width() / 2, picture.height() / 2);
        };
        QTRY_VERIFY_WITH_TIMEOUT(centre().red() > 200, 20000);
        const QColor middle = centre();
        // Green is checked too, since a white or light grey picture would also have a high red
        // value.
        QVERIFY2(middle.red() > 200 && middle.green() < 60, qPrintable(middle.name()));

        // Re-rendering with the same revision keeps the player; a new result lets it go.
        view.setResult(target(clip), 1, link);
        QCOMPARE(view.content(), video);
        // A target of another kind takes the place of the video, and the link must not keep
        // pointing to the old player.
        view.setResult(target(m_site + "/index.html"), 2, link);
        QVERIFY(link->player.isNull());
    }

    // Uses the same clip path as the test before. The link here is not passed to the view, so it
    // must stay empty.
    void videoWithoutLinkPublishesNothing()
    {
        const QString clip = m_dir.path() + "/red.mp4";
        auto unrelated = std::make_shared<VideoLink>();
        ResultView view;
        view.setResult(target(clip), 1);
        QVERIFY(qobject_cast<VideoResult*>(view.content()));
        QVERIFY(unrelated->player.isNull());
    }

    void modelsRenderVisiblePixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("size");
        QTest::newRow("stl") << "box.stl" << 2.0;
        QTest::newRow("obj") << "tetra.obj" << 1.0;
        // A box of 0.005 units shows whether the camera follows the size of the model; with a
        // fixed near plane or distance it would be clipped or too small to see.
        QTest::newRow("tiny stl") << "tiny.stl" << 0.005;
    }
    void modelsRenderVisiblePixels()
    {
        QFETCH(QString, name);
        QFETCH(double, size);
        const QString path = m_dir.path() + u'/' + name;
        QVERIFY(name.endsWith(".obj") ? testmodels::writeTetraObj(path, size)
                                      : testmodels::writeBoxStl(path, size, size, size));
        ResultView view;
        view.resize(400, 300);
        view.show();
        // The window has to be on screen before its framebuffer can be expected to hold a drawn
        // frame.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setResult(target(path), 1);
        auto* viewer = qobject_cast<ModelViewer*>(view.content());
        QVERIFY(viewer);
        // The file is read in the background, so the scene may be looked at only once isLoaded()
        // is true.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->isLoaded(), 20000);
        QVERIFY2(!viewer->scene().isEmpty(), qPrintable(viewer->scene().error));
        const QImage frame = viewer->grabFramebuffer();
        QVERIFY2(drawnPixels(frame) > 500, qPrintable(QString::number(drawnPixels(frame))));

        // The same revision keeps the scene; a new revision reads the file again.
        view.setResult(target(path), 1);
        QCOMPARE(view.content(), viewer);
        view.setResult(target(path), 2);
        // Unlike the preview, a model gets a new widget for a new revision, so the old pointer is
        // not used after this.
        QVERIFY(view.content() != viewer);
    }

    void unreadableResultsSayWhy()
    {
        ResultView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setResult(target(write(m_dir.path() + "/broken.stl", "not a model")), 1);
        auto* viewer = qobject_cast<ModelViewer*>(view.content());
        QVERIFY(viewer);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->isLoaded(), 20000);
        QVERIFY(viewer->scene().isEmpty());
        // The scene is empty, so the pixels that differ from the background have to come from
        // something else drawn in the view, such as a message.
        QVERIFY(drawnPixels(viewer->grabFramebuffer()) > 20);

        view.setResult(target(write(m_dir.path() + "/broken.mp4", "not a video")), 2);
        auto* video = qobject_cast<VideoResult*>(view.content());
        QVERIFY(video);
        QLabel* message = nullptr;
        // Looks through the labels on each poll, because the message becomes visible only after
        // the player has failed. Hidden labels do not count.
        const auto shownMessage = [&] {
            for (QLabel* label : video->findChildren<QLabel*>())
                if (label->isVisible() && label->text().startsWith("This video can't be played"))
                    message = label;
            return message != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownMessage(), 20000);
    }

    void pdfShowsItsPage()
    {
        const QString path = m_dir.path() + "/paper.pdf";
        {
            // The inner block matters: painter and writer are destroyed at its end, which
            // completes the file before the view opens it.
            QPdfWriter writer(path);
            QPainter painter(&writer);
            painter.setFont(QFont("Sans", 40));
            painter.drawText(QRect(0, 0, 4000, 2000), "Hello PDF");
        }
        ResultView view;
        view.resize(500, 700);
        view.show();
        view.setResult(target(path), 1);
        auto* preview = qobject_cast<QuickLookResult*>(view.content());
        QVERIFY(preview);
        auto* pdf = preview->page()->findChild<QPdfView*>();
        QVERIFY(pdf);
        // Being ready means that the document is parsed; the page is drawn later, so the pixels
        // are polled separately below.
        QTRY_COMPARE_WITH_TIMEOUT(pdf->document()->status(), QPdfDocument::Status::Ready, 10000);
        QCOMPARE(pdf->document()->pageCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(drawnPixels(pdf->viewport()->grab().toImage()) > 100, 10000);
    }

    void previewRefreshesInPlace()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString png = m_dir.path() + "/shot.png";
        QVERIFY(image.save(png));
        ResultView view;
        view.resize(300, 200);
        view.show();
        view.setResult(target(png), 1);
        auto* preview = qobject_cast<QuickLookResult*>(view.content());
        QVERIFY(preview);
        // The signal comes from work done after setResult() has returned, so a spy set up here
        // still catches it.
        QSignalSpy ready(preview, &QuickLookResult::ready);
        QVERIFY(ready.wait(10000));
        QCOMPARE(preview->refreshCount(), 1);

        // The same revision must not start another refresh.
        view.setResult(target(png), 1);
        QCOMPARE(preview->refreshCount(), 1);
        view.setResult(target(png), 2);
        // A new revision keeps the same preview widget and refreshes it, where web pages and
        // models get a new load. The counter goes up during the call itself, so no waiting is
        // needed.
        QCOMPARE(view.content(), preview);
        QCOMPARE(preview->refreshCount(), 2);
        QCOMPARE(preview->shown()->revision, 2);
    }

    void cardForWhatCannotBeDrawn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("presentation") << "talk.pptx";
        QTest::newRow("usd") << "scene.usdz";
    }
    void cardForWhatCannotBeDrawn()
    {
        QFETCH(QString, name);
        // The content is 2048 meaningless bytes: the card needs the name and the size of the file,
        // not a readable document.
        const QString path = write(m_dir.path() + u'/' + name, QByteArray(2048, 'x'));
        ResultView view;
        view.setResult(target(path), 1);
        auto* preview = qobject_cast<QuickLookResult*>(view.content());
        QVERIFY(preview);
        // Gathers the texts of all labels on the page, so the test does not depend on the layout
        // and a failure can list what was shown.
        QStringList texts;
        for (QLabel* label : preview->page()->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.contains(name), qPrintable(texts.join(", ")));
        // The size is formatted by the same locale function, so the check holds in other languages
        // too.
        QVERIFY(texts.contains(QLocale().formattedDataSize(2048)));
        QPushButton* open = preview->page()->findChild<QPushButton*>();
        QVERIFY(open);
        QCOMPARE(open->text(), "Open");
    }
};

// Written out instead of using the Qt Test macro, because some settings must be made before the
// application object exists.
int main(int argc, char** argv)
{
    // Chromium, on which Qt WebEngine is built, does not start its sandbox as root, and the web
    // tests would fail in a container that runs as root.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Must come before QApplication: Qt WebEngine wants custom URL schemes registered before the
    // application object is created.
    ResultView::prepareApplication();
    QApplication app(argc, argv);
    TestResultView test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resultview.moc"
