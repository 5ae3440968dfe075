// The package installer: name check, password, extraction into a fresh
// temporary folder, and the package's update list.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/module2.h"
#include "common/package_name.h"
#include "common/product_files.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/settings.h"
#include "platform/window.h"
#include "run/form1.h"

PackageOutcome Form1::InstallaSuppGen(const std::string& NomeFile) {
  signed_sources_.SetPackage(std::nullopt);
  const std::string name = PackageNameOf(NomeFile);
  const auto password = PackagePassword(NomeFile, PasswordPrefix());
  if (!password) {
    const std::string why = "il nome ha " +
                            module2::Counted(module2::CharCount(name), "carattere", "caratteri") +
                            " invece di 21";
    report_.Log("pacchetto \"" + name + "\": " + why + ", ignorato");
    // One that cannot even be opened is told.
    if (signing_.guarded()) {
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + why);
    }
    return PackageOutcome::kRefused;
  }

  report_.Log("pacchetto \"" + name + "\": nome valido");

  platform::YieldToWindow();
  MaqZip1.OptionFlag(true);
  MaqZip1.SetPassword(*password);

  std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>> listed;
  std::vector<ManifestEntry> entries;  // of the verified manifest
  std::string signed_name;             // the name it names: empty for format 1
  if (!CheckPackageSignature(NomeFile, name, &listed, &entries, &signed_name))
    return PackageOutcome::kRefused;

  std::string temp_folder;
  if (!changes_.ExtractionPath(NomeFile, &temp_folder)) return PackageOutcome::kNotInstalled;
  // Only what the list needs is extracted: a file its target holds already
  // is not.
  const auto list = ListAhead(NomeFile);
  LearnPackageContents(NomeFile, entries, list ? &*list : nullptr);
  const auto needed = NeededFiles(list ? &*list : nullptr);
  const PackageOutcome extracted =
      ExtractPackage(NomeFile, name, temp_folder, listed, entries, needed);
  if (extracted != PackageOutcome::kInstalled) {
    package_contents_.clear();
    return extracted;
  }
  const PackageOutcome outcome = CarryOutPackage(name, signed_name, temp_folder);
  package_contents_.clear();
  RemovePackageFolder(temp_folder);
  return outcome;
}

bool Form1::CheckPackageSignature(
    const std::string& NomeFile, const std::string& name,
    std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>>* listed,
    std::vector<ManifestEntry>* entries, std::string* signed_name) {
  // With the vendor's public key set, only signed packages count, and a
  // package is checked before anything of it is written: its manifest, read
  // straight from the archive, must verify with the key, and then only the
  // files it lists are extracted. A key setting that cannot be read refuses
  // the package too: it may hold a key.
  if (const std::string problem = signing_.KeyProblem(); !problem.empty()) {
    report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + problem);
    return false;
  }
  if (!signing_.key_set()) return true;
  std::string refused;
  *listed =
      SignedPackageFiles(MaqZip1, NomeFile, signing_.key_text(), &refused, signed_name, entries);
  // A package is signed for its own name, and none older than one signed
  // package already installed comes back: an old signed package renamed, or
  // copied back, is refused, and so is one of format 1, which names none,
  // once a signed package was installed.
  if (*listed) {
    refused = signing_.InstallRefusal(name, *signed_name);
    if (!refused.empty()) listed->reset();
  }
  if (!*listed) {
    report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + refused);
    return false;
  }
  return true;
}

