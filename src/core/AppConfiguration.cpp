/*
 * Converts the stored configuration, the glucose account with its password plus the app settings,
 * to and from JSON, and snaps settings into their allowed ranges. encode builds an ordered
 * document through the toJSON methods, dumps it to text and wipes the password copy left in the
 * document. decode parses without exceptions, reads the document through the fromJSON methods
 * while a guard wipes its secrets, and turns each library exception into one
 * ConfigurationDecodeError fault. Required keys are read with at(), so a missing one raises
 * out_of_range. Optional keys that are absent or null keep the value of a default-constructed
 * struct. A document without "account" is read in the older "dexcom" form.
 */
#include "core/AppConfiguration.h"
#include "core/SecretWipe.h"

#include "core/KeychainItemStoring.h"

#include <QString>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quillby {

namespace {

using nlohmann::json;

[[noreturn]] void throwTypeError(const json &value, const char *expected)
{
    // Error 302 names the expected and the actual type. decode reports any type_error as the
    // wrongType fault.
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                   &value);
}

// A whole number that fits an int. A float with a fraction, a boolean or a text is a type
// error; a number outside the int range is an out-of-range error.
int intValue(const json &value)
{
    // Traced: 5 gives 5 and 5.0 gives 5. 5.5 or 3000000000 raise out_of_range, which decode
    // reports as missingValue. true or "5" raise a type error.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            // Unsigned values are compared as uint64 against INT_MAX, so no signed/unsigned mix
            // reaches the bound check.
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                throw json::out_of_range::create(406, "number out of range for an integer", &value);
            }
            return static_cast<int>(number);
        }
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            throw json::out_of_range::create(406, "number out of range for an integer", &value);
        }
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinities fail isfinite, and fractions fail the trunc comparison. The bounds
        // are checked before the cast, because converting an out-of-range double to int is
        // undefined behaviour.
        if (std::isfinite(number) && number == std::trunc(number) &&
            number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
        throw json::out_of_range::create(406, "number is not an integer", &value);
    }
    throwTypeError(value, "number");
}

// A key whose value is null counts as absent, as for any optional field.
const json *optionalMember(const json &object, const char *key)
{
    // Callers pass objects already checked by requireObject.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

bool boolOr(const json &object, const char *key, bool fallback)
{
    const json *value = optionalMember(object, key);
    // A present value that is not a boolean makes get throw type_error. It is not replaced by the
    // fallback.
    return value ? value->get<bool>() : fallback;
}

int intOr(const json &object, const char *key, int fallback)
{
    const json *value = optionalMember(object, key);
    return value ? intValue(*value) : fallback;
}

std::optional<std::string> optionalText(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Same rule as boolOr: a non-text value throws type_error rather than reading as absent.
    return value->get<std::string>();
}

void requireObject(const json &value)
{
    if (!value.is_object()) {
        throwTypeError(value, "object");
    }
}

std::string keychainErrorMessage(std::int32_t status)
{
    return "Keyring error: " + keychain_status::description(status);
}

} // namespace

// MARK: AppSettings

AppSettings AppSettings::defaults()
{
    return AppSettings{};
}

nlohmann::ordered_json AppSettings::toJSON() const
{
    nlohmann::ordered_json out;
    out["measurementUnit"] = measurementUnit;
    out["lowGlucoseThreshold"] = lowGlucoseThreshold;
    out["highGlucoseThreshold"] = highGlucoseThreshold;
    // An unset window is left out of the document. fromJSON reads the missing key back as nullopt,
    // so the round trip keeps it unset.
    if (graphTimeWindowHours) {
        out["graphTimeWindowHours"] = *graphTimeWindowHours;
    }
    out["startAtLogin"] = startAtLogin;
    out["alertsEnabled"] = alertsEnabled;
    out["alertOnLowThreshold"] = alertOnLowThreshold;
    out["alertOnHighThreshold"] = alertOnHighThreshold;
    out["alertOnRapidFall"] = alertOnRapidFall;
    out["alertOnRapidRise"] = alertOnRapidRise;
    out["quietHoursEnabled"] = quietHoursEnabled;
    out["quietHoursStartMinutes"] = quietHoursStartMinutes;
    out["quietHoursEndMinutes"] = quietHoursEndMinutes;
    out["allowLowAlertsDuringQuietHours"] = allowLowAlertsDuringQuietHours;
    out["lowAlertRepeatMinutes"] = lowAlertRepeatMinutes;
    out["snoozeLowAlerts"] = snoozeLowAlerts;
    out["snoozeHighAlerts"] = snoozeHighAlerts;
    out["snoozeRapidChangeAlerts"] = snoozeRapidChangeAlerts;
    return out;
}

