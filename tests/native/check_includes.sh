#!/bin/sh
# Families meet only through the public header. A file under
# src/<family>/ may include its own family's headers, perturbix.h and the
# shared utilities (src/tasks/: the task runner; src/simd/: the lane types,
# the lane exp and the row maximum; src/memory/: large-page buffers), and
# nothing of another family; a shared utility includes only shared
# utilities. This check fails naming each include that breaks the rule.
#
#   check_includes.sh [source root]
set -eu
root=${1:-$(dirname "$0")/../..}
cd "$root/src"
shared="tasks simd memory"
status=0
for file in */*.h */*.cpp; do
  family=${file%%/*}
  is_shared=no
  for s in $shared; do [ "$family" = "$s" ] && is_shared=yes; done
  # Every quoted include naming a folder: "folder/name.h".
  for dir in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/[^"]*".*/\1/p' "$file" | sort -u); do
    [ "$dir" = "$family" ] && continue
    allowed=no
    for s in $shared; do [ "$dir" = "$s" ] && allowed=yes; done
    if [ "$allowed" = no ]; then
      if [ "$is_shared" = yes ]; then
        echo "$file: a shared utility includes $dir/ (only tasks/, simd/ and memory/)"
      else
        echo "$file: includes a private header of $dir/ (families meet through perturbix.h)"
      fi
      status=1
    fi
  done
done
[ "$status" = 0 ] && echo "includes: every family keeps to its own headers, perturbix.h and $shared"
exit "$status"
