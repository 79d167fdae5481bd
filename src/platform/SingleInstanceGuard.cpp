#include "platform/SingleInstanceGuard.h"

#include "core/async/RunDetached.h"
#include "platform/LaunchLockFiles.h"
#include "platform/ReopenRequest.h"
#include "platform/UserLockName.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillby {

namespace {

using namespace launch_lock;

// How long a launch waits for a listener where it expects one: on the name, on the socket of
// the instance that holds the lock beside it, or before asking at the user's name as well. A
// running instance listens within moments of taking its lock; what nobody answers in this time
// is given up, so a removed or squatted socket or name never keeps a launch waiting.
constexpr std::chrono::milliseconds kListenerWait{1000};
constexpr std::chrono::milliseconds kFallbackAfter{300};



// Connects to the instance that listens on the user's name, when it is this user's: anyone may
// listen on an abstract name, and a request never goes to another user's process.
Dial dialName(QLocalSocket &socket, const user_lock_name::Address &name)
{
    const int fd = user_lock_name::connectTo(name).fd;
    if (fd < 0) {
        return Dial::notMade;
    }
    if (user_lock_name::peerUser(fd) != ::geteuid()) {
        ::close(fd);
        return Dial::refused;
    }
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return Dial::notMade;
    }
    return Dial::made;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString socketName, QString stateFolder, std::shared_ptr<Sleeper> sleeper,
                                         QObject *parent)
    : QObject(parent)
    , socketName_(std::move(socketName))
    , sleeper_(sleeper ? std::move(sleeper) : std::make_shared<EventLoopSleeper>())
    , stateFolder_(std::move(stateFolder))
{
    server_.setMaxPendingConnections(kMaxConnections);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    for (auto &[socket, stop] : connections_) {
        stop.request_stop();
        socket->disconnect(this);
    }
    server_.close();
    // The next launch may become the running instance.
    releaseSocketLock();
    releaseUserLock();
    if (stateLockFd_ >= 0) {
        ::close(stateLockFd_);
    }
}

void SingleInstanceGuard::releaseUserLock()
{
    userLockNotifier_.reset();
    if (userLockFd_ >= 0) {
        ::close(userLockFd_);
        userLockFd_ = -1;
    }
}

void SingleInstanceGuard::acceptOnName()
{
    for (;;) {
        const int connection = ::accept4(userLockFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;   // none left (EAGAIN), or nothing to be done about it now
        }
        // Anyone on the machine may connect to an abstract name: only this user's launches are
        // heard, any other connection is closed unread.
        if (user_lock_name::peerUser(connection) != ::geteuid()) {
            ::close(connection);
            continue;
        }
        auto *socket = new QLocalSocket(&server_);
        if (!socket->setSocketDescriptor(connection)) {
            ::close(connection);
            delete socket;
            continue;
        }
        serve(socket);
    }
}

void SingleInstanceGuard::releaseSocketLock()
{
    if (socketLockFd_ >= 0) {
        ::close(socketLockFd_);
        socketLockFd_ = -1;
    }
}

QString SingleInstanceGuard::notAnsweringTitle()
{
    return tr("Quillby is already running but does not respond");
}

QString SingleInstanceGuard::notAnsweringMessage()
{
    return tr("Another Quillby is running but did not answer. End it (for example in your system monitor), "
              "then start Quillby again.");
}

QString SingleInstanceGuard::refusalMessage(Acquisition acquisition) const
{
    switch (acquisition) {
    case Acquisition::unreachable:
        return tr("Quillby is already running. Use the Quillby icon in the panel.");
    case Acquisition::noLock:
        return tr("Quillby cannot make sure that it runs only once, so it does not start: %1").arg(stateLockProblem_);
    default:
        return {};
    }
}

QString SingleInstanceGuard::stateLockFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = QDir::isAbsolutePath(state) ? state : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/Quillby"));
}

QByteArray SingleInstanceGuard::userLockName()
{
    return "quillby-instance-" + QByteArray::number(::geteuid());
}

void SingleInstanceGuard::holdUserLock(int fd)
{
    userLockFd_ = fd;
    userLockNotifier_ = std::make_unique<QSocketNotifier>(userLockFd_, QSocketNotifier::Read);
    connect(userLockNotifier_.get(), &QSocketNotifier::activated, this, &SingleInstanceGuard::acceptOnName);
}

