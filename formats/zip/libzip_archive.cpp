// The archive opened through libzip: its error texts, and the view of the
// archive file that shows the CRCs some entries lack.
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip/zip_parts.h"

namespace formats::zip {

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

namespace {

struct BytePatch {
  zip_uint64_t offset;
  std::array<unsigned char, 4> bytes;
};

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

}  // namespace

ZipArchive OpenArchive(const std::string& host, const CrcOverrides& crcs, std::string* reason) {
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
    std::vector<BytePatch> patches;
    for (const CrcOverride& shown : crcs) {
      // The CRC field of the central directory record.
      BytePatch patch{shown.record_offset + 16, {}};
      for (int b = 0; b < 4; ++b) {
        patch.bytes[b] = static_cast<unsigned char>(shown.crc >> (8 * b));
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

}  // namespace formats::zip
