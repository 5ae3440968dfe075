#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "platform/filesystem.h"
#include "platform/posix/name_hashes.h"
#include "platform/posix/paths.h"
#include "platform/settings.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;
using platform::posix::ToHostPath;
using platform::posix::ToWindowsPath;

class DrivePaths : public Sandbox {};

TEST_F(DrivePaths, WindowsPathsMapToHostFolders) {
  fs::create_directories(root_ / "d" / "Dati");
  WriteSettings("D=" + (root_ / "d").string() + "/\n");
  const std::pair<std::string, std::string> cases[] = {
      {"Z:\\etc\\hostname", "/etc/hostname"},
      {"z:\\", "/"},
      {"C:\\nuvra\\x.mdb", (root_ / "c" / "nuvra" / "x.mdb").string()},
      {"c:nuvra", (root_ / "c" / "nuvra").string()},
      {"D:\\dati\\a\\..\\b", (root_ / "d" / "Dati" / "b").string()},  // case found on disk
      {"D:\\DATI\\.\\x", (root_ / "d" / "Dati" / "x").string()},
      {"/srv/host/path", "/srv/host/path"},
      {"Q:\\unmapped", ""},
      {"\\\\server\\share\\x", ""},
  };
  for (const auto& [windows, host] : cases) EXPECT_EQ(ToHostPath(windows), host) << windows;
}

TEST_F(DrivePaths, HostPathsComeBackInWindowsForm) {
  WriteSettings("E=" + (root_ / "c" / "inner").string() + "\n");
  EXPECT_EQ(ToWindowsPath((root_ / "c" / "a" / "b").string()), "C:\\a\\b");
  EXPECT_EQ(ToWindowsPath((root_ / "c").string()), "C:\\");
  EXPECT_EQ(ToWindowsPath((root_ / "c" / "inner" / "x").string()), "E:\\x");  // the closer drive
  std::string outside = (root_ / "cc" / "x").string();  // beside drive C:, not under it
  for (auto& ch : outside) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(ToWindowsPath((root_ / "cc" / "x").string()), "Z:" + outside);
  EXPECT_EQ(ToWindowsPath("/"), "Z:\\");
}

TEST_F(DrivePaths, DefaultDriveCLivesUnderTheDataHome) {
  Sandbox::WriteFile(root_ / "config" / "Nuvra" / "settings.ini", "[Settings]\n");
  platform::posix::ReloadDriveMap();
  EXPECT_EQ(ToHostPath("C:\\x"), (root_ / "data" / "Nuvra" / "drive_c" / "x").string());
}

TEST_F(DrivePaths, SettingsReadWithDefaultsAndHostPathsConverted) {
  WriteSettings("[Settings]\narchivio = C:\\nuvra\\x.mdb\nAltro=/srv/db/x.mdb\n");
  EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "archivio", "def"), "C:\\nuvra\\x.mdb");
  EXPECT_EQ(platform::ReadSetting("Nuvra", "settings", "ARCHIVIO", "def"), "C:\\nuvra\\x.mdb");
  EXPECT_EQ(platform::ReadPathSetting("Nuvra", "Settings", "altro", "def"), "Z:\\srv\\db\\x.mdb");
  // Only a path setting is converted from a host path.
  EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "altro", "def"), "/srv/db/x.mdb");
  EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "manca", "def"), "def");
  EXPECT_EQ(platform::ReadSetting("Altra", "Settings", "archivio", "def"), "def");
}

// Whatever a value holds comes back as written, up to 32,767 characters.
TEST_F(DrivePaths, SettingsComeBackExactly) {
  const std::string values[] = {
      "C:\\Dati ;vecchi\\x.mdb",
      "C:\\" + std::string(226, 'a'),  // 229 characters: longer than a 200-character line
      "C:\\" + std::string(32764, 'b'),
      "a#b # c",
      "x=y=z",
      "\"C:\\tra virgolette\"",
      "'apici'",
      ";comincia con un punto e virgola",
      "#comincia con un cancelletto",
      "perché ΣΊΣΥΦΟΣ İstanbul",
      "/ab",
  };
  for (const auto& value : values) {
    WriteSettings("[Settings]\nprefissopacchetti=" + value + "\n");
    platform::Status status;
    EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "prefissopacchetti", "def", &status),
              value);
    EXPECT_TRUE(status) << status.reason();
  }
}