AppSettings AppSettings::fromJSON(const nlohmann::json &in)
{
    requireObject(in);
    AppSettings settings;   // an optional key that is absent keeps its first-run value
    // The unit and both thresholds have no fallback: at() throws out_of_range when they are
    // missing. get<double> accepts integer numbers as well as floats.
    settings.measurementUnit = in.at("measurementUnit").get<std::string>();
    settings.lowGlucoseThreshold = in.at("lowGlucoseThreshold").get<double>();
    settings.highGlucoseThreshold = in.at("highGlucoseThreshold").get<double>();
    if (const json *window = optionalMember(in, "graphTimeWindowHours")) {
        settings.graphTimeWindowHours = intValue(*window);
    } else {
        // Unlike the other optional keys, an absent or null window becomes nullopt and does not
        // keep the default's value.
        settings.graphTimeWindowHours = std::nullopt;
    }
    settings.startAtLogin = boolOr(in, "startAtLogin", settings.startAtLogin);
    settings.alertsEnabled = boolOr(in, "alertsEnabled", settings.alertsEnabled);
    settings.alertOnLowThreshold = boolOr(in, "alertOnLowThreshold", settings.alertOnLowThreshold);
    settings.alertOnHighThreshold = boolOr(in, "alertOnHighThreshold", settings.alertOnHighThreshold);
    settings.alertOnRapidFall = boolOr(in, "alertOnRapidFall", settings.alertOnRapidFall);
    settings.alertOnRapidRise = boolOr(in, "alertOnRapidRise", settings.alertOnRapidRise);
    settings.quietHoursEnabled = boolOr(in, "quietHoursEnabled", settings.quietHoursEnabled);
    // Minute values go through intValue, so a fractional or out-of-int-range number is rejected
    // rather than truncated. The range is not checked here; normalized clamps it later.
    settings.quietHoursStartMinutes = intOr(in, "quietHoursStartMinutes", settings.quietHoursStartMinutes);
    settings.quietHoursEndMinutes = intOr(in, "quietHoursEndMinutes", settings.quietHoursEndMinutes);
    settings.allowLowAlertsDuringQuietHours =
        boolOr(in, "allowLowAlertsDuringQuietHours", settings.allowLowAlertsDuringQuietHours);
    settings.lowAlertRepeatMinutes = intOr(in, "lowAlertRepeatMinutes", settings.lowAlertRepeatMinutes);
    settings.snoozeLowAlerts = boolOr(in, "snoozeLowAlerts", settings.snoozeLowAlerts);
    settings.snoozeHighAlerts = boolOr(in, "snoozeHighAlerts", settings.snoozeHighAlerts);
    settings.snoozeRapidChangeAlerts = boolOr(in, "snoozeRapidChangeAlerts", settings.snoozeRapidChangeAlerts);
    return settings;
}

// MARK: GlucoseAccountConfiguration

GlucoseAccountConfiguration GlucoseAccountConfiguration::empty()
{
    return GlucoseAccountConfiguration{};
}

// Example: username "  \n" trims to empty, so the account is incomplete even when the password and
// region are set.
bool GlucoseAccountConfiguration::isComplete() const
{
    // QString::trimmed drops Unicode white space and line breaks at both ends.
    if (QString::fromStdString(username).trimmed().isEmpty() || password.empty() || region.empty()) {
        return false;
    }
    if (provider == GlucoseProvider::libreLinkUp) {
        // LibreLinkUp also needs a non-empty patient ID. A patientID of "" counts as missing.
        return patientID.has_value() && !patientID->empty();
    }
    return true;
}

