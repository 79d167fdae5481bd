/*
 * Checks that describeProviderFailure turns each exception a glucose client can throw into a
 * ProviderFailure with a kind, title, hint and wait, and that the provider description table
 * agrees with itself. The failure tests build exception_ptr values directly, including one that
 * does not derive from std::exception, and compare only the fields each case names. The
 * description tests walk allProviderDescriptions and check each entry against describeProvider and
 * readingIsOnFixedCadence.
 */
#include "providers/DexcomError.h"
#include "providers/GlucoseProviderDescription.h"
#include "providers/LibreLinkUpError.h"
#include "providers/NetworkError.h"
#include "providers/ProviderFailure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillby {
namespace {

using Kind = ProviderFailure::Kind;

// Builds an authentication failure with the account-locked flag set; the test expects that flag,
// not the message text, to select Kind::accountLocked and the lockout wait.
DexcomError lockedOut()
{
    DexcomError error = DexcomError::authenticationFailed("locked");
    error.accountLocked = true;
    return error;
}

// Same kind of authentication failure, but with the rejected-credentials flag set, which the table
// expects to map to Kind::credentialsRejected.
DexcomError rejected()
{
    DexcomError error = DexcomError::authenticationFailed("wrong password");
    error.credentialsRejected = true;
    return error;
}

TEST(ProviderFailure, EachClientErrorBecomesTheKindThePollerActsOn)
{
    struct Row {
        const char *name;
        std::exception_ptr error;
        Kind kind;
    };
    // One thrown value per row. Case-only LibreLinkUpError values and factory-built ones are
    // mixed. The last three rows cover a plain runtime_error whose text is "Not Authenticated",
    // any other runtime_error, and a thrown int, which still has to yield Kind::other.
    const std::vector<Row> rows = {
        {"libre busy", std::make_exception_ptr(LibreLinkUpError::rateLimited(120)), Kind::rateLimited},
        {"libre terms", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::termsRequired)),
         Kind::accountActionRequired},
        {"libre refused", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::authenticationFailed)),
         Kind::accountActionRequired},
        {"libre patient", std::make_exception_ptr(LibreLinkUpError::patientNotLoaded()), Kind::accountActionRequired},
        {"libre session", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::sessionExpired)),
         Kind::sessionExpired},
        {"libre empty", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::noReadingsAvailable)),
         Kind::noReadings},
        {"libre server", std::make_exception_ptr(LibreLinkUpError::serverError(500)), Kind::other},
        {"libre block page", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::connectionRefused)),
         Kind::connectionRefused},
        {"libre unexpected reply", std::make_exception_ptr(LibreLinkUpError(LibreLinkUpError::Case::invalidResponse)),
         Kind::other},
        {"dexcom locked", std::make_exception_ptr(lockedOut()), Kind::accountLocked},
        {"dexcom rejected", std::make_exception_ptr(rejected()), Kind::credentialsRejected},
        {"dexcom session", std::make_exception_ptr(DexcomError::sessionExpired()), Kind::notAuthenticated},
        {"dexcom login", std::make_exception_ptr(DexcomError::loginFailed("x")), Kind::notAuthenticated},
        {"dexcom empty", std::make_exception_ptr(DexcomError::noReadingsAvailable()), Kind::noReadings},
        {"dexcom server", std::make_exception_ptr(DexcomError::serverError(503)), Kind::other},
        {"offline",
         std::make_exception_ptr(NetworkError(QNetworkReply::HostNotFoundError, false, "Host not found")),
         Kind::transport},
        {"text says so", std::make_exception_ptr(std::runtime_error("Not Authenticated")), Kind::notAuthenticated},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), Kind::other},
        {"not an exception", std::make_exception_ptr(42), Kind::other},
    };
    for (const Row &row : rows) {
        // All rows share one EXPECT, so the trace names the row that failed in gtest output.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describeProviderFailure(row.error).kind, row.kind);
    }
}

TEST(ProviderFailure, CarriesTheTextsAndTheWaitTheServiceAskedFor)
{
    // rateLimited(90) has to surface 90 unchanged as retryAfter, together with the fixed title and
    // hint texts.
    const ProviderFailure busy = describeProviderFailure(std::make_exception_ptr(LibreLinkUpError::rateLimited(90)));
    EXPECT_EQ(busy.title, "LibreLinkUp busy");
    EXPECT_EQ(busy.recoveryHint, "Quillby will wait before trying again.");
    EXPECT_EQ(busy.retryAfter, 90);

    // A wait that is no number leaves the choice to the caller.
    const ProviderFailure unknownWait =
        describeProviderFailure(std::make_exception_ptr(LibreLinkUpError::rateLimited(std::nan(""))));
    EXPECT_FALSE(unknownWait.retryAfter.has_value());

    const ProviderFailure locked = describeProviderFailure(std::make_exception_ptr(lockedOut()));
    EXPECT_EQ(locked.title, "Dexcom account locked");
    // A locked account carries DexcomError::kAccountLockoutWait as its wait, although no reply
    // from the service supplied one.
    EXPECT_EQ(locked.retryAfter, DexcomError::kAccountLockoutWait);

    const ProviderFailure other = describeProviderFailure(std::make_exception_ptr(std::runtime_error("boom")));
    // For an exception it does not recognise, the message is the exception's own what() text.
    EXPECT_EQ(other.message, "boom");
}

TEST(GlucoseProviderDescription, EveryProviderIsDescribedUnderItsOwnKindWithARegionItStartsIn)
{
    // Each entry has to round-trip. describeProvider returns a reference to this same table entry,
    // and the check compares addresses, so a copy would fail.
    for (const GlucoseProviderDescription &description : allProviderDescriptions()) {
        SCOPED_TRACE(description.serviceName);
        EXPECT_EQ(&describeProvider(description.provider), &description);
        EXPECT_GT(description.readingInterval, 0);
        bool offersDefault = false;
        // The default region has to be one of the listed region codes; an entry with an empty
        // regions list fails here.
        for (const ProviderRegion &region : description.regions) {
            offersDefault = offersDefault || region.code == description.defaultRegion;
        }
        EXPECT_TRUE(offersDefault);
    }
}

TEST(GlucoseProviderDescription, OnlyDexcomShareReadingsComeOnAFixedCadence)
{
    // Dexcom Share sends one series every five minutes; LibreLinkUp mixes current readings with
    // graph readings, so its readings are weighed by the time each stands for.
    EXPECT_TRUE(describeProvider(GlucoseProvider::dexcom).readingsOnFixedCadence);
    EXPECT_FALSE(describeProvider(GlucoseProvider::libreLinkUp).readingsOnFixedCadence);
    for (const GlucoseProviderDescription &description : allProviderDescriptions()) {
        SCOPED_TRACE(description.serviceName);
        // The reading's other values are the same on every iteration, so only its provider
        // differs, and the cadence answer has to match the description's flag.
        const GlucoseReading reading(120, "Flat", 0, 300, description.provider);
        EXPECT_EQ(readingIsOnFixedCadence(reading), description.readingsOnFixedCadence);
    }
}

} // namespace
} // namespace quillby
