/*
 * Times GoToPalette::matches over a made-up library, with four typed queries and with an empty
 * one. library() fills the sources with repeatable text, and each benchmark builds its own set
 * before its loop, so that only the matching is timed. The sources are const from then on, so each
 * round searches the same data.
 */
#include "App/Model/Navigation/GoToPalette.h"

#include <benchmark/benchmark.h>

using namespace lindric;

namespace {

const QStringList words{"fix", "login", "banner", "checkout", "page", "render", "video", "export",
                        "cache", "layout", "menu", "search", "deploy", "cart", "theme", "résumé"};

// Steps of 3 visit all 16 words before one repeats, and seeds 16 apart give the same text. The
// final left() may cut the last word short.
QString sentence(int seed, int length)
{
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += words[(seed * 7 + i * 3) % words.size()] + u' ';
    return text.left(length);
}

GoToPalette::Sources library()
{
    GoToPalette::Sources s;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    int n = 0;
    for (int p = 0; p < 20; ++p) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = "Project " + words[p % words.size()] + QString::number(p);
        project.path = "/home/ana/src/p" + QString::number(p);
        for (int i = 0; i < 50; ++i, ++n) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = sentence(n, 30);
            // Ten of the 1,000 tasks are 8,000 characters long, so that a few long texts are
            // searched among many short ones.
            idea.task = sentence(n + 1, n % 100 == 0 ? 8000 : 200);
            idea.createdAt = start.addSecs(-n * 60);
            project.ideas.push_back(idea);
        }
        s.projects.push_back(std::make_shared<const Project>(project));
    }
    for (int c = 0; c < 50; ++c) {
        ClosedIdea closed;
        closed.idea.id = QUuid::createUuid();
        closed.idea.title = sentence(c + 5, 30);
        closed.idea.task = sentence(c + 6, 200);
        closed.projectID = s.projects[size_t(c % 20)]->id;
        closed.closedAt = start.addSecs(-c * 3600);
        s.reopenable.push_back(closed);
    }
    for (int c = 0; c < 100; ++c)
        s.conversations.append({QString::number(c), "/home/ana/src/site" + QString::number(c), sentence(c + 9, 60),
                                sentence(c + 10, 200), start.addSecs(-c * 600), false});
    // Eleven ideas wait, spread over the projects: counting from zero, 97 is idea 47 of project 1
    // and 970 is idea 20 of project 19.
    for (int i = 0; i < 1000; i += 97)
        s.waiting.insert(s.projects[size_t(i / 50)]->ideas[size_t(i % 50)].id);
    return s;
}

void typedQuery(benchmark::State &state, const char *query)
{
    const GoToPalette::Sources sources = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(GoToPalette::matches(sources, QString::fromUtf8(query)));
}

void defaultOrder(benchmark::State &state)
{
    const GoToPalette::Sources sources = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(GoToPalette::matches(sources, QString()));
}

} // namespace

BENCHMARK_CAPTURE(typedQuery, oneLetter, "c")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typedQuery, word, "checkout")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typedQuery, subsequence, "fxlg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typedQuery, noMatch, "zzzz")->Unit(benchmark::kMillisecond);
BENCHMARK(defaultOrder)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