nlohmann::ordered_json GlucoseAccountConfiguration::toJSON() const
{
    nlohmann::ordered_json out;
    // fromJSON maps this text back through glucoseProviderFromRaw. Text that it does not know is
    // rejected there.
    out["provider"] = rawValue(provider);
    out["username"] = username;
    out["password"] = password;
    out["region"] = region;
    // The patient fields are written only when set, and optionalText turns their absence back into
    // nullopt.
    if (patientID) {
        out["patientID"] = *patientID;
    }
    if (patientName) {
        out["patientName"] = *patientName;
    }
    return out;
}

GlucoseAccountConfiguration GlucoseAccountConfiguration::fromJSON(const nlohmann::json &in)
{
    requireObject(in);
    GlucoseAccountConfiguration account;
    const std::string providerText = in.at("provider").get<std::string>();
    const auto provider = glucoseProviderFromRaw(providerText);
    // An unknown provider throws invalid_argument, which decode reports as the unknownValue fault.
    if (!provider) {
        throw std::invalid_argument("unknown glucose provider");   // the stored text stays out of it
    }
    account.provider = *provider;
    account.username = in.at("username").get<std::string>();
    account.region = in.at("region").get<std::string>();
    account.patientID = optionalText(in, "patientID");
    account.patientName = optionalText(in, "patientName");
    // Last: nothing can fail after it, so no copy of it is dropped unwiped with a half-read account.
    account.password = in.at("password").get<std::string>();
    return account;
}

// MARK: LibreConnection

nlohmann::ordered_json LibreConnection::toJSON() const
{
    nlohmann::ordered_json out;
    out["id"] = id;
    out["name"] = name;
    return out;
}

LibreConnection LibreConnection::fromJSON(const nlohmann::json &in)
{
    requireObject(in);
    return LibreConnection{in.at("id").get<std::string>(), in.at("name").get<std::string>()};
}

// MARK: AppConfiguration

AppConfiguration AppConfiguration::withNormalizedThresholds() const
{
    // Works on a copy, so the configuration it is called on is left unchanged. The unit migration
    // runs before snapping, so the snapping sees the migrated values.
    AppConfiguration result = *this;
    AppSettings &s = result.app;
    // Both thresholds in the mmol/L range: the user typed mmol/L values.
    GlucoseThresholds::migrateUnits(s.lowGlucoseThreshold, s.highGlucoseThreshold);
    // The threshold's own default is passed as the second argument to snapped.
    s.lowGlucoseThreshold = GlucoseThresholds::low.snapped(s.lowGlucoseThreshold, GlucoseThresholds::low.defaultValue);
    s.highGlucoseThreshold =
        GlucoseThresholds::high.snapped(s.highGlucoseThreshold, GlucoseThresholds::high.defaultValue);
    return result;
}

AppConfiguration AppConfiguration::normalized() const
{
    // Thresholds are normalized first. Then each remaining numeric or enumerated setting is
    // snapped or clamped on the same copy.
    AppConfiguration result = withNormalizedThresholds();
    AppSettings &s = result.app;

    s.measurementUnit = MeasurementUnitSetting::snapped(s.measurementUnit);
    s.graphTimeWindowHours = GraphTimeWindowSetting::snapped(s.graphTimeWindowHours);
    s.quietHoursStartMinutes = QuietHoursSetting::clamped(s.quietHoursStartMinutes);
    s.quietHoursEndMinutes = QuietHoursSetting::clamped(s.quietHoursEndMinutes);
    s.lowAlertRepeatMinutes = LowAlertRepeatSetting::snapped(s.lowAlertRepeatMinutes);
    return result;
}

nlohmann::ordered_json AppConfiguration::toJSON() const
{
    nlohmann::ordered_json out;
    out["account"] = account.toJSON();
    out["app"] = app.toJSON();
    return out;
}

