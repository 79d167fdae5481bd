#pragma once

#include <QObject>

namespace quillby {

// Tells when the system keyring may have become readable: its service appeared on the session
// bus, or one of its collections changed (as when it is unlocked). The configuration manager
// then reads a configuration it could not read again at once, instead of at the end of its
// next pause. Main thread only.
class KeyringWatching : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A keyring call found no one answering (no service, a failure of the connection, no answer
    // in time): report keyringMayHaveChanged() once, as soon as the keyring answers again after
    // that. A keyring that answers at once (it is up, only locked or busy with a prompt) is not
    // reported. Watching ends with that one report; a call while watching changes nothing.
    virtual void watchForAnswer() {}

signals:
    void keyringMayHaveChanged();
};

} // namespace quillby
