/*
 * Hashes a launch plan over all five fields, so plans that compare equal hash alike.
 */
#include "AgentKit/Launcher/LaunchPlan.h"

#include <QHashFunctions>

namespace lindric {

size_t qHash(const LaunchPlan &plan, size_t seed) noexcept
{
    return qHashMulti(seed, plan.executable, plan.arguments, plan.environment, plan.directory,
                      plan.startsTask);
}

} // namespace lindric
