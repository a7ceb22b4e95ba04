/*
 * Checks how the palette scores, normalizes, orders and names its rows, using small libraries
 * built in memory. The helpers make ideas, projects and conversations with numbered ids and fixed
 * dates. sources() joins them into one library, and ids() turns the rows that matches() returns
 * back into those numbers, so an expected order is a short list. The scoring checks go past
 * matches() and call score() on a single item.
 */
#include "App/Model/Navigation/GoToPalette.h"

#include <QTest>

using namespace lindric;

namespace {

// Pads the number with zeros to a last group of twelve decimal digits, so uuid(5) ends in
// 000000000005 and ids() can read the 5 back.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QChar(u'0'))); }

// A larger minutesOld means an older idea: 10 gives 11:50 UTC on the fixed day. Ideas left at 0
// share one creation time, so their date cannot decide an order.
Idea idea(int n, const QString &title, const QString &task = {}, int minutesOld = 0)
{
    Idea i;
    i.id = uuid(n);
    i.title = title;
    i.task = task;
    i.createdAt = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesOld);
    return i;
}

Project project(int n, const QString &name, std::vector<Idea> ideas = {}, ProjectKind kind = ProjectKind::folder)
{
    Project p;
    p.id = uuid(n);
    p.name = name;
    p.path = "/src/" + name;
    p.kind = kind;
    p.ideas = std::move(ideas);
    return p;
}

// Takes the title before the folder, while the braces below fill the folder first. Both are
// strings, so a swap would still compile.
ClaudeConversation conversation(const QString &id, const QString &title, const QString &folder,
                                const QString &prompt = {})
{
    return {id, folder, title, prompt, QDateTime(), false};
}

std::vector<std::shared_ptr<const Project>> shared(std::vector<Project> projects)
{
    std::vector<std::shared_ptr<const Project>> out;
    for (Project &p : projects)
        out.push_back(std::make_shared<const Project>(std::move(p)));
    return out;
}

// A small library: the rows are named by id() in the checks.
GoToPalette::Sources sources()
{
    GoToPalette::Sources s;
    // The ages of 10, 5, 1 and 0 minutes make newest first 4, 3, 2, 1, the reverse of the order
    // listed here.
    s.projects = shared({project(100, "Shop", {idea(1, "Fix login", "the checkout page", 10), idea(2, "Shop banner", {}, 5)}),
                         project(101, "My Web App", {idea(3, "Snake_case tool", "rename", 1)}),
                         project(102, "Quick", {idea(4, "Scratch", {}, 0)}, ProjectKind::quick)});
    ClosedIdea closed;
    closed.idea = idea(5, "Old banner", "retired");
    closed.projectID = uuid(100);
    ClosedIdea orphan;
    orphan.idea = idea(6, "Orphan");
    // No project here has the number 999, so this closed idea has no project to belong to and is
    // expected in no result.
    orphan.projectID = uuid(999);
    s.reopenable = {closed, orphan};
    s.conversations = {conversation("c1", "Deploy notes", "/home/ana/src/site", "ship it")};
    return s;
}

// Sessions and projects both come out as bare numbers, so ideas and projects must not share one:
// ideas count from 1, projects from 100. Closed ideas get a prefix, and conversations keep their
// own id.
QStringList ids(const std::vector<GoToPalette::Item> &items)
{
    QStringList out;
    for (const auto &item : items) {
        // The part after the last dash is the twelve-digit tail, and toInt() drops its zeros:
        // 000000000005 gives 5. For a conversation the number is not used.
        const QString number = QString::number(item.id().section(u'-', -1).toInt());
        out.append(item.kindRank() == 3 ? item.id() : item.kindRank() == 2 ? "closed-" + number : number);
    }
    return out;
}

} // namespace

