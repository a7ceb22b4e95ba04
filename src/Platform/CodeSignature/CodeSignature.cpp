/*
 * Signs an application bundle and checks such a signature against the files on disk. Both
 * directions walk Contents with Walker into a map from relative path to Entry. sign turns that map
 * into a JSON manifest, signs its bytes with Ed25519 and stores manifest, signature and
 * certificate chain in a folder that the walk leaves out. verify checks that folder, the chain and
 * the signature first, and only then parses the manifest, compares it with a fresh walk and reads
 * Info.plist. Inner checks return a problem phrase, which the public functions wrap in an Error
 * with the path.
 */
#include "Platform/CodeSignature/CodeSignature.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Trash/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lindric::CodeSignature {

// The problem phrases in this file are worded to follow the colon, so they begin in lower case and
// have no full stop.
QString Error::description() const
{
    return QStringLiteral("The code signature of “%1” is not valid: %2.").arg(bundle, problem);
}

namespace {

// sign writes under these names and verify demands exactly them, so a bundle signed under other
// names no longer passes after a change here.
const QString signatureFolder = QStringLiteral("_CodeSignature");
const QString manifestName = QStringLiteral("manifest.json");
const QString signatureName = QStringLiteral("manifest.sig");
const QString chainName = QStringLiteral("chain.pem");

// Byte limits, 64 MiB for the manifest and 1 MiB for the others. They are compared with the file's
// size before its contents are read.
constexpr qint64 manifestLimit = 64 << 20;
constexpr qint64 chainLimit = 1 << 20;
constexpr qint64 infoPlistLimit = 1 << 20;
// An Ed25519 signature has a fixed length, so this number is both the read limit and the exact
// size required.
constexpr qint64 ed25519SignatureSize = 64;

// ---- small owners of file descriptors and OpenSSL objects ----

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Makes a deleter type out of a C free function. The function is part of the type, so the
// unique_ptr stores no function pointer and can't be given the wrong one at run time.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T *p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT_free>>;

// Frees the stack but not the certificates on it, which still belong to the vector they were taken
// from. sk_X509_pop_free would release them a second time.
struct StackFree {
    void operator()(STACK_OF(X509) *s) const { sk_X509_free(s); }
};

QString quoted(const QString &text)
{
    return QStringLiteral("“%1”").arg(text);
}

// ---- the tree walk ----

enum class Kind { file, folder, link };

// What the signature fixes about one entry. The comparison covers all fields, so a field that
// doesn't apply to a kind must keep its default both in the walk and in parseManifest: a link's
// mode is 0 on both sides.
struct Entry {
    Kind kind = Kind::file;
    unsigned mode = 0;
    QByteArray sha256;  // hex, files only
    QByteArray target;  // links only, the raw bytes of the target
    bool operator==(const Entry &) const = default;
};

using Tree = std::map<QString, Entry>;

// Whether a relative link in a folder `depth` levels below the root stays
// inside the root. Allowed: any number of leading ".." (at most `depth`)
// followed by names only. A ".." after a name is refused because the name may
// itself be a link, and the folder it goes up from is then not the one the
// text suggests.
bool linkStaysInside(int depth, const QByteArray &target)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    int up = 0;
    bool seenName = false;
    // For a link in Contents/MacOS (depth 1), "../Resources/x" counts one step up and passes,
    // "../../x" counts two and fails, and "a/../b" is refused at the "..". Empty parts and "."
    // move nowhere and are passed over.
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (seenName)
                return false;
            ++up;
        } else {
            seenName = true;
        }
    }
    return up <= depth;
}

// The defaults suit checkTree: no hashing, set-id bits allowed, nothing left out. sign and verify
// must pass the same rules as each other, or their trees would differ for an untouched bundle.
struct WalkRules {
    bool hash = false;
    bool allowSetId = true;
    QString skipAtTop;  // an entry of the root folder left out of the walk
};

// Builds the Tree of one folder and stops at the first entry it must refuse. walk lists a folder
// and visit handles one entry, calling walk again for a subfolder. An object serves for one run,
// because run moves the finished tree out.
class Walker {
public:
    explicit Walker(WalkRules rules) : m_rules(std::move(rules))
    {
        // One 1 MiB read buffer is shared by all files of the walk, and is allocated only when
        // hashing is asked for.
        if (m_rules.hash)
            m_buffer.resize(1 << 20);
    }

