#include "core/SecretWipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quillby {
namespace {

const char kSecret[] = "correct horse battery staple, the account password";

// The bytes at `address` as the kernel sees them, read through /proc/self/mem: this also works
// for memory that has gone back to the allocator, which the program itself may not touch.
std::vector<char> memoryAt(const void *address, std::size_t size)
{
    std::vector<char> bytes(size);
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const ssize_t read = memory < 0 ? -1 : ::pread(memory, bytes.data(), size, reinterpret_cast<off_t>(address));
    if (memory >= 0) {
        ::close(memory);
    }
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

bool holdsSecretText(const std::vector<char> &bytes)
{
    // The allocator writes its own links over the first bytes of a freed block: look for a piece
    // of the secret from its middle on.
    const std::string piece(kSecret + 20, kSecret + 40);
    return std::search(bytes.begin(), bytes.end(), piece.begin(), piece.end()) != bytes.end();
}

TEST(SecretWipe, TheLastOwnerLeavesOnlyZeros)
{
    // A text keeps its buffer when cleared: all of it is zero.
    std::string text = kSecret;
    const char *textData = text.data();
    const std::size_t textSize = text.size();
    wipeSecret(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(memoryAt(textData, textSize), std::vector<char>(textSize, 0));

    // Bytes given back to the allocator were wiped first.
    QByteArray bytes(kSecret);
    const void *bytesData = bytes.constData();
    EXPECT_TRUE(holdsSecretText(memoryAt(bytesData, sizeof kSecret)));   // the check sees the text
    wipeSecret(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(holdsSecretText(memoryAt(bytesData, sizeof kSecret)));

    // So were the texts of a JSON document.
    nlohmann::json document = {{"account", {{"password", kSecret}}}};
    const std::string &password = document["account"]["password"].get_ref<const std::string &>();
    const char *passwordData = password.data();
    wipeSecretTexts(document);
    EXPECT_EQ(memoryAt(passwordData, sizeof kSecret - 1), std::vector<char>(sizeof kSecret - 1, 0));
}

TEST(SecretWipe, BytesStillInUseElsewhereAreLeftAlone)
{
    // A network request still sending the body holds the same buffer: it must get it whole.
    QByteArray sent(kSecret);
    {
        const SecretBytes body(sent);
        EXPECT_EQ(body.bytes.constData(), sent.constData());
    }
    EXPECT_EQ(sent, QByteArray(kSecret));
}

// Wipes run in destructors, also when memory is short. A holder that is not the last owner lets
// go without copying the bytes (writing to shared bytes would first copy the secret, and a copy
// that cannot be made ends the program from a destructor). A child process drops its holder of a
// large shared secret where the address space has no room left for a copy of it.
TEST(SecretWipe, LettingGoOfSharedBytesNeedsNoMemory)
{
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr qsizetype kSize = qsizetype{64} << 20;
        QByteArray secret(kSize, 's');
        long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) {
            ::_exit(2);
        }
        std::fclose(statm);
        const rlimit room{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{16} << 20),
                          RLIM_INFINITY};
        {
            const SecretBytes holder(secret);
            if (::setrlimit(RLIMIT_AS, &room) != 0) {
                ::_exit(3);
            }
        }
        ::_exit(secret.size() == kSize && secret.at(kSize / 2) == 's' ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

} // namespace
} // namespace quillby
