#pragma once
// The failure of reading a JSON document into records: a finished sentence
// that names the place in the document that is wrong.

#include <QString>

namespace lindric {

struct DecodingError {
    QString field;    // e.g. "projects[0].ideas[2].agent"; empty for the document as a whole
    QString message;  // the finished sentence

    QString description() const { return message; }
    bool operator==(const DecodingError &) const = default;
};

} // namespace lindric
