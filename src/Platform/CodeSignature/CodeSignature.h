#pragma once
// Code signatures of folder bundles. A signed bundle carries, in
// Contents/_CodeSignature/:
//   manifest.json  the bundle identifier and, for every other entry under
//                  Contents, its kind and either the SHA-256 and mode (files),
//                  the mode (folders) or the link target (symbolic links);
//   manifest.sig   the Ed25519 signature of manifest.json's exact bytes;
//   chain.pem      the signing certificate chain in PEM, leaf first, no root.
// A bundle is valid for a requirement when its chain ends in one of the
// requirement's anchors (and nothing else: no system store), the leaf may sign
// code and carries the release marker extension, the leaf's organisational unit
// is the requirement's team, the manifest, the requirement and the bundle's
// Info.plist name one identifier, and the tree on disk is exactly the manifest.
//
// Stateless and blocking: every function reads or writes files and may run on
// any thread.

#include <QByteArray>
#include <QString>

#include <expected>

namespace lindric::CodeSignature {

// Why a bundle is not validly signed, or why signing failed.
struct Error {
    QString bundle;   // the bundle folder
    QString problem;  // a lower-case phrase: "the file “MacOS/ostrel” was changed"

    QString description() const;
    bool operator==(const Error &) const = default;
};

struct Requirement {
    QString identifier;   // CFBundleIdentifier the bundle must carry
    QString team;         // the leaf's subject OU; empty: no OU or an empty one
    QString anchorsFile;  // PEM file of the trusted root certificate(s)
};

// The object identifier of the extension every release leaf certificate
// carries (non-critical).
inline constexpr const char *markerOid = "1.2.840.113635.100.6.1.13";

// Checks the bundle at `bundlePath` against `requirement`.
std::expected<void, Error> verify(const QString &bundlePath, const Requirement &requirement);

// Signs the bundle at `bundlePath` under `identifier` with the Ed25519 private
// key `privateKeyPem` whose certificate leads `chainPem` (leaf first, no root).
// Replaces any earlier signature. Fails on entries a valid bundle may not hold
// (special files, set-id bits, links that leave Contents).
std::expected<void, Error> sign(const QString &bundlePath, const QString &identifier,
                                const QByteArray &privateKeyPem, const QByteArray &chainPem);

// Walks the tree at `root` without following links: every entry is a folder, a
// regular file or a relative link whose target stays inside `root`. Used on an
// unpacked archive before anything in it is looked at.
std::expected<void, Error> checkTree(const QString &root);

} // namespace lindric::CodeSignature
