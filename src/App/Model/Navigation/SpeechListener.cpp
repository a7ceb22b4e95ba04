/*
 * Wraps one SpeechRecognizer and passes start, stop and cancel straight on to it, narrowing each
 * start failure to a single problem.
 */
#include "App/Model/Navigation/SpeechListener.h"

namespace lindric {

// The recognizer is never null after construction: an empty pointer is replaced by a default one,
// so the other methods use it unchecked.
SpeechListener::SpeechListener(QStringList surroundingWords, std::unique_ptr<SpeechRecognizer> recognizer)
    : m_surroundingWords(std::move(surroundingWords)),
      m_recognizer(recognizer ? std::move(recognizer) : std::make_unique<SpeechRecognizer>())
{
}

SpeechListener::~SpeechListener() = default;

QCoro::Task<bool> SpeechListener::requestAccess()
{
    co_return SpeechRecognizer::hasInput();
}

std::expected<void, SpeechListener::Problem> SpeechListener::start(const QStringList &vocabulary, OnText onText)
{
    const auto started = m_recognizer->start(vocabulary.mid(0, SpeechRecognizer::vocabularyLimit),
                                             m_surroundingWords, std::move(onText));
    // The recognizer's own error is dropped here.
    if (!started)
        return std::unexpected(Problem::unavailable);
    return {};
}

void SpeechListener::stop()
{
    m_recognizer->stop();
}

void SpeechListener::cancel()
{
    m_recognizer->cancel();
}

bool SpeechListener::isListening() const
{
    return m_recognizer->isListening();
}

} // namespace lindric
