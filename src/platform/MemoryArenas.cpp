#include "platform/MemoryArenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillby {

void limitMemoryArenas()
{
#if defined(__GLIBC__)
    // The program allocates little and seldom from several threads at once, so sharing costs
    // nothing worth measuring.
    mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace quillby
