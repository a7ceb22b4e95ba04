/*
 * Times the verification of a signed bundle of about 100 MB, and the unpacking of its archive
 * together with the checks Updater::unpack makes. Both benchmarks share one fixture, which makes
 * its own root and leaf certificates, signs the bundle and zips it, so nothing outside its
 * temporary folder is needed for trust. Each adds up wall-clock time around the one call it
 * studies and hands the sum to reportSeconds, which turns it into counters next to the library's
 * own figures.
 */
#include "App/Model/Updates/Updater.h"
#include "Platform/CodeSignature/CodeSignature.h"

#include "ReleaseFixture.h"
#include "TestFiles.h"
#include "TestSigning.h"
#include "ZipWriter.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace lindric;
using namespace lindric::testing;

namespace {

constexpr int fileCount = 2000;
constexpr qsizetype totalBytes = 100 << 20;
constexpr double targetSeconds = 0.5;

// One signed 2.0 bundle of 2,000 files in 40 folders, its archive, and the
// anchors that trust it; made once for the whole run.
struct Fixture {
    QTemporaryDir dir;
    QString bundle;
    QString zip;
    CodeSignature::Requirement requirement;

    // The order is fixed: the files are written before signing so that the signature covers them,
    // and the archive is made last so that it holds the signed bundle.
    Fixture()
    {
        const Certificate root = makeRoot(QStringLiteral("Bench Root"));
        const Certificate leaf = makeLeaf(root, {.team = QStringLiteral("TEAM1")});
        bundle = dir.filePath(QStringLiteral("Ostrel.app"));
        writeBundle(bundle, releaseInfo(QStringLiteral("2.0")));
        // 104,857,600 / 2,000 gives 52,428 bytes a file after rounding down. That is a multiple of
        // 4, so filling 13,107 quint32 values below leaves no byte uninitialised.
        QByteArray block(totalBytes / fileCount, Qt::Uninitialized);
        // A fixed seed gives the same bytes on each run, while the generator runs on from file to
        // file, so the files differ from one another.
        QRandomGenerator random(42);
        for (int i = 0; i < fileCount; ++i) {
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            writeFile(bundle + QStringLiteral("/Contents/Resources/pack%1/file%2.bin").arg(i % 40).arg(i), block);
        }
        if (!CodeSignature::sign(bundle, releaseIdentifier, leaf.keyPem(), leaf.certPem()))
            qFatal("signing the bench bundle failed");
        const QString anchors = dir.filePath(QStringLiteral("anchors.pem"));
        writeFile(anchors, root.certPem());
        requirement = {releaseIdentifier, QStringLiteral("TEAM1"), anchors};
        zip = dir.filePath(QStringLiteral("Ostrel.zip"));
        writeFile(zip, zipOf(bundle, "Ostrel.app"));
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Seconds per run, and for the verification alone the share of its target.
void reportSeconds(benchmark::State &state, double seconds, bool hasTarget)
{
    // With 2.5 s over 10 iterations, seconds is 0.25 and of_target is 0.5; a share up to 1 meets
    // the target.
    state.counters["seconds"] = seconds / double(state.iterations());
    if (hasTarget)
        state.counters["of_target"] = seconds / double(state.iterations()) / targetSeconds;
}

void BM_VerifyWarmBundle(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!CodeSignature::verify(f.bundle, f.requirement))  // warms the page cache
        state.SkipWithError("the bench bundle does not verify");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = CodeSignature::verify(f.bundle, f.requirement);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result)
            state.SkipWithError("verification failed");
    }
    reportSeconds(state, seconds, true);
}
BENCHMARK(BM_VerifyWarmBundle)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UnpackAndVerifyArchive(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString copy = f.dir.filePath(QStringLiteral("download.zip"));
    const QString into = f.dir.filePath(QStringLiteral("work"));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // QFile::copy does not overwrite, so a copy that is still there must go first.
        QFile::remove(copy);
        QFile::copy(f.zip, copy);  // unpacking deletes the archive
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // The bundle in the archive is 2.0, above the 1.0 passed here.
        const auto result = Updater::unpack(copy, into, QStringLiteral("1.0"), f.requirement);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result)
            state.SkipWithError(qPrintable(result.error().description()));
    }
    reportSeconds(state, seconds, false);
}
BENCHMARK(BM_UnpackAndVerifyArchive)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
