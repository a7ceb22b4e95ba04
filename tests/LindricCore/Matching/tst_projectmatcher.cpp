/*
 * Checks how a sentence is matched to a project in a list. Text and names are normalized to
 * lower-case words without accents or punctuation, then a name is accepted from its context: a
 * pointer word right before it, a container word after it, or several words of its own. named()
 * gives the project or nothing, while destination() adds a fallback to the preferred project. The
 * tests compare identifiers rather than names, because two projects may share a name.
 */
#include "LindricCore/ProjectMatcher.h"

#include <QtTest>

using namespace lindric;

namespace {

// Without a path the folder is named after the project, so name and folder give the same words to
// match. A test that needs them to differ must pass a path. The fresh identifier tells apart
// projects that are otherwise equal.
Project project(const QString &name, const QString &path = {}, ProjectKind kind = ProjectKind::folder)
{
    return Project{.id = QUuid::createUuid(), .name = name,
                   .path = path.isEmpty() ? "/home/me/Code/" + name : path, .kind = kind};
}

} // namespace

class ProjectMatcherTest : public QObject {
    Q_OBJECT
private slots:
    void normalized_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("punctuation") << "Café-Bar: x2!" << "cafe bar x2";
        QTest::newRow("underscores") << "Café-Bar_2!" << "cafe bar 2";
        // Text with no letters or digits ends up empty; the "empty name skipped" row of named_data
        // depends on this case.
        QTest::newRow("nothing") << "?! -- ..." << "";
        QTest::newRow("other scripts") << "Ωmega_Проект" << "ωmega проект";
        QTest::newRow("runs of blanks") << "  shop   site  " << "shop site";
    }
    void normalized()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(ProjectMatcher::normalized(text), normalized);
    }

    void named_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");   // "name" or "name|/folder/path"
        QTest::addColumn<int>("expected");        // index into names, -1 for none
        QTest::newRow("pointer word") << "fix the header in notes" << QStringList{"Notes"} << 0;
        // "notes" is an ordinary word here. A one-word name needs "in" directly before it or a
        // word such as "repo" after it, otherwise everyday sentences would pick a project.
        QTest::newRow("bare one-word name") << "write notes about the header" << QStringList{"Notes"} << -1;
        QTest::newRow("container word") << "update the notes repo" << QStringList{"Notes"} << 0;
        // "in shop" fits the first project as well, so the number of words has to decide, not the
        // place in the list.
        QTest::newRow("longer name wins") << "fix the footer in shop site" << QStringList{"Shop", "Shop Site"} << 1;
        // Here "the" stands between "on" and the name. That is accepted for a name of two words,
        // while the next row shows that it is not for a name of one.
        QTest::newRow("several words anywhere") << "fix the footer on the shop site"
                                                << QStringList{"Shop", "Shop Site"} << 1;
        QTest::newRow("word between pointer and name") << "fix the footer on the shop"
                                                       << QStringList{"Shop"} << -1;
        // The name "Marketing" does not occur in the text; the match comes from the last part of
        // the path, where "mkt-site" is normalized to "mkt site".
        QTest::newRow("folder name") << "tweak in mkt site" << QStringList{"Marketing|/p/mkt-site"} << 0;
        QTest::newRow("diacritics and case") << "in CAFÉ" << QStringList{"cafe"} << 0;
        // "note" is the start of "notebook", but only whole words count.
        QTest::newRow("part of a word is not a name") << "in notebook" << QStringList{"Notes", "note"} << -1;
        QTest::newRow("first of equals") << "in docs" << QStringList{"Docs", "Docs"} << 0;
        QTest::newRow("nothing named") << "make it faster" << QStringList{"Shop Site", "Notes"} << -1;
        // Both the name and the folder normalize to nothing. Such a project must be passed over,
        // or the empty name could be found right after "in".
        QTest::newRow("empty name skipped") << "in the app" << QStringList{"!!!|/p/!!!"} << -1;
    }
    void named()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(int, expected);
        std::vector<Project> projects;
        for (const QString &n : names) {
            const QStringList parts = n.split('|');
            // value(1) is an empty string when the entry has no "|", and project() then makes up
            // the path from the name.
            projects.push_back(project(parts[0], parts.value(1)));
        }
        const auto found = ProjectMatcher::named(text, projects);
        if (expected < 0) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            // In the "first of equals" row both projects have the same name and path, so only the
            // identifier shows which one was returned.
            QCOMPARE(found->id, projects[expected].id);
        }
    }

    void tieGoesToThePreferred()
    {
        const std::vector<Project> projects{project("Docs", "/a/docs"), project("Docs", "/b/docs"),
                                            project("Other")};
        // The third argument breaks a tie between equal matches; without it the first in the list
        // wins.
        QCOMPARE(ProjectMatcher::named("in docs", projects, projects[1])->id, projects[1].id);
        // The preferred project is not named in the text, so it has no say and the first of the
        // two equals is taken.
        QCOMPARE(ProjectMatcher::named("in docs", projects, projects[2])->id, projects[0].id);
        // A longer name still beats the preferred one.
        const std::vector<Project> two{project("Shop"), project("Shop Site")};
        QCOMPARE(ProjectMatcher::named("in shop site", two, two[0])->id, two[1].id);
    }

    void quickProjectIsNeverNamed()
    {
        const std::vector<Project> projects{project("Quick Sessions", "/d/Quick Sessions", ProjectKind::quick)};
        QVERIFY(!ProjectMatcher::named("in quick sessions", projects));
        // No preferred project is passed, so destination() has nothing to fall back on and must be
        // empty as well.
        QVERIFY(!ProjectMatcher::destination("in quick sessions", projects));
    }

    // Names are prepared once per list of projects; a change to a project in
    // the same list must still be seen on the next call.
    void changedProjectsAreMatchedAsTheyAreNow()
    {
        // The explicit path matters: with the default one the folder would still be called "Notes"
        // after the renaming below, and "in notes" would go on matching.
        std::vector<Project> projects{project("Notes", "/p/one"), project("Shop")};
        QCOMPARE(ProjectMatcher::named("in notes", projects)->id, projects[0].id);
        projects[0].name = "Journal";
        QVERIFY(!ProjectMatcher::named("in notes", projects));
        QCOMPARE(ProjectMatcher::named("in journal", projects)->id, projects[0].id);
        // The vector keeps its address and size here and only a field changes, so names prepared
        // earlier can't be reused on those grounds alone.
        projects[0].kind = ProjectKind::quick;
        QVERIFY(!ProjectMatcher::named("in journal", projects));
        // Shop moves from index 1 to 0. A result taken from an index remembered before the erase
        // would be wrong.
        projects.erase(projects.begin());
        QCOMPARE(ProjectMatcher::named("in shop", projects)->id, projects[0].id);
    }

    void destinationFallsBackToThePreferred()
    {
        const std::vector<Project> projects{project("Notes"), project("Shop")};
        // The fallback applies only when the text names nothing; in the next check "in notes"
        // overrides the preferred project.
        QCOMPARE(ProjectMatcher::destination("make it faster", projects, projects[1])->id, projects[1].id);
        QCOMPARE(ProjectMatcher::destination("in notes", projects, projects[1])->id, projects[0].id);
        QVERIFY(!ProjectMatcher::destination("make it faster", projects));
    }
};

QTEST_GUILESS_MAIN(ProjectMatcherTest)
#include "tst_projectmatcher.moc"
