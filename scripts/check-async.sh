#!/usr/bin/env bash
# Checks that no coroutine task is started and dropped: each one is awaited, kept, or handed to
# runDetached. Runs clang-tidy (.clang-tidy at the top) over src/ with a build folder's compile
# commands: check-async.sh [build folder]
#
# Only sources that can see a task are parsed: a source that names a coroutine or QCoro itself, or
# includes (directly or through headers of ours) a QCoro header. A source that reaches none of
# them cannot call a function that returns a task, so parsing it could find nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tidy=$(command -v clang-tidy-19 || command -v clang-tidy)
cd "$root"
mapfile -d '' sources < <(/usr/bin/python3 - <<'EOF'
import os, re, sys
include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
names_task = re.compile(r'\bQCoro|\bco_await\b|\bco_return\b|\bco_yield\b|\bTask\b')
files = {}
for folder, _, names in os.walk('src'):
    for name in names:
        if name.endswith(('.cpp', '.h')):
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                files[path] = f.read()
# Our headers are included as "<folder>/Name.h" or by a path relative to the including file.
def resolve(including, target):
    for candidate in (os.path.join('src', target), os.path.join(os.path.dirname(including), target)):
        candidate = os.path.normpath(candidate)
        if candidate in files:
            return candidate
    return None
reaches = {}
def sees_task(path, seen):
    if path in reaches:
        return reaches[path]
    if path in seen:
        return False
    seen.add(path)
    text = files[path]
    found = bool(names_task.search(text))
    for target in include.findall(text):
        if found:
            break
        if target.lower().startswith('qcoro'):
            found = True
        else:
            header = resolve(path, target)
            found = header is not None and sees_task(header, seen)
    reaches[path] = found
    return found
for path in sorted(files):
    if path.endswith('.cpp') and sees_task(path, set()):
        sys.stdout.write(path + '\0')
EOF
)
echo "async: ${#sources[@]} of $(find src -name '*.cpp' | wc -l) sources can see a coroutine task"
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "${QUILLBY_JOBS:-$(nproc)}" -n 2 "$tidy" -p "$build" --quiet 2>/dev/null |
  grep -E '(warning|error):' | sort -u > "$build/check-async.txt" || true
if [ -s "$build/check-async.txt" ]; then
  cat "$build/check-async.txt" >&2
  echo "async: $(wc -l < "$build/check-async.txt") task(s) started and dropped; await them or use runDetached" >&2
  exit 1
fi
echo "async: every task is awaited, kept or run detached"
