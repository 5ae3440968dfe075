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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive.h"
#include "platform/filesystem.h"

namespace platform {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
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

// Offsets of the CRC fields of the central directory records with the given
// indices (ascending), which libzip numbers in directory order.
bool FindCrcFields(zip_source_t* source, const std::vector<zip_uint64_t>& indices,
                   std::vector<zip_uint64_t>* offsets) {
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
  // Data placed before the archive shifts every offset; the directory then
  // lies right before its end record.
  unsigned char header[46];
  if (!ReadAt(source, directory_offset, header, 4) || LittleEndian(header, 4) != 0x02014b50) {
    if (directory_size > directory_end) return false;
    directory_offset = directory_end - directory_size;
  }
  zip_uint64_t offset = directory_offset;
  std::size_t next = 0;
  for (zip_uint64_t index = 0; next < indices.size(); ++index) {
    if (!ReadAt(source, offset, header, 46) || LittleEndian(header, 4) != 0x02014b50) return false;
    if (index == indices[next]) {
      offsets->push_back(offset + 16);
      ++next;
    }
    offset += 46 + LittleEndian(header + 28, 2) + LittleEndian(header + 30, 2) +
              LittleEndian(header + 32, 2);
  }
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
  ZipFile file(zip_fopen_index_encrypted(zip, index, flags, password));
  if (!file) {
    result.code = zip_error_code_zip(zip_get_error(zip));
    return result;
  }
  AtomicWriter* sink = nullptr;
  if (make_sink) {
    sink = make_sink();
    if (!sink) {
      result.sink_failed = true;
      return result;
    }
  }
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

// Verifies, before anything is written, what must be verified first: the
// files that replace existing ones, the AES authentication code of deflated
// AES entries, and the CRC that AE-2 entries lack. Returns the reason the
// archive is unsound, or empty text. `zip` may be replaced by a view of the
// same archive that supplies the missing CRCs.
std::string VerifyData(const std::string& host, const std::vector<Entry>& entries,
                       const char* password, std::vector<char>& buffer, ZipArchive* zip) {
  std::vector<std::pair<zip_uint64_t, std::uint32_t>> missing_crcs;
  std::vector<const Entry*> recheck;
  for (const Entry& entry : entries) {
    if (entry.folder) continue;
    zip_stat_t st;
    if (zip_stat_index(zip->get(), entry.index, 0, &st) != 0) {
      return DataFailure(zip->get(), entry, zip_error_code_zip(zip_get_error(zip->get())));
    }
    const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && IsAes(st.encryption_method);
    if (aes && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE) {
      const ReadResult sealed =
          ReadEntry(zip->get(), entry.index, ZIP_FL_COMPRESSED, password, buffer, nullptr);
      if (!sealed.ok) return DataFailure(zip->get(), entry, sealed.code);
    }
    const bool crc_absent =
        aes && (st.valid & ZIP_STAT_CRC) && st.crc == 0 && (st.valid & ZIP_STAT_SIZE);
    if (!entry.replaces && !crc_absent) continue;  // verified as it is written
    const ReadResult read =
        ReadEntry(zip->get(), entry.index, 0, password, buffer, nullptr, crc_absent);
    if (read.ok) continue;
    if (!crc_absent || read.code != ZIP_ER_CRC || read.total != st.size) {
      return DataFailure(zip->get(), entry, read.code);
    }
    missing_crcs.emplace_back(entry.index, read.crc);
    if (entry.replaces) recheck.push_back(&entry);
  }
  if (missing_crcs.empty()) return std::string();
  std::string reason;
  *zip = OpenArchive(host, missing_crcs, &reason);
  if (!*zip) return reason;
  for (const Entry* entry : recheck) {
    const ReadResult read = ReadEntry(zip->get(), entry->index, 0, password, buffer, nullptr);
    if (!read.ok) return DataFailure(zip->get(), *entry, read.code);
  }
  return std::string();
}

// Passes the data on to the file being written and counts it for the
// progress.
class CountingWriter : public AtomicWriter {
 public:
  CountingWriter(AtomicWriter* inner, std::uint64_t* done, std::uint64_t total,
                 const ArchiveExtractor::Progress& progress)
      : inner_(inner), done_(done), total_(total), progress_(progress) {}
  Status Write(const void* data, std::size_t size) override {
    const Status status = inner_->Write(data, size);
    if (status) {
      *done_ += size;
      progress_(*done_, total_);
    }
    return status;
  }
  void SetUnixMode(std::uint32_t mode) override { inner_->SetUnixMode(mode); }
  Status Commit() override { return inner_->Commit(); }

 private:
  AtomicWriter* inner_;
  std::uint64_t* done_;
  std::uint64_t total_;
  const ArchiveExtractor::Progress& progress_;
};

}  // namespace

bool ArchiveExtractor::Extract(const std::string& archive, const std::string& mask,
                               const std::string& destination, const std::string& options) {
  const Progress& progress = progress_;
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

  // Every name is checked before anything is read or written.
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return archive_failure("archivio danneggiato");
  std::vector<Entry> entries;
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
      entry.target = JoinPath(base, entry.parts, entry.parts.size());
      entry.replaces = FileExists(entry.target);
      if (entry.replaces && !overwrite) continue;  // kept as it is
    }
    entries.push_back(std::move(entry));
  }

  const char* password = password_.empty() ? nullptr : password_.c_str();
  std::vector<char> buffer(kBufferSize);
  reason = VerifyData(host, entries, password, buffer, &zip);
  if (!reason.empty()) return archive_failure(reason);

  // Folders are made only when something goes into them, so that an archive
  // that fails at its first file leaves nothing behind.
  std::set<std::string> known_folders;
  auto ensure_folder = [&](const std::string& path, auto&& self) -> bool {
    if (known_folders.count(path) || FolderExists(path)) {
      known_folders.insert(path);
      return true;
    }
    if (FileExists(path)) return write_failure(path, "esiste un file con lo stesso nome");
    const std::string parent = ParentOf(path);
    if (parent == path) return write_failure(path, "cartella non raggiungibile");
    if (!parent.empty() && !self(parent, self)) return false;
    const Status created = CreateFolder(path);
    if (!created && !FolderExists(path)) return write_failure(path, created.reason());
    known_folders.insert(path);
    return true;
  };
  auto ensure_folders = [&](const Entry& entry) {
    const std::size_t depth = entry.folder ? entry.parts.size() : entry.parts.size() - 1;
    if (!ensure_folder(base, ensure_folder)) return false;
    for (std::size_t level = 1; level <= depth; ++level) {
      if (!ensure_folder(JoinPath(base, entry.parts, level), ensure_folder)) return false;
    }
    return true;
  };

  // Progress counts the content of the files to write.
  std::uint64_t total_bytes = 0, written_bytes = 0;
  if (progress) {
    for (const Entry& entry : entries) {
      zip_stat_t st;
      if (!entry.folder && zip_stat_index(zip.get(), entry.index, 0, &st) == 0 &&
          (st.valid & ZIP_STAT_SIZE)) {
        total_bytes += st.size;
      }
    }
    progress(0, total_bytes);
  }
  std::unique_ptr<CountingWriter> counting;

  auto write_file = [&](const Entry& entry) {
    std::unique_ptr<AtomicWriter> writer;
    const ReadResult read =
        ReadEntry(zip.get(), entry.index, 0, password, buffer, [&]() -> AtomicWriter* {
          if (!ensure_folders(entry)) return nullptr;
          Status status;
          writer = BeginAtomicWrite(entry.target, &status);
          if (!writer) {
            write_failure(entry.target, status.reason());
            return nullptr;
          }
          if (!progress) return writer.get();
          counting =
              std::make_unique<CountingWriter>(writer.get(), &written_bytes, total_bytes, progress);
          return counting.get();
        });
    if (read.sink_failed) return false;  // last_error_ says why
    if (!read.write_error.empty()) return write_failure(entry.target, read.write_error);
    if (!read.ok) return archive_failure(DataFailure(zip.get(), entry, read.code));
    writer->SetUnixMode(entry.mode);
    const Status committed = writer->Commit();
    if (!committed) return write_failure(entry.target, committed.reason());
    return true;
  };

  // New files first, then folder entries; until those are all in place no
  // existing file is touched.
  for (const Entry& entry : entries) {
    if (!entry.folder && !entry.replaces && !write_file(entry)) return false;
  }
  for (const Entry& entry : entries) {
    if (entry.folder && !ensure_folders(entry)) return false;
  }
  for (const Entry& entry : entries) {
    if (entry.replaces && !write_file(entry)) return false;
  }
  return ensure_folder(base, ensure_folder);  // an archive without entries
}

}  // namespace platform
