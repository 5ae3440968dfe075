// The package installer: name check, password, extraction into a fresh
// temporary folder, and the package's update list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/settings.h"
#include "platform/window.h"
#include "run/form1.h"
#include "run/package_name.h"
#include "run/package_signature.h"

bool Form1::InstallaSuppGen(const std::string& NomeFile) {
  package_refused_ = false;
  package_files_.reset();
  const std::string name = PackageNameOf(NomeFile);
  const auto password = PackagePassword(NomeFile, PasswordPrefix());
  // With the vendor's public key set, only signed packages count. A key
  // setting that cannot be read refuses the package too: it may hold a key.
  platform::Status key_read;
  const std::string public_key = PackagePublicKeySetting(&key_read);
  const bool signed_only = !module2::IsBlank(public_key);
  if (!password) {
    const std::string why =
        "il nome ha " + std::to_string(module2::CharCount(name)) + " caratteri invece di 21";
    report_.Log("pacchetto \"" + name + "\": " + why + ", ignorato");
    // One that cannot even be opened is told.
    if (signed_only || !key_read) {
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + why);
    }
    package_refused_ = true;
    return false;
  }

  report_.Log("pacchetto \"" + name + "\": nome valido");

  platform::YieldToWindow();
  MaqZip1.OptionFlag(true);
  MaqZip1.SetPassword(*password);

  // With the key set, a package is checked before anything of it is
  // written: its manifest, read straight from the archive, must verify with
  // the key, and then only the files it lists are extracted.
  if (!key_read) {
    report_.Failed("verifica firma", NomeFile,
                   "pacchetto rifiutato, chiave pubblica delle impostazioni non leggibile: " +
                       key_read.reason());
    return false;
  }
  std::optional<std::vector<platform::ArchiveExtractor::ListedFile>> listed;
  std::vector<ManifestEntry> entries;  // of the verified manifest
  std::string installed_before;        // the greatest signed package installed so far
  if (signed_only) {
    std::string refused, signed_name;
    listed = SignedPackageFiles(MaqZip1, NomeFile, public_key, &refused, &signed_name, &entries);
    // A package is signed for its own name (manifests of format 2 name it;
    // those of format 1 name none and are taken for any), and none older
    // than one signed package already installed comes back: an old signed
    // package renamed, or copied back, is refused.
    platform::Status state_read;
    installed_before = platform::ReadState(kSettingsApplication, kSettingsSection,
                                           kSignedPackageState, &state_read);
    if (listed && !signed_name.empty() && !module2::SameText(signed_name, name)) {
      refused = "pacchetto firmato con un altro nome: \"" + signed_name + "\"";
      listed.reset();
    } else if (listed && !state_read) {
      refused = "pacchetto installato per ultimo non leggibile: " + state_read.reason();
      listed.reset();
    } else if (listed && !installed_before.empty() &&
               module2::UpperCase(name) < module2::UpperCase(installed_before)) {
      refused = "pacchetto più vecchio di quello installato (\"" + installed_before + "\")";
      listed.reset();
    }
    if (!listed) {
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + refused);
      package_refused_ = true;
      return false;
    }
  }

  std::string temp_folder;
  if (!changes_.ExtractionPath(NomeFile, &temp_folder)) return false;
  // Until the extraction has succeeded a marker beside the folder says it
  // may be incomplete: a run killed meanwhile leaves it, and the next run's
  // sweep deletes the folder. The marker is empty and lives in the scratch
  // area with the folder: there is no data of it to bring to the disk, and
  // nothing that must survive a power cut depends on it (the folder is never
  // used again, only swept), so its commit waits for no flush.
  const std::string marker = module2::UnfinishedMarkerOf(temp_folder);
  platform::Status marked;
  if (auto writer = platform::BeginAtomicWrite(marker, &marked, platform::Durability::kScratch)) {
    marked = writer->Commit();
  }
  if (!marked) {
    report_.Failed("creazione file", marker, marked);
    return false;
  }
  // A package that fails or is refused leaves nothing behind.
  auto discard = [&]() {
    const platform::Status removed = platform::RemoveFolderTree(temp_folder);
    if (!removed) {
      report_.Failed("eliminazione cartella", temp_folder, removed);
      return;  // the marker stays: a later sweep tries again
    }
    platform::RemoveFile(marker);
  };
  // Private to the user: nobody else may plant or swap a file in it
  // between its check and its use.
  const platform::Status created = platform::CreatePrivateFolder(temp_folder);
  if (!created) {
    report_.Failed("creazione cartella", temp_folder, created);
    platform::RemoveFile(marker);
    return false;
  }

  // The window's bar follows the bytes of the package written; the nested
  // archives of its list are not counted.
  MaqZip1.SetProgress(
      [](std::uint64_t done, std::uint64_t total) { platform::ShowProgress(done, total); });
  // The package's folder is read and copied out of, never installed from:
  // after a power cut the next run extracts the package again. Only the
  // copies must reach the disk.
  MaqZip1.SetScratchDestination(true);
  MaqZip1.SetListedFiles(listed);
  const bool extracted = MaqZip1.Extract(NomeFile, "*", temp_folder, "-o");
  MaqZip1.SetListedFiles(std::nullopt);  // nested archives are not listed
  MaqZip1.SetScratchDestination(false);
  MaqZip1.SetProgress(nullptr);
  if (!extracted) {
    const auto& error = MaqZip1.last_error();
    if (error.unlisted || (signed_only && !error.write_failure)) {
      // With a key set, a signed package that does not extract is as good as
      // altered.
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + error.reason);
      package_refused_ = true;
    } else if (error.write_failure) {
      report_.Failed("estrazione", error.path, error.reason);
    } else {
      report_.Log("pacchetto \"" + name + "\": estrazione non riuscita (" + error.reason + ")");
      package_refused_ = true;
    }
    discard();
    return false;
  }
  platform::RemoveFile(marker);
  report_.Log("pacchetto \"" + name + "\" estratto in \"" + temp_folder + "\"");

  // What was extracted is what was signed: every file's size and SHA-256
  // as the manifest lists them. Nothing of it is used before.
  if (signed_only) {
    const std::string refused = CheckPackageFolder(temp_folder, entries);
    if (!refused.empty()) {
      report_.Failed("verifica firma", NomeFile, "pacchetto rifiutato, " + refused);
      discard();
      package_refused_ = true;
      return false;
    }
    report_.Log("pacchetto \"" + name + "\": firma verificata");
    // Every copy out of the package is checked again as it is made: a file
    // changed after this check is not installed.
    package_files_ = SignedFilesOf(entries);
  }

  const std::string list = temp_folder + "\\nuvraagglist.txt";
  if (!platform::FileExists(list)) {
    report_.Log("pacchetto \"" + name + "\": nessun nuvraagglist.txt, niente da eseguire");
    return false;
  }
  const platform::ExpectedContent* list_content = nullptr;
  const bool copied = PackageFileContent("pacchetto", "nuvraagglist.txt", &list_content) &&
                      changes_.Copy(list, DataFolder + "\\nuvraagglist.txt", list_content);
  const bool processed = copied && ProcNewFile(temp_folder);
  package_files_.reset();
  if (!copied) return false;
  // Remembered once it is installed: no older signed package comes back.
  if (processed && signed_only && module2::UpperCase(name) > module2::UpperCase(installed_before)) {
    const platform::Status kept =
        platform::WriteState(kSettingsApplication, kSettingsSection, kSignedPackageState, name);
    if (!kept) report_.Failed("memoria del pacchetto firmato", name, kept);
  }
  return processed;
}
