#include "App/Model/Ideas/IdeaNamer.h"

#include "Platform/LanguageModel/LanguageModel.h"

#include <QCoreApplication>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <algorithm>
#include <array>

namespace lindric::IdeaNamer {

namespace {

// Words skipped at the start of a task ("let's" with the plain apostrophe only).
constexpr std::array<QLatin1StringView, 13> filler{
    QLatin1StringView("make"), QLatin1StringView("add"),    QLatin1StringView("try"),
    QLatin1StringView("create"), QLatin1StringView("build"), QLatin1StringView("please"),
    QLatin1StringView("a"),    QLatin1StringView("an"),     QLatin1StringView("the"),
    QLatin1StringView("let's"), QLatin1StringView("lets"),  QLatin1StringView("can"),
    QLatin1StringView("you"),
};

// Words at which a quick title ends.
constexpr std::array<QLatin1StringView, 10> stops{
    QLatin1StringView("with"), QLatin1StringView("for"),  QLatin1StringView("to"),
    QLatin1StringView("in"),   QLatin1StringView("on"),   QLatin1StringView("so"),
    QLatin1StringView("that"), QLatin1StringView("and"),  QLatin1StringView("which"),
    QLatin1StringView("using"),
};

constexpr qsizetype quickWords = 3;
constexpr qsizetype fewestModelWords = 1;
constexpr qsizetype mostModelWords = 5;

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// A title ends up in tabs and in the helper's listings, which are printed in
// terminals: an escape or other control character must never travel with it.
// Controls that are white space (tab, line breaks) become blanks so they still
// separate words; the others are dropped.
QString withoutControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (!isControl(c))
            out.append(QString::fromUcs4(&c, 1));
        else if (QChar::isSpace(c))
            out.append(QLatin1Char(' '));
    }
    return out;
}

// The code point starting at `i` (a surrogate pair counts as one).
char32_t codePointAt(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

// The code point ending just before `end`.
char32_t codePointBefore(QStringView text, qsizetype end)
{
    if (text[end - 1].isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
    return text[end - 1].unicode();
}

qsizetype width(char32_t c)
{
    return QChar::requiresSurrogates(c) ? 2 : 1;
}

// The Unicode answers for ASCII, looked up once: most tasks are mostly ASCII.
struct AsciiClasses {
    std::array<bool, 128> space{};
    std::array<bool, 128> punctuation{};
    AsciiClasses()
    {
        for (char32_t c = 0; c < 128; ++c) {
            space[c] = QChar::isSpace(c);
            punctuation[c] = QChar::isPunct(c);
        }
    }
};
const AsciiClasses ascii;

// Unicode general category P.
bool isPunctuation(char32_t c)
{
    return c < 128 ? ascii.punctuation[c] : QChar::isPunct(c);
}

bool isSpace(char32_t c)
{
    return c < 128 ? ascii.space[c] : QChar::isSpace(c);
}

// The text with its first code point upper-cased (which may give several characters).
QString withCapital(const QString &text)
{
    if (text.isEmpty())
        return text;
    const char32_t first = codePointAt(text, 0);
    const qsizetype firstWidth = width(first);
    return QString::fromUcs4(&first, 1).toUpper() + text.sliced(firstWidth);
}

// `text` without the code points at either end for which `trimmed` holds.
template <typename Predicate>
QStringView trimmedView(QStringView text, Predicate trimmed)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const char32_t c = codePointAt(text, begin);
        if (!trimmed(c))
            break;
        begin += width(c);
    }
    while (end > begin) {
        const char32_t c = codePointBefore(text, end);
        if (!trimmed(c))
            break;
        end -= width(c);
    }
    return text.sliced(begin, end - begin);
}

