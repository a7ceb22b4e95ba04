/*
 * Pins down the library file: its exact bytes, what decoding accepts or refuses and with which
 * message, and how it is written to disk. One sample library, built in code and matched by the
 * text in SampleBytes.h, serves nearly all the tests. The failure cases turn it into a JSON
 * object, break it in one place and decode the result, so an error can come from that change
 * alone. The writing tests use temporary folders and look at permissions, leftovers and the
 * content that remains.
 */
#include "LindricCore/LibraryFile.h"
#include "SampleBytes.h"
#include "LindricCore/RecordJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace lindric;

namespace {

// The trailing Z in the text makes the result a UTC time, which the comparisons and the written
// form rely on.
QDateTime utc(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

// The counterpart in code of sampleBytes. A change to a value here needs the same change there, or
// fullLibraryBytes() fails.
LibraryFile sampleLibrary()
{
    // The one optional field left out here is inPlace, and its key is missing from the expected
    // bytes. remoteControl is set to false and does appear there, so unset and false are different
    // states. The ID is given in lower case and written in upper case.
    Idea idea{.id = QUuid::fromString(u"3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b"),
              .title = "Punchier \"hero\"",
              .task = "Make the hero say what the app does.\nIn one line.",
              .agent = AgentKind::claude,
              .slug = "punchier-hero",
              .copyPath = "/home/me/.local/share/Ostrel/Worktrees/meal-planner-9B1C/punchier-hero",
              .branch = "idea/punchier-hero",
              .sessionID = "5e0c9a1e-session",
              .result = "http://localhost:5173/",
              .locksResult = true,
              .pinnedAt = utc("2025-03-02T10:00:00Z"),
              .remoteControl = false,
              .createdAt = utc("2025-03-01T09:05:00Z")};
    // Leaves out branch, sessionID, result and the other optional fields, which must then have no
    // key at all in the file. The empty task, in contrast, is written as "".
    Idea closedIdea{.id = QUuid::fromString(u"00000000-0000-4000-8000-0000000000AA"),
                    .title = "Dark theme",
                    .task = "",
                    .agent = AgentKind::deepseek,
                    .slug = "dark-theme",
                    .copyPath = "/home/me",
                    .inPlace = true,
                    .createdAt = utc("2025-02-28T23:59:59Z")};
    Project project{.id = QUuid::fromString(u"9b1c0000-1111-4222-8333-444455556666"),
                    .name = "meal-planner",
                    .path = "/home/me/Code/meal-planner",
                    .kind = ProjectKind::website,
                    .hue = "blue",
                    .baseBranch = "main",
                    .ideas = {idea},
                    .addedAt = utc("2025-03-01T09:00:00Z")};
    // Closed ideas stand in a list of their own beside the projects, and the ID is what ties one
    // to its project.
    ClosedIdea closed{.idea = closedIdea,
                      .projectID = project.id,
                      .trashedPath = "/home/me/.local/share/Trash/files/dark-theme",
                      .closedAt = utc("2025-03-03T12:30:45Z")};
    return LibraryFile::make({project}, {closed});
}



// A valid file to break in one place: the sample as a JSON object.
QJsonObject sampleObject() { return QJsonDocument::fromJson(sampleLibrary().encoded()).object(); }

} // namespace

class LibraryFileTest : public QObject {
    Q_OBJECT
private slots:
    void emptyLibraryBytes()
    {
        // The layout differs from that of QJsonDocument::toJson(): two spaces of indentation, a
        // space before the colon, empty arrays on one line and a line break at the end.
        QCOMPARE(LibraryFile::make({}, {}).encoded(),
                 QByteArray("{\n  \"closed\" : [],\n  \"projects\" : [],\n  \"schemaVersion\" : 1\n}\n"));
    }

    void fullLibraryBytes()
    {
        // Guards the order of the keys, which is alphabetical at each level, along with escapes,
        // date form and indentation.
        QCOMPARE(QString::fromUtf8(sampleLibrary().encoded()), QString::fromUtf8(sampleBytes));
    }

    void roundTrip()
    {
        const LibraryFile library = sampleLibrary();
        const auto read = LibraryFile::decode(library.encoded());
        // The message may be evaluated even when the check passes, and a successful result has no
        // error to describe, hence the conditional.
        QVERIFY2(read, qPrintable(read ? QString() : read.error().description()));
        QCOMPARE(*read, library);
        // A plain bool would pass for false but couldn't tell it from unset. These two lines hold
        // the difference through a round trip.
        QCOMPARE(read->projects[0].ideas[0].remoteControl, std::optional<bool>(false));
        QCOMPARE(read->closed[0].idea.locksResult, std::optional<bool>());
    }

