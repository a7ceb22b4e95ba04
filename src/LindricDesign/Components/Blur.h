#pragma once

#include <QImage>

namespace lindric {

// A Gaussian-like blur (three box passes) of a premultiplied ARGB image with
// the given standard deviation in pixels; the image keeps its size.
QImage blurred(const QImage &image, double sigma);

} // namespace lindric
