// What repeated reads of one keyring item cost in memory: writes an item, reads it N times
// (default 1000) through KeychainItemStore and prints the heap in use every N/5 reads.
// libsecret keeps about 1.5 kB of every lookup it makes, so this figure stays flat only while
// reads of an unchanged item are answered without a lookup.
//
// Run it inside scripts/with-session.sh (a throwaway keyring):
//   quillby_keyring_reads [N]
#include "core/KeychainItemStore.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(5, std::atoi(argv[1])) : 1000;
    int failures = 0;
    std::thread worker([reads, &failures] {
        quillby::KeychainItemStore store(QStringLiteral("QuillbyKeyringReads"), QStringLiteral("key"));
        if (store.write(QByteArray(32, 'k')) != quillby::keychain_status::success) {
            ++failures;
        }
        for (int i = 0; i <= reads && failures == 0; ++i) {
            if (i % (reads / 5) == 0) {
                malloc_trim(0);
                const struct mallinfo2 heap = mallinfo2();
                std::printf("after %d reads: heap in use %.0f kB\n", i,
                            static_cast<double>(heap.uordblks + heap.hblkhd) / 1024.0);
                std::fflush(stdout);
            }
            if (store.read().bytes.size() != 32) {
                ++failures;
            }
        }
        store.remove();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    if (failures) {
        std::fputs("the keyring could not be read\n", stderr);
        return 1;
    }
    return 0;
}
