# shellcheck shell=bash
# The failure kinds a run reports, one row each, run by the Linux scenario
# (tests/e2e/failures.sh) and by the Windows program under Wine
# (tests/wine/failures.sh) alike.
#
# Columns: the row's name; the exit code; whether the /LOG= file can be
# written ("written") or lies in a folder that does not exist
# ("unwritable"); the failure line that the warning box and the log show
# ("-": none). In the line, @DATA@ and @PROG@ stand for the data and program
# folders, @TEMP@ for the folder the package is extracted into, all in
# Windows form, and @NAME@ for a reason in the platform's own words, which
# the scenario script gives (failure_reason NAME).
#
# Every row also puts a loose file fine.txt into the program folder: the run
# must go on past the failure and copy it.
FAILURE_TABLE='
copy               2 written    copia "@PROG@\clash.txt" -> "@DATA@\clash.txt": @TARGET_IS_FOLDER@
folder             2 written    creazione cartella "@DATA@\blocked": @FOLDER_IS_FILE@
shortcut           2 written    creazione collegamento "@DATA@\menu\a.txt.lnk": @LINK_IS_FOLDER@
extraction-package 2 written    estrazione "@TEMP@\clash": esiste un file con lo stesso nome
extraction-nested  2 written    estrazione "@DATA@\sub": esiste un file con lo stesso nome
list-reading       2 written    lettura elenco "@PROG@\shortcut_list.txt": errore di lettura
log-alone          3 unwritable -
log-and-failure    2 unwritable copia "@PROG@\clash.txt" -> "@DATA@\clash.txt": @TARGET_IS_FOLDER@
'

FAILURE_PACKAGE=Nuvra_upd_000001.nvup

# failure_rows: the table's rows, one a line, without blank lines.
failure_rows() { grep -v '^[[:space:]]*$' <<<"$FAILURE_TABLE"; }

# failure_setup ROW DATA PROG WORK PASSWORD: makes the data folder DATA and
# the program folder PROG (host paths, both existing) fail as ROW says; WORK
# is a scratch folder; PASSWORD opens FAILURE_PACKAGE.
failure_setup() {
  local row=$1 data=$2 prog=$3 work=$4 pass=$5
  echo fine >"$prog/fine.txt"
  case $row in
    copy | log-and-failure)
      # A folder where a loose file goes.
      mkdir -p "$data/clash.txt"
      echo clash >"$prog/clash.txt"
      ;;
    log-alone) ;;
    folder)
      # A file where the shortcut list wants a folder.
      echo file >"$data/blocked"
      printf 'C,blocked\\sub\r\n' >"$prog/shortcut_list.txt"
      ;;
    shortcut)
      # A folder where the shortcut file goes.
      echo a >"$data/a.txt"
      mkdir -p "$data/menu/a.txt.lnk"
      printf 'C,menu\r\nL,a.txt\r\n' >"$prog/shortcut_list.txt"
      ;;
    extraction-package)
      # The package holds a file "clash" and then "clash\x.txt", which needs
      # a folder of that name.
      mkdir -p "$work/package"
      printf 'readme.txt\r\n' >"$work/package/nuvraagglist.txt"
      echo readme >"$work/package/readme.txt"
      echo file >"$work/package/clash"
      (cd "$work/package" && zip -q -P "$pass" "$prog/$FAILURE_PACKAGE" nuvraagglist.txt readme.txt clash)
      rm "$work/package/clash"
      mkdir -p "$work/package/clash"
      echo x >"$work/package/clash/x.txt"
      (cd "$work/package" && zip -q -P "$pass" "$prog/$FAILURE_PACKAGE" clash/x.txt)
      ;;
    extraction-nested)
      # A nested archive holding sub\x.txt, and a file "sub" in its
      # destination.
      echo file >"$data/sub"
      mkdir -p "$work/package/nested/sub"
      printf 'lib_xx1.zip\r\n' >"$work/package/nuvraagglist.txt"
      echo x >"$work/package/nested/sub/x.txt"
      (cd "$work/package/nested" && zip -q -r -P "$pass" ../lib_xx1.zip sub)
      rm -rf "$work/package/nested"
      (cd "$work/package" && zip -q -P "$pass" "$prog/$FAILURE_PACKAGE" nuvraagglist.txt lib_xx1.zip)
      ;;
    list-reading)
      # A shortcut list that opens but cannot be read: reading a process's
      # memory from address 0 fails.
      ln -s /proc/self/mem "$prog/shortcut_list.txt"
      ;;
    *)
      echo "failure_setup: no row $row" >&2
      return 1
      ;;
  esac
}

# failure_after ROW DATA: what must be true of DATA after the run.
failure_after() {
  local row=$1 data=$2
  check_equal "$row: the run goes on: loose file copied" "$(cat "$data/fine.txt" 2>&1)" fine
  case $row in
    copy | log-and-failure) check_that "$row: the folder stays" test -d "$data/clash.txt" ;;
    folder) check_equal "$row: the file stays" "$(cat "$data/blocked" 2>&1)" file ;;
    shortcut) check_that "$row: the folder stays" test -d "$data/menu/a.txt.lnk" ;;
    extraction-package)
      check_that "$row: the list of a package that failed is not carried out" \
        test ! -e "$data/readme.txt" -a ! -e "$data/nuvraagglist.txt"
      ;;
    extraction-nested)
      check_equal "$row: the file stays" "$(cat "$data/sub" 2>&1)" file
      check_that "$row: the nested archive's copy is removed" test ! -e "$data/lib_xx1.zip"
      ;;
  esac
  check_that "$row: no half-written file left" \
    test -z "$(find "$data" -name '.nvtmp-*' -o -name '~nvz*')"
}

# failure_line LINE DATA PROG TEMP: LINE with its placeholders filled in.
failure_line() {
  local line=$1 name
  line=${line//@DATA@/$2}
  line=${line//@PROG@/$3}
  line=${line//@TEMP@/$4}
  while [[ $line =~ @([A-Z_]+)@ ]]; do
    name=${BASH_REMATCH[1]}
    line=${line//@$name@/$(failure_reason "$name")}
  done
  echo "$line"
}
