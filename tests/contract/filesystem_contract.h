// The file-system adapter's behaviour that both adapters share, written once
// and run against each: the POSIX one in nuvra_tests, the Windows one in
// win32_adapter_tests.exe under Wine. The cases name their files in Windows
// form under a scratch folder; what they look at on the disk goes through
// the host's own calls, never through the adapter under test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

class FileSystemContract : public ::testing::Test {
 protected:
  FileSystemContract();
  ~FileSystemContract() override;
  void SetUp() override;
  void TearDown() override;

  // "name" (or "sub\name") in the scratch folder, in Windows form.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  std::string ReadAll(const std::string& path) const;
  // Creates or replaces the file; its folder must exist.
  void WriteAll(const std::string& path, const std::string& bytes) const;
  void MakeFolder(const std::string& path) const;
  bool Exists(const std::string& path) const;  // a file or a folder
  bool IsFolder(const std::string& path) const;
  // Every name in a folder, hidden files and folders included.
  std::set<std::string> Entries(const std::string& folder) const;
  // What tells one file on the disk from another: equal for two names of
  // the same file (hard links), different otherwise.
  std::string FileIdentity(const std::string& path) const;
  // Lets every user of the machine write in the folder: mode 0777 on POSIX,
  // an access list entry for Everyone on Windows.
  void LetEveryoneWrite(const std::string& folder) const;
  // Makes the file read-only, or writable again: its write permission bits
  // on POSIX, its read-only attribute on Windows.
  void SetReadOnly(const std::string& path, bool read_only) const;
  // A path, outside the scratch folder, that opens to something other than
  // a file on a disk: a FIFO on POSIX, a named pipe on Windows, neither of
  // which anybody writes to. On POSIX, from kFifoWriterDelaySeconds on,
  // something opens the FIFO for writing again and again, so that a reader
  // that waits on it is let go at last rather than hanging the test.
  std::string NotARegularFile() const;
  static constexpr int kFifoWriterDelaySeconds = 3;

  std::string dir_;  // the scratch folder, in Windows form

 private:
  struct Host;  // the platform's side of the scratch folder
  std::unique_ptr<Host> host_;
};