// A settings file that is there but cannot be read gives a failure that names
// the file and the line, never a value.
TEST_F(DrivePaths, UnreadableSettingsAreAFailureNamingFileAndLine) {
  struct Case {
    std::string ini;  // after the two lines of the drive map
    std::string where;
  };
  const Case cases[] = {
      {"[Settings]\narchivio C:\\x\\y.mdb\n", "\", riga 4: manca il carattere '='"},
      {"[Settings\narchivio=C:\\x\\y.mdb\n", "\", riga 3: manca la ']'"},
      {"[Settings]\narchivio=C:\\a\\y.mdb\narchivio=C:\\b\\y.mdb\n",
       "\", riga 5: la chiave compare più di una volta"},
      {"[Settings]\n=C:\\x\\y.mdb\n", "\", riga 4: manca il nome della chiave"},
      {"[Settings]\na=1\n[Drives]\n", "\", riga 5: la sezione compare più di una volta"},
      {"[Settings]\narchivio=C:\\a\\y.mdb\nARCHIVIO=C:\\b\\y.mdb\n", "\"ARCHIVIO\""},
  };
  const std::string file = (root_ / "config" / "Nuvra" / "settings.ini").string();
  for (const auto& c : cases) {
    WriteSettings(c.ini);
    platform::Status status;
    EXPECT_EQ(platform::ReadPathSetting("Nuvra", "Settings", "archivio", "def", &status), "def");
    EXPECT_FALSE(status) << c.ini;
    EXPECT_NE(status.reason().find(file), std::string::npos) << status.reason();
    EXPECT_NE(status.reason().find(c.where), std::string::npos) << status.reason();
  }

  // Without its section nothing of the file is read, and no default stands
  // in: keys before any section, a misspelt section, no section at all.
  const std::pair<std::string, std::string> bare[] = {
      {"[Setting]\narchivio=C:\\x\\y.mdb\n", "\": manca la sezione [Settings]"},
      {"archivio=C:\\x\\y.mdb\n[Settings]\n",
       "\": la chiave \"archivio\" sta fuori da ogni sezione: manca la riga [Settings] prima di "
       "essa"},
      {"archivio=C:\\x\\y.mdb\n",
       "\": la chiave \"archivio\" sta fuori da ogni sezione: manca la riga [Settings] prima di "
       "essa"},
      {"", "\": manca la sezione [Settings]"},
      {"; nothing\n[Drives]\nC=/c\n", "\": manca la sezione [Settings]"},
  };
  for (const auto& [ini, where] : bare) {
    Sandbox::WriteFile(file, ini);
    platform::Status status;
    EXPECT_EQ(platform::ReadPathSetting("Nuvra", "Settings", "archivio", "def", &status), "def");
    EXPECT_EQ(status.reason(), "\"" + file + where) << ini;
  }
  // The section with no key, in any letter case, sets nothing.
  for (const char* ini : {"[Settings]\n", "; nothing\n[ settings ]\n", "[SETTINGS]\n[Drives]\n"}) {
    Sandbox::WriteFile(file, ini);
    platform::Status status;
    EXPECT_EQ(platform::ReadPathSetting("Nuvra", "Settings", "archivio", "def", &status), "def");
    EXPECT_TRUE(status) << ini << status.reason();
  }
  // Parser words never reach the user in English.
  for (const char* ini : {"[Settings]\nx\n", "[Settings]\n=1\n", "[Settings\n",
                          "[Settings]\na=1\na=2\n", "[Settings]\na=1\n[Settings]\nb=2\n"}) {
    Sandbox::WriteFile(file, ini);
    platform::Status status;
    platform::ReadSetting("Nuvra", "Settings", "a", "def", &status);
    EXPECT_FALSE(status) << ini;
    for (const char* english : {"character", "found", "expected", "unmatched", "duplicate"}) {
      EXPECT_EQ(status.reason().find(english), std::string::npos) << status.reason();
    }
  }

  std::filesystem::remove(file);
  platform::Status status;
  EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "archivio", "def", &status), "def");
  EXPECT_TRUE(status) << "no file: nothing stored";
  std::filesystem::create_directories(file);  // there, but no file to read
  EXPECT_EQ(platform::ReadSetting("Nuvra", "Settings", "archivio", "def", &status), "def");
  EXPECT_FALSE(status);
  EXPECT_NE(status.reason().find(file), std::string::npos) << status.reason();
}

