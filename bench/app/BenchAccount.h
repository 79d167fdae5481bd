#pragma once

#include "core/ConfigurationManager.h"

#include <QCoroTask>

namespace quillby::bench {

// Stores the benchmarks' Dexcom account as a person's sign-in would (the loopback service knows
// it), with the terms accepted and onboarding done unless a measurement needs them still open.
inline QCoro::Task<void> storeBenchAccount(ConfigurationManager &manager, bool termsAccepted = true,
                                           bool onboardingCompleted = true)
{
    if (termsAccepted) {
        manager.acceptCurrentTerms();
    }
    manager.defaults().setValue(ConfigurationManager::kOnboardingCompletedKey, onboardingCompleted);
    GlucoseAccountConfiguration account;
    account.provider = GlucoseProvider::dexcom;
    account.username = "idle@example.com";
    account.password = "secret";
    account.region = "ous";
    co_await manager.updateConfiguration([account](const std::optional<AppConfiguration> &current) {
        return ConfigurationManager::configurationWithAccount(current, account, "mg/dL");
    });
}

} // namespace quillby::bench
