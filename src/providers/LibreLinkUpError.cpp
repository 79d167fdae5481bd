/*
 * Turns each error case into a LibreLinkUpError that carries its user text, fixed at construction
 * from the case and its payload, so what() never changes afterwards. The public single-case
 * constructor and the factories rateLimited, serverError and patientNotLoaded all go through the
 * private four-argument constructor, passing 0 for the payloads their case does not carry.
 * Equality compares the case and the three payload fields, never the text, since the text follows
 * from them.
 */
#include "providers/LibreLinkUpError.h"

#include <string>

namespace quillby {

namespace {

// status appears only in the serverError text: 503 gives "LibreLinkUp is unavailable (503). Try
// again later."
std::string messageFor(LibreLinkUpError::Case kind, int status)
{
    using C = LibreLinkUpError::Case;
    switch (kind) {
    case C::rateLimited:
        return "LibreLinkUp is limiting requests. Quillby will wait before trying again.";
    case C::serverError:
        return "LibreLinkUp is unavailable (" + std::to_string(status) + "). Try again later.";
    case C::invalidRegion:
        return "LibreLinkUp could not find a supported account region. Check the region in Settings.";
    case C::authenticationFailed:
        return "Unable to sign in to LibreLinkUp. Check your email and password in the LibreLinkUp app.";
    case C::sessionExpired:
        return "Your LibreLinkUp session has expired. Please sign in again.";
    case C::termsRequired:
        return "Open the LibreLinkUp app and review its updated terms or privacy notice, then try again.";
    case C::accountActionRequired:
        return "Open the LibreLinkUp app and complete the account setup shown there, then try again.";
    case C::clientUpdateRequired:
        return "LibreLinkUp requires a newer connection version. Check for an update to Quillby.";
    case C::noConnections:
        return "No LibreLinkUp connections were found. Accept a sharing invitation in the LibreLinkUp app first.";
    case C::connectionSelectionRequired:
        return "Select the person whose readings you want to display in Settings.";
    case C::connectionUnavailable:
        return "The selected LibreLinkUp connection is no longer available. Check sharing in LibreLinkUp and select a connection in Settings.";
    case C::noReadingsAvailable:
        return "No Libre glucose readings are available. Check that readings appear in the LibreLinkUp app.";
    case C::invalidResponse:
        return "LibreLinkUp returned an unexpected response. Try again later.";
    case C::invalidReading:
        return "LibreLinkUp returned a reading with an invalid value or timestamp.";
    case C::connectionRefused:
        return "LibreLinkUp refused the connection. Try again later.";
    }
    // Reached only by a kind outside the listed enumerators, such as one cast from an integer; it
    // falls back to the invalidResponse text.
    return "LibreLinkUp returned an unexpected response. Try again later.";
}

constexpr const char *kPatientNotLoaded =
    "LibreLinkUp could not load this account. Sign in to the LibreLinkUp app with the same email and password "
    "and check that it shows the readings you follow, then try again.";

} // namespace

// When couldNotLoadPatient is set, its own text replaces the text of whatever kind is passed.
LibreLinkUpError::LibreLinkUpError(Case kind, double retryAfter, int status, bool couldNotLoadPatient)
    : AppError(couldNotLoadPatient ? std::string(kPatientNotLoaded) : messageFor(kind, status)),
      kind(kind),
      retryAfter(retryAfter),
      status(status),
      couldNotLoadPatient(couldNotLoadPatient)
{
}

LibreLinkUpError LibreLinkUpError::patientNotLoaded()
{
    // The kind stays accountActionRequired, so any code that switches on kind treats it as an
    // account problem; only what() differs.
    return {Case::accountActionRequired, 0, 0, true};
}

// Zero payloads make two errors of the same payload-free case compare equal.
LibreLinkUpError::LibreLinkUpError(Case kind) : LibreLinkUpError(kind, 0, 0) {}

LibreLinkUpError LibreLinkUpError::rateLimited(double retryAfter)
{
    return {Case::rateLimited, retryAfter, 0};
}

LibreLinkUpError LibreLinkUpError::serverError(int status)
{
    return {Case::serverError, 0, status};
}

bool LibreLinkUpError::operator==(const LibreLinkUpError &other) const
{
    // Only the fields are compared, so errors built with the same arguments are equal even when
    // they are distinct objects.
    return kind == other.kind && retryAfter == other.retryAfter && status == other.status
        && couldNotLoadPatient == other.couldNotLoadPatient;
}

} // namespace quillby
