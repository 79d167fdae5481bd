#pragma once

#include "core/ScopedLogger.h"
#include "core/async/Sleeper.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <stop_token>
#include <unordered_map>

class QLocalSocket;
class QSocketNotifier;

namespace quillby {

// Keeps Quillby to one running instance per user. The running instance holds three locks for
// its whole life; the system drops each of them when the process ends in any way:
//  - the lock (flock) beside its socket, which tells a launch in the same session that the
//    instance it will reach there is up or about to listen;
//  - the user's name on the machine: a Unix socket in the abstract namespace named after the
//    numeric user id alone (userLockName()), bound and listened on, which every launch of the
//    user reaches whatever its environment names as its home, state, runtime or temporary
//    folder. Anyone may bind any abstract name, so a launch that finds the name taken asks the
//    kernel for the listener's user (SO_PEERCRED): only a listener of this user counts as a
//    running instance, and only such a one is asked to "reopen" over the name. A name held by
//    another user, one bound without a listener, or one whose listener of this user does not
//    answer, is left alone and logged, and the folder locks decide: neither another user nor
//    another program can keep this one's Quillby from starting. Anyone may
//    connect to the name too: the running instance hears only connections of its own user
//    (SO_PEERCRED again) and closes any other at once;
//  - the lock (flock) in the state folder, for launches that do not share a network namespace
//    (the abstract namespace is per network namespace) or whose name is taken by someone else:
//    "quillby.lock" in Quillby's folder of $XDG_STATE_HOME (else ~/.local/state), a real folder
//    of this user narrowed to mode 0700.
// A launch that cannot take them never becomes a second instance: it connects to the socket
// (or, when the running instance sees another runtime folder or none, to the user's name), asks
// the running one to "reopen" and waits for its "ok". A socket that does not answer at once is
// backed by the user's name; a socket or name on which nobody listens is given up within a
// second; and when the running instance ends while a launch waits, the launch takes its lock
// and runs. When no answer comes (the running instance is stopped, hangs, or can be reached at
// neither) the launch is told so and exits all the same; one that can take no lock in the state
// folder ends too rather than risk running beside another instance.
//
// The lock files are opened for reading only (flock needs no more), never through a symbolic
// link, and only when they are regular files. Every descriptor is closed on exec.
//
// The listening side (the socket and the user's name alike) accepts a few short-lived
// connections only: at most kMaxConnections at a time, each closed after one line, after a line
// longer than kMaxLineBytes, or after kIdleSeconds without a complete line (timed by the
// injected sleeper).
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 8;
    static constexpr qint64 kMaxLineBytes = 64;
    static constexpr double kIdleSeconds = 5.0;
    // How long a launch waits for the running instance to answer.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10000};

    enum class Acquisition {
        running,        // this process is the running instance
        reopened,       // another instance runs and was asked to reopen: exit
        notAnswering,   // another instance holds the lock but did not answer: say so and exit
        unreachable,    // another instance holds the state-folder lock and cannot be asked to
                        // reopen from here: say so and exit
        noLock,         // no lock can be taken anywhere: say so and exit
    };

    // `socketName`: a path or a plain name (placed in the temporary folder by Qt); empty runs
    // without the reopen channel. `stateFolder`: where the lock every launch reaches lives.
    // `sleeper`: times idle connections; null means the event loop.
    explicit SingleInstanceGuard(QString socketName = defaultSocketName(), QString stateFolder = stateLockFolder(),
                                 std::shared_ptr<Sleeper> sleeper = nullptr, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the launch lock and listens (running; also when it cannot listen for later
    // launches), or asks the instance that holds the lock to reopen. Waits at most
    // `answerTimeout` for an answer, running a local event loop meanwhile, and at most a second
    // for a listener on a socket or name where nobody listens.
    Acquisition acquire();
    void setAnswerTimeout(std::chrono::milliseconds timeout) { answerTimeout_ = timeout; }
    // The abstract name this guard takes in place of userLockName() (before acquire()).
    void setUserLockName(QByteArray name) { userLockName_ = std::move(name); }
    // The words for a launch whose running instance did not answer.
    static QString notAnsweringTitle();
    static QString notAnsweringMessage();
    // The one line for an `unreachable` or `noLock` launch (empty for the other outcomes).
    QString refusalMessage(Acquisition acquisition) const;

    // Quillby's folder in the user's state folder ($XDG_STATE_HOME when absolute, else
    // ~/.local/state), where the folder lock that every launch of the user reaches lives.
    static QString stateLockFolder();

    // The abstract socket name every launch of this user reaches: "quillby-instance-<uid>".
    static QByteArray userLockName();

    // "quillby.socket" in the user's private runtime folder: $XDG_RUNTIME_DIR, else a
    // "quillby-runtime-<uid>" folder in the temporary folder. A folder counts only when it is a
    // real folder (not a symbolic link) owned by this user with mode 0700 (our own fallback
    // folder with a wider mode is set to 0700); empty when there is none, so no other local user
    // can listen on the name first.
    static QString defaultSocketName();

    // Connections currently open on the listening side.
    int openConnectionCount() const { return static_cast<int>(connections_.size()); }

signals:
    void reopenRequested();

private:
    void onNewConnection();
    void readFrom(QLocalSocket *socket);
    void drop(QLocalSocket *socket);
    // Takes the user's name: running (also when it is unusable, another user's, or held by a
    // listener of this user that does not answer), or reopened when the one that holds it
    // answers.
    Acquisition acquireUserLock(std::chrono::steady_clock::time_point deadline);
    void holdUserLock(int fd);
    // Takes the lock in the state folder: running, unreachable or noLock.
    Acquisition acquireStateLock();
    void releaseSocketLock();
    void releaseUserLock();
    // Accepts the connections on the user's name: this user's are served like the socket's,
    // any other is closed at once.
    void acceptOnName();
    // Holds a connection until its line, within the limits above.
    void serve(QLocalSocket *socket);
    // Closes a connection that has not sent its line within the idle time.
    static QCoro::Task<void> closeWhenIdle(std::shared_ptr<Sleeper> sleeper, QPointer<SingleInstanceGuard> guard,
                                           QLocalSocket *socket, std::stop_token stop);

    QString socketName_;
    std::shared_ptr<Sleeper> sleeper_;
    std::chrono::milliseconds answerTimeout_ = kAnswerTimeout;
    QByteArray userLockName_ = userLockName();
    QString stateFolder_;
    int socketLockFd_ = -1;   // the lock beside the socket, held while this object runs
    int stateLockFd_ = -1;    // the lock in the state folder, held while this object runs
    int userLockFd_ = -1;     // the socket listening on the user's name, held while this object runs
    std::unique_ptr<QSocketNotifier> userLockNotifier_;
    QString stateLockProblem_;   // why the state-folder lock could not be taken, for the user
    QLocalServer server_;
    std::unordered_map<QLocalSocket *, std::stop_source> connections_;
    ScopedLogger logger_{"SingleInstanceGuard"};
};

} // namespace quillby
