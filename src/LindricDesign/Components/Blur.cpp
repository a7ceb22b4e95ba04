/*
 * Blurs an image with three box blurs in a row, which together come close to a Gaussian. blurred()
 * unpacks the pixels into the float buffer a; each round then filters rows from a into b and
 * columns from b back into a, so the result ends up in a. boxRadii() chooses the box sizes, and
 * boxPass() slides a running sum along each line, so the work per pixel hardly grows with the
 * radius.
 */
#include "LindricDesign/Components/Blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lindric {

namespace {

// Box sizes whose three passes approximate a Gaussian of sigma.
std::array<int, 3> boxRadii(double sigma)
{
    const int n = 3;
    // The ideal width is rarely a whole odd number, so m passes use the odd size below it and the
    // rest the next odd size. For sigma 2 it is about 4.12: wl is 3, wu is 5, mIdeal is 1.5, m is
    // 2 and the radii are 1, 1 and 2.
    const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    // An odd width has a centre pixel, so the blur doesn't shift the image.
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> r{};
    for (int i = 0; i < n; ++i)
        r[i] = ((i < m ? wl : wu) - 1) / 2;
    return r;
}

// One box pass along rows (horizontal) of a buffer of w × h pixels of 4 channels.
void boxPass(const std::vector<float> &src, std::vector<float> &dst, int w, int h, int r, bool horizontal)
{
    const int len = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const float scale = 1.0f / float(2 * r + 1);
    std::vector<float> acc(4);
    for (int line = 0; line < lines; ++line) {
        // Positions beyond either end give -1 and add nothing, while the sum is still divided by
        // the full box width, so the image fades out towards its borders.
        auto idx = [&](int i) {
            i = std::clamp(i, -1, len);
            if (i < 0 || i >= len)
                return -1;
            return horizontal ? (line * w + i) * 4 : (i * w + line) * 4;
        };
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int i = -r; i <= r; ++i) {
            const int k = idx(i);
            if (k >= 0)
                for (int c = 0; c < 4; ++c)
                    acc[c] += src[k + c];
        }
        for (int i = 0; i < len; ++i) {
            const int o = horizontal ? (line * w + i) * 4 : (i * w + line) * 4;
            for (int c = 0; c < 4; ++c)
                dst[o + c] = acc[c] * scale;
            // Moves the box on by one: with r = 1 and i = 4, pixel 3 leaves and pixel 6 enters.
            // Leaving pixels are read again from src, so src and dst must be different buffers.
            const int out = idx(i - r);
            const int in = idx(i + r + 1);
            if (out >= 0)
                for (int c = 0; c < 4; ++c)
                    acc[c] -= src[out + c];
            if (in >= 0)
                for (int c = 0; c < 4; ++c)
                    acc[c] += src[in + c];
        }
    }
}

} // namespace

QImage blurred(const QImage &input, double sigma)
{
    // Averaging premultiplied colours keeps transparent pixels from bleeding their colour into
    // visible ones. With sigma 0 or less, the image returned is unblurred but already in this
    // format.
    QImage image = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0 || image.isNull())
        return image;
    const int w = image.width(), h = image.height();
    std::vector<float> a(size_t(w) * h * 4), b(a.size());
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            float *o = &a[(size_t(y) * w + x) * 4];
            o[0] = float(qRed(p));
            o[1] = float(qGreen(p));
            o[2] = float(qBlue(p));
            o[3] = float(qAlpha(p));
        }
    }
    for (int r : boxRadii(sigma)) {
        boxPass(a, b, w, h, r, true);
        boxPass(b, a, w, h, r, false);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float *o = &a[(size_t(y) * w + x) * 4];
            auto ch = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int al = ch(o[3]);
            // A premultiplied channel may not exceed its alpha, which rounding in the float sums
            // could otherwise cause.
            line[x] = qRgba(std::min(ch(o[0]), al), std::min(ch(o[1]), al), std::min(ch(o[2]), al), al);
        }
    }
    return image;
}

} // namespace lindric
