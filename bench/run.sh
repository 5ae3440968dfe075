#!/bin/bash
# Benchmark: setup_nuvra_zip against 7-Zip, bsdtar and unzip on the same
# packages. Builds the release tree, makes its inputs reproducibly (fixed
# seeds and times), and prints medians of paired, interleaved runs with their
# ratios, the program's peak memory, and "/?" against a bare process start.
#
#   bench/run.sh
#
# Environment:
#   NUVRA_BENCH_SCALE    percent of the full sizes (default 100: 200 MB in 400
#                        files, and 10,000 small files); e.g. 10 for a quick run
#   NUVRA_BENCH_RUNS     paired runs per case (default 5)
#   NUVRA_BENCH_PROGRAM  the program to measure (default: the release build)
#   NUVRA_BENCH_WORK     folder for inputs and outputs (default: a new one in /tmp)
#   NUVRA_BENCH_CASES    the cases to run, of "zipcrypto aes list keep repeat
#                        start scaling" (default: zipcrypto aes list repeat
#                        start); "keep" is the list case with the keeping of
#                        runs for /RIPRISTINA on and off; "repeat" runs each
#                        package a second time over what its first run
#                        installed; "scaling" grows the work by 10x steps
#                        (1,000 to 1,000,000 entries in folders of 1,000,
#                        20 MB to 2 GB)
#   NUVRA_BENCH_SCALING_RUNS  paired runs per step of "scaling" (default 5)
#   NUVRA_BENCH_MILLION_RUNS  paired runs at 1,000,000 entries (default 2)
#   NUVRA_BENCH_OUT      folder for the scaling table, plot and their data
#                        (default: bench/; bench/plot_scaling.sh draws them again)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SCALE=${NUVRA_BENCH_SCALE:-100}
RUNS=${NUVRA_BENCH_RUNS:-5}

scripts/install-deps.sh g++ cmake ninja-build pkgconf libzip-dev zlib1g-dev libdeflate-dev libssl-dev \
  libboost-dev libicu-dev libsodium-dev zip unzip p7zip-full libarchive-tools hyperfine time python3 \
  gnuplot-nox >/dev/null

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target setup_nuvra_zip nuvra_pack >/dev/null
PROGRAM=${NUVRA_BENCH_PROGRAM:-$ROOT/build/release/setup_nuvra_zip}
PACK=$ROOT/build/release/nuvra_pack

W=${NUVRA_BENCH_WORK:-$(mktemp -d /tmp/nuvra-bench-XXXXXX)}
[ -n "${NUVRA_BENCH_WORK:-}" ] || trap 'rm -rf "$W"' EXIT
mkdir -p "$W"
export HOME=$W/home XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/share TMPDIR=$W/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Nuvra" "$TMPDIR" "$W/c/nuvra"
printf '[Drives]\nC=%s\n[Settings]\n' "$W/c" > "$XDG_CONFIG_HOME/Nuvra/settings.ini"
DATA=$W/c/nuvra
NAME=Nuvra_upd_000001.nvup
PASS=$("$PACK" password "$NAME")

# --- Inputs -------------------------------------------------------------------
# large/: 400 files, 200 MB, a quarter random bytes, the rest text (its list
# is written with its packages, below). many/: 10,000 small files, all named
# by its list; old/ holds older copies of them.
# A work folder given by NUVRA_BENCH_WORK keeps its inputs for later runs.
if [ ! -f "$W/inputs-$SCALE.done" ]; then
# The packages made here are of one scale at a time: another scale's mark goes.
rm -rf "$W/large" "$W/many" "$W/old" "$W/pkg" "$W"/inputs-*.done
python3 - "$W" "$SCALE" <<'PY'
import os, random, sys
work, scale = sys.argv[1], int(sys.argv[2])
rng = random.Random(14)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=12)) + " %d\r\n" % rng.randint(0, 10**6)
        out.append(line); n += len(line)
    return "".join(out).encode()[:size]
