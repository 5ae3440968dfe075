// The contract's scratch folder on Linux: C:\scratch of a sandbox whose
// drive C: is a fresh host folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/contract/filesystem_contract.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

// The platform's side is the suite's own Sandbox, held as a plain object beside the running
// fixture. The empty TestBody only makes the class concrete, since gtest never runs it as a test.
// Up and Down give the contract a way to its set-up and tear-down.
struct FileSystemContract::Host : public Sandbox {
  void Up() { Sandbox::SetUp(); }
  void Down() { Sandbox::TearDown(); }
  void TestBody() override {}
  using Sandbox::ReadFile;
  using Sandbox::WriteFile;

  // "C:\a\b" -> <root>/c/a/b.
  fs::path On(const std::string& windows) const {
    EXPECT_EQ(windows.rfind("C:\\", 0), 0u) << windows;
    // Drops only "C:" and keeps the backslash: "C:\scratch\a" goes to HostC as "\scratch\a". The
    // check above reports another drive but doesn't stop the call.
    return HostC(windows.substr(2));
  }
};

// Defaulted here, below Host, because the unique_ptr must see the complete type to delete it.
FileSystemContract::FileSystemContract() = default;
FileSystemContract::~FileSystemContract() = default;

void FileSystemContract::SetUp() {
  host_ = std::make_unique<Host>();
  host_->Up();
  dir_ = "C:\\scratch";
  fs::create_directories(host_->On(dir_));
}

void FileSystemContract::TearDown() {
  // host_ is null if SetUp threw before the sandbox was made.
  if (host_) host_->Down();
}

std::string FileSystemContract::ReadAll(const std::string& path) const {
  return Host::ReadFile(host_->On(path));
}

void FileSystemContract::WriteAll(const std::string& path, const std::string& bytes) const {
  Host::WriteFile(host_->On(path), bytes);
}

void FileSystemContract::MakeFolder(const std::string& path) const {
  // An existing folder fails too, as create_directory then returns false. The assertion leaves
  // only this helper; the test itself goes on.
  ASSERT_TRUE(fs::create_directory(host_->On(path))) << path;
}

bool FileSystemContract::Exists(const std::string& path) const {
  return fs::exists(host_->On(path));
}

bool FileSystemContract::IsFolder(const std::string& path) const {
  return fs::is_directory(host_->On(path));
}

std::set<std::string> FileSystemContract::Entries(const std::string& folder) const {
  std::set<std::string> names;
  std::error_code error;
  // With the error code, a folder that can't be opened gives an empty set instead of an exception.
  for (const auto& entry : fs::directory_iterator(host_->On(folder), error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string FileSystemContract::FileIdentity(const std::string& path) const {
  struct stat info;
  // Inode numbers are unique only within a device, so both go into the identity: device 5, inode
  // 77 gives "5:77".
  if (stat(host_->On(path).c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

void FileSystemContract::LetEveryoneWrite(const std::string& folder) const {
  // chmod, unlike a mode given at creation, isn't cut down by the umask.
  ASSERT_EQ(chmod(host_->On(folder).c_str(), 0777), 0) << folder;
}

void FileSystemContract::SetReadOnly(const std::string& path, bool read_only) const {
  ASSERT_EQ(chmod(host_->On(path).c_str(), read_only ? 0444 : 0644), 0) << path;
}

std::string FileSystemContract::NotARegularFile() const {
  // Beside C:\scratch rather than in it, so Entries(dir_) doesn't show the FIFO.
  const std::string path = "C:\\fifo";
  const std::string host = host_->On(path).string();
  EXPECT_EQ(mkfifo(host.c_str(), 0600), 0) << host;
  // After a while each open for writing waits for a reader: one that waits
  // on the FIFO meets it and gets the end of the file. Never joined: it ends
  // with the test program.
  std::thread([host] {
    std::this_thread::sleep_for(std::chrono::seconds(kFifoWriterDelaySeconds));
    for (;;) {
      // The open fails once the FIFO's path is gone, which ends the loop. The thread has its own
      // copy of the path because it outlives this call.
      const int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      close(fd);
    }
  }).detach();
  return path;
}
