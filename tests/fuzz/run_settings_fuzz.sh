#!/usr/bin/env bash
# Builds the settings reader's fuzz target with clang (libFuzzer, address and
# undefined behaviour sanitizers) and runs it for a short, bounded time from a
# small seed corpus. Exit 77 (skipped) only when clang is not installed.
#
# usage: run_settings_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]
set -euo pipefail

source_dir=$1
work_dir=$2
seconds=${3:-15}

clangxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $clangxx ]]; then
    echo "clang++ not installed: skipping the fuzzing run"
    exit 77
fi

mkdir -p "$work_dir"
fuzzer=$work_dir/settings_reader_fuzz
sources=("$source_dir/src/core/settings_format.cpp" "$source_dir/tests/fuzz/settings_reader_fuzz.cpp")

# Rebuild only when a source or header changed.
rebuild=0
[[ -x $fuzzer ]] || rebuild=1
for file in "${sources[@]}" "$source_dir/src/core/settings_format.h"; do
    [[ $file -nt $fuzzer ]] && rebuild=1
done
if ((rebuild)); then
    # Qt is built with reduced relocations and wants position-independent code.
    "$clangxx" -std=c++20 -O1 -g -fPIC -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$source_dir/src/core" $(pkg-config --cflags Qt6Core) \
        "${sources[@]}" $(pkg-config --libs Qt6Core) -o "$fuzzer.new"
    mv "$fuzzer.new" "$fuzzer"
fi

# Seeds: the file a fresh window saves, and an 18-entry file and a 20-entry
# file written by Python's pickle module.
seeds=$work_dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
fresh="80 03 5D 71 00 28 58 12 00 00 00 4E 6F 20 46 6F 6C 64 65 72 20 53 65 6C 65 63 74 65 64 71 01 47 3F EC CC CC
CC CC CC CD 4B 00 47 40 24 00 00 00 00 00 00 47 40 4E 00 00 00 00 00 00 58 00 00 00 00 71 02 68 02 68 02 68
02 68 02 4B 00 4B 00 4D 80 02 4D E0 01 68 02 4B 00 4B 00 4B 00 4B 00 4B 00 65 2E"
printf "$(printf '\\x%s' $fresh)" >"$seeds/fresh.pkl"
if [[ -x /usr/bin/python3 ]]; then
    /usr/bin/python3 - "$seeds" <<'PY'
import pickle, sys
folder = sys.argv[1]
current = ["C:\\splits\\", 0.95, 2, 3.5, 60.0, "f1", "f2", "a", "a", "", 10, 20, 640, 480, "Spiel \u00fc", 1, 0, 1, 0, 1]
older = current[:9] + current[10:19]
with open(folder + "/current.pkl", "wb") as f:
    f.write(pickle.dumps(current, protocol=3))
with open(folder + "/older.pkl", "wb") as f:
    f.write(pickle.dumps(older, protocol=3))
PY
fi

# New inputs found during the run go to a scratch corpus that is thrown away,
# so that every run starts from the same seeds.
corpus=$work_dir/corpus
rm -rf "$corpus"
mkdir -p "$corpus"
cd "$work_dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 "$corpus" "$seeds"