SingleInstanceGuard::Acquisition SingleInstanceGuard::acquireUserLock(std::chrono::steady_clock::time_point deadline)
{
    if (userLockFd_ >= 0) {
        return Acquisition::running;
    }
    const user_lock_name::Address address = user_lock_name::addressOf(userLockName_);
    for (;;) {
        const user_lock_name::Attempt attempt = user_lock_name::take(userLockName_, std::min(kListenerWait, answerTimeout_));
        if (attempt.fd >= 0) {
            holdUserLock(attempt.fd);
            return Acquisition::running;
        }
        if (attempt.holder == user_lock_name::Holder::anotherUser) {
            logger_.error("Another user holds the name of this user's launch lock; the folder locks decide alone");
            return Acquisition::running;
        }
        if (attempt.holder != user_lock_name::Holder::thisUser) {
            const std::string reason = attempt.error != 0 ? std::strerror(attempt.error)
                                                          : "bound without a listener, or its queue stays full";
            logger_.error("Cannot take the name of this user's launch lock (" + reason + "); the folder locks decide alone");
            return Acquisition::running;
        }
        // An instance started with other folders: it is asked over the name. When it ends
        // meanwhile, the name is free and this launch takes it.
        int taken = -1;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const ReopenAnswer answer = askToReopen(
            {{[&address](QLocalSocket &socket) { return dialName(socket, address); }}},
            std::max(remaining, std::chrono::milliseconds(0)), kListenerWait, [&address, &taken] {
                taken = user_lock_name::takeOnce(address).fd;
                return taken >= 0;
            });
        switch (answer) {
        case ReopenAnswer::answered:
            return Acquisition::reopened;
        case ReopenAnswer::holderGone:
            holdUserLock(taken);
            return Acquisition::running;
        case ReopenAnswer::nobodyListens:
            // Bound by someone of this user who stopped listening: who holds it now is asked anew.
            if (std::chrono::steady_clock::now() < deadline) {
                continue;
            }
            [[fallthrough]];
        case ReopenAnswer::noAnswer:
            // Whoever listens there may be a Quillby that hangs, or another program of this user
            // that took the name: the folder locks decide, as for a name another user holds. A
            // Quillby that holds them keeps this launch from running; none does, and this one runs
            // without the name.
            logger_.error("A process of this user holds the name of this user's launch lock and did not answer; "
                          "the folder locks decide alone");
            return Acquisition::running;
        }
    }
}

SingleInstanceGuard::Acquisition SingleInstanceGuard::acquireStateLock()
{
    if (stateLockFd_ >= 0) {
        return Acquisition::running;
    }
    const LockAttempt attempt = takeLockInPrivateFolder(stateFolder_);
    if (attempt.fd >= 0) {
        stateLockFd_ = attempt.fd;
        return Acquisition::running;
    }
    if (attempt.problem == LockProblem::held) {
        logger_.error("Another instance holds the launch lock and cannot be asked to reopen from here");
        return Acquisition::unreachable;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(attempt.error));
    const QString lockFile = QDir(stateFolder_).filePath(QStringLiteral("quillby.lock"));
    switch (attempt.problem) {
    case LockProblem::folderNotAFolder:
        stateLockProblem_ = tr("%1 is not a folder (it is a link or a file). Remove it, then start Quillby again.")
                                .arg(QFile::decodeName(attempt.notAFolder));
        break;
    case LockProblem::folderOfAnotherUser:
        stateLockProblem_ = tr("the folder %1 belongs to another user. Remove it or give it back to your user, "
                               "then start Quillby again.")
                                .arg(stateFolder_);
        break;
    case LockProblem::folderNotPrivate:
        stateLockProblem_ = tr("the folder %1 is open to other users and cannot be made private (%2). Allow only "
                               "your user into it, then start Quillby again.")
                                .arg(stateFolder_, reason);
        break;
    case LockProblem::lockIsALink:
        stateLockProblem_ = tr("the lock file %1 is a symbolic link. Remove it, then start Quillby again.").arg(lockFile);
        break;
    case LockProblem::lockNotAFile:
        stateLockProblem_ = tr("the lock file %1 is not a regular file. Remove it, then start Quillby again.").arg(lockFile);
        break;
    case LockProblem::lockNotTaken:
        stateLockProblem_ = tr("the file system refuses to lock %1 (%2).").arg(lockFile, reason);
        break;
    case LockProblem::lockNotOpened:
        stateLockProblem_ = tr("the lock file %1 cannot be made or read (%2). Make sure the folder %3 can be "
                               "written to, then start Quillby again.")
                                .arg(lockFile, reason, stateFolder_);
        break;
    default:
        stateLockProblem_ = tr("the folder %1 cannot be made (%2). Make sure it can be written to, then start "
                               "Quillby again.")
                                .arg(stateFolder_, reason);
        break;
    }
    logger_.error("Cannot take the launch lock in the state folder: " + reason.toStdString());
    return Acquisition::noLock;
}

