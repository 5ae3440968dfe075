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
# since its last record, after a flush of the folder of kept files (or of
# the file system) since the last old file was kept, and after a flush of
# the folders that hold the journal since they were made. So must every file
# the run removes from the data folder (the old setup.exe, a nested
# archive's copy): its removal comes after a flush of the journal since the
# record that names it, and of the folder of kept files since it was kept.
# Two runs: one whose copies are few (flushed file by file) and whose list
# has nested archives, one whose list copies many files at once (flushed
# with their file system).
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
TRACED=openat,write,pwrite64,close,fsync,fdatasync,syncfs,rename,renameat,renameat2,link,linkat,mkdir,mkdirat,unlink,unlinkat
# traced_run TRACE: the program under strace, its output in $OUT; written
# text in full, to read the journal's records.
traced_run() {
  strace -f -y -qq -s 65536 -o "$1" -e trace=$TRACED "$PROG/setup_nuvra_zip" /S >"$OUT" 2>&1 </dev/null
}
# Prints "kept PATH" for each old file kept as a link, and one line per
# rename out of the scratch folder: "ok PATH" when a
# flush of its data came first, "unflushed PATH" otherwise; and, for one
# into place (not into the folder of kept runs), "unjournaled PATH" when the
# journal's last record, the last kept old file or the folders made for the
# journal were not flushed before it. And one line per file removed from the
# data folder: "removed PATH" when a record naming it came first and the
# journal since it, and the kept file's folder, were flushed, "unrecorded
# PATH" otherwise.
check_trace() {
  python3 - "$1" "$TMPDIR" "$C" "$DATA" <<'PY'
import codecs, re, sys
trace, scratch = sys.argv[1], sys.argv[2].rstrip("/") + "/"
drive, data = sys.argv[3].rstrip("/"), sys.argv[4].rstrip("/") + "/"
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
def quoted(args):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', args)
written = {}    # temporary file -> index of its last write
flushed = {}    # file or folder -> index of its last flush of its own
syncs = []      # indexes of whole-file-system flushes
record = -1     # index of the journal's last write
kept = -1       # index of the last old file kept as a link
made = {}       # folder -> index of its making
journal = re.compile(r".*-ripristino/\d+/giornale\.txt$")
journal_path, journal_made = "", -1  # the journal, and when it was made
removal_records = {}  # path named by a removal record -> index of its last write
removed = {}          # path -> index of its last removal
kept_folder = ""
def windows(host):
    """The path the journal names for a host path on drive C:."""
    return ("C:" + host[len(drive):].replace("/", "\\")).upper()
def on_disk(since, path, i):
    """Whether `path` was flushed, or its file system, after `since` and before `i`."""
    return since < 0 or since < flushed.get(path, -1) < i or any(since < s < i for s in syncs)
for i, (name, args, result) in enumerate(calls):
    if name in ("write", "pwrite64", "openat"):
        path = fd_path(result) if name == "openat" else fd_path(args)
        if path:
            written[path] = i
            if journal.match(path):
                if name != "openat":
                    record = i
                    text = codecs.escape_decode(quoted(args)[0].encode())[0].decode("utf-8", "replace")
                    for fields in (line.split("\t") for line in text.split("\n")):
                        if fields[0] == "rimosso" and len(fields) > 1:
                            removal_records[fields[1].upper()] = i
                elif journal_made < 0:
                    journal_path, journal_made = path, i
    elif name in ("fsync", "fdatasync") and result.startswith("0"):
        flushed[fd_path(args)] = i
    elif name == "syncfs" and result.startswith("0"):
        syncs.append(i)
    elif name in ("link", "linkat") and result.startswith("0"):
        kept = i
        kept_folder = quoted(args)[-1].rsplit("/", 1)[0]
        print("kept " + quoted(args)[0])
    elif name in ("unlink", "unlinkat") and result.startswith("0"):
        path = quoted(args)[0]
        if name == "unlinkat" and not path.startswith("/"):
            path = (fd_path(args) or "") + "/" + path
        if not path.startswith(data) or "-ripristino/" in path:
            continue
        at = removal_records.get(windows(path), -1)
        ok = at > removed.get(path, -1) and on_disk(at, journal_path, i)
        ok = ok and (kept < 0 or on_disk(kept, kept_folder, i))
        removed[path] = i
        print(("removed " if ok else "unrecorded ") + path)
    elif name in ("mkdir", "mkdirat") and result.startswith("0"):
        made[quoted(args)[-1]] = i
    elif name.startswith("rename") and result.startswith("0"):
        paths = quoted(args)
        source, target = paths[0], paths[-1]
        if target.startswith(scratch):
            continue
        if re.search(r"/\.nvtmp-[0-9A-Za-z]{6}$", target):
            # A file of the scratch folder moved beside its target under a
            # temporary name: not in place yet, and its data counts as
            # written now, to be flushed before it takes its name.
            written[target] = i
            continue
        last = written.get(source, -1)
        print(("ok " if on_disk(last, source, i) else "unflushed ") + target)
        if "-ripristino/" in target:
            continue
        ok = record >= 0 and on_disk(record, journal_path, i)
        ok = ok and (kept < 0 or on_disk(kept, kept_folder, i))
        # The folders made for the journal (the folder of kept runs, the
        # run's, its kept files') and the journal itself are names in their
        # parents.
        for path, at in list(made.items()) + [(journal_path, journal_made)]:
            if "-ripristino" in path:
                ok = ok and on_disk(at, path.rsplit("/", 1)[0], i)
        if not ok:
            print("unjournaled " + target)
PY
}

