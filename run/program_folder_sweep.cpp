// The program-folder sweep: loose files go to the data folder, and the update
// package with the greatest name is installed (with a key set, the greatest
// that is not refused).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/program.h"
#include "run/form1.h"
#include "run/run_journal.h"

void Form1::ReadFolderSignature() {
  if (!signing_.guarded()) {
    signed_sources_.SetFolder(false, std::nullopt, std::string());
    return;
  }
  // A key setting that cannot be read may hold a key: nothing is trusted.
  std::string problem = signing_.KeyProblem();
  if (!problem.empty()) {
    signed_sources_.SetFolder(true, std::nullopt, std::move(problem));
    return;
  }
  std::string signed_at;
  std::optional<SignedFiles> files =
      ReadFolderManifest(program_folder_, signing_.key_text(), &problem, &signed_at);
  if (!files) {
    report_.Log("cartella del programma: nessuna firma valida (" + problem +
                "): i file non firmati restano dove sono");
    signed_sources_.SetFolder(true, std::nullopt, std::move(problem));
    return;
  }
  // A folder signed before the newest one taken is an old deployment put
  // back: none of its files is taken, and that is told once.
  problem = signing_.FolderRefusal(signed_at);
  if (!problem.empty()) {
    report_.Failed("verifica firma", program_folder_ + "\\" + kFolderManifestName,
                   "cartella rifiutata, " + problem);
    signed_sources_.SetFolder(true, std::nullopt, std::move(problem), true);
    return;
  }
  report_.Log(
      "cartella del programma: firma verificata" +
      (signed_at.empty() ? std::string(" (senza data)") : " (firmata il " + signed_at + ")"));
  // Remembered once it is verified: no folder signed earlier is taken again.
  if (const platform::Status kept = signing_.RememberFolder(signed_at); !kept) {
    report_.Failed("memoria della cartella firmata", program_folder_, kept);
  }
  signed_sources_.SetFolder(true, std::move(files), std::move(problem));
}

bool Form1::FolderFileContent(const std::string& name, const platform::ExpectedContent** expected) {
  // With the vendor's key set, a file of the program folder is used only
  // when the folder's signed manifest lists it, and only as it lists it.
  if (!signed_sources_.folder_read()) ReadFolderSignature();
  const SignedSources::Check check = signed_sources_.FolderFile(name);
  *expected = check.expected;
  if (check.refusal.empty()) return true;
  if (check.told) {
    report_.Log("\"" + name + "\": " + check.refusal);
  } else {
    report_.Failed("verifica firma", program_folder_ + "\\" + name, check.refusal);
  }
  return false;
}

std::string Form1::SweepProgramFolder() {
  bool chosen = false;
  std::string chosen_name;    // comparison name: without a copy marker
  std::string chosen_listed;  // the name as the listing gave it

  // The program's own file is never copied, whatever it is called now.
  const std::string own_name = platform::ProgramFileName();
  // The listing ends with its last name: a file whose name is blank does not end it.
  platform::Status listed;
  std::vector<std::string> unusable, not_regular;
  const std::vector<std::string> names =
      platform::ListNormalFiles(program_folder_, "*.*", &listed, &unusable, &not_regular);
  for (const std::string& name : unusable) NameSkipped(program_folder_, name);
  // A FIFO, a device or a socket in a file's place is never read.
  for (const std::string& name : not_regular) {
    report_.Failed("copia", program_folder_ + "\\" + name, platform::kNotARegularFile);
  }
  if (!listed) {
    // What a folder that cannot be read holds is unknown: no package is
    // chosen from part of it.
    report_.Failed("elenco file", program_folder_, listed);
    return std::string();
  }
  // Every package by its comparison name, the first listed of each name, in
  // the order they are tried.
  const auto tried_before = [this](const std::string& a, const std::string& b) {
    return signing_.TriedBefore(a, b);
  };
  std::map<std::string, std::string, decltype(tried_before)> packages(tried_before);
  for (const std::string& name : names) {
    if (module2::SameText(module2::ExtensionOf(name), "nvup")) {
      const std::string comparison = module2::StripCopyMarker(name);
      packages.emplace(comparison, name);
      if (!chosen || signing_.TriedBefore(comparison, chosen_name)) {
        report_.Log("pacchetto \"" + name + "\": scelto finora (nome di confronto \"" + comparison +
                    "\")");
        chosen = true;
        chosen_name = comparison;
        chosen_listed = name;
      } else {
        report_.Log("pacchetto \"" + name + "\": scartato, \"" + chosen_name +
                    "\" ha un nome maggiore o uguale");
      }
      continue;
    }
    const std::string lower = module2::LowerCase(name);
    if (lower == product::kProgramFileName || lower == product::kShortcutListName ||
        module2::SameText(name, kFolderManifestName) || name == platform::NativeProgramFileName() ||
        (!own_name.empty() && module2::SameText(name, own_name))) {
      continue;
    }
    const platform::ExpectedContent* expected = nullptr;
    if (!FolderFileContent(name, &expected)) continue;
    // What it holds, so that a data folder that holds it already is left
    // alone: as signed, or as read now.
    const std::string source = program_folder_ + "\\" + name;
    std::optional<KnownContent> known;
    platform::Sha256Digest digest{};
    std::uint64_t size = 0;
    if (expected) {
      known = KnownContent{expected->size, expected->sha256, std::nullopt};
    } else if (HashFile(source, &size, &digest)) {
      known = KnownContent{size, digest, std::nullopt};
    }
    changes_.Copy(source, DataFolder + "\\" + name, expected, known ? &*known : nullptr);
  }

  if (!chosen) {
    report_.Log("nessun pacchetto da installare");
    return std::string();
  }
  // With the vendor's key set, a package that is refused (it cannot be
  // opened, is damaged, unsigned or altered) does not keep the signed ones
  // out: the packages are tried from the greatest name down until one is
  // not refused, names ordered as the signing policy compares them (letter
  // case aside). Without a key only the greatest is tried, byte by byte as
  // always, and so with a key setting that cannot be read, which refuses
  // them all.
  // A package that an undo took back stays out, and so does every package
  // whose name is not greater, until a greater one comes.
  // What an undo held back is in the user's own state: nobody else can
  // hold a package back. When it cannot be read no package is installed.
  const std::string held_problem = signing_.HeldProblem();
  std::string package;
  for (const auto& [comparison, listed_name] : packages) {
    // A package listed with a copy marker is installed under its
    // marker-free name when that file is there too, and as listed otherwise.
    std::string path = program_folder_ + "\\" + comparison;
    if (comparison != listed_name && !platform::FileExists(path)) {
      path = program_folder_ + "\\" + listed_name;
    }
    if (!held_problem.empty()) {
      if (signing_.guarded()) {
        report_.Failed("verifica firma", path, "pacchetto rifiutato, " + held_problem);
      } else {
        report_.Failed("pacchetto trattenuto", path, "pacchetto non installato, " + held_problem);
      }
      break;
    }
    if (signing_.HeldBack(comparison)) {
      report_.Log("pacchetto \"" + listed_name + "\" trattenuto: un ripristino ha annullato \"" +
                  signing_.held() + "\", si installa solo un pacchetto con nome maggiore");
      break;
    }
    package = path;
    report_.Log("pacchetto da installare: \"" + package + "\"");
    journal_.SetPackage(comparison);
    if (InstallaSuppGen(package) != PackageOutcome::kRefused || !signing_.TriesNextWhenRefused()) {
      return package;
    }
    report_.Log("pacchetto \"" + listed_name + "\" rifiutato: si prova il successivo");
  }
  return package;
}