// Visits the task's words in order until `visit` returns false: the text split
// at white space, control characters dropped, punctuation trimmed from both
// ends of each word (a word of punctuation only is visited, empty). Words are
// views into the text unless a control had to be dropped, and only the words
// visited are looked at, so a long task costs little more than its first words.
template <typename Visit>
void forEachWord(QStringView text, Visit visit)
{
    qsizetype start = -1;
    bool hasControl = false;
    const auto finish = [&](qsizetype end) {
        const QStringView raw = text.sliced(start, end - start);
        if (!hasControl)
            return visit(trimmedView(raw, isPunctuation));
        const QString cleaned = withoutControls(raw.toString());
        return visit(trimmedView(cleaned, isPunctuation));
    };
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = codePointAt(text, i);
        if (isSpace(c)) {
            if (start >= 0 && !finish(i))
                return;
            start = -1;
            hasControl = false;
        } else if (isControl(c)) {
            hasControl = true;
        } else if (start < 0) {
            start = i;
        }
        i += width(c);
    }
    if (start >= 0)
        finish(text.size());
}

// Whether the word, lower-cased, is one of `words`, which are ASCII.
template <std::size_t N>
bool isListed(const std::array<QLatin1StringView, N> &words, QStringView word)
{
    constexpr qsizetype longestListed = 6;
    if (word.size() > longestListed)
        return false;
    const bool ascii = std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        // Lower-casing may turn other letters into ASCII ones: do it properly.
        const QString lowered = word.toString().toLower();
        return std::find(words.begin(), words.end(), lowered) != words.end();
    }
    std::array<char, longestListed> lower{};
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = char(word[i].unicode());
        lower[i] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
    const QLatin1StringView lowered(lower.data(), word.size());
    return std::find(words.begin(), words.end(), lowered) != words.end();
}

} // namespace

const QString &blankTitle()
{
    static const QString title = QCoreApplication::translate("IdeaNamer", "New session");
    return title;
}

QString quickTitle(const QString &task)
{
    QStringList kept;
    bool leading = true;
    forEachWord(task, [&](QStringView word) {
        if (leading && isListed(filler, word))
            return true;
        leading = false;
        if (isListed(stops, word))
            return false;
        kept.append(word.toString());
        return kept.size() < quickWords;
    });
    const QString joined = kept.join(QLatin1Char(' '));
    // Words of punctuation alone join into nothing but blanks: no title either.
    if (joined.trimmed().isEmpty())
        return QStringLiteral("New idea");
    return withCapital(joined);
}

QString instructions()
{
    return QStringLiteral("You name tabs in a desktop app. Reply with only a 2 to 4 word title in sentence "
                          "case for the task. No quotes and no full stop.");
}

std::optional<QString> acceptedTitle(const QString &reply)
{
    const QString cleaned = withoutControls(reply);
    const QString trimmed = trimmedView(cleaned, [](char32_t c) {
        return isSpace(c) || isPunctuation(c);
    }).toString();
    if (trimmed.isEmpty())
        return std::nullopt;
    const qsizetype count = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    if (count < fewestModelWords || count > mostModelWords)
        return std::nullopt;
    return withCapital(trimmed);
}

QCoro::Task<std::optional<QString>> title(QString task, std::stop_token cancel, std::chrono::milliseconds limit)
{
    if (task.isEmpty() || !LanguageModel::isAvailable())
        co_return std::nullopt;

    // One stop for the model's request: the time limit or the caller's cancel.
    std::stop_source request;
    std::stop_callback forward(cancel, [request]() mutable { request.request_stop(); });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [request, &timedOut]() mutable {
        timedOut = true;
        request.request_stop();
    });
    timer.start(limit);

    QCoro::Task<LanguageModel::Reply> asking = LanguageModel::respond(instructions(), task, request.get_token());
    const LanguageModel::Reply reply = co_await asking;
    timer.stop();
    if (timedOut || cancel.stop_requested() || !reply)
        co_return std::nullopt;
    co_return acceptedTitle(*reply);
}

} // namespace lindric::IdeaNamer
