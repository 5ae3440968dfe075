// The shortcut list: folders under the data folder, shortcuts in them and on
// the desktop.
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/text_lines.h"
#include "formats/shortcut_list/shortcut_line.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/shell_link.h"
#include "run/form1.h"

// Carries out the list line by line, with current_folder as the only state between lines: a folder
// line sets it, and the link and desktop lines after it use it, so their order in the list
// matters. A missing list is not a failure. When there is expected content, the text is checked
// before any line is acted on; otherwise the lines come straight from the file.
void Form1::ProcessShortcutList() {
  const std::string list_path = program_folder_ + "\\" + product::kShortcutListName;
  if (!platform::FileExists(list_path)) return;
  TextLines lines;
  const platform::ExpectedContent* expected = nullptr;
  if (!FolderFileContent(product::kShortcutListName, &expected)) return;
  if (expected) {
    // Read once and checked: the lines carried out are the ones signed.
    std::string problem;
    auto text = ReadExpectedFile(list_path, *expected, &problem);
    if (!text) {
      report_.Failed("verifica firma", list_path, "file lasciato, " + problem);
      return;
    }
    lines.OpenText(std::move(*text));
  } else if (const platform::Status opened = lines.Open(list_path); !opened) {
    report_.Failed("apertura elenco", list_path, opened);
    return;
  }

  std::string current_folder;
  std::string line;
  while (lines.ReadLine(&line)) {
    const ShortcutLine parsed = ParseShortcutLine(line);
    switch (parsed.kind) {
      case ShortcutLine::kSkipped:
        break;
      case ShortcutLine::kMalformed:
        report_.Log("collegamenti: riga \"" + line + "\" saltata, serve esattamente una virgola");
        break;
      case ShortcutLine::kFolder: {
        // Set before the folder is made, so that if MakeFolders fails, the links that follow still
        // aim at this folder and not at the one named before it.
        current_folder = DataFolder + "\\" + parsed.argument;
        // Its shortcuts, which journal the folder again, are skipped too.
        std::string built;
        if (!changes_.MakeFolders(current_folder, &built)) break;
        report_.Log("cartella \"" + current_folder + "\": costruita \"" + built + "\"");
        break;
      }
      case ShortcutLine::kLink:
        CreaShortCut(current_folder, DataFolder + "\\" + parsed.argument);
        break;
      case ShortcutLine::kDesktop:
        // Here current_folder is the target, not the place: the desktop gets a shortcut to the
        // folder named last.
        CreaShortCut(module2::SpecialFolder(platform::kFolderDesktopDirectory), current_folder);
        break;
      case ShortcutLine::kUnknown:
        report_.Log("collegamenti: riga \"" + line + "\" saltata, comando sconosciuto");
        break;
    }
  }
  // ReadLine also ends the loop when reading fails; the status tells that from the end of the
  // list. Shortcuts made from earlier lines stay.
  if (!lines.status()) report_.Failed("lettura elenco", list_path, lines.status());
}

void Form1::CreaShortCut(const std::string& Percorso, const std::string& NomeOrig) {
  // No folder to place it in (an "L" before any "C", or no desktop folder):
  // the shortcut would land at the root of a drive.
  if (module2::IsBlank(Percorso)) {
    report_.Log("collegamento a \"" + NomeOrig + "\": nessuna cartella di destinazione, saltato");
    return;
  }
  // Checked before MakeFolders, so a shortcut skipped for want of a target leaves no new folder
  // behind.
  if (!platform::FolderExists(NomeOrig) && !platform::FileExists(NomeOrig)) {
    report_.Log("collegamento a \"" + NomeOrig + "\": destinazione inesistente, saltato");
    return;
  }
  std::string built;
  if (!changes_.MakeFolders(Percorso, &built)) return;
  // MakeFolders can succeed with a path other than the one asked for; the link is written only
  // when the two match.
  if (!module2::SameText(built, Percorso)) {
    report_.Log("collegamento a \"" + NomeOrig + "\": la cartella \"" + Percorso +
                "\" non c'è (costruita \"" + built + "\"), saltato");
    return;
  }
  platform::ShellLink link;
  link.target_path = NomeOrig;
  link.working_directory = module2::ParentFolder(NomeOrig);
  link.window_style = 1;
  link.icon_location = NomeOrig + ",0";
  // Named after the target: one to "C:\nuvra\Giochi" becomes "Giochi.lnk". Two targets with the
  // same name share one link path within a folder.
  const std::string link_path = Percorso + "\\" + module2::FileNameOf(NomeOrig) + ".lnk";
  if (!changes_.SaveShortcut(link, link_path)) return;
  report_.Log("collegamento \"" + link_path + "\" creato verso \"" + NomeOrig + "\"");
}
