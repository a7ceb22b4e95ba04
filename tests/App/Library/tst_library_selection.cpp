// Scope, selection, pins, waiting ideas and layout.

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/SystemSound/SystemSound.h"

#include "LibraryFixture.h"

#include <QSignalSpy>

using namespace lindric;
using namespace lindric::testing;

namespace {

// Two projects and the quick-sessions project:
//   site:  s1 (t=30), s2 (t=10), s3 (t=20)
//   video: v1 (t=10), v2 (t=40)
//   quick: q1 (t=50)
struct Sample {
    // Created without ideas; the constructor adds them. The optional last argument of makeIdea is
    // the creation time listed above.
    Project site = makeProject("site", "/srv/site");
    Project video = makeProject("video", "/srv/video", ProjectKind::video);
    Project quick = makeProject("Quick Sessions", "/srv/quick", ProjectKind::quick);

    Sample()
    {
        site.ideas = {makeIdea("s1", "/srv/site.ideas/s1", 30), makeIdea("s2", "/srv/site.ideas/s2", 10),
                      makeIdea("s3", "/srv/site.ideas/s3", 20)};
        video.ideas = {makeIdea("v1", "/srv/video.ideas/v1", 10), makeIdea("v2", "/srv/video.ideas/v2", 40)};
        quick.ideas = {makeIdea("q1", "/srv/quick/q1", 50)};
    }
    std::vector<Project> projects() const { return {site, video, quick}; }
    // Returns a reference into the sample, valid while its idea lists stay unchanged. An unknown
    // title ends the run through qFatal, so a mistyped name cannot pass as a missing selection.
    const Idea &idea(const QString &title) const
    {
        for (const Project *p : {&site, &video, &quick})
            for (const Idea &i : p->ideas)
                if (i.title == title)
                    return i;
        qFatal("no idea %s", qPrintable(title));
    }
};

QStringList titles(const std::vector<Idea> &ideas)
{
    QStringList list;
    for (const Idea &idea : ideas)
        list << idea.title;
    return list;
}

QString title(const std::optional<Idea> &idea)
{
    return idea ? idea->title : QStringLiteral("<none>");
}

} // namespace

