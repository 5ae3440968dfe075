// Shell shortcuts on a POSIX host: the .lnk file is built by the portable
// writer and saved through the file system service, so that a shortcut made
// here opens on Windows (or under Wine) like one the shell made.
#include <string>

#include "formats/lnk/lnk_writer.h"
#include "platform/filesystem.h"
#include "platform/posix/paths.h"
#include "platform/shell_link.h"

namespace platform {

using formats::LinkTargetKind;
using formats::LnkFields;
using formats::SplitIconLocation;

namespace {

// A shortcut holds Windows paths: a host path ("/srv/x") is recorded under
// the drive that maps it.
std::string WindowsForm(const std::string& path) {
  return !path.empty() && path[0] == '/' ? posix::ToWindowsPath(path) : path;
}

}  // namespace

Status SaveShellLink(const ShellLink& link, const std::string& lnk_path) {
  LnkFields fields;
  fields.target_path = WindowsForm(link.target_path);
  if (FolderExists(link.target_path)) {
    fields.target_kind = LinkTargetKind::kFolder;
  } else if (FileExists(link.target_path)) {
    fields.target_kind = LinkTargetKind::kFile;
  }
  fields.working_directory = WindowsForm(link.working_directory);
  std::string icon_path;
  SplitIconLocation(link.icon_location, &icon_path, &fields.icon_index);
  fields.icon_path = WindowsForm(icon_path);
  fields.show_command = link.window_style;

  std::string bytes;
  Status status = BuildLnkFile(fields, &bytes);
  if (!status) return status;
  auto file = BeginAtomicWrite(lnk_path, &status);
  if (!file) return status.ok() ? Status::Fail("impossibile creare " + lnk_path) : status;
  status = file->Write(bytes.data(), bytes.size());
  if (!status) return status;  // the writer removes its temporary file
  return file->Commit();
}

}  // namespace platform
