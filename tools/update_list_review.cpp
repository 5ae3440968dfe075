// The update list review: what the updater does with each line, and the
// lines it would skip or could not carry out.
#include "tools/update_list_review.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/text_lines.h"
#include "extraction/archive.h"
#include "formats/update_list/update_list_line.h"
#include "platform/filesystem.h"
#include "tools/pack_files.h"
#include "tools/pack_warnings.h"
#include "tools/updater_reasons.h"

namespace {

// Where the line sends its file, as the list writes it.
std::string DestinationText(const UpdateListEntry& entry) {
  // Used for messages only: a blank field is described as the data folder, and any other text is
  // passed on unexpanded.
  const std::string field = entry.destination_field();
  return module2::IsBlank(field) ? std::string("$DATI (the data folder)") : field;
}

// Gathers the results for one list. The caller passes each line to Line in turn and reads the
// totals afterwards. Lines do not influence one another here: only the two counts and the list of
// names build up.
class Review {
 public:
  Review(std::string content_folder, std::string password, bool describe)
      : content_(std::move(content_folder)), password_(std::move(password)), describe_(describe) {}

  int warnings() const { return warnings_; }
  int leaving() const { return leaving_; }
  const std::vector<std::string>& names() const { return names_; }

  void Warn(int line, const std::string& text) {
    // The count is kept here for the caller's result. The call below needs its :: because this
    // member hides the free function of the same name.
    ++warnings_;
    ::Warn("line " + std::to_string(line) + ": " + text);
  }
  void Say(int line, const std::string& text) {
    // Descriptions depend on describe_, warnings do not, so a quiet review still finds and counts
    // the same things.
    if (describe_) std::printf("line %d: %s\n", line, text.c_str());
  }

  void Line(int number, const std::string& line) {
    // Only a line feed with no carriage return can still be inside a line here. The line is then
    // handled as the single entry the updater sees, so "a" LF "b" CR LF is one line, not two.
    if (line.find('\n') != std::string::npos) {
      Warn(number,
           "holds a line feed without a carriage return; the updater reads what follows it as "
           "part of this same line");
    }
    UpdateListEntry entry;
    // The call both sorts the line and fills entry, which is used only after kEntry; the other two
    // classes return before any name is recorded.
    switch (ClassifyUpdateLine(line, &entry)) {
      case UpdateLineClass::kBlank:
        Say(number, "blank, skipped");
        return;
      case UpdateLineClass::kComment:
        Say(number, "comment, skipped");
        return;
      case UpdateLineClass::kEntry:
        break;
    }
    const std::string& name = entry.name();
    // Recorded before any check, so the caller also gets names that are absent from the package or
    // lead outside it, and a name listed twice appears twice.
    names_.push_back(name);
    const std::string quoted = "\"" + Shown(name) + "\"";
    const std::string destination = DestinationText(entry);
    // With an empty name the joined path would be the content folder itself, so such an entry
    // counts as not present without a lookup.
    const bool present = !name.empty() && platform::FileExists(content_ + "/" + name);
    // Tested before presence, so a line that leads outside gets this one warning and not a second
    // one about a missing file.
    if (LeavesPackageFolder(name)) {
      ++leaving_;
      Warn(number, quoted + " names a file outside the package; the updater refuses the line");
    } else if (!present) {
      Warn(number, quoted + " is not in the package; the updater cannot copy it");
    }

    switch (entry.kind()) {
      case UpdateEntryKind::kPlain:
        Say(number, "copy " + quoted + " to " + destination);
        return;
      case UpdateEntryKind::kExecutable: {
        const auto version_field = entry.version();
        // A missing field is parsed as empty text, and a negative Major marks a version that is
        // not valid. The return below is what lets later code dereference version_field unchecked,
        // so it has to stay ahead of OwnVersion.
        const module2::VersionQuad listed = module2::ParseVersion(version_field.value_or(""));
        if (listed.Major < 0) {
          Warn(number, "executable " + quoted +
                           (version_field
                                ? " has the version \"" + *version_field + "\", which is not valid"
                                : " has no version (field 2)") +
                           "; the updater never installs it");
          Say(number, "executable " + quoted + ": never installed (no valid version)");
          return;
        }
        // The file's own version is looked up only for a file found inside the package; the other
        // cases were warned about above.
        if (present && !LeavesPackageFolder(name))
          OwnVersion(number, quoted, *version_field, listed);
        Say(number, "executable " + quoted + ", version " + module2::VersionText(listed) +
                        ": copied to " + destination +
                        " when the copy there is older or has no version");
        return;
      }
      case UpdateEntryKind::kNestedArchive:
        NestedArchive(number, entry, quoted, destination, present);
        return;
    }
  }

