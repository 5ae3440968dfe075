// The archive component on libzip: password-protected zip archives (traditional
// PKWARE and WinZip AES encryption, stored and deflated entries, Zip64).
//
// Every entry name is checked before anything is read or written. Each file is
// streamed into a temporary name beside its target and renamed into place
// only after its data has been read completely and verified (CRC, AES
// authentication code, password), so no file is ever left half-written.
// Files that would replace existing ones are verified once beforehand, and
// written last: a broken archive never changes a file that was already in
// the destination, while extracting into an empty folder reads every entry
// only once.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archive.h"

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/task_pool.h"
#include "platform/winzip_aes.h"

namespace platform {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Files being flushed to the disk at once, and finished files waiting for
// their turn: flushing waits on the disk, not on the processors.
constexpr unsigned kFlushThreads = 8;
constexpr std::size_t kFlushBacklog = 16;
constexpr std::uint32_t kDefaultMode = 0644;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// --- Entry names -------------------------------------------------------------

// One entry selected for extraction.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;                // as stored, for messages
  std::vector<std::string> parts;  // path components below the destination
  bool folder = false;
  std::uint32_t mode = kDefaultMode;
  std::string target;     // the file's path under the destination
  bool replaces = false;  // a file is there already
  // What the directory says of a file's data.
  zip_int32_t comp_method = -1;
  zip_uint16_t encryption = ZIP_EM_NONE;
  bool size_valid = false;
  zip_uint64_t size = 0;       // the file's
  zip_uint64_t comp_size = 0;  // the data's in the archive, encryption included
  bool crc_valid = false;
  std::uint32_t crc = 0;
  bool has_record = false;  // the two fields below are known
  std::uint16_t flags = 0;
  std::uint16_t dos_time = 0;
  bool bulk = false;  // read by the bulk reader rather than through libzip
};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiUpper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// "*" any run of characters, "?" one character; letters ignore case.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesEverything(const std::string& mask) {
  return mask.empty() || mask == "*" || mask == "*.*";
}

bool WantsOverwrite(const std::string& options) {
  std::size_t from = 0;
  while (from < options.size()) {
    auto end = options.find(' ', from);
    if (end == std::string::npos) end = options.size();
    const std::string token = options.substr(from, end - from);
    if (token == "-o" || token == "-O") return true;
    from = end + 1;
  }
  return false;
}

