/*
 * Checks how a spoken phrase leads to one folder. The phrase is first stripped of filler words,
 * then its words are joined into a key that is compared with folder names, and a path comes back
 * only when a single folder fits best. QtTest runs each slot once per row of the table built by
 * the _data slot of the same name. The last two slots look at the other end, which folders are
 * offered for matching, using a folder tree made in a temporary home.
 */
#include "LindricCore/FolderMatcher.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;

class FolderMatcherTest : public QObject {
    Q_OBJECT
private slots:
    void spokenName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("fillers dropped") << "Open THE Website folder please" << "website";
        QTest::newRow("all fillers") << "open Lindric" << "";
        // Accents go, and "-" and "_" both become blanks, so "Café-Bar_2" gives three words;
        // "add", "my" and "repo" count as fillers.
        QTest::newRow("punctuation") << "add my Café-Bar_2 repo!" << "cafe bar 2";
    }
    void spokenName()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(FolderMatcher::spokenName(text), name);
        // The key is the form used for comparing. Without blanks, "web site" and "website" come to
        // the same key.
        QCOMPARE(FolderMatcher::key(text).contains(' '), false);
    }

    void folder_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");  // empty for none
        const QStringList sites{"/h/Code/website", "/h/Code/web-site-old"};
        // "website" is also contained in "web-site-old" once its hyphens are gone, so this row
        // fails if partial matches are counted before exact ones.
        QTest::newRow("exact wins over partial") << "open the Website folder please" << sites << "/h/Code/website";
        QTest::newRow("words joined") << "open web site" << sites << "/h/Code/website";
        // "app" is part of both names and equal to neither; with two candidates the answer is
        // none, not the first.
        QTest::newRow("two partials") << "open my app" << QStringList{"/h/Code/MyApp", "/h/Code/app-tools"} << "";
        QTest::newRow("one partial") << "open planner" << QStringList{"/h/Code/meal-planner", "/h/Code/site"}
                                     << "/h/Code/meal-planner";
        // The length limit comes before the exact match: "it" is the full name of the first folder
        // and still gives nothing.
        QTest::newRow("key too short") << "open it" << QStringList{"/h/Code/it", "/h/Code/items"} << "";
        QTest::newRow("only fillers") << "open Lindric" << QStringList{"/h/Code/lindric", "/h/x"} << "";
        QTest::newRow("same name twice") << "open notes" << QStringList{"/h/Code/Notes", "/h/Desktop/notes"} << "";
        QTest::newRow("partial of four characters") << "open abc" << QStringList{"/h/Code/abcd"} << "/h/Code/abcd";
        QTest::newRow("nothing fits") << "open zebra" << sites << "";
    }
    void folder()
    {
        QFETCH(QString, spoken);
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        const auto found = FolderMatcher::folder(spoken, folders);
        // No match is compared as an empty string, which is how the table writes it.
        QCOMPARE(found.value_or(QString()), expected);
    }

    void candidates()
    {
        QTemporaryDir home;
        const QString h = home.path();
        auto mk = [&](const QString &rel) { QVERIFY(QDir().mkpath(h + '/' + rel)); };
        mk("Documents/GitHub/alpha");
        mk("Documents/letters");
        mk("Developer/beta");
        // Of the entries made in Developer only beta is expected back: client.ideas, .hidden and
        // the plain file notes.txt are left out, as is the link on the Desktop.
        mk("Developer/client.ideas");
        mk("Developer/.hidden");
        mk("Desktop/gamma");
        mk("Elsewhere/delta");
        QFile file(h + "/Developer/notes.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(h + "/Elsewhere/delta", h + "/Desktop/link-to-delta"));

        // The second argument holds project paths, whose parent folders are searched too.
        // Developer is already a standard place, and the two spellings of delta lead to the same
        // parent, so neither may cause a repeated entry.
        const QStringList found = FolderMatcher::candidates(
            h, {h + "/Developer/beta", h + "/Elsewhere/delta", h + "/Elsewhere/./delta"});
        // The order counts, since QCOMPARE compares the lists item by item: Documents/GitHub,
        // Developer, Documents, Desktop, then the parents of projects.
        const QStringList expected{
            h + "/Documents/GitHub/alpha",
            h + "/Developer/beta",
            h + "/Documents/letters",  // Documents/GitHub was searched, so it is not offered again
            h + "/Desktop/gamma",
            h + "/Elsewhere/delta",     // the project's containing folder, searched once
        };
        QCOMPARE(found, expected);
    }

    void missingPlacesGiveNothing()
    {
        QTemporaryDir home;
        QCOMPARE(FolderMatcher::candidates(home.path() + "/nobody", {}), QStringList());
    }
};

QTEST_GUILESS_MAIN(FolderMatcherTest)
#include "tst_foldermatcher.moc"
