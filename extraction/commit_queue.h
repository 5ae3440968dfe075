// The commit of the files an extraction writes: each verified file is
// brought to the disk and renamed into place by a pool of flushing threads
// of its own, while the workers go on with the next entries. Where the host
// flushes a whole file system at once, finished files are gathered and
// committed together, a batch at a time, by one thread: one flush for many
// files. A scratch destination's files are renamed into place at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extraction/archive.h"
#include "formats/zip/zip_parts.h"
#include "platform/filesystem.h"
#include "platform/task_pool.h"

namespace extraction {

class CommitQueue {
 public:
  // What becomes of each file, told from whichever thread committed it.
  class Outcome {
   public:
    // The file of `entry` is in place.
    virtual void Placed(const formats::zip::Entry& entry) = 0;
    // The file at position `at` of its list could not be put in place.
    virtual void Failed(std::size_t at, const ArchiveExtractor::Error& error) = 0;

   protected:
    ~Outcome() = default;
  };

  CommitQueue(bool scratch, Outcome* outcome);
  // Waits for the files still being committed.
  ~CommitQueue();
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Begins the file that goes to `target`, to be committed here.
  std::unique_ptr<platform::AtomicWriter> BeginWrite(const std::string& target,
                                                     platform::Status* status);
  // Takes the verified file of `entry`, written by `writer` to `target`, at
  // position `at` of its list. False, with `error` set, only for a file
  // committed here that could not be.
  bool Add(std::shared_ptr<platform::AtomicWriter> writer, std::size_t at,
           const std::string& target, const formats::zip::Entry& entry,
           ArchiveExtractor::Error* error);
  // Sends the last files gathered and waits until every file is committed.
  void Finish();

 private:
  // A finished file waiting for its batch's commit.
  struct Finished {
    std::shared_ptr<platform::AtomicWriter> writer;
    std::size_t at;
    std::string target;
    const formats::zip::Entry* entry;
  };
  void CommitBatch(const std::vector<Finished>& files);
  // Hands the gathered files to the flushing thread.
  void SendBatch();

  Outcome* outcome_;
  // The files written to be on the disk, none for a scratch destination.
  const std::unique_ptr<platform::FlushGroup> group_;
  const bool together_;
  std::unique_ptr<platform::TaskPool> flusher_;  // none for a scratch destination
  std::mutex batch_lock_;
  std::vector<Finished> batch_;
  std::uint64_t batch_bytes_ = 0;
};

}  // namespace extraction
