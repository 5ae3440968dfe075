// The journal of a run and the folder where runs are kept.
#include "run/run_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/ownership.h"
#include "platform/signature.h"
#include "platform/task_pool.h"
#include "run/journal_records.h"

namespace {

constexpr std::size_t kRunNameLength = 8;

bool IsRunName(const std::string& name) {
  return name.size() == kRunNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::uint64_t kLastRunNumber = 99999999;
// What a kept run's folder is renamed to as its removal begins: the run's
// name and this.
constexpr const char* kGoingSuffix = ".in-eliminazione";

// Whether the folder `path`, named as a run, is one this program made: it
// holds the folder of the old files, a folder itself.
bool IsRunFolder(const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(path, &entries)) return false;
  return std::any_of(entries.begin(), entries.end(), [](const platform::FolderEntry& entry) {
    return entry.kind == platform::EntryKind::kFolder && entry.name == kKeptFolderName;
  });
}

std::string Numbered(std::uint64_t number, int digits) {
  std::string text = std::to_string(number);
  if (text.size() < static_cast<std::size_t>(digits)) {
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  }
  return text;
}

}  // namespace

std::string FileSha256(const std::string& path) {
  std::uint64_t size = 0;
  platform::Sha256Digest digest{};
  if (!HashFile(path, &size, &digest)) return std::string();
  return HexText(digest.data(), digest.size());
}

std::string KeepFolderFor(const std::string& data_folder) {
  const std::string parent = module2::ParentFolder(data_folder);
  const std::string name = module2::FileNameOf(data_folder);
  if (module2::IsBlank(parent) || module2::IsBlank(name)) return std::string();
  return parent + "\\." + name + "-ripristino";
}

std::vector<std::string> KeptRuns(const std::string& keep_folder,
                                  std::vector<std::string>* strange) {
  std::vector<std::string> runs;
  std::vector<platform::FolderEntry> entries;
  if (keep_folder.empty() || !platform::ListFolder(keep_folder, &entries)) return runs;
  for (const auto& entry : entries) {
    if (!IsRunName(entry.name)) continue;
    if (entry.kind == platform::EntryKind::kFolder &&
        IsRunFolder(keep_folder + "\\" + entry.name)) {
      runs.push_back(entry.name);
    } else if (strange) {
      strange->push_back(entry.name);
    }
  }
  std::sort(runs.begin(), runs.end());
  if (strange) std::sort(strange->begin(), strange->end());
  return runs;
}

void WarnStrangeRuns(const std::string& keep_folder, const std::vector<std::string>& strange,
                     RunReport* report) {
  for (const auto& name : strange) {
    report->Log("AVVISO ripristino: \"" + keep_folder + "\\" + name +
                "\" non è un'esecuzione conservata da questo programma, lasciato com'è");
  }
}

platform::Status MarkKeptRunGoing(const std::string& keep_folder, const std::string& run) {
  return platform::RenameInFolder(keep_folder, run, run + kGoingSuffix);
}

platform::Status RemoveMarkedRun(const std::string& keep_folder, const std::string& run) {
  return platform::RemoveFolderTree(keep_folder + "\\" + run + kGoingSuffix);
}

platform::Status RemoveKeptRun(const std::string& keep_folder, const std::string& run) {
  platform::Status status = MarkKeptRunGoing(keep_folder, run);
  if (status) status = RemoveMarkedRun(keep_folder, run);
  return status;
}

void FinishRemovals(const std::string& keep_folder, RunReport* report) {
  std::vector<platform::FolderEntry> entries;
  if (keep_folder.empty() || !platform::ListFolder(keep_folder, &entries)) return;
  const std::string suffix = kGoingSuffix;
  for (const auto& entry : entries) {
    if (entry.kind != platform::EntryKind::kFolder) continue;
    const std::string path = keep_folder + "\\" + entry.name;
    if (IsRunName(entry.name)) {
      // The folder of a run killed as it began, before anything was in it.
      if (!IsRunFolder(path)) platform::RemoveEmptyFolder(path);
      continue;
    }
    if (entry.name.size() != kRunNameLength + suffix.size() ||
        !IsRunName(entry.name.substr(0, kRunNameLength)) ||
        entry.name.compare(kRunNameLength, std::string::npos, suffix) != 0) {
      continue;
    }
    const platform::Status removed = platform::RemoveFolderTree(path);
    report->Log("ripristino: eliminazione di \"" + path + "\" " +
                (removed ? std::string("conclusa") : "non conclusa (" + removed.reason() + ")"));
  }
}

