/*
 * Turns moments of a video into PNG files, either a single frame or a contact sheet of evenly
 * spaced frames labelled with their times. The saving functions open a VideoReader, fetch pictures
 * from it, build the file name from the video's base name and pass the result to write(). Both
 * write() and folder() store their files through writeReplacing(), which reaches the directory
 * with openFolder() and renames a finished temporary file into place. The frames folder has to
 * exist before a save, since only folder() creates it. Failures travel up as an Error, and nothing
 * is kept between calls.
 */
#include "FrameGrabber.h"

#include "VideoReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric::FrameGrabber {
namespace {

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString quoted(const QString& path)
{
    return u'\u201C' + QFileInfo(path).fileName() + u'\u201D';
}

// Makes one folder level, refusing a link in its place.
Result<void> makeFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // A second pass is needed when something else creates the path between lstat() and mkdir():
    // mkdir() then fails with EEXIST, and the next lstat() decides whether the newcomer is a
    // folder, a link or something else.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return std::unexpected(Error{Error::Code::link, path, {}});
            if (!S_ISDIR(info.st_mode))
                return std::unexpected(Error{Error::Code::fileSystem, path, systemReason(ENOTDIR)});
            return {};
        }
        if (errno != ENOENT)
            return std::unexpected(Error{Error::Code::fileSystem, path, systemReason(errno)});
        if (::mkdir(native.constData(), 0755) == 0)
            return {};
        if (errno != EEXIST)
            return std::unexpected(Error{Error::Code::fileSystem, path, systemReason(errno)});
    }
    return std::unexpected(Error{Error::Code::fileSystem, path, systemReason(EEXIST)});
}

// A dangling link counts as existing, because lstat() looks at the link itself. Any lstat()
// failure, not just a missing file, gives false.
bool existsWithoutFollowing(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Tells openFolder() why a level did not open, since the error from openat() alone does not say
// reliably that a link was the cause.
bool isLink(int parent, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// A descriptor of `folder`, whose last `checked` levels are opened one by one
// without following links: what was checked to be a folder is what is written
// into, even when an agent in the idea's folder swaps one for a link after the
// check. The levels above are the idea's own folder and are taken as named.
Result<int> openFolder(const QString& folder, int checked, Error::Code code)
{
    QStringList levels;
    QString base = QDir::cleanPath(folder);
    // Splits the path into a base opened by name and the levels to be checked. With `checked` 2,
    // "/a/idea/.ostrel/frames" gives the base "/a/idea" and the levels ".ostrel" and "frames".
    for (int i = 0; i < checked && base != QLatin1String("/"); ++i) {
        levels.prepend(QFileInfo(base).fileName());
        base = QFileInfo(base).path();
    }
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error{code, folder, systemReason(errno)});
    QString reached = base;
    for (const QString& level : std::as_const(levels)) {
        reached += u'/' + level;
        const QByteArray name = QFile::encodeName(level);
        // Each level is looked up relative to the descriptor of the one above, so renaming or
        // replacing a parent that is already open cannot redirect the walk. O_NOFOLLOW makes a
        // link at this level fail.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because isLink() and close() may change errno before the error is
        // reported.
        const int error = errno;
        if (next < 0) {
            const bool link = isLink(fd, name);
            ::close(fd);
            if (link)
                return std::unexpected(Error{Error::Code::link, reached, {}});
            return std::unexpected(Error{code, reached, systemReason(error)});
        }
        ::close(fd);
        fd = next;
    }
    // The caller owns this descriptor and must close it; those of the levels above are already
    // closed.
    return fd;
}

// Writes bytes through a hidden temporary file in the same folder, renamed
// over `file` (a link at `file` is replaced, not followed). The folder is
// reached as openFolder() does with `checked` levels.
Result<void> writeReplacing(const QString& file, const std::function<bool(QIODevice&)>& fill, Error::Code code,
                            int checked)
{
    const QFileInfo info(file);
    const Result<int> folder = openFolder(info.path(), checked, code);
    if (!folder)
        return std::unexpected(folder.error());
    const int dir = *folder;
    const QByteArray name = QFile::encodeName(info.fileName());

    QByteArray temp;
    int fd = -1;
    // O_EXCL guarantees that the temporary file is a new one. Only a name collision is worth
    // another random name; any other error would repeat, so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(dir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(dir);
        return std::unexpected(Error{code, file, systemReason(error)});
    }

    QFile device;
    // DontCloseHandle leaves the descriptor open after device.close(), since fchmod() still needs
    // it. The flush brings buffered write errors to light before the rename, while the old file is
    // still in place.
    bool written = device.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && fill(device)
        && device.flush();
    const QString reason = written ? QString() : device.errorString();
    device.close();
    // The mode does not depend on the umask: readable by all, like a file saved by hand.
    written = written && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    int error = 0;
    // Both names are resolved in the directory opened above, so the rename stays within one file
    // system and swaps the new file in as one step. Readers see either the old file or the
    // complete new one.
    if (written && ::renameat(dir, temp.constData(), dir, name.constData()) != 0) {
        error = errno;
        written = false;
    }
    // After any failure the temporary file is removed, and whatever was at `file` stays untouched.
    if (!written)
        ::unlinkat(dir, temp.constData(), 0);
    ::close(dir);
    if (!written)
        return std::unexpected(Error{code, file, error ? systemReason(error) : reason});
    return {};
}

