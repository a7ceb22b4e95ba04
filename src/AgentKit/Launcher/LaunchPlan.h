#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace lindric {

// What a terminal engine starts for an agent or a plain command: always the
// user's login shell with a generated command line.
struct LaunchPlan {
    QString executable;       // absolute path of the program to start
    QStringList arguments;    // its arguments, without the program name
    QStringList environment;  // the child's complete environment, "NAME=value" each
    QString directory;        // absolute path of the working folder
    bool startsTask = false;  // the command line hands the idea's task to the agent

    bool operator==(const LaunchPlan &) const = default;
    friend size_t qHash(const LaunchPlan &plan, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, plan.executable, plan.arguments, plan.environment, plan.directory,
                          plan.startsTask);
    }
};

} // namespace lindric

template <>
struct std::hash<lindric::LaunchPlan> {
    size_t operator()(const lindric::LaunchPlan &plan) const noexcept { return qHash(plan); }
};
