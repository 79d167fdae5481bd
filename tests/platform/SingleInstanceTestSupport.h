#pragma once

#include "TestInstanceName.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <csignal>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

namespace quillby {

// The user's abstract name as the launches of this program take it, as a socket address.
struct NameAddress {
    sockaddr_un address {};
    socklen_t length = 0;
};

inline NameAddress userNameAddress()
{
    NameAddress name;
    name.address.sun_family = AF_UNIX;
    const QByteArray text = test::instanceNameForTests();
    std::memcpy(name.address.sun_path + 1, text.constData(), static_cast<std::size_t>(text.size()));
    name.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return name;
}

// One launch of the single-instance check as a process of its own (single_instance_launch),
// with `stateHome` as its XDG_STATE_HOME.
class Launch {
public:
    Launch(const QString &socket, const QString &stateHome, int answerTimeoutMs = 0)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{socket};
        if (answerTimeoutMs > 0) {
            arguments << QString::number(answerTimeoutMs);
        }
        process_.start(QStringLiteral(QUILLBY_SINGLE_INSTANCE_LAUNCH), arguments);
    }
    ~Launch()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
            process_.kill();
            process_.waitForFinished(test::scaledTimeoutMs(10'000));
        }
    }
    // The next line it prints (empty when none comes within the bound).
    QByteArray nextLine()
    {
        if (!test::waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 60'000)) {
            return {};
        }
        return process_.canReadLine() ? process_.readLine().trimmed() : QByteArray();
    }
    // Tells it to check for a running instance and returns what it found.
    QByteArray go()
    {
        if (nextLine() != "ready") {
            return "not ready";
        }
        process_.write("go\n");
        return nextLine();
    }
    void write(const QByteArray &line) { process_.write(line); }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    // Closes its input (a running instance then quits) and returns its exit code.
    int finish()
    {
        process_.closeWriteChannel();
        // A launch that has already ended (noticed while its last line was read) is not waited
        // for: waitForFinished() says false for a process that is no longer running.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(test::scaledTimeoutMs(30'000))) {
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
};

} // namespace quillby
