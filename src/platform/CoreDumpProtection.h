#pragma once

namespace quillby {

// Keeps the process's memory (the account password, session tokens, the history keys) out of
// core dumps and away from other programs of the same user:
// - the process is made non-dumpable: no core file is written where a user could read it, and
//   programs of the same user can no longer attach to it (ptrace) or read its memory;
// - its core size limit becomes 0, soft and hard, whatever `ulimit -c` the launcher set: crash
//   collectors behind a piped core pattern (systemd-coredump, apport) are still handed the cores
//   of non-dumpable processes when fs.suid_dumpable is 2, and they honour that limit.
// Call first thing in main(), before anything secret is in memory and before any thread exists.
// Returns false when either step failed (the program still runs).
bool disableCoreDumps();

} // namespace quillby
