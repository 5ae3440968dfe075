// The central directory reader on mutated archives, against libzip's reading
// of the same bytes: where both take an archive they must tell of every
// entry alike (libzip reads the rare kinds of entries by number); the records
// lie in the directory, and once the layout is checked every entry's data
// lies before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/scratch.h"
#include "tests/shared/directory_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = fuzz::ScratchRoot() + "/directory.zip";
  fuzz::WriteHostFile(archive, data, size);
  auto readings = directory_agreement::Compare(archive);
  if (readings.ours && readings.libzip && !readings.differs.empty()) {
    std::fprintf(stderr, "readings differ: %s\n", readings.differs.c_str());
    __builtin_trap();
  }
  if (!readings.ours) return 0;
  auto& directory = readings.directory;
  // Every entry's record is found again in the directory, where it lies.
  formats::zip::CrcOverrides records;
  for (const auto& entry : directory.entries) records.push_back({entry.index, 0, 0});
  if (!formats::zip::FindRecordOffsets(archive, &records).empty()) __builtin_trap();
  for (const auto& record : records) {
    if (record.record_offset < directory.start || record.record_offset >= size) __builtin_trap();
  }
  // Once the layout is checked, every entry's data lies before the directory.
  if (!formats::zip::CheckLayout(archive, &directory).empty()) return 0;
  for (const auto& entry : directory.entries) {
    if (entry.data_offset > directory.start ||
        directory.start - entry.data_offset < entry.comp_size) {
      __builtin_trap();
    }
  }
  return 0;
}