// Drops only the last suffix: "talk.v2.mp4" gives "talk.v2". Videos that differ only in that
// suffix share their output names.
QString baseName(const QString& video)
{
    return QFileInfo(video).completeBaseName();
}

} // namespace

QString rawValue(StampUse use)
{
    return use == StampUse::label ? QStringLiteral("label") : QStringLiteral("file");
}

std::optional<StampUse> stampUseFromRaw(const QString& raw)
{
    if (raw == QLatin1StringView("label"))
        return StampUse::label;
    if (raw == QLatin1StringView("file"))
        return StampUse::file;
    return std::nullopt;
}

// The reason appears in brackets when there is one; the messages for a link and for a wrong format
// leave it out.
QString Error::description() const
{
    const QString suffix = reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')';
    switch (code) {
    case Code::fileSystem:
        return QStringLiteral("The folder %1 couldn't be made%2.").arg(quoted(file), suffix);
    case Code::link:
        return QStringLiteral("%1 in the idea's folder is a symbolic link, so nothing is saved there.")
            .arg(quoted(file));
    case Code::media:
        return QStringLiteral("The video %1 couldn't be read%2.").arg(quoted(file), suffix);
    case Code::fileReadCorruptFile:
        return QStringLiteral("The file %1 couldn't be opened because it isn't in the correct format.")
            .arg(quoted(file));
    case Code::fileWriteUnknown:
        return QStringLiteral("The file %1 couldn't be saved%2.").arg(quoted(file), suffix);
    }
    return {};
}

// Fractions of a second are cut off, not rounded. 65.9 becomes "1:05" or "1m5s", and 3725 becomes
// "1:02:05" or "1h2m5s", the minutes being 62 - 60 * 1 = 2. The caller must pass a finite value
// that fits a long long.
QString stamp(double seconds, StampUse use)
{
    const long long s = static_cast<long long>(std::floor(seconds));
    const long long h = s / 3600, m = s / 60 - 60 * h, r = s % 60;
    if (use == StampUse::label) {
        if (s < 3600)
            return QString::asprintf("%lld:%02lld", m, r);
        return QString::asprintf("%lld:%02lld:%02lld", h, m, r);
    }
    if (s < 3600)
        return QStringLiteral("%1m%2s").arg(m).arg(r);
    return QStringLiteral("%1h%2m%3s").arg(h).arg(m).arg(r);
}

// ".ostrel" is made first because mkdir() creates one level at a time and "frames" lies inside it.
Result<QString> folder(const QString& ideaFolder)
{
    const QString dot = ideaFolder + QStringLiteral("/.ostrel");
    const QString frames = dot + QStringLiteral("/frames");
    if (auto made = makeFolder(dot); !made)
        return std::unexpected(made.error());
    if (auto made = makeFolder(frames); !made)
        return std::unexpected(made.error());
    const QString ignore = dot + QStringLiteral("/.gitignore");
    // An ignore file that is already there, even as a link, is left alone, so a user's own edits
    // survive. The "*" pattern covers everything in ".ostrel", including the ignore file itself.
    if (!existsWithoutFollowing(ignore)) {
        auto written = writeReplacing(ignore, [](QIODevice& d) { return d.write("*\n", 2) == 2; },
                                      Error::Code::fileSystem, 1);
        if (!written)
            return std::unexpected(written.error());
    }
    return frames;
}

Result<void> write(const QImage& image, const QString& file)
{
    if (image.isNull())
        return std::unexpected(Error{Error::Code::fileWriteUnknown, file, {}});
    // The count of 2 covers the frames folder and its parent. The ignore file above passes 1
    // because it lies directly in ".ostrel".
    return writeReplacing(file, [&](QIODevice& d) { return image.save(&d, "PNG"); }, Error::Code::fileWriteUnknown,
                          2);
}

