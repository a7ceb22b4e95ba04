#include "Platform/Speech/SpeechRecognizer.h"

#include "Platform/Speech/MicrophoneFeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace lindric {

namespace {

// Pieces the decoder takes at a time, as the platform's microphone tap did.
constexpr size_t chunkSamples = 1024;

// How much worse, per frame of speech, the grammar's best path may fit the
// sound acoustically than the free phone loop before the hypothesis counts as
// a guess. In PocketSphinx's scaled log units, over phrases said by three
// synthetic voices: names from -31 to -1 (all but two above -23), other speech
// from -17 to -112 (all but two below -24).
constexpr double rejectionMargin = -23.0;

// How many surrounding words the grammar allows before and after the name.
constexpr int wordsBefore = 4;
constexpr int wordsAfter = 2;

const QString defaultModelRoot = QStringLiteral("/usr/share/pocketsphinx/model");

QString &modelRootSetting()
{
    static QString root;
    return root;
}

// ---------------------------------------------------------------- dictionary

// The entries of a pronouncing dictionary that a grammar may need: word to
// phones (first pronunciation only).
struct Dictionary {
    QHash<QString, QString> phones;

    std::optional<QString> lookup(const QString &word) const
    {
        const auto it = phones.constFind(word);
        return it == phones.cend() ? std::nullopt : std::optional(*it);
    }
};

// Reads the entries of `wanted` from the dictionary file. Turning every one of
// its hundred thousand lines into strings would cost more than loading the
// acoustic model; looking each line's word up in `wanted` costs little.
std::optional<Dictionary> dictionary(const QString &path, const QSet<QByteArray> &wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    Dictionary dict;
    bool any = false;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + at, end - at);
        at = end + 1;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        any = true;
        // The view is only used for the lookup, while `bytes` lives.
        const QByteArray word = QByteArray::fromRawData(line.data(), space);
        if (!wanted.contains(word))
            continue;
        const QByteArray phones = line.sliced(space + 1).trimmed().toByteArray();
        if (!phones.isEmpty())
            dict.phones.insert(QString::fromUtf8(word), QString::fromLatin1(phones));
    }
    if (!any)
        return std::nullopt;
    return dict;
}

// ---------------------------------------------------------------- spoken forms

const QStringList ones{"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                       "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                       "seventeen", "eighteen", "nineteen"};
const QStringList tens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// A number of one or two digits as it is said; longer ones digit by digit.
QStringList numberWords(const QString &digits)
{
    if (digits.size() <= 2) {
        const int n = digits.toInt();
        if (n < 20)
            return {ones[n]};
        QStringList words{tens[n / 10]};
        if (n % 10)
            words.append(ones[n % 10]);
        return words;
    }
    QStringList words;
    for (QChar c : digits)
        words.append(ones[c.digitValue()]);
    return words;
}

QString withoutDiacritics(const QString &text)
{
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.normalized(QString::NormalizationForm_C);
}

// A word missing from the dictionary as dictionary words: the split into the
// fewest pieces of at least two letters, else nothing.
std::optional<QString> splitIntoWords(const QString &word, const Dictionary &dict)
{
    const qsizetype n = word.size();
    std::vector<int> pieces(size_t(n + 1), INT_MAX);
    std::vector<qsizetype> from(size_t(n + 1), -1);
    pieces[0] = 0;
    for (qsizetype end = 2; end <= n; ++end)
        for (qsizetype start = 0; start + 2 <= end; ++start)
            if (pieces[size_t(start)] != INT_MAX && pieces[size_t(start)] + 1 < pieces[size_t(end)]
                && dict.phones.contains(word.mid(start, end - start))) {
                pieces[size_t(end)] = pieces[size_t(start)] + 1;
                from[size_t(end)] = start;
            }
    if (pieces[size_t(n)] == INT_MAX)
        return std::nullopt;
    QStringList phones;
    for (qsizetype end = n; end > 0; end = from[size_t(end)])
        phones.prepend(*dict.lookup(word.mid(from[size_t(end)], end - from[size_t(end)])));
    return phones.join(u' ');
}

// A word spelled out letter by letter; nothing when a letter is not a-z.
std::optional<QString> spelled(const QString &word, const Dictionary &dict)
{
    QStringList phones;
    for (QChar c : word) {
        if (c < u'a' || c > u'z')
            return std::nullopt;
        auto letter = dict.lookup(QString(c) + u'.');
        if (!letter)
            letter = dict.lookup(QString(c));
        if (!letter)
            return std::nullopt;
        phones.append(*letter);
    }
    return phones.join(u' ');
}

