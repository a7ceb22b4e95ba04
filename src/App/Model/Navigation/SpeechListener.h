#pragma once
// Turns what the user says into text, on the machine only, for the folder
// opener: a thin layer over SpeechRecognizer that says whether listening is
// possible at all, passes at most a hundred names to favour and hands every
// interim and final transcription to a callback.
//
// Used on the main thread. The callback runs on the recognizer's own thread
// and must only hand the values on. The members are virtual so that tests of
// the folder opener can put a scripted listener in its place.

#include "Platform/Speech/SpeechRecognizer.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <expected>
#include <functional>
#include <memory>

namespace lindric {

class SpeechListener {
public:
    enum class Problem { notAllowed, unavailable };
    using OnText = SpeechRecognizer::OnText;

    // Listens through `recognizer` (the microphone's when none is given), with
    // `surroundingWords` allowed around the names.
    explicit SpeechListener(QStringList surroundingWords = {}, std::unique_ptr<SpeechRecognizer> recognizer = {});
    virtual ~SpeechListener();

    // Whether listening is possible: true when the system has an audio input.
    virtual QCoro::Task<bool> requestAccess();
    // Starts recognition favouring the first hundred entries of `vocabulary`.
    // Fails with `unavailable` when the language has no usable model or the
    // microphone does not open; nothing is left open then. A start while
    // listening keeps the one microphone and replaces the recognition.
    virtual std::expected<void, Problem> start(const QStringList &vocabulary, OnText onText);
    // Releases the microphone; the recognition finishes and still reports.
    virtual void stop();
    // Releases the microphone and drops the recognition.
    virtual void cancel();
    // Whether the microphone is on.
    virtual bool isListening() const;

private:
    QStringList m_surroundingWords;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
};

} // namespace lindric
