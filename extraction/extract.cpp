// The extraction: every check that can refuse an archive is made before
// anything is written (extract_plan.cpp: names and their limits, the folders
// the paths need, the free space; directory.cpp: the layout of the data),
// then the entries are written by workers, which read each entry's data
// straight from the archive file at the offset the checked directory gives (a
// libzip handle only for the rare kinds it reads), and committed by a queue
// of their own (commit_queue.cpp). A failed extraction takes back the files
// and folders it made.
//
// Each file is streamed into a temporary name beside its target and renamed
// into place only after its data has been read completely and verified (CRC,
// AES authentication code, password), so no file is ever left half-written.
// Files that would replace existing ones are verified once beforehand, and
// written last: a broken archive never changes a file that was already in
// the destination, while extracting into an empty folder reads every entry
// only once.
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "extraction/archive.h"

#include "extraction/commit_queue.h"
#include "extraction/extract_plan.h"
#include "formats/zip/zip_parts.h"
#include "platform/filesystem.h"

namespace extraction {

using platform::AtomicWriter;
using platform::CreateFolder;
using platform::FileExists;
using platform::FolderExists;
using platform::FolderIsEmpty;
using platform::FreeSpace;
using platform::NativePath;
using platform::RemoveFile;
using platform::RemoveFolderTree;
using platform::Status;

namespace {

using namespace formats::zip;  // NOLINT: this file is the extraction those pieces make
using Error = ArchiveExtractor::Error;
using Hold = std::lock_guard<std::mutex>;

// Entries a worker takes at once: the traditional cipher's streams of that
// many, up to formats::zip::kPrepareAhead bytes, are decrypted together, a
// few lanes at a time, each lane taking the next stream when its own ends.
constexpr std::size_t kGroup = 16;

unsigned ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// Runs work(0) .. work(count - 1) at once, work(0) on the calling thread, and
// waits for them all. A thread that cannot be started leaves its share to the
// others, which take entries from a common queue.
void RunWorkers(unsigned count, const std::function<void(unsigned)>& work) {
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (auto& thread : threads) thread.join();
}

// The data of one entry, kept in memory up to a limit.
class MemorySink : public AtomicWriter {
 public:
  MemorySink(std::string* text, std::size_t limit) : text_(text), limit_(limit) {}
  Status Write(const void* data, std::size_t size) override {
    if (size > limit_ - text_->size()) return Status::Fail("troppo grande");
    text_->append(static_cast<const char*>(data), size);
    return Status::Ok();
  }
  void SetUnixMode(std::uint32_t) override {}
  Status Commit() override { return Status::Ok(); }

 private:
  std::string* text_;
  std::size_t limit_;
};

// An archive whose directory is read and whose layout is checked, before
// anything else of it is read.
struct CheckedArchive {
  // Held from its check to its last read: every read is of this one file,
  // whatever its name comes to mean meanwhile.
  std::unique_ptr<platform::HeldFile> held;
  std::string host;
  Directory directory;
};
// Empty text, or why the archive cannot be used.
std::string OpenChecked(const std::string& archive, CheckedArchive* checked) {
  if (NativePath(archive).empty()) return "percorso dell'archivio non raggiungibile";
  if (!FileExists(archive)) return "archivio non trovato";
  Status held;
  checked->held = platform::HoldForReading(archive, &held);
  if (!checked->held) return "archivio non leggibile: " + held.reason();
  checked->host = checked->held->native_path();
  // An entry is read where its record points, so an archive whose entries
  // overlap would expand the same bytes again and again.
  std::string reason = ReadDirectory(checked->host, &checked->directory);
  if (reason.empty()) reason = CheckLayout(checked->host, &checked->directory);
  return reason;
}

// The bytes free on the volume of `base`, or of its nearest folder that is
// there, when the host tells them.
std::optional<std::uint64_t> FreeBytesFor(const std::string& base) {
  std::string volume = base;
  while (!FolderExists(volume)) {
    const std::string parent = ParentOf(volume);
    if (parent.empty() || parent == volume) break;
    volume = parent;
  }
  std::uint64_t free_bytes = 0;
  if (!FreeSpace(volume, &free_bytes)) return std::nullopt;
  return free_bytes;
}

// The progress told to the caller: bytes of the entries' data consumed, of
// `total`, never going back.
class ProgressTeller {
 public:
  ProgressTeller(ArchiveExtractor::Progress progress, std::uint64_t total)
      : progress_(std::move(progress)), total_(total) {}
  void Add(std::uint64_t bytes) {
    if (!progress_) {
      done_.fetch_add(bytes);
      return;
    }
    // Counted and told under one lock, so that what is told never goes back.
    Hold hold(lock_);
    const std::uint64_t now = done_.fetch_add(bytes) + bytes;
    progress_(std::min(now, total_), total_);
  }