AppConfiguration AppConfiguration::fromJSON(const nlohmann::json &in)
{
    requireObject(in);
    AppConfiguration configuration;
    configuration.app = AppSettings::fromJSON(in.at("app"));
    // A present, non-null "account" key takes priority, and any "dexcom" key beside it is ignored.
    if (const json *account = optionalMember(in, "account")) {
        configuration.account = GlucoseAccountConfiguration::fromJSON(*account);
        return configuration;
    }
    // The older form kept only a Dexcom account.
    const json &dexcom = in.at("dexcom");
    requireObject(dexcom);
    GlucoseAccountConfiguration account;
    account.provider = GlucoseProvider::dexcom;
    account.username = dexcom.at("username").get<std::string>();
    account.region = dexcom.at("region").get<std::string>();
    account.password = dexcom.at("password").get<std::string>();   // last, as above
    configuration.account = std::move(account);
    return configuration;
}

std::string AppConfiguration::encode() const
{
    // nlohmann writes a non-finite number as null, which would make the stored item
    // undecodable; refuse to encode it instead.
    if (!std::isfinite(app.lowGlucoseThreshold) || !std::isfinite(app.highGlucoseThreshold)) {
        throw ConfigurationError::invalidConfiguration();
    }
    auto document = toJSON();   // ordered: the key order is part of the stored form
    // The document holds the password in clear until the wipe on the next line.
    std::string text = document.dump();
    wipeSecretTexts(document);   // the password's copy in the document
    return text;
}

AppConfiguration AppConfiguration::decode(const std::string &bytes)
{
    // Parsed without exceptions: a parse error's message quotes the text around the fault.
    json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded()) {
        throw ConfigurationDecodeError(ConfigurationDecodeError::Fault::notJSON);
    }
    // The parsed document holds a copy of the password until it goes.
    struct Wipe {
        json &document;
        ~Wipe() { wipeSecretTexts(document); }
    } wipe{document};
    // type_error and out_of_range both derive from json::exception, so they are caught before the
    // generic handler. Otherwise both would collapse into wrongType. invalid_argument is not a
    // json exception and comes only from the provider check.
    try {
        return fromJSON(document);
    } catch (const json::type_error &) {
        throw ConfigurationDecodeError(ConfigurationDecodeError::Fault::wrongType);
    } catch (const json::out_of_range &) {
        throw ConfigurationDecodeError(ConfigurationDecodeError::Fault::missingValue);
    } catch (const std::invalid_argument &) {
        throw ConfigurationDecodeError(ConfigurationDecodeError::Fault::unknownValue);
    } catch (const json::exception &) {
        throw ConfigurationDecodeError(ConfigurationDecodeError::Fault::wrongType);
    }
}

namespace {
const char *decodeFaultText(ConfigurationDecodeError::Fault fault)
{
    switch (fault) {
    case ConfigurationDecodeError::Fault::notJSON:
        return "not valid JSON";
    case ConfigurationDecodeError::Fault::wrongType:
        return "a value has the wrong type";
    case ConfigurationDecodeError::Fault::missingValue:
        return "a value is missing or out of range";
    case ConfigurationDecodeError::Fault::unknownValue:
        return "a value is not one this version knows";
    }
    // Reached only for a Fault value outside the listed cases.
    return "unreadable record";
}
} // namespace

// The message is the fixed fault text, so no stored content reaches it. Callers can branch on the
// fault field.
ConfigurationDecodeError::ConfigurationDecodeError(Fault fault) : std::runtime_error(decodeFaultText(fault)), fault(fault) {}

// MARK: ConfigurationError

ConfigurationError::ConfigurationError(Case c, std::int32_t status, const std::string &message)
    : AppError(message), kind(c), status(status)
{
}

ConfigurationError ConfigurationError::keychainError(std::int32_t status)
{
    // Keeps the raw status for callers, and the message adds the "Keyring error: " prefix to the
    // status description.
    return ConfigurationError(Case::keychainError, status, keychainErrorMessage(status));
}

ConfigurationError ConfigurationError::invalidConfiguration()
{
    // Uses status 0, because no keyring call is involved. encode throws this for non-finite
    // thresholds.
    return ConfigurationError(Case::invalidConfiguration, 0, "Invalid configuration data");
}

} // namespace quillby
