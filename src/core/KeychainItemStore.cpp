#include "core/KeychainItemStore.h"

#include "core/SecretWipe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillby {

namespace {

// One keyring operation handed from a calling thread to the keyring thread.
struct KeyringRequest {
    enum class Operation { read, write, remove };
    Operation operation = Operation::read;
    QString service;
    QString account;
    QByteArray bytes;   // to write

    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;   // the caller stopped waiting; do not start it any more
    bool retried = false;     // already run again on a fresh connection (keyring thread only)
    QKeychain::Error error = QKeychain::NoError;
    QByteArray data;          // read result
    std::int32_t overrideStatus = 0;   // set when the Secret Service shows the item locked

    ~KeyringRequest()
    {
        wipeSecret(bytes);
        wipeSecret(data);
    }
};

// What the Secret Service holds for one item: how many matching items are unlocked and how
// many locked. libsecret reports a locked item it could not unlock as "not found", and
// "deleted" when it could not touch it, so both answers are checked here. Nothing when the
// Secret Service cannot be asked (another backend, no daemon): then QtKeychain's answer stands.
struct SecretServiceItems {
    int unlocked = 0;
    int locked = 0;
};

using SecretAttributes = QMap<QString, QString>;

void registerSecretServiceTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretAttributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

// The items the Secret Service holds for the account, unlocked and locked; nothing when it
// cannot be asked.
struct SecretItemPaths {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

std::optional<SecretItemPaths> searchSecretItems(const QString &service, const QString &account)
{
    registerSecretServiceTypes();
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain's libsecret backend gives its items.
    SecretAttributes attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), account);
    search << QVariant::fromValue(attributes);
    // Only ask a keyring that is already running; never start one just to check.
    search.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return std::nullopt;
    }
    return SecretItemPaths{qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)),
                           qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1))};
}

std::optional<SecretServiceItems> secretServiceItems(const QString &service, const QString &account)
{
    const std::optional<SecretItemPaths> found = searchSecretItems(service, account);
    if (!found) {
        return std::nullopt;
    }
    return SecretServiceItems{static_cast<int>(found->unlocked.size()), static_cast<int>(found->locked.size())};
}

// The one unlocked item that holds a secret, named by its object path and its modification
// time (whole seconds). Nothing when there is not exactly one such item, when a matching item
// is locked, or when the Secret Service cannot be asked.
struct SecretItemStamp {
    QString path;
    qulonglong modified = 0;
    bool operator==(const SecretItemStamp &) const = default;
};

std::optional<SecretItemStamp> secretItemStamp(const QString &service, const QString &account)
{
    const std::optional<SecretItemPaths> found = searchSecretItems(service, account);
    if (!found) {
        return std::nullopt;
    }
    const QList<QDBusObjectPath> &unlocked = found->unlocked;
    const QList<QDBusObjectPath> &locked = found->locked;
    if (unlocked.size() != 1 || !locked.isEmpty()) {
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), unlocked.first().path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Modified");
    get.setAutoStartService(false);
    const QDBusMessage property = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (property.type() != QDBusMessage::ReplyMessage || property.arguments().size() != 1) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong modified = qvariant_cast<QDBusVariant>(property.arguments().at(0)).variant().toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return SecretItemStamp{unlocked.first().path(), modified};
}

// QtKeychain's libsecret backend goes through libsecret's process-wide Secret Service proxy,
// which holds the transfer session it opened with the keyring daemon. A daemon that restarted
// (at login, after a crash) knows nothing of that session, and every later call fails ("The
// session does not exist") until the proxy is dropped. Dropping it makes the next call connect
// afresh. QtKeychain loads libsecret itself; when another backend is in use nothing is loaded
// and nothing needs dropping.
void dropSecretServiceConnection()
{
    using Disconnect = void (*)();
    static Disconnect disconnect = nullptr;
    if (!disconnect) {
        void *library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!library) {
            return;
        }
        disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect"));
        ::dlclose(library);   // QtKeychain keeps its own reference
        if (!disconnect) {
            return;
        }
    }
    disconnect();
}

// The unique name of the Secret Service's current owner; empty when nobody owns it or the bus
// cannot be asked.
QString secretServiceOwner()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetNameOwner"));
    ask << QStringLiteral("org.freedesktop.secrets");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return {};
    }
    return reply.arguments().at(0).toString();
}

// A failure that may come from the connection rather than from the item: the service was not
// there, did not answer, or no longer knew our session.
bool mayBeConnectionFailure(QKeychain::Error error)
{
    return error == QKeychain::OtherError || error == QKeychain::NoBackendAvailable;
}

// Lives on the keyring thread. QtKeychain's job executor is not thread-safe and runs one job
// at a time, so every job is created, started and finished here, one after another. A job
// whose caller has timed out still runs to its end on this thread's event loop and deletes
// itself; requests abandoned before their turn are never started.
class KeyringWorker : public QObject {
public:
    void enqueue(std::shared_ptr<KeyringRequest> request)
    {
        queue_.push_back(std::move(request));
        startNext();
    }

private:
    void startNext()
    {
        while (!running_ && !queue_.empty()) {
            std::shared_ptr<KeyringRequest> request = std::move(queue_.front());
            queue_.pop_front();
            {
                std::lock_guard lock(request->mutex);
                if (request->abandoned) {
                    continue;
                }
            }
            start(std::move(request));
        }
    }