large = os.path.join(work, "large"); os.makedirs(large, exist_ok=True)
files = max(8, 400 * scale // 100)
for i in range(files):
    data = rng.randbytes(512000) if i % 4 == 0 else text(512000)
    with open(os.path.join(large, "dati%03d.bin" % i if i % 4 == 0 else "testo%03d.txt" % i), "wb") as f:
        f.write(data)
with open(os.path.join(large, "leggimi.txt"), "wb") as f: f.write(b"pacchetto di prova\r\n")
many = os.path.join(work, "many"); old = os.path.join(work, "old")
os.makedirs(many, exist_ok=True); os.makedirs(old, exist_ok=True)
count = max(100, 10000 * scale // 100)
names = ["file%05d.dat" % i for i in range(count)]
for name in names:
    size = rng.randint(200, 4000)
    with open(os.path.join(many, name), "wb") as f: f.write(text(size))
    with open(os.path.join(old, name), "wb") as f: f.write(b"vecchio\r\n")
with open(os.path.join(many, "nuvraagglist.txt"), "wb") as f:
    f.write("".join(n + "\r\n" for n in names).encode())
PY
find "$W/large" "$W/many" -exec touch -h -d '2026-01-01 12:00:00' {} +
mkdir -p "$W/pkg"
(cd "$W/many" && zip -q -X -r -P "$PASS" "$W/pkg/many.zip" .)
touch "$W/inputs-$SCALE.done"
fi
# The large packages: large/ with a list naming every file, so that the
# program installs all of it into the data folder, as the peers extract all
# of it. A list naming one file would time the check of the package and one
# extraction (the run extracts only what its list needs) against peers that
# extract everything. Once with zip -P (traditional), once by 7-Zip (AES-256).
large_package() {  # large_package PACKAGE zip|7z
  [ -f "$1" ] && return
  (cd "$W/large" && ls | grep -vx nuvraagglist.txt | sed 's/$/\r/' >nuvraagglist.txt)
  touch -h -d '2026-01-01 12:00:00' "$W/large/nuvraagglist.txt"
  rm -f "$1.part"
  case $2 in
    zip) (cd "$W/large" && zip -q -X -r -P "$PASS" "$1.part" .) ;;
    7z) (cd "$W/large" && 7z a -bd -tzip -mem=AES256 -mmt=on -p"$PASS" "$1.part" . >/dev/null) ;;
  esac
  mv "$1.part" "$1"
}
large_package "$W/pkg/whole.zip" zip
large_package "$W/pkg/whole-aes256.zip" 7z

# --- Runs ---------------------------------------------------------------------
ms() { date +%s%N; }
elapsed_ms() { echo $((($(ms) - $1) / 1000000)); }