    // The problem phrase on failure.
    std::expected<Tree, QString> run(const QString &root)
    {
        const QByteArray native = QFile::encodeName(root);
        // With O_NOFOLLOW a root that is itself a link fails to open and is reported as not being
        // a folder.
        Fd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return std::unexpected(QStringLiteral("%1 is not a folder").arg(quoted(QFileInfo(root).fileName())));
        if (auto problem = walk(fd.fd, QString(), 0))
            return std::unexpected(*problem);
        return std::move(m_tree);
    }

private:
    // `prefix` is this folder's path from the root, empty for the root itself, and `depth` is its
    // level, 0 for the root. visit needs the depth to judge how far up a link may lead.
    std::optional<QString> walk(int dirFd, const QString &prefix, int depth)
    {
        // The directory stream closes the descriptor it is given. It gets a duplicate, so that
        // dirFd stays open for the calls by name and is closed once, by its owner.
        const int dupFd = ::dup(dirFd);
        if (dupFd < 0)
            return QStringLiteral("the folder %1 can't be read (%2)").arg(quoted(prefix), QString::fromLocal8Bit(strerror(errno)));
        std::unique_ptr<DIR, Freer<closedir>> dir(fdopendir(dupFd));
        // fdopendir takes the descriptor over only when it succeeds, so on failure it must be
        // closed by hand.
        if (!dir) {
            ::close(dupFd);
            return QStringLiteral("the folder %1 can't be read").arg(quoted(prefix));
        }
        errno = 0;
        while (dirent *item = readdir(dir.get())) {
            const char *name = item->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const QString decoded = QFile::decodeName(name);
            const QString path = prefix.isEmpty() ? decoded : prefix + u'/' + decoded;
            // Paths become map keys and JSON text. A name that doesn't survive decoding and
            // encoding again is refused, since two different names could otherwise end up as one
            // key.
            if (QFile::encodeName(decoded) != QByteArray(name))
                return QStringLiteral("the name %1 is not valid text").arg(quoted(path));
            // Only an entry directly in the root is left out. One of the same name further down is
            // walked and signed like the rest.
            if (depth == 0 && !m_rules.skipAtTop.isEmpty() && decoded == m_rules.skipAtTop)
                continue;
            if (auto problem = visit(dirFd, name, path, depth))
                return problem;
        }
        return std::nullopt;
    }

    // Looks at the entry itself, never at what a link points to, and records it under its path.
    // Returns nothing when the entry, and for a folder all below it, was accepted.
    std::optional<QString> visit(int dirFd, const char *name, const QString &path, int depth)
    {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return QStringLiteral("the entry %1 can't be read").arg(quoted(path));
        // Tested before the kind is known, so a folder with the set-group-id bit is refused as
        // well as a file.
        if (!m_rules.allowSetId && (st.st_mode & (S_ISUID | S_ISGID)))
            return QStringLiteral("the entry %1 has a set-id bit").arg(quoted(path));
        Entry entry;
        if (S_ISLNK(st.st_mode)) {
            // One byte longer than the reported length: a 10-byte target gets 11 bytes of room. If
            // readlinkat fills all 11, the link has grown since fstatat, and it is refused rather
            // than cut short.
            QByteArray target(int(std::max<off_t>(st.st_size, 0)) + 1, Qt::Uninitialized);
            const ssize_t n = readlinkat(dirFd, name, target.data(), target.size());
            if (n < 0 || n >= target.size())
                return QStringLiteral("the link %1 can't be read").arg(quoted(path));
            target.truncate(n);
            if (!linkStaysInside(depth, target))
                return QStringLiteral("the link %1 leads outside").arg(quoted(path));
            entry.kind = Kind::link;
            entry.target = target;
            m_tree.emplace(path, std::move(entry));
            return std::nullopt;
        }
        if (S_ISDIR(st.st_mode)) {
            entry.kind = Kind::folder;
            entry.mode = st.st_mode & 07777;
            // The folder gets an entry of its own, so that an empty folder or a changed folder
            // mode shows up in the comparison too.
            m_tree.emplace(path, entry);
            Fd child(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child)
                return QStringLiteral("the folder %1 can't be read").arg(quoted(path));
            return walk(child.fd, path, depth + 1);
        }
        // What remains are sockets, pipes and devices, for which the manifest has no kind.
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("the entry %1 is a special file").arg(quoted(path));
        entry.kind = Kind::file;
        entry.mode = st.st_mode & 07777;
        // Without hashing the digest stays empty. Such a tree can't be compared with a signed one.
        if (m_rules.hash) {
            auto digest = hashFile(dirFd, name, st);
            if (!digest)
                return QStringLiteral("the file %1 can't be read").arg(quoted(path));
            entry.sha256 = *digest;
        }
        m_tree.emplace(path, std::move(entry));
        return std::nullopt;
    }

