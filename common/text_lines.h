// Line-by-line reading of a text file (the lists). A line ends at a carriage
// return, or a carriage return and a line feed; a line feed alone belongs to
// the line. A last line without a line end counts.
//
// The encoding is decided once for the whole file: UTF-8 when it begins with
// the UTF-8 byte-order mark (which is dropped) or when all of it is valid
// UTF-8 (as Notepad saves); otherwise the system's ANSI code page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

class TextLines {
 public:
  // The outcome of opening the file; a read that fails later is in status().
  platform::Status Open(const std::string& path);
  // Reads lines from the bytes of a file already read.
  void OpenText(std::string bytes);
  // The next line, converted to UTF-8; false at the end of the file or when
  // the file cannot be read any further (see status()).
  bool ReadLine(std::string* line);
  const platform::Status& status() const { return status_; }
  // Whether the file is read as UTF-8 (else in the ANSI code page).
  bool utf8() const { return utf8_; }

 private:
  std::string Decode(std::string_view bytes) const;
  void DecideEncoding();

  platform::Status status_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool open_ = false;
  bool utf8_ = false;
};

// Whether `bytes` is well-formed UTF-8 throughout: no overlong forms, no
// surrogates, nothing beyond U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

// The whole of a file of at most `limit` bytes, opened as every source is
// (never waited on, read only when it is a regular file). False, and why in
// `problem` (in Italian, or the system's reason), otherwise.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes,
                   std::string* problem);

// The first line of a file, or nothing when it cannot be opened or is empty.
bool ReadFirstLine(const std::string& path, std::string* line);
