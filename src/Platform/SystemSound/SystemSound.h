#pragma once
// The system alert sound: the desktop's beep, counted so tests can see it.
// Main thread only.

namespace lindric::SystemSound {

// Plays the alert sound (nothing without a QApplication) and counts it.
void beep();
// How many times beep() was called in this process.
int beepCount();

} // namespace lindric::SystemSound
