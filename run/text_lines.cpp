/*
 * Splits a file into lines at carriage returns through one buffer: ReadLine searches from pos_,
 * and Fill drops what was consumed and appends up to 16384 bytes. Open resets the buffer and
 * position, so one object can read several files in turn.
 */
#include "run/text_lines.h"

#include <string>

platform::Status TextLines::Open(const std::string& path) {
  file_ = platform::OpenForReading(path, &status_);
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  return status_;
}

bool TextLines::Fill() {
  if (eof_ || !file_) return false;
  char chunk[16384];
  const std::ptrdiff_t n = file_->Read(chunk, sizeof chunk);
  // An error ends reading just as the end of the file does: text already buffered still comes out
  // as a last line, and only status() tells the two apart.
  if (n < 0) status_ = platform::Status::Fail("errore di lettura");
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool TextLines::ReadLine(std::string* line) {
  if (!file_) return false;
  for (;;) {
    const auto cr = buffer_.find('\r', pos_);
    // The line feed of a carriage return at the end of the buffer may still
    // be unread.
    if (cr != std::string::npos && cr + 1 == buffer_.size() && Fill()) continue;
    if (cr != std::string::npos) {
      *line = platform::AnsiToUtf8(buffer_.substr(pos_, cr - pos_));
      pos_ = cr + 1;
      if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
      return true;
    }
    if (!Fill()) {
      if (pos_ >= buffer_.size()) return false;
      *line = platform::AnsiToUtf8(buffer_.substr(pos_));
      pos_ = buffer_.size();
      return true;
    }
  }
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  TextLines lines;
  if (!lines.Open(path)) return false;
  return lines.ReadLine(line);
}
