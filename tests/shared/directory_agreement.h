// Our reading of an archive's central directory against libzip's, entry by
// entry: the names (as UTF-8), sizes, CRCs, methods and attributes the
// extraction goes by. libzip reads the entries of the rare kinds, by number,
// so the two must never tell of an archive differently. Used by the unit
// tests and by the fuzzer.
#pragma once

#include <zip.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "common/module2.h"
#include "formats/zip/zip_parts.h"

namespace directory_agreement {

struct Readings {
  bool ours = false;    // our reader took the archive
  bool libzip = false;  // libzip opened it
  // The file holds more than one end record: libzip may take another one
  // than ours (the first it can read, where ours is the one at the end), so
  // the two are not compared. Production refuses an entry that libzip
  // would read differently (SameEntryThroughLibzip).
  bool ambiguous = false;
  std::string ours_reason;
  std::string differs;  // what the two tell differently, when both read it
  // Entries whose name libzip gives in bytes it takes for UTF-8 by the
  // lengths of their sequences alone (an overlong "/", a surrogate), where
  // ours, reading UTF-8 strictly, took the stored name in code page 437 or
  // left aside a Unicode path field. Told apart on purpose: production
  // refuses such an entry where libzip reads it (SameEntryThroughLibzip).
  int loose_utf8 = 0;
  formats::zip::Directory directory;
};

// True when every sequence of `text` is well-formed UTF-8, strictly.
inline bool StrictUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = module2::Utf8SequenceLength(bytes + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

inline Readings Compare(const std::string& host) {
  using formats::zip::Entry;
  Readings readings;
  readings.ours_reason = formats::zip::ReadDirectory(host, &readings.directory);
  readings.ours = readings.ours_reason.empty();
  int error = 0;
  zip_t* zip = zip_open(host.c_str(), ZIP_RDONLY, &error);
  readings.libzip = zip != nullptr;
  {
    std::ifstream in(host, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string end_record("PK\x05\x06", 4);
    const auto first = bytes.find(end_record);
    readings.ambiguous =
        first != std::string::npos && bytes.find(end_record, first + 1) != std::string::npos;
  }
  if (!zip || !readings.ours || readings.ambiguous) {
    if (zip) zip_discard(zip);
    return readings;
  }
  const auto& entries = readings.directory.entries;
  auto differ = [&](const Entry& entry, const std::string& what) {
    if (readings.differs.empty()) {
      readings.differs = "entry " + std::to_string(entry.index) + ": " + what;
    }
  };
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) {
    readings.differs = "counts " + std::to_string(count) + " and " + std::to_string(entries.size());
  }
  for (const Entry& entry : entries) {
    if (!readings.differs.empty() || entry.index >= static_cast<std::uint64_t>(count)) break;
    const char* name = zip_get_name(zip, entry.index, ZIP_FL_ENC_GUESS);
    if (name && entry.name != name && !StrictUtf8(name)) {
      ++readings.loose_utf8;
    } else if (!name || entry.name != name) {
      differ(entry,
             "name \"" + std::string(name ? name : "(none)") + "\" and \"" + entry.name + "\"");
    }
    zip_stat_t st;
    if (zip_stat_index(zip, entry.index, 0, &st) != 0) {
      differ(entry, "libzip has no stat");
      continue;
    }
    if (st.size != entry.size || st.comp_size != entry.comp_size) differ(entry, "sizes");
    if (st.comp_method != entry.comp_method) differ(entry, "compression method");
    if (st.encryption_method != entry.encryption) differ(entry, "encryption method");
    const bool crc_valid = (st.valid & ZIP_STAT_CRC) != 0;
    if (crc_valid != entry.crc_valid || (crc_valid && st.crc != entry.crc)) differ(entry, "CRC");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    std::uint32_t mode = formats::zip::kDefaultMode;
    bool link = false;
    if (zip_file_get_external_attributes(zip, entry.index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      const std::uint32_t unix_mode = attributes >> 16;
      const std::uint32_t type = unix_mode & 0170000;
      if (type == 0 || type == 0100000) mode = formats::zip::kDefaultMode | (unix_mode & 0111);
      link = type == 0120000;
    }
    if (mode != entry.mode() || link != entry.link) differ(entry, "attributes");
  }
  zip_discard(zip);
  return readings;
}

}  // namespace directory_agreement
