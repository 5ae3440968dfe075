#!/bin/bash
# Deliberate faults, put into a scratch copy of the tree one at a time: each
# must make the Linux suite fail (every ctest test but the Windows and Wine
# ones). Prints, per row, "caught", "NOT caught", "does not build" or
# "site moved" (the text to change is no longer in the file, or is there
# more than once: update the row). Not part of ./test.sh: a full run
# rebuilds and tests once per row.
#
#   tests/mutants.sh [--list] [ROW...]     (no ROW: every row)
#
# The scratch copy (the working tree as it stands, uncommitted changes
# included) and its build live in a new temporary folder, or in
# NUVRA_MUTANTS_DIR when that is set, which is then kept for the next run.
# Exit status: 0 when every row run was caught.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# The faults. A row starts with "== NAME FILE"; "-" lines give the exact text
# to replace (one line each, joined by line ends), "+" lines the text that
# replaces it. Keep the texts current as the code changes.
read -r -d '' TABLE <<'ROWS'
== file-read-twice-moved run/update_list.cpp
-      copy.movable = uses.Once(source_key);
+      copy.movable = true;
== same-version-replaced run/update_list.cpp
-  const bool replace = code == -2 || code == 2;
+  const bool replace = code == -2 || code == 2 || code == 0;
== invalid-listed-version-replaces run/update_list.cpp
-  const bool replace = code == -2 || code == 2;
+  const bool replace = code == -2 || code == 2 || code == -1;
== older-nested-archive-installed run/update_list.cpp
-  if (!(installed < nested->release)) {
+  if (installed == nested->release) {
== same-nested-release-installed-again run/update_list.cpp
-  if (!(installed < nested->release)) {
+  if (installed > nested->release) {
== nested-extraction-write-only-logged run/run_changes.cpp
-  if (error.write_failure) {
+  if (false) {
== prefix-setting-ignored run/package_installer.cpp
-PackagePassword(NomeFile, PasswordPrefix())
+PackagePassword(NomeFile, kDefaultPasswordPrefix)
== package-extraction-write-only-logged run/package_installer.cpp
-    } else if (error.write_failure) {
+    } else if (false) {
== unwritable-log-beats-failures run/form1.cpp
-    code = kExitFailures;
+    code = report_.log_failed() ? kExitLogNotWritable : kExitFailures;
== unwritable-log-not-told run/form1.cpp
-  } else if (report_.log_failed()) {
+  } else if (false) {
== folder-failure-not-counted run/form1.cpp
-  report_.Failed("creazione cartella", path, reason);
+  report_.Log("creazione cartella \"" + path + "\": " + reason);
== shortcut-failure-not-counted run/run_changes.cpp
-    report_->Failed("creazione collegamento", path, saved);
+    report_->Log("creazione collegamento \"" + path + "\": " + saved.reason());
== shortcut-list-reading-not-counted run/shortcut_list.cpp
-  if (!lines.status()) report_.Failed("lettura elenco", list_path, lines.status());
+  (void)lines;
== log-restarted-on-open run/run_report.cpp
-  log_ = platform::OpenRecordFile(path, &opened);
+  platform::RemoveFile(path);
+  log_ = platform::OpenRecordFile(path, &opened);
== posix-copy-in-place platform/posix/durable_writes.cpp
-  UniqueFd fd(mkstemp(temp.data()));
+  UniqueFd fd(open((temp = target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
== posix-temporary-left-behind platform/posix/durable_writes.cpp
-    } else if (unlink(temp_.c_str()) == 0) {
+    } else if (false) {
== posix-move-not-put-back platform/posix/durable_writes.cpp
-    if (!return_to_.empty() && rename(temp_.c_str(), return_to_.c_str()) == 0) {
+    if (false) {
== posix-move-shares-a-linked-file platform/posix/durable_writes.cpp
-  if (!in || fstat(in.get(), &st) != 0 || st.st_nlink != 1) return nullptr;
+  if (!in || fstat(in.get(), &st) != 0) return nullptr;
== posix-append-truncates platform/posix/files.cpp
-    fd.reset(open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
+    fd.reset(open(host.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644));
== posix-copy-not-flushed platform/posix/durable_writes.cpp
-      if (fsync(fd_.get()) != 0)
+      if (false)
== posix-batch-flush-skipped platform/posix/durable_writes.cpp
-        it = tried.emplace(devices[i], folder && syncfs(folder.get()) == 0).first;
+        it = tried.emplace(devices[i], static_cast<bool>(folder)).first;
== undo-overwrites-edited-files run/undo_run.cpp
-  if (current == sha256 || sha256.empty()) {
+  if (true) {
== undo-forgets-removed-files run/undo_run.cpp
-    if (changes_->Restore(kept, record.path)) {
+    if (false) {
== undo-drops-run-after-failure run/undo_run.cpp
-  if (failed_) {
+  if (false) {
== posix-read-only-kept-as-link platform/posix/kept_files.cpp
-  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
+  if (false) {
== posix-restore-copies platform/posix/kept_files.cpp
-  const std::string temp = LinkBeside(from, to, S_ISLNK(kept.st_mode), &error);
+  const std::string temp = S_ISLNK(kept.st_mode) ? LinkBeside(from, to, true, &error) : (error = EXDEV, "");
== kept-runs-never-dropped run/run_journal.cpp
-  for (std::size_t i = 0; i + static_cast<std::size_t>(keep_) <= runs.size(); ++i) {
+  for (std::size_t i = 0; false; ++i) {
== undone-package-installed-again run/signing_policy.cpp
-  const bool greater = key_set() ? NameKey(name) > NameKey(settings_.held) : name > settings_.held;
+  const bool greater = key_set() ? NameKey(name) >= NameKey(settings_.held) : name >= settings_.held;
== nested-archive-not-journaled run/run_changes.cpp
-                         (!journal_->keeping() || (JournalMissingFolders(destination) &&
+                         (true || (JournalMissingFolders(destination) &&
== path-separators-not-counted formats/zip/entry_names.cpp
-    units += 1 + part_units;
+    units += part_units;
== path-limit-one-short formats/zip/entry_names.cpp
-  if (units > kMaxPathUnits) {
+  if (units >= kMaxPathUnits) {
== older-signed-package-by-letter-case run/signing_policy.cpp
-  if (!settings_.remembered.empty() && NameKey(name) < NameKey(settings_.remembered)) {
+  if (!settings_.remembered.empty() && name < settings_.remembered) {
== newer-signed-package-forgotten-by-letter-case run/signing_policy.cpp
-  return key_set() && !signed_name.empty() && NameKey(name) > NameKey(settings_.remembered);
+  return key_set() && !signed_name.empty() && name > settings_.remembered;
== format-1-remembered run/signing_policy.cpp
-  return key_set() && !signed_name.empty() && NameKey(name) > NameKey(settings_.remembered);
+  return key_set() && signed_name.size() < 1000 && NameKey(name) > NameKey(settings_.remembered);
== format-1-after-format-2-installed run/signing_policy.cpp
-  if (signed_name.empty() && !settings_.remembered.empty()) {
+  if (signed_name.empty() && settings_.remembered.empty() && false) {
== packages-tried-byte-by-byte-with-a-key run/signing_policy.cpp
-  return key_set() ? ComparePackageNames(a, b) > 0 : a > b;
+  return a > b;
== quoted-state-value-trusted run/signing_policy.cpp
-  if (value.empty() || PackageDigitSum(value)) return std::string();
+  if (value.empty() || PackageDigitSum(value) || key) return std::string();
== older-signed-folder-taken run/signing_policy.cpp
-  if (!settings_.folder_signed.empty() && signed_at < settings_.folder_signed) {
+  if (!settings_.folder_signed.empty() && signed_at < settings_.folder_signed && false) {
== state-folder-a-file-read-as-no-state platform/posix/settings.cpp
-    if (errno == ENOTDIR && in_the_way == FolderInTheWay::kNothingStored) return false;
+    if (errno == ENOTDIR && (in_the_way == FolderInTheWay::kNothingStored || true)) return false;
== executable-copy-unchecked run/update_list.cpp
-  if (replace) changes_.Copy(CTemp + "\\" + name, target, expected);
+  if (replace) changes_.Copy(CTemp + "\\" + name, target, expected ? nullptr : expected);
== update-list-read-back-from-data-folder run/update_list.cpp
-  const std::string list_path = CTemp + "\\" + product::kUpdateListName;
+  const std::string list_path = DataFolder + "\\" + product::kUpdateListName;
== nested-archive-copy-unchecked run/update_list.cpp
-  if (!changes_.Copy(packaged, copy, expected)) return;
+  if (!changes_.Copy(packaged, copy, expected ? nullptr : expected)) return;
== old-setup-removal-not-journaled run/run_changes.cpp
-  if (!journal_->BeforeRemove(path)) return false;
-  const platform::Status removed = platform::RemoveFile(path);
-  if (removed || !(platform::FileExists(path) || platform::FolderExists(path))) return true;
+  if (path.empty()) return false;
+  const platform::Status removed = platform::RemoveFile(path);
+  if (removed || !(platform::FileExists(path) || platform::FolderExists(path))) return true;
== nested-copy-removal-not-journaled run/run_changes.cpp
-  if (!journal_->BeforeRemove(path)) return false;
-  const platform::Status removed = platform::RemoveFile(path);
-  if (!removed) {
+  if (path.empty()) return false;
+  const platform::Status removed = platform::RemoveFile(path);
+  if (!removed) {
== removal-record-not-flushed run/run_journal.cpp
-  if (!Write(FormatRecord(RemovedRecord{path, kept}), true)) return false;
+  if (!Write(FormatRecord(RemovedRecord{path, kept}), false)) return false;
== kept-runs-dropped-only-by-the-next-run run/form1.cpp
-  journal_.DropMarkedRuns();
+  (void)journal_;
== kept-runs-in-anothers-folder run/run_journal.cpp
-  if (!own) return give_up(where, own);
+  (void)own;
== undo-from-anothers-folder run/undo_run.cpp
-    if (!own) {
+    if (own.ok() && !own) {
== kept-runs-folder-made-open platform/posix/ownership.cpp
-    if (mkdir(host.c_str(), S_IRWXU) != 0) return posix::Errno(errno);
+    if (mkdir(host.c_str(), 0777) != 0) return posix::Errno(errno);
== own-folder-group-write-ignored platform/posix/ownership.cpp
-  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
+  if ((st.st_mode & S_IWOTH) != 0) {
== secret-key-shipped tools/secret_key.cpp
-  if (!HoldsSecretKey(path)) return false;
+  if (path.empty()) return false;
== sign-accepts-windows-twins tools/pack_sign.cpp
-  if (twins) return 1;
+  if (twins && false) return 1;
== check-folder-passes-refused-packages tools/pack_check.cpp
-      ++refused;
+      refused += 0;
== strict-build-writes-anyway tools/pack_build.cpp
-  if (StopsOnWarnings(options.strict, "build", "no package written")) return 1;
+  if (StopsOnWarnings(false, "build", "no package written")) return 1;
== shortcut-list-lone-link-passes tools/shortcut_list_review.cpp
-      if (folder_seen) return std::string();
+      if (folder_seen || true) return std::string();
== hidden-files-packed tools/pack_files.cpp
-  if (name.front() == '.' || name.back() == '~') return true;
+  if (name.back() == '~') return true;
== directory-count-not-checked formats/zip/directory.cpp
-  if (offset - directory->start != bounds.size || offset != bounds.end) return kCountsDisagree;
+  (void)bounds.size;
== zip64-count-not-compared formats/zip/directory.cpp
-  if (!agree(classic.here, 0xFFFF, bounds->here) || !agree(classic.count, 0xFFFF, bounds->count)) {
+  if (false) {
== entry-disk-not-checked formats/zip/directory.cpp
-  if ((disk_in_extra ? disk_number : disk_field) != 0) return refused(kMultiDisk);
+  (void)disk_field;
== data-descriptor-not-compared formats/zip/directory.cpp
-      if (!descriptor.empty()) return refused(record, descriptor);
+      (void)descriptor;
== loose-utf8-names formats/zip/entry_names.cpp
-    const std::size_t length = c < 0x80 ? 0 : module2::Utf8SequenceLength(bytes + i, size - i);
+    std::size_t length = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
+    if (length > size - i) length = 0;
== sealed-streams-sorted-apart-from-their-data formats/zip/entry_reading.cpp
-    sorted_data.push_back(data[i]);
+    sorted_data.push_back(data[sorted_data.size()]);
== clash-under-later-folder-missed extraction/extract_plan.cpp
-  for (const std::uint32_t file : tree.files_under_folders()) (*clashing)[file] = true;
+  for (const std::uint32_t file : tree.files_under_folders()) (void)file;
== clash-with-earlier-folder-missed formats/zip/entry_names.cpp
-  place.clashes = folder != 0;
+  place.clashes = false;
== size-beyond-any-file-allowed extraction/extract_plan.cpp
-    if (entry.size > kMostFileBytes) {
+    if (false) {
== superscript-devices-allowed common/windows_names.cpp
-  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
+  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB4" ||
== short-names-allowed common/windows_names.cpp
-  if (LooksLikeShortName(part)) return NameProblem::kShortName;
+  (void)part;
== log-line-not-escaped run/run_report.cpp
-      log_->Write(Timestamp() + " " + module2::SafeText(text) + platform::kLineEnd);
+      log_->Write(Timestamp() + " " + text + platform::kLineEnd);
== damaged-package-only-logged run/package_installer.cpp
-      report_.Failed("estrazione", NomeFile, "pacchetto rifiutato, " + error.reason);
+      report_.Log("estrazione \"" + NomeFile + "\": " + error.reason);
== nested-trial-not-marked run/run_changes.cpp
-  if (!MarkUnfinished(scratch)) return false;
+  (void)scratch;
== nested-archive-read-from-data-folder run/update_list.cpp
-  if (changes_.ExtractArchive(packaged, name, destination, setup, &setup_content)) {
+  if (changes_.ExtractArchive(copy, name, destination, setup, &setup_content)) {
== setup-started-unchecked platform/posix/process.cpp
-  if (static_cast<std::uint64_t>(st.st_size) != expected.size ||
-      !posix::HoldsExpected(fd.get(), expected)) {
+  if (false) {
== setup-others-may-write-started platform/posix/process.cpp
-  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
+  if (st.st_uid != geteuid()) {
== old-setup-that-stays-ignored run/run_changes.cpp
-  if (removed || !(platform::FileExists(path) || platform::FolderExists(path))) return true;
+  return true;
== source-opened-blocking platform/posix/files.cpp
-  UniqueFd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra));
+  UniqueFd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | extra));
== settings-section-not-required platform/posix/settings.cpp
-                        SectionNeeded::kRequired, status);
+                        SectionNeeded::kOptional, status);
== plural-for-one common/text.cpp
-  return count == 1 ? one : many;
+  return many;
== warnings-on-standard-output platform/posix/window.cpp
-  std::FILE* out = icon == MessageIcon::kInformation ? stdout : stderr;
+  std::FILE* out = stdout;
== unwritten-log-not-in-box run/form1.cpp
-  if (report_.log_failed()) {
+  if (false) {
== undo-follows-any-journal-path run/undo_run.cpp
-  if (!refused.empty()) {
+  if (false) {
== journal-field-tab-written-raw run/journal_records.cpp
-} kEscapes[] = {{'\t', "%09"}, {'\n', "%0A"}, {'\r', "%0D"}, {kEscape, "%25"}};
+} kEscapes[] = {{'\n', "%0A"}, {'\r', "%0D"}, {kEscape, "%25"}};
== undo-skips-unreadable-lines run/undo_run.cpp
-    if (!ParseRecord(texts[i], &record)) {
+    if (!ParseRecord(texts[i], &record) && false) {
== failed-copies-keep-their-old-files run/run_changes.cpp
-  journal_->NotMade(not_made);
+  (void)not_made;
== detached-removal-follows-a-link platform/posix/files.cpp
-  const UniqueFd folder = posix::OpenFolderAt(parent.get(), name, O_NOFOLLOW);
+  const UniqueFd folder = posix::OpenFolderAt(parent.get(), name);
== undo-deletions-not-flushed run/undo_run.cpp
-    const platform::Status flushed = platform::FlushFolder(folder);
+    const platform::Status flushed = platform::Status::Ok();
== state-folder-of-another-user-trusted platform/posix/settings.cpp
-  *status = CheckOwnFolder(path);
+  *status = Status::Ok();
== decision-outlives-the-runs-change run/installed_files.cpp
-  if (decided_.erase(target) == 0) decided_.clear();
+  (void)target;
ROWS

row_names() { sed -n 's/^== \([^ ]*\) .*/\1/p' <<<"$TABLE"; }

if [ "${1:-}" = --list ]; then
  row_names
  exit 0
fi
selected=("$@")
[ ${#selected[@]} -gt 0 ] || mapfile -t selected < <(row_names)
for name in "${selected[@]}"; do
  row_names | grep -qxF -- "$name" || { echo "no row named $name (--list shows them)" >&2; exit 2; }
done

if [ -n "${NUVRA_MUTANTS_DIR:-}" ]; then
  WORK=$NUVRA_MUTANTS_DIR
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d /tmp/nuvra-mutants.XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi
SRC=$WORK/src
BUILD=$WORK/build
LOGS=$WORK/logs
mkdir -p "$SRC" "$LOGS"

# The working tree as it stands, with the files' times kept so that a kept
# build only rebuilds what changed.
(cd "$ROOT" && git ls-files -z -co --exclude-standard | tar --null -cf - -T -) | tar -xf - -C "$SRC"

# apply FILE: replaces the row's text (ROW_OLD) by ROW_NEW in FILE; exit 3
# when the text is not there exactly once.
apply() {
  ROW_OLD=$ROW_OLD ROW_NEW=$ROW_NEW python3 - "$1" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
old, new = os.environ["ROW_OLD"], os.environ["ROW_NEW"]
if text.count(old) != 1:
    sys.exit(3)
open(path, "w", encoding="utf-8").write(text.replace(old, new))
PY
}

JOBS=${NUVRA_MUTANTS_JOBS:-2}
build() { cmake --build "$BUILD" -j "$JOBS" >"$1" 2>&1; }
suite() {
  ctest --test-dir "$BUILD" -E '^(wine_|windows_|sign_windows_program$)' -j "$JOBS" --timeout 600 --stop-on-failure \
    >"$1" 2>&1
}

echo "== scratch copy in $WORK; building and running the suite unchanged"
cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVRA_WARNINGS_AS_ERRORS=ON \
  >"$LOGS/configure.log" 2>&1 || { echo "configure failed: $LOGS/configure.log"; exit 2; }
build "$LOGS/baseline-build.log" || { echo "the unchanged tree does not build: $LOGS/baseline-build.log"; exit 2; }
suite "$LOGS/baseline-suite.log" || {
  echo "the unchanged tree fails the suite, so no fault can be judged: $LOGS/baseline-suite.log"
  grep -E '\(Failed\)|\(Timeout\)' "$LOGS/baseline-suite.log"
  exit 2
}

caught=0
missed=0
for name in "${selected[@]}"; do
  row=$(awk -v n="$name" '$1 == "==" { on = ($2 == n) } on' <<<"$TABLE")
  file=$(head -n 1 <<<"$row" | awk '{ print $3 }')
  ROW_OLD=$(sed -n 's/^-//p' <<<"$row")
  ROW_NEW=$(sed -n 's/^+//p' <<<"$row")
  printf '%-40s %-40s ' "$name" "$file"
  if [ ! -f "$SRC/$file" ]; then
    echo "site moved (no such file)"
    missed=$((missed + 1))
    continue
  fi
  cp -p "$SRC/$file" "$WORK/original"
  apply "$SRC/$file"
  status=$?
  if [ $status = 3 ]; then
    echo "site moved"
    missed=$((missed + 1))
    continue
  elif [ $status != 0 ]; then
    echo "could not be applied"
    missed=$((missed + 1))
    continue
  fi
  if ! build "$LOGS/$name-build.log"; then
    echo "does not build ($LOGS/$name-build.log)"
    missed=$((missed + 1))
  elif suite "$LOGS/$name-suite.log"; then
    echo "NOT caught"
    missed=$((missed + 1))
  else
    echo "caught by $(grep -oE '[^ ]+ \.+\*+(Failed|Timeout|Exception)' "$LOGS/$name-suite.log" |
      head -n 3 | awk '{ print $1 }' | tr '\n' ' ')"
    caught=$((caught + 1))
  fi
  # Back to the original, with a new time so that the next build redoes it.
  cp "$WORK/original" "$SRC/$file"
  touch "$SRC/$file"
done
build "$LOGS/restore-build.log" || true

echo "$caught caught, $missed not caught (logs in $LOGS)"
[ $missed -eq 0 ]
