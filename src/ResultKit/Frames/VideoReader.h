#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <expected>
#include <memory>

namespace lindric {

// Exact frames of a video file through libavformat and libavcodec. Not thread
// safe: one reader per thread.
class VideoReader {
public:
    ~VideoReader();
    VideoReader(VideoReader&&) noexcept;
    VideoReader& operator=(VideoReader&&) noexcept;

    // Opens the file's best video stream; the error is the decoder's message.
    static std::expected<VideoReader, QString> open(const QString& path);

    // The length of the video in seconds (may be 0, negative or NaN when the
    // container does not say).
    double duration() const;
    // The display rotation in degrees clockwise (0, 90, 180 or 270).
    int rotation() const;
    // The picture size as shown: pixel aspect and rotation applied.
    QSize displaySize() const;

    // The last frame whose time is at or before `seconds` (from the start of
    // the video), oriented as shown and scaled down to fit in `limit`.
    std::expected<QImage, QString> frameAt(double seconds, QSize limit);

private:
    struct State;
    explicit VideoReader(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

} // namespace lindric