// Windows' rules for path components: trailing dots and spaces are dropped
// (not from "." and ".."), and case is ignored for every letter Windows folds.
TEST_F(DrivePaths, ComponentsResolveAsWindowsResolvesThem) {
  const fs::path d = root_ / "c" / "d";
  for (const char* name : {"v.exe", "perché.txt", "ΆΛΦΑ", "Ёлка", "Łódź"})
    Sandbox::WriteFile(d / name, "x");
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\d\\v.exe ", "v.exe"},   {"C:\\d\\v.exe. . ", "v.exe"},
      {"C:\\d. \\v.exe", "v.exe"},  {"C:\\d\\PERCHÉ.TXT", "perché.txt"},
      {"C:\\d\\άλφα", "ΆΛΦΑ"},      {"C:\\d\\ёЛКА", "Ёлка"},
      {"C:\\d\\łÓDŹ", "Łódź"},      {"C:\\d\\x\\..\\v.exe", "v.exe"},
      {"C:\\d\\.\\v.exe", "v.exe"},
  };
  for (const auto& [windows, name] : cases) {
    EXPECT_EQ(ToHostPath(windows), (d / name).string()) << windows;
  }
  // A host path is taken as it is.
  EXPECT_EQ(ToHostPath((d / "v.exe.").string()), (d / "v.exe.").string());
}
// Paths whose last folders are not there: the folders above that are there
// are found whatever case the path spells them in, as deep as they go, and
// the names below the first one missing stay as they are spelled.
TEST_F(DrivePaths, MissingFoldersKeepTheirSpellingBelowTheFoldersFound) {
  const fs::path top = HostC("Alto");
  fs::create_directories(top / "Medio" / "Basso");
  const std::pair<std::string, fs::path> cases[] = {
      {"Alto\\Medio\\Nuovo\\f.txt", top / "Medio" / "Nuovo" / "f.txt"},
      {"alto\\MEDIO\\Nuovo\\f.txt", top / "Medio" / "Nuovo" / "f.txt"},
      {"ALTO\\medio\\basso\\Nuovo\\Altro\\f.txt",
       top / "Medio" / "Basso" / "Nuovo" / "Altro" / "f.txt"},
      {"Alto\\Medio\\Basso\\NUOVO\\basso\\f.txt",
       top / "Medio" / "Basso" / "NUOVO" / "basso" / "f.txt"},
      {"alto\\Manca\\medio\\f.txt", top / "Manca" / "medio" / "f.txt"},
      {"Nessuno\\alto\\f.txt", HostC("Nessuno") / "alto" / "f.txt"},
  };
  for (const auto& [windows, host] : cases) {
    EXPECT_EQ(ToHostPath("C:\\" + windows), host.string()) << windows;
  }
}