 private:
  const ArchiveExtractor::Progress progress_;
  const std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  std::mutex lock_;
};

// What a failed extraction takes back: the new files in place and the
// folders it made, newest first, so that the destination is as it was.
// Files that replaced others stay.
class Rollback {
 public:
  // Room for every new file of the plan at once: a list grown step by step
  // would, at each step, hold its old and its new room together.
  explicit Rollback(const ExtractionPlan& plan) { files_.reserve(plan.new_files.size()); }
  void FolderMade(const std::string& path) {
    Hold hold(lock_);
    folders_.push_back(path);
  }
  void FilePlaced(const Entry& file) {
    Hold hold(lock_);
    files_.push_back(&file);
  }
  void TakeBack(const ExtractionPlan& plan) {
    for (const Entry* file : files_) RemoveFile(plan.TargetOf(*file));
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      RemoveFolderTree(*folder);
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::string> folders_;  // in the order they were made
  std::vector<const Entry*> files_;   // new files in place
};

// The folders of the entries, made only when something goes into them, so
// that an archive that fails at its first file leaves nothing behind. Called
// by every worker.
class FolderMaker {
 public:
  FolderMaker(ExtractionPlan* plan, Rollback* rollback) : plan_(plan), rollback_(rollback) {}

  // The destination itself.
  bool MakeBase(Error* error) {
    Hold hold(lock_);
    return Ensure(plan_->base, error);
  }
  // The folders of an entry's path, through the tree of paths: a folder is
  // looked at once however many entries go into it, and the path of one is
  // only spelled out when it must be made.
  bool MakeFor(const Entry& entry, Error* error) {
    Hold hold(lock_);
    if (!Ensure(plan_->base, error)) return false;
    PathTree& tree = plan_->tree;
    const std::uint32_t folder = entry.node;
    std::uint32_t ready = folder;
    while (ready != 0 && !tree[ready].made) ready = tree[ready].parent;
    if (ready == folder) return true;
    const std::size_t depth = tree[folder].depth;
    const std::vector<std::string> parts = ExtractionPlan::PartsOf(entry);
    std::string path = JoinPath(plan_->base, parts, tree[ready].depth);
    for (std::size_t level = tree[ready].depth + 1; level <= depth; ++level) {
      if (path.back() != '\\' && path.back() != '/') path += '\\';
      path += parts[level - 1];
      if (!Make(path, error)) return false;
    }
    for (std::uint32_t node = folder; node != ready; node = tree[node].parent) {
      tree[node].made = true;
    }
    return true;
  }

 private:
  // Makes one folder unless it is there.
  bool Make(const std::string& path, Error* error) {
    if (FolderExists(path)) return true;
    if (FileExists(path)) {
      *error = Error{true, path, "esiste un file con lo stesso nome"};
      return false;
    }
    const Status created = CreateFolder(path);
    if (!created && !FolderExists(path)) {
      *error = Error{true, path, created.reason()};
      return false;
    }
    if (created) rollback_->FolderMade(path);
    return true;
  }
  // A folder of the destination's own path, with its missing parents.
  bool Ensure(const std::string& path, Error* error) {
    if (known_.count(path)) return true;
    if (!FolderExists(path)) {
      const std::string parent = ParentOf(path);
      if (parent == path) {
        *error = Error{true, path, "cartella non raggiungibile"};
        return false;
      }
      if (!parent.empty() && !FolderExists(parent) && !Ensure(parent, error)) return false;
      if (!Make(path, error)) return false;
    }
    known_.insert(path);
    return true;
  }

