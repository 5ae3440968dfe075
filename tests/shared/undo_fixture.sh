# shellcheck shell=bash
# The releases that the Linux and the Wine scenarios of /RIPRISTINA install
# and undo, and the tree of folders they compare.
#
# Needs, from the script that sources it: make_pe (tests/pe_maker.sh), a
# nuvra_pack in $UNDO_PACK, and make_setup OUT BASE RELEASE (an installer for
# the platform under test that writes RELEASE and CR LF to BASE.txt beside
# itself).

# undo_tree DIR...: every entry under each DIR, one line each: the kind, the
# path and a file's SHA-256. Equal trees give equal text.
undo_tree() {
  python3 - "$@" <<'PY'
import hashlib, os, sys
for top in sys.argv[1:]:
    print("tree", top)
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for d in dirs:
            print("d", os.path.relpath(os.path.join(root, d), top))
        for f in sorted(files):
            p = os.path.join(root, f)
            with open(p, "rb") as fh:
                print("f", os.path.relpath(p, top), hashlib.sha256(fh.read()).hexdigest())
PY
}

# undo_release WORK PROGRAM_FOLDER N [setup]: puts release N's package into
# the program folder, with its shortcut list and a loose file; its content
# stays in WORK/releaseN. Release 1 brings readme, app.exe 1.0, tool.exe 1.0,
# the release file lib.txt and lib_xx1.zip (lib.dll and sub\inner.txt);
# release 2 changes readme, replaces app.exe (2.0), adds new.txt, installs
# lib_xx2.zip (lib.dll and sub\inner.txt changed, a new folder tree
# sub2\deep) and its release file, and adds a shortcut folder and a desktop
# shortcut. With "setup", release N also carries tools_xxN.zip, whose
# setup.exe runs. Release 3 and later only replace readme and app.exe.
undo_release() {
  local work=$1 prog=$2 n=$3 setup=${4:-} name dir pass
  name=$(printf 'Nuvra_upd_%06d.nvup' "$n")
  dir=$work/release$n
  rm -rf "$dir"
  mkdir -p "$dir/nested/sub"
  {
    printf 'readme.txt\r\napp.exe,%d.0.0.0\r\n' "$n"
    if [ "$n" -le 2 ]; then
      [ "$n" -eq 1 ] && printf 'tool.exe,1.0.0.0\r\n'
      [ "$n" -eq 2 ] && printf 'new.txt\r\n'
      printf 'lib_xx%d.zip\r\nlib.txt\r\n' "$n"
    fi
    [ -n "$setup" ] && printf 'tools_xx%d.zip\r\n' "$n"
  } >"$dir/nuvraagglist.txt"
  echo "readme of release $n" >"$dir/readme.txt"
  make_pe "$dir/app.exe" "$n.0.0.0"
  make_pe "$dir/tool.exe" 1.0.0.0
  echo "new in release $n" >"$dir/new.txt"
  printf '%d\r\n' "$n" >"$dir/lib.txt"
  echo "library $n" >"$dir/nested/lib.dll"
  echo "inner $n" >"$dir/nested/sub/inner.txt"
  if [ "$n" -eq 2 ]; then
    mkdir -p "$dir/nested/sub2/deep"
    echo deep >"$dir/nested/sub2/deep/new.dat"
  fi
  pass=$("$UNDO_PACK" password "$name")
  (cd "$dir/nested" && zip -q -r -P "$pass" "../lib_xx$n.zip" .)
  if [ -n "$setup" ]; then
    mkdir -p "$dir/tools"
    make_setup "$dir/tools/setup.exe" tools "$n"
    (cd "$dir/tools" && zip -q -r -P "$pass" "../tools_xx$n.zip" .)
  fi
  rm -rf "$dir/nested" "$dir/tools"
  rm -f "$prog/$name"
  (cd "$dir" && zip -q -r -P "$pass" "$prog/$name" .)
  rm -f "$prog"/sciolto*.txt
  echo "loose file of release $n" >"$prog/sciolto$n.txt"
  if [ "$n" -eq 1 ]; then
    printf 'C,Programmi\r\nL,app.exe\r\nS,desktop\r\n' >"$prog/shortcut_list.txt"
  else
    printf 'C,Programmi\r\nL,app.exe\r\nL,new.txt\r\nS,desktop\r\nC,Strumenti\\Extra\r\nL,readme.txt\r\nS,desktop\r\n' \
      >"$prog/shortcut_list.txt"
  fi
}
