/*
 * Reads single pictures out of a video with the FFmpeg libraries. open() builds a State holding
 * the demuxer, the decoder and the rotation for the best video stream. frameAt() converts seconds
 * to the stream's time base, lets decodeTo() seek and decode until the right frame lies in `kept`,
 * then scales, converts and turns it into a QImage. Each frameAt() moves the read position and
 * reuses the same decoder and frames, so calls on one reader must not overlap.
 */
#include "VideoReader.h"

#include <QTransform>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace lindric {
namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

} // namespace

// Owns all FFmpeg objects of one reader. The raw pointers start as null and the release functions
// accept null, so open() can return at any step and leave the cleanup to the destructor.
struct VideoReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    int rotation = 0;
    FramePtr frame{av_frame_alloc()};
    FramePtr kept{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};

    ~State()
    {
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    AVStream* videoStream() const { return format->streams[stream]; }

    int64_t startTime() const
    {
        const AVStream* s = videoStream();
        return s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    }

    // May still return AV_NOPTS_VALUE when the frame has neither time; decodeTo() checks for that.
    static int64_t timeOf(const AVFrame* f)
    {
        return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    }

    // Seeks to the keyframe at or before `target` and decodes up to the last
    // frame at or before it, which is left in `kept`. Returns false with an
    // error when nothing could be decoded.
    std::expected<void, QString> decodeTo(int64_t target, bool fromStart)
    {
        const int64_t seekTo = fromStart ? startTime() : target;
        int rc = av_seek_frame(format, stream, seekTo, AVSEEK_FLAG_BACKWARD);
        // When seeking to the target fails, decoding from the start of the stream can still reach
        // it, only more slowly.
        if (rc < 0 && !fromStart)
            rc = av_seek_frame(format, stream, startTime(), AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            return std::unexpected(avError(rc));
        // Drops frames buffered from the previous position and ends a previous drain; without it a
        // decoder that had reached its end would accept no more packets.
        avcodec_flush_buffers(codec);
        av_frame_unref(kept.get());
        bool haveKept = false;
        bool firstIsLater = false;
        bool draining = false;
        for (;;) {
            rc = avcodec_receive_frame(codec, frame.get());
            if (rc == 0) {
                const int64_t t = timeOf(frame.get());
                // With frames at 0, 40 and 80 and a target of 50, 0 is kept, 40 replaces it and 80
                // ends the search. A frame without a time is treated as not being past the target.
                if (t != AV_NOPTS_VALUE && t > target) {
                    // The first frame out is already too late. It is held as a stand-by, in case a
                    // restart from the beginning finds nothing earlier either.
                    if (!haveKept) {
                        firstIsLater = true;
                        av_frame_move_ref(kept.get(), frame.get());
                        haveKept = true;
                    }
                    av_frame_unref(frame.get());
                    break;
                }
                // av_frame_move_ref() overwrites its destination without releasing it, so the old
                // picture must be released first or it would leak.
                av_frame_unref(kept.get());
                av_frame_move_ref(kept.get(), frame.get());
                haveKept = true;
                continue;
            }
            if (rc == AVERROR_EOF)
                break;
            // EAGAIN only means that the decoder wants more input, which the loop below supplies.
            if (rc != AVERROR(EAGAIN))
                return std::unexpected(avError(rc));
            if (draining)
                break;
            // Feed the decoder the next packet of our stream.
            for (;;) {
                rc = av_read_frame(format, packet.get());
                // Any read failure, the end of the file included, starts the drain: the null
                // packet makes the decoder hand out the frames it still holds. A target past the
                // end therefore yields the last frame.
                if (rc < 0) {
                    avcodec_send_packet(codec, nullptr);
                    draining = true;
                    break;
                }
                if (packet->stream_index != stream) {
                    av_packet_unref(packet.get());
                    continue;
                }
                rc = avcodec_send_packet(codec, packet.get());
                av_packet_unref(packet.get());
                // A damaged packet is skipped, so that one bad spot does not end the search.
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
                    return std::unexpected(avError(rc));
                break;
            }
        }
        if (!haveKept)
            return std::unexpected(QStringLiteral("no picture could be decoded"));
        // Runs at most once more, because the second call passes true. If the first frame is still
        // later than the target then, it is accepted as the answer.
        if (firstIsLater && !fromStart)
            return decodeTo(target, true); // the seek landed past the time: start over
        return {};
    }
};

VideoReader::VideoReader(std::unique_ptr<State> state) : d(std::move(state)) {}
VideoReader::~VideoReader() = default;
// A moved-from reader has no State, so it may only be destroyed or assigned to; the other methods
// use `d` unchecked.
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;

std::expected<VideoReader, QString> VideoReader::open(const QString& path)
{
    // Failures are reported through the returned errors, not on the terminal.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    Q_UNUSED(quiet);
    auto state = std::make_unique<State>();
    int rc = avformat_open_input(&state->format, path.toUtf8().constData(), nullptr, nullptr);
    if (rc < 0)
        return std::unexpected(avError(rc));
    rc = avformat_find_stream_info(state->format, nullptr);
    if (rc < 0)
        return std::unexpected(avError(rc));
    const AVCodec* decoder = nullptr;
    rc = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (rc < 0)
        return std::unexpected(rc == AVERROR_STREAM_NOT_FOUND ? QStringLiteral("the file holds no video")
                                                              : avError(rc));
    state->stream = rc;
    // Lets the demuxer drop packets of the other streams early. decodeTo() still compares the
    // stream index of each packet that comes through.
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
        if (int(i) != state->stream)
            state->format->streams[i]->discard = AVDISCARD_ALL;
    state->codec = avcodec_alloc_context3(decoder);
    if (!state->codec)
        return std::unexpected(avError(AVERROR(ENOMEM)));
    rc = avcodec_parameters_to_context(state->codec, state->videoStream()->codecpar);
    if (rc < 0)
        return std::unexpected(avError(rc));
    // Zero lets the decoder choose its number of threads; it has to be set before avcodec_open2().
    state->codec->thread_count = 0;
    rc = avcodec_open2(state->codec, decoder, nullptr);
    if (rc < 0)
        return std::unexpected(avError(rc));

    if (const uint8_t* matrix = av_stream_get_side_data(state->videoStream(), AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // The matrix's angle is counter-clockwise; shown pictures turn the other way.
        const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        // The angle is NaN for a matrix that cannot be inverted; the picture then stays unturned.
        if (std::isfinite(angle)) {
            // Snaps to the nearest quarter turn and brings it into 0 to 270. An angle of -90 gives
            // -1, then 3, and is stored as 270.
            int quarter = int(std::lround(angle / 90.0)) % 4;
            if (quarter < 0)
                quarter += 4;
            state->rotation = quarter * 90;
        }
    }
    return VideoReader(std::move(state));
}

// Prefers the container's duration, falls back to the stream's, and gives NaN when neither is
// known, so callers must test for that.
double VideoReader::duration() const
{
    if (d->format->duration != AV_NOPTS_VALUE)
        return double(d->format->duration) / AV_TIME_BASE;
    const AVStream* s = d->videoStream();
    if (s->duration != AV_NOPTS_VALUE)
        return double(s->duration) * av_q2d(s->time_base);
    return std::nan("");
}

int VideoReader::rotation() const
{
    return d->rotation;
}

// Stretches the width for pixels that are not square, then swaps the sides for a quarter turn. 720
// x 576 with an aspect of 16:15 is shown as 768 x 576, or as 576 x 768 when turned by 90.
static QSize shownSize(int width, int height, AVRational aspect, int rotation)
{
    double w = width;
    if (aspect.num > 0 && aspect.den > 0)
        w = width * av_q2d(aspect);
    QSize size(std::max(1, int(std::lround(w))), std::max(1, height));
    if (rotation == 90 || rotation == 270)
        size.transpose();
    return size;
}

QSize VideoReader::displaySize() const
{
    const AVCodecParameters* p = d->videoStream()->codecpar;
    AVRational aspect = d->videoStream()->sample_aspect_ratio;
    if (aspect.num == 0)
        aspect = p->sample_aspect_ratio;
    return shownSize(p->width, p->height, aspect, d->rotation);
}

std::expected<QImage, QString> VideoReader::frameAt(double seconds, QSize limit)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const AVRational base = d->videoStream()->time_base;
    const int64_t micro = std::llround(seconds * 1e6);
    // Rounding down keeps the target from lying after the time asked for. In a time base of
    // 1/90000, 1.5 seconds become 135000; the start time is added because a stream's timestamps
    // need not begin at zero.
    const int64_t target = d->startTime() + av_rescale_q_rnd(micro, AVRational{1, 1000000}, base,
                                                             AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (auto decoded = d->decodeTo(target, false); !decoded)
        return std::unexpected(decoded.error());
    const AVFrame* f = d->kept.get();

    AVRational aspect = f->sample_aspect_ratio;
    if (aspect.num == 0)
        aspect = d->videoStream()->sample_aspect_ratio;
    QSize shown = shownSize(f->width, f->height, aspect, d->rotation);
    // Pictures are only ever made smaller: with a limit of 1920 x 1920, 4000 x 3000 becomes 1920 x
    // 1440. A very narrow picture could round to a side of zero, hence the minimum of 1.
    if (shown.width() > limit.width() || shown.height() > limit.height())
        shown = shown.scaled(limit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Scaling happens before turning, so the sides are swapped back here. A picture shown as 1080
    // x 1920 is scaled to 1920 x 1080 first.
    QSize decoded = shown;
    if (d->rotation == 90 || d->rotation == 270)
        decoded.transpose();

    // The context is reused while sizes and format stay the same, as they usually do for the
    // frames of one sheet, and is replaced when they change.
    d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), decoded.width(),
                                     decoded.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    if (!d->scaler)
        return std::unexpected(QStringLiteral("the picture format is not supported"));
    QImage image(decoded, QImage::Format_RGB32);
    if (image.isNull())
        return std::unexpected(avError(AVERROR(ENOMEM)));
    // RGB32 is a packed format that matches the QImage's own layout, so sws_scale() writes
    // straight into the image and needs just the first plane.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(d->scaler, f->data, f->linesize, 0, f->height, planes, strides);
    if (rows <= 0)
        return std::unexpected(QStringLiteral("the picture could not be converted"));
    if (d->rotation != 0)
        image = image.transformed(QTransform().rotate(d->rotation));
    return image;
}

} // namespace lindric
