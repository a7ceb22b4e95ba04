/*
 * Checks that single frames and contact sheets are taken from the right moments of a video, at the
 * right size, and are written only inside the idea's own folder. ffmpeg makes the shared clips
 * once, before the tests, and their colours give away which frame a picture shows. A saving test
 * makes a temporary idea folder, gets the frames folder from folder(), passes it to a save call
 * and then reads the picture or the error back. Some tests wait on the future of the asynchronous
 * calls, others use the Now variants directly.
 */
#include "ResultKit/Frames/FrameGrabber.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Ffmpeg.h"

#include <cmath>

using namespace lindric;
using namespace lindric::FrameGrabber;
using lindric::testing::ffmpeg;

namespace {

// Every frame a different solid colour: red = 8·n, green = 255 − 8·n.
QString numberedColours(const QString& size, int rate, double seconds)
{
    // The red value fits in a byte only up to frame 31 (248). The 30 frames of the short clip and
    // the 24 of the twelve-second one stay below that; the minute clip goes beyond it, so its
    // frames can't be told apart by colour.
    return QStringLiteral("color=black:s=%1:r=%2:d=%3,geq=r='N*8':g='255-N*8':b=128")
        .arg(size).arg(rate).arg(seconds);
}

// The default tolerance allows for the rounding of the YUV conversion, yet is smaller than the
// step of 8 between neighbouring frames. With red 24 expected for frame 3, the 32 of frame 4 is
// refused.
bool near(int a, int b, int tolerance = 6)
{
    return std::abs(a - b) <= tolerance;
}

} // namespace

class TestFrameGrabber : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    QString m_clip;    // 64x36, 10 frames a second, 3 s, a keyframe every second
    QString m_rotated; // the clip shown turned by a quarter
    QString m_twelve;  // 960x540, 2 frames a second, 12 s
    QString m_minute;  // 64x36, 1 frame a second, 60 s

    QString media(const QString& name) const { return m_media.path() + u'/' + name; }