TRACE=$WORLD/trace.txt
traced_run "$TRACE"
rc=$?
check_rc 0 "run under strace"
version_of() { "$PACK_BIN" version "$1" | tail -n 1; }
check_package_installed "run under strace" "$DATA" "$WORLD/content" version_of
check_file "$DATA/sciolto.txt" loose
check_trace "$TRACE" >"$WORLD/renames.txt"
# check_flushed LABEL RENAMES: no rename in RENAMES (check_trace's lines)
# came before the flushes it waits for.
check_flushed() {
  local unflushed unjournaled unrecorded
  unflushed=$(grep '^unflushed ' "$2")
  check "$1: every file is flushed before it takes its name${unflushed:+: $unflushed}" test -z "$unflushed"
  unjournaled=$(grep '^unjournaled ' "$2")
  check "$1: the journal and the kept files are flushed before a file takes its name${unjournaled:+: $unjournaled}" \
    test -z "$unjournaled"
  unrecorded=$(grep '^unrecorded ' "$2")
  check "$1: every removal comes after a flush of the record naming it${unrecorded:+: $unrecorded}" \
    test -z "$unrecorded"
}
checked=$(grep -c '^ok ' "$WORLD/renames.txt")
check_flushed "a few copies" "$WORLD/renames.txt"
check "the journal was written and old files were kept" \
  grep -qE '^[0-9]+ +link(at)?\(.*-ripristino/.*\) = 0$' "$TRACE"
for f in sciolto.txt readme.txt app.exe nuvraagglist.txt guide.txt note.txt lib.dll tool.txt; do
  check "the rename of $f is watched" grep -q "^ok .*/$f\$" "$WORLD/renames.txt"
done
check "renames seen: $checked" test "$checked" -ge 8
# The old setup.exe, the nested archive's one before the next archive, and
# the copies of the two archives installed.
check "the removals are watched" test "$(grep -c "^removed $DATA/setup.exe\$" "$WORLD/renames.txt")" -eq 2
for f in lib_xx3.zip tools_xx2.zip; do
  check "the removal of the copy of $f is watched" grep -qx "removed $DATA/$f" "$WORLD/renames.txt"
