// The contract's scratch folder on Windows: a fresh folder under the
// temporary folder, removed with its files after the test.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include "platform/files.h"
#include "platform/win32/text.h"
#include "tests/contract/filesystem_contract.h"
#include "tests/wine/host_files.h"

using platform::win32::Widen;

// The scratch folder needs nothing kept beside its path on Windows.
struct FileSystemContract::Host {};

FileSystemContract::FileSystemContract() = default;
FileSystemContract::~FileSystemContract() = default;

void FileSystemContract::SetUp() {
  // Process id and test name keep runs and tests apart: process 412 and test Renames give a folder
  // ending in "nuvra-contract-412-Renames".
  dir_ = platform::TempFolder() + "\\nuvra-contract-" + std::to_string(GetCurrentProcessId()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Fails if the folder is already there, so a test never starts among leftover files.
  ASSERT_TRUE(CreateDirectoryW(Widen(dir_).c_str(), nullptr)) << dir_;
}

// gtest comes here even when the assertion in SetUp failed and the test body was skipped; dir_ is
// set before that assertion.
void FileSystemContract::TearDown() { host_files::RemoveTree(dir_); }

std::string FileSystemContract::ReadAll(const std::string& path) const {
  return host_files::ReadAll(path);
}

void FileSystemContract::WriteAll(const std::string& path, const std::string& bytes) const {
  host_files::WriteAll(path, bytes);
}

void FileSystemContract::MakeFolder(const std::string& path) const {
  // Makes the last folder of the path only: its parent must exist and the folder itself must not.
  ASSERT_TRUE(CreateDirectoryW(Widen(path).c_str(), nullptr)) << path;
}

bool FileSystemContract::Exists(const std::string& path) const {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileSystemContract::IsFolder(const std::string& path) const {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  // The failure value has every bit set, the directory bit included, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::set<std::string> FileSystemContract::Entries(const std::string& folder) const {
  return host_files::Entries(folder);
}

// Hard links share a volume serial number and file index, so they give the same text: serial 10,
// index halves 0 and 77 give "10:0:77". The result is empty when the path can't be opened, which
// includes folders, as these need a flag not passed here.
std::string FileSystemContract::FileIdentity(const std::string& path) const {
  // No access asked: a file held open without sharing can still be looked at.
  HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info);
  // Closed before the result is looked at, so both ways out release the handle.
  CloseHandle(h);
  if (!known) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

// Adds one entry to the folder's present access list and stores the merged list, so the rights
// already given stay. Each step is asserted, and a failure leaves only this helper.
void FileSystemContract::LetEveryoneWrite(const std::string& folder) const {
  const std::wstring path = Widen(folder);
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &old_acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << folder;
  // Room for the largest SID there is; size goes in as the capacity and comes back as the length
  // used.
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  // GRANT_ACCESS adds to what Everyone may already do, where SET_ACCESS would replace it.
  access.grfAccessMode = GRANT_ACCESS;
  // Files and folders made below this one later inherit the entry.
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field holds a pointer to the SID, not a name, so the buffer must live
  // until the list is built.
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL new_acl = nullptr;
  // old_acl points into descriptor, which therefore has to stay allocated up to this call and is
  // never freed on its own.
  const DWORD set = SetEntriesInAclW(1, &access, old_acl, &new_acl);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << folder;
  const DWORD stored =
      SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  // Both are freed before the result is asserted, because a failed assertion returns at once.
  LocalFree(new_acl);
  LocalFree(descriptor);
  ASSERT_EQ(stored, static_cast<DWORD>(ERROR_SUCCESS)) << folder;
}

// A named pipe that nobody writes to: a client opens it at once, and a read
// would wait for ever. Its server end stays open until the program ends.
void FileSystemContract::SetReadOnly(const std::string& path, bool read_only) const {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  // SetFileAttributesW replaces the whole set, so the other attributes are carried over: 0x20
  // becomes 0x21 when read-only, and 0x20 again when writable.
  const DWORD changed = read_only ? (attributes | FILE_ATTRIBUTE_READONLY)
                                  : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), changed)) << path;
}

// The name depends on the process alone, so every call in one run returns the same pipe. The
// server handles are kept open on purpose: the name lasts only as long as an instance does.
std::string FileSystemContract::NotARegularFile() const {
  const std::wstring name =
      L"\\\\.\\pipe\\nuvra-contract-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  EXPECT_NE(server, INVALID_HANDLE_VALUE);
  // One instance serves one client, and none is disconnected for reuse, so a call provides for
  // nine opens: the first instance and these eight.
  for (int i = 0; i < 8; ++i) {  // an instance for each reader of the test
    CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                     4096, 4096, 0, nullptr);
  }
  return platform::win32::Narrow(name);
}
