// The pieces of the archive component on libzip (extraction/archive.h), shared by
// its files, one concern each:
//   entry_names.cpp    entry names: which are safe, how deep and long they
//                      may be, and the tree of paths they make;
//   directory.cpp      the central directory read on its own, the layout of
//                      every entry checked against it, the view that shows
//                      CRCs the directory lacks, and opening the archive;
//   entry_reading.cpp  reading one entry: through libzip, or in bulk
//                      (decryption, inflation, checks) for the common kinds;
//   extract_plan.cpp   the plan of an extraction, made before writing: the
//                      entries extracted and where, the list, the room;
//   commit_queue.cpp   the flushing of the files written, and their renaming
//                      into place;
//   extract.cpp        the extraction: the folders, the workers, and the
//                      cleanup of a failed one.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/zip/winzip_aes.h"
#include "platform/filesystem.h"

struct libdeflate_decompressor;  // libdeflate.h

namespace formats::zip {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::uint16_t kDefaultMode = 0644;

// How deep below the destination an entry may go, in folders. A path of more
// folders than this cannot be held in the classic limit of a Windows path
// (260 characters, at least two per folder), which the product and most
// programs open their files through.
constexpr std::size_t kMaxFolderDepth = 128;
// The longest path, in UTF-16 units, that an entry may make once joined to the
// destination: Windows' extended path limit (32,767) less room for the "\\?\"
// prefix and for the temporary name a file is written under.
constexpr std::size_t kMaxPathUnits = 32000;
// The longest name of one file or folder, in UTF-16 units (NTFS).
constexpr std::size_t kMaxComponentUnits = 255;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

struct SourceFree {
  void operator()(zip_source_t* source) const {
    zip_source_close(source);
    zip_source_free(source);
  }
};
using OpenSource = std::unique_ptr<zip_source_t, SourceFree>;

// The archive file opened for reading as bytes (no directory is read), or
// nothing. Reads `size` bytes at `offset`; false when the file ends first.
OpenSource OpenFile(const std::string& host);
bool ReadAt(zip_source_t* source, zip_uint64_t offset, unsigned char* buffer, zip_uint64_t size);

// --- Entry names (entry_names.cpp) -------------------------------------------

// The names of an archive's entries, one after another in blocks that never
// move: a million names take their own bytes and a few large blocks rather
// than a block of the heap each.
class NameArena {
 public:
  NameArena() = default;
  NameArena(const NameArena&) = delete;
  NameArena& operator=(const NameArena&) = delete;
  // A copy of `name`, kept as long as the arena is.
  std::string_view Add(std::string_view name);

 private:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // the free room of the last block
  std::size_t left_ = 0;
};

// An entry's name: its bytes, held by the NameArena of its directory (or
// by whatever else outlives the entry). Read as text wherever text is
// wanted.
class __attribute__((packed, aligned(4))) EntryName {  // kept among 32-bit fields
 public:
  EntryName() = default;
  explicit EntryName(std::string_view held)
      : data_(held.data()), size_(static_cast<std::uint32_t>(held.size())) {}
  operator std::string_view() const { return std::string_view(data_, size_); }
  operator std::string() const { return std::string(data_, size_); }
  std::string str() const { return std::string(data_, size_); }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }
  friend bool operator==(const EntryName& a, std::string_view b) {
    return std::string_view(a) == b;
  }
  friend std::string operator+(std::string a, const EntryName& b) {
    return a.append(b.data_, b.size_);
  }
  friend std::string operator+(const EntryName& a, std::string_view b) { return a.str().append(b); }

 private:
  const char* data_ = "";
  // A stored name takes at most 65,535 bytes, three times as many once
  // read from code page 437.
  std::uint32_t size_ = 0;
};

// One entry of the archive, as its central directory record tells it. Kept
// for every entry of an archive at once: the fields are ordered by size, so
// that none is padded, and each is only as wide as the format lets it be.
struct Entry {
  zip_uint64_t size = 0;       // the file's
  zip_uint64_t comp_size = 0;  // the data's in the archive, encryption included
  // Where its local header lies, as the record says; once the layout is
  // checked, where its data starts.
  zip_uint64_t data_offset = 0;
  EntryName name;  // UTF-8, for messages; its components (SplitEntryName)
                   // are its path below the destination
  // Its place in the directory, as libzip numbers it: a directory of more
  // than 0x7FFFFFFF entries is refused.
  std::uint32_t index = 0;
  std::uint32_t crc = 0;
  std::uint32_t node = 0;         // its folder in the PathTree (a folder's: its own)
  std::uint16_t comp_method = 0;  // the data's, once decrypted
  std::uint16_t encryption = ZIP_EM_NONE;
  std::uint16_t flags = 0;  // general purpose bits
  // The high byte of the record's DOS time: what the traditional cipher's
  // header checks against when the sizes follow the data.
  std::uint8_t time_check = 0;
  bool folder : 1 = false;
  bool link : 1 = false;       // a symbolic link, as Unix attributes tell
  bool replaces : 1 = false;   // a file is there already
  bool crc_valid : 1 = false;  // the CRC field holds the data's CRC
  bool bulk : 1 = false;       // read by the bulk reader rather than through libzip
  // The execute bits of the Unix mode, of the owner, the group and others.
  bool owner_runs : 1 = false;
  bool group_runs : 1 = false;
  bool others_run : 1 = false;