    // The SHA-256 of the file as hex, or nothing when it can't be opened or read. `seen` is what
    // visit found under this name.
    std::optional<QByteArray> hashFile(int dirFd, const char *name, const struct stat &seen)
    {
        // O_NONBLOCK: should the entry have become a FIFO meanwhile, opening
        // it must not wait for a writer; fstat then tells.
        Fd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return std::nullopt;
        struct stat st;
        // The name was looked up a second time, so device and inode must match the first look.
        // Otherwise the mode in the entry could come from one file and the digest from another.
        if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)
            return std::nullopt;
        MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            return std::nullopt;
        for (;;) {
            const ssize_t n = ::read(fd.fd, m_buffer.data(), m_buffer.size());
            if (n < 0) {
                // A signal interrupted the read before it delivered anything, so it is simply
                // repeated.
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (n == 0)
                break;
            EVP_DigestUpdate(ctx.get(), m_buffer.data(), size_t(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
            return std::nullopt;
        // toHex gives 64 lower-case characters. The comparison with the manifest is byte by byte,
        // so upper-case digits there would count as a change.
        return QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex();
    }

    WalkRules m_rules;
    std::vector<unsigned char> m_buffer;
    Tree m_tree;
};

// ---- the manifest ----

QString kindName(Kind kind)
{
    // parseManifest compares against these same words, so the two must change together.
    switch (kind) {
    case Kind::file: return QStringLiteral("file");
    case Kind::folder: return QStringLiteral("folder");
    case Kind::link: return QStringLiteral("link");
    }
    return {};
}

// The result is both signed and written to disk as it stands. verify checks the stored bytes and
// never rebuilds them, so the layout of the JSON may change without harm to bundles already
// signed.
QByteArray manifestBytes(const QString &identifier, const Tree &tree)
{
    QJsonObject entries;
    for (const auto &[path, entry] : tree) {
        QJsonObject item{{QStringLiteral("kind"), kindName(entry.kind)}};
        if (entry.kind == Kind::link) {
            item.insert(QStringLiteral("target"), QFile::decodeName(entry.target));
        } else {
            // JSON has no octal numbers, so mode 0755 is written as 493.
            item.insert(QStringLiteral("mode"), int(entry.mode));
            if (entry.kind == Kind::file)
                item.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
        }
        entries.insert(path, item);
    }
    QJsonObject top{{QStringLiteral("identifier"), identifier}, {QStringLiteral("entries"), entries}};
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

struct Manifest {
    QString identifier;
    Tree tree;
};

// One malformed entry rejects the whole manifest, while members it doesn't know are ignored.
// verifyProblem calls this only after the signature over the bytes has matched.
std::optional<Manifest> parseManifest(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject top = doc.object();
    if (!top.value(QStringLiteral("identifier")).isString() || !top.value(QStringLiteral("entries")).isObject())
        return std::nullopt;
    Manifest manifest{top.value(QStringLiteral("identifier")).toString(), {}};
    const QJsonObject entries = top.value(QStringLiteral("entries")).toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject item = it.value().toObject();
        const QString kind = item.value(QStringLiteral("kind")).toString();
        Entry entry;
        if (kind == u"link") {
            if (!item.value(QStringLiteral("target")).isString())
                return std::nullopt;
            entry.kind = Kind::link;
            entry.target = QFile::encodeName(item.value(QStringLiteral("target")).toString());
        } else if (kind == u"file" || kind == u"folder") {
            const QJsonValue mode = item.value(QStringLiteral("mode"));
            // toInt(-1) yields -1 for a number that isn't whole, so 493.5 is refused along with
            // negative values and anything above 4095 (07777).
            if (!mode.isDouble() || mode.toInt(-1) < 0 || mode.toInt(-1) > 07777)
                return std::nullopt;
            entry.kind = kind == u"file" ? Kind::file : Kind::folder;
            entry.mode = unsigned(mode.toInt());
            if (entry.kind == Kind::file) {
                if (!item.value(QStringLiteral("sha256")).isString())
                    return std::nullopt;
                // The form of the digest isn't checked here. A malformed one can't equal the
                // digest from the walk, so difference reports the entry as changed.
                entry.sha256 = item.value(QStringLiteral("sha256")).toString().toLatin1();
            }
        } else {
            return std::nullopt;
        }
        manifest.tree.emplace(it.key(), std::move(entry));
    }
    return manifest;
}

// The first difference between the signed tree and the one on disk.
std::optional<QString> difference(const Tree &signedTree, const Tree &disk)
{
    // Both maps are sorted by path, so one pass in step is enough. With a and c signed and a, b
    // and c on disk, a matches, then b sorts before c and is reported as added.
    auto s = signedTree.begin();
    auto d = disk.begin();
    while (s != signedTree.end() || d != disk.end()) {
        if (d == disk.end() || (s != signedTree.end() && s->first < d->first))
            return QStringLiteral("the entry %1 was removed").arg(quoted(s->first));
        if (s == signedTree.end() || d->first < s->first)
            return QStringLiteral("the entry %1 was added").arg(quoted(d->first));
        // Covers kind, mode, digest and link target alike.
        if (!(s->second == d->second))
            return QStringLiteral("the entry %1 was changed").arg(quoted(s->first));
        ++s;
        ++d;
    }
    return std::nullopt;
}

// ---- files of the signature folder ----

// Reads a regular file (never through a link) of at most `limit` bytes.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which the fstat
    // below then refuses.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A read may deliver less than was asked for, so each round continues behind the bytes
        // already there.
        const ssize_t n = ::read(fd.fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // A file that became shorter after fstat ends the loop early. Only the bytes really read are
    // kept.
    bytes.truncate(done);
    return bytes;
}

// Keeps the order of the PEM text, which matters because callers treat the first certificate as
// the signer's. Empty text gives an empty list.
std::vector<X509Ptr> readCertificates(const QByteArray &pem)
{
    std::vector<X509Ptr> certificates;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return certificates;
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(cert);
    // The loop ends with a read that fails, if only for lack of more text, and that leaves an
    // entry in OpenSSL's error queue. It is cleared so that it isn't taken for the error of a
    // later call.
    ERR_clear_error();
    return certificates;
}

// The organisational units of the certificate's subject, as UTF-8 text.
QStringList organisationalUnits(X509 *cert)
{
    QStringList units;
    X509_NAME *subject = X509_get_subject_name(cert);
    // The search starts after the index it is given: -1 begins at the front, and passing the last
    // hit finds the next one.
    for (int i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, i)) {
        unsigned char *utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        // A unit that can't be converted still counts, as a lone replacement character. Dropping
        // it would make a certificate with two units look as if it had one.
        units.append(n >= 0 ? QString::fromUtf8(reinterpret_cast<const char *>(utf8), n) : QString(QChar(0xFFFD)));
        OPENSSL_free(utf8);
    }
    return units;
}

// The certificate must name exactly one unit, equal to the team: units A and B don't match team A.
// An empty team doesn't mean any team; it requires that the certificate has no unit or a single
// empty one.
bool teamMatches(X509 *leaf, const QString &team)
{
    const QStringList units = organisationalUnits(leaf);
    if (team.isEmpty())
        return units.isEmpty() || (units.size() == 1 && units.first().isEmpty());
    return units.size() == 1 && units.first() == team;
}

// Trust comes only from the anchors file. The certificates carried by the bundle merely help to
// build the path from the first of them to an anchor. `chain` must not be empty, which
// verifyProblem makes sure of.
std::optional<QString> checkChain(const std::vector<X509Ptr> &chain, const QString &anchorsFile, const Requirement &requirement)
{
    // A missing, unreadable or oversized anchors file becomes empty text and so ends in the same
    // refusal as a file without certificates.
    const std::vector<X509Ptr> anchors = readCertificates(readSmallFile(anchorsFile, chainLimit).value_or(QByteArray()));
    if (anchors.empty())
        return QStringLiteral("no trusted root certificate is installed");
    StorePtr store(X509_STORE_new());
    for (const X509Ptr &anchor : anchors)
        X509_STORE_add_cert(store.get(), anchor.get());
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    // Starts at 1 because the first certificate is the one being checked and goes to the context
    // separately. Pushing takes no reference, so the chain must outlive the stack.
    for (size_t i = 1; i < chain.size(); ++i)
        sk_X509_push(untrusted.get(), chain[i].get());
    // Declared after the store and the stack, so it is destroyed before them; the context only
    // borrows both.
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), untrusted.get()) != 1)
        return QStringLiteral("its certificate chain can't be checked");
    // No time is set on the context, so OpenSSL holds the certificates' validity dates against the
    // current clock.
    if (X509_verify_cert(ctx.get()) != 1) {
        const int code = X509_STORE_CTX_get_error(ctx.get());
        ERR_clear_error();
        return QStringLiteral("its certificate chain is not trusted (%1)")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(code)));
    }
    X509 *leaf = chain.front().get();
    // The flag has to be tested as well: for a certificate without the extended key usage
    // extension, OpenSSL reports every usage as allowed.
    if (!(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN))
        return QStringLiteral("its certificate may not sign code");
    if (!(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
        return QStringLiteral("its certificate may not make signatures");
    // The argument 1 accepts the dotted number form only, not a name. Of the extension found, its
    // presence and its non-critical flag count; its value isn't read.
    ObjectPtr marker(OBJ_txt2obj(markerOid, 1));
    const int at = marker ? X509_get_ext_by_OBJ(leaf, marker.get(), -1) : -1;
    if (at < 0 || X509_EXTENSION_get_critical(X509_get_ext(leaf, at)))
        return QStringLiteral("its certificate is not a release certificate");
    if (!teamMatches(leaf, requirement.team))
        return QStringLiteral("its certificate belongs to another team");
    return std::nullopt;
}

bool signatureMatches(X509 *leaf, const QByteArray &message, const QByteArray &signature)
{
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY *key = X509_get0_pubkey(leaf);
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, so no digest is named and the whole message goes in with
    // one call. signBytes signs in the same way.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
    ERR_clear_error();
    return ok;
}

// The signature folder holds exactly its three regular files.
std::optional<QString> checkSignatureFolder(const QString &folder)
{
    struct stat st;
    // lstat doesn't follow links, so a link in place of the folder counts as unsigned.
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("it is not signed");
    QDir dir(folder);
    // Hidden and System are needed to list dot files, broken links and special files as well,
    // which would otherwise go unnoticed as extra entries.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    QStringList expected{chainName, manifestName, signatureName};
    expected.sort();
    // Only names are compared here. That the three are regular files is left to readSmallFile.
    if (names != expected)
        return QStringLiteral("its signature folder holds other entries");
    return std::nullopt;
}

// Does the work of verify and returns the first problem found. The order matters: nothing in the
// manifest is used until the chain is trusted and the signature covers its bytes.
std::expected<void, QString> verifyProblem(const QString &bundlePath, const Requirement &requirement)
{
    const QString contents = bundlePath + QStringLiteral("/Contents");
    const QString folder = contents + u'/' + signatureFolder;
    // An empty requirement would be met by a manifest and a plist with an empty identifier, so it
    // is refused at the start.
    if (requirement.identifier.isEmpty())
        return std::unexpected(QStringLiteral("the running application has no identifier to require"));
    if (auto problem = checkSignatureFolder(folder))
        return std::unexpected(*problem);
    const auto manifest = readSmallFile(folder + u'/' + manifestName, manifestLimit);
    const auto signature = readSmallFile(folder + u'/' + signatureName, ed25519SignatureSize);
    const auto chainPem = readSmallFile(folder + u'/' + chainName, chainLimit);
    // The read limit stops a signature that is too long; the size test here also stops one that is
    // too short.
    if (!manifest || !signature || !chainPem || signature->size() != ed25519SignatureSize)
        return std::unexpected(QStringLiteral("its signature files can't be read"));
    const std::vector<X509Ptr> chain = readCertificates(*chainPem);
    if (chain.empty())
        return std::unexpected(QStringLiteral("it carries no certificate"));
    if (auto problem = checkChain(chain, requirement.anchorsFile, requirement))
        return std::unexpected(*problem);
    if (!signatureMatches(chain.front().get(), *manifest, *signature))
        return std::unexpected(QStringLiteral("its signature doesn't match its manifest"));
    // Parses the very bytes whose signature was just checked, without reading the file again.
    const auto parsed = parseManifest(*manifest);
    if (!parsed)
        return std::unexpected(QStringLiteral("its manifest can't be read"));
    if (parsed->identifier != requirement.identifier)
        return std::unexpected(QStringLiteral("it is signed as %1").arg(quoted(parsed->identifier)));
    // The signature folder must be left out, since it isn't in its own manifest and would be
    // reported as added.
    auto disk = Walker({.hash = true, .allowSetId = false, .skipAtTop = signatureFolder}).run(contents);
    if (!disk)
        return std::unexpected(disk.error());
    if (auto problem = difference(parsed->tree, *disk))
        return std::unexpected(*problem);
    // The plist is part of the signed tree now; the cap keeps a huge one from
    // being parsed at all.
    const QString plist = contents + QStringLiteral("/Info.plist");
    struct stat st;
    if (lstat(QFile::encodeName(plist).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > infoPlistLimit)
        return std::unexpected(QStringLiteral("its Info.plist can't be read"));
    const auto info = Bundle::readPlist(plist);
    // The type is tested first because toString would also turn a number into text: an integer 5
    // would pass for "5".
    if (!info || info->value(QStringLiteral("CFBundleIdentifier")).typeId() != QMetaType::QString
        || info->value(QStringLiteral("CFBundleIdentifier")).toString() != requirement.identifier)
        return std::unexpected(QStringLiteral("its Info.plist names another identifier"));
    return {};
}

std::optional<QByteArray> signBytes(const QByteArray &privateKeyPem, const QByteArray &message, X509 *leaf)
{
    BioPtr bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    // EVP_PKEY_eq returns 1 only for equal keys; 0 and negative values mean different or not
    // comparable. A key that doesn't belong to the certificate thus fails when signing, not later
    // in verify.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 || EVP_PKEY_eq(X509_get0_pubkey(leaf), key.get()) != 1)
        return std::nullopt;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    QByteArray signature(int(ed25519SignatureSize), Qt::Uninitialized);
    // Goes in as the room available and comes back as the length written.
    size_t size = size_t(signature.size());
    const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
    ERR_clear_error();
    if (!ok)
        return std::nullopt;
    signature.truncate(qsizetype(size));
    return signature;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    // Sets 0644 whatever the umask left, so that other users can read the file and verify the
    // bundle.
    return ok && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

} // namespace

std::expected<void, Error> verify(const QString &bundlePath, const Requirement &requirement)
{
    auto result = verifyProblem(bundlePath, requirement);
    if (!result)
        return std::unexpected(Error{bundlePath, result.error()});
    return {};
}

// Replaces any signature the bundle has. The chain is only matched against the key here; whether
// it is trusted, may sign code and names the right team is left to verify.
std::expected<void, Error> sign(const QString &bundlePath, const QString &identifier,
                                const QByteArray &privateKeyPem, const QByteArray &chainPem)
{
    auto fail = [&](const QString &problem) { return std::unexpected(Error{bundlePath, problem}); };
    const QString contents = bundlePath + QStringLiteral("/Contents");
    const QString folder = contents + u'/' + signatureFolder;
    const std::vector<X509Ptr> chain = readCertificates(chainPem);
    if (chain.empty())
        return fail(QStringLiteral("the certificate chain holds no certificate"));
    if (identifier.isEmpty())
        return fail(QStringLiteral("no identifier was given"));
    // The chain and the identifier are checked before this point, so a mistake in them leaves an
    // old signature in place. A later failure, such as a wrong key, does not.
    if (FileOps::exists(folder)) {
        if (auto removed = FileOps::removeTree(folder); !removed)
            return fail(removed.error().description());
    }
    // The folder made for the signature afterwards changes nothing in this tree: it is left out by
    // name, and Contents itself has no entry.
    auto tree = Walker({.hash = true, .allowSetId = false, .skipAtTop = signatureFolder}).run(contents);
    if (!tree)
        return fail(tree.error());
    const QByteArray manifest = manifestBytes(identifier, *tree);
    const auto signature = signBytes(privateKeyPem, manifest, chain.front().get());
    if (!signature)
        return fail(QStringLiteral("the key is not the Ed25519 key of the chain's first certificate"));
    if (!QDir().mkpath(folder) || !writeFile(folder + u'/' + manifestName, manifest)
        || !writeFile(folder + u'/' + signatureName, *signature) || !writeFile(folder + u'/' + chainName, chainPem))
        return fail(QStringLiteral("the signature can't be written"));
    return {};
}

// Walks the tree only for what the walk refuses: unreadable entries, names that aren't valid text,
// links that lead outside and special files. The tree itself is thrown away.
std::expected<void, Error> checkTree(const QString &root)
{
    auto tree = Walker({}).run(root);
    if (!tree)
        return std::unexpected(Error{root, tree.error()});
    return {};
}

} // namespace lindric::CodeSignature
