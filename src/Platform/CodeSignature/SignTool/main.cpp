// ostrel-sign: signs a release bundle so that installed copies accept it as an
// update.
//
//   ostrel-sign --key KEY.pem --chain CHAIN.pem [--identifier ID] BUNDLE.app
//
// KEY.pem is the Ed25519 private key of the release certificate, CHAIN.pem the
// release certificate followed by any intermediate certificates (not the root,
// which installed copies carry in Contents/Resources/update-anchors.pem). The
// identifier defaults to the bundle's own CFBundleIdentifier. Sign last: any
// change to the bundle afterwards breaks the signature, and so does an archive
// that loses modes, folders or links; `zip -qry Ostrel.zip Ostrel.app` keeps
// them (-y stores links as links).

#include "Platform/Bundle/Bundle.h"
#include "Platform/CodeSignature/CodeSignature.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "ostrel-sign: %s\n", qPrintable(message));
    return 1;
}

std::optional<QByteArray> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace lindric;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Signs a release bundle for updates."));
    parser.addHelpOption();
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Ed25519 private key (PEM)."), QStringLiteral("file"));
    const QCommandLineOption chain(QStringLiteral("chain"), QStringLiteral("Certificate chain, leaf first, no root (PEM)."), QStringLiteral("file"));
    const QCommandLineOption identifier(QStringLiteral("identifier"), QStringLiteral("Bundle identifier (default: the bundle's own)."), QStringLiteral("id"));
    parser.addOptions({key, chain, identifier});
    parser.addPositionalArgument(QStringLiteral("bundle"), QStringLiteral("The .app folder to sign."));
    parser.process(app);

    const QStringList bundles = parser.positionalArguments();
    if (bundles.size() != 1 || !parser.isSet(key) || !parser.isSet(chain))
        return fail(QStringLiteral("usage: ostrel-sign --key KEY.pem --chain CHAIN.pem [--identifier ID] BUNDLE.app"));
    const QString bundle = QFileInfo(bundles.first()).absoluteFilePath();
    const auto keyPem = read(parser.value(key));
    if (!keyPem)
        return fail(QStringLiteral("can't read the key “%1”").arg(parser.value(key)));
    const auto chainPem = read(parser.value(chain));
    if (!chainPem)
        return fail(QStringLiteral("can't read the chain “%1”").arg(parser.value(chain)));

    QString id = parser.value(identifier);
    if (id.isEmpty()) {
        const auto info = Bundle::readPlist(bundle + QStringLiteral("/Contents/Info.plist"));
        if (!info)
            return fail(info.error().description());
        id = info->value(QStringLiteral("CFBundleIdentifier")).toString();
    }
    if (auto signedBundle = CodeSignature::sign(bundle, id, *keyPem, *chainPem); !signedBundle)
        return fail(signedBundle.error().description());
    std::printf("signed %s as %s\n", qPrintable(bundle), qPrintable(id));
    return 0;
}