    // Drops libsecret's connection when the keyring daemon changed since the last job, or when
    // the last job failed in a way a stale connection explains, so this job starts afresh.
    void refreshConnectionIfNeeded()
    {
        const QString owner = secretServiceOwner();
        if (owner != lastOwner_) {
            connectionStale_ = connectionStale_ || !lastOwner_.isEmpty();
            lastOwner_ = owner;
        }
        if (connectionStale_) {
            connectionStale_ = false;
            dropSecretServiceConnection();
        }
    }

    void start(std::shared_ptr<KeyringRequest> request)
    {
        refreshConnectionIfNeeded();
        const std::pair<QString, QString> item{request->service, request->account};
        std::optional<SecretItemStamp> stamp;
        qint64 checkedAt = 0;
        if (request->operation == KeyringRequest::Operation::read) {
            checkedAt = QDateTime::currentSecsSinceEpoch();
            stamp = secretItemStamp(request->service, request->account);
            const auto known = readSecrets_.find(item);
            if (stamp && known != readSecrets_.end() && known->second.stamp == *stamp) {
                answer(*request, QKeychain::NoError, known->second.bytes, keychain_status::success);
                return;
            }
        }
        readSecrets_.erase(item);

        QKeychain::Job *job = nullptr;
        switch (request->operation) {
        case KeyringRequest::Operation::read:
            job = new QKeychain::ReadPasswordJob(request->service);
            break;
        case KeyringRequest::Operation::write: {
            auto *write = new QKeychain::WritePasswordJob(request->service);
            write->setBinaryData(request->bytes);
            job = write;
            break;
        }
        case KeyringRequest::Operation::remove:
            job = new QKeychain::DeletePasswordJob(request->service);
            break;
        }
        job->setKey(request->account);
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        running_ = true;
        QObject::connect(job, &QKeychain::Job::finished, this,
                         [this, request, item, stamp, checkedAt](QKeychain::Job *finished) {
            const QKeychain::Error error = finished->error();
            if (mayBeConnectionFailure(error)) {
                connectionStale_ = true;
                bool again = false;
                {
                    std::lock_guard lock(request->mutex);
                    again = !request->retried && !request->abandoned;
                    request->retried = true;
                }
                if (again) {
                    // Once more at once, on a fresh connection: a daemon that restarted
                    // answers it.
                    running_ = false;
                    start(request);
                    if (!running_) {
                        startNext();   // answered without a job (a read known unchanged)
                    }
                    return;
                }
            }
            QByteArray data;
            if (request->operation == KeyringRequest::Operation::read) {
                data = static_cast<QKeychain::ReadPasswordJob *>(finished)->binaryData();
            }
            const std::int32_t overrideStatus = confirmedStatus(*request, error);
            // Kept only when the item was last changed before the second of the check: any
            // change after the check then carries a later time, so it is never missed.
            if (request->operation == KeyringRequest::Operation::read && error == QKeychain::NoError &&
                overrideStatus == keychain_status::success && stamp && static_cast<qint64>(stamp->modified) < checkedAt) {
                readSecrets_[item] = ReadSecret{*stamp, data};
            }
            answer(*request, error, std::move(data), overrideStatus);
            running_ = false;
            startNext();
        });
        job->start();
    }

    // A "missing" read or a successful delete is only believed when no locked item matches.
    static std::int32_t confirmedStatus(const KeyringRequest &request, QKeychain::Error error)
    {
        const bool missingRead = request.operation == KeyringRequest::Operation::read && error == QKeychain::EntryNotFound;
        const bool removed = request.operation == KeyringRequest::Operation::remove &&
                             (error == QKeychain::NoError || error == QKeychain::EntryNotFound);
        if (!missingRead && !removed) {
            return keychain_status::success;
        }
        const auto items = secretServiceItems(request.service, request.account);
        if (!items) {
            return keychain_status::success;
        }
        if (items->locked > 0) {
            return keychain_status::locked;
        }
        if (removed && items->unlocked > 0) {
            return keychain_status::couldNotDelete;
        }
        return keychain_status::success;
    }

    static void answer(KeyringRequest &request, QKeychain::Error error, QByteArray data, std::int32_t overrideStatus)
    {
        {
            std::lock_guard lock(request.mutex);
            request.error = error;
            request.data = std::move(data);
            request.overrideStatus = overrideStatus;
            request.done = true;
        }
        request.answered.notify_all();
    }

    std::deque<std::shared_ptr<KeyringRequest>> queue_;
    bool running_ = false;
    QString lastOwner_;             // the Secret Service's owner when the last job started
    bool connectionStale_ = false;  // drop libsecret's connection before the next job

