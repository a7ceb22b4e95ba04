#pragma once
// Titles for ideas. A quick title is cut from the task's own words at once, so a
// new tab never waits; a better one may come from the on-device language model,
// accepted only when it arrives within a time limit and looks like a short title.
// Plain functions with no state of their own; title() runs on its caller's thread
// (the main thread) and keeps it free while the model works.

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>

namespace lindric::IdeaNamer {

// How long title() waits for the model.
inline constexpr std::chrono::milliseconds timeLimit{4000};

// The title of a session started without a task: "New session", localised.
const QString &blankTitle();

// At most three of the task's first meaningful words, with the first letter
// upper-cased; "New idea" when no word is left. Never empty; control
// characters never reach it.
QString quickTitle(const QString &task);

// The instructions the model is given.
QString instructions();

// The title a model reply stands for: trimmed of blanks and punctuation at both
// ends, one to five words, first letter upper-cased; absent for anything else.
std::optional<QString> acceptedTitle(const QString &reply);

// The model's title for the task, or absent: for an empty task or without a
// model at once; otherwise when the model fails, replies with something that is
// no title, does not answer within `limit`, or `cancel` is stopped. On time-out
// or cancellation the model's request is cancelled and the call ends once it
// has stopped.
QCoro::Task<std::optional<QString>> title(QString task, std::stop_token cancel = {},
                                          std::chrono::milliseconds limit = timeLimit);

} // namespace lindric::IdeaNamer