// Drives a Library through its public calls and checks what is in scope, selected, pinned, waiting
// and laid out. Each test starts its own library on a fresh folder, by default from the shared
// sample, which the tests only read; the two that need other idea counts or real folders pass
// their own project. At start the scope is the site project, the first that is not quick, and many
// expectations build on that.
class LibrarySelectionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryEnvironment> m_env;
    // Handed to each library's options; as a member it outlives the libraries that the tests hold.
    ManualDetector m_detector;
    Sample m_sample;
    int m_saves = 0;
    // Runs on from test to test. Only the order of the pin times matters, so it needs no reset.
    int m_clock = 0;

    // A library started on `projects`, pins stamped by a clock that ticks.
    std::unique_ptr<Library> start(const std::vector<Project> &projects)
    {
        // The file must be written before the Library is constructed, which reads it at start.
        // With a save delay of an hour, a requested save stays pending for the whole test, so
        // isSavePending() shows whether a call asked for one.
        const AppPaths paths = m_env->freshPaths();
        writeLibrary(paths, LibraryFile::make(projects, {}));
        Library::Options options = quietOptions(m_detector);
        options.saveDelay = std::chrono::hours(1);
        options.afterSave = [this] { ++m_saves; };
        options.now = [this] { return at(10'000 + m_clock++); };
        return std::make_unique<Library>(paths, options);
    }
    std::unique_ptr<Library> start() { return start(m_sample.projects()); }

    // Turns the names in the data rows into scopes. A name other than "pinned", "all", "site" or
    // "video" means the quick project.
    Scope scopeNamed(const QString &name) const
    {
        if (name == "pinned")
            return Scope::pinned();
        if (name == "all")
            return Scope::all();
        return Scope::project(name == "site" ? m_sample.site.id : name == "video" ? m_sample.video.id
                                                                                  : m_sample.quick.id);
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<LibraryEnvironment>();
        IdeaSession::Durations durations;
        durations.startupCheck = std::chrono::hours(1);
        IdeaSession::setDurations(durations);
    }

    void derivedLists()
    {
        auto library = start();
        // The sample holds three projects, of which two count as open.
        QCOMPARE(library->openProjects().size(), size_t(2));
        library->setScope(Scope::project(m_sample.quick.id));
        QCOMPARE(library->selectedProject()->id, m_sample.quick.id);
        // The quick project can be selected without being the project in view.
        QVERIFY(!library->projectInView());
        // An id that no project has is accepted as a scope, but it resolves to no project and no
        // ideas.
        library->setScope(Scope::project(QUuid::createUuid()));
        QVERIFY(!library->selectedProject());
        QVERIFY(library->ideasInScope().empty());
        // The argument is the id of an idea, and the answer is the project that holds it.
        QCOMPARE(library->project(m_sample.idea("v2").id)->id, m_sample.video.id);
        QVERIFY(!library->project(QUuid::createUuid()));

        // Equal creation times keep library order: across projects and within one.
        library->setScope(Scope::all());
        // By creation time: s2 and v1 at 10, s3 at 20, s1 at 30, v2 at 40, q1 at 50. The tie at 10
        // goes to s2, whose project comes first in the library.
        QCOMPARE(titles(library->ideasInScope()), (QStringList{"s2", "v1", "s3", "s1", "v2", "q1"}));
        library->setScope(Scope::project(m_sample.site.id));
        // Within one project the ideas keep their stored order even though their times are 30, 10
        // and 20.
        QCOMPARE(titles(library->ideasInScope()), (QStringList{"s1", "s2", "s3"}));
    }

    // Pins are ordered by the time they were made; re-pinning moves to the end;
    // an idea that no project holds is ignored without a save.
    void pinsKeepTheirOrder()
    {
        auto library = start();
        const Idea &a = m_sample.idea("s1"), &b = m_sample.idea("v2");
        QSignalSpy projects(library.get(), &Library::projectsChanged);
        library->togglePin(a);
        library->togglePin(b);
        // Unpins s1; the next call pins it again with a later time, which puts it behind v2. Each
        // of the four toggles gives one projectsChanged.
        library->togglePin(a);
        library->togglePin(a);
        QCOMPARE(titles(library->pinnedIdeas()), (QStringList{"v2", "s1"}));
        QCOMPARE(projects.count(), 4);
        library->setScope(Scope::pinned());
        // The pinned scope uses pin order; by creation time s1 (30) would come before v2 (40).
        QCOMPARE(titles(library->ideasInScope()), (QStringList{"v2", "s1"}));
        QVERIFY(library->isSavePending());

        // A new library is needed, because the first one already has a save pending from its pins.
        auto other = start();
        other->togglePin(makeIdea("stranger", "/x"));
        QVERIFY(!other->isSavePending());
        QVERIFY(other->pinnedIdeas().empty());
    }

    void selectAndGo_data()
    {
        QTest::addColumn<QString>("scope");     // before
        QTest::addColumn<QString>("op");        // "select" or "go"
        QTest::addColumn<QString>("idea");
        QTest::addColumn<QString>("scopeAfter");
        QTest::addColumn<QString>("selected");  // selectedIdea after

        // From one project's scope, selecting an idea of another project moves the scope there.
        QTest::newRow("select in another project moves there") << "site" << "select" << "v1" << "video" << "v1";
        // Nothing is pinned in the sample, so v1 is not in the pinned scope. select() keeps the
        // scope all the same and no idea shows as selected, while go() below leaves for the idea's
        // project.
        QTest::newRow("select keeps pinned") << "pinned" << "select" << "v1" << "pinned" << "<none>";
        QTest::newRow("select keeps all") << "all" << "select" << "s2" << "all" << "s2";
        QTest::newRow("go leaves pinned for an unpinned idea") << "pinned" << "go" << "v1" << "video" << "v1";
        // v1 is already part of the scope of all ideas, so go() has no reason to leave it.
        QTest::newRow("go stays in all") << "all" << "go" << "v1" << "all" << "v1";
        QTest::newRow("go to the quick project") << "site" << "go" << "q1" << "quick" << "q1";
    }

    void selectAndGo()
    {
        QFETCH(QString, scope);
        QFETCH(QString, op);
        QFETCH(QString, idea);
        QFETCH(QString, scopeAfter);
        QFETCH(QString, selected);
        auto library = start();
        library->setScope(scopeNamed(scope));
        if (op == "select")
            library->select(m_sample.idea(idea));
        else
            library->go(m_sample.idea(idea));
        QCOMPARE(library->scope(), scopeNamed(scopeAfter));
        QCOMPARE(title(library->selectedIdea()), selected);
    }

    // Each scope remembers its own selection; a remembered idea that left the
    // scope gives way to the scope's last idea.
    void scopesRememberTheirSelection()
    {
        auto library = start();
        library->select(m_sample.idea("s1"));
        library->select(m_sample.idea("v1"));
        // Selecting v1 moved the scope from site to video; the return to site below must bring
        // back s1 and not the default, its last idea s3.
        QCOMPARE(library->scope(), Scope::project(m_sample.video.id));
        library->setScope(Scope::project(m_sample.site.id));
        QCOMPARE(title(library->selectedIdea()), QStringLiteral("s1"));
        QSignalSpy selection(library.get(), &Library::selectedIdeaIDsChanged);
        // s1 is already the selection of this scope, so choosing it again gives no signal.
        library->select(m_sample.idea("s1"));
        QCOMPARE(selection.count(), 0);

        // Pinning s1 then selecting it in the pinned scope, then unpinning it.
        library->setScope(Scope::pinned());
        // Nothing is pinned yet, so there is no last idea to fall back on.
        QVERIFY(!library->selectedIdea());
        library->togglePin(m_sample.idea("s3"));
        library->togglePin(m_sample.idea("s1"));
        // The pins are s3, s1, so the default would be s1. Choosing s3 shows that a remembered
        // idea takes precedence, and unpinning it then leaves s1 as the fallback.
        library->select(m_sample.idea("s3"));
        QCOMPARE(title(library->selectedIdea()), QStringLiteral("s3"));
        library->togglePin(m_sample.idea("s3"));
        QCOMPARE(title(library->selectedIdea()), QStringLiteral("s1"));

        // Without a scope there is no selection, and selecting an idea no project holds does not
        // create a scope.
        library->setScope(std::nullopt);
        QVERIFY(!library->selectedIdea());
        library->select(makeIdea("stranger", "/x"));
        QVERIFY(!library->scope());
    }

    void selectByPositionAndAdjacent_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("position"); // selectIdea(at:) first; -1: select nothing
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("selected");

        // Position 2 is s3; one further is 3, which wraps to 0, s1.
        QTest::newRow("next after the last is the first") << "site" << 2 << 1 << "s1";
        // 0 - 1 = -1 must wrap to index 2, s3, so a plain % is not enough, as it stays negative in
        // C++.
        QTest::newRow("previous before the first is the last") << "site" << 0 << -1 << "s3";
        QTest::newRow("next in the middle") << "site" << 1 << 1 << "s3";
        QTest::newRow("single idea, next") << "quick" << 0 << 1 << "q1";
        QTest::newRow("single idea, previous") << "quick" << 0 << -1 << "q1";
        // With nothing remembered the last idea, v2 at index 1, is the starting point, and one
        // further wraps to v1.
        QTest::newRow("nothing remembered: from the last") << "video" << -1 << 1 << "v1";
        // Valid positions are 0 to 2. Position 3 is ignored, and the selection stays at the
        // default, the last idea s3.
        QTest::newRow("position outside does nothing") << "site" << 3 << 0 << "s3";
        // 0 - 7 = -7, and -7 + 9 = 2, so the result is s3. Adding the idea count just once would
        // give -4, still out of range.
        QTest::newRow("offsets wider than the scope wrap") << "site" << 0 << -7 << "s3";
        // In the scope of all ideas positions follow creation time: 0 is s2 and the next is v1, in
        // another project, while the scope stays the same.
        QTest::newRow("in all, by creation") << "all" << 0 << 1 << "v1";
    }

    void selectByPositionAndAdjacent()
    {
        QFETCH(QString, scope);
        QFETCH(int, position);
        QFETCH(int, offset);
        QFETCH(QString, selected);
        auto library = start();
        library->setScope(scopeNamed(scope));
        if (position >= 0)
            library->selectIdea(position);
        if (offset != 0)
            library->selectAdjacent(offset);
        QCOMPARE(title(library->selectedIdea()), selected);
        QCOMPARE(library->scope(), scopeNamed(scope));
    }

    void adjacentInAnEmptyScopeDoesNothing()
    {
        auto library = start();
        library->setScope(Scope::pinned());
        // Attached after the scope change, so it counts only signals from the two calls below.
        QSignalSpy selection(library.get(), &Library::selectedIdeaIDsChanged);
        library->selectAdjacent(1);
        library->selectIdea(0);
        QCOMPARE(selection.count(), 0);
    }

    void jumpToWaiting_data()
    {
        QTest::addColumn<QString>("selected"); // before; empty: none
        QTest::addColumn<QString>("target");

        // Waiting since: v2 first, then s1, then q1.
        QTest::newRow("second goes to third") << "s1" << "q1";
        QTest::newRow("third wraps to first") << "q1" << "v2";
        // s2 is not in the waiting list, so the jump starts at the front of it instead of after
        // the current idea.
        QTest::newRow("not waiting: the longest waiting") << "s2" << "v2";
    }

    void jumpToWaiting()
    {
        QFETCH(QString, selected);
        QFETCH(QString, target);
        auto library = start();
        // The order differs from both library order and creation time, so the list can only come
        // from when each idea began to wait.
        for (const char *name : {"v2", "s1", "q1"}) {
            library->session(m_sample.idea(name).id)->set(IdeaStatus::needsYou, std::nullopt);
            QTest::qWait(5); // distinct status times
        }
        // A finished idea is not a waiting one, so s3 must not show up in the list.
        library->session(m_sample.idea("s3").id)->set(IdeaStatus::done, std::nullopt);
        QCOMPARE(titles(library->waitingIdeas()), (QStringList{"v2", "s1", "q1"}));

        // go() brings the scope to the idea's own project, so jumping from s1 to q1 also has to
        // cross projects.
        library->go(m_sample.idea(selected));
        // The count covers the whole process, so only the difference from this point on means
        // anything.
        const int beeps = SystemSound::beepCount();
        library->jumpToWaiting();
        QCOMPARE(title(library->selectedIdea()), target);
        QCOMPARE(SystemSound::beepCount(), beeps);
    }

    void jumpWithNothingWaitingBeeps()
    {
        auto library = start();
        library->go(m_sample.idea("s2"));
        const int beeps = SystemSound::beepCount();
        library->jumpToWaiting();
        // Exactly one beep, and the current selection is left alone.
        QCOMPARE(SystemSound::beepCount(), beeps + 1);
        QCOMPARE(title(library->selectedIdea()), QStringLiteral("s2"));
    }

    void canCompare_data()
    {
        QTest::addColumn<QStringList>("folders"); // one idea per folder, relative to a scratch folder
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("can");

        const int folder = int(ProjectKind::folder), quick = int(ProjectKind::quick);
        QTest::newRow("one idea") << QStringList{"a"} << folder << false;
        // Both ideas work in the project folder itself, so there is only one folder and nothing to
        // compare.
        QTest::newRow("two in the project folder") << QStringList{"project", "project"} << folder << false;
        QTest::newRow("one in place, one in a copy") << QStringList{"project", "a"} << folder << true;
        // Folders are compared by where they really lead: the link resolves to "a", so these two
        // count as one.
        QTest::newRow("same folder through a link") << QStringList{"a", "link-to-a"} << folder << false;
        QTest::newRow("same folder with dot segments") << QStringList{"a", "b/../a/."} << folder << false;
        // Two distinct folders would be enough elsewhere, but a quick project cannot be compared.
        QTest::newRow("quick project") << QStringList{"a", "b"} << quick << false;
        QTest::newRow("no ideas") << QStringList{} << folder << false;
    }

    void canCompare()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, kind);
        QFETCH(bool, can);
        // The folders and the link are really created, because links and ".." can only be resolved
        // against what exists on disk.
        const QString root = m_env->freshPaths().root();
        for (const char *name : {"project", "a", "b"})
            QVERIFY(QDir().mkpath(root + "/" + name));
        QVERIFY(QFile::link(root + "/a", root + "/link-to-a"));
        Project project = makeProject("p", root + "/project", ProjectKind(kind));
        for (const QString &folder : folders) {
            Idea idea = makeIdea(folder, root + "/" + folder);
            if (folder == "project")
                idea.inPlace = true;
            project.ideas.push_back(idea);
        }
        auto library = start({project});
        // The only project is scoped at start whichever kind it is, so the quick row needs no
        // extra step.
        QCOMPARE(library->scope(), Scope::project(project.id));
        QCOMPARE(library->canCompare(), can);
        library->setLayout(Layout::compare);
        // The chosen layout is kept even where comparing is impossible; only the shown layout
        // falls back to grid.
        QCOMPARE(library->layout(), Layout::compare);
        QCOMPARE(library->shownLayout(), can ? Layout::compare : Layout::grid);
    }

    // Every scope assignment, the same scope again included, drops compare
    // when the new scope cannot compare; only entering compare is reported.
    void compareLayoutFollowsTheScope_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("layout");

        QTest::newRow("pinned") << "pinned" << int(Layout::grid);
        QTest::newRow("all") << "all" << int(Layout::grid);
        QTest::newRow("quick project") << "quick" << int(Layout::grid);
        // video has two ideas in separate folders, so compare survives the change of scope.
        QTest::newRow("project that can compare") << "video" << int(Layout::compare);
        QTest::newRow("same scope again") << "site" << int(Layout::compare);
    }

    void compareLayoutFollowsTheScope()
    {
        QFETCH(QString, scope);
        QFETCH(int, layout);
        auto library = start();
        QCOMPARE(library->scope(), scopeNamed("site"));
        QList<int> events;
        // Keeps only the compare events, each as its session count, so other captured events do
        // not disturb the list.
        Analytics::setCaptureObserver([&](const Analytics::Event &event) {
            if (const auto *compare = std::get_if<Analytics::CompareOpened>(&event.value))
                events << compare->sessions;
        });
        library->setLayout(Layout::compare);
        // The second call finds compare already set and reports nothing, so the list holds a
        // single 3 for the three ideas of site.
        library->setLayout(Layout::compare);
        QCOMPARE(events, QList<int>{3});
        QSignalSpy scopes(library.get(), &Library::scopeChanged);
        library->setScope(scopeNamed(scope));
        // Setting the same scope again gives no scopeChanged signal.
        QCOMPARE(scopes.count(), scope == "site" ? 0 : 1);
        QCOMPARE(library->layout(), Layout(layout));
        // Staying in compare while the scope moves to video is not another opening, so no 2 is
        // added.
        QCOMPARE(events, QList<int>{3});
        Analytics::setCaptureObserver({});
    }

    // Entering compare with five ideas in scope reports five; the scope rule
    // also runs when the project's ideas changed under an unchanged scope.
    void compareEventCountsTheScope()
    {
        Project project = makeProject("five", "/srv/five");
        for (int i = 0; i < 5; ++i)
            project.ideas.push_back(makeIdea(QString::number(i), "/srv/five.ideas/" + QString::number(i)));
        auto library = start({project});
        QList<Analytics::Event> events;
        Analytics::setCaptureObserver([&](const Analytics::Event &event) { events << event; });
        // Switching to focus reports nothing; the single event checked below comes from compare.
        library->setLayout(Layout::focus);
        library->setLayout(Layout::compare);
        // Removed before the checks, since a failing QCOMPARE returns at once and the observer
        // refers to the local list.
        Analytics::setCaptureObserver({});
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].name(), QStringLiteral("compare_opened"));
        QCOMPARE(events[0].properties().value("sessions").toInt(), 5);
    }

    void isTyping()
    {
        auto library = start();
        QVERIFY(!library->isTyping());
        library->setShowingGoTo(true);
        QVERIFY(library->isTyping());
        library->setShowingGoTo(false);
        // A draft counts as typing by being present, even when it is empty.
        library->setDraft(SessionDraft{});
        QVERIFY(library->isTyping());
        QSignalSpy drafts(library.get(), &Library::draftChanged);
        // Equal to the current draft, so no change is signalled.
        library->setDraft(SessionDraft{});
        QCOMPARE(drafts.count(), 0);
        library->setDraft(std::nullopt);
        QVERIFY(!library->isTyping());
    }
};

// As Q_OBJECT is used in a .cpp file, the generated moc code is included after the class.
QTEST_MAIN(LibrarySelectionTest)
#include "tst_library_selection.moc"
