#!/bin/bash
# Runs that are killed, or that run out of disk: no file is ever left torn,
# and the next complete run finishes the update and removes what interrupted
# runs left behind.
. "$(dirname "$0")/lib.sh"

NAME=Nuvra_upd_000012.nvup
PASS=$(password_for "$NAME")
FILES=300
KILLS=${NUVRA_KILLS:-12}

# The package: FILES files, every tenth one into the subfolder sub\, and the
# data folder's old versions of them. Each file's content is distinct, and
# long enough that a kill often lands in the middle of writing one.
CONTENT=$WORLD/content
OLD=$WORLD/old
make_material() {
  rm -rf "$CONTENT" "$OLD"
  python3 - "$CONTENT" "$OLD" "$FILES" <<'PY'
import os, sys
content, old, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(os.path.join(old, "sub"))
os.makedirs(content)
with open(os.path.join(content, "nuvraagglist.txt"), "w", newline="") as lst:
    for n in range(1, files + 1):
        name = "f%d.dat" % n
        sub = n % 10 == 0
        lst.write(name + (",,$DATI\\sub" if sub else "") + "\r\n")
        for folder, word in ((content, "new"), (os.path.join(old, "sub") if sub else old, "old")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(("%s %d " % (word, n)) * 3000)
PY
}

# Every data file is whole: it holds exactly its old or its new content.
# With "new", only the new content will do.
all_whole() {  # all_whole [new]
  python3 - "$DATA" "$CONTENT" "$OLD" "$FILES" "${1:-}" <<'PY'
import os, sys
data, content, old, files, only_new = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "new"
def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None
torn = 0
for n in range(1, files + 1):
    rel = os.path.join("sub" if n % 10 == 0 else "", "f%d.dat" % n)
    got = read(os.path.join(data, rel))
    if got == read(os.path.join(content, "f%d.dat" % n)):
        continue
    if not only_new and got == read(os.path.join(old, rel)):
        continue
    print("torn or missing:", rel, file=sys.stderr)
    torn += 1
sys.exit(1 if torn else 0)
PY
}
leftovers() { find "$DATA" -name '.nvtmp-*' | wc -l; }

new_world 'C:\nuvra\x.mdb'
# Drive C: and the temporary folder in memory: the kills are the same, the
# runs much faster than with a disk that syncs every file.
mount -t tmpfs -o size=256m tmpfs "$C"
mount -t tmpfs -o size=256m tmpfs "$TMPDIR"
make_material
(cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
mkdir -p "$DATA"
cp -r "$OLD/." "$DATA/"

# How long an uninterrupted run takes; the kills fall anywhere within it.
start=$(date +%s%N)
run_program /S
check_rc 0 "uninterrupted run"
check "uninterrupted run installs every file" all_whole new
span=$((($(date +%s%N) - start) / 1000000))
[ "$span" -gt 0 ] || span=1
rm -rf "$DATA"
mkdir -p "$DATA"
cp -r "$OLD/." "$DATA/"

seen=0
for k in $(seq 1 "$KILLS"); do
  delay_ms=$((RANDOM % span))
  "$PROG/setup_nuvra_zip" /S > /dev/null 2>&1 < /dev/null &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check "kill $k after ${delay_ms} ms: every data file whole" all_whole
  seen=$((seen + $(leftovers)))
done
echo "leftover temporary files seen after the kills: $seen"

# Leftovers of the form the program gives its temporary files go; other
# names, and folders the run does not write into, stay.
planted_gone=(".nvtmp-Ab12Cd" "sub/.nvtmp-ZZZZZZ" ".nvtmp-000000")
planted_kept=(".nvtmp-Ab12C" ".nvtmp-Ab12Cde" "nvtmp-Ab12Cd" ".nvtmp-Ab1-Cd" "~nvz0123ABCD.tmp"
  "other/.nvtmp-Ab12Cd" ".nvtmp-dir12/")
for p in "${planted_gone[@]}" "${planted_kept[@]}"; do
  mkdir -p "$DATA/$(dirname "$p")"
  case $p in
    */) mkdir -p "$DATA/$p" ;;
    *) echo planted > "$DATA/$p" ;;
  esac
done

run_program /S
check_rc 0 "the run after the kills"
check "the run after the kills finishes the update" all_whole new
for p in "${planted_gone[@]}"; do check_absent "$DATA/$p"; done
for p in "${planted_kept[@]}"; do check_exists "$DATA/$p"; done
check "no leftover of an interrupted run" test "$(cd "$DATA" && find . -type f -name '.nvtmp-*' | sort | tr '\n' ' ')" = \
  "./.nvtmp-Ab1-Cd ./.nvtmp-Ab12C ./.nvtmp-Ab12Cde ./other/.nvtmp-Ab12Cd "
for m in $(grep -o " ${WORLD}[^ ]*" /proc/mounts | sort -r); do umount "$m"; done

# --- Out of disk space --------------------------------------------------------
# A small tmpfs gives ENOSPC even to root. Each case: where the tmpfs goes,
# its size, and the failure the warning box lists.
while IFS='|' read -r where size operation; do
  new_world 'C:\nuvra\x.mdb'
  make_material
  (cd "$CONTENT" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
  case $where in
    data) mount_point=$DATA ;;
    temp) mount_point=$TMPDIR ;;
  esac
  mkdir -p "$mount_point"
  mount -t tmpfs -o "size=$size" tmpfs "$mount_point"
  mkdir -p "$DATA"
  cp -r "$OLD/." "$DATA/"
  # What room is left, a filler takes.
  if [ "$where" = data ]; then dd if=/dev/zero of="$DATA/filler" bs=4k 2>/dev/null; fi
  run_program
  check_rc 2 "full $where folder"
  check "full $where folder: the failure is listed" grep -q "^| $operation" "$OUT"
  check "full $where folder: every data file whole" all_whole
  check "full $where folder: no temporary file left" test "$(leftovers)" -eq 0
done <<'CASES'
data|16m|copia
temp|1m|estrazione
CASES

finish
