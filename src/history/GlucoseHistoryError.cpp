/*
 * Builds saved-history errors whose AppError base carries a fixed user message chosen by case. The
 * case stays in kind for callers to branch on, and any text the system gave goes in reason, apart
 * from that message.
 */
#include "history/GlucoseHistoryError.h"

#include <utility>

namespace quillby {

// The message is fixed here from the case alone; reason is filled in after construction and is not
// part of the text given to AppError.
GlucoseHistoryError::GlucoseHistoryError(Case c) : AppError(message(c)), kind(c) {}

GlucoseHistoryError GlucoseHistoryError::storageFailure(std::string reason)
{
    GlucoseHistoryError error(Case::storageFailure);
    error.reason = std::move(reason);
    return error;
}

const char *GlucoseHistoryError::message(Case c)
{
    switch (c) {
    case Case::invalidConfiguration:
        return "Saved history settings could not be read. History collection is paused.";
    case Case::invalidRetention:
        return "Choose either 30 or 90 days of saved history.";
    case Case::accountRequired:
        return "Sign in to enable saved history.";
    case Case::unavailableKey:
        return "The saved history encryption key is unavailable. Existing history has been preserved.";
    case Case::keychainFailure:
        return "Saved history could not access the system keyring. Try again after unlocking your keyring.";
    case Case::unreadableHistory:
        return "Saved history could not be decrypted or read. Existing files have been preserved.";
    case Case::storageFailure:
        return "Saved history could not be updated on this computer. Live monitoring is unaffected.";
    case Case::deletionIncomplete:
        return "History saving is off, but deletion is incomplete. Quillby will retry cleanup; you can also try deleting again.";
    }
    // Reached only for a value outside the listed cases, for example one cast from an integer;
    // such an error has an empty message.
    return "";
}

} // namespace quillby
