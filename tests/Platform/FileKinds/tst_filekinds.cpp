/*
 * Checks how a path is cut down to its extension and how an extension is sorted into kinds of
 * file. Both tests are table-driven: the _data function fills the rows and the function of the
 * same name runs once for each. Kinds are compared as a six-character string with one position per
 * question, so a row also states which kinds an extension must not have.
 */
#include "Platform/FileKinds/FileKinds.h"

#include <QTest>

using namespace lindric;

class TestFileKinds : public QObject {
    Q_OBJECT
private slots:
    void extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "/a/clip.mov" << "mov";
        QTest::newRow("two dots") << "/a/b.tar.gz" << "gz";
        // A leading dot marks a hidden file and does not begin an extension.
        QTest::newRow("hidden file") << "/a/.profile" << "";
        QTest::newRow("no dot") << "/a/Makefile" << "";
        // The dot belongs to the folder; what counts is the part after the last slash.
        QTest::newRow("dot in folder only") << "/a.b/file" << "";
        QTest::newRow("folder") << "/a/b/" << "";
        // The case is kept here, while the HTM and USDZ rows below show that looking up a kind
        // ignores it.
        QTest::newRow("upper case kept") << "part.STL" << "STL";
    }
    void extension()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(FileKind::extensionOf(path), extension);
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("known");
        // html, movie, image, pdf, presentation, 3D content
        QTest::addColumn<QString>("flags");
        QTest::newRow("html") << "html" << true << "h-----";
        QTest::newRow("HTM") << "HTM" << true << "h-----";
        QTest::newRow("mov") << "mov" << true << "-m----";
        QTest::newRow("mp4") << "mp4" << true << "-m----";
        QTest::newRow("m2ts is a movie") << "m2ts" << true << "-m----";
        // The extension is also used for MPEG transport streams, so a lookup that favoured video
        // would show up here as -m----.
        QTest::newRow("ts is TypeScript") << "ts" << true << "------";
        QTest::newRow("mts is TypeScript") << "mts" << true << "------";
        QTest::newRow("png") << "png" << true << "--i---";
        QTest::newRow("svg") << "svg" << true << "--i---";
        QTest::newRow("pdf") << "pdf" << true << "---p--";
        QTest::newRow("pptx") << "pptx" << true << "----s-";
        QTest::newRow("key") << "key" << true << "----s-";
        QTest::newRow("odp") << "odp" << true << "----s-";
        QTest::newRow("stl") << "stl" << true << "-----3";
        QTest::newRow("glb") << "glb" << true << "-----3";
        QTest::newRow("ply (not in the database)") << "ply" << true << "-----3";
        QTest::newRow("usdz (not in the database)") << "USDZ" << true << "-----3";
        QTest::newRow("dae (not in the database)") << "dae" << true << "-----3";
        QTest::newRow("txt") << "txt" << true << "------";
        // With no kind to ask, the test stops before the flags are compared, so they stay empty.
        QTest::newRow("unknown") << "qqqzzz" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void kinds()
    {
        QFETCH(QString, extension);
        QFETCH(bool, known);
        QFETCH(QString, flags);
        const std::optional<FileKind> kind = FileKind::forExtension(extension);
        QCOMPARE(kind.has_value(), known);
        if (!kind)
            return;
        // Each answer puts its letter or a dash in a fixed place, so glb gives -----3. The first
        // character is wrapped in a QString because adding two bare char16_t values would add
        // numbers instead of joining text.
        const QString got = QString(kind->isHtml() ? u'h' : u'-') + (kind->isMovie() ? u'm' : u'-')
                            + (kind->isImage() ? u'i' : u'-') + (kind->isPdf() ? u'p' : u'-')
                            + (kind->isPresentation() ? u's' : u'-') + (kind->is3DContent() ? u'3' : u'-');
        QCOMPARE(got, flags);
    }
};

QTEST_GUILESS_MAIN(TestFileKinds)
#include "tst_filekinds.moc"
