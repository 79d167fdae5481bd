// Saved history on a disk that really takes no writes (a read-only mount, or a folder without
// write permission for an ordinary user): nothing can be created, renamed or removed there.
#include "HistoryTestSupport.h"

#include "history/HistoryDigest.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace quillby::test {
namespace {

const std::string kScope = "3cae8c255dd522c93883357604e5e8e498d35478b781b3b2cb5e5ecc29b2db0a";

// Runs `work` on a thread that sees `folder` read-only: for root (whom folder permissions do
// not bind) through a read-only bind mount in a mount namespace of that thread alone, which
// ends with it; for anyone else by taking the write permission away meanwhile. Returns why
// that could not be done, or nothing.
template <typename Work>
std::string onAReadOnlyDisk(const fs::path &folder, Work work)
{
    std::string failure;
    std::thread thread([&] {
        if (::geteuid() != 0) {
            fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            work();
            fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            failure = std::string("no read-only mount can be made here: ") + std::strerror(errno);
            return;
        }
        work();
    });
    thread.join();
    return failure;
}

class HistoryOnAReadOnlyDisk : public HistoryRootFixture {};

// A start opens saved history while the manifest still waits to be written (its last write
// failed) and a temporary file of an interrupted write lies in the folder: the disk takes
// neither, the readings are shown all the same, and both are done once it takes writes again.
TEST_F(HistoryOnAReadOnlyDisk, SavedHistoryIsReadWithAPendingManifestAndALeftoverTemporaryFile)
{
    auto store = makeCore();
    store->activateAccount(kScope, kNow - 600);
    const auto enabled = store->enableCollection(kNow - 600);
    store->append({historyReading(kNow - 300, 110), historyReading(kNow - 120, 115)}, kNow,
                  {kScope, enabled.configuration.epoch}, kNow);

    // A later start whose manifest writes fail: detached, then the account again.
    store = makeCore();
    files->failWrite = [](const fs::path &target) { return target.filename() == "manifest.json"; };
    store->activateAccount(std::nullopt, kNow);
    ASSERT_EQ(store->activateAccount(kScope, kNow).readings.size(), 2u);
    ASSERT_TRUE(store->needsManifestWrite());
    files->failWrite = [](const fs::path &) { return false; };
    const fs::path leftover = root / ".6F9619FF-8B86-D011-B42D-00C04FC964FF.tmp";
    writeBytes(leftover, "half a manifest");

    std::optional<GlucoseHistorySnapshot> shown;
    const std::string unavailable = onAReadOnlyDisk(root, [&] {
        try {
            shown = store->snapshot(kNow + 60);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "not shown: " << error.what();
        }
    });
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->readings.size(), 2u);
    EXPECT_TRUE(shown->configuration.isEnabled);
    EXPECT_TRUE(store->needsManifestWrite());
    EXPECT_TRUE(fs::exists(leftover));

    EXPECT_EQ(store->snapshot(kNow + 120).readings.size(), 2u);
    EXPECT_FALSE(store->needsManifestWrite());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(readJSON(root / "manifest.json")["attachedScopeID"], sha256Digest(kScope));
}

} // namespace
} // namespace quillby::test