  ExtractionPlan* plan_;
  Rollback* rollback_;
  std::mutex lock_;
  std::set<std::string> known_;  // the destination and its parents
};

// What every pass of the workers over a list of entries reads with.
struct PassSetup {
  std::string archive;  // named by the archive's failures
  std::string host;
  const char* password;
  const CrcOverrides* missing_crcs;  // for the workers' own libzip handles
  unsigned workers;                  // at most
  bool scratch;                      // ArchiveExtractor::SetScratchDestination
};

// One pass of the workers over a list of entries: verifying them (reading
// without writing), or writing them into their files. Entries are handed out
// in order and stop being handed out past a failure; the failure kept is the
// first in the list's order, as a single worker would have met it.
class EntryPass final : public CommitQueue::Outcome {
 public:
  enum class Kind { kVerify, kWrite };
  EntryPass(const PassSetup& setup, const ExtractionPlan& plan, FolderMaker* folders,
            Rollback* rollback, ProgressTeller* progress)
      : setup_(setup), plan_(plan), folders_(folders), rollback_(rollback), progress_(progress) {}

  // False, with `error` set to the first failure, when an entry failed.
  bool Run(const std::vector<const Entry*>& list, Kind kind, Error* error) {
    failed_at_ = SIZE_MAX;
    if (list.empty()) return true;
    std::optional<CommitQueue> queue;
    if (kind == Kind::kWrite) queue.emplace(setup_.scratch, this);
    std::atomic<std::size_t> next{0};
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, setup_.workers), list.size()));
    RunWorkers(workers, [&](unsigned) { Work(list, queue ? &*queue : nullptr, &next); });
    if (queue) queue->Finish();
    if (failed_at_ == SIZE_MAX) return true;
    *error = failure_;
    return false;
  }

  void Placed(const Entry& entry) override { rollback_->FilePlaced(entry); }
  void Failed(std::size_t at, const Error& error) override {
    Hold hold(lock_);
    if (at < failed_at_) {
      failed_at_ = at;
      failure_ = error;
    }
  }

 private:
  // One worker, with its own handles on the archive, until the list is done
  // or failed before the entries left. Writes through `queue`, or only
  // verifies without one.
  void Work(const std::vector<const Entry*>& list, CommitQueue* queue,
            std::atomic<std::size_t>* next) {
    Reader reader;
    reader.password = setup_.password;
    // Only what is written is told as progress.
    if (queue && progress_) reader.on_raw = [this](std::uint64_t bytes) { progress_->Add(bytes); };
    OpenSource file;
    ZipArchive own;  // only for the entries libzip reads
    for (;;) {
      // A few entries at a time, whose data the reader may decrypt together.
      const std::size_t first = next->fetch_add(kGroup);
      if (first >= list.size()) return;
      const std::size_t end = std::min(first + kGroup, list.size());
      if (!file) {
        file = OpenFile(setup_.host);
        reader.file = file.get();
      }
      std::size_t prepared_to = first;  // the entries Prepare() went through
      for (std::size_t at = first; at < end; ++at) {
        {
          Hold hold(lock_);
          if (at > failed_at_) return;
        }
        if (at == prepared_to) {
          prepared_to =
              at + reader.Prepare(std::span<const Entry* const>(list).subspan(at, end - at));
        }
        Error error;
        bool ok = true;
        if (!file) {
          error = Error{false, setup_.archive, "archivio non leggibile"};
          ok = false;
        }
        if (ok && !own && !list[at]->bulk) {
          std::string why;
          own = OpenArchive(setup_.host, *setup_.missing_crcs, &why);
          if (!own) {
            error = Error{false, setup_.archive, why};
            ok = false;
          }
        }
        if (ok) {
          // What libzip reads was verified before the passes began.
          const bool verified = !queue && !list[at]->bulk;
          ok = verified || ReadOne(reader, own.get(), *list[at], at, queue, &error);
        }
        if (!ok) Failed(at, error);
      }
    }
  }