PackageOutcome Form1::ExtractPackage(
    const std::string& NomeFile, const std::string& name, const std::string& temp_folder,
    const std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>>& listed,
    const std::vector<ManifestEntry>& entries,
    const std::optional<std::unordered_set<std::string>>& needed) {
  const bool signed_only = signing_.key_set();
  // Until the run is done with the folder a marker beside it says so: a run
  // killed meanwhile leaves it, and the next run's sweep deletes the folder.
  if (const platform::Status marked = module2::MarkUnfinished(temp_folder); !marked) {
    report_.Failed("creazione file", module2::UnfinishedMarkerOf(temp_folder), marked);
    return PackageOutcome::kNotInstalled;
  }
  // A package that fails or is refused leaves nothing behind.
  auto discard = [&]() {
    const platform::Status removed = module2::RemoveUnfinishedFolder(temp_folder);
    if (!removed) report_.Failed("eliminazione cartella", temp_folder, removed);
  };
  // Private to the user: nobody else may plant or swap a file in it
  // between its check and its use.
  const platform::Status created = platform::CreatePrivateFolder(temp_folder);
  if (!created) {
    report_.Failed("creazione cartella", temp_folder, created);
    module2::MarkFinished(temp_folder);
    return PackageOutcome::kNotInstalled;
  }

  // The window's bar follows the bytes of the package written; the nested
  // archives of its list are not counted.
  platform::ShowProgressPhase(kPhaseExtraction);
  MaqZip1.SetProgress(
      [](std::uint64_t done, std::uint64_t total) { platform::ShowProgress(done, total); });
  // The package's folder is read and copied out of, never installed from:
  // after a power cut the next run extracts the package again. Only the
  // copies must reach the disk.
  MaqZip1.SetScratchDestination(true);
  MaqZip1.SetListedFiles(listed);
  MaqZip1.SetWantedFiles(needed);
  const bool extracted = MaqZip1.Extract(NomeFile, "*", temp_folder, "-o");
  MaqZip1.SetWantedFiles(std::nullopt);
  MaqZip1.SetListedFiles(std::nullopt);  // nested archives are not listed
  MaqZip1.SetScratchDestination(false);
  MaqZip1.SetProgress(nullptr);
  if (!extracted) {
    const auto& error = MaqZip1.last_error();
    PackageOutcome outcome = PackageOutcome::kRefused;
    if (error.unlisted || (signed_only && !error.write_failure)) {
      // With a key set, a signed package that does not extract is as good as
      // altered.
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + error.reason);
    } else if (error.write_failure) {
      report_.Failed("estrazione", error.path, error.reason);
      outcome = PackageOutcome::kNotInstalled;
    } else {
      // Damaged or built to harm: nothing of it is installed, and the run
      // says so, as it does for a signature that does not verify.
      report_.Failed("estrazione", NomeFile, "pacchetto rifiutato, " + error.reason);
    }
    discard();
    return outcome;
  }
  report_.Log("pacchetto \"" + name + "\" estratto in \"" + temp_folder + "\"");

  // What was extracted is what was signed: every file's size and SHA-256
  // as the manifest lists them. Nothing of it is used before.
  if (signed_only) {
    // Of the files extracted, when not all of them were.
    std::vector<ManifestEntry> extracted_entries;
    for (const auto& entry : entries) {
      if (!needed || needed->count(SignedFileKey(entry.name))) extracted_entries.push_back(entry);
    }
    const std::string refused = CheckPackageFolder(temp_folder, extracted_entries);
    if (!refused.empty()) {
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + refused);
      discard();
      return PackageOutcome::kRefused;
    }
    report_.Log("pacchetto \"" + name + "\": firma verificata");
    // Every copy out of the package is checked again as it is made: a file
    // changed after this check is not installed.
    signed_sources_.SetPackage(SignedFilesOf(entries));
  }
  return PackageOutcome::kInstalled;
}

PackageOutcome Form1::CarryOutPackage(const std::string& name, const std::string& signed_name,
                                      const std::string& temp_folder) {
  const std::string list = temp_folder + "\\" + product::kUpdateListName;
  if (!platform::FileExists(list)) {
    report_.Log("pacchetto \"" + name + "\": nessun " + product::kUpdateListName +
                ", niente da eseguire");
    return PackageOutcome::kNotInstalled;
  }
  const platform::ExpectedContent* list_content = nullptr;
  const bool copied = PackageFileContent("pacchetto", product::kUpdateListName, &list_content) &&
                      changes_.Copy(list, DataFolder + "\\" + product::kUpdateListName,
                                    list_content, KnownContentOf(product::kUpdateListName));
  const bool processed = copied && ProcNewFile(temp_folder);
  signed_sources_.SetPackage(std::nullopt);
  if (!copied) return PackageOutcome::kNotInstalled;
  // Remembered once it is installed: no older signed package comes back.
  // Format 1 never is: it would let itself in again under any name.
  if (processed && signing_.Remembers(name, signed_name)) {
    const platform::Status kept =
        platform::WriteState(kSettingsApplication, kSettingsSection, kSignedPackageState, name);
    if (kept) {
      signing_.Remembered(name);
    } else {
      report_.Failed("memoria del pacchetto firmato", name, kept);
    }
  }
  return processed ? PackageOutcome::kInstalled : PackageOutcome::kNotInstalled;
}
