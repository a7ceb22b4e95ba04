#include "Platform/LanguageModel/LanguageModel.h"

#include <QCoreApplication>

namespace lindric::LanguageModel {

namespace {

// No on-device model exists on Linux: never available, every request refused.
class Unavailable final : public Provider {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<Reply> respond(QString, QString, std::stop_token) override
    {
        co_return std::unexpected(Failure{Failure::Kind::unavailable, {}});
    }
};

std::shared_ptr<Provider> &current()
{
    static std::shared_ptr<Provider> provider = std::make_shared<Unavailable>();
    return provider;
}

} // namespace

QString Failure::description() const
{
    switch (kind) {
    case Kind::unavailable:
        return QCoreApplication::translate("LanguageModel", "No language model is available on this computer.");
    case Kind::cancelled:
        return QCoreApplication::translate("LanguageModel", "The request to the language model was cancelled.");
    case Kind::failed:
        break;
    }
    if (detail.isEmpty())
        return QCoreApplication::translate("LanguageModel", "The language model could not answer.");
    return QCoreApplication::translate("LanguageModel", "The language model could not answer: %1").arg(detail);
}

bool isAvailable()
{
    return current()->isAvailable();
}

QCoro::Task<Reply> respond(QString instructions, QString prompt, std::stop_token cancel)
{
    // The provider stays alive for the whole request even if a test swaps it meanwhile.
    const std::shared_ptr<Provider> provider = current();
    if (!provider->isAvailable())
        co_return std::unexpected(Failure{Failure::Kind::unavailable, {}});
    if (cancel.stop_requested())
        co_return std::unexpected(Failure{Failure::Kind::cancelled, {}});
    // The request and its reply are locals (GCC 12 mishandles temporaries inside co_await).
    QCoro::Task<Reply> request = provider->respond(std::move(instructions), std::move(prompt), std::move(cancel));
    Reply reply = co_await request;
    co_return reply;
}

void setProvider(std::shared_ptr<Provider> provider)
{
    current() = provider ? std::move(provider) : std::make_shared<Unavailable>();
}

} // namespace lindric::LanguageModel