// A device name that Windows opens in every folder ("NUL", "COM1.txt").
bool IsDeviceName(const std::string& component) {
  std::string stem = AsciiUpper(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Splits an entry name into the components it has below the destination.
// Returns the reason it is refused, or empty text for a safe name. "/" and
// "\" both separate components, as they do for Windows.
std::string SplitEntryName(const std::string& name, std::vector<std::string>* parts, bool* folder) {
  parts->clear();
  if (name.empty()) return "nome vuoto";
  if (name[0] == '/' || name[0] == '\\') return "percorso assoluto";
  if (name.find(':') != std::string::npos) return "unita' o flusso nel nome";
  *folder = name.back() == '/' || name.back() == '\\';
  std::size_t from = 0;
  while (from <= name.size()) {
    auto at = name.find_first_of("/\\", from);
    if (at == std::string::npos) at = name.size();
    const std::string part = name.substr(from, at - from);
    from = at + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "componente \"..\"";
    // Windows drops trailing dots and spaces, so such a name may end up
    // meaning the parent folder.
    if (part.find_first_not_of(". ") == std::string::npos)
      return "componente di soli punti o spazi";
    if (IsDeviceName(part)) return "nome di dispositivo";
    parts->push_back(part);
  }
  if (parts->empty() && !*folder) return "nessun nome di file";
  return std::string();
}

// --- Paths under the destination ----------------------------------------------

std::string JoinPath(const std::string& folder, const std::vector<std::string>& parts,
                     std::size_t count) {
  std::string path = folder;
  for (std::size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += parts[i];
  }
  return path;
}

std::string ParentOf(const std::string& path) {
  const auto at = path.find_last_of("\\/");
  if (at == std::string::npos) return std::string();
  if (at == 0) return path.substr(0, 1);  // "/" or "\"
  if (at == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, at);
}

std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// --- Error texts ---------------------------------------------------------------

std::string DataErrorReason(int code, const std::string& entry, zip_uint16_t encryption) {
  const std::string where = " (voce " + entry + ")";
  switch (code) {
    case ZIP_ER_WRONGPASSWD:
      return "password errata" + where;
    case ZIP_ER_NOPASSWD:
      return "password mancante" + where;
    case ZIP_ER_ENCRNOTSUPP:
      return "metodo di cifratura non supportato" + where;
    case ZIP_ER_COMPNOTSUPP:
      return "metodo di compressione non supportato" + where;
    case ZIP_ER_MEMORY:
      return "memoria insufficiente" + where;
    case ZIP_ER_CRC:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
      // With traditional encryption a wrong password passes its one-byte
      // check once in 256 tries and shows up only here.
      if (encryption == ZIP_EM_TRAD_PKWARE) return "password errata o archivio danneggiato" + where;
      return "archivio danneggiato" + where;
    default:
      return "archivio danneggiato" + where;
  }
}

std::string OpenErrorReason(const zip_error_t& error) {
  const int code = zip_error_code_zip(&error);
  zip_error_t copy;
  zip_error_init_with_code(&copy, code);
  const std::string detail = zip_error_strerror(&copy);
  zip_error_fini(&copy);
  switch (code) {
    case ZIP_ER_NOENT:
      return "archivio non trovato";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return "archivio non leggibile: " + detail;
    case ZIP_ER_NOZIP:
      return "non e' un archivio zip";
    case ZIP_ER_MULTIDISK:
      return "archivio su piu' dischi non supportato";
    case ZIP_ER_MEMORY:
      return "memoria insufficiente";
    default:
      return "archivio danneggiato: " + detail;
  }
}

// --- Entries written without a CRC ----------------------------------------------
//
// WinZip AES entries in the AE-2 form carry no CRC (the field is 0); the AES
// authentication code alone guards their data. 7-Zip writes every AES entry
// that way, but libzip before 1.8 takes the CRC field as valid for entries of
// 20 bytes or more and fails them at the end of the read. Such an entry is
// first read to learn the CRC of its data; the archive is then opened again
// through a view that shows that CRC in the central directory, so that the
// read succeeds exactly when the authentication code verifies.

bool IsAes(zip_uint16_t method) {
  return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

struct BytePatch {
  zip_uint64_t offset;
  std::array<unsigned char, 4> bytes;
};

std::uint64_t LittleEndian(const unsigned char* p, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool ReadAt(zip_source_t* source, zip_uint64_t offset, unsigned char* buffer, zip_uint64_t size) {
  if (zip_source_seek(source, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) return false;
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t n = zip_source_read(source, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<zip_uint64_t>(n);
  }
  return true;
}

// What the central directory tells of one entry that libzip does not show.
struct DirectoryRecord {
  zip_uint64_t offset = 0;  // of the record in the file
  std::uint16_t flags = 0;  // general purpose bits
  std::uint16_t dos_time = 0;
};

// Reads the central directory's records, which libzip numbers in directory
// order, up to `count` of them.
bool ReadDirectory(zip_source_t* source, zip_uint64_t count,
                   std::vector<DirectoryRecord>* records) {
  records->clear();
  zip_stat_t st;
  if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size < 22) {
    return false;
  }
  const zip_uint64_t tail_size = std::min<zip_uint64_t>(st.size, 22 + 0xFFFF);
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(source, st.size - tail_size, tail.data(), tail_size)) return false;
  // The end record: the last one whose comment reaches the end of the file,
  // or else the last one at all.
  zip_uint64_t end = tail_size, fallback = tail_size;
  for (zip_uint64_t p = tail_size - 22 + 1; p-- > 0;) {
    if (LittleEndian(&tail[p], 4) != 0x06054b50) continue;
    if (fallback == tail_size) fallback = p;
    if (p + 22 + LittleEndian(&tail[p + 20], 2) == tail_size) {
      end = p;
      break;
    }
  }
  if (end == tail_size) end = fallback;
  if (end == tail_size) return false;
  const zip_uint64_t end_offset = st.size - tail_size + end;
  zip_uint64_t directory_size = LittleEndian(&tail[end + 12], 4);
  zip_uint64_t directory_offset = LittleEndian(&tail[end + 16], 4);
  zip_uint64_t directory_end = end_offset;
  if (directory_offset == 0xFFFFFFFF || directory_size == 0xFFFFFFFF ||
      LittleEndian(&tail[end + 10], 2) == 0xFFFF) {
    unsigned char locator[20], record[56];
    if (end_offset < 20 || !ReadAt(source, end_offset - 20, locator, 20) ||
        LittleEndian(locator, 4) != 0x07064b50) {
      return false;
    }
    directory_end = LittleEndian(locator + 8, 8);
    if (!ReadAt(source, directory_end, record, 56) || LittleEndian(record, 4) != 0x06064b50) {
      return false;
    }
    directory_size = LittleEndian(record + 40, 8);
    directory_offset = LittleEndian(record + 48, 8);
  }
  tail = std::vector<unsigned char>();
  // Data placed before the archive shifts every offset; the directory then
  // lies right before its end record.
  unsigned char header[46];
  if (!ReadAt(source, directory_offset, header, 4) || LittleEndian(header, 4) != 0x02014b50) {
    if (directory_size > directory_end) return false;
    directory_offset = directory_end - directory_size;
  }
  // Read in windows of the directory rather than one record at a time.
  std::vector<unsigned char> window;
  zip_uint64_t window_at = 0;
  auto fetch = [&](zip_uint64_t at, zip_uint64_t size) -> const unsigned char* {
    if (at < window_at || at + size > window_at + window.size()) {
      const zip_uint64_t want = std::max<zip_uint64_t>(size, 64 * 1024);
      const zip_uint64_t left = st.size > at ? st.size - at : 0;
      if (left < size) return nullptr;
      window.resize(std::min(want, left));
      window_at = at;
      if (!ReadAt(source, at, window.data(), window.size())) return nullptr;
    }
    return window.data() + (at - window_at);
  };
  zip_uint64_t offset = directory_offset;
  for (zip_uint64_t index = 0; index < count; ++index) {
    const unsigned char* record = fetch(offset, 46);
    if (!record || LittleEndian(record, 4) != 0x02014b50) return false;
    DirectoryRecord entry;
    entry.offset = offset;
    entry.flags = static_cast<std::uint16_t>(LittleEndian(record + 8, 2));
    entry.dos_time = static_cast<std::uint16_t>(LittleEndian(record + 12, 2));
    records->push_back(entry);
    offset += 46 + LittleEndian(record + 28, 2) + LittleEndian(record + 30, 2) +
              LittleEndian(record + 32, 2);
  }
  return true;
}

// Offsets of the CRC fields of the central directory records with the given
// indices (ascending).
bool FindCrcFields(zip_source_t* source, const std::vector<zip_uint64_t>& indices,
                   std::vector<zip_uint64_t>* offsets) {
  if (indices.empty()) return true;
  std::vector<DirectoryRecord> records;
  if (!ReadDirectory(source, indices.back() + 1, &records)) return false;
  for (const zip_uint64_t index : indices) offsets->push_back(records[index].offset + 16);
  return true;
}

// A read-only view of the archive file with some bytes replaced.
class PatchedView {
 public:
  PatchedView(zip_source_t* file, std::vector<BytePatch> patches)
      : file_(file), patches_(std::move(patches)) {
    zip_error_init(&error_);
  }
  ~PatchedView() {
    zip_source_free(file_);
    zip_error_fini(&error_);
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return static_cast<PatchedView*>(user)->Handle(data, length, cmd);
  }

 private:
  zip_int64_t Fail() {
    zip_error_set(&error_, zip_error_code_zip(zip_source_error(file_)),
                  zip_error_code_system(zip_source_error(file_)));
    return -1;
  }

  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        return zip_source_open(file_) == 0 ? 0 : Fail();
      case ZIP_SOURCE_READ: {
        const zip_int64_t at = zip_source_tell(file_);
        if (at < 0) return Fail();
        const zip_int64_t n = zip_source_read(file_, data, length);
        if (n < 0) return Fail();
        auto* bytes = static_cast<unsigned char*>(data);
        const auto from = static_cast<zip_uint64_t>(at);
        for (const BytePatch& patch : patches_) {
          for (zip_uint64_t i = 0; i < patch.bytes.size(); ++i) {
            const zip_uint64_t pos = patch.offset + i;
            if (pos >= from && pos < from + static_cast<zip_uint64_t>(n)) {
              bytes[pos - from] = patch.bytes[i];
            }
          }
        }
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return zip_source_close(file_) == 0 ? 0 : Fail();
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (!st) return -1;
        return zip_source_stat(file_, st) == 0 ? 0 : Fail();
      }
      case ZIP_SOURCE_SEEK: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
        if (!args) return -1;
        return zip_source_seek(file_, args->offset, args->whence) == 0 ? 0 : Fail();
      }
      case ZIP_SOURCE_TELL: {
        const zip_int64_t at = zip_source_tell(file_);
        return at >= 0 ? at : Fail();
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                              static_cast<zip_source_cmd_t>(-1));
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_source_t* file_;
  std::vector<BytePatch> patches_;
  zip_error_t error_;
};

// Opens the archive at `host`, showing `crcs[index]` as the CRC of those
// entries. On failure returns nothing and sets `reason`.
ZipArchive OpenArchive(const std::string& host,
                       const std::vector<std::pair<zip_uint64_t, std::uint32_t>>& crcs,
                       std::string* reason) {
  zip_error_t error;
  zip_error_init(&error);
  auto fail = [&]() {
    *reason = OpenErrorReason(error);
    zip_error_fini(&error);
    return ZipArchive();
  };
  zip_source_t* file = zip_source_file_create(host.c_str(), 0, -1, &error);
  if (!file) return fail();
  zip_source_t* source = file;
  if (!crcs.empty()) {
    std::vector<zip_uint64_t> indices, offsets;
    for (const auto& [index, crc] : crcs) indices.push_back(index);
    bool found = zip_source_open(file) == 0;
    if (found) {
      found = FindCrcFields(file, indices, &offsets);
      zip_source_close(file);
    }
    if (!found) {
      zip_source_free(file);
      zip_error_set(&error, ZIP_ER_INCONS, 0);
      return fail();
    }
    std::vector<BytePatch> patches;
    for (std::size_t i = 0; i < crcs.size(); ++i) {
      BytePatch patch{offsets[i], {}};
      for (int b = 0; b < 4; ++b) {
        patch.bytes[b] = static_cast<unsigned char>(crcs[i].second >> (8 * b));
      }
      patches.push_back(patch);
    }
    auto* view = new PatchedView(file, std::move(patches));  // the source frees it
    source = zip_source_function_create(&PatchedView::Callback, view, &error);
    if (!source) {
      delete view;
      return fail();
    }
  }
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    return fail();
  }
  zip_error_fini(&error);
  return archive;
}

// --- Reading entries -------------------------------------------------------------

struct ReadResult {
  bool ok = false;
  int code = ZIP_ER_OK;      // libzip's reason when !ok and the archive is at fault
  std::string write_error;   // the sink's reason when it could not take the data
  bool sink_failed = false;  // the sink could not be made
  zip_uint64_t total = 0;    // bytes delivered
  std::uint32_t crc = 0;     // CRC of the bytes delivered
};

// Where the data of an entry goes. Called once the entry has opened (so a
// wrong password has shown already) and before its first byte is read;
// nothing when the target could not be prepared.
using SinkMaker = std::function<AtomicWriter*()>;

// The sink of an entry, or none when no maker is given; a maker that makes
// nothing marks `result` as sink_failed.
AtomicWriter* MakeSink(const SinkMaker& make_sink, ReadResult* result) {
  if (!make_sink) return nullptr;
  AtomicWriter* sink = make_sink();
  if (!sink) result->sink_failed = true;
  return sink;
}

// Reads one entry to its end, handing each piece to the sink when there is
// one.
// libzip checks the CRC when the end of the data is reached: only a read that
// got there without error counts. It checks the AES authentication code when
// the decryption reaches the end of the encrypted data, which the inflating of
// a deflated entry never asks for; reading such an entry with
// ZIP_FL_COMPRESSED (decrypted, not inflated) gets there.
ReadResult ReadEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags, const char* password,
                     std::vector<char>& buffer, const SinkMaker& make_sink = nullptr,
                     bool want_crc = false) {
  ReadResult result;
  // A method this libzip cannot undo is refused here: libzip 1.7 leaks the
  // layers it has built when zip_fopen fails on one.
  zip_stat_t method;
  zip_stat_init(&method);
  if (zip_stat_index(zip, index, 0, &method) == 0) {
    if ((method.valid & ZIP_STAT_COMP_METHOD) && (flags & ZIP_FL_COMPRESSED) == 0 &&
        !zip_compression_method_supported(method.comp_method, 0)) {
      result.code = ZIP_ER_COMPNOTSUPP;
      return result;
    }
    if ((method.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
        !zip_encryption_method_supported(method.encryption_method, 0)) {
      result.code = ZIP_ER_ENCRNOTSUPP;
      return result;
    }
  }
  ZipFile file(zip_fopen_index_encrypted(zip, index, flags, password));
  if (!file) {
    result.code = zip_error_code_zip(zip_get_error(zip));
    return result;
  }
  AtomicWriter* sink = MakeSink(make_sink, &result);
  if (result.sink_failed) return result;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      result.code = zip_error_code_zip(zip_file_get_error(file.get()));
      return result;
    }
    if (n == 0) break;
    result.total += static_cast<zip_uint64_t>(n);
    if (want_crc)
      result.crc = static_cast<std::uint32_t>(
          crc32(result.crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n)));
    if (sink) {
      const Status written = sink->Write(buffer.data(), static_cast<std::size_t>(n));
      if (!written) {
        result.write_error = written.reason();
        return result;
      }
    }
  }
  result.code = zip_fclose(file.release());
  if (result.code != ZIP_ER_OK) return result;
  zip_stat_t st;
  if (!(flags & ZIP_FL_COMPRESSED) && zip_stat_index(zip, index, 0, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE) && st.size != result.total) {
    result.code = ZIP_ER_INCONS;
    return result;
  }
  result.ok = true;
  return result;
}

