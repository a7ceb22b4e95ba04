#include "AgentKit/Claude/ClaudeTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

namespace lindric::ClaudeTrust {

namespace {

// What identifies one version of the configuration file.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat &info)
{
    return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A file changed this recently may be written again within the same tick of the
// file system's coarse clock, keeping its stamp; its contents are not kept.
constexpr qint64 settledNanoseconds = 100'000'000;

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool isSettled(const Stamp &stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now) - nanoseconds(stamp.modified) > settledNanoseconds;
}

// The folders the file marks as trusted. Claude Code's file grows to megabytes
// and every Claude launch asks, so the last file read is kept while its stamp
// stays the same.
struct TrustTable {
    QString config;
    Stamp stamp;
    QSet<QString> trusted;
};

// Reads the trusted folders out of the configuration text without building
// its values: the file holds megabytes of prompt history nobody here needs,
// so everything but the projects' trust flags is only checked and skipped.
// The whole text must be one valid JSON object; anything else reads as none.
class TrustScanner {
public:
    explicit TrustScanner(const QByteArray &text) : m_at(text.constData()), m_end(text.constData() + text.size()) {}

    std::optional<QSet<QString>> trustedFolders()
    {
        std::optional<QSet<QString>> trusted;
        const bool read = members(0, [&](const QString &key) {
            if (key != QLatin1String("projects"))
                return value(1);
            // As with any JSON object, a repeated key's last value counts.
            trusted.reset();
            if (peek() != '{')
                return value(1);
            QSet<QString> found;
            if (!members(1, [&](const QString &folder) { return project(folder, found); }))
                return false;
            trusted = std::move(found);
            return true;
        });
        space();
        if (!read || m_at != m_end)
            return std::nullopt;
        return trusted;
    }

private:
    // Deeper nesting than any real file has is refused, not followed down the stack.
    static constexpr int maxDepth = 512;

    char peek()
    {
        space();
        return m_at < m_end ? *m_at : '\0';
    }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }
    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // One project entry: trusted when its own hasTrustDialogAccepted is true.
    bool project(const QString &folder, QSet<QString> &found)
    {
        if (peek() != '{')
            return value(2);
        bool accepted = false;
        const bool read = members(2, [&](const QString &key) {
            if (key != QLatin1String("hasTrustDialogAccepted"))
                return value(3);
            accepted = peek() == 't';
            return value(3);
        });
        if (read && accepted)
            found.insert(folder);
        return read;
    }

    // An object whose keys are decoded and whose values `member` reads.
    template <typename Member>
    bool members(int depth, Member member)
    {
        if (depth > maxDepth || !take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            QString key;
            if (peek() != '"' || !string(&key) || !take(':') || !member(key))
                return false;
        } while (take(','));
        return take('}');
    }

    bool value(int depth)
    {
        if (depth > maxDepth)
            return false;
        switch (peek()) {
        case '{':
            ++m_at;
            if (take('}'))
                return true;
            do {
                if (peek() != '"' || !string(nullptr) || !take(':') || !value(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        case '[':
            ++m_at;
            if (take(']'))
                return true;
            do {
                if (!value(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        case '"':
            return string(nullptr);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool word(std::string_view text)
    {
        if (m_end - m_at < qsizetype(text.size()) || std::string_view(m_at, text.size()) != text)
            return false;
        m_at += text.size();
        return true;
    }

    bool digits()
    {
        const char *start = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at > start;
    }

    bool number()
    {
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        if (m_at < m_end && *m_at == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u".
    bool unit(char16_t &out)
    {
        if (m_end - m_at < 4)
            return false;
        int code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_at[i]);
            if (digit < 0)
                return false;
            code = code * 16 + digit;
        }
        m_at += 4;
        out = char16_t(code);
        return true;
    }

    // A string at the opening quote; decoded into `out` when it is given.
    bool string(QString *out)
    {
        ++m_at;
        QByteArray raw;
        while (m_at < m_end) {
            if (!out) {
                // Skipped strings (most of the file): straight to the next quote,
                // escape or control character.
                while (m_at < m_end && static_cast<unsigned char>(*m_at) >= 0x20 && *m_at != '"' && *m_at != '\\')
                    ++m_at;
                if (m_at >= m_end)
                    return false;
            }
            const char c = *m_at++;
            if (c == '"') {
                if (out)
                    out->append(QString::fromUtf8(raw));
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                if (out)
                    raw.append(c);
                continue;
            }
            if (m_at >= m_end)
                return false;
            const char escaped = *m_at++;
            char plain = 0;
            switch (escaped) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                char16_t code = 0;
                if (!unit(code))
                    return false;
                if (out) {
                    out->append(QString::fromUtf8(raw));
                    raw.clear();
                    out->append(QChar(code));
                }
                continue;
            }
            default:
                return false;
            }
            if (out)
                raw.append(plain);
        }
        return false;
    }

    const char *m_at;
    const char *m_end;
};

std::optional<QSet<QString>> trustedFolders(const QString &config)
{
    static std::mutex mutex;
    static std::optional<TrustTable> cached;

    QFile file(config);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    struct stat info {};
    if (fstat(file.handle(), &info) != 0)
        return std::nullopt;
    const Stamp stamp = stampOf(info);
    {
        const std::lock_guard lock(mutex);
        if (cached && cached->config == config && cached->stamp == stamp)
            return cached->trusted;
    }

    const QByteArray text = file.readAll();
    std::optional<QSet<QString>> read = TrustScanner(text).trustedFolders();
    if (!read)
        return std::nullopt;
    QSet<QString> trusted = std::move(*read);
    if (isSettled(stamp)) {
        const std::lock_guard lock(mutex);
        cached = TrustTable{config, stamp, trusted};
    }
    return trusted;
}

// Whether `folder` (clean and absolute) or one of its ancestors is in `trusted`.
bool isTrustedWalkingUp(const QSet<QString> &trusted, QString folder)
{
    while (true) {
        if (trusted.contains(folder))
            return true;
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash < 0)
            return false;
        const QString parent = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        if (parent == folder)
            return false;
        folder = parent;
    }
}

// `folder` (clean and absolute) with every link resolved: the nearest folder
// on the way up that exists, resolved, with the part below it that does not
// exist yet kept as written.
QString physicalPath(const QString &folder)
{
    QString existing = folder;
    QString rest;
    while (true) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty())
            return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return folder;
        rest.prepend(existing.mid(slash));
        existing = existing.left(slash);
    }
}

} // namespace

QString configFile()
{
    static const QString file = QDir::homePath() + QStringLiteral("/.claude.json");
    return file;
}

bool isTrusted(const QString &path, const QString &config)
{
    const std::optional<QSet<QString>> trusted = trustedFolders(config);
    if (!trusted)
        return false;

    // cleanPath removes ".", ".." and any trailing "/" (but keeps "/" itself).
    const QString written =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (isTrustedWalkingUp(*trusted, written))
        return true;
    // Claude Code records the folder it runs in by its physical path, so a
    // folder reached through a symbolic link (a linked home, say) is trusted
    // under the path the links lead to.
    const QString physical = physicalPath(written);
    return physical != written && isTrustedWalkingUp(*trusted, physical);
}

} // namespace lindric::ClaudeTrust