  // Its permission bits: the usual file mode with its execute bits.
  std::uint16_t mode() const {
    return static_cast<std::uint16_t>(kDefaultMode | (owner_runs ? 0100 : 0) |
                                      (group_runs ? 0010 : 0) | (others_run ? 0001 : 0));
  }
  void SetExecuteBits(std::uint32_t unix_mode) {
    owner_runs = (unix_mode & 0100) != 0;
    group_runs = (unix_mode & 0010) != 0;
    others_run = (unix_mode & 0001) != 0;
  }
};
static_assert(sizeof(Entry) <= 56, "an Entry is kept for every entry");

// A stored name in code page 437, or with a Unicode path field, as UTF-8 in
// `name`. False for a name marked as UTF-8 that is not.
bool DecodeEntryName(const unsigned char* stored, std::size_t size, bool marked_utf8,
                     const unsigned char* extra, std::size_t extra_size, std::string* name);

// "*" any run of characters, "?" one character; letters ignore case.
bool WildcardMatch(const std::string& pattern, const std::string& text);
bool MatchesEverything(const std::string& mask);
bool WantsOverwrite(const std::string& options);

// Splits an entry name into the components it has below the destination, as
// Windows reads it (common/windows_names.h), any ".." refused. Returns the
// reason it is refused, or empty text for a safe name.
std::string SplitEntryName(const std::string& name, std::vector<std::string>* parts, bool* folder);
// The reason a path of `parts` below `base` cannot be held on Windows (too
// deep, too long, a component too long), or empty text.
std::string PathLimitReason(const std::string& base, const std::vector<std::string>& parts,
                            bool folder);

std::string JoinPath(const std::string& folder, const std::vector<std::string>& parts,
                     std::size_t count);
std::string ParentOf(const std::string& path);
std::string StripTrailingSeparators(std::string path);

// The paths of an archive's entries, compared as Windows compares them
// (windows_names::WindowsNameKey: letter case and trailing dots and spaces
// ignored), so that each path is looked at once: the cost grows with the
// total length of the names, whatever their depth. Folders are nodes of a
// tree (node 0 is the destination); a file is only a number in the index of
// names, its own name and folder asked of a FileSource when another name
// has the same hash. A million files in a thousand folders take a thousand
// nodes, and a slot and a hash of four bytes each.
class PathTree {
 public:
  struct Node {
    std::uint32_t parent = 0;
    // Folders below the destination: at most kMaxFolderDepth for a path
    // that may be written, and far fewer than 65,536 for any within
    // kMaxPathUnits.
    std::uint16_t depth = 0;
    bool has_children : 1 = false;  // a folder or file is below it
    bool folder_entry : 1 = false;  // an entry names it as a folder
    bool made : 1 = false;          // the folder is there (extract.cpp)
  };
  static_assert(sizeof(Node) <= 8, "a Node is kept for every folder");

  // What the tree asks of the files it holds by number.
  class FileSource {
   public:
    virtual ~FileSource() = default;
    // The node of the folder that file `file` is in.
    virtual std::uint32_t FolderOf(std::uint32_t file) const = 0;
    // The key of the file's own name, as KeysOf() gives it.
    virtual std::string KeyOf(std::uint32_t file) const = 0;
  };

  // The most files a tree numbers.
  static constexpr std::uint32_t kMostFiles = 0x7FFFFFFF;

  PathTree();
  // Where the files' folders and keys are asked, from the first file added
  // until the last; nothing after.
  void SetFileSource(const FileSource* files) { files_ = files; }
  // Lets go of the index of names once every path is placed: the folders
  // stay, and no path is added after.
  void DropIndex();
  // The most bytes the folded names of a tree's folders may take together.
  static constexpr std::size_t kMostNameBytes = UINT32_MAX;
  // Room for `paths` files and folders at least, `most_folders` folders at
  // most, of `name_bytes` in all, set aside at once: the lists are never
  // copied to grow, and what is set aside beyond what they come to hold is
  // never touched, so it takes no memory.
  void Reserve(std::size_t paths, std::size_t most_folders, std::size_t name_bytes);
  // The key of each of `parts` (the names Windows opens as one share a key).
  static std::vector<std::string> KeysOf(const std::vector<std::string>& parts);
  // The node of the folder `parts`, made with its ancestors when missing.
  std::uint32_t AddFolder(const std::vector<std::string>& parts);