    void textNeedingEscapesRoundTrips()
    {
        LibraryFile library = sampleLibrary();
        // The blank after \x01 ends the hex escape; a hex digit there would be taken as part of
        // it.
        library.projects[0].name = QString::fromUtf8("Crème \\ \"x\" \t\x01 🚀 a/b");
        const QByteArray bytes = library.encoded();
        QVERIFY(bytes.contains("a/b"));
        QVERIFY(bytes.contains("\\u0001"));
        QCOMPARE(LibraryFile::decode(bytes)->projects[0].name, library.projects[0].name);
    }

    void fractionOfASecondIsDropped()
    {
        LibraryFile library = sampleLibrary();
        // Dates are written in whole seconds, so 09:00:00.750 comes back as 09:00:00. A library
        // holding milliseconds in memory is therefore unequal to its own copy read from disk, as
        // the last check shows.
        library.projects[0].addedAt = utc("2025-03-01T09:00:00Z").addMSecs(750);
        const auto read = LibraryFile::decode(library.encoded());
        QVERIFY(read);
        QCOMPARE(read->projects[0].addedAt, utc("2025-03-01T09:00:00Z"));
        QVERIFY(*read != library);
    }

    void lenientReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("closedCount");
        // A missing or null "closed" reads as an empty list, while "projects" and "schemaVersion"
        // are required, as failures_data() shows.
        QTest::newRow("no closed key") << QByteArray("{\"projects\":[],\"schemaVersion\":1}") << 0;
        QTest::newRow("closed is null") << QByteArray("{\"closed\":null,\"projects\":[],\"schemaVersion\":1}") << 0;
        // Versions below the current one are accepted; it is a higher one that is refused.
        QTest::newRow("schema 0") << QByteArray("{\"projects\":[],\"schemaVersion\":0}") << 0;
        QTest::newRow("extra keys") << QByteArray("{\"projects\":[],\"schemaVersion\":1,\"x\":{\"y\":2}}") << 0;
    }
    void lenientReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, closedCount);
        const auto read = LibraryFile::decode(bytes);
        QVERIFY2(read, qPrintable(read ? QString() : read.error().description()));
        QCOMPARE(int(read->closed.size()), closedCount);
    }

    void extraKeysInRecordsAreIgnored()
    {
        QJsonObject root = sampleObject();
        // toArray() and toObject() return copies, so a change takes effect only once each level is
        // put back into the one above it.
        QJsonArray projects = root["projects"].toArray();
        QJsonObject p = projects[0].toObject();
        p["colour"] = "red";
        projects[0] = p;
        root["projects"] = projects;
        // toJson() lays the text out differently from encoded(), so this also shows that decoding
        // doesn't depend on the spacing.
        const auto read = LibraryFile::decode(QJsonDocument(root).toJson());
        QVERIFY(read);
        QCOMPARE(*read, sampleLibrary());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");

        // Applies one change to the first idea of the first project and returns the whole file as
        // bytes. The copies are stored back from the inside out: idea, ideas, project, projects,
        // root.
        auto withIdea = [](const std::function<void(QJsonObject &)> &change) {
            QJsonObject root = sampleObject();
            QJsonArray projects = root["projects"].toArray();
            QJsonObject project = projects[0].toObject();
            QJsonArray ideas = project["ideas"].toArray();
            QJsonObject idea = ideas[0].toObject();
            change(idea);
            ideas[0] = idea;
            project["ideas"] = ideas;
            projects[0] = project;
            root["projects"] = projects;
            return QJsonDocument(root).toJson();
        };
        // The same for a field of the project itself, one level higher.
        auto withProject = [](const std::function<void(QJsonObject &)> &change) {
            QJsonObject root = sampleObject();
            QJsonArray projects = root["projects"].toArray();
            QJsonObject project = projects[0].toObject();
            change(project);
            projects[0] = project;
            root["projects"] = projects;
            return QJsonDocument(root).toJson();
        };
        auto withRoot = [](const std::function<void(QJsonObject &)> &change) {
            QJsonObject root = sampleObject();
            change(root);
            return QJsonDocument(root).toJson();
        };

        // The expected message is just a beginning, since the parser's own detail may follow it.
        // The field is empty because the error belongs to the file as a whole.
        QTest::newRow("not JSON") << QByteArray("{\"projects\": [") << "" << "The file isn't valid JSON";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "" << "The file doesn't hold a JSON object.";
        QTest::newRow("no projects")
            << withRoot([](QJsonObject &o) { o.remove("projects"); }) << "projects"
            << "The field projects is missing.";
        QTest::newRow("no schemaVersion")
            << withRoot([](QJsonObject &o) { o.remove("schemaVersion"); }) << "schemaVersion"
            << "The field schemaVersion is missing.";
        QTest::newRow("schemaVersion as text")
            << withRoot([](QJsonObject &o) { o["schemaVersion"] = "1"; }) << "schemaVersion"
            << "The field schemaVersion should be a whole number but is a string.";
        // A JSON number isn't enough: 1.5 must be refused, not rounded to a version. The message
        // gives the value here, as the type alone wouldn't explain the refusal.
        QTest::newRow("schemaVersion fractional")
            << withRoot([](QJsonObject &o) { o["schemaVersion"] = 1.5; }) << "schemaVersion"
            << "The field schemaVersion should be a whole number but is 1.5.";
        QTest::newRow("closed not an array")
            << withRoot([](QJsonObject &o) { o["closed"] = QJsonObject(); }) << "closed"
            << "The field closed should be an array but is an object.";
        QTest::newRow("unknown agent")
            << withIdea([](QJsonObject &o) { o["agent"] = "gpt"; }) << "projects[0].ideas[0].agent"
            << "The field projects[0].ideas[0].agent has the unknown value “gpt”.";
        // Agent names are matched exactly, so "Claude" is as unknown as "gpt".
        QTest::newRow("agent case matters")
            << withIdea([](QJsonObject &o) { o["agent"] = "Claude"; }) << "projects[0].ideas[0].agent"
            << "The field projects[0].ideas[0].agent has the unknown value “Claude”.";
        // For a required field null is the same as a missing key.
        QTest::newRow("null title")
            << withIdea([](QJsonObject &o) { o["title"] = QJsonValue::Null; }) << "projects[0].ideas[0].title"
            << "The field projects[0].ideas[0].title is missing.";
        // Optional means that the key may be absent, not that any value will do. The text "true"
        // isn't taken as a boolean.
        QTest::newRow("optional of wrong type")
            << withIdea([](QJsonObject &o) { o["locksResult"] = "true"; }) << "projects[0].ideas[0].locksResult"
            << "The field projects[0].ideas[0].locksResult should be true or false but is a string.";
        QTest::newRow("branch as number")
            << withIdea([](QJsonObject &o) { o["branch"] = 3; }) << "projects[0].ideas[0].branch"
            << "The field projects[0].ideas[0].branch should be a string but is a number.";
        // Writing drops fractions of a second, and reading refuses them instead of dropping them
        // silently.
        QTest::newRow("date with fraction")
            << withIdea([](QJsonObject &o) { o["createdAt"] = "2025-03-01T09:05:00.5Z"; })
            << "projects[0].ideas[0].createdAt"
            << "The field projects[0].ideas[0].createdAt is not a date of the form YYYY-MM-DDTHH:MM:SSZ (“2025-03-01T09:05:00.5Z”).";
        // An empty message means that failures() checks the field and the general form of the
        // text, but not its wording.
        QTest::newRow("date without zone")
            << withIdea([](QJsonObject &o) { o["pinnedAt"] = "2025-03-01T09:05:00"; })
            << "projects[0].ideas[0].pinnedAt" << "";
        // This has the right shape, but February has no 30th day, so matching the pattern alone
        // doesn't suffice.
        QTest::newRow("impossible date")
            << withProject([](QJsonObject &o) { o["addedAt"] = "2025-02-30T09:05:00Z"; })
            << "projects[0].addedAt" << "";
        // QUuid::fromString() accepts braces, so the decoder needs a stricter check of its own to
        // refuse this.
        QTest::newRow("uuid with braces")
            << withProject([](QJsonObject &o) { o["id"] = "{9B1C0000-1111-4222-8333-444455556666}"; })
            << "projects[0].id"
            << "The field projects[0].id is not a UUID (“{9B1C0000-1111-4222-8333-444455556666}”).";
        QTest::newRow("unknown kind")
            << withProject([](QJsonObject &o) { o["kind"] = "model3d"; }) << "projects[0].kind" << "";
        QTest::newRow("ideas missing")
            << withProject([](QJsonObject &o) { o.remove("ideas"); }) << "projects[0].ideas" << "";
        // The path names the element by its index in the array, which leads a reader of the
        // message to the broken record.
        QTest::newRow("idea not an object")
            << withProject([](QJsonObject &o) { o["ideas"] = QJsonArray{1}; }) << "projects[0].ideas[0]"
            << "The field projects[0].ideas[0] should be an object but is a number.";
        // None of the helpers reaches into the closed list, so this row unpacks and repacks it by
        // hand.
        QTest::newRow("closed idea without idea")
            << withRoot([](QJsonObject &o) {
                   QJsonArray closed = o["closed"].toArray();
                   QJsonObject c = closed[0].toObject();
                   c.remove("idea");
                   closed[0] = c;
                   o["closed"] = closed;
               })
            << "closed[0].idea" << "The field closed[0].idea is missing.";
        // Both faults are present, version 2 and a project without a name, and the missing name is
        // reported. The records are thus decoded before the version is judged; the other order
        // would give a newer-schema error here.
        QTest::newRow("newer schema with a broken record is a decoding error")
            << withRoot([](QJsonObject &o) {
                   o["schemaVersion"] = 2;
                   QJsonArray projects = o["projects"].toArray();
                   QJsonObject p = projects[0].toObject();
                   p.remove("name");
                   projects[0] = p;
                   o["projects"] = projects;
               })
            << "projects[0].name" << "The field projects[0].name is missing.";
    }
    void failures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, field);
        QFETCH(QString, message);
        const auto read = LibraryFile::decode(bytes);
        QVERIFY(!read);
        // Tells a decoding error apart from the newer-schema kind, which
        // newerSchemaIsRefusedAfterAFullRead() covers. The next line relies on it, as it looks
        // inside that error.
        QVERIFY(read.error().decoding());
        QCOMPARE(read.error().decoding()->field, field);
        if (!message.isEmpty())
            QVERIFY2(read.error().description().startsWith(message), qPrintable(read.error().description()));
        QVERIFY(read.error().description().endsWith('.'));
        // Whatever its wording, a message about a field must contain the full path of that field.
        if (!field.isEmpty())
            QVERIFY(read.error().description().contains(field));
    }

    void recordsHaveTheirOwnJsonForm()
    {
        const Project project = sampleLibrary().projects[0];
        // A single record converts without the library around it, and nothing is lost on the way.
        const auto back = projectFromJson(toJson(project));
        QVERIFY(back);
        QCOMPARE(*back, project);
        const auto notAnIdea = ideaFromJson(QJsonValue(3));
        QVERIFY(!notAnIdea);
        // A record read on its own has no path, so the message says "The value" instead of naming
        // a field.
        QCOMPARE(notAnIdea.error().description(), QString("The value should be an object but is a number."));
    }

    void newerSchemaIsRefusedAfterAFullRead()
    {
        // There is nothing wrong with this file but its version, so decoding gets as far as the
        // version check.
        const auto read = LibraryFile::decode("{\"projects\":[],\"schemaVersion\":2}");
        QVERIFY(!read);
        QVERIFY(read.error().newerSchema());
        // The first number is the version found in the file, the second the one this code reads.
        QCOMPARE(*read.error().newerSchema(), (LibraryFile::NewerSchema{2, 1}));
        QCOMPARE(read.error().description(),
                 QString("It was written by a newer version of Ostrel (library format 2; "
                         "this version reads format 1)."));
    }

    void writeCreatesPrivateFolderAndFile()
    {
        QTemporaryDir dir;
        // Neither "share" nor "Ostrel" exists yet, so write() has to create both before the file.
        const QString file = dir.path() + "/share/Ostrel/library.json";
        const LibraryFile library = sampleLibrary();
        const auto written = library.write(file);
        QVERIFY2(written, qPrintable(written ? QString() : written.error().description()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), library.encoded());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The mask leaves the permission bits and drops the file type. 0600 lets the owner read
        // and write and gives nobody else access.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir.path() + "/share/Ostrel").constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        // The parent folder was created on the way, and it must be as private as the last one.
        QCOMPARE(::stat(QFile::encodeName(dir.path() + "/share").constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // Writing again replaces the file whole and leaves no temporary file behind.
        QVERIFY(LibraryFile::make({}, {}).write(file));
        // The open handle may still refer to the replaced file, so the new content is seen only
        // after opening the path again.
        f.close();
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), LibraryFile::make({}, {}).encoded());
        // Hidden files are listed too, as a leftover temporary file may have a name that starts
        // with a dot.
        QCOMPARE(QDir(dir.path() + "/share/Ostrel").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"library.json"});
    }

    void failedWriteLeavesThePreviousFile()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + "/library.json";
        QVERIFY(sampleLibrary().write(file));
        // A folder where the file should go: the rename cannot replace it.
        const QString blocked = dir.path() + "/blocked";
        // The inner folder keeps "library.json" from being empty, so it can't be removed or
        // replaced as an empty folder could.
        QVERIFY(QDir().mkpath(blocked + "/library.json/inside"));
        const auto result = sampleLibrary().write(blocked + "/library.json");
        QVERIFY(!result);
        QVERIFY(result.error().description().contains("library.json"));
        // The folder "library.json" isn't listed, since the filter asks for files. An entry here
        // would be a temporary file left by the failed write.
        QCOMPARE(QDir(blocked).entryList(QDir::Files | QDir::Hidden), QStringList());

        // A file where the folder should be.
        const auto noFolder = sampleLibrary().write(file + "/nested/library.json");
        QVERIFY(!noFolder);
        // The error records that making the folder was the step that failed, before a file was
        // written.
        QVERIFY(noFolder.error().creatingFolder);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The second failed write had this very file in its path, yet the file must still hold the
        // bytes of the first write.
        QCOMPARE(f.readAll(), sampleLibrary().encoded());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LibraryFileTest)
#include "tst_libraryfile.moc"
