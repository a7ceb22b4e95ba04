#pragma once

#include <QEasingCurve>

#include <chrono>

namespace lindric {

// A spring as response (seconds for one undamped period), damping fraction
// and blend duration.
struct Spring {
    double response;
    double dampingFraction;
    double blendDuration;
    bool operator==(const Spring &) const = default;

    // The spring's displacement from 0 towards 1 after t seconds, starting at rest.
    double value(double seconds) const;
    // The time after which the spring stays within 0.1% of its target.
    double settlingTime() const;
};

// An animation: a curve over a duration. Springs are sampled into a custom
// QEasingCurve over their settling time.
struct Animation {
    enum class Kind { spring, easeInOut, easeOut };
    Kind kind;
    QEasingCurve curve;
    std::chrono::milliseconds duration;
    Spring spring{0, 0, 0}; // only for Kind::spring

    int durationMs() const { return int(duration.count()); }
    // The eased progress (0...1, a spring may overshoot) at a fraction of the duration.
    double valueAt(double progress) const { return curve.valueForProgress(progress); }
};

namespace Motion {

// Selection and small state changes: snappy spring, response 0.22, damping 0.85.
const Animation &select();
// Layout changes: smooth spring, response 0.35, critically damped.
const Animation &layout();
// A short crossfade for reduced motion: ease in-out, 0.15 s.
const Animation &reducedCrossfade();
// The needs-you glow rising to its peak: ease out, 0.3 s.
const Animation &bloomRise();
// The needs-you glow settling to its rest: ease in-out, 0.6 s.
const Animation &bloomSettle();

// The ease in-out and ease out cubic Béziers the animations use.
QEasingCurve easeInOutCurve();
QEasingCurve easeOutCurve();

inline constexpr Spring selectSpring{0.22, 0.85, 0};
inline constexpr Spring layoutSpring{0.35, 1.0, 0};

inline constexpr double pulsePeriod = 1.2;
inline constexpr double pulseLow = 0.35;
inline constexpr double reducedMotionDotOpacity = 0.6;
inline constexpr double beamSpeed = 400;
inline constexpr float beamFrameRate = 60;
inline constexpr float beamMinimumFrameRate = 30;
inline constexpr double beamHaloOpacity = 0.6;
inline constexpr double beamFade = 0.35;
inline constexpr double glowPeak = 0.9;
inline constexpr double glowRest = 0.45;

} // namespace Motion

} // namespace lindric
