/*
 * Converts the library between its JSON bytes and the Project, Idea and ClosedIdea records, and
 * saves it by replacing the file in one step. For output, describe() lists a record's members once
 * and feeds either ByteSink, which writes the file's text directly, or ObjectSink, which builds
 * the object toJson() returns. For input, decode() parses the bytes and the ...FromJson functions
 * read the records strictly, stopping at the first error. Keys are spelled out on both sides, so a
 * new member must be added to describe() and to the matching reader.
 */
#include "LindricCore/LibraryFile.h"

#include "LindricCore/JsonReading.h"
#include "LindricCore/RecordJson.h"
#include "LindricCore/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric {

// ------------------------------------------------------------------ errors

QString LibraryFile::NewerSchema::description() const
{
    return QStringLiteral("It was written by a newer version of Ostrel (library format %1; "
                          "this version reads format %2).").arg(found).arg(supported);
}

QString LibraryFile::ReadError::description() const
{
    // Every alternative of the variant has to offer description(); one without it fails to compile
    // here.
    return std::visit([](const auto &e) { return e.description(); }, m_value);
}

QString LibraryFile::WriteError::description() const
{
    // `code` is an errno value, and strerror() answers in the locale's encoding, hence
    // fromLocal8Bit().
    const QString why = QString::fromLocal8Bit(std::strerror(code));
    if (creatingFolder)
        return QStringLiteral("The folder “%1” couldn't be created: %2.").arg(path, why);
    return QStringLiteral("The file “%1” couldn't be written: %2.").arg(path, why);
}

// ----------------------------------------------------------------- writing

namespace {

// Appends `s` as a JSON string: quotes, backslashes and control characters
// escaped, everything else (slashes and non-ASCII included) as it is.
void appendString(QByteArray &out, const QString &s)
{
    out += '"';
    // Most texts are printable ASCII with nothing to escape: copied as they are.
    const qsizetype start = out.size();
    // Makes room for one byte per UTF-16 unit, which is exact for ASCII. The pointer is taken
    // after the resize because resizing may move the buffer.
    out.resize(start + s.size());
    char *dst = out.data() + start;
    bool plain = true;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // From 0x7f on the slow path takes over, since a non-ASCII character needs more than one
        // byte in UTF-8.
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
            plain = false;
            break;
        }
        *dst++ = char(u);
    }
    if (plain) {
        out += '"';
        return;
    }
    // Drops the partly filled room and starts over just behind the opening quote.
    out.resize(start);
    const QByteArray utf8 = s.toUtf8();
    // `run` marks the first byte not yet copied; unescaped stretches are appended in one go. For
    // a"b the loop appends a and then \", and the append after the loop adds b. Scanning bytes is
    // enough, because the bytes of a multi-byte UTF-8 character are 0x80 or higher and so never
    // look like a quote, backslash or control character.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *p = run; p != end; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    // Copies what follows the last escape, or the whole text if nothing was escaped.
    out.append(run, end - run);
    out += '"';
}

void appendIndent(QByteArray &out, int depth)
{
    out.append(qsizetype(depth) * 2, ' ');
}

} // namespace

namespace {

// The file's date form, YYYY-MM-DDTHH:MM:SSZ, written by hand (QDateTime's
// formatting was most of the cost of a save); false for years it cannot hold.
bool dateChars(const QDateTime &date, char (&text)[20])
{
    // An invalid date is written as 1970-01-01T00:00:00Z. Others are converted first, so 14:30 at
    // UTC+2 is stored as 12:30Z.
    const QDateTime utc = date.isValid() ? date.toUTC() : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDate day = utc.date();
    const QTime time = utc.time();
    // The year has exactly four places, and parseDate() accepts no other width.
    if (day.year() < 1 || day.year() > 9999)
        return false;
    // Fills the places from the right and pads with zeros: put(5, 7, 2) writes '7' at 6, then '0'
    // at 5. Higher digits that do not fit would be cut off, which is why the year is checked
    // first.
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, day.year(), 4);
    text[4] = '-';
    put(5, day.month(), 2);
    text[7] = '-';
    put(8, day.day(), 2);
    text[10] = 'T';
    put(11, time.hour(), 2);
    text[13] = ':';
    put(14, time.minute(), 2);
    text[16] = ':';
    put(17, time.second(), 2);
    text[19] = 'Z';
    return true;
}

