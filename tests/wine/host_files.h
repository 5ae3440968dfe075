// The Windows tests' own view of the host's files, through the W API and not
// through the adapters they test: reading and writing whole files, the names
// in a folder, removing a tree. Shared by the adapter tests and the
// file-system contract's Windows scratch folder.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/win32/text.h"

namespace host_files {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(platform::win32::Widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::win32::Widen(path).c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every name in a folder, folders and hidden files included.
inline std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(platform::win32::Widen(folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = platform::win32::Narrow(data.cFileName);
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Removes a folder and everything in it, read-only files included.
inline void RemoveTree(const std::string& path) {
  for (const auto& name : Entries(path)) {
    const std::wstring child = platform::win32::Widen(path + "\\" + name);
    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (GetFileAttributesW(child.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(path + "\\" + name);
    } else {
      DeleteFileW(child.c_str());
    }
  }
  RemoveDirectoryW(platform::win32::Widen(path).c_str());
}

}  // namespace host_files
