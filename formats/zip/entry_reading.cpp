// Reading one entry: through libzip for the rare kinds, or in bulk for stored
// and deflated entries, plain or encrypted, where the decryption, inflation
// and checks are done here. Either way no more bytes than the central
// directory declares ever reach the sink.
#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/zip/zip_parts.h"

namespace formats::zip {

using platform::AtomicWriter;
using platform::Status;

namespace {

// The sink of an entry, or none when no maker is given; a maker that makes
// nothing marks `result` as sink_failed.
AtomicWriter* MakeSink(const SinkMaker& make_sink, ReadResult* result) {
  if (!make_sink) return nullptr;
  AtomicWriter* sink = make_sink();
  if (!sink) result->sink_failed = true;
  return sink;
}

}  // namespace

// Reads one entry to its end, handing each piece to the sink when there is
// one.
// libzip checks the CRC when the end of the data is reached: only a read that
// got there without error counts. It checks the AES authentication code when
// the decryption reaches the end of the encrypted data, which the inflating of
// a deflated entry never asks for; reading such an entry with
// ZIP_FL_COMPRESSED (decrypted, not inflated) gets there.
ReadResult ReadEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags, const char* password,
                     std::vector<char>& buffer, const SinkMaker& make_sink, bool want_crc) {
  ReadResult result;
  // A method this libzip cannot undo is refused here: libzip 1.7 leaks the
  // layers it has built when zip_fopen fails on one.
  zip_stat_t method;
  zip_stat_init(&method);
  // What the directory declares: a stream that would give more is refused at
  // its first byte past that, before that byte is handed on.
  zip_uint64_t limit = ZIP_UINT64_MAX;
  if (zip_stat_index(zip, index, 0, &method) == 0) {
    if (!(flags & ZIP_FL_COMPRESSED) && (method.valid & ZIP_STAT_SIZE)) limit = method.size;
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
    if (static_cast<zip_uint64_t>(n) > limit - result.total) {
      result.code = ZIP_ER_INCONS;
      return result;
    }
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

std::string SameEntryThroughLibzip(zip_t* zip, const Entry& entry) {
  zip_stat_t st;
  const char* name = zip_get_name(zip, entry.index, ZIP_FL_ENC_GUESS);
  if (zip_stat_index(zip, entry.index, 0, &st) != 0 || !name || name != entry.name ||
      !(st.valid & ZIP_STAT_SIZE) || st.size != entry.size || !(st.valid & ZIP_STAT_COMP_SIZE) ||
      st.comp_size != entry.comp_size || !(st.valid & ZIP_STAT_COMP_METHOD) ||
      st.comp_method != entry.comp_method || !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
      st.encryption_method != entry.encryption) {
    return "archivio danneggiato o costruito ad arte: directory centrale letta in due modi (voce " +
           entry.name + ")";
  }
  return std::string();
}

// --- Reading entry data in bulk --------------------------------------------------
//
// Stored and deflated entries, plain or encrypted with the traditional PKWARE
// cipher or WinZip AES (formats/zip/winzip_aes.h), are read as they lie in the
// archive, through libzip, in large pieces and decrypted, authenticated,
// inflated and checked here: libzip's own layers work one AES block and one
// call at a time. Everything else goes through libzip's reading.
//
// A deflated entry of at most kWholeInflate, data and declared size, is
// inflated whole by libdeflate, which is about twice as fast as zlib but
// takes the whole stream at once; larger ones go through zlib's streaming
// inflate, so that memory stays bounded. Both refuse the same streams: one
// that gives more or fewer bytes than declared, or ends early, or is not
// deflate. The CRC is libdeflate's (zlib's polynomial) either way.

void DecompressorFree::operator()(libdeflate_decompressor* decompressor) const {
  libdeflate_free_decompressor(decompressor);
}

namespace {

// The byte the traditional cipher adds to each byte of data: the bits 8 to 15
// of t * (t ^ 1), t being the low 16 bits of its third key with bit 1 set.
// Bit 0 of t makes no difference (t and t ^ 1 are the same pair), so the
// byte depends on bits 2 to 15 of the key alone: a table of 16 KiB, which
// stays in the first-level cache.
struct PkwareStream {
  unsigned char byte[1 << 14] = {};
  constexpr PkwareStream() {
    for (std::uint32_t i = 0; i < (1u << 14); ++i) {
      const std::uint32_t t = (i << 2) | 2;
      byte[i] = static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }
  }
};
constexpr PkwareStream kPkwareStream;

// The traditional PKWARE stream cipher.
class PkwareCipher {
 public:
  explicit PkwareCipher(const char* password) : table_(get_crc_table()) {
    for (const char* p = password; *p; ++p) Update(static_cast<unsigned char>(*p));
  }
  // Decrypts `count` streams, each with its own cipher, stepping them
  // together: independent chains overlap in the processor.
  static void DecryptTogether(PkwareCipher** ciphers, unsigned char** data, std::size_t* sizes,
                              std::size_t count) {
    while (count > 0) {
      // Up to four at once, as far as the shortest of them goes.
      const std::size_t active = std::min<std::size_t>(count, 4);
      std::size_t step = sizes[0];
      for (std::size_t s = 1; s < active; ++s) step = std::min(step, sizes[s]);
      switch (active) {
        case 1:
          ciphers[0]->Decrypt(data[0], step);
          break;
        case 2:
          Together<2>(ciphers, data, step);
          break;
        case 3:
          Together<3>(ciphers, data, step);
          break;
        default:
          Together<4>(ciphers, data, step);
          break;
      }
      // The streams at their end leave; the others go on from where they are.
      std::size_t left = 0;
      for (std::size_t s = 0; s < count; ++s) {
        const std::size_t taken = s < active ? step : 0;
        data[s] += taken;
        sizes[s] -= taken;
        if (sizes[s] > 0) {
          ciphers[left] = ciphers[s];
          data[left] = data[s];
          sizes[left] = sizes[s];
          ++left;
        }
      }
      count = left;
    }
  }

  void Decrypt(unsigned char* data, std::size_t size) {
    const z_crc_t* table = table_;
    std::uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    auto step = [&](unsigned char& byte) {
      const unsigned char c = byte ^ kPkwareStream.byte[(k2 >> 2) & 0x3FFF];
      byte = c;
      k0 = static_cast<std::uint32_t>(table[(k0 ^ c) & 0xFF]) ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = static_cast<std::uint32_t>(table[(k2 ^ (k1 >> 24)) & 0xFF]) ^ (k2 >> 8);
    };
    // Four bytes a turn: the keys chain from byte to byte, so only the
    // loop's own count and test are saved.
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      step(data[i]);
      step(data[i + 1]);
      step(data[i + 2]);
      step(data[i + 3]);
    }
    for (; i < size; ++i) step(data[i]);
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
  // The first N streams, `size` bytes each.
  template <int N>
  static void Together(PkwareCipher** ciphers, unsigned char** data, std::size_t size) {
    const z_crc_t* table = ciphers[0]->table_;
    std::uint32_t k0[N], k1[N], k2[N];
    unsigned char* at[N];
    for (int s = 0; s < N; ++s) {
      k0[s] = ciphers[s]->k0_;
      k1[s] = ciphers[s]->k1_;
      k2[s] = ciphers[s]->k2_;
      at[s] = data[s];
    }
    for (std::size_t i = 0; i < size; ++i) {
      for (int s = 0; s < N; ++s) {
        const unsigned char c = at[s][i] ^ kPkwareStream.byte[(k2[s] >> 2) & 0x3FFF];
        at[s][i] = c;
        k0[s] = static_cast<std::uint32_t>(table[(k0[s] ^ c) & 0xFF]) ^ (k0[s] >> 8);
        k1[s] = (k1[s] + (k0[s] & 0xFF)) * 134775813u + 1;
        k2[s] = static_cast<std::uint32_t>(table[(k2[s] ^ (k1[s] >> 24)) & 0xFF]) ^ (k2[s] >> 8);
      }
    }
    for (int s = 0; s < N; ++s) {
      ciphers[s]->k0_ = k0[s];
      ciphers[s]->k1_ = k1[s];
      ciphers[s]->k2_ = k2[s];
    }
  }

  const z_crc_t* table_;
  std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// The traditional cipher's check of its 12-byte header, decrypted: its last
// byte repeats the CRC's high byte, or the time's when the sizes and CRC
// follow the data.
bool PasswordChecks(const Entry& entry, const unsigned char* header) {
  const unsigned char check = header[11];
  return check == static_cast<unsigned char>(entry.crc >> 24) ||
         ((entry.flags & 0x08) && check == entry.time_check);
}

// An entry that Reader::Prepare takes: sealed by the traditional cipher,
// inflated whole, and of at most kPrepareAhead bytes.
bool PreparedAhead(const Entry& entry) {
  return entry.encryption == ZIP_EM_TRAD_PKWARE && entry.comp_method == ZIP_CM_DEFLATE &&
         entry.comp_size >= 12 && entry.size <= kWholeInflate &&
         entry.comp_size - 12 <= kWholeInflate && entry.comp_size <= kPrepareAhead;
}

}  // namespace

bool ReadsInBulk(const Entry& entry, const char* password) {
  if (entry.comp_method != ZIP_CM_STORE && entry.comp_method != ZIP_CM_DEFLATE) return false;
  if (entry.encryption == ZIP_EM_NONE) return true;
  if (!password) return false;  // libzip reports the missing password
  return entry.encryption == ZIP_EM_TRAD_PKWARE || IsAes(entry.encryption);
}

std::size_t Reader::Prepare(std::span<const Entry* const> group) {
  ahead.clear();
  if (!file || !password) return group.size();
  std::size_t total = 0, covered = 0;
  for (; covered < group.size(); ++covered) {
    const Entry* entry = group[covered];
    if (!PreparedAhead(*entry)) continue;
    if (entry->comp_size > kPrepareAhead - total) break;
    ahead.push_back(Ahead{entry, total, ZIP_ER_OK});
    total += static_cast<std::size_t>(entry->comp_size);
  }
  if (ahead.size() < 2) {  // one stream alone gains nothing
    ahead.clear();
    return covered;
  }
  if (ahead_data.size() < total) ahead_data.resize(total);
  std::vector<PkwareCipher> ciphers;
  ciphers.reserve(ahead.size());
  std::vector<PkwareCipher*> streams;
  std::vector<unsigned char*> data;
  std::vector<std::size_t> sizes;
  for (Ahead& item : ahead) {
    unsigned char* at = ahead_data.data() + item.at;
    const auto size = static_cast<zip_uint64_t>(item.entry->comp_size);
    if (!ReadAt(file, item.entry->data_offset, at, size)) {
      item.code = ZIP_ER_INCONS;
      continue;
    }
    ciphers.emplace_back(password);
    ciphers.back().Decrypt(at, 12);
    if (!PasswordChecks(*item.entry, at)) {
      item.code = ZIP_ER_WRONGPASSWD;
      continue;
    }
    streams.push_back(&ciphers.back());
    data.push_back(at + 12);
    sizes.push_back(static_cast<std::size_t>(size) - 12);
  }
  // The longest streams first: a stream that ends hands its lane to the
  // next waiting one, so the lanes end close together, and the last steps,
  // where fewer streams are left, are short ones.
  std::vector<std::size_t> order(streams.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<PkwareCipher*> sorted_streams;
  std::vector<unsigned char*> sorted_data;
  std::vector<std::size_t> sorted_sizes;
  for (const std::size_t i : order) {
    sorted_streams.push_back(streams[i]);
    sorted_data.push_back(data[i]);
    sorted_sizes.push_back(sizes[i]);
  }
  PkwareCipher::DecryptTogether(sorted_streams.data(), sorted_data.data(), sorted_sizes.data(),
                                sorted_streams.size());
  return covered;
}

namespace {

// zlib's streaming inflate of raw deflate, ended with its owner.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (active_) inflateEnd(&stream_);
  }
  bool Begin() {
    active_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return active_;
  }
  z_stream* stream() { return &stream_; }

 private:
  z_stream stream_{};
  bool active_ = false;
};

// One entry read by a Reader, in the order its data lies: the decryption
// begun (from the data Prepare() read, or from the archive), then the data
// read, decrypted and inflated whole or in pieces, then its trailer checked:
// the AES authentication code that follows the data, the size and the CRC.
// Each step is false once the entry has failed, `result` telling how.
class EntryRead {
 public:
  EntryRead(Reader* reader, const Entry& entry)
      : reader_(*reader),
        entry_(entry),
        data_size_(entry.comp_size),
        traditional_(entry.encryption == ZIP_EM_TRAD_PKWARE),
        inflating_(entry.comp_method == ZIP_CM_DEFLATE),
        check_crc_(!(IsAes(entry.encryption) && entry.crc == 0)),
        // A stream that gives more or fewer bytes than declared. Under the
        // traditional cipher it may be a wrong password that passed the
        // one-byte check, which decrypts to garbage: it is told as such,
        // whichever way the garbage failed.
        wrong_size_(inflating_ && traditional_ ? ZIP_ER_COMPRESSED_DATA : ZIP_ER_INCONS) {}

  ReadResult Run(const SinkMaker& make_sink) {
    if (!TakePrepared() || !Seek() || !BeginDecryption()) return result_;
    const bool whole = inflating_ && entry_.size <= kWholeInflate && data_size_ <= kWholeInflate;
    Inflater inflater;
    if (inflating_ && !whole && !inflater.Begin()) {
      Fail(ZIP_ER_MEMORY);
      return result_;
    }
    AtomicWriter* sink = MakeSink(make_sink, &result_);
    if (result_.sink_failed) return result_;
    result_.ok = whole ? ReadWhole(sink) : ReadStreamed(sink, inflater.stream());
    return result_;
  }

 private:
  bool Fail(int code) {
    result_.code = code;
    return false;
  }
  // Bytes of the archive consumed, told to the reader's progress.
  void Consumed(std::uint64_t bytes) {
    if (reader_.on_raw) reader_.on_raw(bytes);
  }

  // The entry's data when Prepare() read it, decrypted, taken once.
  bool TakePrepared() {
    for (Reader::Ahead& item : reader_.ahead) {
      if (item.entry != &entry_) continue;
      item.entry = nullptr;
      if (item.code != ZIP_ER_OK) return Fail(item.code);
      prepared_ = reader_.ahead_data.data() + item.at + 12;
      break;
    }
    return true;
  }
  // The data as it lies in the archive, read in order from its start.
  bool Seek() {
    if (prepared_) return true;
    if (!reader_.file || zip_source_seek(reader_.file, static_cast<zip_int64_t>(entry_.data_offset),
                                         SEEK_SET) != 0) {
      return Fail(ZIP_ER_SEEK);
    }
    return true;
  }
  zip_int64_t ReadRaw(unsigned char* buffer, zip_uint64_t size) {
    zip_uint64_t done = 0;
    while (done < size) {
      const zip_int64_t n = zip_source_read(reader_.file, buffer + done, size - done);
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<zip_uint64_t>(n);
    }
    return static_cast<zip_int64_t>(done);
  }

  // The encryption header: the password checked and the cipher set up.
  // `data_size_` becomes the size of the encrypted or compressed data itself.
  bool BeginDecryption() {
    if (traditional_ && prepared_) {
      data_size_ -= 12;  // its header checked by Prepare()
      Consumed(12);
    } else if (traditional_) {
      unsigned char header[12];
      if (data_size_ < 12 || ReadRaw(header, 12) != 12) return Fail(ZIP_ER_INCONS);
      data_size_ -= 12;
      pkware_ = std::make_unique<PkwareCipher>(reader_.password);
      pkware_->Decrypt(header, 12);
      if (!PasswordChecks(entry_, header)) return Fail(ZIP_ER_WRONGPASSWD);
      Consumed(12);
    } else if (IsAes(entry_.encryption)) {
      const std::size_t key_bytes = entry_.encryption == ZIP_EM_AES_128   ? 16
                                    : entry_.encryption == ZIP_EM_AES_192 ? 24
                                                                          : 32;
      const std::size_t salt = WinZipAesDecryptor::SaltSize(key_bytes);
      unsigned char header[16 + 2];
      if (data_size_ < salt + 2 + 10 ||
          ReadRaw(header, salt + 2) != static_cast<zip_int64_t>(salt + 2)) {
        return Fail(ZIP_ER_INCONS);
      }
      data_size_ -= salt + 2 + 10;
      aes_ = &reader_.winzip_aes;
      switch (aes_->Begin(key_bytes, reader_.password, header, header + salt)) {
        case WinZipAesDecryptor::Begun::kOk:
          break;
        case WinZipAesDecryptor::Begun::kWrongPassword:
          return Fail(ZIP_ER_WRONGPASSWD);
        case WinZipAesDecryptor::Begun::kFailed:
          return Fail(ZIP_ER_INTERNAL);
      }
      Consumed(salt + 2);
    }
    return true;
  }

  // The next `size` bytes of the data, read and decrypted in place.
  bool ReadPiece(unsigned char* at, std::size_t size) {
    const zip_int64_t n = ReadRaw(at, size);
    if (n < 0) return Fail(ZIP_ER_READ);
    if (static_cast<zip_uint64_t>(n) != size) return Fail(ZIP_ER_INCONS);
    if (pkware_) pkware_->Decrypt(at, size);
    if (aes_ && !aes_->Decrypt(at, size)) return Fail(ZIP_ER_INTERNAL);
    return true;
  }

  // The whole stream is read and decrypted, in pieces that the progress
  // tells, and authenticated before it is inflated in one call.
  bool ReadWhole(AtomicWriter* sink) {
    const std::size_t in_size = static_cast<std::size_t>(data_size_);
    const std::size_t out_size = static_cast<std::size_t>(entry_.size);
    std::vector<unsigned char>& whole_in = reader_.whole_in;
    std::vector<unsigned char>& whole_out = reader_.whole_out;
    if (!prepared_ && whole_in.size() < in_size) whole_in.resize(in_size);
    if (whole_out.size() < std::max<std::size_t>(out_size, 1))
      whole_out.resize(std::max<std::size_t>(out_size, 1));
    const unsigned char* in = prepared_ ? prepared_ : whole_in.data();
    if (prepared_) Consumed(in_size);
    for (std::size_t done = 0; !prepared_ && done < in_size;) {
      const std::size_t piece = std::min(in_size - done, kRawPiece);
      if (!ReadPiece(whole_in.data() + done, piece)) return false;
      done += piece;
      Consumed(piece);
    }
    if (!Authenticate()) return false;
    if (!reader_.decompressor) {
      reader_.decompressor.reset(libdeflate_alloc_decompressor());
      if (!reader_.decompressor) return Fail(ZIP_ER_MEMORY);
    }
    // The output holds exactly the declared size: a stream that would give
    // more stops at its first byte past it.
    std::size_t used = 0, made = 0;
    switch (libdeflate_deflate_decompress_ex(reader_.decompressor.get(), in, in_size,
                                             whole_out.data(), out_size, &used, &made)) {
      case LIBDEFLATE_SUCCESS:
        break;
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        return Fail(wrong_size_);
      default:
        return Fail(ZIP_ER_COMPRESSED_DATA);
    }
    const std::uint32_t crc = libdeflate_crc32(0, whole_out.data(), made);
    if (!CheckTrailer(made, crc)) return false;
    result_.total = made;
    result_.crc = crc;
    return made == 0 || Write(sink, whole_out.data(), made);
  }

  // The stream read in pieces of the reader's buffer, each decrypted and
  // inflated, if it is deflated, before the next is read.
  bool ReadStreamed(AtomicWriter* sink, z_stream* inflater) {
    bool ended = !inflating_;
    std::vector<unsigned char>& raw = reader_.raw;
    zip_uint64_t left = data_size_;
    while (left > 0) {
      const std::size_t size = static_cast<std::size_t>(std::min<zip_uint64_t>(left, raw.size()));
      if (!ReadPiece(raw.data(), size)) return false;
      left -= size;
      if (!inflating_) {
        if (!Emit(sink, raw.data(), size)) return false;
      } else if (!ended && !Inflate(sink, inflater, raw.data(), size, &ended)) {
        return false;
      }
      Consumed(size);
    }
    if (!ended) return Fail(ZIP_ER_COMPRESSED_DATA);
    return CheckTrailer(result_.total, result_.crc);
  }
  // Inflates one piece of the stream, emitting what it gives; `ended` once
  // the stream has ended.
  bool Inflate(AtomicWriter* sink, z_stream* inflater, unsigned char* data, std::size_t size,
               bool* ended) {
    std::vector<unsigned char>& out = reader_.out;
    inflater->next_in = data;
    inflater->avail_in = static_cast<uInt>(size);
    do {
      inflater->next_out = out.data();
      inflater->avail_out = static_cast<uInt>(out.size());
      const int status = inflate(inflater, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return Fail(status == Z_MEM_ERROR ? ZIP_ER_MEMORY : ZIP_ER_COMPRESSED_DATA);
      }
      if (!Emit(sink, out.data(), out.size() - inflater->avail_out)) return false;
      if (status == Z_STREAM_END) {
        *ended = true;
        break;
      }
      if (status == Z_BUF_ERROR && inflater->avail_in == 0) break;
    } while (inflater->avail_in > 0 || inflater->avail_out == 0);
    return true;
  }
  // Bytes of the entry's own data, counted, summed into the CRC and handed
  // on; never more than the size declared.
  bool Emit(AtomicWriter* sink, const unsigned char* data, std::size_t size) {
    if (size == 0) return true;
    result_.total += size;
    if (result_.total > entry_.size) return Fail(wrong_size_);
    result_.crc = libdeflate_crc32(result_.crc, data, size);
    return Write(sink, data, size);
  }
  bool Write(AtomicWriter* sink, const unsigned char* data, std::size_t size) {
    if (!sink) return true;
    const Status written = sink->Write(data, size);
    if (!written) result_.write_error = written.reason();
    return written.ok();
  }

  // What follows the data: the AES authentication code, read and checked
  // once, whenever it is first needed.
  bool Authenticate() {
    if (!aes_ || authenticated_) return true;
    unsigned char code[10];
    if (ReadRaw(code, 10) != 10) return Fail(ZIP_ER_INCONS);
    if (!aes_->Authentic(code)) return Fail(ZIP_ER_CRC);
    Consumed(10);
    authenticated_ = true;
    return true;
  }
  // The trailer of an entry whose data gave `total` bytes of CRC `crc`: the
  // authentication code, then the size and the CRC the directory declares.
  bool CheckTrailer(zip_uint64_t total, std::uint32_t crc) {
    if (!Authenticate()) return false;
    if (total != entry_.size) return Fail(wrong_size_);
    if (check_crc_ && crc != entry_.crc) return Fail(ZIP_ER_CRC);
    return true;
  }

  Reader& reader_;
  const Entry& entry_;
  ReadResult result_;
  const unsigned char* prepared_ = nullptr;  // the data Prepare() decrypted
  zip_uint64_t data_size_;                   // the encrypted or compressed data itself
  std::unique_ptr<PkwareCipher> pkware_;
  WinZipAesDecryptor* aes_ = nullptr;
  bool authenticated_ = false;
  const bool traditional_;
  const bool inflating_;
  const bool check_crc_;
  const int wrong_size_;
};

}  // namespace

ReadResult Reader::Read(const Entry& entry, const SinkMaker& make_sink) {
  return EntryRead(this, entry).Run(make_sink);
}

// Verifies, before anything is written, what libzip's reading must verify
// first: the AES authentication code of deflated AES entries, and the CRC
// that AE-2 entries lack. Returns the reason the archive is unsound, or empty
// text. Sets the CRCs that a view of the archive must show (`missing_crcs`)
// and replaces `zip` by such a view.
std::string VerifyThroughLibzip(const std::string& host, const std::vector<const Entry*>& entries,
                                const char* password, std::vector<char>& buffer, ZipArchive* zip,
                                CrcOverrides* missing_crcs) {
  std::string reason;
  *zip = OpenArchive(host, {}, &reason);
  if (!*zip) return reason;
  std::vector<const Entry*> recheck;
  for (const Entry* entry : entries) {
    reason = SameEntryThroughLibzip(zip->get(), *entry);
    if (!reason.empty()) return reason;
    const bool aes = IsAes(entry->encryption);
    if (aes && entry->comp_method != ZIP_CM_STORE) {
      const ReadResult sealed =
          ReadEntry(zip->get(), entry->index, ZIP_FL_COMPRESSED, password, buffer, nullptr);
      if (!sealed.ok) return DataErrorReason(sealed.code, entry->name, entry->encryption);
    }
    const bool crc_absent = aes && entry->crc_valid && entry->crc == 0;
    if (!entry->replaces && !crc_absent) continue;  // verified as it is written
    const ReadResult read =
        ReadEntry(zip->get(), entry->index, 0, password, buffer, nullptr, crc_absent);
    if (read.ok) continue;
    if (!crc_absent || read.code != ZIP_ER_CRC || read.total != entry->size) {
      return DataErrorReason(read.code, entry->name, entry->encryption);
    }
    missing_crcs->push_back(CrcOverride{entry->index, 0, read.crc});
    if (entry->replaces) recheck.push_back(entry);
  }
  if (missing_crcs->empty()) return std::string();
  reason = FindRecordOffsets(host, missing_crcs);
  if (!reason.empty()) return reason;
  *zip = OpenArchive(host, *missing_crcs, &reason);
  if (!*zip) return reason;
  for (const Entry* entry : recheck) {
    const ReadResult read = ReadEntry(zip->get(), entry->index, 0, password, buffer, nullptr);
    if (!read.ok) return DataErrorReason(read.code, entry->name, entry->encryption);
  }
  return std::string();
}

}  // namespace formats::zip
