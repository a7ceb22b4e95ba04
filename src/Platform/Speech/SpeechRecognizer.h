#pragma once
// Speech recognition on the machine, with PocketSphinx: turns the sound of an
// AudioFeed (the microphone unless a test gives another) into text while it
// arrives, favouring a list of names.
//
// With names, it decodes with a grammar that allows a few of the given
// surrounding words ("open", "my", "folder" …) around exactly one name, and
// reports the names in their own spelling ("website two" is reported as
// "website2"). A second decoder runs an unconstrained phone loop over the same
// sound; a hypothesis that the grammar explains much worse than the phone loop
// is speech that names none of the names, and is not reported. Without names
// it uses the general language model and reports what it hears.
//
// Used on one thread (the main thread). Decoding runs on a thread of its own,
// which calls the text handler: partial reports whenever the hypothesis
// changes, then one final report at the end of speech, at the end of the
// feed's sound, or after stop(); an empty final report when the audio fails.
// After cancel() returns, the handler is never called again.

#include "Platform/Speech/AudioFeed.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>

namespace lindric {

class SpeechRecognizer {
public:
    enum class Problem { unavailable };
    // The whole text heard so far, and whether it is the last report.
    using OnText = std::function<void(const QString &text, bool isFinal)>;

    // The most names a grammar holds; further names are ignored.
    static constexpr int vocabularyLimit = 100;

    // Recognition from the default microphone.
    SpeechRecognizer();
    explicit SpeechRecognizer(std::unique_ptr<AudioFeed> feed);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer &) = delete;
    SpeechRecognizer &operator=(const SpeechRecognizer &) = delete;

    // Whether the system has an audio input to listen to.
    static bool hasInput();

    // The folder holding one model folder per language; tests may point it
    // elsewhere (empty: back to Debian's PocketSphinx models).
    static QString modelRoot();
    static void setModelRoot(const QString &root);
    // The model folder for a locale name such as "en_US": the locale's own
    // ("en-us", else "en"), else en-us; empty when there is none.
    static QString modelFolder(const QString &localeName);

    // Starts listening. `names` are favoured (the first vocabularyLimit), each
    // surrounded by at most a few of `surroundingWords`. The feed opens first,
    // so nothing said while the model loads is lost. Fails with `unavailable`
    // when the feed does not open, there is no model for the language or it
    // does not load; the feed is closed again then. A start while listening
    // (or finishing) first cancels the earlier recognition; the feed is never
    // opened twice.
    std::expected<void, Problem> start(const QStringList &names, const QStringList &surroundingWords,
                                       OnText onText);
    // Closes the feed and ends the sound; the recognition finishes what it has
    // and sends its final report.
    void stop();
    // Closes the feed and drops the recognition: no report after this returns.
    void cancel();

    // Whether the feed is open (the microphone is on).
    bool isListening() const;
    // The names the last start put in its grammar, in order (those that could
    // be pronounced, at most vocabularyLimit).
    QStringList grammarNames() const;

    // The words a name is spoken as: split at changes of case, at "-", "_",
    // "." and blanks and between letters and digits, lower-case, diacritics
    // removed, numbers written as words ("website2" → website, two).
    static QStringList spokenWords(const QString &name);

private:
    struct Decoders;
    struct Task;

    void finishTask();

    std::unique_ptr<AudioFeed> m_feed;
    std::shared_ptr<Task> m_task;
    std::shared_ptr<Decoders> m_decoders;
    QStringList m_grammarNames;
};

} // namespace lindric