# One run of the program on package $1 in a fresh program folder; prints
# "milliseconds peak_KiB". The data folder is as prepare() left it.
ours() {
  rm -rf "$W/prog" "$TMPDIR"/rad* && mkdir -p "$W/prog"
  cp "$PROGRAM" "$W/prog/setup_nuvra_zip"
  ln -s "$1" "$W/prog/$NAME"
  local start
  start=$(ms)
  /usr/bin/time -o "$W/time.txt" -f '%M' "$W/prog/setup_nuvra_zip" /S >/dev/null 2>&1 < /dev/null ||
    { echo "setup_nuvra_zip failed on $1" >&2; exit 1; }
  echo "$(elapsed_ms "$start") $(tail -n 1 "$W/time.txt")"
}
# peer TOOL PACKAGE [sync|copy|copysync]: extraction into an empty folder,
# then, with "sync", sync, so that the files are on the disk as the
# program's are; with "copy", cp of every file into the data folder; with
# "copysync", that cp and then sync.
peer() {
  rm -rf "$W/x" && mkdir -p "$W/x"
  local start status=0
  start=$(ms)
  case $1 in
    7z) 7z x -bd -y -p"$PASS" -o"$W/x" "$2" >/dev/null 2>&1 || status=$? ;;
    bsdtar) bsdtar -x -f "$2" --passphrase "$PASS" -C "$W/x" >/dev/null 2>&1 || status=$? ;;
    unzip) unzip -q -o -P "$PASS" "$2" -d "$W/x" >/dev/null 2>&1 || status=$? ;;
  esac
  if [ "$status" -ne 0 ]; then echo "cannot"; return; fi
  case ${3:-} in
    sync) sync ;;
    copy) cp -f "$W/x"/* "$DATA"/ ;;
    copysync) cp -f "$W/x"/* "$DATA"/ && sync ;;
  esac
  elapsed_ms "$start"
}
prepare() {  # the data folder before a run: empty, or with the older copies
  rm -rf "$DATA" && mkdir -p "$DATA"
  if [ "$1" = old ]; then cp "$W/old"/* "$DATA"/; fi
  sync
}
# keeping N: the setting esecuzioniconservate (0: no journal, no kept files).
keeping() {
  printf '[Drives]\nC=%s\n[Settings]\nesecuzioniconservate=%s\n' "$W/c" "$1" \
    > "$XDG_CONFIG_HOME/Nuvra/settings.ini"
}
KEEP=$W/c/.nuvra-ripristino
# One run of the program on package $1 with keeping $2; prints "milliseconds
# output_blocks" (the file-system output that GNU time reports, in 512-byte
# blocks).
ours_keeping() {
  keeping "$2"
  rm -rf "$W/prog" "$TMPDIR"/rad* && mkdir -p "$W/prog"
  cp "$PROGRAM" "$W/prog/setup_nuvra_zip"
  ln -s "$1" "$W/prog/$NAME"
  sync
  local start
  start=$(ms)
  /usr/bin/time -o "$W/time.txt" -f '%O' "$W/prog/setup_nuvra_zip" /S >/dev/null 2>&1 < /dev/null ||
    { echo "setup_nuvra_zip failed on $1" >&2; exit 1; }
  echo "$(elapsed_ms "$start") $(tail -n 1 "$W/time.txt")"
}
numbers() { tr ' ' '\n' | { grep . || true; }; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "cannot"; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# case LABEL PACKAGE DATA_STATE [sync|copy|copysync]: paired runs, the order
# of the tools rotating from one run to the next.
RESULTS=()
bench_case() {
  local label=$1 package=$2 state=$3 after=${4:-} tools=(ours 7z bsdtar unzip) r t
  declare -A times=()
  local peak=0
  for ((r = 0; r < RUNS; r++)); do
    for ((t = 0; t < 4; t++)); do
      local tool=${tools[$(((r + t) % 4))]} out
      prepare "$state"
      if [ "$tool" = ours ]; then
        out=$(ours "$package")
        times[$tool]+="${out%% *} "
        [ "${out##* }" -gt "$peak" ] && peak=${out##* }
      else
        out=$(peer "$tool" "$package" "$after")
        [ "$out" = cannot ] || times[$tool]+="$out "
      fi
    done
  done
  local line="$label"
  local m_ours best=""
  m_ours=$(numbers <<<"${times[ours]}" | median)
  line+="|$m_ours"
  for tool in 7z bsdtar unzip; do
    local m
    m=$(numbers <<<"${times[$tool]:-}" | median)
    line+="|$m"
    if [ "$m" != cannot ] && { [ -z "$best" ] || [ "$m" -lt "$best" ]; }; then best=$m; fi
  done
  line+="|$(awk -v a="$m_ours" -v b="$best" 'BEGIN { printf "%.2f", a / b }')|$((peak / 1024))"
  RESULTS+=("$line")
}

echo "bench: scale ${SCALE}%, ${RUNS} paired runs per case, $(nproc) processors" >&2
CASES=" ${NUVRA_BENCH_CASES:-zipcrypto aes list repeat start} "
wanted() { [[ $CASES == *" $1 "* ]]; }
# The large cases: the program installs every file into the data folder,
# each on the disk before it takes its name; the peers extract every file,
# and in a second line sync then, the fair line.
wanted zipcrypto && bench_case "large, every file listed, traditional (zip -P)" "$W/pkg/whole.zip" empty
wanted zipcrypto && bench_case "large, every file listed, traditional (zip -P) (+ sync for peers)" "$W/pkg/whole.zip" empty sync
wanted aes && bench_case "large, every file listed, AES-256 (7-Zip)" "$W/pkg/whole-aes256.zip" empty
wanted aes && bench_case "large, every file listed, AES-256 (7-Zip) (+ sync for peers)" "$W/pkg/whole-aes256.zip" empty sync
wanted list && bench_case "$(find "$W/old" -type f | wc -l)-line list (+ cp for peers)" "$W/pkg/many.zip" old copy
# The fair line: the peers' copies brought to the disk too (cp, then sync).
wanted list && bench_case "$(find "$W/old" -type f | wc -l)-line list (+ cp, sync for peers)" "$W/pkg/many.zip" old copysync

# The list case with the runs kept for /RIPRISTINA (3, the default) and
# without (0), paired and alternating; then one run with a log, for how the
# old files were kept and how much room the kept run takes. Three untimed
# runs first fill the kept runs, so that every timed run with keeping on
# also drops the oldest, as it does from the fourth run on: keeping replaces
# the old files without freeing them, and the freeing is then paid there.
if wanted keep; then
  off="" on="" out_off="" out_on=""
  rm -rf "$KEEP"
  for ((r = 0; r < 3; r++)); do
    prepare old
    ours_keeping "$W/pkg/many.zip" 3 >/dev/null
  done
  for ((r = 0; r < RUNS; r++)); do
    for k in $(if ((r % 2)); then echo 3 0; else echo 0 3; fi); do
      prepare old
      read -r t blocks < <(ours_keeping "$W/pkg/many.zip" "$k")
      if [ "$k" = 0 ]; then off+="$t " out_off+="$blocks "; else on+="$t " out_on+="$blocks "; fi
    done
  done
  keeping 3
  prepare old
  rm -rf "$KEEP" "$W/prog" "$W/keep.log" && mkdir -p "$W/prog"
  cp "$PROGRAM" "$W/prog/setup_nuvra_zip"
  ln -s "$W/pkg/many.zip" "$W/prog/$NAME"
  "$W/prog/setup_nuvra_zip" /S "/LOG=$W/keep.log" >/dev/null 2>&1 < /dev/null
  links=$(grep -c 'come collegamento fisico' "$W/keep.log" || true)
  copies=$(grep -c 'come copia$' "$W/keep.log" || true)
  # Blocks the kept run holds beyond the old files it keeps: its journal and
  # folders (du counts each linked file once, as the old files' own).
  kept_kib=$(du -sk "$KEEP" | cut -f1)
  old_kib=$(du -sk "$W/old" | cut -f1)
  m_off=$(numbers <<<"$off" | median) m_on=$(numbers <<<"$on" | median)
  o_off=$(numbers <<<"$out_off" | median) o_on=$(numbers <<<"$out_on" | median)
  KEEP_RESULT="| $(find "$W/old" -type f | wc -l)-line list | $m_off | $m_on | $(awk -v a="$m_on" -v b="$m_off" 'BEGIN { printf "%.2f", a / b }') | $((o_off / 2048)) | $((o_on / 2048)) | $links | $copies | $kept_kib (old files $old_kib) |"
  keeping 3
fi

# The repeat run: each package once more over what its first run installed,
# as at every logon. Paired: a first run (over an empty data folder, or the
# older copies) and the repeat run right after it; the times, the bytes each
# wrote (GNU time's file-system output, 512-byte blocks), the runs kept for
# /RIPRISTINA and the package folders left after the repeat run.
repeat_case() {  # repeat_case LABEL PACKAGE DATA_STATE
  local r first="" again="" w_first="" w_again="" kept=0 left=0 t blocks before
  for ((r = 0; r < RUNS; r++)); do
    prepare "$3"
    rm -rf "$KEEP" "$HOME/.local/state"
    read -r t blocks < <(ours_keeping "$2" 3)
    first+="$t " w_first+="$blocks "
    before=$(find "$KEEP" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | wc -l)
    read -r t blocks < <(ours_repeat "$2")
    again+="$t " w_again+="$blocks "
    kept=$((kept + $(find "$KEEP" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | wc -l) - before))
    left=$((left + $(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'rad*' | wc -l)))
  done
  local m_first m_again o_first o_again
  m_first=$(numbers <<<"$first" | median) m_again=$(numbers <<<"$again" | median)
  o_first=$(numbers <<<"$w_first" | median) o_again=$(numbers <<<"$w_again" | median)
  REPEAT_RESULTS+=("| $1 | $m_first | $m_again | $(awk -v a="$m_again" -v b="$m_first" 'BEGIN { printf "%.2f", a / b }') | $((o_first / 2048)) | $(awk -v o="$o_again" 'BEGIN { printf "%.2f", o / 2048 }') | $kept | $left |")
}
# The run again in the same program folder, the data folder as the last
# run left it; prints "milliseconds output_blocks".
ours_repeat() {
  local start
  sync
  start=$(ms)
  /usr/bin/time -o "$W/time.txt" -f '%O' "$W/prog/setup_nuvra_zip" /S >/dev/null 2>&1 < /dev/null ||
    { echo "setup_nuvra_zip failed again on $1" >&2; exit 1; }
  echo "$(elapsed_ms "$start") $(tail -n 1 "$W/time.txt")"
}
REPEAT_RESULTS=()
if wanted repeat; then
  repeat_case "large, every file listed (zip -P)" "$W/pkg/whole.zip" empty
  repeat_case "$(find "$W/old" -type f | wc -l)-line list, over older copies" "$W/pkg/many.zip" old
  keeping 3
fi

# "/?" against a bare process start.
if wanted start; then
rm -rf "$W/prog" && mkdir -p "$W/prog" && cp "$PROGRAM" "$W/prog/setup_nuvra_zip"
prepare empty
hyperfine -N -w 3 -r 30 --export-json "$W/start.json" "$W/prog/setup_nuvra_zip /? /S" "/bin/true" >/dev/null 2>&1 ||
  hyperfine -N -w 3 -r 30 -i --export-json "$W/start.json" "$W/prog/setup_nuvra_zip /? /S" "/bin/true" >/dev/null 2>&1
read -r help_ms true_ms < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("%.1f %.1f" % (r[0]["median"] * 1000, r[1]["median"] * 1000))' "$W/start.json")
fi

# --- Scaling ---------------------------------------------------------------------
# The work grows by 10x steps: packages of 1,000, 10,000, 100,000 and
# 1,000,000 entries of a few bytes, and packages of 20 MB, 200 MB and 2 GB in
# files of 512 KB (a quarter random bytes). Every tool extracts every entry
# into an empty folder; the table gives the time per entry or per MB and the
# peak memory of each, and a plot is drawn beside it.
#
# The run extracts only the entries its list needs, unless the list names a
# nested archive: what that writes is only known once it is extracted, so the
# whole package is (docs/formats.md, nested archives). Each package therefore
# brings a nested archive of release 1 whose release file in the data folder
# already says 1, and its list is that one line: the whole package is
# extracted into the run's scratch folder (not flushed, as the peers' files
# are not), the gate finds the release installed, nothing is started, and the
# run removes its folder before it ends, which the peers are not asked to do.
# A list naming every entry would time the list instead: each line is read,
# planned, copied into the data folder (whose folders it needs made first: a
# line makes none), flushed, hashed and journalled for /RIPRISTINA. At
# 100,000 lines that run took ten times as long as the extraction with a peak
# of 89 MiB against 32, so at 1,000,000 the list alone would go far beyond
# the memory the family allows.
GATE_BASE=strumenti GATE_RELEASE=1
SCALING_RUNS=${NUVRA_BENCH_SCALING_RUNS:-5}
OUT=${NUVRA_BENCH_OUT:-$ROOT/bench}
# make_scaling KIND COUNT PACKAGE: COUNT tiny entries ("entries") or COUNT
# files of 512 KB ("bytes"), beside the gated nested archive and the list,
# zipped with zip -P; the files go once zipped.
make_scaling() {
  [ -f "$3" ] && return
  rm -rf "$W/scaling-src" && mkdir -p "$W/scaling-src"
  python3 - "$W/scaling-src" "$1" "$2" "${GATE_BASE}_xx$GATE_RELEASE.zip" <<'PY'
import os, random, sys, zipfile
folder, kind, count, nested = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rng = random.Random(23)
if kind == "entries":
    # The first entry beside the list, the others 1,000 to a folder.
    for i in range(count):
        name = "e%07d.txt" % i
        if i > 0:
            name = os.path.join("d%03d" % ((i - 1) // 1000), name)
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f: f.write(b"voce %d\r\n" % i)
else:
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(4000)]
    lines, n = [], 0
    while n < 512000:
        line = " ".join(rng.choices(words, k=12)) + " %d\r\n" % rng.randint(0, 10**6)
        lines.append(line); n += len(line)
    text = "".join(lines).encode()[:512000]
    for i in range(count):
        if i % 4 == 0:
            data = rng.randbytes(512000)
        else:
            cut = (i * 7919) % len(text)
            data = text[cut:] + text[:cut]
        with open(os.path.join(folder, "b%05d.bin" % i), "wb") as f: f.write(data)
# The nested archive brings its setup.exe, which the gate never starts.
with zipfile.ZipFile(os.path.join(folder, nested), "w") as z:
    z.writestr(zipfile.ZipInfo("setup.exe", (2026, 1, 1, 12, 0, 0)), b"MZ")
with open(os.path.join(folder, "nuvraagglist.txt"), "wb") as f: f.write(nested.encode() + b"\r\n")
PY
  find "$W/scaling-src" -exec touch -h -d '2026-01-01 12:00:00' {} +
  (cd "$W/scaling-src" && zip -q -X -r -P "$PASS" "$3" .)
  rm -rf "$W/scaling-src"
}
# timed_peak COMMAND...: runs it under GNU time; prints "milliseconds
# peak_KiB", or "cannot" when it fails.
timed_peak() {
  local start
  start=$(ms)
  if /usr/bin/time -o "$W/time.txt" -f '%M' "$@" >/dev/null 2>&1 < /dev/null; then
    echo "$(elapsed_ms "$start") $(tail -n 1 "$W/time.txt")"
  else
    echo cannot
  fi
}
scaling_run() {  # scaling_run TOOL PACKAGE
  rm -rf "$W/x" "$W/prog" "$TMPDIR"/rad* && mkdir -p "$W/x" "$W/prog"
  prepare empty
  case $1 in
    ours)
      printf '%s\r\n' "$GATE_RELEASE" > "$DATA/$GATE_BASE.txt"  # the nested archive's release
      cp "$PROGRAM" "$W/prog/setup_nuvra_zip"
      ln -s "$2" "$W/prog/$NAME"
      timed_peak "$W/prog/setup_nuvra_zip" /S ;;
    7z) timed_peak 7z x -bd -y -p"$PASS" -o"$W/x" "$2" ;;
    bsdtar) timed_peak bsdtar -x -f "$2" --passphrase "$PASS" -C "$W/x" ;;
    unzip) timed_peak unzip -q -o -P "$PASS" "$2" -d "$W/x" ;;
  esac
}
if wanted scaling; then
  # The data are kept beside the table and the plot, which
  # bench/plot_scaling.sh draws from them (and can draw again).
  mkdir -p "$OUT"
  : > "$OUT/scaling-base.txt"
  for family in entries bytes; do
    echo "# scale $SCALE runs $SCALING_RUNS processors $(nproc)" > "$OUT/scaling-$family.dat"
  done
  # The runs the list case kept for /RIPRISTINA hold 10,000 files each: the
  # first runs here would pay for their removal. The family starts with none
  # kept; its own small runs are then kept and removed as usual.
  rm -rf "$W/c/.nuvra-ripristino"
  # scaling_medians PACKAGE: runs every tool on it, the order rotating; sets
  # stimes (a median in ms, or "cannot") and speaks (peak KiB) by tool.
  scaling_medians() {
    local r t tool out runs=${2:-$SCALING_RUNS}
    declare -gA stimes=() speaks=()
    local -A all=()
    for ((r = 0; r < runs; r++)); do
      for ((t = 0; t < 4; t++)); do
        tool=${tools[$(((r + t) % 4))]}
        out=$(scaling_run "$tool" "$1")
        [ "$out" = cannot ] && continue
        all[$tool]+="${out%% *} "
        [ "${out##* }" -gt "${speaks[$tool]:-0}" ] && speaks[$tool]=${out##* }
      done
    done
    for tool in "${tools[@]}"; do stimes[$tool]=$(numbers <<<"${all[$tool]:-}" | median); done
  }
  # per_unit MS BASE_MS: the time beyond BASE_MS per entry (µs) or per MB
  # (ms) of the step at hand ($family, $per).
  per_unit() {
    if [ "$family" = entries ]; then
      awk -v m="$1" -v b="$2" -v n="$per" 'BEGIN { printf "%.1f", (m - b) * 1000 / n }'
    else
      awk -v m="$1" -v b="$2" -v n="$per" 'BEGIN { printf "%.2f", (m - b) / n }'
    fi
  }
  tools=(ours 7z bsdtar unzip)
  for family in entries bytes; do
    # What a run costs whatever the work: a package of one entry (a few
    # bytes, or one file of 512 KB). Each step also shows its time per unit
    # beyond that, which is what grows with the work.
    make_scaling $family 1 "$W/pkg/scaling-gated-$family-1.zip"
    scaling_medians "$W/pkg/scaling-gated-$family-1.zip"
    declare -A base=()
    base_line="one-entry run, $family, ms:"
    for tool in "${tools[@]}"; do
      base[$tool]=${stimes[$tool]}
      base_line+=" ${tool/ours/setup_nuvra_zip} ${stimes[$tool]};"
    done
    echo "${base_line%;}" >> "$OUT/scaling-base.txt"
    steps="1 10 100"
    [ $family = entries ] && steps+=" 1000"
    for step in $steps; do
      if [ $family = entries ]; then
        count=$((1000 * step * SCALE / 100))
        size=$count per=$count
      else
        count=$((40 * step * SCALE / 100))
        size=$((count * 512000 / 1000000)) per=$((count * 512000 / 1000000))
      fi
      [ "$count" -ge 1 ] && [ "$per" -ge 1 ] || continue
      package=$W/pkg/scaling-gated-$family-$count.zip
      # The room the inputs and one extraction need, told before they are made.
      echo "scaling: $family, $count files; $(df -h "$W" | tail -n 1)" >&2
      make_scaling $family "$count" "$package"
      if [ "$step" = 1000 ]; then
        scaling_medians "$package" "${NUVRA_BENCH_MILLION_RUNS:-2}"
      else
        scaling_medians "$package"
      fi
      dat="$size" mem="" dbeyond=""
      for tool in "${tools[@]}"; do
        m=${stimes[$tool]}
        if [ "$m" = cannot ]; then
          dat+=" NaN" mem+=" NaN" dbeyond+=" NaN"
          continue
        fi
        dat+=" $(per_unit "$m" 0)" mem+=" $((speaks[$tool] / 1024))"
        if [ "${base[$tool]}" = cannot ]; then
          dbeyond+=" NaN"
        else
          dbeyond+=" $(per_unit "$m" "${base[$tool]}")"
        fi
      done
      echo "$dat$mem$dbeyond" >> "$OUT/scaling-$family.dat"
      # The large packages go once measured: 2 GB of inputs need not stay.
      [ $family = bytes ] && rm -f "$package"
    done
  done
  rm -rf "$W/x"
  bench/plot_scaling.sh "$OUT"
fi

if ((${#RESULTS[@]})); then
  echo
  echo "| case | setup_nuvra_zip ms | 7z ms | bsdtar ms | unzip ms | ratio to the fastest | peak MiB |"
  echo "|---|---|---|---|---|---|---|"
  for line in "${RESULTS[@]}"; do echo "| ${line//|/ | } |"; done
fi
if wanted keep; then
  echo
  echo "| keeping runs for /RIPRISTINA | off ms | on ms | on / off | written MiB off | written MiB on | kept as links | kept as copies | kept run KiB |"
  echo "|---|---|---|---|---|---|---|---|---|"
  echo "$KEEP_RESULT"
fi
if wanted repeat; then
  echo
  echo "| the repeat run | first ms | repeat ms | repeat / first | written MiB first | written MiB repeat | runs kept by the repeat | package folders left |"
  echo "|---|---|---|---|---|---|---|---|"
  for line in "${REPEAT_RESULTS[@]}"; do echo "$line"; done
fi
if wanted start; then
  echo
  echo "\"/?\": ${help_ms} ms; bare process start (/bin/true): ${true_ms} ms (medians of 30)"
fi
if wanted scaling; then
  echo
  cat "$OUT/scaling.md"
  echo
  echo "scaling: table $OUT/scaling.md, plot $OUT/scaling.png"
fi