  // Reads one entry, into its file when there is a queue, through the bulk
  // reader or libzip.
  bool ReadOne(Reader& reader, zip_t* zip, const Entry& entry, std::size_t at, CommitQueue* queue,
               Error* error) {
    std::shared_ptr<AtomicWriter> writer;
    SinkMaker sink;
    const std::string target = queue ? plan_.TargetOf(entry) : std::string();
    if (queue) {
      sink = [&]() -> AtomicWriter* {
        if (!folders_->MakeFor(entry, error)) return nullptr;
        Status status;
        writer = queue->BeginWrite(target, &status);
        if (!writer) *error = Error{true, target, status.reason()};
        return writer.get();
      };
    }
    ReadResult read;
    if (entry.bulk) {
      read = reader.Read(entry, sink);
    } else {
      std::vector<char> buffer(kBufferSize);
      read = ReadEntry(zip, entry.index, 0, setup_.password, buffer, sink);
      if (queue && reader.on_raw) reader.on_raw(entry.comp_size);
    }
    if (read.sink_failed) return false;  // `error` says why
    if (!read.write_error.empty()) {
      *error = Error{true, target, read.write_error};
      return false;
    }
    if (!read.ok) {
      *error =
          Error{false, setup_.archive, DataErrorReason(read.code, entry.name, entry.encryption)};
      return false;
    }
    if (!queue) return true;
    writer->SetUnixMode(entry.mode());
    // Verified: the file is committed while this worker goes on.
    return queue->Add(std::move(writer), at, target, entry, error);
  }

  const PassSetup& setup_;
  const ExtractionPlan& plan_;
  FolderMaker* folders_;
  Rollback* rollback_;
  ProgressTeller* progress_;
  std::mutex lock_;
  std::size_t failed_at_ = SIZE_MAX;  // position of the failure kept, within its pass
  Error failure_;
};

// The folders that entries name, once every file is in place.
bool MakeFolderEntries(const ExtractionPlan& plan, FolderMaker* folders, Error* error) {
  for (const Entry& entry : plan.entries) {
    if (entry.folder && !folders->MakeFor(entry, error)) return false;
  }
  return true;
}

}  // namespace

bool ArchiveExtractor::ReadTopFile(const std::string& archive, const std::string& name,
                                   std::size_t limit, std::string* text) {
  last_error_ = Error{};
  text->clear();
  auto failure = [&](const std::string& reason) {
    last_error_ = Error{false, archive, reason};
    return false;
  };
  CheckedArchive checked;
  const std::string reason = OpenChecked(archive, &checked);
  if (!reason.empty()) return failure(reason);
  // The first entry of that name, as libzip finds one.
  const std::vector<Entry>& entries = checked.directory.entries;
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&name](const Entry& entry) { return entry.name == name; });
  if (found == entries.end()) {
    failure("voce " + Shown(name) + " assente");
    last_error_.missing = true;
    return false;
  }
  const Entry& entry = *found;
  if (entry.size > limit) return failure("voce " + Shown(name) + " troppo grande");
  const char* password = password_.empty() ? nullptr : password_.c_str();
  MemorySink sink(text, limit);
  const SinkMaker make_sink = [&sink]() -> AtomicWriter* { return &sink; };
  ReadResult read;
  if (ReadsInBulk(entry, password)) {
    const OpenSource file = OpenFile(checked.host);
    if (!file) return failure("archivio non leggibile");
    Reader reader;
    reader.file = file.get();
    reader.password = password;
    read = reader.Read(entry, make_sink);
  } else {
    std::string reason;
    const ZipArchive zip = OpenArchive(checked.host, {}, &reason);
    if (!zip) return failure(reason);
    reason = SameEntryThroughLibzip(zip.get(), entry);
    if (!reason.empty()) return failure(reason);
    std::vector<char> buffer(kBufferSize);
    read = ReadEntry(zip.get(), entry.index, 0, password, buffer, make_sink);
  }
  if (!read.write_error.empty()) return failure("voce " + Shown(name) + " " + read.write_error);
  if (!read.ok) return failure(DataErrorReason(read.code, entry.name, entry.encryption));
  return true;
}

