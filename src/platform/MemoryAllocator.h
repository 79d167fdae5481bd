#pragma once

namespace quillby {

// Sets up the C library's allocator for a program that runs for weeks and keeps lists that grow
// a reading at a time (the day's readings, the graph's 24 hours, saved history):
// - two arenas (the main one and one that every other thread shares) instead of one per thread,
//   up to eight per processor: freed memory stays inside the arena that held it, and the history
//   worker and the pool threads each kept their own free space;
// - blocks of 16 KiB and more (a list of about 170 readings and up) are mapped on their own and
//   handed back whole when freed, instead of being carved from the heap, where each list one
//   reading longer than the last left its predecessor's block behind as a hole too small for the
//   next. A fixed bound also stops the allocator from raising it to the largest block ever freed
//   (an Insights pass over 90 days frees lists of megabytes), after which every list would go back
//   to the heap.
// Call first thing in main(), before any thread exists. Nothing happens where the C library is
// not glibc.
void tuneMemoryAllocator();

} // namespace quillby
