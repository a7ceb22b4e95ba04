#pragma once
// The library file library.json: every project with its ideas, and the closed
// ideas that can still be reopened. Written whole, atomically, in a fixed
// layout (2-space indent, "key" : value, sorted keys, plain slashes, upper-case
// UUIDs, dates as YYYY-MM-DDTHH:MM:SSZ); read strictly.

#include "LindricCore/DecodingError.h"
#include "LindricCore/Records.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <variant>
#include <vector>

namespace lindric {

struct LibraryFile {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    std::vector<Project> projects{};
    std::vector<ClosedIdea> closed{};

    // A file of the current schema holding the given lists.
    static LibraryFile make(std::vector<Project> projects, std::vector<ClosedIdea> closed)
    {
        return LibraryFile{currentSchemaVersion, std::move(projects), std::move(closed)};
    }

    // The file was written by a newer schema than this build reads.
    struct NewerSchema {
        int found = 0;
        int supported = currentSchemaVersion;
        QString description() const;
        bool operator==(const NewerSchema &) const = default;
    };

    // Why a read failed: the bytes do not decode, or the schema is newer.
    class ReadError {
    public:
        ReadError(DecodingError e) : m_value(std::move(e)) {}
        ReadError(NewerSchema e) : m_value(e) {}
        const DecodingError *decoding() const { return std::get_if<DecodingError>(&m_value); }
        const NewerSchema *newerSchema() const { return std::get_if<NewerSchema>(&m_value); }
        QString description() const;
        bool operator==(const ReadError &) const = default;

    private:
        std::variant<DecodingError, NewerSchema> m_value;
    };

    // Creating the folder or writing the file failed.
    struct WriteError {
        QString path;
        int code = 0;            // errno
        bool creatingFolder = false;
        QString description() const;
    };

    // The file's bytes.
    QByteArray encoded() const;
    // Reads a whole file; nothing is read partially.
    static std::expected<LibraryFile, ReadError> decode(const QByteArray &bytes);
    // Creates the file's folder (0700, with missing parents) and replaces the
    // file (0600) atomically: a temporary file beside it, fsync, rename.
    std::expected<void, WriteError> write(const QString &file) const;

    bool operator==(const LibraryFile &) const = default;
};

} // namespace lindric