  struct FilePlace {
    std::uint32_t folder = 0;  // the node of the folder it is in
    // The file of the same key placed before, which this one now stands
    // for, or -1.
    std::int64_t earlier = -1;
    bool clashes = false;  // a folder has its path
  };
  // Places file number `file` (below kMostFiles) at `parts`, its folders
  // made when missing.
  FilePlace AddFile(const std::vector<std::string>& parts, std::uint32_t file);
  // The files that a folder made after them has the path of, in the order
  // the folders came.
  const std::vector<std::uint32_t>& files_under_folders() const { return files_under_folders_; }

  Node& operator[](std::uint32_t node) { return nodes_[node]; }
  const Node& operator[](std::uint32_t node) const { return nodes_[node]; }
  std::size_t folders() const { return nodes_.size(); }

 private:
  static constexpr std::uint32_t kFileBit = 0x80000000u;
  std::string_view NameOf(std::uint32_t node) const;
  static std::uint32_t NameHash(std::string_view name);
  static std::size_t Hash(std::uint32_t parent, std::uint32_t name_hash);
  std::size_t HashOfSlot(std::uint32_t value) const;
  void Grow(std::size_t slots);
  // Walks the keys of the folders of `keys` (all but the last `skip`),
  // making each when missing; returns the last node.
  std::uint32_t Walk(const std::vector<std::string>& keys, std::size_t skip);
  // The slot of (parent, key) among the folders (want_file false) or the
  // files, or the free slot where it would go; `other` gets the value of
  // the other kind under the same key when one was passed on the way.
  std::size_t Find(std::uint32_t parent, std::string_view key, bool want_file,
                   std::uint32_t* other) const;
  // A slot for a new value, growing the index when it would be over half
  // full; returns the slot to fill for (parent, key).
  std::size_t Place(std::uint32_t parent, std::string_view key, std::size_t at);
  bool SameFile(std::uint32_t file, std::uint32_t parent, std::string_view key,
                std::uint32_t key_hash) const;

  const FileSource* files_ = nullptr;
  std::size_t file_count_ = 0;
  std::vector<Node> nodes_;
  // The folded names of the folders one after another: node n's runs from
  // name_at_[n] to name_at_[n + 1].
  std::string names_;
  std::vector<std::uint32_t> name_at_;  // within kMostNameBytes
  // An open-addressing index of the folders and files by parent and folded
  // name: a folder's node + 1, or kFileBit | a file's number, or 0 for a
  // free slot; a power of two, at most half full.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> files_under_folders_;
  // The hash of each file's key, by its number: its slot is found again,
  // and most names that share a slot's run told apart, without its source.
  std::vector<std::uint32_t> file_hashes_;
};

// --- The directory and the layout (directory.cpp) ------------------------------

bool IsAes(zip_uint16_t method);
std::uint64_t LittleEndian(const unsigned char* p, int size);

struct Directory {
  std::vector<Entry> entries;  // in directory order
  // Their names, kept as long as any of the entries is.
  std::shared_ptr<NameArena> names = std::make_shared<NameArena>();
  std::string decoded;  // each name as it is read, before it goes there
  // The stored bytes of the names that differ from their UTF-8 form.
  std::unordered_map<zip_uint64_t, std::string> stored_names;
  zip_uint64_t file_size = 0;
  zip_uint64_t start = 0;  // where the directory lies in the file
  zip_uint64_t shift = 0;  // bytes of other data placed before the archive
};

// The first extra field `id` in `extra`: its data and length, or false.
bool FindExtraField(const unsigned char* extra, std::size_t size, std::uint16_t id,
                    const unsigned char** field, std::size_t* length);
// True when the fields fill `extra` exactly (zeros may pad the end).
bool ExtraFieldsWellFormed(const unsigned char* extra, std::size_t size);

// Reads the central directory of the archive at `host`: every entry, its
// name, sizes, methods and attributes. Returns the reason it could not, or
// empty text.
std::string ReadDirectory(const std::string& host, Directory* directory);
// The name of `entry` as its bytes are stored, held by `directory`.
std::string_view StoredName(const Directory& directory, const Entry& entry);
// Checks the layout of every entry against the directory: each local header
// lies inside the archive before the directory and agrees with its record
// (name, method, flags, sizes), and no two entries share a byte. Returns the
// reason the archive is refused, or empty text.
// Sets each entry's data_offset, its local header's until then, to where its data
// starts.
std::string CheckLayout(const std::string& host, Directory* directory);

