// In the program the tests start (quillby_for_tests) in place of the shipped source: its
// launches meet at the name of the test session (QUILLBY_TEST_INSTANCE_SCOPE), never at the
// user's own name, where another session's program may run.
#include "app/LaunchInstanceName.h"

#include "TestInstanceName.h"

namespace quillby {

QByteArray launchInstanceName()
{
    return test::instanceNameForTests();
}

} // namespace quillby