 private:
  // The updater compares the list's version with the installed copy's own
  // ProductVersion: a list that disagrees with the file replaces it on every
  // run, or never.
  void OwnVersion(int number, const std::string& quoted, const std::string& listed_text,
                  const module2::VersionQuad& listed) {
    const std::string name = quoted.substr(1, quoted.size() - 2);
    const std::string own_text = module2::FileVersionText(content_ + "/" + name);
    const module2::VersionQuad own = module2::ParseVersion(own_text);
    // A valid version equal to the listed one is the only outcome without a warning.
    if (own.Major >= 0 && module2::CompareVersions(own, listed) == 0) return;
    Warn(number, "executable " + quoted + ": the list gives the version \"" + listed_text + "\" (" +
                     module2::VersionText(listed) + "), the file's own ProductVersion is \"" +
                     own_text + "\" (" +
                     (own.Major < 0 ? std::string("none") : module2::VersionText(own)) +
                     "); once installed, the updater " +
                     (own.Major < 0 || module2::CompareVersions(own, listed) == 2
                          ? "replaces it on every run"
                          : "never replaces it with this version"));
  }

  void NestedArchive(int number, const UpdateListEntry& entry, const std::string& quoted,
                     const std::string& destination, bool present) {
    const auto nested = ParseNestedArchiveName(entry.name());
    if (!nested) {
      Warn(number, "nested archive " + quoted +
                       " has no release number in its name (BASE_xxRELEASE.zip); the updater "
                       "skips it");
      Say(number, "nested archive " + quoted + ": skipped (no release number)");
      return;
    }
    // Release 0 is included because an installation without a release file counts as 0, and 0 is
    // not greater than 0. The review goes on after this warning, so the archive is still tested
    // below.
    if (nested->release <= 0) {
      Warn(number, "nested archive " + quoted + " has the release " +
                       std::to_string(nested->release) +
                       ", never greater than the installed one (0 without a release file); the "
                       "updater never installs it");
    }
    if (present) {
      // The updater extracts nested archives with the package's password.
      const std::string scratch = MakeScratchFolder();
      extraction::ArchiveExtractor extractor;
      extractor.OptionFlag(true);
      extractor.SetPassword(password_);
      // An empty scratch path means there is no folder to extract into, so it is tested first and
      // Extract is not called with an empty destination.
      if (!scratch.empty() &&
          !extractor.Extract(content_ + "/" + entry.name(), "*", scratch, "-o")) {
        Warn(number, "nested archive " + quoted +
                         " cannot be extracted with the package's password: " +
                         UpdaterSays(extractor.last_error().reason));
      }
      // Reached after success and failure alike, since a failed extraction may already have
      // written some entries.
      RemoveTree(scratch);
    }
    Say(number, "nested archive " + quoted + ": base \"" + nested->base + "\", release " +
                    std::to_string(nested->release) + ": extracted to " + destination +
                    " when $DATI\\" + nested->base + ".txt records a lower release, then " +
                    product::kNestedSetupName + " in the data folder is run");
  }

  std::string content_;
  std::string password_;
  bool describe_;
  int warnings_ = 0;
  // Each line counted here also adds one to warnings_, so this is a part of that total and not an
  // addition to it.
  int leaving_ = 0;
  std::vector<std::string> names_;
};

}  // namespace

int ReviewUpdateList(const std::string& list_path, const std::string& content_folder,
                     const std::string& password, bool describe, int* leaving,
                     std::vector<std::string>* names) {
  std::string bytes, unread;
  if (!ReadSmallFile(list_path, std::string().max_size(), &bytes, &unread)) return -1;
  Review review(content_folder, password, describe);
  // Looks at the whole file, because the lines TextLines returns no longer show how they ended. A
  // list with both CR LF and bare LF passes here and is warned about line by line in Review::Line.
  if (bytes.find('\n') != std::string::npos && bytes.find('\r') == std::string::npos) {
    Warn(std::string(product::kUpdateListName) +
         ": every line ends in LF without CR; the updater ends lines only at CR or CR LF, so it "
         "reads the WHOLE LIST AS ONE SINGLE LINE; save it with Windows line ends (CR LF)");
  }

  TextLines lines;
  if (!lines.Open(list_path)) return -1;
  std::string line;
  // Raised before each call, so numbering starts at 1. Blank and comment lines count too, which
  // keeps the numbers in step with the lines as the updater reads them.
  int number = 0;
  while (lines.ReadLine(&line)) review.Line(++number, line);
  // A failed read returns before the outputs are set, so on -1 the caller's leaving and names keep
  // their old values.
  if (!lines.status()) return -1;
  if (leaving) *leaving = review.leaving();
  if (names) *names = review.names();
  return review.warnings();
}
