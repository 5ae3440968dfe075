#!/bin/bash
# Power cuts: every file the run puts in place outside its scratch folder
# (loose files, the update list's copies, alone and in batches, and the
# files of nested archives) has its data on the disk before it takes its
# name, so that a cut leaves the old file or the whole new one. Watched with
# strace: each rename into place must come after a flush of its temporary
# file, either of the file itself or of its whole file system once its data
# was written. So must the journal's records and the old files kept beside
# them (hard links), which the undo after such a cut reads: each rename into
# place comes after a flush of the journal (of the file or its file system)
# since its last record, and after a flush of the file system since the
# last old file was kept.
. "$(dirname "$0")/lib.sh"

. "$(dirname "$0")/../shared/package_fixture.sh"
require_commands strace python3

NAME=$PACKAGE_NAME
PASS=$(password_for "$NAME")

new_world
prepare_package_data "$DATA"
make_package_content "$WORLD/content" "$PASS"
(cd "$WORLD/content" && zip -q -r -P "$PASS" "$PROG/$NAME" .)
echo loose >"$PROG/sciolto.txt"
TRACE=$WORLD/trace.txt
strace -f -y -qq -o "$TRACE" \
  -e trace=openat,write,pwrite64,close,fsync,fdatasync,syncfs,rename,renameat,renameat2,link,linkat \
  "$PROG/setup_nuvra_zip" /S > "$OUT" 2>&1 < /dev/null
rc=$?
check_rc 0 "run under strace"
version_of() { "$PACK_BIN" version "$1" | tail -n 1; }
check_package_installed "run under strace" "$DATA" "$WORLD/content" version_of
check_file "$DATA/sciolto.txt" loose

# Prints one line per rename out of the scratch folder: "ok PATH" when a
# flush of its data came first, "unflushed PATH" otherwise; and, for one
# into place (not into the folder of kept runs), "unjournaled PATH" when the
# journal's last record or the last kept old file before it was not flushed
# before it.
python3 - "$TRACE" "$TMPDIR" > "$WORLD/renames.txt" <<'PY'
import re, sys
trace, scratch = sys.argv[1], sys.argv[2].rstrip("/") + "/"
pending = {}  # pid -> the start of an unfinished call
calls = []    # (name, arguments, result), in the order the calls ended
for line in open(trace, errors="replace"):
    # strace pads the process number to five columns.
    m = re.match(r"(\d+)\s+(.*)", line.rstrip("\n"))
    if not m:
        continue
    pid, rest = m.groups()
    if rest.endswith("<unfinished ...>"):
        pending[pid] = rest[: -len("<unfinished ...>")]
        continue
    m = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
    if m:
        rest = pending.pop(pid, "") + m.group(1)
    m = re.match(r"(\w+)\((.*)\)\s+= (.*)$", rest)
    if m:
        calls.append(m.groups())
    # the end of a call is the moment it counts from
def fd_path(args):
    m = re.match(r"-?\d+<([^>]*)>", args)
    return m.group(1) if m else None
written = {}    # temporary file -> index of its last write
flushed = {}    # temporary file -> index of its own flush
syncs = []      # indexes of whole-file-system flushes
record = -1     # index of the journal's last write
record_flush = -1  # index of the journal's last flush of its own
kept = -1       # index of the last old file kept as a link
journal = re.compile(r".*-ripristino/\d+/giornale\.txt$")
for i, (name, args, result) in enumerate(calls):
    if name in ("write", "pwrite64", "openat"):
        path = fd_path(result) if name == "openat" else fd_path(args)
        if path:
            written[path] = i
            if name != "openat" and journal.match(path):
                record = i
    elif name in ("fsync", "fdatasync") and result.startswith("0"):
        flushed[fd_path(args)] = i
        if journal.match(fd_path(args) or ""):
            record_flush = i
    elif name == "syncfs" and result.startswith("0"):
        syncs.append(i)
    elif name in ("link", "linkat") and result.startswith("0"):
        kept = i
    elif name.startswith("rename") and result.startswith("0"):
        paths = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
        source, target = paths[0], paths[-1]
        if target.startswith(scratch):
            continue
        last = written.get(source, -1)
        ok = flushed.get(source, -1) > last or any(last < s < i for s in syncs)
        print(("ok " if ok else "unflushed ") + target)
        if "-ripristino/" in target:
            continue
        record_on_disk = record >= 0 and (record_flush > record or any(record < s < i for s in syncs))
        kept_on_disk = kept < 0 or any(kept < s < i for s in syncs)
        journaled = record_on_disk and kept_on_disk
        if not journaled:
            print("unjournaled " + target)
PY
checked=$(grep -c '^ok ' "$WORLD/renames.txt")
unflushed=$(grep '^unflushed ' "$WORLD/renames.txt")
check "every file is flushed before it takes its name${unflushed:+: $unflushed}" test -z "$unflushed"
unjournaled=$(grep '^unjournaled ' "$WORLD/renames.txt")
check "the journal and the kept files are flushed before a file takes its name${unjournaled:+: $unjournaled}" \
  test -z "$unjournaled"
check "the journal was written and old files were kept" \
  grep -qE '^[0-9]+ +link(at)?\(.*-ripristino/.*\) = 0$' "$TRACE"
for f in sciolto.txt readme.txt app.exe nuvraagglist.txt guide.txt note.txt lib.dll tool.txt; do
  check "the rename of $f is watched" grep -q "^ok .*/$f\$" "$WORLD/renames.txt"
done
check "renames seen: $checked" test "$checked" -ge 8
if [ "$failed" -gt 0 ]; then  # what the trace held, to tell a fault from a trace gone wrong
  echo "trace: $(wc -l <"$TRACE") lines; its renames:"
  grep -E 'rename' "$TRACE" | head -n 20
fi

finish
