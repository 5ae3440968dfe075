// The extraction: every check that can refuse an archive is made before
// anything is written (names and their limits, the layout of the data, the
// folders the paths need, the free space), then the entries are written by
// workers, which read each entry's data straight from the archive file at the
// offset the checked directory gives (a libzip handle only for the rare kinds
// it reads), and flushed by a pool of their own. A failed extraction takes back the files and
// folders it made.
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
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/archive.h"

#include "common/windows_names.h"
#include "platform/archive/zip_parts.h"
#include "platform/filesystem.h"
#include "platform/task_pool.h"

namespace platform {
namespace {

using namespace zip;  // NOLINT: this file is the extraction those pieces make

// Files being flushed to the disk at once, and finished files waiting for
// their turn: flushing waits on the disk, not on the processors.
constexpr unsigned kFlushThreads = 8;
constexpr std::size_t kFlushBacklog = 16;
// Where the host flushes a whole file system at once, finished files are
// gathered and committed together, a batch at a time, by one thread: one
// flush for many files, while the workers go on. Each file is open until
// its batch is committed: at most three batches are (gathering, queued,
// committing).
constexpr std::size_t kBatchFiles = 128;
// Entries a worker takes at once: the traditional cipher's streams of that
// many are decrypted together.
constexpr std::size_t kGroup = 4;
constexpr std::uint64_t kBatchBytes = 64ull << 20;

using Lock = std::mutex;
using Hold = std::lock_guard<std::mutex>;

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

// Bytes with a dot every three digits, as Italian writes them.
std::string Bytes(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return text + " byte";
}

// A name in messages: quoted, and cut after 200 bytes.
std::string Shown(const std::string& name) {
  constexpr std::size_t kShownBytes = 200;
  std::size_t cut = std::min(name.size(), kShownBytes);
  while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string shown(1, '"');
  shown.append(name, 0, cut);
  shown += cut < name.size() ? "...\"" : "\"";
  return shown;
}

// Why the entries are not exactly the files listed, or empty text.
// `superseded` marks the entries that a later one named again.
std::string UnlistedReason(const std::vector<ArchiveExtractor::ListedFile>& listed,
                           const std::vector<Entry>& entries, const std::vector<bool>& superseded) {
  struct Wanted {
    std::uint64_t size;
    bool seen = false;
  };
  std::unordered_map<std::string, Wanted> wanted;
  for (const auto& file : listed) {
    wanted.emplace(windows_names::WindowsNameKey(file.name), Wanted{file.size});
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.link) return "voce non ammessa: " + Shown(entry.name);
    if (entry.folder) continue;
    if (superseded[i]) return "voce ripetuta: " + Shown(entry.name);
    const auto it = wanted.find(windows_names::WindowsNameKey(entry.name));
    if (it == wanted.end()) return "voce non elencata nella firma: " + Shown(entry.name);
    if (it->second.seen) return "voce ripetuta: " + Shown(entry.name);
    it->second.seen = true;
    if (entry.size != it->second.size) return "voce modificata: " + Shown(entry.name);
  }
  for (const auto& file : listed) {
    if (!wanted[windows_names::WindowsNameKey(file.name)].seen)
      return "voce mancante: " + Shown(file.name);
  }
  return std::string();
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
  std::string host;
  Directory directory;
};
// Empty text, or why the archive cannot be used.
std::string OpenChecked(const std::string& archive, CheckedArchive* checked) {
  checked->host = NativePath(archive);
  if (checked->host.empty()) return "percorso dell'archivio non raggiungibile";
  if (!FileExists(archive)) return "archivio non trovato";
  // An entry is read where its record points, so an archive whose entries
  // overlap would expand the same bytes again and again.
  std::string reason = ReadDirectory(checked->host, &checked->directory);
  if (reason.empty()) reason = CheckLayout(checked->host, &checked->directory);
  return reason;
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

bool ArchiveExtractor::Extract(const std::string& archive, const std::string& mask,
                               const std::string& destination, const std::string& options) {
  last_error_ = Error{};
  auto archive_failure = [&](const std::string& reason) {
    last_error_ = Error{false, archive, reason};
    return false;
  };
  auto write_failure = [&](const std::string& path, const std::string& reason) {
    last_error_ = Error{true, path, reason};
    return false;
  };

  // The directory read on its own, once: every entry's data must lie where
  // the directory says, agree with it, and share no byte with another's.
  CheckedArchive checked;
  std::string reason = OpenChecked(archive, &checked);
  if (!reason.empty()) return archive_failure(reason);
  const std::string& host = checked.host;
  // The entries, filtered and compacted in place as they are checked: the
  // directory's own list is the only one kept.
  std::vector<Entry> entries = std::move(checked.directory.entries);
  checked.directory = Directory();
  const std::string base = StripTrailingSeparators(destination);
  if (base.empty()) return write_failure(destination, "cartella di destinazione vuota");
  const bool overwrite = WantsOverwrite(options);
  const char* password = password_.empty() ? nullptr : password_.c_str();

  // A destination that is not there yet holds no file: nothing to look for.
  const bool base_exists = FolderExists(base);
  // An entry's components and a file's path, spelled out again when they
  // are needed rather than kept for each entry: the name gives them.
  auto parts_of = [](const Entry& entry) {
    std::vector<std::string> parts;
    bool folder = false;
    SplitEntryName(entry.name, &parts, &folder);
    return parts;
  };
  // The path of the earlier twin, for the few entries that take it.
  std::unordered_map<zip_uint64_t, std::string> twin_targets;
  auto target_of = [&base, &parts_of, &twin_targets](const Entry& entry) {
    if (!twin_targets.empty()) {
      const auto twin = twin_targets.find(entry.index);
      if (twin != twin_targets.end()) return twin->second;
    }
    const std::vector<std::string> parts = parts_of(entry);
    return JoinPath(base, parts, parts.size());
  };
  // Every name is checked before anything is read or written.
  PathTree tree;
  std::size_t name_bytes = 0;
  for (const Entry& entry : entries) name_bytes += entry.name.size();
  tree.Reserve(entries.size(), name_bytes);
  std::vector<bool> superseded;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    std::vector<std::string> parts;  // split again from the name when needed later
    bool folder = false;
    std::string refused = SplitEntryName(entry.name, &parts, &folder);
    entry.folder = folder;
    if (refused.empty()) refused = PathLimitReason(base, parts, entry.folder);
    if (!refused.empty()) {
      return archive_failure("nome di voce non sicuro: " + Shown(entry.name) + " (" + refused +
                             ")");
    }
    if (entry.folder ? !MatchesEverything(mask)
                     : !WildcardMatch(MatchesEverything(mask) ? "*" : mask, parts.back())) {
      continue;
    }
    if (!entry.folder) {
      entry.replaces = base_exists && FileExists(JoinPath(base, parts, parts.size()));
      if (entry.replaces && !overwrite) continue;  // kept as it is
    }
    // Its place among the paths. Entries that name one file in two
    // spellings (of case, or of trailing dots and spaces): on Windows the
    // later one is written over the earlier under the earlier's name.
    // Workers would race for it, so only the later is extracted, under that
    // name.
    const std::uint32_t node = tree.Add(parts);
    entry.node = node;
    if (entry.folder) {
      tree[node].folder_entry = true;
    } else {
      const std::int32_t earlier = tree[node].file_entry;
      if (earlier >= 0) {
        const Entry& first = entries[static_cast<std::size_t>(earlier)];
        twin_targets[entry.index] = target_of(first);
        entry.replaces = first.replaces;
        superseded[static_cast<std::size_t>(earlier)] = true;
      }
      tree[node].file_entry = static_cast<std::int32_t>(kept);
    }
    if (kept != i) entries[kept] = std::move(entry);
    ++kept;
    superseded.push_back(false);
  }
  entries.resize(kept);
  entries.shrink_to_fit();
  // Only the files listed, when there is a list: checked before the
  // folders, so that what the list refuses is told as such.
  if (listed_) {
    const std::string unlisted = UnlistedReason(*listed_, entries, superseded);
    if (!unlisted.empty()) {
      last_error_ = Error{false, archive, unlisted};
      last_error_.unlisted = true;
      return false;
    }
  }
  // A file whose path another entry needs as a folder: the workers would race
  // for the name, so the clash is told here, before anything is written.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].folder || superseded[i]) continue;
    const PathTree::Node& node = tree[entries[i].node];
    if (node.children > 0 || node.folder_entry) {
      return write_failure(target_of(entries[i]), "esiste un file con lo stesso nome");
    }
  }
  {
    std::size_t left = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (superseded[i]) continue;
      if (left != i) entries[left] = std::move(entries[i]);
      ++left;
    }
    entries.resize(left);
  }

  std::vector<const Entry*> new_files, replacing, through_libzip;
  std::uint64_t total = 0, needed = 0;
  for (Entry& entry : entries) {
    if (entry.folder) continue;
    entry.bulk = ReadsInBulk(entry, password);
    if (!entry.bulk) through_libzip.push_back(&entry);
    (entry.replaces ? replacing : new_files).push_back(&entry);
    total += entry.comp_size;
    needed += entry.size;
  }

  // The sizes the directory declares (no entry writes more) must fit in what
  // the destination's volume has free, before the first byte is written.
  std::string volume = base;  // the nearest folder there is
  while (!FolderExists(volume)) {
    const std::string parent = ParentOf(volume);
    if (parent.empty() || parent == volume) break;
    volume = parent;
  }
  std::uint64_t free_bytes = 0;
  if (needed > 0 && FreeSpace(volume, &free_bytes) && needed > free_bytes) {
    return write_failure(base, "spazio su disco insufficiente: servono " + Bytes(needed) +
                                   ", liberi " + Bytes(free_bytes));
  }

  // What libzip reads is verified the way libzip needs, on this thread;
  // libzip is not opened for an archive whose entries it does not read.
  ZipArchive zip;
  CrcOverrides missing_crcs;
  if (!through_libzip.empty()) {
    std::vector<char> buffer(kBufferSize);
    reason = VerifyThroughLibzip(host, through_libzip, password, buffer, &zip, &missing_crcs);
    if (!reason.empty()) return archive_failure(reason);
  }

  // Shared by the workers: the folders made so far, what this extraction
  // made (to take back if it fails), the first failure, and the progress.
  Lock lock;
  std::set<std::string> known_folders;    // the destination and its parents
  std::vector<std::string> made_folders;  // in the order they were made
  std::vector<const Entry*> made_files;   // new files in place
  std::size_t failed_at = SIZE_MAX;       // position of the failure kept, within its phase
  Error failure;
  std::atomic<std::uint64_t> done{0};
  const Progress progress = progress_;
  Lock progress_lock;
  auto report = [&](std::uint64_t bytes) {
    if (!progress) {
      done.fetch_add(bytes);
      return;
    }
    // Counted and told under one lock, so that what is told never goes back.
    Hold hold(progress_lock);
    const std::uint64_t now = done.fetch_add(bytes) + bytes;
    progress(std::min(now, total), total);
  };

  // Makes one folder unless it is there. Called under `lock`.
  auto make_folder = [&](const std::string& path, Error* error) {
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
    if (created) made_folders.push_back(path);
    return true;
  };
  // Folders are made only when something goes into them, so that an archive
  // that fails at its first file leaves nothing behind. Called under `lock`.
  auto ensure_folder = [&](const std::string& path, Error* error, auto&& self) -> bool {
    if (known_folders.count(path)) return true;
    if (!FolderExists(path)) {
      const std::string parent = ParentOf(path);
      if (parent == path) {
        *error = Error{true, path, "cartella non raggiungibile"};
        return false;
      }
      if (!parent.empty() && !FolderExists(parent) && !self(parent, error, self)) return false;
      if (!make_folder(path, error)) return false;
    }
    known_folders.insert(path);
    return true;
  };
  auto ensure_base = [&](Error* error) {
    Hold hold(lock);
    return ensure_folder(base, error, ensure_folder);
  };
  // The folders of an entry's path, through the tree of paths: a folder is
  // looked at once however many entries go into it, and the path of one is
  // only spelled out when it must be made.
  auto ensure_folders = [&](const Entry& entry, Error* error) {
    Hold hold(lock);
    if (!ensure_folder(base, error, ensure_folder)) return false;
    const std::uint32_t folder = entry.folder ? entry.node : tree[entry.node].parent;
    std::uint32_t ready = folder;
    while (ready != 0 && !tree[ready].made) ready = tree[ready].parent;
    if (ready == folder) return true;
    const std::size_t depth = tree[folder].depth;
    const std::vector<std::string> parts = parts_of(entry);
    std::string path = JoinPath(base, parts, tree[ready].depth);
    for (std::size_t level = tree[ready].depth + 1; level <= depth; ++level) {
      if (path.back() != '\\' && path.back() != '/') path += '\\';
      path += parts[level - 1];
      if (!make_folder(path, error)) return false;
    }
    for (std::uint32_t node = folder; node != ready; node = tree[node].parent) {
      tree[node].made = true;
    }
    return true;
  };
  // Takes back the new files and the folders made, newest first: the
  // destination is as it was. Files that replaced others stay.
  auto take_back = [&]() {
    for (const Entry* file : made_files) RemoveFile(target_of(*file));
    for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder) {
      RemoveFolderTree(*folder);
    }
  };

  // Runs `job` on every entry of `list` with up to as many workers as the
  // processors, each with its own handle on the archive. Entries are handed
  // out in order and stop being handed out past a failure; the failure kept
  // is the first in the list's order, as a single worker would have met it.
  const unsigned wanted = workers_ > 0 ? workers_ : ProcessorCount();
  auto record_failure = [&](std::size_t at, const Error& error) {
    Hold hold(lock);
    if (at < failed_at) {
      failed_at = at;
      failure = error;
    }
  };
  std::unique_ptr<TaskPool> flusher;
  // Finished files waiting for their batch's commit, when files are
  // committed together.
  struct Finished {
    std::shared_ptr<AtomicWriter> writer;
    std::size_t at;
    std::string target;
    const Entry* entry;
  };
  const bool together = CommitsTogether();
  Lock batch_lock;
  std::vector<Finished> batch;
  std::uint64_t batch_bytes = 0;
  auto commit_batch = [&](std::vector<Finished> files) {
    std::vector<AtomicWriter*> writers;
    for (const Finished& file : files) writers.push_back(file.writer.get());
    const std::vector<Status> committed = CommitTogether(writers);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!committed[i]) {
        record_failure(files[i].at, Error{true, files[i].target, committed[i].reason()});
      } else if (!files[i].entry->replaces) {
        Hold hold(lock);
        made_files.push_back(files[i].entry);
      }
    }
  };
  // Hands the gathered files to the flushing thread (never under `lock`:
  // the commit takes it).
  auto send_batch = [&]() {
    std::vector<Finished> files;
    {
      Hold hold(batch_lock);
      files.swap(batch);
      batch_bytes = 0;
    }
    if (files.empty()) return;
    auto shared = std::make_shared<std::vector<Finished>>(std::move(files));
    flusher->Submit([&commit_batch, shared] { commit_batch(std::move(*shared)); });
  };
  auto run = [&](const std::vector<const Entry*>& list,
                 const std::function<bool(Reader&, zip_t*, const Entry&, std::size_t, Error*)>& job,
                 bool writes) {
    failed_at = SIZE_MAX;
    if (list.empty()) return true;
    if (writes && !scratch_) {
      flusher = together ? std::make_unique<TaskPool>(1, 1)
                         : std::make_unique<TaskPool>(kFlushThreads, kFlushBacklog);
    }
    std::atomic<std::size_t> next{0};
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, wanted), list.size()));
    RunWorkers(workers, [&](unsigned) {
      Reader reader;
      reader.password = password;
      reader.on_raw = report;
      OpenSource file;
      ZipArchive own;  // only for the entries libzip reads
      for (;;) {
        // A few entries at a time, whose data the reader may decrypt together.
        const std::size_t first = next.fetch_add(kGroup);
        if (first >= list.size()) return;
        const std::size_t end = std::min(first + kGroup, list.size());
        if (!file) {
          file = OpenFile(host);
          reader.file = file.get();
        }
        reader.Prepare(std::span<const Entry* const>(list).subspan(first, end - first));
        for (std::size_t at = first; at < end; ++at) {
          {
            Hold hold(lock);
            if (at > failed_at) return;
          }
          Error error;
          bool ok = true;
          if (!file) {
            error = Error{false, archive, "archivio non leggibile"};
            ok = false;
          }
          if (ok && !own && !list[at]->bulk) {
            std::string why;
            own = OpenArchive(host, missing_crcs, &why);
            if (!own) {
              error = Error{false, archive, why};
              ok = false;
            }
          }
          if (ok) ok = job(reader, own.get(), *list[at], at, &error);
          if (!ok) record_failure(at, error);
        }
      }
    });
    if (flusher && together) send_batch();  // the last files gathered
    flusher.reset();                        // waits for the last flushes
    if (failed_at == SIZE_MAX) return true;
    last_error_ = failure;
    return false;
  };

  // Reads one entry, into its file when `write`, through the bulk reader or
  // libzip.
  auto read_entry = [&](Reader& reader, zip_t* zip, const Entry& entry, std::size_t at, bool write,
                        Error* error) {
    std::shared_ptr<AtomicWriter> writer;
    SinkMaker sink;
    const std::string target = write ? target_of(entry) : std::string();
    if (write) {
      sink = [&]() -> AtomicWriter* {
        if (!ensure_folders(entry, error)) return nullptr;
        Status status;
        writer = BeginAtomicWrite(target, &status,
                                  scratch_ ? Durability::kScratch : Durability::kOnDisk);
        if (!writer) *error = Error{true, target, status.reason()};
        return writer.get();
      };
    }
    ReadResult read;
    if (entry.bulk) {
      read = reader.Read(entry, sink);
    } else {
      std::vector<char> buffer(kBufferSize);
      read = ReadEntry(zip, entry.index, 0, password, buffer, sink);
      if (write && reader.on_raw) reader.on_raw(entry.comp_size);
    }
    if (read.sink_failed) return false;  // `error` says why
    if (!read.write_error.empty()) {
      *error = Error{true, target, read.write_error};
      return false;
    }
    if (!read.ok) {
      *error = Error{false, archive, DataErrorReason(read.code, entry.name, entry.encryption)};
      return false;
    }
    if (!write) return true;
    writer->SetUnixMode(entry.mode);
    auto made = [&lock, &made_files](const Entry* file) {
      Hold hold(lock);
      made_files.push_back(file);
    };
    if (!flusher) {  // a scratch file: the rename is all there is to wait for
      const Status committed = writer->Commit();
      if (!committed) *error = Error{true, target, committed.reason()};
      if (committed && !entry.replaces) made(&entry);
      return committed.ok();
    }
    // Verified: the file is flushed to the disk and renamed into place by
    // the flushing threads, while this worker goes on with the next entry.
    if (together) {
      bool full;
      {
        Hold hold(batch_lock);
        batch.push_back(Finished{writer, at, target, &entry});
        batch_bytes += entry.size;
        full = batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes;
      }
      if (full) send_batch();
      return true;
    }
    flusher->Submit([&record_failure, made, writer, at, target, file = &entry] {
      const Status committed = writer->Commit();
      if (!committed) record_failure(at, Error{true, target, committed.reason()});
      if (committed && !file->replaces) made(file);
    });
    return true;
  };
  auto verify = [&](Reader& reader, zip_t* zip, const Entry& entry, std::size_t at, Error* error) {
    if (!entry.bulk) return true;  // verified above
    auto on_raw = std::move(reader.on_raw);
    reader.on_raw = nullptr;
    const bool ok = read_entry(reader, zip, entry, at, false, error);
    reader.on_raw = std::move(on_raw);
    return ok;
  };
  auto write = [&](Reader& reader, zip_t* zip, const Entry& entry, std::size_t at, Error* error) {
    return read_entry(reader, zip, entry, at, true, error);
  };

  // Files that replace existing ones are verified before anything is
  // written. Then the new files, then folder entries; until those are all
  // in place no existing file is touched, and a failure takes back what was
  // made. Past that point only a file that cannot be written in place
  // fails, and the files already replaced stay replaced.
  auto taken_back = [&]() {
    take_back();
    return false;
  };
  if (!run(replacing, verify, false)) return taken_back();
  if (!run(new_files, write, true)) return taken_back();
  for (const Entry& entry : entries) {
    Error error;
    if (entry.folder && !ensure_folders(entry, &error)) {
      last_error_ = error;
      return taken_back();
    }
  }
  if (!run(replacing, write, true)) return false;
  Error error;
  if (!ensure_base(&error)) {  // an archive without entries
    last_error_ = error;
    return taken_back();
  }
  return true;
}

}  // namespace platform
