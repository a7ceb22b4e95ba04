#pragma once
// The on-device language model: one question with its instructions, one reply.
// Linux has no system model, so the default provider reports itself unavailable
// and every request fails at once; callers take their "no model" path without
// waiting. A test installs a provider of its own (one that answers late, fails or
// never answers until cancelled) through setProvider(). Main thread only.

#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <stop_token>

namespace lindric::LanguageModel {

// Why a request gave no reply.
struct Failure {
    enum class Kind {
        unavailable, // no model on this machine
        cancelled,   // the caller stopped waiting
        failed,      // the model could not answer
    };
    Kind kind = Kind::failed;
    QString detail;

    QString description() const;
    bool operator==(const Failure &) const = default;
};

using Reply = std::expected<QString, Failure>;

// Where replies come from. respond() must end soon after `cancel` is stopped,
// giving Failure::cancelled.
class Provider {
public:
    virtual ~Provider() = default;
    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<Reply> respond(QString instructions, QString prompt, std::stop_token cancel) = 0;
};

// Whether a model can answer on this machine (false with the default provider).
bool isAvailable();

// Asks a fresh model session, made with `instructions` and no tools, to respond to
// `prompt` with default generation options. Nothing is kept between requests.
QCoro::Task<Reply> respond(QString instructions, QString prompt, std::stop_token cancel = {});

// Replaces the provider; nullptr puts the default back. For tests.
void setProvider(std::shared_ptr<Provider> provider);

} // namespace lindric::LanguageModel