// Lookups that ignore case answer from an index of each folder: it follows
// what this program makes and removes, and what others change.
TEST_F(DrivePaths, CaseInsensitiveLookupsFollowEveryChange) {
  const fs::path folder = HostC("Idx");
  WriteFile(folder / "Alfa.txt", "a");
  WriteFile(folder / "Delta.txt", "d");
  WriteFile(folder / "DELTA.txt", "D");
  const std::string c = "C:\\idx\\";
  EXPECT_EQ(ToHostPath(c + "ALFA.TXT"), (folder / "Alfa.txt").string());

  ASSERT_TRUE(platform::CreateFolder(c + "Beta"));
  ASSERT_TRUE(platform::CopyFileReplacing(c + "alfa.txt", c + "Gamma.txt"));
  ASSERT_TRUE(platform::RemoveFile(c + "Delta.txt"));
  WriteFile(folder / "Epsilon.txt", "e");
  // Another program's change shows through the folder's change time, which
  // may not move within one tick of the clock: set it apart.
  const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);

  const std::pair<std::string, fs::path> cases[] = {
      {"IDX\\BETA", folder / "Beta"},
      {"idx\\gamma.TXT", folder / "Gamma.txt"},
      {"Idx\\delta.txt", folder / "DELTA.txt"},  // the one left of two
      {"idx\\EPSILON.txt", folder / "Epsilon.txt"},
      {"idx\\Nuovo.txt", folder / "Nuovo.txt"},  // nothing there: the name as asked
  };
  for (const auto& [windows, host] : cases) {
    EXPECT_EQ(ToHostPath("C:\\" + windows), host.string()) << windows;
  }
}

// Lookups in many folders taken in turn, more than a cache of folders would
// hold, each find the one spelling on the disk, and follow this program's
// own removals in every folder.
TEST_F(DrivePaths, CaseInsensitiveLookupsAcrossManyFoldersInTurn) {
  constexpr int kFolders = 600;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = HostC("Molte") / ("Cartella" + std::to_string(i));
    WriteFile(folder / ("Voce" + std::to_string(i) + ".txt"), "v");
    WriteFile(folder / "Comune.txt", "c");
  }
  const auto windows = [](int i, const std::string& name) {
    return "C:\\molte\\CARTELLA" + std::to_string(i) + "\\" + name;
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFolders; ++i) {
      const fs::path folder = HostC("Molte") / ("Cartella" + std::to_string(i));
      const std::string own = "voce" + std::to_string(i) + ".TXT";
      ASSERT_EQ(ToHostPath(windows(i, own)),
                (folder / ("Voce" + std::to_string(i) + ".txt")).string());
      // Another folder's name is not this one's.
      const std::string other = "VOCE" + std::to_string((i + 1) % kFolders) + ".txt";
      ASSERT_EQ(ToHostPath(windows(i, other)), (folder / other).string());
      // Every other folder loses its common file in the first round.
      const bool removed = round == 1 && i % 2 == 0;
      const std::string common = removed ? "COMUNE.TXT" : "Comune.txt";
      EXPECT_EQ(ToHostPath(windows(i, "COMUNE.TXT")), (folder / common).string()) << i;
      if (round == 0 && i % 2 == 0) {
        ASSERT_TRUE(platform::RemoveFile(windows(i, "COMUNE.TXT")));
      }
    }
  }
}

// A name whose key has the hash of a name on the disk is not taken for it:
// the real names are compared.
TEST_F(DrivePaths, NamesOfOneHashAreToldApart) {
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (uint32_t n = 0; second.empty(); ++n) {
    const std::string key = "N" + std::to_string(n) + ".TXT";  // its own case key
    const auto [at, added] = seen.emplace(platform::posix::NameHashes::HashOf(key), key);
    if (!added) {
      first = at->second;
      second = key;
    }
  }
  const fs::path folder = HostC("Pari");
  WriteFile(folder / first, "1");
  const auto lower = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  EXPECT_EQ(ToHostPath("C:\\pari\\" + lower(second)), (folder / lower(second)).string());
  EXPECT_EQ(ToHostPath("C:\\pari\\" + lower(first)), (folder / first).string());
  WriteFile(folder / second, "2");
  const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  EXPECT_EQ(ToHostPath("C:\\pari\\" + lower(second)), (folder / second).string());
  EXPECT_EQ(ToHostPath("C:\\pari\\" + lower(first)), (folder / first).string());
}
