/*
 * Loads a text file whole, settles its encoding once and then hands out its lines as UTF-8. Open
 * and OpenText both reset the state and fill the buffer before the encoding is decided; ReadLine
 * then moves a position through that buffer and converts one line at a time. Two stand-alone
 * readers serve callers that want just the first line, or the raw bytes of a file up to a size
 * limit.
 */
#include "common/text_lines.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/module2.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  return module2::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i,
                                     s.size() - i);
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

platform::Status TextLines::Open(const std::string& path) {
  buffer_.clear();
  pos_ = 0;
  utf8_ = false;
  platform::Status opened;
  const auto file = platform::OpenForReading(path, &opened);
  open_ = file != nullptr;
  status_ = opened;
  if (!file) return opened;
  // The lists are small: all of the file is read, so that its encoding is
  // known before the first line is given.
  char chunk[16384];
  for (;;) {
    const std::ptrdiff_t n = file->Read(chunk, sizeof chunk);
    // The bytes read before the failure stay and are still given as lines. The error shows only in
    // status(), because Open returns the outcome of opening.
    if (n < 0) status_ = platform::Status::Fail("errore di lettura");
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  DecideEncoding();
  return opened;
}

void TextLines::OpenText(std::string bytes) {
  buffer_ = std::move(bytes);
  pos_ = 0;
  open_ = true;
  status_ = platform::Status::Ok();
  DecideEncoding();
}

void TextLines::DecideEncoding() {
  utf8_ = false;
  if (std::string_view(buffer_).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    utf8_ = true;
    // Starting behind the mark keeps it out of the first line.
    pos_ = kUtf8Bom.size();
  } else {
    // One malformed byte anywhere turns the whole file to the ANSI code page; an empty or pure
    // ASCII file counts as UTF-8.
    utf8_ = IsValidUtf8(buffer_);
  }
}

std::string TextLines::Decode(std::string_view bytes) const {
  if (!utf8_) return platform::AnsiToUtf8(std::string(bytes));
  // A file marked as UTF-8 may still hold a stray byte: it becomes U+FFFD,
  // so that the text inside the program stays UTF-8.
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = SequenceLength(bytes, i);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      // Each bad byte gets its own replacement, so a cut sequence E2 82 becomes two of them.
      ++i;
    } else {
      text.append(bytes.substr(i, n));
      i += n;
    }
  }
  return text;
}

bool TextLines::ReadLine(std::string* line) {
  // A line end at the very end of the file starts no further line: "a" and a carriage return give
  // "a", then false.
  if (!open_ || pos_ >= buffer_.size()) return false;
  const std::string_view rest = std::string_view(buffer_).substr(pos_);
  const auto cr = rest.find('\r');
  if (cr == std::string_view::npos) {
    *line = Decode(rest);
    pos_ = buffer_.size();
    return true;
  }
  *line = Decode(rest.substr(0, cr));
  pos_ += cr + 1;
  // The bounds check covers a carriage return that is the last byte.
  if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
  return true;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  TextLines lines;
  if (!lines.Open(path)) return false;
  return lines.ReadLine(line);
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes,
                   std::string* problem) {
  platform::Status status;
  auto file = platform::OpenForReading(path, &status);
  if (!file) {
    *problem = status.reason();
    // `bytes` still holds what the caller had in it here; after a later failure it holds the part
    // read so far.
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const std::ptrdiff_t n = file->Read(buffer, sizeof buffer);
    if (n < 0) {
      *problem = "lettura non riuscita";
      return false;
    }
    if (n == 0) return true;
    // Checked before appending, so `bytes` never grows past `limit`; a file of exactly `limit`
    // bytes is accepted.
    if (bytes->size() + static_cast<std::size_t>(n) > limit) {
      *problem = "troppo grande";
      return false;
    }
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}