private slots:
    // Runs once before the other tests; if a clip can't be made, Qt Test skips them all. The clips
    // are deleted with m_media.
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_clip = media("clip.mov");
        // A quantiser of 0 makes the encoding lossless, so the colours shift only through the
        // pixel format. The keyframe distance of 10 lets exactFrame ask for times on, before and
        // between keyframes.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", numberedColours("64x36", 10, 3), "-c:v", "libx264", "-qp", "0",
                        "-g", "10", "-pix_fmt", "yuv420p", m_clip}));
        m_rotated = media("portrait.mp4");
        // Red fills the left half and green the top half, so the corners are yellow, green, red
        // and black. A wrong turn or a mirrored picture therefore shows in at least one corner.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                        "color=black:s=64x36:r=10:d=1,geq=r='if(lt(X,W/2),255,0)':g='if(lt(Y,H/2),255,0)':b=0",
                        "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", media("landscape.mp4")}));
        // The stream is copied and only the rotation tag is added. The coded frames stay 64x36,
        // and the reader has to apply the turn itself.
        QVERIFY(ffmpeg({"-i", media("landscape.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", m_rotated}));
        m_twelve = media("twelve.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", numberedColours("960x540", 2, 12), "-c:v", "libx264", "-preset",
                        "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", m_twelve}));
        m_minute = media("minute.mp4");
        // This clip is not lossless; only the number of frames, their spacing and the sheet size
        // are checked with it.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", numberedColours("64x36", 1, 60), "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", m_minute}));
    }

    void stamps_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("file");
        QTest::newRow("0") << 0.0 << "0:00" << "0m0s";
        QTest::newRow("5.9") << 5.9 << "0:05" << "0m5s";
        QTest::newRow("65") << 65.0 << "1:05" << "1m5s";
        QTest::newRow("65.4") << 65.4 << "1:05" << "1m5s";
        // Seconds are cut off, not rounded: 3599.99 stays 59:59 and doesn't become an hour. The
        // label gains an hours part from 3600 on and then pads the minutes; the file form has no
        // padding and no colons.
        QTest::newRow("3599.99") << 3599.99 << "59:59" << "59m59s";
        QTest::newRow("3600") << 3600.0 << "1:00:00" << "1h0m0s";
        QTest::newRow("3725") << 3725.0 << "1:02:05" << "1h2m5s";
        QTest::newRow("36000") << 36000.0 << "10:00:00" << "10h0m0s";
    }
    void stamps()
    {
        QFETCH(double, seconds);
        QFETCH(QString, label);
        QFETCH(QString, file);
        QCOMPARE(stamp(seconds, StampUse::label), label);
        QCOMPARE(stamp(seconds, StampUse::file), file);
    }

    void framesFolder()
    {
        QTemporaryDir idea;
        const auto frames = folder(idea.path());
        // error() may only be asked for when there is no value, hence the choice inside the
        // message.
        QVERIFY2(frames, qPrintable(frames ? QString() : frames.error().description()));
        QCOMPARE(*frames, idea.path() + "/.ostrel/frames");
        QVERIFY(QFileInfo(*frames).isDir());
        QFile ignore(idea.path() + "/.ostrel/.gitignore");
        QVERIFY(ignore.open(QIODevice::ReadOnly));
        // The single star makes git ignore all of .ostrel, this ignore file included.
        QCOMPARE(ignore.readAll(), QByteArray("*\n"));
        ignore.close();

        // The user's own edit of the ignore file is kept.
        QVERIFY(ignore.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ignore.write("*.png\n");
        ignore.close();
        // A second call on an existing folder must succeed and may create the ignore file only
        // where there is none.
        QVERIFY(folder(idea.path()));
        QVERIFY(ignore.open(QIODevice::ReadOnly));
        QCOMPARE(ignore.readAll(), QByteArray("*.png\n"));
    }

    void linksAreRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow(".ostrel") << ".ostrel";
        QTest::newRow(".ostrel/frames") << ".ostrel/frames";
    }
    void linksAreRefused()
    {
        QFETCH(QString, link);
        QTemporaryDir idea, elsewhere;
        // For the inner link the parent has to be a real folder, or the link could not be created.
        if (link != ".ostrel")
            QDir().mkpath(idea.path() + "/.ostrel");
        QVERIFY(QFile::link(elsewhere.path(), idea.path() + u'/' + link));
        const auto frames = folder(idea.path());
        QVERIFY(!frames);
        QCOMPARE(frames.error().code, Error::Code::link);
        QVERIFY(frames.error().description().contains(QFileInfo(link).fileName()));
        // Hidden entries are listed too, so an ignore file written through the link would be
        // noticed as well as a frames folder.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // An agent in the idea's folder swaps a checked folder for a link before
    // the picture is written: nothing is written through the link.
    void folderSwappedForALinkAfterTheCheck_data()
    {
        QTest::addColumn<QString>("swapped");
        QTest::newRow(".ostrel") << ".ostrel";
        QTest::newRow(".ostrel/frames") << ".ostrel/frames";
    }
    void folderSwappedForALinkAfterTheCheck()
    {
        QFETCH(QString, swapped);
        QTemporaryDir idea, elsewhere;
        const auto frames = folder(idea.path());
        QVERIFY(frames);
        // The target gets its own frames folder so that the path still resolves through a swapped
        // .ostrel. Without it the save could fail just because a folder is missing, and the test
        // would prove nothing about links.
        QDir().mkpath(elsewhere.path() + "/frames");
        QVERIFY(QDir(idea.path() + u'/' + swapped).removeRecursively());
        // Both rows end in the same place: .ostrel points to elsewhere and frames to
        // elsewhere/frames, so one check of that folder at the end covers both.
        QVERIFY(QFile::link(elsewhere.path() + (swapped == ".ostrel" ? "" : "/frames"), idea.path() + u'/' + swapped));

        // The path was checked while the folders were real. The save has to look again at both
        // levels, since the string itself hasn't changed.
        const auto saved = saveFrameNow(m_clip, 0.2, *frames);
        QVERIFY(!saved);
        QCOMPARE(saved.error().code, Error::Code::link);
        QVERIFY(saved.error().description().contains(QFileInfo(swapped).fileName()));
        QCOMPARE(QDir(elsewhere.path() + "/frames").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A plain file where the folder should be is reported as a file system error, kept apart from
    // the code for links.
    void folderInPlaceOfFile()
    {
        QTemporaryDir idea;
        QFile file(idea.path() + "/.ostrel");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto frames = folder(idea.path());
        QVERIFY(!frames);
        QCOMPARE(frames.error().code, Error::Code::fileSystem);
    }

    // Frame n of the clip is shown from n/10 s until (n+1)/10 s.
    void exactFrame_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("name");
        QTest::newRow("start") << 0.0 << 0 << "clip-0m0s.png";
        QTest::newRow("inside the first frame") << 0.05 << 0 << "clip-0m0s.png";
        QTest::newRow("exactly on a frame") << 0.4 << 4 << "clip-0m0s.png";
        // The time is never rounded to the nearest frame: 0.399 s lies at 3.99 frames and gives
        // frame 3, while 0.4 s gives frame 4.
        QTest::newRow("just before a frame") << 0.399 << 3 << "clip-0m0s.png";
        QTest::newRow("last before a keyframe") << 0.99 << 9 << "clip-0m0s.png";
        QTest::newRow("on a keyframe") << 1.0 << 10 << "clip-0m1s.png";
        QTest::newRow("between keyframes") << 1.75 << 17 << "clip-0m1s.png";
        QTest::newRow("last frame") << 2.95 << 29 << "clip-0m2s.png";
        // Past the end the last frame is used, but the name keeps the time that was asked for:
        // frame 29 is shown from 2.9 s and saved as 0m9s.
        QTest::newRow("past the end") << 9.0 << 29 << "clip-0m9s.png";
    }
    void exactFrame()
    {
        QFETCH(double, seconds);
        QFETCH(int, frame);
        QFETCH(QString, name);
        QTemporaryDir idea;
        // result() blocks until the save is done. The picture has to be read inside this test,
        // because the idea folder is deleted when it returns.
        const auto saved = saveFrame(m_clip, seconds, *folder(idea.path())).result();
        QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().description()));
        QCOMPARE(QFileInfo(*saved).fileName(), name);
        const QImage image(*saved);
        QCOMPARE(image.size(), QSize(64, 36));
        const QColor colour = image.pixelColor(32, 18);
        QVERIFY2(near(colour.red(), frame * 8) && near(colour.green(), 255 - frame * 8),
                 qPrintable(QStringLiteral("red %1 green %2").arg(colour.red()).arg(colour.green())));
    }

    void savingTwiceReplaces()
    {
        QTemporaryDir idea;
        const QString frames = *folder(idea.path());
        QVERIFY(saveFrameNow(m_clip, 0.2, frames));
        // 0.2 s and 0.7 s are both stamped 0m0s, so the two saves share one name and the later
        // picture must win: frame 7, red 56.
        const auto second = saveFrameNow(m_clip, 0.7, frames);
        QVERIFY(second);
        // Hidden files are listed as well, so a temporary file left behind under a dot name would
        // fail the test.
        QCOMPARE(QDir(frames).entryList(QDir::Files | QDir::Hidden), QStringList{"clip-0m0s.png"});
        QVERIFY(near(QImage(*second).pixelColor(5, 5).red(), 56));
    }

    void linkAtTheFileIsReplacedNotFollowed()
    {
        QTemporaryDir idea, elsewhere;
        const QString frames = *folder(idea.path());
        const QString victim = elsewhere.path() + "/precious.txt";
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        // The sheet's name follows from the video's name alone, so a link can be waiting there
        // before the save. The save must succeed and put a regular file in the link's place,
        // leaving the file it pointed to untouched.
        QVERIFY(QFile::link(victim, frames + "/clip-sheet.png"));
        QVERIFY(saveContactSheetNow(m_clip, frames));
        QVERIFY(!QFileInfo(frames + "/clip-sheet.png").isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    void rotatedClipIsPortrait()
    {
        QTemporaryDir idea;
        const auto saved = saveFrameNow(m_rotated, 0.0, *folder(idea.path()));
        QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().description()));
        const QImage ours(*saved);
        QCOMPARE(ours.size(), QSize(36, 64));
        // The same orientation as ffmpeg's own display rotation.
        const QString reference = idea.path() + "/reference.png";
        QVERIFY(ffmpeg({"-i", m_rotated, "-frames:v", "1", reference}));
        const QImage theirs(reference);
        QCOMPARE(theirs.size(), ours.size());
        // Each point lies 4 pixels in from a corner and so in a different quadrant. The channels
        // are near 0 or 255, so the wide tolerance of 40 still tells the colours apart.
        for (const QPoint p : {QPoint(4, 4), QPoint(31, 4), QPoint(4, 59), QPoint(31, 59)}) {
            const QColor a = ours.pixelColor(p), b = theirs.pixelColor(p);
            QVERIFY2(near(a.red(), b.red(), 40) && near(a.green(), b.green(), 40),
                     qPrintable(QStringLiteral("at %1,%2").arg(p.x()).arg(p.y())));
        }
    }

    void pixelAspectIsApplied()
    {
        QTemporaryDir idea;
        const QString wide = idea.path() + "/wide.mp4";
        // Pixels twice as wide as high: the width is stretched from 64 to 128 and the height stays
        // 36.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x36:r=10:d=1,setsar=2", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", wide}));
        const auto saved = saveFrameNow(wide, 0.5, *folder(idea.path()));
        QVERIFY(saved);
        QCOMPARE(QImage(*saved).size(), QSize(128, 36));
    }

    void largeFramesAreLimited()
    {
        QTemporaryDir idea;
        const QString big = idea.path() + "/big.mp4";
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=blue:s=2560x1440:r=1:d=1", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", big}));
        const auto saved = saveFrameNow(big, 0.0, *folder(idea.path()));
        QVERIFY(saved);
        // Both sides shrink by the same factor, 0.75, so the shape is kept.
        QCOMPARE(QImage(*saved).size(), QSize(1920, 1080));
    }

    void twelveSecondSheet()
    {
        QTemporaryDir idea;
        const QString frames = *folder(idea.path());
        const auto made = saveContactSheet(m_twelve, frames).result();
        QVERIFY2(made, qPrintable(made ? QString() : made.error().description()));
        QCOMPARE(made->file, frames + "/twelve-sheet.png");
        QCOMPARE(made->frames, 6);
        QCOMPARE(made->every, 2.0);
        const QImage image(made->file);
        // Four columns of 480 plus a gap of 8 each, and one more gap, give 4 * 488 + 8 = 1960. Two
        // rows of 270 give 2 * 278 + 8 = 564. The 960x540 frames are halved to fit their cells.
        QCOMPARE(image.size(), QSize(1960, 564));
        // Frames at 1, 3, …, 11 s: frame 2·t of the 2-per-second clip, top row first.
        for (int i = 0; i < 6; ++i) {
            // Each picture comes from the middle of its 2 s stretch. Cell 5 shows 11 s, which is
            // frame 22 with red 176, and its centre is in column 1 of row 1, at 736, 421.
            const int frame = 2 * (2 * i + 1);
            const QPoint middle(8 + (i % 4) * 488 + 240, 8 + (i / 4) * 278 + 135);
            const QColor colour = image.pixelColor(middle);
            QVERIFY2(near(colour.red(), frame * 8) && near(colour.green(), 255 - frame * 8),
                     qPrintable(QStringLiteral("cell %1: red %2").arg(i).arg(colour.red())));
            // The label's plate darkens the cell's lower-left corner; its text is white.
            const QRect plateArea(8 + (i % 4) * 488 + 6, 8 + (i / 4) * 278 + 270 - 34, 60, 28);
            // Only the label can be this light. The blue of 128 keeps the lightness of a frame
            // colour, the mean of its largest and smallest channel, at about 191 or less.
            bool white = false;
            for (int y = plateArea.top(); y <= plateArea.bottom() && !white; ++y)
                for (int x = plateArea.left(); x <= plateArea.right() && !white; ++x)
                    white = image.pixelColor(x, y).lightness() > 240;
            QVERIFY2(white, qPrintable(QStringLiteral("no label in cell %1").arg(i)));
        }
        // Gaps and the two cells after the last frame stay black.
        QCOMPARE(image.pixelColor(4, 4), QColor(Qt::black));
        QCOMPARE(image.pixelColor(8 + 2 * 488 + 240, 8 + 278 + 135), QColor(Qt::black));
        QCOMPARE(image.pixelColor(8 + 3 * 488 + 240, 8 + 278 + 135), QColor(Qt::black));
    }

    void minuteSheet()
    {
        QTemporaryDir idea;
        const auto made = saveContactSheetNow(m_minute, *folder(idea.path()));
        QVERIFY(made);
        QCOMPARE(made->frames, 12);
        QCOMPARE(made->every, 5.0);
        // Small frames are not enlarged: cells are 64x36 plus the gap of 8, and 12 frames fill 4
        // columns and 3 rows, 296x140 in all.
        QCOMPARE(QImage(made->file).size(), QSize(4 * 72 + 8, 3 * 44 + 8));
    }

    void sheetLayout()
    {
        // An empty list is an error and not an empty picture.
        QCOMPARE(sheet({}).error().code, Error::Code::fileWriteUnknown);
        QImage frame(480, 270, QImage::Format_RGB32);
        frame.fill(Qt::red);
        QList<std::pair<QImage, double>> frames;
        // The times are the middles of 24 stretches of 25 s, from 12.5 to 587.5 s. Four columns
        // make six rows, so the height is 1676.
        for (int i = 0; i < 24; ++i)
            frames.append({frame, 12.5 + 25 * i});
        const auto drawn = sheet(frames);
        QVERIFY(drawn);
        QCOMPARE(drawn->size(), QSize(1960, 6 * 278 + 8));
    }

    void unreadableVideos_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("code");
        // The content column chooses how the file is made: "text" writes plain words, "stream"
        // encodes a real video, and an empty string creates no file at all.
        QTest::newRow("not a video") << "text" << int(Error::Code::media);
        QTest::newRow("missing") << "" << int(Error::Code::media);
        QTest::newRow("no duration") << "stream" << int(Error::Code::fileReadCorruptFile);
    }
    void unreadableVideos()
    {
        QFETCH(QString, content);
        QFETCH(int, code);
        QTemporaryDir idea;
        const QString frames = *folder(idea.path());
        QString video = idea.path() + "/bad.mkv";
        if (content == "text") {
            QFile file(video);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("this is not a video at all");
        } else if (content == "stream") {
            // Written to a pipe, the container never learns its length.
            QProcess process;
            process.setStandardOutputFile(video);
            process.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=red:s=64x36:r=10:d=1", "-c:v", "libx264", "-f", "matroska", "pipe:1"});
            // The file must be complete before it is read. A failed ffmpeg run has to stop the
            // test here, or a broken file could pass for one without a duration.
            QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
        }
        const auto made = saveContactSheetNow(video, frames);
        QVERIFY(!made);
        QCOMPARE(int(made.error().code), code);
        QVERIFY(made.error().description().contains(u"\u201Cbad.mkv\u201D"));
        // A failed save leaves nothing behind, not even a hidden partial file.
        QCOMPARE(QDir(frames).entryList(QDir::Files | QDir::Hidden), QStringList());
        // The stream is left out because it holds real frames and lacks only its length, which a
        // sheet needs to space its pictures.
        if (content != "stream")
            QCOMPARE(saveFrameNow(video, 1, frames).error().code, Error::Code::media);
    }
};

QTEST_MAIN(TestFrameGrabber)
#include "tst_framegrabber.moc"
