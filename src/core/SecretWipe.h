#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <string.h>

namespace quillby {

// Overwrites a secret's bytes before its buffer goes back to the allocator, so freed memory
// does not keep the password or the configuration text. Where a buffer is shared, only its last
// owner may do that: the others leave it alone.

inline void wipeSecret(std::string &text)
{
    if (!text.empty()) {
        ::explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

// Zeroes the bytes when this is the only reference to them (another owner, such as a network
// request still sending them, keeps reading them), then lets go of them.
inline void wipeSecret(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) {
        ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

// Bytes that are wiped when their holder goes (see wipeSecret).
struct SecretBytes {
    QByteArray bytes;
    explicit SecretBytes(QByteArray secret) : bytes(std::move(secret)) {}
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { wipeSecret(bytes); }
};

// Every text value of a JSON document (one that carried a password).
template <typename Json>
void wipeSecretTexts(Json &document)
{
    if (document.is_string()) {
        wipeSecret(document.template get_ref<std::string &>());
    } else if (document.is_structured()) {
        for (auto &element : document) {
            wipeSecretTexts(element);
        }
    }
}

} // namespace quillby
