// Line-by-line reading of a text file in the system's ANSI code page. A line
// ends at a carriage return, or a carriage return and a line feed; a line
// feed alone belongs to the line. A last line without a line end counts.
#pragma once

#include <memory>
#include <string>

#include "platform/filesystem.h"

class TextLines {
 public:
  platform::Status Open(const std::string& path);
  // The next line, converted to UTF-8; false at the end of the file or when
  // the file cannot be read any further (see status()).
  bool ReadLine(std::string* line);
  const platform::Status& status() const { return status_; }

 private:
  bool Fill();

  std::unique_ptr<platform::InputFile> file_;
  platform::Status status_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The first line of a file, or nothing when it cannot be opened or is empty.
bool ReadFirstLine(const std::string& path, std::string* line);
