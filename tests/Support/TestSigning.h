/*
 * Makes certificates in memory and writes the bundle trees they are used on. makeRoot and makeLeaf
 * choose the subject and the extensions, and detail::make does the shared work: key, serial
 * number, validity, names and, last, the signature. A root has to exist first, because a leaf
 * takes its issuer name from the root's certificate and is signed with the root's key. The results
 * leave OpenSSL as PEM text through Certificate. writeBundle stands apart from this and is the one
 * step that touches the disk; it signs nothing.
 */
#pragma once

// Signing material made at run time with libcrypto (no key is ever committed):
// Ed25519 root certificates and release leaves under them, and small folder
// bundles (Info.plist, an executable, resources) to sign and check.

#include "Platform/CodeSignature/CodeSignature.h"

#include "TestFiles.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <unistd.h>

namespace lindric::testing {

// A certificate with its own private key. Copies share the same OpenSSL objects, which are freed
// when the last copy goes.
struct Certificate {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;

    QByteArray certPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        return drain(bio);
    }
    QByteArray keyPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        // No cipher and no passphrase are given, so the key comes out as unencrypted PEM that can
        // be read without a password.
        PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        return drain(bio);
    }

private:
    // Takes ownership of the BIO and frees it, so callers must not use it afterwards.
    static QByteArray drain(BIO *bio)
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // BIO_get_mem_data points into the BIO's own memory, so the bytes are copied before it is
        // freed.
        QByteArray bytes(data, int(size));
        BIO_free(bio);
        return bytes;
    }
};

// A test changes one field to get a leaf that differs from the default in that point alone.
// markerCritical has no effect when marker is false.
struct LeafOptions {
    QString team;               // the subject's OU; empty: none
    bool codeSigning = true;    // extended key usage codeSigning
    bool marker = true;         // the release marker extension
    bool markerCritical = false;
};

namespace detail {

inline std::shared_ptr<EVP_PKEY> newKey()
{
    // Starting from null makes EVP_PKEY_keygen allocate the key; the returned pointer then owns
    // it.
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return {key, EVP_PKEY_free};
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context names both certificates because some values are computed from them: "hash" is
// taken from the subject's public key, which must be set by then.
inline void addExtension(X509 *cert, X509 *issuer, const char *name, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_nconf(nullptr, &ctx, name, value);
    if (!ext)
        qFatal("can't make the extension %s = %s", name, value);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline Certificate make(const QString &commonName, const QString &team, const Certificate *issuer,
                        const std::function<void(X509 *cert, X509 *issuerCert)> &extensions)
{
    // Shared by all certificates of the test program, so roots and leaves get different serial
    // numbers: 1, 2, 3 and so on.
    static long serial = 1;
    Certificate made{{X509_new(), X509_free}, newKey()};
    X509 *cert = made.cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Starting an hour in the past makes the certificate already valid when it is made; it ends
    // 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.toUtf8().constData()), -1, -1, 0);
    if (!team.isEmpty())
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(team.toUtf8().constData()), -1, -1, 0);
    // Without an issuer the certificate is its own: it carries its own subject as issuer name and
    // is signed with its own key, as a root is.
    X509 *issuerCert = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    // Extensions go in after the key and names they may depend on, and before the signature, which
    // covers them; a change after signing would make it invalid.
    extensions(cert, issuerCert);
    // Ed25519 hashes internally, so the digest must be null; naming one makes signing fail.
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), nullptr);
    return made;
}

} // namespace detail

inline Certificate makeRoot(const QString &commonName)
{
    return detail::make(commonName, {}, nullptr, [](X509 *cert, X509 *issuer) {
        detail::addExtension(cert, issuer, "basicConstraints", "critical,CA:TRUE");
        detail::addExtension(cert, issuer, "keyUsage", "critical,keyCertSign,cRLSign");
        detail::addExtension(cert, issuer, "subjectKeyIdentifier", "hash");
    });
}

inline Certificate makeLeaf(const Certificate &root, const LeafOptions &options)
{
    return detail::make(QStringLiteral("Release"), options.team, &root, [&](X509 *cert, X509 *issuer) {
        detail::addExtension(cert, issuer, "basicConstraints", "critical,CA:FALSE");
        detail::addExtension(cert, issuer, "keyUsage", "critical,digitalSignature");
        // Either way the leaf has an extended key usage, so turning codeSigning off gives a leaf
        // for another purpose, not one without any restriction.
        if (options.codeSigning)
            detail::addExtension(cert, issuer, "extendedKeyUsage", "codeSigning");
        else
            detail::addExtension(cert, issuer, "extendedKeyUsage", "serverAuth");
        // The marker is named by its OID, so its content is given as raw DER bytes, the same in
        // both cases; only the critical flag differs.
        if (options.marker)
            detail::addExtension(cert, issuer, CodeSignature::markerOid,
                                 options.markerCritical ? "critical,DER:05:00" : "DER:05:00");
    });
}

// A plist dictionary of text values.
inline QByteArray plist(const QMap<QString, QString> &values)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    // QMap runs in key order, so equal values give identical bytes. Escaping keeps the XML well
    // formed: "A & B" is written as "A &amp; B".
    for (auto it = values.begin(); it != values.end(); ++it)
        xml += "\t<key>" + it.key().toHtmlEscaped().toUtf8() + "</key>\n\t<string>" + it.value().toHtmlEscaped().toUtf8()
            + "</string>\n";
    xml += "</dict>\n</plist>\n";
    return xml;
}

// Writes <bundle>/Contents/{Info.plist, MacOS/ostrel, Resources/notes.txt, a link}.
inline void writeBundle(const QString &bundle, const QMap<QString, QString> &info, const QByteArray &executable = "#!/bin/sh\n")
{
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist(info));
    writeFile(bundle + QStringLiteral("/Contents/MacOS/ostrel"), executable,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                  | QFile::ReadOther | QFile::ExeOther);
    writeFile(bundle + QStringLiteral("/Contents/Resources/notes.txt"), "release notes\n");
    // symlink fails when the name exists, so a link left by an earlier call on the same bundle is
    // removed first; removing the link leaves notes.txt alone.
    QFile::remove(bundle + QStringLiteral("/Contents/Resources/readme.txt"));
    // The target is relative, so the link still resolves after the bundle is moved or unpacked
    // elsewhere.
    if (::symlink("notes.txt", QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/readme.txt")).constData()) != 0)
        qFatal("can't make a link in %s", qPrintable(bundle));
}

} // namespace lindric::testing
