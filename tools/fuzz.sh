#!/bin/sh
# Builds every libFuzzer target in tests/fuzz (fuzz_<name>.cpp) with clang,
# ASan and UBSan against the core sources, and runs each for a bounded time.
#
#   FUZZ_SECONDS  seconds per target (default 60); 0 only replays the seed
#                 corpus and any saved crash inputs, as a regression run
#   FUZZ_TARGETS  names to run (default: every fuzz_*.cpp)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_CXX      compiler (default clang++)
#
# Each target reads its seeds from tests/fuzz/corpus/<name> and keeps what it
# finds in $FUZZ_BUILD/corpus/<name>, so the repository's corpus stays small.
# A failing input is saved as $FUZZ_BUILD/artifacts/<name>-crash-*; replay it
# with `$FUZZ_BUILD/fuzz_<name> <file>`. The script fails on the first target
# that reports a fault, after printing the executions of those that ran.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
cxx=${FUZZ_CXX:-clang++}
san="-fsanitize=address,undefined -fno-sanitize-recover=all"
flags="-std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Wall -Wextra -Iinst/include -Isrc"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$build/obj" "$build/artifacts"

# The core, instrumented for coverage as well as the sanitizers. Objects are
# rebuilt when their source or any header is newer.
objects=""
newest_header=$(ls -t inst/include/*.h src/*/*.h 2>/dev/null | head -n 1)
for src in src/*/*.cpp; do
  case $src in src/host/*) continue ;; esac
  [ -f "$src" ] || continue
  obj="$build/obj/$(echo "$src" | tr / _ | sed 's/\.cpp$/.o/')"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    echo "fuzz: compiling $src"
    $cxx $flags $san -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objects="$objects $obj"
done

if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$FUZZ_TARGETS
else
  targets=$(ls tests/fuzz/fuzz_*.cpp | sed 's|.*/fuzz_||; s|\.cpp$||')
fi

summary=""
for name in $targets; do
  src="tests/fuzz/fuzz_$name.cpp"
  bin="$build/fuzz_$name"
  echo "fuzz: building $bin"
  # shellcheck disable=SC2086
  $cxx $flags $san -fsanitize=fuzzer -Itests/fuzz "$src" $objects -o "$bin"

  seeds="tests/fuzz/corpus/$name"
  work="$build/corpus/$name"
  mkdir -p "$work" "$seeds"
  log="$build/fuzz_$name.log"
  if [ "$seconds" -eq 0 ]; then
    echo "fuzz: replaying the corpus of $name"
    set -- "$seeds"/* "$build/artifacts/$name"-* "$work"/*
    inputs=""
    for f in "$@"; do [ -f "$f" ] && inputs="$inputs $f"; done
    # shellcheck disable=SC2086
    if ! "$bin" -runs=1 $inputs >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "fuzz: $name fails on a saved input (log: $log)" >&2
      exit 1
    fi
    summary="$summary
  $name: $(echo "$inputs" | wc -w) saved inputs replayed"
    continue
  fi
  echo "fuzz: running $name for $seconds s"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
         -artifact_prefix="$build/artifacts/$name-" \
         "$work" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $name found a fault (log: $log)" >&2
    printf 'fuzz: executions so far:%s\n' "$summary"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  summary="$summary
  $name: ${runs:-?} executions in $seconds s, coverage ${cov:-?} edges, corpus $(ls "$work" | wc -l) inputs"
done
printf 'fuzz: no fault found%s\n' "$summary"
