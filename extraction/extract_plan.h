// The plan of an extraction, made before anything is written: which entries
// are extracted and where (the tree of their paths, the twins that name one
// file in two spellings of case and which of them wins), the files a list
// allows, and the room they need. It looks at the destination only through
// the two questions a request answers, so that it is made the same way
// without a file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extraction/archive.h"
#include "formats/zip/zip_parts.h"

namespace extraction {

// The largest file that NTFS holds on the Windows the product runs on
// (256 TiB less 64 KiB): an entry that declares more cannot be written there,
// so no archive declares it honestly. The Linux program holds to the same
// bound, so that both refuse the same archives.
constexpr std::uint64_t kMostFileBytes = (std::uint64_t{1} << 48) - (std::uint64_t{64} << 10);

struct PlanRequest {
  std::string archive;      // named by the refusals that blame the archive
  std::string destination;  // as the caller gave it
  std::string mask;         // "*", or a pattern for the files' own names
  bool overwrite = false;   // existing files are replaced ("-o")
  const char* password = nullptr;
  // The files the archive must hold exactly, or nothing.
  const std::vector<ArchiveExtractor::ListedFile>* listed = nullptr;
  // The keys (windows_names::WindowsNameKey) of the only files written, or
  // nothing: every file. What is refused is refused as without it.
  const std::unordered_set<std::string>* wanted = nullptr;
  // Whether a file is at `path` already.
  std::function<bool(const std::string& path)> file_exists;
  // The bytes free where `base` is or would be made, when that can be told.
  // Asked only when some bytes are to be written.
  std::function<std::optional<std::uint64_t>(const std::string& base)> free_space;
};

struct ExtractionPlan {
  ExtractionPlan() = default;
  ExtractionPlan(const ExtractionPlan&) = delete;  // the lists point into `entries`
  ExtractionPlan& operator=(const ExtractionPlan&) = delete;

  // The components of an entry's path, spelled out again from its name when
  // they are needed rather than kept for each entry.
  static std::vector<std::string> PartsOf(const formats::zip::Entry& entry);
  // The path an entry is written to: its own, or its earlier twin's.
  std::string TargetOf(const formats::zip::Entry& entry) const;

  std::string base;  // the destination without trailing separators
  // The entries extracted, files and folders, in directory order.
  std::vector<formats::zip::Entry> entries;
  formats::zip::PathTree tree;
  // The path of the earlier twin, for the few entries that take it.
  std::unordered_map<zip_uint64_t, std::string> twin_targets;
  // The files that are new, those that replace existing ones, and those of
  // either that libzip reads rather than the bulk reader.
  std::vector<const formats::zip::Entry*> new_files, replacing, through_libzip;
  std::uint64_t total = 0;  // bytes of entry data read from the archive
};

// Makes the plan for `entries` (the directory's, its layout checked). False
// when the archive is refused or cannot go to the destination: `refusal`
// then says why, as ArchiveExtractor::last_error() tells it.
bool MakePlan(std::vector<formats::zip::Entry> entries, const PlanRequest& request,
              ExtractionPlan* plan, ArchiveExtractor::Error* refusal);

// A name in messages: quoted, cut after 200 bytes, and shown as
// module2::SafeText shows text from outside.
std::string Shown(const std::string& name);

}  // namespace extraction
