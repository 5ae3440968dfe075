// File version resources, as the platform's version library gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A file's version information block (VS_VERSIONINFO).
class VersionInfo {
 public:
  // False when the file is missing, unreadable or has no version information.
  bool Load(const std::string& path);
  // The value of a sub-block such as "\VarFileInfo\Translation", as raw bytes.
  bool QueryBinary(const std::string& sub_block, std::vector<std::uint8_t>* value) const;
  // The text value of a sub-block such as "\StringFileInfo\040904B0\ProductVersion",
  // up to its first NUL, in UTF-8.
  bool QueryString(const std::string& sub_block, std::string* value) const;

 private:
  std::vector<std::uint8_t> block_;
};

}  // namespace platform