std::optional<QString> pronunciation(const QString &word, const Dictionary &dict)
{
    if (auto phones = dict.lookup(word))
        return phones;
    if (auto phones = splitIntoWords(word, dict))
        return phones;
    return spelled(word, dict);
}

// The phones of a whole name, its words one after another.
std::optional<QString> namePronunciation(const QString &name, const Dictionary &dict)
{
    const QStringList words = SpeechRecognizer::spokenWords(name);
    if (words.isEmpty())
        return std::nullopt;
    QStringList phones;
    for (const QString &word : words) {
        auto p = pronunciation(word, dict);
        if (!p)
            return std::nullopt;
        phones.append(*p);
    }
    return phones.join(u' ');
}

// Every dictionary word that saying `words` may take: the words themselves,
// the pieces they may be split into and the letters they may be spelled with.
void addWanted(QSet<QByteArray> &wanted, const QStringList &words)
{
    for (const QString &word : words) {
        for (qsizetype start = 0; start < word.size(); ++start)
            for (qsizetype length = 2; start + length <= word.size(); ++length)
                wanted.insert(word.mid(start, length).toUtf8());
        wanted.insert(word.toUtf8());
    }
}

QSet<QByteArray> lettersToSpell()
{
    QSet<QByteArray> letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        letters.insert(QByteArray(1, c));
        letters.insert(QByteArray(1, c) + '.');
    }
    return letters;
}

// ---------------------------------------------------------------- the model

struct Model {
    QString acoustic;
    QString dictionary;
    QString languageModel;
};

std::optional<Model> modelIn(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    Model model;
    model.acoustic = folder + u'/' + name;
    if (!QFileInfo::exists(model.acoustic + "/mdef"))
        return std::nullopt;
    const QDir dir(folder);
    const QStringList dicts = dir.entryList({"*.dict"}, QDir::Files, QDir::Name);
    if (dicts.isEmpty())
        return std::nullopt;
    model.dictionary = dir.filePath(dicts.contains("cmudict-" + name + ".dict") ? "cmudict-" + name + ".dict"
                                                                               : dicts.first());
    if (QFileInfo::exists(dir.filePath(name + ".lm.bin")))
        model.languageModel = dir.filePath(name + ".lm.bin");
    return model;
}

struct DecoderFree {
    void operator()(ps_decoder_t *ps) const { ps_free(ps); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFree>;

// A decoder over the model with a pronouncing dictionary and further
// settings as command-line pairs ("-lm", file …).
Decoder makeDecoder(const Model &model, const QString &dictionaryFile, const QList<QByteArray> &settings = {})
{
    // PocketSphinx logs through one process-wide file; a log file per decoder
    // would be swapped (and closed) under decoders made on other threads.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    QList<QByteArray> args{"-hmm", QFile::encodeName(model.acoustic), "-dict", QFile::encodeName(dictionaryFile)};
    args += settings;
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    cmd_ln_t *config = cmd_ln_parse_r(nullptr, ps_args(), int32(argv.size()), argv.data(), TRUE);
    if (!config)
        return nullptr;
    Decoder decoder(ps_init(config));
    cmd_ln_free_r(config);
    return decoder;
}

bool writeDictionary(const QString &file, const std::vector<std::pair<QString, QString>> &entries)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const auto &[word, phones] : entries)
        out.write((word + u' ' + phones + u'\n').toUtf8());
    return out.flush();
}

QString token(int index) { return QStringLiteral("name_%1").arg(index); }

// The acoustic score of a decoder's best path (without the grammar's own
// weights, which grow with the number of names) and how many of its frames
// are words rather than silence or noise.
struct Scored {
    long acoustic = 0;
    int speechFrames = 0;
};

