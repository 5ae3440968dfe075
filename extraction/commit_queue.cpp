// The commit of an extraction's files (commit_queue.h).
#include "extraction/commit_queue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace extraction {

using formats::zip::Entry;
using platform::AtomicWriter;
using platform::Durability;
using platform::NewFlushGroup;
using platform::Status;
using platform::TaskPool;

namespace {

// Files being flushed to the disk at once, and finished files waiting for
// their turn: flushing waits on the disk, not on the processors.
constexpr unsigned kFlushThreads = 8;
constexpr std::size_t kFlushBacklog = 16;
// The files and bytes of a batch, when files are committed together. Each
// file is open until its batch is committed: at most three batches are
// (gathering, queued, committing).
constexpr std::size_t kBatchFiles = 128;
constexpr std::uint64_t kBatchBytes = 64ull << 20;

}  // namespace

CommitQueue::CommitQueue(bool scratch, Outcome* outcome)
    : outcome_(outcome),
      group_(scratch ? nullptr : NewFlushGroup()),
      together_(group_ && group_->CommitsTogether()) {
  if (scratch) return;  // the rename is all there is to wait for
  flusher_ = together_ ? std::make_unique<TaskPool>(1, 1)
                       : std::make_unique<TaskPool>(kFlushThreads, kFlushBacklog);
}

CommitQueue::~CommitQueue() { Finish(); }

void CommitQueue::Finish() {
  if (flusher_ && together_) SendBatch();  // the last files gathered
  flusher_.reset();                        // waits for the last flushes
}

std::unique_ptr<AtomicWriter> CommitQueue::BeginWrite(const std::string& target, Status* status) {
  return group_ ? group_->BeginWrite(target, status)
                : BeginAtomicWrite(target, status, Durability::kScratch);
}

bool CommitQueue::Add(std::shared_ptr<AtomicWriter> writer, std::size_t at,
                      const std::string& target, const Entry& entry,
                      ArchiveExtractor::Error* error) {
  if (!flusher_) {  // a scratch file
    const Status committed = writer->Commit();
    if (!committed) *error = ArchiveExtractor::Error{true, target, committed.reason()};
    if (committed && !entry.replaces) outcome_->Placed(entry);
    return committed.ok();
  }
  if (together_) {
    bool full;
    {
      std::lock_guard<std::mutex> hold(batch_lock_);
      batch_.push_back(Finished{std::move(writer), at, target, &entry});
      batch_bytes_ += entry.size;
      full = batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes;
    }
    if (full) SendBatch();
    return true;
  }
  flusher_->Submit([outcome = outcome_, writer = std::move(writer), at, target, file = &entry] {
    const Status committed = writer->Commit();
    if (!committed) outcome->Failed(at, ArchiveExtractor::Error{true, target, committed.reason()});
    if (committed && !file->replaces) outcome->Placed(*file);
  });
  return true;
}

void CommitQueue::CommitBatch(const std::vector<Finished>& files) {
  std::vector<AtomicWriter*> writers;
  for (const Finished& file : files) writers.push_back(file.writer.get());
  const std::vector<Status> committed = group_->Commit(writers);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!committed[i]) {
      outcome_->Failed(files[i].at,
                       ArchiveExtractor::Error{true, files[i].target, committed[i].reason()});
    } else if (!files[i].entry->replaces) {
      outcome_->Placed(*files[i].entry);
    }
  }
}

void CommitQueue::SendBatch() {
  std::vector<Finished> files;
  {
    std::lock_guard<std::mutex> hold(batch_lock_);
    files.swap(batch_);
    batch_bytes_ = 0;
  }
  if (files.empty()) return;
  auto shared = std::make_shared<std::vector<Finished>>(std::move(files));
  flusher_->Submit([this, shared] {
    CommitBatch(*shared);
    shared->clear();  // the files closed once their batch is committed
  });
}

}  // namespace extraction
