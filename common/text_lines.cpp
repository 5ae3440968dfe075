#include "common/text_lines.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong form
    if (b == 0xED) high = 0x9F;  // no surrogate
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // no overlong form
    if (b == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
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
    pos_ = kUtf8Bom.size();
  } else {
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
      ++i;
    } else {
      text.append(bytes.substr(i, n));
      i += n;
    }
  }
  return text;
}

bool TextLines::ReadLine(std::string* line) {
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
    if (bytes->size() + static_cast<std::size_t>(n) > limit) {
      *problem = "troppo grande";
      return false;
    }
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}
