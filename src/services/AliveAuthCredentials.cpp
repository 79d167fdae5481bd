/*
 * Converts the credential record and the server's registration reply to and from JSON objects, and
 * checks whether a key id and a secret are fit to use. Both decoders go through parseObject, which
 * applies the reply size and nesting limits to the raw bytes and accepts only a JSON object.
 * textMember then accepts only string members, so one missing or non-string field makes the whole
 * decode fail. encode writes its three members in a fixed order through ordered_json.
 */
#include "services/AliveAuthCredentials.h"

#include "core/JsonNesting.h"
#include "services/AppServerSignature.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quillby {

namespace {
// A key that is absent and a member of any other JSON type both give nothing, and the decoders
// treat either as a malformed record.
std::optional<QString> textMember(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

std::optional<nlohmann::json> parseObject(const QByteArray &bytes)
{
    // The limits are checked on the raw bytes first, so an oversized or deeply nested reply is
    // refused before any JSON tree is built.
    if (!isJSONWithinLimits(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                            kProductServerReplyLimits)) {
        return std::nullopt;
    }
    // Exceptions are turned off: malformed text yields a discarded value instead of throwing.
    nlohmann::json parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}
} // namespace

QByteArray AliveAuthCredentials::encode() const
{
    nlohmann::ordered_json json;
    json["installationId"] = installationId.toStdString();
    json["keyId"] = keyId.toStdString();
    json["secret"] = secret.toStdString();
    return QByteArray::fromStdString(json.dump());
}

std::optional<AliveAuthCredentials> AliveAuthCredentials::decode(const QByteArray &bytes)
{
    const auto object = parseObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    auto installationId = textMember(*object, "installationId");
    auto keyId = textMember(*object, "keyId");
    auto secret = textMember(*object, "secret");
    if (!installationId || !keyId || !secret) {
        return std::nullopt;
    }
    return AliveAuthCredentials{*installationId, *keyId, *secret};
}

bool AliveAuthCredentials::isUsableKeyId(const QString &keyId)
{
    // Accepts 1 to 512 UTF-16 units, each printable ASCII from 0x20 to 0x7e: "k 1" passes, while a
    // text with a tab or a non-ASCII letter fails.
    if (keyId.isEmpty() || keyId.size() > 512) {
        return false;
    }
    for (const QChar c : keyId) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            return false;
        }
    }
    return true;
}

bool AliveAuthCredentials::isUsableSecret(const QString &secret)
{
    const auto key = app_server::decodeStrictBase64(secret.toLatin1());
    // The secret must be non-empty, and its Latin-1 bytes must decode as strict Base64 to at least
    // one byte.
    return !secret.isEmpty() && secret.size() == secret.toLatin1().size() && key && !key->isEmpty();
}

std::optional<AliveRegistrationResponse> AliveRegistrationResponse::decode(const QByteArray &bytes)
{
    const auto object = parseObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    // Only keyId and secret are read from the reply; the installation id is not part of it.
    auto keyId = textMember(*object, "keyId");
    auto secret = textMember(*object, "secret");
    if (!keyId || !secret) {
        return std::nullopt;
    }
    return AliveRegistrationResponse{*keyId, *secret};
}

} // namespace quillby
