/*
 * Gives the standard Defaults a fallback for each key in one call: the agent as text, the switches
 * as booleans.
 */
#include "App/Model/Library/SettingsKey.h"

#include "Platform/Defaults/Defaults.h"

#include <QVariantMap>

namespace lindric::SettingsKey {

void registerDefaults()
{
    Defaults::standard().registerDefaults({
        {defaultAgent, QStringLiteral("claude")},
        {remoteControl, true},
        {skipPermissions, false},
        {shareUsage, true},
    });
}

} // namespace lindric::SettingsKey