Result<QImage> sheet(const QList<std::pair<QImage, double>>& frames)
{
    if (frames.isEmpty())
        return std::unexpected(Error{Error::Code::fileWriteUnknown, QStringLiteral("sheet.png"), {}});
    // The first frame sets the cell size for the whole sheet, so the frames are expected to be
    // equally large; the others are drawn at their own size, not scaled to fit.
    const int w = frames.first().first.width();
    const int h = frames.first().first.height();
    // Rounds up to whole rows. Six frames of 480 x 270 need (6 + 3) / 4 = 2 rows, which gives a
    // sheet of 4 * 488 + 8 = 1960 by 2 * 278 + 8 = 564 pixels, with 8 pixels around each cell.
    const int rows = int((frames.size() + 3) / 4);
    const int width = 4 * (w + 8) + 8;
    const int height = rows * (h + 8) + 8;
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return std::unexpected(Error{Error::Code::fileWriteUnknown, QStringLiteral("sheet.png"), {}});
    bitmap.fill(Qt::black);

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);

    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const auto& [image, seconds] = frames[i];
        const int column = int(i % 4), row = int(i / 4);
        const int x = 8 + column * (w + 8);
        const int cellBottom = (row + 1) * (h + 8); // from the top edge
        // Pictures stand on the bottom edge of their cell, so one lower than the first leaves its
        // gap at the top and the label plate still lies on the picture.
        painter.drawImage(QPoint(x, cellBottom - image.height()), image);

        const QString text = stamp(seconds, StampUse::label);
        const qreal tw = metrics.horizontalAdvance(text);
        const qreal th = metrics.height();
        // The plate sits 6 pixels in from the picture's left and bottom edges and leaves 6 pixels
        // beside the text and 2 above and below it.
        const QRectF plate(x + 6, cellBottom - 6 - (th + 4), tw + 12, th + 4);
        QPainterPath path;
        path.addRoundedRect(plate, 4, 4);
        painter.fillPath(path, QColor(0, 0, 0, 178));
        painter.setPen(Qt::white);
        // drawText() takes the baseline, so the font's descent is subtracted from the bottom of
        // the text.
        painter.drawText(QPointF(x + 12, cellBottom - 8 - metrics.descent()), text);
    }
    // Painting must end before the bitmap is moved into the result, as the painter is still in
    // scope then.
    painter.end();
    return bitmap;
}

Result<QString> saveFrameNow(const QString& video, double seconds, const QString& framesFolder)
{
    auto reader = VideoReader::open(video);
    if (!reader)
        return std::unexpected(Error{Error::Code::media, video, reader.error()});
    auto image = reader->frameAt(seconds, frameLimit);
    if (!image)
        return std::unexpected(Error{Error::Code::media, video, image.error()});
    // The stamp has whole seconds, so frames taken at 12.2 and 12.7 share the name "-0m12s.png"
    // and the later save replaces the earlier one.
    const QString file = framesFolder + u'/' + baseName(video) + u'-' + stamp(seconds, StampUse::file)
                         + QStringLiteral(".png");
    if (auto written = write(*image, file); !written)
        return std::unexpected(written.error());
    return file;
}

Result<ContactSheet> saveContactSheetNow(const QString& video, const QString& framesFolder)
{
    auto reader = VideoReader::open(video);
    if (!reader)
        return std::unexpected(Error{Error::Code::media, video, reader.error()});
    const double duration = reader->duration();
    // An unknown duration arrives as NaN. It has to be refused here, since the frame count and the
    // spacing are both derived from it.
    if (!std::isfinite(duration) || duration <= 0)
        return std::unexpected(Error{Error::Code::fileReadCorruptFile, video, {}});
    // One frame for every five seconds, within 6 to 24. A 47-second video gets 9, a 10-second one
    // 6, and a 10-minute one 24 frames that lie 25 seconds apart.
    const int n = int(std::clamp(std::trunc(duration / 5), 6.0, 24.0));
    const double every = duration / n;
    QList<std::pair<QImage, double>> frames;
    frames.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Takes the middle of each interval, which keeps clear of the very start and end. For 60
        // seconds, 12 frames are taken at 2.5, 7.5 and so on up to 57.5.
        const double t = (i + 0.5) * every;
        // The time asked for is rounded to 1/600 of a second, while the label uses the unrounded
        // one. One frame that fails ends the whole sheet, and no file is written.
        auto image = reader->frameAt(std::round(t * 600) / 600, sheetFrameLimit);
        if (!image)
            return std::unexpected(Error{Error::Code::media, video, image.error()});
        frames.append({std::move(*image), t});
    }
    const QString file = framesFolder + u'/' + baseName(video) + QStringLiteral("-sheet.png");
    auto drawn = sheet(frames);
    if (!drawn) {
        Error error = drawn.error();
        // sheet() does not know the target path and reports a plain "sheet.png", so the real path
        // is put in before the error is passed on.
        error.file = file;
        return std::unexpected(error);
    }
    if (auto written = write(*drawn, file); !written)
        return std::unexpected(written.error());
    return ContactSheet{file, n, every};
}

QFuture<Result<QString>> saveFrame(const QString& video, double seconds, const QString& framesFolder)
{
    // The lambda copies its arguments, because the caller's references may be gone by the time a
    // pool thread runs it.
    return QtConcurrent::run([=] { return saveFrameNow(video, seconds, framesFolder); });
}

QFuture<Result<ContactSheet>> saveContactSheet(const QString& video, const QString& framesFolder)
{
    return QtConcurrent::run([=] { return saveContactSheetNow(video, framesFolder); });
}

} // namespace lindric::FrameGrabber