    // The secrets read so far, each with the stamp of the item it came from. A read whose item
    // still has that stamp is answered from here: libsecret keeps about 1.5 kB of every lookup
    // for the life of the process, and the saved history reads its key for every new reading.
    // Writes and removals through this thread forget the item; any other change shows in the
    // stamp (path or modification time), a lock or a removal in the item search.
    struct ReadSecret {
        SecretItemStamp stamp;
        QByteArray bytes;
    };
    std::map<std::pair<QString, QString>, ReadSecret> readSecrets_;
};

struct KeyringThread {
    QThread *thread = nullptr;
    KeyringWorker *worker = nullptr;
};

KeyringThread *keyringThread()
{
    static KeyringThread *instance = [] {
        auto *created = new KeyringThread;
        created->thread = new QThread;
        created->thread->setObjectName(QStringLiteral("QuillbyKeyring"));
        // First use is usually on a pool thread that may end; the thread object belongs to
        // the main thread.
        if (QCoreApplication *application = QCoreApplication::instance()) {
            created->thread->moveToThread(application->thread());
        }
        created->worker = new KeyringWorker;
        created->worker->moveToThread(created->thread);
        QObject::connect(created->thread, &QThread::finished, created->worker, &QObject::deleteLater);
        created->thread->start();
        // Stop the thread while the application object still exists. A thread that does not
        // stop in time is left to the end of the process rather than destroyed while running.
        qAddPostRoutine([] {
            KeyringThread *running = keyringThread();
            running->thread->quit();
            running->thread->wait(3000);
        });
        return created;
    }();
    return instance;
}

std::int32_t statusFor(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return keychain_status::success;
    case QKeychain::EntryNotFound:
        return keychain_status::itemNotFound;
    case QKeychain::CouldNotDeleteEntry:
        return keychain_status::couldNotDelete;
    case QKeychain::AccessDeniedByUser:
        return keychain_status::userCanceled;
    case QKeychain::AccessDenied:
        return keychain_status::authFailed;
    case QKeychain::NoBackendAvailable:
        return keychain_status::notAvailable;
    case QKeychain::NotImplemented:
        return keychain_status::unimplemented;
    case QKeychain::OtherError:
        return keychain_status::internalError;
    }
    return keychain_status::internalError;
}

struct Answer {
    bool timedOut = false;
    QKeychain::Error error = QKeychain::NoError;
    QByteArray data;
    std::int32_t overrideStatus = 0;
};

Answer perform(KeyringRequest::Operation operation, const QString &service, const QString &account,
               const QByteArray &bytes, std::chrono::milliseconds timeout)
{
    auto request = std::make_shared<KeyringRequest>();
    request->operation = operation;
    request->service = service;
    request->account = account;
    request->bytes = bytes;

    KeyringWorker *worker = keyringThread()->worker;
    QMetaObject::invokeMethod(worker, [worker, request] { worker->enqueue(request); }, Qt::QueuedConnection);

    std::unique_lock lock(request->mutex);
    if (!request->answered.wait_for(lock, timeout, [&request] { return request->done; })) {
        request->abandoned = true;
        return Answer{true, QKeychain::OtherError, {}};
    }
    return Answer{false, request->error, request->data, request->overrideStatus};
}

} // namespace

KeychainItemStore::KeychainItemStore(QString service, QString account, std::chrono::milliseconds timeout)
    : service_(std::move(service)), account_(std::move(account)), timeout_(timeout)
{
}

KeychainItemReadResult KeychainItemStore::read()
{
    const Answer answer = perform(KeyringRequest::Operation::read, service_, account_, {}, timeout_);
    if (answer.timedOut) {
        return KeychainItemReadResult::failed(keychain_status::timedOut);
    }
    if (answer.overrideStatus != keychain_status::success) {
        return KeychainItemReadResult::failed(answer.overrideStatus);
    }
    switch (answer.error) {
    case QKeychain::NoError:
        return KeychainItemReadResult::found(answer.data);
    case QKeychain::EntryNotFound:
        return KeychainItemReadResult::missing();
    default:
        return KeychainItemReadResult::failed(statusFor(answer.error));
    }
}

std::int32_t KeychainItemStore::write(const QByteArray &bytes)
{
    const Answer answer = perform(KeyringRequest::Operation::write, service_, account_, bytes, timeout_);
    if (answer.timedOut) {
        return keychain_status::timedOut;
    }
    return statusFor(answer.error);
}

std::int32_t KeychainItemStore::remove()
{
    const Answer answer = perform(KeyringRequest::Operation::remove, service_, account_, {}, timeout_);
    if (answer.timedOut) {
        return keychain_status::timedOut;
    }
    if (answer.overrideStatus != keychain_status::success) {
        return answer.overrideStatus;
    }
    if (answer.error == QKeychain::EntryNotFound) {
        return keychain_status::success;
    }
    return statusFor(answer.error);
}

KeychainItemStoreFactory KeychainItemStore::factory(std::chrono::milliseconds timeout)
{
    return [timeout](const QString &service, const QString &account) -> std::unique_ptr<KeychainItemStoring> {
        return std::make_unique<KeychainItemStore>(service, account, timeout);
    };
}

} // namespace quillby
