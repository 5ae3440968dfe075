// The names of the files the product reads and writes: the updater finds
// them on the machines, nuvra_pack writes them into packages and deployment
// folders, so both take them from here. Names are matched ignoring case
// wherever the updater looks for them.
#pragma once

namespace product {

// The updater itself, as the vendor ships it, and as the Linux build names
// its program.
inline constexpr const char* kProgramFileName = "setup_nuvra_zip.exe";
inline constexpr const char* kPosixProgramFileName = "setup_nuvra_zip";

// The update list, at the top of a package; the updater copies it into the
// data folder and carries out its lines.
inline constexpr const char* kUpdateListName = "nuvraagglist.txt";
// The shortcut list, beside the program.
inline constexpr const char* kShortcutListName = "shortcut_list.txt";
// The program a nested archive brings, run from the data folder once the
// archive is extracted.
inline constexpr const char* kNestedSetupName = "setup.exe";

// The signed manifest at the top of a signed package, and the one of a
// deployment folder, beside the program.
inline constexpr const char* kManifestName = "nuvrafirma.txt";
inline constexpr const char* kFolderManifestName = "nuvrafirma_cartella.txt";

// nuvra_pack's key pair: the vendor's secret key and its public half.
inline constexpr const char* kSecretKeyName = "nuvra.key";
inline constexpr const char* kPublicKeyName = "nuvra.pub";

// In the folder of one kept run: its journal, and the folder of the old files.
inline constexpr const char* kJournalName = "giornale.txt";
inline constexpr const char* kKeptFolderName = "copie";

// The Linux build's settings and state files, in the application's folder
// under the user's configuration and state folders.
inline constexpr const char* kSettingsFileName = "settings.ini";
inline constexpr const char* kStateFileName = "stato.ini";

}  // namespace product
