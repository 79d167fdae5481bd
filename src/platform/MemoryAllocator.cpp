#include "platform/MemoryAllocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillby {

void tuneMemoryAllocator()
{
#if defined(__GLIBC__)
    // The program allocates little and seldom from several threads at once, so sharing an arena
    // costs nothing worth measuring; nor do a few map calls per poll.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024);
#endif
}

} // namespace quillby
