#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <expected>
#include <utility>

namespace lindric::FrameGrabber {

// How a time stamp is written: "1:05" on sheets and in prompts, "1m5s" in file names.
enum class StampUse { label, file };

QString rawValue(StampUse use);
std::optional<StampUse> stampUseFromRaw(const QString& raw);

// Why a frame or a sheet could not be saved.
struct Error {
    enum class Code {
        fileSystem,          // the frames folder or a file in it could not be made
        link,                // a symbolic link stands where the frames folder goes
        media,               // the video could not be opened or decoded
        fileReadCorruptFile, // the video has no usable duration
        fileWriteUnknown,    // the picture could not be drawn or written
    };
    Code code = Code::fileWriteUnknown;
    QString file;   // the file or folder concerned
    QString reason; // the system's or the decoder's own words, if any

    QString description() const;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

struct ContactSheet {
    QString file;
    int frames = 0;
    double every = 0;
    bool operator==(const ContactSheet&) const = default;
};

// The largest frame saved alone, and the largest frame on a sheet.
inline constexpr QSize frameLimit{1920, 1920};
inline constexpr QSize sheetFrameLimit{480, 480};

// ".ostrel/frames" inside an idea's folder, made if needed, with an ignore
// file in ".ostrel" that keeps git out of it. Links at either place are refused.
Result<QString> folder(const QString& ideaFolder);

// Saves the frame shown at `seconds` as "<base>-<stamp>.png" in `framesFolder`.
QFuture<Result<QString>> saveFrame(const QString& video, double seconds, const QString& framesFolder);
Result<QString> saveFrameNow(const QString& video, double seconds, const QString& framesFolder);

// Saves 6 to 24 evenly spaced frames, labelled with their times, as "<base>-sheet.png".
QFuture<Result<ContactSheet>> saveContactSheet(const QString& video, const QString& framesFolder);
Result<ContactSheet> saveContactSheetNow(const QString& video, const QString& framesFolder);

QString stamp(double seconds, StampUse use);

// Lays frames with their times out on a sheet, four to a row.
Result<QImage> sheet(const QList<std::pair<QImage, double>>& frames);

// Writes a PNG through a hidden temporary file renamed into place, replacing
// whatever is at `file` (a link there is replaced, never followed). The file's
// folder and its parent (the frames folder and ".ostrel") are opened without
// following links, so one swapped in after folder() checked them is refused.
Result<void> write(const QImage& image, const QString& file);

} // namespace lindric::FrameGrabber
