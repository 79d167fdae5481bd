// What the configuration store gives back to the allocator while it reads the stored item: no
// block that still holds the stored text around the password. Every block freed while a check
// runs is looked at just before it goes: through the replaced global operator delete (the
// standard way to see every std::string buffer), and in sanitizer builds, whose allocator
// provides operator delete itself, through the sanitizer's free hook.
#include "core/ConfigurationKeychainStore.h"

#include "fakes/FakeKeychainItemStore.h"
#include "fakes/TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLBY_WATCH_THROUGH_SANITIZER 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

// The bytes looked for, and how many freed blocks held them. Set only while no watch runs.
char gWatchedBytes[256];
std::size_t gWatchedLength = 0;
std::atomic<bool> gWatching{false};
std::atomic<int> gFreedHoldingThem{0};

// No library call here: this runs inside the allocator's free path.
void inspectFreedBlock(const volatile void *block, std::size_t size)
{
    if (!block || !gWatching.load(std::memory_order_acquire) || size < gWatchedLength) {
        return;
    }
    const auto *bytes = static_cast<const volatile char *>(block);
    for (std::size_t start = 0; start + gWatchedLength <= size; ++start) {
        std::size_t matched = 0;
        while (matched < gWatchedLength && bytes[start + matched] == gWatchedBytes[matched]) {
            ++matched;
        }
        if (matched == gWatchedLength) {
            gFreedHoldingThem.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

#ifdef QUILLBY_WATCH_THROUGH_SANITIZER
void onFree(const volatile void *block)
{
    if (gWatching.load(std::memory_order_acquire)) {
        inspectFreedBlock(block, __sanitizer_get_allocated_size(const_cast<const void *>(block)));
    }
}
void onAllocate(const volatile void *, std::size_t) {}
const bool gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
#endif

// Counts the freed blocks that hold `bytes` while `work` runs.
template <typename Work>
int freedBlocksHolding(const std::string &bytes, Work work)
{
    EXPECT_LE(bytes.size(), sizeof gWatchedBytes);
    std::memcpy(gWatchedBytes, bytes.data(), bytes.size());
    gWatchedLength = bytes.size();
    gFreedHoldingThem.store(0);
    gWatching.store(true, std::memory_order_release);
    work();
    gWatching.store(false, std::memory_order_release);
    return gFreedHoldingThem.load();
}

} // namespace

#ifndef QUILLBY_WATCH_THROUGH_SANITIZER
// The replaceable global allocation functions, as the standard library defines them (the array,
// nothrow and aligned forms reach these or are left alone), with a look at each block before it
// goes.
void *operator new(std::size_t size)
{
    if (void *block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void *block) noexcept
{
    if (block && gWatching.load(std::memory_order_acquire)) {
        inspectFreedBlock(block, ::malloc_usable_size(block));
    }
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept
{
    ::operator delete(block);
}
#endif

namespace quillby {
namespace {

// The stored text carries the password: the store wipes its copy of the text once decoded, and
// also when it cannot be decoded (looked for as the text around the password, `:"<password>"`,
// which only a copy of the stored text holds). Neither leaves the password alone in a freed
// block either: the decoded configuration keeps it, and a configuration that could not be
// decoded was never given it.
TEST(ConfigurationKeychainStoreWipe, NoCopyOfTheStoredTextIsFreedUnwiped)
{
    AppConfiguration stored;
    stored.account.username = "person@example.com";
    stored.account.password = "correct horse battery staple";
    stored.account.region = "us";
    const std::string encoded = stored.encode();
    const std::string aroundThePassword = ":\"" + stored.account.password + "\"";
    ASSERT_NE(encoded.find(aroundThePassword), std::string::npos) << encoded;
    std::string undecodable = encoded;
    undecodable.replace(undecodable.find("\"us\""), 4, "17");   // the region is a number
    const std::string olderUndecodable =
        nlohmann::json{{"dexcom", {{"username", "u"}, {"password", stored.account.password}, {"region", 17}}},
                       {"app", nlohmann::json::parse(encoded)["app"]}}
            .dump();

    const struct {
        const char *name;
        std::string text;
        ConfigurationKeychainStore::LoadOutcome::Kind outcome;
    } cases[] = {
        {"decoded", encoded, ConfigurationKeychainStore::LoadOutcome::Kind::found},
        {"not decodable", undecodable, ConfigurationKeychainStore::LoadOutcome::Kind::failure},
        {"older form, not decodable", olderUndecodable, ConfigurationKeychainStore::LoadOutcome::Kind::failure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto item = std::make_shared<test::FakeKeychainItemStore>();
        item->setStoredBytes(QByteArray::fromStdString(c.text));
        ConfigurationKeychainStore store(item);
        ConfigurationKeychainStore::LoadOutcome outcome;
        EXPECT_EQ(freedBlocksHolding(aroundThePassword, [&] { outcome = test::runTask(store.load()); }), 0);
        EXPECT_EQ(outcome.kind, c.outcome);
        ConfigurationKeychainStore::LoadOutcome again;
        EXPECT_EQ(freedBlocksHolding(stored.account.password, [&] { again = test::runTask(store.load()); }), 0);
        if (c.outcome == ConfigurationKeychainStore::LoadOutcome::Kind::found) {
            EXPECT_EQ(outcome.configuration.account.password, stored.account.password);
        }
    }
}

} // namespace
} // namespace quillby