done
show_trace() {  # what the trace held, to tell a fault from a trace gone wrong
  echo "trace: $(wc -l <"$1") lines; its renames and flushes:"
  grep -E 'rename|sync|unlink' "$1" | head -n 30
}
[ "$failed" -gt 0 ] && show_trace "$TRACE"

# Many copies at once: a list of 40 files over older ones, copied in one
# batch and flushed with their file system, their old files kept.
before=$failed
NAME2=Nuvra_upd_000020.nvup
mkdir -p "$WORLD/many"
: >"$WORLD/many/nuvraagglist.txt"
for i in $(seq -w 1 40); do
  echo "new $i" >"$WORLD/many/f$i.txt"
  echo "old $i" >"$DATA/f$i.txt"
  printf 'f%s.txt\r\n' "$i" >>"$WORLD/many/nuvraagglist.txt"
done
(cd "$WORLD/many" && zip -q -r -P "$(password_for "$NAME2")" "$PROG/$NAME2" .)
TRACE2=$WORLD/trace-many.txt
traced_run "$TRACE2"
rc=$?
check_rc 0 "run of 40 copies under strace"
check_file "$DATA/f01.txt" "new 01"
check_file "$DATA/f40.txt" "new 40"
check_trace "$TRACE2" >"$WORLD/renames-many.txt"
check_flushed "40 copies" "$WORLD/renames-many.txt"
check "40 copies: renames seen" test "$(grep -c '^ok .*/f[0-9]*\.txt$' "$WORLD/renames-many.txt")" -eq 40
check "40 copies: flushed with their file system" grep -qE ' syncfs\(.*\) += 0' "$TRACE2"
check "40 copies: old files kept" test "$(grep -c '^kept .*/f[0-9]*\.txt$' "$WORLD/renames-many.txt")" -eq 40
# Each file of the package that only its own line reads is moved beside its
# target, not copied: the checks above hold for the moves too.
check "40 copies: moved out of the scratch folder" test "$(grep -E 'rename(at2?)?\(' "$TRACE2" |
  grep -F "\"$TMPDIR/" | grep -cF "\"$DATA/.nvtmp-")" -eq 40
[ "$failed" -gt "$before" ] && show_trace "$TRACE2"

# The same package again over what it installed: nothing is written outside
# the scratch folder, no file renamed into place, no old file kept, and what
# was flushed stays as it is; then one file changed to the same size is put
# back with its data on the disk before it takes its name, as any copy.
TRACE3=$WORLD/trace-again.txt
traced_run "$TRACE3"
rc=$?
check_rc 0 "the same package again under strace"
check_trace "$TRACE3" >"$WORLD/renames-again.txt"
check_equal "the same package again: nothing renamed into place nor kept" \
  "$(cat "$WORLD/renames-again.txt")" ""
# written_in_data TRACE: the files of the data folder opened for writing.
written_in_data() { grep -E 'openat\(.*O_(WRONLY|RDWR)' "$1" | grep -F "$DATA/"; }
check "the first run opened files of the data folder for writing" test -n "$(written_in_data "$TRACE2")"
check_equal "the same package again: no file of the data folder opened for writing" \
  "$(written_in_data "$TRACE3")" ""
echo "NEW 07" >"$DATA/f07.txt"
TRACE4=$WORLD/trace-changed.txt
traced_run "$TRACE4"
rc=$?
check_rc 0 "a file changed to the same size"
check_file "$DATA/f07.txt" "new 07"
check_trace "$TRACE4" >"$WORLD/renames-changed.txt"
check_flushed "the changed file put back" "$WORLD/renames-changed.txt"
check "the changed file put back: its old one kept" grep -q '^kept .*/f07\.txt$' "$WORLD/renames-changed.txt"
check_equal "the changed file alone is put back" \
  "$(grep -c '^ok .*/f[0-9]*\.txt$' "$WORLD/renames-changed.txt")" 1

finish
