#pragma once

#include "core/KeyringWatching.h"

#include <QString>

class QDBusServiceWatcher;

namespace quillby {

// Watches the Secret Service (org.freedesktop.secrets) on the session bus: its name gaining an
// owner (the keyring daemon started or restarted), a collection created or changed, and a change
// of a collection's properties (its "Locked" flag when it is unlocked). Each is reported as
// keyringMayHaveChanged(). Asked to watch for an answer, it pings the service (never starting it)
// until it answers: a service stopped or hung for a while (it keeps its name, so no owner change
// tells) is reported when it answers again. The service name is injectable for tests.
class SecretServiceWatcher final : public KeyringWatching {
    Q_OBJECT
public:
    static inline const QString kDefaultService = QStringLiteral("org.freedesktop.secrets");

    // An answer that takes longer than `slowAnswerMs` shows that the service did not answer
    // before.
    static constexpr int kSlowAnswerMs = 1000;

    explicit SecretServiceWatcher(QString service = kDefaultService, int slowAnswerMs = kSlowAnswerMs,
                                  QObject *parent = nullptr);
    ~SecretServiceWatcher() override;

    void watchForAnswer() override;

    // How long one ping waits, and the pause after a ping that failed at once.
    static constexpr int kPingTimeoutMs = 25000;
    static constexpr int kPingPauseMs = 500;

private slots:
    void onSecretServiceSignal();

private:
    void ping();

    QString service_;
    int slowAnswerMs_;
    QDBusServiceWatcher *registration_ = nullptr;
    bool watchingForAnswer_ = false;
    bool missedAnswer_ = false;   // a ping of this watch failed or was slow
};

} // namespace quillby