Scored scored(ps_decoder_t *decoder)
{
    Scored result;
    int32 score = 0;
    if (!ps_get_hyp(decoder, &score))
        return result;
    for (ps_seg_t *seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        int32 ascr = 0, lscr = 0, lback = 0;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        result.acoustic += ascr;
        const char *w = ps_seg_word(seg);
        if (!w || *w == '<' || *w == '[' || *w == '+')
            continue;
        int start = 0, stop = 0;
        ps_seg_frames(seg, &start, &stop);
        result.speechFrames += std::max(0, stop - start + 1);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------- decoders

// The decoders of one vocabulary, kept between starts with the same words.
// Used by one task thread at a time.
struct SpeechRecognizer::Decoders {
    QStringList names;          // the vocabulary they were made for
    QStringList surrounding;
    QStringList grammarNames;   // index of a name token → its spelling
    Decoder words;              // the grammar, or the general model without names
    Decoder loop;               // the phone loop; none with the general model
    QTemporaryDir files;

    static std::shared_ptr<Decoders> make(const QStringList &names, const QStringList &surrounding);
};

std::shared_ptr<SpeechRecognizer::Decoders> SpeechRecognizer::Decoders::make(const QStringList &names,
                                                                             const QStringList &surrounding)
{
    const QString folder = modelFolder(QLocale().name());
    if (folder.isEmpty())
        return nullptr;
    const std::optional<Model> model = modelIn(folder);
    if (!model)
        return nullptr;
    auto decoders = std::make_shared<Decoders>();
    decoders->names = names;
    decoders->surrounding = surrounding;
    if (!decoders->files.isValid())
        return nullptr;

    if (names.isEmpty()) {
        if (model->languageModel.isEmpty())
            return nullptr;
        decoders->words = makeDecoder(*model, model->dictionary, {"-lm", QFile::encodeName(model->languageModel)});
        return decoders->words ? decoders : nullptr;
    }

    QSet<QByteArray> wanted = lettersToSpell();
    const QStringList sayable = names.mid(0, vocabularyLimit);
    for (const QString &name : sayable)
        addWanted(wanted, spokenWords(name));
    for (const QString &word : surrounding)
        addWanted(wanted, {withoutDiacritics(word.toLower())});
    const std::optional<Dictionary> dict = dictionary(model->dictionary, wanted);
    if (!dict)
        return nullptr;

    std::vector<std::pair<QString, QString>> entries;
    QStringList nameTokens;
    for (const QString &name : sayable) {
        const std::optional<QString> phones = namePronunciation(name, *dict);
        if (!phones)
            continue; // a name that cannot be said is left out, not the grammar
        nameTokens.append(token(int(decoders->grammarNames.size())));
        entries.emplace_back(nameTokens.last(), *phones);
        decoders->grammarNames.append(name);
    }
    QStringList fillerTokens;
    for (const QString &word : surrounding) {
        const QString spoken = withoutDiacritics(word.toLower());
        if (spoken.isEmpty() || spoken.contains(u' ') || fillerTokens.contains(spoken))
            continue;
        if (const auto phones = pronunciation(spoken, *dict)) {
            fillerTokens.append(spoken);
            entries.emplace_back(spoken, *phones);
        }
    }
    if (nameTokens.isEmpty()) {
        // Nothing to favour: the general model, as without names.
        if (model->languageModel.isEmpty())
            return nullptr;
        decoders->words = makeDecoder(*model, model->dictionary, {"-lm", QFile::encodeName(model->languageModel)});
        return decoders->words ? decoders : nullptr;
    }

    const QString wordsFile = decoders->files.filePath("words.dict");
    if (!writeDictionary(wordsFile, entries))
        return nullptr;
    // Loading a decoder is most of a start: the two load side by side.
    std::future<Decoder> loop = std::async(std::launch::async, [&] {
        // The phone loop only measures how well any speech could fit the
        // sound, so it is kept cheap: every phone is free to follow every
        // other, without context (a loop over triphones costs several times
        // real time), scored on every second frame with the best two
        // Gaussians. The dictionary is not used by it.
        Decoder decoder = makeDecoder(*model, wordsFile, {"-allphone_ci", "yes", "-ds", "2", "-topn", "2"});
        if (decoder && (ps_set_allphone(decoder.get(), "phones", nullptr) < 0 || ps_set_search(decoder.get(), "phones") < 0))
            decoder.reset();
        return decoder;
    });
    decoders->words = makeDecoder(*model, wordsFile);
    QString grammar = "#JSGF V1.0;\ngrammar folders;\npublic <phrase> = ";
    const QString optional = fillerTokens.isEmpty() ? QString() : QStringLiteral("[<word>] ");
    grammar += optional.repeated(wordsBefore) + "<name> " + optional.repeated(wordsAfter) + ";\n";
    grammar += "<name> = " + nameTokens.join(" | ") + ";\n";
    if (!fillerTokens.isEmpty())
        grammar += "<word> = " + fillerTokens.join(" | ") + ";\n";
    if (decoders->words && (ps_set_jsgf_string(decoders->words.get(), "names", grammar.toUtf8().constData()) < 0
                            || ps_set_search(decoders->words.get(), "names") < 0))
        decoders->words.reset();
    decoders->loop = loop.get();
    if (!decoders->words || !decoders->loop)
        return nullptr;
    return decoders;
}

// ---------------------------------------------------------------- the task

// One recognition: the sound waiting to be decoded and the thread decoding it.
struct SpeechRecognizer::Task {
    std::shared_ptr<Decoders> decoders;
    OnText onText;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<int16_t> sound;
    bool soundEnded = false;
    bool soundFailed = false;
    bool cancelled = false;

    // Held while reporting, so that cancel() waits for a report under way.
    std::mutex reporting;
    std::thread thread;

    void add(std::span<const int16_t> samples)
    {
        {
            std::lock_guard lock(mutex);
            if (soundEnded)
                return;
            sound.insert(sound.end(), samples.begin(), samples.end());
        }
        wake.notify_one();
    }

    void end(bool failed)
    {
        {
            std::lock_guard lock(mutex);
            soundEnded = true;
            soundFailed = soundFailed || failed;
        }
        wake.notify_one();
    }

    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        wake.notify_one();
        std::lock_guard report(reporting);
    }

    void report(const QString &text, bool isFinal)
    {
        std::lock_guard report(reporting);
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
        }
        if (onText)
            onText(text, isFinal);
    }

    void run();
    std::optional<QString> hypothesis(bool atEnd) const;
};