class GoToPaletteTest : public QObject {
    Q_OBJECT

private slots:
    // Lower is better: 0 for the start of a word in the name, 1 for a run anywhere in the name, 2
    // for a run in the detail, 3 for letters of the name in order but apart.
    void scores_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("score"); // -1: no match
        QTest::newRow("word prefix") << "My Web App" << "" << "web" << 0;
        QTest::newRow("last word prefix") << "My Web App" << "" << "app" << 0;
        QTest::newRow("contains across a space") << "My Web App" << "" << "eb a" << 1;
        QTest::newRow("subsequence") << "My Web App" << "" << "mwa" << 3;
        QTest::newRow("no match") << "My Web App" << "" << "xyz" << -1;
        // The underscore splits the name into words, so no single word starts with the whole
        // query. It still occurs as a run, hence 1 and not 0.
        QTest::newRow("separator in query is never a prefix") << "snake_case tool" << "" << "snake_case" << 1;
        QTest::newRow("detail only") << "Fix login" << "shop the checkout" << "checkout" << 2;
        QTest::newRow("detail never as subsequence") << "Fix" << "abc" << "ac" << -1;
        QTest::newRow("space in query needs a space") << "ab" << "" << "a b" << -1;
        QTest::newRow("digits are words") << "Café-Bar_2 menu" << "" << "2" << 0;
        QTest::newRow("decomposed name, precomposed query") << "Cafe\u0301" << "" << "café" << 0;
        QTest::newRow("precomposed name, decomposed query") << "café" << "" << "cafe\u0301" << 0;
        // The e and its combining accent count as one character, so a plain e matches neither as a
        // run nor as a subsequence.
        QTest::newRow("a cluster is not its base letter") << "cafe\u0301" << "" << "cafe" << -1;
        QTest::newRow("no subsequence inside a cluster") << "e\u0301x" << "" << "ex" << -1;
        QTest::newRow("emoji separates words") << "🚀launch" << "" << "la" << 0;
        QTest::newRow("emoji cluster contained") << "go 👩‍💻 now" << "" << "👩‍💻" << 1;
        // The sequence is a woman, a joiner and a laptop shown as one character, so its first part
        // alone is no match.
        QTest::newRow("half an emoji sequence") << "go 👩‍💻 now" << "" << "👩" << -1;
        QTest::newRow("right-to-left") << "مشروع جديد" << "" << "جد" << 0;
        QTest::newRow("upper case name") << "ÉCOLE" << "" << "éc" << 0;
        QTest::newRow("detail in capitals") << "Fix" << "THE CHECKOUT" << "checkout" << 2;
        QTest::newRow("detail across a space") << "Fix" << "the checkout" << "the check" << 2;
        QTest::newRow("Kelvin sign in the detail is a k") << "x" << "\u212Aelvin" << "kelvin" << 2;
        // The long s is already a lower-case letter, so lower-casing leaves it alone; Unicode case
        // folding would turn it into an s and make this row match.
        QTest::newRow("long s in the detail is no s") << "x" << "\u017Fhop" << "shop" << -1;
        QTest::newRow("detail letter with a mark is not the letter") << "x" << "cafe\u0301" << "cafe" << -1;
        // Lower-cased, this letter becomes an i with a combining dot, which is one character and
        // differs from a bare i.
        QTest::newRow("dotted capital I is no plain i") << "x" << "\u0130" << "i" << -1;
    }
    // The project's name is empty, so apart from the joining space the detail holds only the row's
    // own text.
    void scores()
    {
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QFETCH(QString, query);
        QFETCH(int, score);
        // A closed idea's texts are exactly its title and "<project> <task>".
        GoToPalette::Item item{GoToPalette::Item::Closed{std::make_shared<const ClosedIdea>(ClosedIdea{idea(1, name, detail), {}, {}, {}}),
                                                         std::make_shared<const Project>(project(9, ""))}};
        const std::optional<int> got = GoToPalette::score(item, GoToPalette::normalized(query));
        QCOMPARE(got.value_or(-1), score);
    }

    void normalizedTrimsOnlyBlanks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("spaces and tabs") << " \tWeb \t" << "web";
        QTest::newRow("no-break and ideographic spaces") << "\u00a0web\u3000" << "web";
        QTest::newRow("inner space stays") << " my web " << "my web";
        // QString::trimmed() would strip these line breaks too, so it cannot stand in for
        // normalized().
        QTest::newRow("line breaks stay") << "\nweb\n" << "\nweb\n";
        QTest::newRow("only blanks") << " \t " << "";
    }
    void normalizedTrimsOnlyBlanks()
    {
        QFETCH(QString, query);
        QFETCH(QString, normalized);
        QCOMPARE(GoToPalette::normalized(query), normalized);
    }

    void order_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        // Default: sessions newest first (the waiting one before all), then
        // projects (not the quick one), closed ideas with a project, conversations.
        QTest::newRow("default order") << "" << QStringList{"1", "4", "3", "2", "100", "101", "closed-5", "claude-c1"};
        // Idea 1 is the oldest but waits, so it leads; 4, 3 and 2 follow by age. Project 102 is
        // quick and closed idea 6 has no project, so neither appears.
        QTest::newRow("blank query is the default") << " \t" << QStringList{"1", "4", "3", "2", "100", "101", "closed-5", "claude-c1"};
        // "shop": the session "Shop banner" and the project both score 0
        // (session first), "Fix login" and the closed idea score 2 through
        // their project's name.
        QTest::newRow("scored, then kind") << "shop" << QStringList{"2", "100", "1", "closed-5"};
        QTest::newRow("trimmed query") << " Shop " << QStringList{"2", "100", "1", "closed-5"};
        // Only the full path /home/ana/src/site holds this text; the shortened ~/src/site would
        // not match.
        QTest::newRow("conversation through its full folder") << "ana" << QStringList{"claude-c1"};
        QTest::newRow("quick project is no row, its session matches by detail") << "quick" << QStringList{"4"};
        QTest::newRow("quick session") << "scr" << QStringList{"4"};
    }
    void order()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        GoToPalette::Sources s = sources();
        // Idea 1 waits in every row, yet "shop" lists it after 2 and 100: waiting decides the
        // order of the default list but does not outrank a better score.
        s.waiting = {uuid(1)};
        QCOMPARE(ids(GoToPalette::matches(s, query)), rows);
    }

    void equalScoresKeepLibraryOrder()
    {
        GoToPalette::Sources s;
        // Each title starts with the query and each idea has the same date, so the scores tie.
        // Sorting by title would put idea 2 before idea 1.
        s.projects = shared({project(100, "A", {idea(1, "task b"), idea(2, "task a")}), project(101, "B", {idea(3, "task c")})});
        QCOMPARE(ids(GoToPalette::matches(s, "task")), (QStringList{"1", "2", "3"}));
        // Two waiting sessions: newest first.
        s.projects = shared({project(100, "A", {idea(1, "old", {}, 60 * 24 * 7), idea(2, "new", {}, 1), idea(3, "now", {}, 0)})});
        // Idea 3 is the newest but does not wait, so it comes after both waiting ones, even the
        // week-old idea 1.
        s.waiting = {uuid(1), uuid(2)};
        QCOMPARE(ids(GoToPalette::matches(s, "")), (QStringList{"2", "1", "3", "100"}));
    }

    // An empty query and a typed one are both tried, since the first lists defaults and the second
    // scores.
    void nothingLoadedMatchesNothing()
    {
        QVERIFY(GoToPalette::matches(GoToPalette::Sources{}, "").empty());
        QVERIFY(GoToPalette::matches(GoToPalette::Sources{}, "a").empty());
    }

    void itemIdentities()
    {
        const auto items = GoToPalette::matches(sources(), "");
        QCOMPARE(items.back().id(), QString("claude-c1"));
        QCOMPARE(items[items.size() - 2].id(), QString("closed-00000000-0000-0000-0000-000000000005"));
        Idea lower = idea(7, "x");
        // The numbered ids hold no letters, so this one is needed to show that a session's id is
        // in upper case and without braces.
        lower.id = QUuid("{6f1d2a3b-aaaa-bbbb-cccc-ddddeeeeffff}");
        const auto holder = std::make_shared<const Project>(project(1, "P", {lower}));
        // The session points into the ideas of the project it holds, so the pointer must come from
        // that same shared project, which keeps the idea alive.
        GoToPalette::Item item{GoToPalette::Item::Session{&holder->ideas.front(), holder}};
        QCOMPARE(item.id(), QString("6F1D2A3B-AAAA-BBBB-CCCC-DDDDEEEEFFFF"));
    }

    void shortFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("home") << "/home/ana" << "~";
        QTest::newRow("below home") << "/home/ana/src/site" << "~/src/site";
        QTest::newRow("home with slash") << "/home/ana/" << "~/";
        // The home folder counts only as a whole path component: this path starts with the text
        // /home/ana but lies outside that folder.
        QTest::newRow("longer name") << "/home/anabel/src" << "/home/anabel/src";
        QTest::newRow("elsewhere") << "/mnt/ana" << "/mnt/ana";
    }
    void shortFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(GoToPalette::shortFolder(path, "/home/ana"), shown);
    }
};

QTEST_GUILESS_MAIN(GoToPaletteTest)
#include "tst_gotopalette.moc"