QString SingleInstanceGuard::defaultSocketName()
{
    const QString name = QStringLiteral("quillby.socket");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        return QDir(runtime).filePath(name);
    }
    // No usable session runtime folder: a private one of ours in the temporary folder. One that
    // is already there and ours but open to others is narrowed to 0700; a link or someone
    // else's folder is neither used nor changed.
    const QString fallback = QDir(QDir::tempPath()).filePath(QStringLiteral("quillby-runtime-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(fallback).constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    makeOwnFolderPrivate(fallback);
    return isPrivateFolder(fallback) ? QDir(fallback).filePath(name) : QString();
}

SingleInstanceGuard::Acquisition SingleInstanceGuard::acquire()
{
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout_;
    if (!socketName_.isEmpty() && socketLockFd_ < 0 && stateLockFd_ < 0) {
        const QByteArray lockPath = QFile::encodeName(lockPathFor(socketName_));
        LockAttempt attempt = takeLockFile(AT_FDCWD, lockPath.constData());
        const ReopenChannel socketChannel{[this](QLocalSocket &socket) {
            socket.connectToServer(socketName_);
            return Dial::started;
        }};
        if (attempt.problem == LockProblem::held) {
            // Another instance of this session holds the lock for as long as it runs: this
            // launch never becomes a second one while it does, whether or not it answers. It is
            // asked at its socket and, when that does not answer at once (the socket file was
            // removed or replaced), at the user's name as well. When it ends meanwhile, its lock
            // is this launch's.
            const user_lock_name::Address name = user_lock_name::addressOf(userLockName_);
            const ReopenChannel nameChannel{[&name](QLocalSocket &socket) { return dialName(socket, name); },
                                            kFallbackAfter};
            const ReopenAnswer answer =
                askToReopen({socketChannel, nameChannel}, answerTimeout_, kListenerWait, [&attempt, &lockPath] {
                    attempt = takeLockFile(AT_FDCWD, lockPath.constData());
                    return attempt.fd >= 0;
                });
            if (answer == ReopenAnswer::answered) {
                return Acquisition::reopened;
            }
            if (answer != ReopenAnswer::holderGone) {
                return Acquisition::notAnswering;
            }
        } else if (attempt.fd < 0) {
            // The lock file beside the socket cannot be used: a running instance of this session
            // can only be found by asking it; the lock in the state folder decides the rest.
            logger_.error("Cannot take the launch lock beside the socket; checking for another instance without it");
            if (askToReopen({socketChannel}, answerTimeout_, std::chrono::milliseconds(0)) == ReopenAnswer::answered) {
                return Acquisition::reopened;
            }
        }
        socketLockFd_ = attempt.fd;
    }
    // Taken by every launch, whatever folders its environment names: an instance started with
    // another environment holds them too.
    if (const Acquisition acquisition = acquireUserLock(deadline); acquisition != Acquisition::running) {
        releaseSocketLock();
        return acquisition;
    }
    if (const Acquisition acquisition = acquireStateLock(); acquisition != Acquisition::running) {
        releaseSocketLock();
        releaseUserLock();
        return acquisition;
    }
    if (socketName_.isEmpty()) {
        logger_.error("No private runtime folder; running without listening for other launches");
        return Acquisition::running;
    }
    // Holding the locks, a socket file left behind is stale: no instance listens on it.
    QLocalServer::removeServer(socketName_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketName_)) {
        // This one runs; it just cannot be asked to reopen.
        logger_.error("Cannot listen for other launches: " + server_.errorString().toStdString());
    }
    return Acquisition::running;
}

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        serve(socket);
    }
}

void SingleInstanceGuard::serve(QLocalSocket *socket)
{
    if (openConnectionCount() >= kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(kMaxLineBytes + 1);
    std::stop_source stop;
    connections_.emplace(socket, stop);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        readFrom(socket);
        drop(socket);
    });
    runDetached(closeWhenIdle(sleeper_, this, socket, stop.get_token()));
    readFrom(socket);
}

QCoro::Task<void> SingleInstanceGuard::closeWhenIdle(std::shared_ptr<Sleeper> sleeper, QPointer<SingleInstanceGuard> guard,
                                                     QLocalSocket *socket, std::stop_token stop)
{
    co_await sleeper->sleep(kIdleSeconds, stop);
    if (stop.stop_requested() || !guard) {
        co_return;
    }
    guard->drop(socket);   // still open (a closed one stops the sleep), so still listed
}

void SingleInstanceGuard::readFrom(QLocalSocket *socket)
{
    if (!connections_.contains(socket)) {
        return;
    }
    const QByteArray pending = socket->peek(kMaxLineBytes + 1);
    const qsizetype newline = pending.indexOf('\n');
    if (newline < 0) {
        if (pending.size() > kMaxLineBytes) {
            drop(socket);   // longer than any request
        }
        return;
    }
    const bool reopen = pending.left(newline).trimmed() == "reopen";
    if (reopen) {
        // The launch waits for this answer; it is in the socket before the connection closes.
        socket->write("ok\n");
        socket->flush();
    }
    drop(socket);   // one request per connection
    if (reopen) {
        emit reopenRequested();
    }
}

void SingleInstanceGuard::drop(QLocalSocket *socket)
{
    const auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    found->second.request_stop();
    connections_.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace quillby