// The text of the current hypothesis in the names' own spelling, or nothing
// when it names nothing or the phone loop explains the sound much better.
std::optional<QString> SpeechRecognizer::Task::hypothesis(bool atEnd) const
{
    int32 score = 0;
    const char *hyp = ps_get_hyp(decoders->words.get(), &score);
    (void)score;
    if (!hyp || !*hyp)
        return std::nullopt;
    const QStringList words = QString::fromUtf8(hyp).split(u' ', Qt::SkipEmptyParts);
    if (!decoders->loop)
        return words.join(u' ');

    QStringList text;
    bool named = false;
    for (const QString &word : words) {
        if (word.startsWith(u"name_")) {
            const int index = word.mid(5).toInt();
            if (index < 0 || index >= decoders->grammarNames.size())
                return std::nullopt;
            text.append(decoders->grammarNames[index]);
            named = true;
        } else {
            text.append(word);
        }
    }
    if (!named && atEnd)
        return std::nullopt;

    const Scored grammar = scored(decoders->words.get());
    const Scored free = scored(decoders->loop.get());
    if (grammar.speechFrames <= 0
        || double(grammar.acoustic - free.acoustic) / grammar.speechFrames < rejectionMargin)
        return std::nullopt;
    return text.join(u' ');
}

void SpeechRecognizer::Task::run()
{
    ps_decoder_t *words = decoders->words.get();
    ps_decoder_t *loop = decoders->loop.get();
    ps_start_utt(words);
    if (loop)
        ps_start_utt(loop);

    std::vector<int16_t> chunk;
    chunk.reserve(chunkSamples);
    QString reported;
    bool heardSpeech = false;
    bool failed = false;
    for (;;) {
        bool last = false;
        chunk.clear();
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return cancelled || soundEnded || sound.size() >= chunkSamples; });
            if (cancelled)
                break;
            const size_t n = std::min(chunkSamples, sound.size());
            chunk.assign(sound.begin(), sound.begin() + long(n));
            sound.erase(sound.begin(), sound.begin() + long(n));
            last = soundEnded && sound.empty();
            failed = soundFailed;
        }
        if (failed)
            break;
        if (!chunk.empty()) {
            // The phone loop decodes the same piece beside the grammar.
            std::future<void> looped;
            if (loop)
                looped = std::async(std::launch::async,
                                    [&] { ps_process_raw(loop, chunk.data(), chunk.size(), FALSE, FALSE); });
            ps_process_raw(words, chunk.data(), chunk.size(), FALSE, FALSE);
            if (looped.valid())
                looped.wait();
        }
        const bool inSpeech = ps_get_in_speech(words);
        heardSpeech = heardSpeech || inSpeech;
        if (last || (heardSpeech && !inSpeech))
            break;
        if (inSpeech) {
            const std::optional<QString> text = hypothesis(false);
            if (text && *text != reported) {
                reported = *text;
                report(reported, false);
            }
        }
    }

    ps_end_utt(words);
    if (loop)
        ps_end_utt(loop);
    bool cancelledNow;
    {
        std::lock_guard lock(mutex);
        cancelledNow = cancelled;
    }
    if (cancelledNow)
        return;
    if (failed) {
        report(QString(), true);
        return;
    }
    report(hypothesis(true).value_or(QString()), true);
}

