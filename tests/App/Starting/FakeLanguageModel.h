#pragma once
// A language model for tests: answers each request after a set delay with a set
// reply or failure, and ends at once, cancelled, when the request is stopped.

#include "Platform/LanguageModel/LanguageModel.h"

#include <QList>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <chrono>
#include <memory>

namespace lindric::testing {

class FakeLanguageModel final : public LanguageModel::Provider {
public:
    struct Request {
        QString instructions;
        QString prompt;
        bool cancelled = false;
        bool ended = false;
    };

    std::chrono::milliseconds delay{0};
    LanguageModel::Reply answer = QStringLiteral("Fake title");
    QList<std::shared_ptr<Request>> requests;

    bool isAvailable() const override { return true; }

    QCoro::Task<LanguageModel::Reply> respond(QString instructions, QString prompt, std::stop_token cancel) override
    {
        auto request = std::make_shared<Request>(Request{instructions, prompt});
        requests.append(request);
        const LanguageModel::Reply planned = answer;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        std::stop_callback onCancel(cancel, [&timer, request] {
            request->cancelled = true;
            timer.start(0);
        });
        auto timedOut = qCoro(&timer, &QTimer::timeout);
        co_await timedOut;
        request->ended = true;
        if (request->cancelled)
            co_return std::unexpected(LanguageModel::Failure{LanguageModel::Failure::Kind::cancelled, {}});
        co_return planned;
    }

    // Installs a fresh fake as the model and returns it.
    static std::shared_ptr<FakeLanguageModel> install()
    {
        auto model = std::make_shared<FakeLanguageModel>();
        LanguageModel::setProvider(model);
        return model;
    }
};

} // namespace lindric::testing