std::string NextRunName(const std::string& keep_folder, std::vector<std::string>* runs,
                        const std::vector<std::string>& taken, platform::Status* status) {
  std::set<std::string> names(taken.begin(), taken.end());
  names.insert(runs->begin(), runs->end());
  const auto next_after = [&](std::uint64_t number) {
    while (number <= kLastRunNumber && names.count(Numbered(number, kRunNameLength))) ++number;
    return number;
  };
  std::uint64_t next = next_after(runs->empty() ? 1 : std::stoull(runs->back()) + 1);
  if (next <= kLastRunNumber) return Numbered(next, kRunNameLength);
  // Numbered again, oldest first, each to the lowest free number: every
  // rename keeps the runs in their order, whenever it is cut short.
  for (auto& run : *runs) {
    const std::string lowest = Numbered(next_after(1), kRunNameLength);
    if (lowest >= run) continue;
    *status = platform::RenameInFolder(keep_folder, run, lowest);
    if (!*status) return std::string();
    names.erase(run);
    names.insert(lowest);
    run = lowest;
  }
  next = next_after(runs->empty() ? 1 : std::stoull(runs->back()) + 1);
  if (next <= kLastRunNumber) return Numbered(next, kRunNameLength);
  *status = platform::Status::Fail("nessun numero libero per l'esecuzione");
  return std::string();
}

bool ReadJournal(const std::string& path, std::vector<std::string>* lines,
                 platform::Status* status) {
  auto file = platform::OpenForReading(path, status);
  if (!file) return false;
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const std::ptrdiff_t n = file->Read(buffer, sizeof buffer);
    if (n < 0) {
      *status = platform::Status::Fail("lettura non riuscita");
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!SplitJournal(text, lines)) {
    *status = platform::Status::Fail("giornale di un formato sconosciuto");
    return false;
  }
  return true;
}

void RunJournal::Configure(const std::string& data_folder, int keep) {
  keep_ = keep;
  keep_folder_ = KeepFolderFor(data_folder);
}

void RunJournal::SetPackage(const std::string& name) {
  package_ = name;
  if (file_) Write(FormatRecord(PackageRecord{name}), false);
}

