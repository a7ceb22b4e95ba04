#include "App/Model/Ideas/IdeaNamer.h"

#include "Platform/LanguageModel/LanguageModel.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>
#include <QStringView>
#include <QTimer>

namespace lindric::IdeaNamer {

namespace {

// Words skipped at the start of a task ("let's" with the plain apostrophe only).
const QSet<QString> &filler()
{
    static const QSet<QString> words{
        QStringLiteral("make"), QStringLiteral("add"),  QStringLiteral("try"),   QStringLiteral("create"),
        QStringLiteral("build"), QStringLiteral("please"), QStringLiteral("a"),  QStringLiteral("an"),
        QStringLiteral("the"),  QStringLiteral("let's"), QStringLiteral("lets"), QStringLiteral("can"),
        QStringLiteral("you"),
    };
    return words;
}

// Words at which a quick title ends.
const QSet<QString> &stops()
{
    static const QSet<QString> words{
        QStringLiteral("with"), QStringLiteral("for"),  QStringLiteral("to"),   QStringLiteral("in"),
        QStringLiteral("on"),   QStringLiteral("so"),   QStringLiteral("that"), QStringLiteral("and"),
        QStringLiteral("which"), QStringLiteral("using"),
    };
    return words;
}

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

// `text` without the code points at either end for which `trimmed` holds.
template <typename Predicate>
QString trimmedEnds(QStringView text, Predicate trimmed)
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
    return text.sliced(begin, end - begin).toString();
}

bool isPunctuation(char32_t c)
{
    return QChar::isPunct(c);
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

// The task's words: split at white space, punctuation trimmed from both ends of
// each (a word of punctuation only stays, empty).
QStringList words(const QString &task)
{
    QStringList result;
    const QString text = withoutControls(task);
    const QStringView view(text);
    qsizetype start = -1;
    qsizetype i = 0;
    while (i <= view.size()) {
        const char32_t c = i < view.size() ? codePointAt(view, i) : U' ';
        const bool space = i == view.size() || QChar::isSpace(c);
        if (space && start >= 0) {
            result.append(trimmedEnds(view.sliced(start, i - start), isPunctuation));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
        i += i < view.size() ? width(c) : 1;
    }
    return result;
}

} // namespace

const QString &blankTitle()
{
    static const QString title = QCoreApplication::translate("IdeaNamer", "New session");
    return title;
}

QString quickTitle(const QString &task)
{
    const QStringList all = words(task);
    qsizetype first = 0;
    while (first < all.size() && filler().contains(all[first].toLower()))
        ++first;
    QStringList kept;
    for (qsizetype i = first; i < all.size() && kept.size() < quickWords; ++i) {
        if (stops().contains(all[i].toLower()))
            break;
        kept.append(all[i]);
    }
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
    const QString trimmed = trimmedEnds(withoutControls(reply), [](char32_t c) {
        return QChar::isSpace(c) || isPunctuation(c);
    });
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