// The 36 upper-case characters of a UUID.
void uuidChars(const QUuid &id, char (&text)[36])
{
    static const char hex[] = "0123456789ABCDEF";
    // The sixteen bytes come in the order in which the text shows them, so no regrouping is
    // needed. Hyphens before bytes 4, 6, 8 and 10 give the groups 8-4-4-4-12, and 32 digits with 4
    // hyphens fill the array exactly.
    const QByteArray bytes = id.toRfc4122();
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[at++] = hex[b >> 4];
        text[at++] = hex[b & 0xf];
    }
}

} // namespace

QString uuidText(const QUuid &id)
{
    char text[36];
    uuidChars(id, text);
    // The array has no terminating zero, so the length must be passed along.
    return QString::fromLatin1(text, sizeof text);
}

QString dateText(const QDateTime &date)
{
    char text[20];
    if (dateChars(date, text))
        return QString::fromLatin1(text, sizeof text);
    // Years outside 1 to 9999 do not fit the fixed array and are left to Qt's formatting, with the
    // same replacement for an invalid date.
    const QDateTime utc = date.isValid() ? date.toUTC() : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

namespace {

// Each record's members in one place, in the sorted order of their keys (the
// file's order), for both forms: the JSON object and the file's bytes.
template <class Sink> void describe(const Idea &idea, Sink &s)
{
    // ByteSink writes in the order of these calls, so a new member must go in at its sorted place.
    // QJsonObject sorts its keys itself and would not show a mistake.
    s.text("agent", rawValue(idea.agent));
    s.text("branch", idea.branch);
    s.text("copyPath", idea.copyPath);
    s.date("createdAt", idea.createdAt);
    s.uuid("id", idea.id);
    s.boolean("inPlace", idea.inPlace);
    s.boolean("locksResult", idea.locksResult);
    // The sinks' date() takes a plain QDateTime, so absence is tested here. Optional texts and
    // Booleans are left out by the sinks themselves.
    if (idea.pinnedAt)
        s.date("pinnedAt", *idea.pinnedAt);
    s.boolean("remoteControl", idea.remoteControl);
    s.text("result", idea.result);
    s.text("sessionID", idea.sessionID);
    s.text("slug", idea.slug);
    s.text("task", idea.task);
    s.text("title", idea.title);
}

template <class Sink> void describe(const Project &project, Sink &s)
{
    s.date("addedAt", project.addedAt);
    s.text("baseBranch", project.baseBranch);
    s.text("hue", project.hue);
    s.uuid("id", project.id);
    // Leads to describe() for each idea, through toJson() in one sink and through
    // ByteSink::write() in the other.
    s.array("ideas", project.ideas);
    s.text("kind", rawValue(project.kind));
    s.text("name", project.name);
    s.text("path", project.path);
}

template <class Sink> void describe(const ClosedIdea &closed, Sink &s)
{
    s.date("closedAt", closed.closedAt);
    s.object("idea", closed.idea);
    s.uuid("projectID", closed.projectID);
    s.text("trashedPath", closed.trashedPath);
}

// Builds the JSON object of a record.
struct ObjectSink {
    QJsonObject o;

    // Uses the same text helpers as the file, so both forms hold equal date and UUID strings.
    void date(const char *key, const QDateTime &v) { text(key, dateText(v)); }
    void uuid(const char *key, const QUuid &v) { text(key, uuidText(v)); }
    void text(const char *key, const QString &v) { o.insert(QLatin1String(key), v); }
    // An empty optional leaves the key out altogether instead of storing null; the readers accept
    // either.
    void text(const char *key, const std::optional<QString> &v)
    {
        if (v)
            text(key, *v);
    }
    void boolean(const char *key, const std::optional<bool> &v)
    {
        if (v)
            o.insert(QLatin1String(key), *v);
    }
    template <class Record> void object(const char *key, const Record &record) { o.insert(QLatin1String(key), toJson(record)); }
    template <class Record> void array(const char *key, const std::vector<Record> &records)
    {
        QJsonArray a;
        for (const Record &record : records)
            a.append(toJson(record));
        o.insert(QLatin1String(key), a);
    }
};

// Writes a record straight into the file's layout: two spaces a level,
// " : " between key and value, "[]" for an empty array.
class ByteSink {
public:
    // `depth` is the level of the record's own braces; its members are indented one level more.
    // The buffer is held by reference and must outlive the sink.
    ByteSink(QByteArray &out, int depth) : m_out(out), m_depth(depth) {}

    // Starts at the current position: the caller has already written the indent or the key. A new
    // sink for each record makes its first member start without a comma.
    template <class Record> static void write(QByteArray &out, const Record &record, int depth)
    {
        ByteSink sink(out, depth);
        out += "{\n";
        describe(record, sink);
        out += '\n';
        appendIndent(out, depth);
        out += '}';
    }
    // `depth` is the level of the line that holds the opening bracket. For the projects this is 1:
    // their braces stand at 4 spaces, their keys at 6, and the braces of their ideas at 8.
    template <class Record> static void writeArray(QByteArray &out, const std::vector<Record> &records, int depth)
    {
        if (records.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < records.size(); ++i) {
            appendIndent(out, depth + 1);
            write(out, records[i], depth + 1);
            out += i + 1 < records.size() ? ",\n" : "\n";
        }
        appendIndent(out, depth);
        out += ']';
    }

    void text(const char *key, const QString &v)
    {
        // this-> is required, because the parameter of the same name hides the method.
        this->key(key);
        appendString(m_out, v);
    }
    void text(const char *key, const std::optional<QString> &v)
    {
        if (v)
            text(key, *v);
    }
    void date(const char *key, const QDateTime &v)
    {
        char chars[20];
        // A date that does not fit the fixed form goes through text(), which writes the key
        // itself; key() must therefore not have run yet.
        if (!dateChars(v, chars))
            return text(key, dateText(v));
        this->key(key);
        m_out += '"';
        // Digits, hyphens, colons, T and Z need no escaping, so the characters bypass
        // appendString().
        m_out.append(chars, sizeof chars);
        m_out += '"';
    }
    void uuid(const char *key, const QUuid &v)
    {
        char chars[36];
        uuidChars(v, chars);
        this->key(key);
        m_out += '"';
        m_out.append(chars, sizeof chars);
        m_out += '"';
    }
    void boolean(const char *key, const std::optional<bool> &v)
    {
        // Has to return before key() runs, or a key without a value would stand in the file.
        if (!v)
            return;
        this->key(key);
        m_out += *v ? "true" : "false";
    }
    template <class Record> void object(const char *key, const Record &record)
    {
        this->key(key);
        write(m_out, record, m_depth + 1);
    }
    template <class Record> void array(const char *key, const std::vector<Record> &records)
    {
        this->key(key);
        writeArray(m_out, records, m_depth + 1);
    }

private:
    void key(const char *name)
    {
        // The separator goes before a member, not after it, because optional members may be left
        // out and a member cannot tell whether another follows.
        if (!m_first)
            m_out += ",\n";
        m_first = false;
        appendIndent(m_out, m_depth + 1);
        m_out += '"';
        // Written without escaping, so keys must be plain literals like those in describe().
        m_out += name;
        m_out += "\" : ";
    }

    QByteArray &m_out;
    int m_depth;
    bool m_first = true;
};

template <class Record> QJsonObject objectOf(const Record &record)
{
    ObjectSink sink;
    describe(record, sink);
    return sink.o;
}

} // namespace

// ObjectSink calls these overloads again for nested records: a project's object asks for one per
// idea, a closed idea's for its idea.
QJsonObject toJson(const Idea &idea) { return objectOf(idea); }
QJsonObject toJson(const Project &project) { return objectOf(project); }
QJsonObject toJson(const ClosedIdea &closed) { return objectOf(closed); }

// ----------------------------------------------------------------- reading

using json::Read;

namespace {
template <class E> Read<E> enumeration(const QJsonObject &o, const QString &key, const QString &path)
{
    LINDRIC_TRY(raw, json::string(o, key, path));
    // An unknown word fails the read instead of falling back to a default, and the message quotes
    // it.
    if (auto e = fromRaw<E>(raw))
        return *e;
    return std::unexpected(json::invalid(json::member(path, key),
                                         QStringLiteral("has the unknown value “%1”").arg(raw)));
}

} // namespace

Read<Idea> ideaFromJson(const QJsonValue &value, const QString &path)
{
    // The first failing member decides the error that is returned. Keys not named here are
    // ignored, and a later save does not write them.
    LINDRIC_TRY(o, json::object(value, path));
    LINDRIC_TRY(agent, enumeration<AgentKind>(o, QStringLiteral("agent"), path));
    LINDRIC_TRY(branch, json::optionalString(o, QStringLiteral("branch"), path));
    LINDRIC_TRY(copyPath, json::string(o, QStringLiteral("copyPath"), path));
    LINDRIC_TRY(createdAt, json::date(o, QStringLiteral("createdAt"), path));
    LINDRIC_TRY(id, json::uuid(o, QStringLiteral("id"), path));
    LINDRIC_TRY(inPlace, json::optionalBool(o, QStringLiteral("inPlace"), path));
    LINDRIC_TRY(locksResult, json::optionalBool(o, QStringLiteral("locksResult"), path));
    LINDRIC_TRY(pinnedAt, json::optionalDate(o, QStringLiteral("pinnedAt"), path));
    LINDRIC_TRY(remoteControl, json::optionalBool(o, QStringLiteral("remoteControl"), path));
    LINDRIC_TRY(result, json::optionalString(o, QStringLiteral("result"), path));
    LINDRIC_TRY(sessionID, json::optionalString(o, QStringLiteral("sessionID"), path));
    LINDRIC_TRY(slug, json::string(o, QStringLiteral("slug"), path));
    LINDRIC_TRY(task, json::string(o, QStringLiteral("task"), path));
    LINDRIC_TRY(title, json::string(o, QStringLiteral("title"), path));
    // Designated initialisers must follow the order in which Idea declares its members, which
    // differs from the sorted order of reading above.
    return Idea{.id = id, .title = title, .task = task, .agent = agent, .slug = slug,
                .copyPath = copyPath, .branch = branch, .sessionID = sessionID, .result = result,
                .locksResult = locksResult, .pinnedAt = pinnedAt, .remoteControl = remoteControl,
                .inPlace = inPlace, .createdAt = createdAt};
}

Read<Project> projectFromJson(const QJsonValue &value, const QString &path)
{
    LINDRIC_TRY(o, json::object(value, path));
    LINDRIC_TRY(addedAt, json::date(o, QStringLiteral("addedAt"), path));
    LINDRIC_TRY(baseBranch, json::optionalString(o, QStringLiteral("baseBranch"), path));
    LINDRIC_TRY(hue, json::string(o, QStringLiteral("hue"), path));
    LINDRIC_TRY(id, json::uuid(o, QStringLiteral("id"), path));
    LINDRIC_TRY(ideaValues, json::array(o, QStringLiteral("ideas"), path));
    std::vector<Idea> ideas;
    ideas.reserve(ideaValues.size());
    // Built once for the loop. With path "projects[0]" the third idea is read as
    // "projects[0].ideas[2]", and a fault in its agent is reported as
    // "projects[0].ideas[2].agent".
    const QString ideasPath = json::member(path, QStringLiteral("ideas"));
    for (qsizetype i = 0; i < ideaValues.size(); ++i) {
        LINDRIC_TRY(idea, ideaFromJson(ideaValues.at(i), json::element(ideasPath, i)));
        ideas.push_back(std::move(idea));
    }
    LINDRIC_TRY(kind, enumeration<ProjectKind>(o, QStringLiteral("kind"), path));
    LINDRIC_TRY(name, json::string(o, QStringLiteral("name"), path));
    // Named projectPath because `path` is already the place in the document, not the project's
    // folder.
    LINDRIC_TRY(projectPath, json::string(o, QStringLiteral("path"), path));
    return Project{.id = id, .name = name, .path = projectPath, .kind = kind, .hue = hue,
                   .baseBranch = baseBranch, .ideas = std::move(ideas), .addedAt = addedAt};
}

Read<ClosedIdea> closedIdeaFromJson(const QJsonValue &value, const QString &path)
{
    LINDRIC_TRY(o, json::object(value, path));
    LINDRIC_TRY(closedAt, json::date(o, QStringLiteral("closedAt"), path));
    // ideaFromJson() takes a value rather than a key, so without this test an absent idea would be
    // reported as having the wrong type instead of as missing.
    if (!json::has(o, QStringLiteral("idea")))
        return std::unexpected(json::missing(json::member(path, QStringLiteral("idea"))));
    LINDRIC_TRY(idea, ideaFromJson(o.value(QStringLiteral("idea")), json::member(path, QStringLiteral("idea"))));
    LINDRIC_TRY(projectID, json::uuid(o, QStringLiteral("projectID"), path));
    LINDRIC_TRY(trashedPath, json::optionalString(o, QStringLiteral("trashedPath"), path));
    return ClosedIdea{.idea = std::move(idea), .projectID = projectID, .trashedPath = trashedPath,
                      .closedAt = closedAt};
}

namespace {

Read<LibraryFile> readLibrary(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(DecodingError{
            {}, QStringLiteral("The file isn't valid JSON (%1 at byte %2).")
                    .arg(parseError.errorString()).arg(parseError.offset)});
    // Valid JSON can also be an array at the top, which has no members to read.
    if (!document.isObject())
        return std::unexpected(DecodingError{{}, QStringLiteral("The file doesn't hold a JSON object.")});
    const QJsonObject root = document.object();

    std::vector<ClosedIdea> closed;
    // A file without "closed", or with null there, has no closed ideas; "projects" and
    // "schemaVersion" are required.
    if (json::has(root, QStringLiteral("closed"))) {
        LINDRIC_TRY(values, json::array(root, QStringLiteral("closed"), {}));
        closed.reserve(values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            LINDRIC_TRY(c, closedIdeaFromJson(values.at(i), json::element(QStringLiteral("closed"), i)));
            closed.push_back(std::move(c));
        }
    }
    LINDRIC_TRY(projectValues, json::array(root, QStringLiteral("projects"), {}));
    std::vector<Project> projects;
    projects.reserve(projectValues.size());
    for (qsizetype i = 0; i < projectValues.size(); ++i) {
        // The macro returns from readLibrary() on failure, so one bad record fails the whole file
        // and no partial library comes out.
        LINDRIC_TRY(p, projectFromJson(projectValues.at(i), json::element(QStringLiteral("projects"), i)));
        projects.push_back(std::move(p));
    }
    LINDRIC_TRY(version, json::integer(root, QStringLiteral("schemaVersion"), {}));
    // integer() allows values up to 9e15, beyond what int holds. 3000000000 is refused here
    // instead of being changed by the cast below.
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
        return std::unexpected(json::invalid(QStringLiteral("schemaVersion"),
                                             QStringLiteral("is out of range (%1)").arg(version)));
    return LibraryFile{int(version), std::move(projects), std::move(closed)};
}

} // namespace

QByteArray LibraryFile::encoded() const
{
    QByteArray out;
    // Counts closed ideas, projects and open ideas for a size estimate that saves regrowing the
    // buffer. One closed idea and two projects with three ideas each make 9, so 1024 + 9 * 768 =
    // 7936 bytes are reserved. Longer content still fits, as the buffer grows when needed.
    qsizetype ideas = qsizetype(closed.size());
    for (const Project &project : projects)
        ideas += qsizetype(project.ideas.size()) + 1;
    out.reserve(1024 + ideas * 768);
    // The top level is written by hand, with its keys in sorted order like those of the records.
    // Depth 1 lines the closing brackets up with the two-space keys.
    out += "{\n  \"closed\" : ";
    ByteSink::writeArray(out, closed, 1);
    out += ",\n  \"projects\" : ";
    ByteSink::writeArray(out, projects, 1);
    out += ",\n  \"schemaVersion\" : ";
    out += QByteArray::number(schemaVersion);
    out += "\n}\n";
    return out;
}

std::expected<LibraryFile, LibraryFile::ReadError> LibraryFile::decode(const QByteArray &bytes)
{
    auto file = readLibrary(bytes);
    if (!file)
        return std::unexpected(ReadError(file.error()));
    // Files of the current or a lower version pass; a higher one is refused with both numbers for
    // the message.
    if (file->schemaVersion > currentSchemaVersion)
        return std::unexpected(ReadError(NewerSchema{file->schemaVersion, currentSchemaVersion}));
    // The two functions have different error types, so the value is moved out rather than
    // returning `file` itself.
    return std::move(*file);
}

std::expected<void, LibraryFile::WriteError> LibraryFile::write(const QString &file) const
{
    // Made absolute so that the folder, the temporary file and the target are all derived from the
    // same full path.
    const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString folder = QFileInfo(target).path();
    // The error carries its own path, which is passed on in place of `folder`; `true` selects the
    // wording about creating a folder.
    if (auto made = makePrivateFolders(folder); !made)
        return std::unexpected(WriteError{made.error().path, made.error().code, true});

    const QByteArray bytes = encoded();
    // For library.json this is ".library.json.XXXXXX" in the same folder, because rename() cannot
    // cross file systems. mkostemp() replaces the X characters in this buffer, which from then on
    // holds the real name.
    QByteArray temp = QFile::encodeName(folder + u'/' + u'.' + QFileInfo(target).fileName()
                                        + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return std::unexpected(WriteError{target, errno, false});
    // Takes the code as an argument so that errno is read before close() and unlink() can change
    // it.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    };
    // write() may take fewer bytes than offered. If 4096 of 10000 are taken, the next call offers
    // the remaining 5904 from there; a call interrupted by a signal is simply repeated.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += n;
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the
    // target's name on a file without its content.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Does not use fail(), which would close the descriptor again. Linux releases it even when
    // close() reports an error, and by then another thread may have been given the same number.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    }
    // Replaces the target in one step, so a reader finds either the old file or the new one whole.
    // Up to here the old file is untouched.
    if (::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures from here on are not reported, because the new file is already in place under its
    // name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace lindric