// ---------------------------------------------------------------- the recognizer

SpeechRecognizer::SpeechRecognizer() : SpeechRecognizer(std::make_unique<MicrophoneFeed>()) {}

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<AudioFeed> feed) : m_feed(std::move(feed)) {}

SpeechRecognizer::~SpeechRecognizer()
{
    cancel();
}

bool SpeechRecognizer::hasInput()
{
    return MicrophoneFeed::hasInput();
}

QString SpeechRecognizer::modelRoot()
{
    return modelRootSetting().isEmpty() ? defaultModelRoot : modelRootSetting();
}

void SpeechRecognizer::setModelRoot(const QString &root)
{
    modelRootSetting() = root;
}

QString SpeechRecognizer::modelFolder(const QString &localeName)
{
    const QString full = localeName.toLower().replace(u'_', u'-');
    const QString language = full.section(u'-', 0, 0);
    for (const QString &name : {full, language, QStringLiteral("en-us")}) {
        if (name.isEmpty())
            continue;
        const QString folder = modelRoot() + u'/' + name;
        // The language's own model is used even when it turns out broken.
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return {};
}

QStringList SpeechRecognizer::spokenWords(const QString &name)
{
    const QString text = withoutDiacritics(name);
    QStringList words;
    QString word;
    auto flush = [&] {
        if (word.isEmpty())
            return;
        if (word.front().isDigit())
            words.append(numberWords(word));
        else
            words.append(word.toLower());
        word.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isLetterOrNumber()) {
            flush();
            continue;
        }
        if (!word.isEmpty()) {
            const QChar p = word.back();
            const bool kindChanges = p.isDigit() != c.isDigit();
            const bool lowerToUpper = p.isLower() && c.isUpper();
            // "HTMLParser": the last capital starts the next word.
            const bool capitalRunEnds = p.isUpper() && c.isUpper() && i + 1 < text.size() && text[i + 1].isLower();
            if (kindChanges || lowerToUpper || capitalRunEnds)
                flush();
        }
        word.append(c);
    }
    flush();
    return words;
}

std::expected<void, SpeechRecognizer::Problem> SpeechRecognizer::start(const QStringList &names,
                                                                       const QStringList &surroundingWords,
                                                                       OnText onText)
{
    // An earlier recognition, running or finishing, gives way.
    finishTask();

    // The microphone opens first and its sound waits for the decoders, so
    // that nothing said while the model loads is lost.
    auto task = std::make_shared<Task>();
    task->onText = std::move(onText);
    std::weak_ptr<Task> weak = task;
    const bool opened = m_feed->start(
        [weak](std::span<const int16_t> samples) {
            if (auto t = weak.lock())
                t->add(samples);
        },
        [weak](bool failed) {
            if (auto t = weak.lock())
                t->end(failed);
        });
    if (!opened)
        return std::unexpected(Problem::unavailable);

    const QStringList wanted = names.mid(0, vocabularyLimit);
    if (!m_decoders || m_decoders->names != wanted || m_decoders->surrounding != surroundingWords)
        m_decoders = Decoders::make(wanted, surroundingWords);
    if (!m_decoders) {
        m_grammarNames.clear();
        m_feed->stop();
        return std::unexpected(Problem::unavailable);
    }
    m_grammarNames = m_decoders->grammarNames;
    task->decoders = m_decoders;
    task->thread = std::thread([t = task.get()] { t->run(); });
    m_task = std::move(task);
    return {};
}

void SpeechRecognizer::stop()
{
    m_feed->stop();
    if (m_task)
        m_task->end(false);
}

void SpeechRecognizer::cancel()
{
    m_feed->stop();
    finishTask();
}

void SpeechRecognizer::finishTask()
{
    if (!m_task)
        return;
    m_task->cancel();
    if (m_task->thread.joinable())
        m_task->thread.join();
    m_task.reset();
}

bool SpeechRecognizer::isListening() const
{
    return m_feed->isOpen();
}

QStringList SpeechRecognizer::grammarNames() const
{
    return m_grammarNames;
}

} // namespace lindric
