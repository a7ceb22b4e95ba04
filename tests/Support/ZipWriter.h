/*
 * Collects archive entries in memory and turns them into zip bytes on demand. The add methods only
 * append to one list, and addTree() fills that same list from a real folder. bytes() walks the
 * list once, writing a local record with its data for each entry while gathering the central
 * directory in a second buffer, which goes after the last entry. Entries appear in the order they
 * were added.
 */
#pragma once

// Writes zip archives (stored, no compression) with whatever names, modes and
// link entries a test needs, including ones a careful archiver would refuse:
// absolute names, "..", links that leave the folder. Entries are written as
// made on Unix, so unzip restores their modes and links.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lindric::testing {

class ZipWriter {
public:
    void addFile(const QByteArray &name, const QByteArray &data, unsigned mode = 0644)
    {
        m_entries.push_back({name, data, S_IFREG | mode});
    }
    void addFolder(QByteArray name, unsigned mode = 0755)
    {
        // The trailing slash is how zip readers know a folder entry; a name that already ends in
        // one is left alone.
        if (!name.endsWith('/'))
            name += '/';
        m_entries.push_back({name, {}, S_IFDIR | mode});
    }
    void addLink(const QByteArray &name, const QByteArray &target)
    {
        // A link is stored like a file whose data is the target text; only the S_IFLNK type in the
        // mode marks it as a link.
        m_entries.push_back({name, target, S_IFLNK | 0777});
    }

    // Adds the tree at `root` under the name `prefix` (e.g. "Ostrel.app"),
    // keeping modes and links.
    void addTree(const QString &root, const QByteArray &prefix)
    {
        addFolder(prefix, modeOf(root));
        // Hidden brings in dot files and System brings in links whose target is missing. Linked
        // folders are listed but not entered.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        std::vector<QString> paths;
        while (it.hasNext())
            paths.push_back(it.next());
        // QDirIterator promises no order; sorting makes the result repeatable and puts a folder
        // before its contents.
        std::sort(paths.begin(), paths.end());
        for (const QString &path : paths) {
            const QByteArray name = prefix + '/' + QDir(root).relativeFilePath(path).toUtf8();
            const QFileInfo info(path);
            // Links are tested first because isDir() follows them, and a link to a folder would be
            // stored as a folder.
            if (info.isSymLink()) {
                addLink(name, linkText(path));
            } else if (info.isDir()) {
                addFolder(name, modeOf(path));
            } else {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                addFile(name, file.readAll(), modeOf(path));
            }
        }
    }

    QByteArray bytes() const
    {
        QByteArray out;
        QByteArray central;
        for (const Entry &entry : m_entries) {
            const uint32_t crc = crc32(entry.data);
            // Taken before this entry is appended, because the central directory must point at the
            // start of the local record.
            const uint32_t offset = uint32_t(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);                    // version needed
            put16(out, 0);                     // flags
            put16(out, 0);                     // stored
            put16(out, 0);                     // time
            put16(out, 0x21);                  // date: 1980-01-01
            put32(out, crc);
            put32(out, uint32_t(entry.data.size()));
            put32(out, uint32_t(entry.data.size()));
            put16(out, uint16_t(entry.name.size()));
            put16(out, 0);
            out += entry.name;
            out += entry.data;

            put32(central, 0x02014b50);
            put16(central, (3 << 8) | 20);     // made on Unix
            put16(central, 20);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0x21);
            put32(central, crc);
            put32(central, uint32_t(entry.data.size()));
            put32(central, uint32_t(entry.data.size()));
            put16(central, uint16_t(entry.name.size()));
            put16(central, 0);                 // extra
            put16(central, 0);                 // comment
            put16(central, 0);                 // disk
            put16(central, 0);                 // internal attributes
            // The high half is the Unix mode with its type bits, and 0x10 is the DOS folder flag.
            // A file with 0644 has mode 0x81a4 and gives 0x81a40000; a folder with 0755 gives
            // 0x41ed0010.
            put32(central, (entry.mode << 16) | (S_ISDIR(entry.mode) ? 0x10 : 0));
            put32(central, offset);
            central += entry.name;
        }
        const uint32_t centralOffset = uint32_t(out.size());
        out += central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // The count is written twice, for this disk and for the whole archive, which are the same
        // here.
        put16(out, uint16_t(m_entries.size()));
        put16(out, uint16_t(m_entries.size()));
        put32(out, uint32_t(central.size()));
        put32(out, centralOffset);
        put16(out, 0);
        return out;
    }

    bool write(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes()) >= 0;
    }

private:
    struct Entry {
        QByteArray name;
        QByteArray data;
        unsigned mode;
    };

    static unsigned modeOf(const QString &path)
    {
        struct stat st;
        // Type bits are masked off because addFile() and addFolder() put in their own.
        return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0644;
    }

    static QByteArray linkText(const QString &path)
    {
        // readlink() adds no terminating zero, so its return value decides how much of the buffer
        // is kept.
        QByteArray target(4096, 0);
        const ssize_t n = readlink(QFile::encodeName(path).constData(), target.data(), target.size());
        return n > 0 ? target.left(n) : QByteArray();
    }

    // Zip numbers are little-endian: 0x1234 goes out as 34 12, whatever the host's byte order.
    static void put16(QByteArray &out, uint16_t v)
    {
        out.append(char(v & 0xff));
        out.append(char(v >> 8));
    }
    static void put32(QByteArray &out, uint32_t v)
    {
        put16(out, uint16_t(v & 0xffff));
        put16(out, uint16_t(v >> 16));
    }

    // The table is built once, on the first call. Empty data gives 0, the value folder entries
    // carry.
    static uint32_t crc32(const QByteArray &data)
    {
        static const std::array<uint32_t, 256> table = [] {
            std::array<uint32_t, 256> t{};
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        uint32_t c = 0xffffffffu;
        for (char byte : data)
            c = table[(c ^ uint8_t(byte)) & 0xff] ^ (c >> 8);
        return c ^ 0xffffffffu;
    }

    std::vector<Entry> m_entries;
};

} // namespace lindric::testing
