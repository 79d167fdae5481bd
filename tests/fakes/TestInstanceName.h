#pragma once

#include "platform/SingleInstanceGuard.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace quillby::test {

// The name at which launches started by tests meet (SingleInstanceGuard::setUserLockName): the
// user's name, made another by a digest of QUILLBY_TEST_INSTANCE_SCOPE when that is set, so that
// tests running side by side on one machine as one user do not meet each other's launches.
// scripts/with-session.sh sets a value per session; a test program may set its own.
inline QByteArray instanceNameForTests()
{
    QByteArray name = SingleInstanceGuard::userLockName();
    const QByteArray scope = qgetenv("QUILLBY_TEST_INSTANCE_SCOPE");
    if (!scope.isEmpty()) {
        name += '-' + QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex().left(32);
    }
    return name;
}

} // namespace quillby::test