bool RunJournal::Begin() {
  if (file_) return true;
  const std::string where = keep_folder_;
  auto give_up = [&](const std::string& path, const platform::Status& status) {
    // Without a journal the update still goes ahead: it is what the user
    // started the program for. That it cannot be undone is a failure.
    report_->Failed("giornale per il ripristino", path, status);
    broken_ = true;
    return false;
  };
  const bool made_where = !platform::FolderExists(where);
  if (made_where) {
    const platform::Status created = platform::CreateOwnFolder(where);
    if (!created) return give_up(where, created);
    platform::HideFolder(where);  // only a nicety: the folder works shown too
  }
  // The folder lies beside the data folder, where other users may make
  // folders too: one that another user made, or may write in, could hold
  // runs this user never made, which the undo would carry out as this user.
  const platform::Status own = platform::CheckOwnFolder(where);
  if (!own) return give_up(where, own);
  FinishRemovals(where, report_);
  std::vector<std::string> strange;
  std::vector<std::string> runs = KeptRuns(where, &strange);
  WarnStrangeRuns(where, strange, report_);
  platform::Status status;
  const std::string next = NextRunName(where, &runs, strange, &status);
  if (next.empty()) return give_up(where, status);
  run_folder_ = where + "\\" + next;
  // Made the user's own whatever the umask: the undo uses no run folder
  // that is not.
  status = platform::CreateOwnFolder(run_folder_);
  if (status) status = platform::CreateFolder(run_folder_ + "\\" + kKeptFolderName);
  if (!status) return give_up(run_folder_, status);
  file_ = platform::OpenRecordFile(run_folder_ + "\\" + kJournalName, &status);
  if (!file_) return give_up(run_folder_ + "\\" + kJournalName, status);
  // The journal's first flush brings the folders just made to the disk, so
  // that the undo after a power cut finds the journal where it looks.
  if (made_where) file_->FolderChanged(module2::ParentFolder(where));
  file_->FolderChanged(where);
  file_->FolderChanged(run_folder_);
  std::string head = FormatHeader();
  if (!package_.empty()) head += FormatRecord(PackageRecord{package_});
  for (const auto& destination : destinations_)
    head += FormatRecord(DestinationRecord{destination});
  status = file_->Write(head);
  if (!status) {
    file_.reset();
    return give_up(run_folder_ + "\\" + kJournalName, status);
  }
  report_->Log("giornale per il ripristino: \"" + run_folder_ + "\"");
  // The oldest runs go, so that this one and the newest others make `keep_`:
  // marked as going now, never listed again, and removed once the run's own
  // work is done (DropMarkedRuns), or by the next run when this one is cut
  // short.
  for (std::size_t i = 0; i + static_cast<std::size_t>(keep_) <= runs.size(); ++i) {
    const platform::Status marked = MarkKeptRunGoing(where, runs[i]);
    if (marked) {
      going_.push_back(runs[i]);
    } else {
      report_->Log("ripristino: esecuzione \"" + where + "\\" + runs[i] + "\" non eliminata (" +
                   marked.reason() + ")");
    }
  }
  return true;
}

void RunJournal::DropMarkedRuns() {
  for (const auto& run : going_) {
    const std::string old = keep_folder_ + "\\" + run;
    // The run does not wait for it: a run of many files kept as many files
    // to remove. Cut short, the marked run is finished by the next run.
    const platform::Status removed =
        platform::RemoveFolderTreeDetached(keep_folder_ + "\\" + run + kGoingSuffix);
    if (removed) {
      report_->Log("ripristino: esecuzione conservata \"" + old +
                   "\" in eliminazione, la più vecchia, senza attenderla");
    } else {
      report_->Log("ripristino: esecuzione \"" + old + "\" non eliminata (" + removed.reason() +
                   "); la prossima esecuzione la eliminerà");
    }
  }
  going_.clear();
}

namespace {

// Whether `path` is as it was when it was kept as `kept`: no file when
// nothing was kept, otherwise the kept file itself (a link to it, which
// another program may hold open) or a file that holds what it holds.
bool AsKept(const std::string& path, const std::string& kept) {
  if (kept.empty()) return !platform::FileExists(path);
  if (platform::IsKeptLinkOf(kept, path)) return true;
  const std::string now = FileSha256(path);
  return !now.empty() && now == FileSha256(kept);
}

}  // namespace

std::string RunJournal::KeptFolder() const { return run_folder_ + "\\" + kKeptFolderName; }

std::string RunJournal::NextKeptName() { return KeptFolder() + "\\" + Numbered(++kept_count_, 6); }

bool RunJournal::Keep(const std::string& path, std::string* kept) {
  const std::string keep_path = NextKeptName();
  platform::KeptAs how = platform::KeptAs::kMissing;
  const platform::Status status = platform::KeepFile(path, keep_path, &how);
  if (!status) {
    report_->Failed("copia di sicurezza", path, status);
    return false;
  }
  *kept = how == platform::KeptAs::kMissing ? std::string() : module2::FileNameOf(keep_path);
  if (how != platform::KeptAs::kMissing) file_->FolderChanged(KeptFolder());
  LogKept(path, keep_path, how);
  return true;
}

