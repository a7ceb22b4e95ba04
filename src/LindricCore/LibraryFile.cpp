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
    return std::visit([](const auto &e) { return e.description(); }, m_value);
}

QString LibraryFile::WriteError::description() const
{
    const QString why = QString::fromLocal8Bit(std::strerror(code));
    if (creatingFolder)
        return QStringLiteral("The folder “%1” couldn't be created: %2.").arg(path, why);
    return QStringLiteral("The file “%1” couldn't be written: %2.").arg(path, why);
}

// ----------------------------------------------------------------- writing

namespace {

// A JSON writer for the file's one layout: members sorted by key, two spaces a
// level, " : " between key and value, "/" unescaped, "[]" for an empty array.
class Writer {
public:
    QByteArray out;

    void string(const QString &s)
    {
        out += '"';
        const QByteArray utf8 = s.toUtf8();
        for (char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (u < 0x20)
                    out += "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
                else
                    out += c;
            }
        }
        out += '"';
    }

    void value(const QJsonValue &v, int depth)
    {
        switch (v.type()) {
        case QJsonValue::Bool: out += v.toBool() ? "true" : "false"; break;
        case QJsonValue::Double: out += QByteArray::number(v.toInteger()); break;
        case QJsonValue::String: string(v.toString()); break;
        case QJsonValue::Array: array(v.toArray(), depth); break;
        case QJsonValue::Object: object(v.toObject(), depth); break;
        case QJsonValue::Null:
        case QJsonValue::Undefined: out += "null"; break;
        }
    }

    void object(const QJsonObject &o, int depth)
    {
        if (o.isEmpty()) {
            out += "{}";
            return;
        }
        QStringList keys = o.keys();
        keys.sort();
        out += "{\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            indent(depth + 1);
            string(keys[i]);
            out += " : ";
            value(o.value(keys[i]), depth + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += '}';
    }

    void array(const QJsonArray &a, int depth)
    {
        if (a.isEmpty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < a.size(); ++i) {
            indent(depth + 1);
            value(a.at(i), depth + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += ']';
    }

private:
    void indent(int depth) { out += QByteArray(depth * 2, ' '); }
};

} // namespace

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString dateText(const QDateTime &date)
{
    const QDateTime utc = date.isValid() ? date.toUTC() : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

namespace {
template <class T> void putOptional(QJsonObject &o, const QString &key, const std::optional<T> &v)
{
    if (v)
        o.insert(key, *v);
}

} // namespace

QJsonObject toJson(const Idea &idea)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(idea.id));
    o.insert(QStringLiteral("title"), idea.title);
    o.insert(QStringLiteral("task"), idea.task);
    o.insert(QStringLiteral("agent"), rawValue(idea.agent));
    o.insert(QStringLiteral("slug"), idea.slug);
    o.insert(QStringLiteral("copyPath"), idea.copyPath);
    putOptional(o, QStringLiteral("branch"), idea.branch);
    putOptional(o, QStringLiteral("sessionID"), idea.sessionID);
    putOptional(o, QStringLiteral("result"), idea.result);
    putOptional(o, QStringLiteral("locksResult"), idea.locksResult);
    if (idea.pinnedAt)
        o.insert(QStringLiteral("pinnedAt"), dateText(*idea.pinnedAt));
    putOptional(o, QStringLiteral("remoteControl"), idea.remoteControl);
    putOptional(o, QStringLiteral("inPlace"), idea.inPlace);
    o.insert(QStringLiteral("createdAt"), dateText(idea.createdAt));
    return o;
}

QJsonObject toJson(const Project &project)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(project.id));
    o.insert(QStringLiteral("name"), project.name);
    o.insert(QStringLiteral("path"), project.path);
    o.insert(QStringLiteral("kind"), rawValue(project.kind));
    o.insert(QStringLiteral("hue"), project.hue);
    putOptional(o, QStringLiteral("baseBranch"), project.baseBranch);
    QJsonArray ideas;
    for (const Idea &idea : project.ideas)
        ideas.append(toJson(idea));
    o.insert(QStringLiteral("ideas"), ideas);
    o.insert(QStringLiteral("addedAt"), dateText(project.addedAt));
    return o;
}

