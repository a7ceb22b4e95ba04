/*
 * Checks the built-in sample projects against fixed expectations. The list and the accessors for
 * single projects must describe the same records with the same identifiers, however often they are
 * called. The contents are then checked project by project, and a final loop applies the rules
 * shared by all samples: one common time, and ideas without any later state.
 */
#include "LindricCore/Samples.h"
#include "LindricCore/LibraryFile.h"

#include <QtTest>

using namespace lindric;

class SamplesTest : public QObject {
    Q_OBJECT
private slots:
    void threeProjectsInOrderWithStableIdentifiers()
    {
        const auto &projects = Samples::projects();
        QCOMPARE(projects.size(), 3u);
        QCOMPARE(projects[0].name, QString("meal-planner"));
        QCOMPARE(projects[1].name, QString("trip-video"));
        QCOMPARE(projects[2].name, QString("desk-organizer"));
        // The identifier comes from two different accessors. If the samples were built anew with
        // random identifiers on each call, this and the next check would fail.
        QCOMPARE(projects[0].id, Samples::mealPlanner().id);
        QCOMPARE(Samples::projects()[1].ideas[0].id, Samples::tripVideo().ideas[0].id);
        QVERIFY(projects[0].id != projects[1].id);
    }

    void contents()
    {
        const Project &meal = Samples::mealPlanner();
        QCOMPARE(meal.path, QString("/Users/demo/LindricDemo/meal-planner"));
        QCOMPARE(meal.kind, ProjectKind::website);
        QCOMPARE(meal.hue, QString("blue"));
        QCOMPARE(meal.baseBranch, std::optional<QString>("main"));
        QCOMPARE(meal.ideas.size(), 3u);
        QCOMPARE(meal.ideas[1].agent, AgentKind::codex);
        QCOMPARE(meal.ideas[1].branch, std::optional<QString>("idea/pricing-table"));
        QCOMPARE(meal.ideas[2].copyPath, QString("/tmp/dark-theme"));
        QCOMPARE(meal.ideas[0].task, QString("Make the hero say what the app does in one line."));

        const Project &trip = Samples::tripVideo();
        QCOMPARE(trip.kind, ProjectKind::video);
        QCOMPARE(trip.hue, QString("indigo"));
        // No base branch is set, so this sample stands for a project outside git, and its idea has
        // no branch either.
        QVERIFY(!trip.isGitRepository());
        QCOMPARE(trip.ideas.size(), 1u);
        QCOMPARE(trip.ideas[0].title, QString("Faster cut"));
        QVERIFY(!trip.ideas[0].branch);

        const Project &desk = Samples::deskOrganizer();
        QCOMPARE(desk.kind, ProjectKind::model3D);
        QCOMPARE(desk.hue, QString("teal"));
        QVERIFY(desk.ideas.empty());

        for (const Project &p : Samples::projects()) {
            QCOMPARE(p.addedAt, Samples::mealPlanner().addedAt);
            for (const Idea &idea : p.ideas) {
                // The test is for absence, not for false: locksResult, remoteControl or inPlace
                // set to an explicit false would fail here as well.
                QVERIFY(!idea.sessionID && !idea.result && !idea.locksResult && !idea.pinnedAt
                        && !idea.remoteControl && !idea.inPlace);
                // Projects and ideas share one fixed time, the one of the first sample, so nothing
                // in the samples depends on the current clock.
                QCOMPARE(idea.createdAt, p.addedAt);
            }
        }
    }
};

QTEST_GUILESS_MAIN(SamplesTest)
#include "tst_samples.moc"
