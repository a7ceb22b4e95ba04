/*
 * Pins down the behaviour of the plain record types and their enumerations. The first tests cover
 * the text form of the enumerations, listing and exact parsing, and the next ones the small
 * questions a record answers from its optional fields, where absent and present-but-empty differ.
 * The last one changes copies of a sample idea field by field to check that equality and hashing
 * agree, also for ideas nested in a project.
 */
#include "LindricCore/Records.h"

#include <QtTest>

#include <unordered_set>

using namespace lindric;

class RecordsTest : public QObject {
    Q_OBJECT

    static Idea sampleIdea()
    {
        // The identifier and the time are fixed, so two calls give equal ideas. Optional fields
        // not listed here stay absent, which the tests on inPlace and locksResult start from.
        return Idea{.id = QUuid::fromString(u"3F2A1B4C-0000-4000-8000-000000000001"),
                    .title = "Punchier hero",
                    .task = "Make the hero punchier.",
                    .agent = AgentKind::claude,
                    .slug = "punchier-hero",
                    .copyPath = "/tmp/punchier-hero",
                    .createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC)};
    }

private slots:
    void enumerationsListTheirCasesInOrder()
    {
        QCOMPARE(allCases<AgentKind>().size(), 3u);
        QStringList raws;
        for (auto k : allCases<AgentKind>())
            raws << rawValue(k);
        // Comparing the whole list checks the spelling and the order at once; a new or moved case
        // must be entered here too.
        QCOMPARE(raws, (QStringList{"claude", "codex", "deepseek"}));
        raws.clear();
        for (auto k : allCases<ProjectKind>())
            raws << rawValue(k);
        QCOMPARE(raws, (QStringList{"website", "video", "model3D", "deck", "folder", "quick"}));
        raws.clear();
        for (auto k : allCases<IdeaStatus>())
            raws << rawValue(k);
        QCOMPARE(raws, (QStringList{"working", "needsYou", "done", "failed", "idle"}));
        QCOMPARE(displayName(AgentKind::claude), QString("Claude Code"));
        QCOMPARE(displayName(AgentKind::codex), QString("Codex"));
        QCOMPARE(displayName(AgentKind::deepseek), QString("DeepSeek"));
        QCOMPARE(id(AgentKind::deepseek), QString("deepseek"));
    }

    void fromRawIsExactAndCaseSensitive_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("known");
        QTest::newRow("claude") << "claude" << true;
        QTest::newRow("Claude") << "Claude" << false;
        QTest::newRow("claude-code") << "claude-code" << false;
        QTest::newRow("padded") << " claude" << false;
        QTest::newRow("empty") << "" << false;
    }
    void fromRawIsExactAndCaseSensitive()
    {
        QFETCH(QString, raw);
        QFETCH(bool, known);
        QCOMPARE(fromRaw<AgentKind>(raw).has_value(), known);
        // The one known row is "claude", so the expected value can be written out. Unknown rows
        // stop at has_value(), as there is nothing to dereference.
        if (known)
            QCOMPARE(*fromRaw<AgentKind>(raw), AgentKind::claude);
        QCOMPARE(fromRaw<ProjectKind>(u"model3D"), std::optional(ProjectKind::model3D));
        QVERIFY(!fromRaw<ProjectKind>(u"model3d"));
        QCOMPARE(fromRaw<IdeaStatus>(u"needsYou"), std::optional(IdeaStatus::needsYou));
    }

    void inPlaceNeedsAnExplicitTrue()
    {
        // Three states are walked through: absent, false and true. Only the last one counts as in
        // place.
        Idea idea = sampleIdea();
        QVERIFY(!idea.isInPlace());
        idea.inPlace = false;
        QVERIFY(!idea.isInPlace());
        idea.inPlace = true;
        QVERIFY(idea.isInPlace());
    }

    void emptyBaseBranchIsStillAGitRepository()
    {
        Project p{.id = QUuid::createUuid(), .name = "site", .path = "/p/site"};
        QVERIFY(!p.isGitRepository());
        // Assigning a QString, even a null one, gives the optional a value. The question is
        // whether a branch is present, not whether it has text.
        p.baseBranch = QString();
        QVERIFY(p.isGitRepository());
    }

    void closedIdeaIsIdentifiedByItsIdea()
    {
        ClosedIdea closed{.idea = sampleIdea(), .projectID = QUuid::createUuid()};
        QCOMPARE(closed.id(), closed.idea.id);
        QCOMPARE(ClosedIdea::limit, 50);
        QCOMPARE(ClosedIdea::keptFor.count(), 2'592'000);
    }

    void equalityAndHashCoverEveryField()
    {
        const Idea a = sampleIdea();
        Idea b = a;
        QCOMPARE(a, b);
        // Equal records must have equal hashes, or the unordered set at the end of this test could
        // keep both copies.
        QCOMPARE(qHash(a), qHash(b));

        b.pinnedAt = QDateTime::currentDateTimeUtc();
        QVERIFY(a != b);
        b = a;
        // One millisecond is enough to make ideas differ, so times may not be rounded to seconds
        // when compared.
        b.createdAt = a.createdAt.addMSecs(1);
        QVERIFY(a != b);
        b = a;
        b.locksResult = false;  // present-but-false differs from absent
        QVERIFY(a != b);

        Project p1{.id = QUuid::createUuid(), .name = "site", .ideas = {a}};
        Project p2 = p1;
        QCOMPARE(p1, p2);
        QCOMPARE(qHash(p1), qHash(p2));
        // The project's own fields are unchanged; the difference lies in a nested idea, so the
        // comparison has to go into the list.
        p2.ideas[0].title = "Other";
        QVERIFY(p1 != p2);
        p2 = p1;
        p2.ideas.push_back(a);
        QVERIFY(p1 != p2);

        // At this point b differs from a in locksResult, so the second a is dropped as a duplicate
        // and the set holds two ideas.
        std::unordered_set<Idea> set{a, a, b};
        QCOMPARE(set.size(), 1u + (a != b ? 1u : 0u));
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
