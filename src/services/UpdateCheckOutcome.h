#pragma once

#include "services/AppcastFeed.h"
#include "services/UpdateFailure.h"

#include <optional>

namespace quillby {

// What one update check found.
struct UpdateCheckOutcome {
    enum class Kind { newerVersion, upToDate, failed };
    Kind kind = Kind::failed;
    std::optional<AppcastItem> item;   // the newest release offered (newerVersion, upToDate)
    QString currentVersion;
    // The newer version can be installed from the Quillby menu (this program installs updates).
    bool installable = false;
    // Where this program installs updates but not this one: why it must be installed by hand
    // (the words end a sentence that starts "It must be installed by hand, because"). Empty otherwise.
    QString manualInstallReason = {};
    // When that is because fetching or installing this version from the Quillby repository
    // failed: how (the same result as the failure notice the person was shown).
    std::optional<UpdateFailure> installFailure = {};
};

} // namespace quillby
