// Folders that are the user's own, on Windows: the owner and the access list
// of the folder, read from a handle to the folder itself (never through a
// reparse point), against the user of the process token.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/ownership.h"
#include "platform/win32/file_helpers.h"
#include "platform/win32/ownership.h"
#include "platform/win32/text.h"

namespace platform {

using win32::Fail;
using win32::FilePath;

namespace {

// The rights that change a folder or what is in it: any of them granted to
// another user lets that user plant or swap what the run reads there.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The user of the process token, in `buffer`; null when it cannot be read.
PSID TokenUserSid(std::vector<BYTE>* buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  bool read = false;
  if (size >= sizeof(TOKEN_USER)) {
    buffer->resize(size);
    read = GetTokenInformation(token, TokenUser, buffer->data(), size, &size) != 0;
  }
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) {
    SetLastError(error);
    return nullptr;
  }
  return reinterpret_cast<TOKEN_USER*>(buffer->data())->User.Sid;
}

// A well-known account's SID, in `buffer`.
PSID WellKnown(WELL_KNOWN_SID_TYPE type, std::vector<BYTE>* buffer) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  buffer->resize(size);
  if (!CreateWellKnownSid(type, nullptr, buffer->data(), &size)) return nullptr;
  return buffer->data();
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

Status CreateOwnFolder(const std::string& path) {
  std::vector<BYTE> user_buffer, system_buffer, admins_buffer;
  const PSID user = TokenUserSid(&user_buffer);
  const PSID system = WellKnown(WinLocalSystemSid, &system_buffer);
  const PSID admins = WellKnown(WinBuiltinAdministratorsSid, &admins_buffer);
  if (!user || !system || !admins) return Fail();
  const PSID allowed[] = {user, system, admins};
  DWORD acl_size = sizeof(ACL);
  for (PSID sid : allowed) {
    acl_size += static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + GetLengthSid(sid);
  }
  std::vector<BYTE> acl_buffer(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_buffer.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return Fail();
  for (PSID sid : allowed) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, sid)) {
      return Fail();
    }
  }
  SECURITY_DESCRIPTOR descriptor;
  // Protected: nothing of the parent's access list (on a drive's root, every
  // authenticated user may change what is made there) is inherited.
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, user, FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  if (!CreateDirectoryW(FilePath(path).c_str(), &attributes)) return Fail();
  return Status::Ok();
}

Status CheckOwnFolder(const std::string& path) {
  // The folder itself: a link or junction is opened as what it is.
  HANDLE folder =
      CreateFileW(FilePath(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Fail();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) {
    const Status failed = Fail();
    CloseHandle(folder);
    return failed;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(folder);
    return Status::Fail("è un collegamento, non una cartella");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(folder);
    return Status::Fail("non è una cartella");
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD got = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &raw);
  CloseHandle(folder);
  if (got != ERROR_SUCCESS) {
    SetLastError(got);
    return Fail();
  }
  const std::unique_ptr<void, LocalFreer> descriptor(raw);

  return win32::JudgeOwnership(owner, dacl);
}

namespace win32 {

Status JudgeOwnership(PSID owner, PACL dacl) {
  std::vector<BYTE> user_buffer, system_buffer, admins_buffer, creator_buffer, rights_buffer;
  const PSID user = TokenUserSid(&user_buffer);
  const PSID system = WellKnown(WinLocalSystemSid, &system_buffer);
  const PSID admins = WellKnown(WinBuiltinAdministratorsSid, &admins_buffer);
  const PSID creator = WellKnown(WinCreatorOwnerSid, &creator_buffer);
  // "Owner rights" is unknown to some systems the program runs on.
  const PSID owner_rights = WellKnown(WinCreatorOwnerRightsSid, &rights_buffer);
  if (!user || !system || !admins || !creator) return Fail();

  bool own = owner && EqualSid(owner, user);
  if (!own && owner && EqualSid(owner, admins)) {
    // What an elevated administrator makes belongs to the Administrators.
    BOOL member = FALSE;
    own = CheckTokenMembership(nullptr, admins, &member) && member;
  }
  if (!own) return Status::Fail("la cartella è di un altro utente");
  if (!dacl) return Status::Fail("chiunque può scrivere nella cartella");

  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw_ace = nullptr;
    if (!GetAce(dacl, i, &raw_ace)) return Fail();
    const auto* header = static_cast<const ACE_HEADER*>(raw_ace);
    // Denials only take rights away; allowances of both these kinds carry
    // the mask and the SID in the same places.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
          header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
          header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE) {
        continue;
      }
      return Status::Fail("la cartella ha un accesso di un tipo sconosciuto");
    }
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw_ace);
    if ((ace->Mask & kWriteRights) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (EqualSid(sid, user) || EqualSid(sid, system) || EqualSid(sid, admins) ||
        EqualSid(sid, creator) || (owner_rights && EqualSid(sid, owner_rights))) {
      continue;
    }
    // Another user, a group or everyone: named in the reason, so that the
    // administrator knows whose right to take away.
    LPWSTR text = nullptr;
    std::string who = "?";
    if (ConvertSidToStringSidW(sid, &text)) {
      who = win32::Narrow(std::wstring(text));
      LocalFree(text);
    }
    return Status::Fail("altri utenti possono scrivere nella cartella (" + who + ")");
  }
  return Status::Ok();
}

}  // namespace win32

}  // namespace platform