// Opens the archive at `host` through libzip, showing each of `crcs` as the
// CRC of its entry. On failure returns nothing and sets `reason`.
struct CrcOverride {
  zip_uint64_t index;
  zip_uint64_t record_offset;  // of the entry's directory record
  std::uint32_t crc;
};
using CrcOverrides = std::vector<CrcOverride>;
// Sets the record_offset of each of `crcs` from the directory of the archive
// at `host` (its layout checked), walked once: an entry's record offset is
// not kept for every entry. Empty text, or why the archive is refused.
std::string FindRecordOffsets(const std::string& host, CrcOverrides* crcs);
ZipArchive OpenArchive(const std::string& host, const CrcOverrides& crcs, std::string* reason);

std::string OpenErrorReason(const zip_error_t& error);
std::string DataErrorReason(int code, const std::string& entry, zip_uint16_t encryption);

// --- Reading entries (entry_reading.cpp) --------------------------------------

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
using SinkMaker = std::function<platform::AtomicWriter*()>;

// Reads one entry through libzip to its end, handing each piece to the sink
// when there is one. Never more bytes than the directory declares reach it.
ReadResult ReadEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags, const char* password,
                     std::vector<char>& buffer, const SinkMaker& make_sink = nullptr,
                     bool want_crc = false);
// Empty text when libzip's directory tells of `entry` what ours does (the
// same name, sizes and methods at its index), or why the archive is refused.
std::string SameEntryThroughLibzip(zip_t* zip, const Entry& entry);

// True for the entries the bulk reader takes.
bool ReadsInBulk(const Entry& entry, const char* password);

constexpr std::size_t kRawPiece = 256 * 1024;  // a multiple of the AES block
// A deflated entry whose data and declared size are both at most this is
// inflated whole, in one call, into a buffer of exactly its declared size;
// a larger one is inflated in pieces.
constexpr std::size_t kWholeInflate = 8u << 20;
// The most data Reader::Prepare reads and decrypts ahead at once.
constexpr std::size_t kPrepareAhead = 4u << 20;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const;
};

// Reads stored and deflated entries, plain or encrypted, in large pieces,
// straight from the archive file at the offset the checked layout gave: a
// reader needs no libzip handle, so no copy of the central directory.
struct Reader {
  ReadResult Read(const Entry& entry, const SinkMaker& make_sink);
  // Reads and decrypts ahead, all at once, the data of the entries of
  // `group` that the traditional cipher seals and that are inflated whole,
  // up to kPrepareAhead bytes in all. The cipher chains from byte to byte,
  // so one stream keeps the processor waiting on each step; several streams
  // stepped together do not. Read() takes an entry's data from there.
  // Returns how many entries of `group`, at least one when there are any,
  // this went through: the rest are for the next call, once those are read.
  std::size_t Prepare(std::span<const Entry* const> group);

  zip_source_t* file = nullptr;  // the archive file (OpenFile)
  const char* password = nullptr;
  std::vector<unsigned char> raw = std::vector<unsigned char>(kRawPiece);
  std::vector<unsigned char> out = std::vector<unsigned char>(kRawPiece);
  WinZipAesDecryptor winzip_aes;  // kept from entry to entry
  // For the entries inflated whole, kept from entry to entry: they grow to
  // the largest entry read, at most kWholeInflate each.
  std::vector<unsigned char> whole_in, whole_out;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  std::function<void(std::uint64_t)> on_raw;  // bytes of the archive consumed
  // What Prepare() read: each entry's sealed data (its 12-byte header
  // first) at `at` in `ahead_data`, or why it could not be read.
  struct Ahead {
    const Entry* entry;
    std::size_t at;
    int code;  // ZIP_ER_OK, or the failure Read() reports
  };
  std::vector<Ahead> ahead;
  std::vector<unsigned char> ahead_data;
};

// Verifies, before anything is written, what libzip's reading must verify
// first: the AES authentication code of deflated AES entries, and the CRC
// that AE-2 entries lack. Returns the reason the archive is unsound, or empty
// text. Opens the archive through libzip into `zip`, as a view that shows the
// CRCs it lacked (`missing_crcs`) when there were any.
std::string VerifyThroughLibzip(const std::string& host, const std::vector<const Entry*>& entries,
                                const char* password, std::vector<char>& buffer, ZipArchive* zip,
                                CrcOverrides* missing_crcs);

}  // namespace formats::zip
