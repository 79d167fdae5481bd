#pragma once

namespace quillby {

// Holds the C library's allocator to two arenas (the main one and one that every other thread
// shares) instead of one per thread, up to eight per processor. Freed memory stays inside the
// arena that held it: the history worker and the pool threads each kept their own
// free space, growing in steps as the day's lists grew, so resident memory crept up over days.
// Call first thing in main(), before any thread exists. Nothing happens where the C library is
// not glibc.
void limitMemoryArenas();

} // namespace quillby
