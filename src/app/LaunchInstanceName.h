#pragma once

#include <QByteArray>

namespace quillby {

// The abstract name at which the launches of this program meet the running instance
// (SingleInstanceGuard::setUserLockName). The shipped program uses the user's own name; the
// program the tests start, built from the same main(), one of its test session.
QByteArray launchInstanceName();

} // namespace quillby
