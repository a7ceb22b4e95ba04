#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

namespace lindric {

// A null-terminated array of C strings for exec and posix_spawn, owning its texts. It is
// built before a fork, so that the child has nothing left to allocate.
class CStringArray {
public:
    // The program path in the file-name encoding, then each argument in UTF-8.
    static CStringArray command(const QString &executable, const QStringList &arguments)
    {
        std::vector<QByteArray> items;
        items.reserve(size_t(arguments.size()) + 1);
        items.push_back(QFile::encodeName(executable));
        for (const QString &a : arguments)
            items.push_back(a.toUtf8());
        return CStringArray(std::move(items));
    }

    // Each text in UTF-8 (an environment, say).
    static CStringArray strings(const QStringList &texts)
    {
        std::vector<QByteArray> items;
        items.reserve(size_t(texts.size()));
        for (const QString &t : texts)
            items.push_back(t.toUtf8());
        return CStringArray(std::move(items));
    }

    CStringArray(const CStringArray &) = delete;
    CStringArray &operator=(const CStringArray &) = delete;
    CStringArray(CStringArray &&) = default;
    CStringArray &operator=(CStringArray &&) = default;

    char **data() { return m_pointers.data(); }
    const char *first() const { return m_items.empty() ? nullptr : m_items.front().constData(); }

private:
    explicit CStringArray(std::vector<QByteArray> items)
        : m_items(std::move(items))
    {
        m_pointers.reserve(m_items.size() + 1);
        for (QByteArray &item : m_items)
            m_pointers.push_back(item.data());
        m_pointers.push_back(nullptr);
    }

    std::vector<QByteArray> m_items;
    std::vector<char *> m_pointers;
};

} // namespace lindric