std::string DataFailure(zip_t* zip, const Entry& entry, int code) {
  zip_stat_t st;
  const zip_uint16_t encryption =
      zip_stat_index(zip, entry.index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
          ? st.encryption_method
          : static_cast<zip_uint16_t>(ZIP_EM_NONE);
  return DataErrorReason(code, entry.name, encryption);
}

// --- Reading entry data in bulk --------------------------------------------------
//
// Stored and deflated entries, plain or encrypted with the traditional PKWARE
// cipher or WinZip AES (platform/winzip_aes.h), are read as they lie in the
// archive, through libzip, in large pieces and decrypted, authenticated,
// inflated and checked here: libzip's own layers work one AES block and one
// call at a time. Everything else goes through libzip's reading.

constexpr std::size_t kRawPiece = 256 * 1024;  // a multiple of the AES block

struct Reader {
  ReadResult Read(const Entry& entry, const SinkMaker& make_sink);

  zip_t* zip = nullptr;
  const char* password = nullptr;
  std::vector<unsigned char> raw = std::vector<unsigned char>(kRawPiece);
  std::vector<unsigned char> out = std::vector<unsigned char>(kRawPiece);
  WinZipAesDecryptor winzip_aes;              // kept from entry to entry
  std::function<void(std::uint64_t)> on_raw;  // bytes of the archive consumed

 private:
  // Reads exactly `size` bytes unless the data ends first; -1 on failure.
  zip_int64_t ReadFully(zip_file_t* file, unsigned char* buffer, zip_uint64_t size) {
    zip_uint64_t done = 0;
    while (done < size) {
      const zip_int64_t n = zip_fread(file, buffer + done, size - done);
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<zip_uint64_t>(n);
    }
    return static_cast<zip_int64_t>(done);
  }
};

// The traditional PKWARE stream cipher.
class PkwareCipher {
 public:
  explicit PkwareCipher(const char* password) : table_(get_crc_table()) {
    for (const char* p = password; *p; ++p) Update(static_cast<unsigned char>(*p));
  }
  void Decrypt(unsigned char* data, std::size_t size) {
    std::uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t t = (k2 & 0xFFFF) | 2;
      const unsigned char c = data[i] ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
      data[i] = c;
      k0 = static_cast<std::uint32_t>(table_[(k0 ^ c) & 0xFF]) ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = static_cast<std::uint32_t>(table_[(k2 ^ (k1 >> 24)) & 0xFF]) ^ (k2 >> 8);
    }
    k0_ = k0;
    k1_ = k1;
    k2_ = k2;
  }

 private:
  void Update(unsigned char c) {
    k0_ = static_cast<std::uint32_t>(table_[(k0_ ^ c) & 0xFF]) ^ (k0_ >> 8);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = static_cast<std::uint32_t>(table_[(k2_ ^ (k1_ >> 24)) & 0xFF]) ^ (k2_ >> 8);
  }
  const z_crc_t* table_;
  std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

bool ReadsInBulk(const Entry& entry, const char* password) {
  if (entry.comp_method != ZIP_CM_STORE && entry.comp_method != ZIP_CM_DEFLATE) return false;
  if (entry.encryption == ZIP_EM_NONE) return true;
  if (!password) return false;  // libzip reports the missing password
  if (entry.encryption == ZIP_EM_TRAD_PKWARE) return entry.has_record;
  return IsAes(entry.encryption);
}

ReadResult Reader::Read(const Entry& entry, const SinkMaker& make_sink) {
  ReadResult result;
  ZipFile file(zip_fopen_index(zip, entry.index, ZIP_FL_ENCRYPTED));
  if (!file) {
    result.code = zip_error_code_zip(zip_get_error(zip));
    return result;
  }
  auto fail = [&](int code) {
    result.code = code;
    return result;
  };
  zip_uint64_t data_size = entry.comp_size;  // the encrypted or compressed data itself
  std::unique_ptr<PkwareCipher> pkware;
  WinZipAesDecryptor* aes = nullptr;
  if (entry.encryption == ZIP_EM_TRAD_PKWARE) {
    unsigned char header[12];
    if (data_size < 12 || ReadFully(file.get(), header, 12) != 12) return fail(ZIP_ER_INCONS);
    data_size -= 12;
    pkware = std::make_unique<PkwareCipher>(password);
    pkware->Decrypt(header, 12);
    // The last byte repeats the CRC's high byte, or the time's when the
    // sizes and CRC follow the data.
    const unsigned char check = header[11];
    if (check != static_cast<unsigned char>(entry.crc >> 24) &&
        !((entry.flags & 0x08) && check == static_cast<unsigned char>(entry.dos_time >> 8))) {
      return fail(ZIP_ER_WRONGPASSWD);
    }
    if (on_raw) on_raw(12);
  } else if (IsAes(entry.encryption)) {
    const std::size_t key_bytes = entry.encryption == ZIP_EM_AES_128   ? 16
                                  : entry.encryption == ZIP_EM_AES_192 ? 24
                                                                       : 32;
    const std::size_t salt = WinZipAesDecryptor::SaltSize(key_bytes);
    unsigned char header[16 + 2];
    if (data_size < salt + 2 + 10 ||
        ReadFully(file.get(), header, salt + 2) != static_cast<zip_int64_t>(salt + 2)) {
      return fail(ZIP_ER_INCONS);
    }
    data_size -= salt + 2 + 10;
    aes = &winzip_aes;
    switch (aes->Begin(key_bytes, password, header, header + salt)) {
      case WinZipAesDecryptor::Begun::kOk:
        break;
      case WinZipAesDecryptor::Begun::kWrongPassword:
        return fail(ZIP_ER_WRONGPASSWD);
      case WinZipAesDecryptor::Begun::kFailed:
        return fail(ZIP_ER_INTERNAL);
    }
    if (on_raw) on_raw(salt + 2);
  }

  z_stream inflater{};
  bool inflating = entry.comp_method == ZIP_CM_DEFLATE;
  if (inflating && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return fail(ZIP_ER_MEMORY);
  struct InflateEnd {
    z_stream* stream;
    bool active;
    ~InflateEnd() {
      if (active) inflateEnd(stream);
    }
  } inflate_end{&inflater, inflating};

  AtomicWriter* sink = MakeSink(make_sink, &result);
  if (result.sink_failed) return result;
  const bool check_crc = !(IsAes(entry.encryption) && entry.crc == 0);
  bool ended = !inflating;
  auto emit = [&](const unsigned char* data, std::size_t size) {
    if (size == 0) return true;
    result.total += size;
    if (result.total > entry.size) {
      result.code = ZIP_ER_INCONS;
      return false;
    }
    result.crc = static_cast<std::uint32_t>(crc32_z(result.crc, data, size));
    if (sink) {
      const Status written = sink->Write(data, size);
      if (!written) {
        result.write_error = written.reason();
        return false;
      }
    }
    return true;
  };

  zip_uint64_t left = data_size;
  while (left > 0) {
    const zip_uint64_t want = std::min<zip_uint64_t>(left, raw.size());
    const zip_int64_t n = ReadFully(file.get(), raw.data(), want);
    if (n < 0) return fail(zip_error_code_zip(zip_file_get_error(file.get())));
    if (static_cast<zip_uint64_t>(n) != want) return fail(ZIP_ER_INCONS);
    left -= want;
    const std::size_t size = static_cast<std::size_t>(want);
    if (pkware) pkware->Decrypt(raw.data(), size);
    if (aes && !aes->Decrypt(raw.data(), size)) return fail(ZIP_ER_INTERNAL);
    if (!inflating) {
      if (!emit(raw.data(), size)) return result;
    } else if (!ended) {
      inflater.next_in = raw.data();
      inflater.avail_in = static_cast<uInt>(size);
      do {
        inflater.next_out = out.data();
        inflater.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&inflater, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          return fail(status == Z_MEM_ERROR ? ZIP_ER_MEMORY : ZIP_ER_COMPRESSED_DATA);
        }
        if (!emit(out.data(), out.size() - inflater.avail_out)) return result;
        if (status == Z_STREAM_END) {
          ended = true;
          break;
        }
        if (status == Z_BUF_ERROR && inflater.avail_in == 0) break;
      } while (inflater.avail_in > 0 || inflater.avail_out == 0);
    }
    if (on_raw) on_raw(size);
  }
  if (!ended) return fail(ZIP_ER_COMPRESSED_DATA);
  if (aes) {
    unsigned char code[10];
    if (ReadFully(file.get(), code, 10) != 10) return fail(ZIP_ER_INCONS);
    if (!aes->Authentic(code)) return fail(ZIP_ER_CRC);
    if (on_raw) on_raw(10);
  }
  if (result.total != entry.size) return fail(ZIP_ER_INCONS);
  if (check_crc && result.crc != entry.crc) return fail(ZIP_ER_CRC);
  result.ok = true;
  return result;
}

// Verifies, before anything is written, what libzip's reading must verify
// first: the AES authentication code of deflated AES entries, and the CRC
// that AE-2 entries lack. Returns the reason the archive is unsound, or empty
// text. Sets the CRCs that a view of the archive must show (`missing_crcs`)
// and replaces `zip` by such a view.
std::string VerifyThroughLibzip(const std::string& host, const std::vector<const Entry*>& entries,
                                const char* password, std::vector<char>& buffer, ZipArchive* zip,
                                std::vector<std::pair<zip_uint64_t, std::uint32_t>>* missing_crcs) {
  std::vector<const Entry*> recheck;
  for (const Entry* entry : entries) {
    const bool aes = IsAes(entry->encryption);
    if (aes && entry->comp_method != ZIP_CM_STORE) {
      const ReadResult sealed =
          ReadEntry(zip->get(), entry->index, ZIP_FL_COMPRESSED, password, buffer, nullptr);
      if (!sealed.ok) return DataFailure(zip->get(), *entry, sealed.code);
    }
    const bool crc_absent = aes && entry->crc_valid && entry->crc == 0 && entry->size_valid;
    if (!entry->replaces && !crc_absent) continue;  // verified as it is written
    const ReadResult read =
        ReadEntry(zip->get(), entry->index, 0, password, buffer, nullptr, crc_absent);
    if (read.ok) continue;
    if (!crc_absent || read.code != ZIP_ER_CRC || read.total != entry->size) {
      return DataFailure(zip->get(), *entry, read.code);
    }
    missing_crcs->emplace_back(entry->index, read.crc);
    if (entry->replaces) recheck.push_back(entry);
  }
  if (missing_crcs->empty()) return std::string();
  std::string reason;
  *zip = OpenArchive(host, *missing_crcs, &reason);
  if (!*zip) return reason;
  for (const Entry* entry : recheck) {
    const ReadResult read = ReadEntry(zip->get(), entry->index, 0, password, buffer, nullptr);
    if (!read.ok) return DataFailure(zip->get(), *entry, read.code);
  }
  return std::string();
}

// --- Workers ----------------------------------------------------------------------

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

}  // namespace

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

  const std::string host = NativePath(archive);
  if (host.empty()) return archive_failure("percorso dell'archivio non raggiungibile");
  if (!FileExists(archive)) return archive_failure("archivio non trovato");

  std::string reason;
  ZipArchive zip = OpenArchive(host, {}, &reason);
  if (!zip) return archive_failure(reason);
  const std::string base = StripTrailingSeparators(destination);
  if (base.empty()) return write_failure(destination, "cartella di destinazione vuota");
  const bool overwrite = WantsOverwrite(options);
  const char* password = password_.empty() ? nullptr : password_.c_str();

  // Every name is checked before anything is read or written.
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return archive_failure("archivio danneggiato");
  std::vector<Entry> entries;
  bool pkware = false;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return archive_failure("archivio danneggiato: voce senza nome");
    Entry entry;
    entry.index = i;
    entry.name = raw;
    const std::string refused = SplitEntryName(entry.name, &entry.parts, &entry.folder);
    if (!refused.empty()) {
      return archive_failure("nome di voce non sicuro: \"" + entry.name + "\" (" + refused + ")");
    }
    if (entry.folder ? !MatchesEverything(mask)
                     : !WildcardMatch(MatchesEverything(mask) ? "*" : mask, entry.parts.back())) {
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // A regular file keeps its execute bits; everything else gets the
      // usual file mode. Links and other special files become plain files.
      const std::uint32_t unix_mode = attributes >> 16;
      const std::uint32_t type = unix_mode & 0170000;
      if (type == 0 || type == 0100000) entry.mode = kDefaultMode | (unix_mode & 0111);
    }
    if (!entry.folder) {
      zip_stat_t st;
      if (zip_stat_index(zip.get(), i, 0, &st) != 0) {
        return archive_failure(
            DataFailure(zip.get(), entry, zip_error_code_zip(zip_get_error(zip.get()))));
      }
      entry.comp_method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : -1;
      entry.encryption = (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
                             ? st.encryption_method
                             : static_cast<zip_uint16_t>(ZIP_EM_UNKNOWN);
      entry.size_valid = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE);
      entry.size = entry.size_valid ? st.size : 0;
      entry.comp_size = entry.size_valid ? st.comp_size : 0;
      entry.crc_valid = st.valid & ZIP_STAT_CRC;
      entry.crc = entry.crc_valid ? st.crc : 0;
      if (entry.encryption == ZIP_EM_TRAD_PKWARE) pkware = true;
      entry.target = JoinPath(base, entry.parts, entry.parts.size());
      entry.replaces = FileExists(entry.target);
      if (entry.replaces && !overwrite) continue;  // kept as it is
    }
    entries.push_back(std::move(entry));
  }

  // Entries that name one file in two spellings of case: on Windows the later
  // one is written over the earlier under the earlier's name. Workers would
  // race for it, so only the later is extracted, under that name.
  {
    std::map<std::string, std::size_t> first_of;
    std::vector<bool> superseded(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].folder) continue;
      const auto [it, added] = first_of.emplace(module2::UpperCase(entries[i].target), i);
      if (added) continue;
      entries[i].target = entries[it->second].target;
      entries[i].replaces = entries[it->second].replaces;
      superseded[it->second] = true;
      it->second = i;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (superseded[i]) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.resize(kept);
  }

  // A file whose path another entry needs as a folder: the workers would race
  // for the name, so the clash is told here, before anything is written.
  {
    std::set<std::string> folders;
    for (const Entry& entry : entries) {
      const std::size_t depth = entry.folder ? entry.parts.size() : entry.parts.size() - 1;
      for (std::size_t n = 1; n <= depth; ++n) folders.insert(JoinPath(base, entry.parts, n));
    }
    for (const Entry& entry : entries) {
      if (!entry.folder && folders.count(entry.target)) {
        return write_failure(entry.target, "esiste un file con lo stesso nome");
      }
    }
  }

  // The traditional cipher's check byte depends on bits that only the
  // central directory shows.
  if (pkware) {
    zip_error_t error;
    zip_error_init(&error);
    std::vector<DirectoryRecord> records;
    if (zip_source_t* file = zip_source_file_create(host.c_str(), 0, -1, &error)) {
      if (zip_source_open(file) == 0) {
        if (!ReadDirectory(file, static_cast<zip_uint64_t>(count), &records)) records.clear();
        zip_source_close(file);
      }
      zip_source_free(file);
    }
    zip_error_fini(&error);
    for (Entry& entry : entries) {
      if (entry.index >= records.size()) continue;
      entry.has_record = true;
      entry.flags = records[entry.index].flags;
      entry.dos_time = records[entry.index].dos_time;
    }
  }

  std::vector<const Entry*> new_files, replacing, through_libzip;
  std::uint64_t total = 0;
  for (Entry& entry : entries) {
    if (entry.folder) continue;
    entry.bulk = entry.size_valid && ReadsInBulk(entry, password);
    if (!entry.bulk) through_libzip.push_back(&entry);
    (entry.replaces ? replacing : new_files).push_back(&entry);
    total += entry.comp_size;
  }

  // What libzip reads is verified the way libzip needs, on this thread.
  std::vector<std::pair<zip_uint64_t, std::uint32_t>> missing_crcs;
  if (!through_libzip.empty()) {
    std::vector<char> buffer(kBufferSize);
    reason = VerifyThroughLibzip(host, through_libzip, password, buffer, &zip, &missing_crcs);
    if (!reason.empty()) return archive_failure(reason);
  }

  // Shared by the workers: the folders made so far, the first failure, and
  // the progress.
  Lock lock;
  std::set<std::string> known_folders;
  std::size_t failed_at = SIZE_MAX;  // position of the failure kept, within its phase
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

  // Folders are made only when something goes into them, so that an archive
  // that fails at its first file leaves nothing behind. Called under `lock`.
  auto ensure_folder = [&](const std::string& path, Error* error, auto&& self) -> bool {
    if (known_folders.count(path) || FolderExists(path)) {
      known_folders.insert(path);
      return true;
    }
    if (FileExists(path)) {
      *error = Error{true, path, "esiste un file con lo stesso nome"};
      return false;
    }
    const std::string parent = ParentOf(path);
    if (parent == path) {
      *error = Error{true, path, "cartella non raggiungibile"};
      return false;
    }
    if (!parent.empty() && !self(parent, error, self)) return false;
    const Status created = CreateFolder(path);
    if (!created && !FolderExists(path)) {
      *error = Error{true, path, created.reason()};
      return false;
    }
    known_folders.insert(path);
    return true;
  };
  auto ensure_base = [&](Error* error) {
    Hold hold(lock);
    return ensure_folder(base, error, ensure_folder);
  };
  auto ensure_folders = [&](const Entry& entry, Error* error) {
    Hold hold(lock);
    const std::size_t depth = entry.folder ? entry.parts.size() : entry.parts.size() - 1;
    if (!ensure_folder(base, error, ensure_folder)) return false;
    for (std::size_t level = 1; level <= depth; ++level) {
      if (!ensure_folder(JoinPath(base, entry.parts, level), error, ensure_folder)) return false;
    }
    return true;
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
  auto run = [&](const std::vector<const Entry*>& list,
                 const std::function<bool(Reader&, const Entry&, std::size_t, Error*)>& job,
                 bool writes) {
    failed_at = SIZE_MAX;
    if (list.empty()) return true;
    if (writes && !scratch_) flusher = std::make_unique<TaskPool>(kFlushThreads, kFlushBacklog);
    std::atomic<std::size_t> next{0};
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, wanted), list.size()));
    RunWorkers(workers, [&](unsigned) {
      Reader reader;
      reader.password = password;
      reader.on_raw = report;
      ZipArchive own;
      for (;;) {
        const std::size_t at = next.fetch_add(1);
        if (at >= list.size()) return;
        {
          Hold hold(lock);
          if (at > failed_at) return;
        }
        Error error;
        bool ok = true;
        if (!own) {
          std::string why;
          own = OpenArchive(host, missing_crcs, &why);
          if (!own) {
            error = Error{false, archive, why};
            ok = false;
          }
          reader.zip = own.get();
        }
        if (ok) ok = job(reader, *list[at], at, &error);
        if (!ok) record_failure(at, error);
      }
    });
    flusher.reset();  // waits for the last flushes
    if (failed_at == SIZE_MAX) return true;
    last_error_ = failure;
    return false;
  };

  // Reads one entry, into its file when `write`, through the bulk reader or
  // libzip.
  auto read_entry = [&](Reader& reader, const Entry& entry, std::size_t at, bool write,
                        Error* error) {
    std::shared_ptr<AtomicWriter> writer;
    SinkMaker sink;
    if (write) {
      sink = [&]() -> AtomicWriter* {
        if (!ensure_folders(entry, error)) return nullptr;
        Status status;
        writer = BeginAtomicWrite(entry.target, &status,
                                  scratch_ ? Durability::kScratch : Durability::kOnDisk);
        if (!writer) *error = Error{true, entry.target, status.reason()};
        return writer.get();
      };
    }
    ReadResult read;
    if (entry.bulk) {
      read = reader.Read(entry, sink);
    } else {
      std::vector<char> buffer(kBufferSize);
      read = ReadEntry(reader.zip, entry.index, 0, password, buffer, sink);
      if (write && reader.on_raw) reader.on_raw(entry.comp_size);
    }
    if (read.sink_failed) return false;  // `error` says why
    if (!read.write_error.empty()) {
      *error = Error{true, entry.target, read.write_error};
      return false;
    }
    if (!read.ok) {
      *error = Error{false, archive, DataFailure(reader.zip, entry, read.code)};
      return false;
    }
    if (!write) return true;
    writer->SetUnixMode(entry.mode);
    if (!flusher) {  // a scratch file: the rename is all there is to wait for
      const Status committed = writer->Commit();
      if (!committed) *error = Error{true, entry.target, committed.reason()};
      return committed.ok();
    }
    // Verified: the file is flushed to the disk and renamed into place by
    // the flushing threads, while this worker goes on with the next entry.
    flusher->Submit([&record_failure, writer, at, target = entry.target] {
      const Status committed = writer->Commit();
      if (!committed) record_failure(at, Error{true, target, committed.reason()});
    });
    return true;
  };
  auto verify = [&](Reader& reader, const Entry& entry, std::size_t at, Error* error) {
    if (!entry.bulk) return true;  // verified above
    auto on_raw = std::move(reader.on_raw);
    reader.on_raw = nullptr;
    const bool ok = read_entry(reader, entry, at, false, error);
    reader.on_raw = std::move(on_raw);
    return ok;
  };
  auto write = [&](Reader& reader, const Entry& entry, std::size_t at, Error* error) {
    return read_entry(reader, entry, at, true, error);
  };

  // Files that replace existing ones are verified before anything is
  // written. Then the new files, then folder entries; until those are all
  // in place no existing file is touched.
  if (!run(replacing, verify, false)) return false;
  if (!run(new_files, write, true)) return false;
  for (const Entry& entry : entries) {
    Error error;
    if (entry.folder && !ensure_folders(entry, &error)) {
      last_error_ = error;
      return false;
    }
  }
  if (!run(replacing, write, true)) return false;
  Error error;
  if (!ensure_base(&error)) {  // an archive without entries
    last_error_ = error;
    return false;
  }
  return true;
}

}  // namespace platform