void RunJournal::LogKept(const std::string& path, const std::string& keep_path,
                         platform::KeptAs how) {
  if (how == platform::KeptAs::kMissing) return;
  const char* as = how == platform::KeptAs::kLink           ? "collegamento fisico"
                   : how == platform::KeptAs::kSymbolicLink ? "collegamento simbolico"
                                                            : "copia";
  report_->Log("ripristino: \"" + path + "\" conservato in \"" + keep_path + "\" come " + as);
}

bool RunJournal::Write(const std::string& text, bool flush) {
  platform::Status status = file_->Write(text);
  if (status && flush) status = file_->Flush();
  if (!status) {
    report_->Failed("scrittura giornale", run_folder_ + "\\" + kJournalName, status);
    return false;
  }
  // A flush brings every record written before it; a record left unflushed
  // waits for the copy that it describes to flush it.
  unflushed_ = !flush;
  return true;
}

std::unique_ptr<platform::FlushGroup> RunJournal::NewFlushGroup() const {
  return unflushed_ && file_ ? file_->NewFlushGroup() : platform::NewFlushGroup();
}

bool RunJournal::Flushed(const platform::Status& status) {
  if (!unflushed_) return true;
  unflushed_ = false;
  if (status) return true;
  report_->Failed("scrittura giornale", run_folder_ + "\\" + kJournalName, status);
  return false;
}

bool RunJournal::BeforeCopy(const std::string& source, const std::string& target, bool flush) {
  last_recorded_.clear();
  if (!keeping()) return true;
  const std::string sha = FileSha256(source);
  // A source that cannot be read cannot be copied either: the copy tells why.
  if (sha.empty()) return true;
  return RecordWrite(target, sha, flush);
}

bool RunJournal::BeforeWrite(const std::string& target, const std::string& sha256) {
  last_recorded_.clear();
  return RecordWrite(target, sha256, true);
}

bool RunJournal::RecordWrite(const std::string& target, const std::string& sha256, bool flush) {
  if (!keeping() || !Begin()) return true;
  std::string kept;
  if (!Keep(target, &kept)) return false;
  if (!Write(FormatRecord(FileRecord{sha256, target, kept}), flush)) return false;
  last_recorded_.emplace_back(target, kept);
  return true;
}

std::vector<bool> RunJournal::BeforeCopies(
    const std::vector<std::pair<std::string, std::string>>& copies, bool flush) {
  std::vector<bool> allowed(copies.size(), true);
  last_recorded_.clear();
  if (!keeping() || copies.empty() || !Begin()) return allowed;
  // The sources are read and the old files kept several at once; the
  // records follow in the copies' order, with one flush for them all.
  struct Work {
    std::string sha, keep_path;
    platform::KeptAs how = platform::KeptAs::kMissing;
    platform::Status kept;
  };
  std::vector<Work> work(copies.size());
  for (auto& item : work) item.keep_path = NextKeptName();
  {
    // No more threads than copies: a lone copy (the update list's own, a
    // short list) is done on this thread, with no thread started for it.
    platform::TaskPool pool(platform::TaskPool::ThreadsFor(copies.size(), 4), 16);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      pool.Submit([&, i] {
        work[i].sha = FileSha256(copies[i].first);
        if (!work[i].sha.empty()) {
          work[i].kept = platform::KeepFile(copies[i].second, work[i].keep_path, &work[i].how);
        }
      });
    }
    pool.Wait();
  }
  if (std::any_of(work.begin(), work.end(),
                  [](const Work& item) { return item.how != platform::KeptAs::kMissing; })) {
    file_->FolderChanged(KeptFolder());
  }
  std::string text;
  std::vector<std::pair<std::string, std::string>> recorded;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (work[i].sha.empty()) continue;  // unreadable: the copy fails and tells why
    if (!work[i].kept) {
      report_->Failed("copia di sicurezza", copies[i].second, work[i].kept);
      allowed[i] = false;
      continue;
    }
    const std::string kept = work[i].how == platform::KeptAs::kMissing
                                 ? std::string()
                                 : module2::FileNameOf(work[i].keep_path);
    LogKept(copies[i].second, work[i].keep_path, work[i].how);
    text += FormatRecord(FileRecord{work[i].sha, copies[i].second, kept});
    recorded.emplace_back(copies[i].second, kept);
  }
  if (!text.empty() && !Write(text, flush)) {
    std::fill(allowed.begin(), allowed.end(), false);
  } else {
    last_recorded_ = std::move(recorded);
  }
  return allowed;
}