QJsonObject toJson(const ClosedIdea &closed)
{
    QJsonObject o;
    o.insert(QStringLiteral("idea"), toJson(closed.idea));
    o.insert(QStringLiteral("projectID"), uuidText(closed.projectID));
    putOptional(o, QStringLiteral("trashedPath"), closed.trashedPath);
    o.insert(QStringLiteral("closedAt"), dateText(closed.closedAt));
    return o;
}

// ----------------------------------------------------------------- reading

using json::Read;

namespace {
template <class E> Read<E> enumeration(const QJsonObject &o, const QString &key, const QString &path)
{
    LINDRIC_TRY(raw, json::string(o, key, path));
    if (auto e = fromRaw<E>(raw))
        return *e;
    return std::unexpected(json::invalid(json::member(path, key),
                                         QStringLiteral("has the unknown value “%1”").arg(raw)));
}

} // namespace

Read<Idea> ideaFromJson(const QJsonValue &value, const QString &path)
{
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
    const QString ideasPath = json::member(path, QStringLiteral("ideas"));
    for (qsizetype i = 0; i < ideaValues.size(); ++i) {
        LINDRIC_TRY(idea, ideaFromJson(ideaValues.at(i), json::element(ideasPath, i)));
        ideas.push_back(std::move(idea));
    }
    LINDRIC_TRY(kind, enumeration<ProjectKind>(o, QStringLiteral("kind"), path));
    LINDRIC_TRY(name, json::string(o, QStringLiteral("name"), path));
    LINDRIC_TRY(projectPath, json::string(o, QStringLiteral("path"), path));
    return Project{.id = id, .name = name, .path = projectPath, .kind = kind, .hue = hue,
                   .baseBranch = baseBranch, .ideas = std::move(ideas), .addedAt = addedAt};
}

Read<ClosedIdea> closedIdeaFromJson(const QJsonValue &value, const QString &path)
{
    LINDRIC_TRY(o, json::object(value, path));
    LINDRIC_TRY(closedAt, json::date(o, QStringLiteral("closedAt"), path));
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
    if (!document.isObject())
        return std::unexpected(DecodingError{{}, QStringLiteral("The file doesn't hold a JSON object.")});
    const QJsonObject root = document.object();

    std::vector<ClosedIdea> closed;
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
        LINDRIC_TRY(p, projectFromJson(projectValues.at(i), json::element(QStringLiteral("projects"), i)));
        projects.push_back(std::move(p));
    }
    LINDRIC_TRY(version, json::integer(root, QStringLiteral("schemaVersion"), {}));
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
        return std::unexpected(json::invalid(QStringLiteral("schemaVersion"),
                                             QStringLiteral("is out of range (%1)").arg(version)));
    return LibraryFile{int(version), std::move(projects), std::move(closed)};
}

} // namespace

QByteArray LibraryFile::encoded() const
{
    QJsonArray projectArray;
    for (const Project &p : projects)
        projectArray.append(toJson(p));
    QJsonArray closedArray;
    for (const ClosedIdea &c : closed)
        closedArray.append(toJson(c));
    QJsonObject root;
    root.insert(QStringLiteral("closed"), closedArray);
    root.insert(QStringLiteral("projects"), projectArray);
    root.insert(QStringLiteral("schemaVersion"), schemaVersion);
    Writer writer;
    writer.object(root, 0);
    writer.out += '\n';
    return writer.out;
}

std::expected<LibraryFile, LibraryFile::ReadError> LibraryFile::decode(const QByteArray &bytes)
{
    auto file = readLibrary(bytes);
    if (!file)
        return std::unexpected(ReadError(file.error()));
    if (file->schemaVersion > currentSchemaVersion)
        return std::unexpected(ReadError(NewerSchema{file->schemaVersion, currentSchemaVersion}));
    return std::move(*file);
}

std::expected<void, LibraryFile::WriteError> LibraryFile::write(const QString &file) const
{
    const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString folder = QFileInfo(target).path();
    if (auto made = makePrivateFolders(folder); !made)
        return std::unexpected(WriteError{made.error().path, made.error().code, true});

    const QByteArray bytes = encoded();
    QByteArray temp = QFile::encodeName(folder + u'/' + u'.' + QFileInfo(target).fileName()
                                        + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return std::unexpected(WriteError{target, errno, false});
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += n;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    }
    if (::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return std::unexpected(WriteError{target, code, false});
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace lindric
