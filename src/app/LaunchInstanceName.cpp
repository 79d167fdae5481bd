/*
 * Returns `SingleInstanceGuard::userLockName()` as the launch meeting name.
 */
#include "app/LaunchInstanceName.h"

#include "platform/SingleInstanceGuard.h"

namespace quillby {

QByteArray launchInstanceName()
{
    return SingleInstanceGuard::userLockName();
}

} // namespace quillby
