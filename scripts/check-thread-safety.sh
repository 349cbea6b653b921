#!/usr/bin/env bash
# Clang's thread-safety analysis over every C++ source of a built tree: each
# command of its compile_commands.json runs again under clang with
# -fsyntax-only -Wthread-safety -Werror. The analysis lives in clang's front
# end, so nothing is generated and this costs a fraction of a clang build. The
# tree must have been built (the server's sources include generated headers).
# Generated sources are skipped; every other warning clang finds is left to
# the compiler that builds the tree.
#   scripts/check-thread-safety.sh [build-dir [path-regex]]   (default: build/release, every source)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
clangxx=${CLANGXX:-clang++-16}
database="$build/compile_commands.json"
[ -f "$database" ] || { echo "no $database: configure and build the tree first" >&2; exit 2; }

python3 - "$database" "$clangxx" "$build" "$(nproc)" "${2:-}" <<'EOF'
import concurrent.futures, json, os, re, shlex, subprocess, sys

database, clangxx, build, jobs = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3]), int(sys.argv[4])
only = re.compile(sys.argv[5]) if sys.argv[5] else None
# Flags of the build's compiler that clang does not share, and the output it would write.
drop_with_value = {"-o", "-MF", "-MT", "-MQ"}
drop = {"-c", "-MD", "-MMD", "-Werror", "-Wall", "-Wextra", "-w"}
# The project's warnings are the other compiler's job; only the analysis fails this pass.
added = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror",
         # Clang 16 implements what libstdc++'s <expected> needs without announcing it.
         "-D__cpp_concepts=202002L"]

def command_of(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    words = words[1:]
    while words and not words[0].startswith("-"):  # a launcher's compiler after it (ccache c++)
        words = words[1:]
    out, skip = [clangxx], False
    for word in words:
        if skip:
            skip = False
        elif word in drop_with_value:
            skip = True
        elif word in drop or word.startswith("-fsanitize") or word.startswith("-Werror="):
            pass
        elif word in ("-std=c++23", "-std=gnu++23"):
            out.append(word.replace("23", "2b"))
        else:
            out.append(word)
    return out + added

entries = [e for e in json.load(open(database))
           if e["file"].endswith((".cc", ".cpp", ".cxx"))
           and not os.path.realpath(e["file"]).startswith(build + os.sep)
           and (only is None or only.search(e["file"]))]

def check(entry):
    result = subprocess.run(command_of(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stdout + result.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for name, code, output in pool.map(check, entries):
        if code != 0:
            failed += 1
            sys.stdout.write(output)
print(f"thread-safety analysis: {len(entries)} sources, {failed} with findings")
sys.exit(1 if failed else 0)
EOF
