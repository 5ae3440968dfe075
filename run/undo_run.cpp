// "/RIPRISTINA": the last kept run is undone, going back through its journal.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "platform/filesystem.h"
#include "run/form1.h"
#include "run/run_journal.h"

namespace {

// Removes the temporary files that a killed run left in `folder`.
void RemoveLeftoversIn(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const auto& entry : entries) {
    if (entry.kind == platform::EntryKind::kFile && platform::IsLeftoverTempName(entry.name)) {
      platform::RemoveListedFile(folder, entry.name);  // a failure leaves it for a later run
    }
  }
}

// The number of fields each kind of record has.
std::size_t FieldCount(const std::string& kind) {
  static const std::map<std::string, std::size_t> kCounts = {
      {kRecordPackage, 1},  {kRecordFile, 3},         {kRecordRemoved, 2}, {kRecordFolder, 1},
      {kRecordShortcut, 2}, {kRecordShortcutHash, 2}, {kRecordSetup, 2}};
  const auto found = kCounts.find(kind);
  return found == kCounts.end() ? 0 : found->second;
}

}  // namespace

void Form1::UndoLastRun() {
  const std::string keep_folder = KeepFolderFor(DataFolder);
  const std::vector<std::string> runs = KeptRuns(keep_folder);
  auto finish = [this](const std::string& text) { Conclude("fine del ripristino", text); };
  if (runs.empty()) {
    report_.Log("ripristino: nessuna esecuzione conservata in \"" + keep_folder + "\"");
    finish("Nessun aggiornamento da annullare");
    return;
  }

  const std::string run_folder = keep_folder + "\\" + runs.back();
  const std::string kept_folder = run_folder + "\\" + product::kKeptFolderName + "\\";
  const std::string journal = run_folder + "\\" + product::kJournalName;
  report_.Log("ripristino dell'esecuzione \"" + run_folder + "\"");
  std::vector<JournalRecord> records;
  platform::Status read;
  // A run killed before its journal was written had changed nothing yet.
  if (platform::FileExists(journal) && !ReadJournal(journal, &records, &read)) {
    report_.Failed("lettura giornale", journal, read);
    finish("Ripristino non eseguito");
    return;
  }

  // What a killed run was writing is thrown away first.
  std::set<std::string> folders;
  for (const auto& record : records) {
    if (record.fields.size() != FieldCount(record.kind)) continue;
    if (record.kind == kRecordFile) folders.insert(module2::ParentFolder(record.fields[1]));
    if (record.kind == kRecordRemoved || record.kind == kRecordShortcut) {
      folders.insert(module2::ParentFolder(record.fields[0]));
    }
    if (record.kind == kRecordFolder) folders.insert(record.fields[0]);
  }
  for (const auto& folder : folders) RemoveLeftoversIn(folder);

  std::vector<std::string> left;  // the box's lines about what stays as it is
  std::string package;
  std::map<std::string, std::string> shortcut_hashes;  // by path in lower case

  // Puts back what `path` held before the run: the kept file, or nothing.
  // `sha256` is what the run put there; when it is not known (a shortcut
  // whose run was killed while writing it), the file is taken for the run's.
  auto undo_file = [&](const std::string& path, const std::string& sha256,
                       const std::string& kept_name) {
    const std::string kept = kept_name.empty() ? std::string() : kept_folder + kept_name;
    if (!platform::FileExists(path)) {
      if (kept.empty()) {
        report_.Log("ripristino: \"" + path + "\" non c'è, niente da togliere");
      } else {
        report_.Log("ripristino: \"" + path + "\" eliminato dopo l'aggiornamento, lasciato così");
        left.push_back("lasciato com'è, eliminato dopo l'aggiornamento: \"" + path + "\"");
      }
      return;
    }
    const std::string current = FileSha256(path);
    if (current.empty()) {
      report_.Failed("lettura", path, "file non leggibile");
      return;
    }
    if (current == sha256 || sha256.empty()) {
      if (kept.empty()) {
        const platform::Status removed = platform::RemoveFile(path);
        if (removed) {
          report_.Log("ripristino: \"" + path + "\" eliminato");
        } else {
          report_.Failed("eliminazione", path, removed);
        }
      } else if (Copy(kept, path)) {
        report_.Log("ripristino: \"" + path + "\" riportato com'era");
      }
      return;
    }
    if (!kept.empty() && current == FileSha256(kept)) {
      report_.Log("ripristino: \"" + path + "\" è già com'era");
      return;
    }
    report_.Log("ripristino: \"" + path + "\" cambiato dopo l'aggiornamento, lasciato com'è");
    left.push_back("lasciato com'è, cambiato dopo l'aggiornamento: \"" + path + "\"");
  };

  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const JournalRecord& record = *it;
    const auto& f = record.fields;
    if (f.size() != FieldCount(record.kind)) {
      report_.Log("ripristino: riga del giornale \"" + record.kind +
                  "\" non riconosciuta, saltata");
      continue;
    }
    if (record.kind == kRecordPackage) {
      package = f[0];
    } else if (record.kind == kRecordFile) {
      undo_file(f[1], f[0], f[2]);
    } else if (record.kind == kRecordShortcutHash) {
      shortcut_hashes[module2::LowerCase(f[1])] = f[0];
    } else if (record.kind == kRecordShortcut) {
      undo_file(f[0], shortcut_hashes[module2::LowerCase(f[0])], f[1]);
    } else if (record.kind == kRecordRemoved) {
      const std::string kept = kept_folder + f[1];
      if (!platform::FileExists(f[0])) {
        if (Copy(kept, f[0])) report_.Log("ripristino: \"" + f[0] + "\" rimesso al suo posto");
      } else if (FileSha256(f[0]) == FileSha256(kept)) {
        report_.Log("ripristino: \"" + f[0] + "\" è già com'era");
      } else {
        report_.Log("ripristino: \"" + f[0] + "\" cambiato dopo l'aggiornamento, lasciato com'è");
        left.push_back("lasciato com'è, cambiato dopo l'aggiornamento: \"" + f[0] + "\"");
      }
    } else if (record.kind == kRecordFolder) {
      if (!platform::FolderExists(f[0])) continue;
      const platform::Status removed = platform::RemoveEmptyFolder(f[0]);
      report_.Log("ripristino: cartella \"" + f[0] + "\" " +
                  (removed ? std::string("eliminata") : "lasciata (" + removed.reason() + ")"));
    } else if (record.kind == kRecordSetup) {
      report_.Log("ripristino: quanto ha fatto setup.exe dell'archivio \"" + f[0] +
                  "\" non può essere annullato");
      left.push_back("non annullabile: quanto ha fatto setup.exe dell'archivio \"" + f[0] +
                     "\" (rilascio " + f[1] + ")");
    }
  }

  if (!package.empty()) {
    const platform::Status held = HoldPackage(keep_folder, package);
    if (held) {
      report_.Log("ripristino: pacchetto \"" + package +
                  "\" trattenuto, si installa solo un pacchetto con nome maggiore");
    } else {
      report_.Failed("scrittura", keep_folder, held);
    }
  }
  const platform::Status removed = platform::RemoveFolderTree(run_folder);
  if (!removed) report_.Failed("eliminazione", run_folder, removed);

  std::string text = "Ripristino concluso";
  for (auto it = left.rbegin(); it != left.rend(); ++it) text += "\r\n" + *it;
  finish(text);
}