bool ArchiveExtractor::ReadDirectoryFiles(
    const std::string& archive, const std::function<void(const DirectoryFile& file)>& each) {
  last_error_ = Error{};
  CheckedArchive checked;
  const std::string reason = OpenChecked(archive, &checked);
  if (!reason.empty()) {
    last_error_ = Error{false, archive, reason};
    return false;
  }
  for (const Entry& entry : checked.directory.entries) {
    if (entry.link || entry.name.empty() || entry.name.back() == '/') continue;
    DirectoryFile file{entry.name, entry.size, std::nullopt};
    if (entry.crc_valid && !IsAes(entry.encryption)) file.crc = entry.crc;
    each(file);
  }
  return true;
}

bool ArchiveExtractor::Extract(const std::string& archive, const std::string& mask,
                               const std::string& destination, const std::string& options) {
  last_error_ = Error{};
  // The directory read on its own, once: every entry's data must lie where
  // the directory says, agree with it, and share no byte with another's.
  CheckedArchive checked;
  std::string reason = OpenChecked(archive, &checked);
  if (!reason.empty()) {
    last_error_ = Error{false, archive, reason};
    return false;
  }
  const char* password = password_.empty() ? nullptr : password_.c_str();

  // The plan, before anything is written. A destination that is not there
  // yet, or holds nothing (a package's own fresh folder), holds no file:
  // nothing to look for.
  const std::string base = StripTrailingSeparators(destination);
  const bool base_exists = !base.empty() && FolderExists(base) && !FolderIsEmpty(base);
  PlanRequest request;
  request.archive = archive;
  request.destination = destination;
  request.mask = mask;
  request.overwrite = WantsOverwrite(options);
  request.password = password;
  request.listed = listed_ ? &*listed_ : nullptr;
  request.wanted = wanted_ ? &*wanted_ : nullptr;
  request.file_exists = [base_exists](const std::string& path) {
    return base_exists && FileExists(path);
  };
  request.free_space = FreeBytesFor;
  ExtractionPlan plan;
  // The entries are filtered and compacted in place as they are checked:
  // the directory's own list is the only one kept.
  std::vector<Entry> entries = std::move(checked.directory.entries);
  checked.directory.stored_names = {};  // its names stay, held for the entries
  if (!MakePlan(std::move(entries), request, &plan, &last_error_)) return false;

  // What libzip reads is verified the way libzip needs, on this thread;
  // libzip is not opened for an archive whose entries it does not read.
  ZipArchive zip;
  CrcOverrides missing_crcs;
  if (!plan.through_libzip.empty()) {
    std::vector<char> buffer(kBufferSize);
    reason = VerifyThroughLibzip(checked.host, plan.through_libzip, password, buffer, &zip,
                                 &missing_crcs);
    if (!reason.empty()) {
      last_error_ = Error{false, archive, reason};
      return false;
    }
  }

  Rollback rollback(plan);
  FolderMaker folders(&plan, &rollback);
  ProgressTeller progress(progress_, plan.total);
  const PassSetup setup{
      archive, checked.host, password, &missing_crcs, workers_ > 0 ? workers_ : ProcessorCount(),
      scratch_};
  EntryPass pass(setup, plan, &folders, &rollback, &progress);
  // Files that replace existing ones are verified before anything is
  // written. Then the new files, then folder entries; until those are all
  // in place no existing file is touched, and a failure takes back what was
  // made. Past that point only a file that cannot be written in place
  // fails, and the files already replaced stay replaced.
  if (!pass.Run(plan.replacing, EntryPass::Kind::kVerify, &last_error_) ||
      !pass.Run(plan.new_files, EntryPass::Kind::kWrite, &last_error_) ||
      !MakeFolderEntries(plan, &folders, &last_error_)) {
    rollback.TakeBack(plan);
    return false;
  }
  if (!pass.Run(plan.replacing, EntryPass::Kind::kWrite, &last_error_)) return false;
  if (!folders.MakeBase(&last_error_)) {  // an archive without entries
    rollback.TakeBack(plan);
    return false;
  }
  return true;
}

}  // namespace extraction
