/*
 * Folds text into a plain form for words and names, and quotes text for a shell. slugified()
 * builds on foldedWords(), which builds on foldedText(), so the three treat case and diacritics
 * alike. shellQuoted() stands apart and keeps the text's meaning intact.
 */
#include "LindricCore/TextOps.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace lindric {

namespace {

bool isWordCharacter(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

QString foldedText(const QString &text)
{
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        char32_t c = decomposed.at(i).unicode();
        qsizetype width = 1;
        // A surrogate pair is joined so that its category is looked up as one code point; a lone
        // surrogate passes through with width 1.
        if (QChar::isHighSurrogate(c) && i + 1 < decomposed.size()
            && decomposed.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            width = 2;
        }
        // "É" arrives here as "e" plus a combining acute; the mark is dropped and "e" stays.
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            kept.append(decomposed.mid(i, width));
        i += width;
    }
    return kept.normalized(QString::NormalizationForm_C);
}

QStringList foldedWords(const QString &text)
{
    const QString folded = foldedText(text);
    QStringList words;
    QString word;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, folded);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(folded).mid(start, end - start);
        start = end;
        if (cluster.isEmpty())
            continue;
        // The first code point decides for the whole cluster, so marks that survived folding stay
        // in their word.
        if (isWordCharacter(cluster.toUcs4().value(0))) {
            word.append(cluster);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString slugified(const QString &title)
{
    const QStringList words = foldedWords(title);
    // "Crème brûlée, for two!" gives "creme-brulee-for-two".
    const QString slug = words.mid(0, 5).join(u'-');
    return slug.isEmpty() ? QStringLiteral("idea") : slug;
}

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace lindric