bool RunJournal::BeforeRemove(const std::string& path) {
  last_recorded_.clear();
  if (!keeping() || !platform::FileExists(path) || !Begin()) return true;
  std::string kept;
  if (!Keep(path, &kept)) return false;
  if (kept.empty()) return true;  // gone meanwhile
  if (!Write(FormatRecord(RemovedRecord{path, kept}), true)) return false;
  last_recorded_.emplace_back(path, kept);
  return true;
}

bool RunJournal::BeforeFolder(const std::string& path) {
  last_recorded_.clear();
  if (!keeping() || !Begin()) return true;
  return Write(FormatRecord(FolderRecord{path}), true);
}

bool RunJournal::BeforeShortcut(const std::string& path) {
  last_recorded_.clear();
  if (!keeping() || !Begin()) return true;
  std::string kept;
  if (!Keep(path, &kept)) return false;
  if (!Write(FormatRecord(ShortcutRecord{path, kept}), true)) return false;
  last_recorded_.emplace_back(path, kept);
  return true;
}

void RunJournal::AfterShortcut(const std::string& path) {
  if (!keeping() || !file_) return;
  const std::string sha = FileSha256(path);
  if (!sha.empty()) Write(FormatRecord(ShortcutHashRecord{sha, path}), true);
}

bool RunJournal::BeforeSetup(const std::string& archive, int release) {
  last_recorded_.clear();
  if (!keeping() || !Begin()) return true;
  return Write(FormatRecord(SetupRecord{archive, std::to_string(release)}), true);
}

void RunJournal::NameDestination(const std::string& path) {
  if (keep_ <= 0 || broken_) return;
  for (const auto& named : destinations_) {
    if (windows_names::SameWindowsName(named, path)) return;
  }
  destinations_.push_back(path);
  // Before the journal begins, its first lines carry it.
  if (file_) Write(FormatRecord(DestinationRecord{path}), false);
}

void RunJournal::NotMade(const std::vector<std::string>& paths) {
  if (!file_ || broken_ || paths.empty()) return;
  // The order, for a kill anywhere, is told in run_journal.h.
  std::map<std::string, std::size_t> recorded;  // by the path as Windows compares names
  for (std::size_t i = 0; i < last_recorded_.size(); ++i) {
    recorded.emplace(windows_names::WindowsNameKey(last_recorded_[i].first), i);
  }
  std::string text;
  std::vector<std::pair<std::string, std::string>> going;  // path, kept file
  for (const auto& path : paths) {
    const auto found = recorded.find(windows_names::WindowsNameKey(path));
    if (found == recorded.end()) continue;
    const std::string& kept_name = last_recorded_[found->second].second;
    recorded.erase(found);  // one answer for each record
    const std::string kept = kept_name.empty() ? std::string() : KeptFolder() + "\\" + kept_name;
    if (!AsKept(path, kept)) continue;  // changed all the same: the undo needs its record
    text += FormatRecord(NotMadeRecord{path, kept_name});
    if (!kept.empty()) going.emplace_back(path, kept);
  }
  std::vector<std::pair<std::string, std::string>> unanswered;
  for (const auto& [key, i] : recorded) unanswered.push_back(std::move(last_recorded_[i]));
  last_recorded_ = std::move(unanswered);
  // On the disk before a kept file goes: no record on the disk ever names a
  // kept file that is gone.
  if (text.empty() || !Write(text, true)) return;
  for (const auto& [path, kept] : going) {
    const platform::Status removed = platform::RemoveFile(kept);
    report_->Log("ripristino: \"" + path + "\" non cambiato, copia conservata \"" + kept + "\" " +
                 (removed ? std::string("eliminata") : "lasciata (" + removed.reason() + ")"));
  }
}
