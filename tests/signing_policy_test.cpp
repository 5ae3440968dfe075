// The signing policy: what the key setting and the remembered signed package
// mean for each stage of a run, given as read, and read once from the
// settings; and what the signed manifests let the run take.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/module2.h"
#include "common/package_name.h"
#include "platform/settings.h"
#include "run/signing_policy.h"
#include "tests/sandbox.h"

namespace {

const std::string kKey(64, 'a');

SigningSettings KeySetting(const std::string& text, const char* unreadable = nullptr) {
  SigningSettings settings;
  settings.key_text = text;
  if (unreadable) settings.key_read = platform::Status::Fail(unreadable);
  return settings;
}

TEST(SigningPolicy, WhatTheKeySettingMeans) {
  struct Case {
    const char* what;
    SigningSettings settings;
    bool key_set;
    bool guarded;
    bool tries_next;
    std::string key_problem;
  };
  const Case cases[] = {
      {"no setting", KeySetting(""), false, false, false, ""},
      {"a blank value", KeySetting("   "), false, false, false, ""},
      {"a key", KeySetting(kKey), true, true, true, ""},
      // Not a key: every package is refused, each on its own.
      {"a value that is no key", KeySetting("zz"), true, true, true, ""},
      // It may hold a key: nothing unsigned is used, and since every package
      // is refused alike only the greatest is tried.
      {"a setting that cannot be read", KeySetting("", "REG_DWORD invece di testo"), false, true,
       false, "chiave pubblica delle impostazioni non leggibile: REG_DWORD invece di testo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SigningPolicy policy(c.settings);
    EXPECT_EQ(policy.key_set(), c.key_set);
    EXPECT_EQ(policy.guarded(), c.guarded);
    EXPECT_EQ(policy.TriesNextWhenRefused(), c.tries_next);
    EXPECT_EQ(policy.KeyProblem(), c.key_problem);
    EXPECT_EQ(policy.key_text(), c.settings.key_text);
  }
  // Nothing read: nothing is checked.
  const SigningPolicy none;
  EXPECT_FALSE(none.key_set());
  EXPECT_FALSE(none.guarded());
}

TEST(SigningPolicy, WhichSignedPackageMayBeInstalledAndIsRemembered) {
  struct Case {
    const char* what;
    std::string remembered;
    const char* state_unreadable;
    std::string name;
    std::string signed_name;  // empty: format 1, which names none
    std::string refusal;
    bool remembers;
  };
  const std::string older = "pacchetto più vecchio di quello installato (\"";
  const std::string format1 =
      "pacchetto firmato nel formato 1, che non lo lega al suo nome, dopo "
      "un pacchetto firmato nel formato 2 (\"";
  const std::string unreadable = "pacchetto installato per ultimo non leggibile: ";
  const Case cases[] = {
      {"nothing remembered", "", nullptr, "Nuvra_upd_000001.nvup", "Nuvra_upd_000001.nvup", "",
       true},
      {"a greater name", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000013.nvup",
       "Nuvra_upd_000013.nvup", "", true},
      {"the same name again", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000012.nvup",
       "Nuvra_upd_000012.nvup", "", false},
      {"an older name", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000011.nvup",
       "Nuvra_upd_000011.nvup", older + "Nuvra_upd_000012.nvup\")", false},
      // Upper case on both sides: byte by byte "n" sorts after "N".
      {"an older name in lower case", "NUVRA_UPD_000012.NVUP", nullptr, "nuvra_upd_000011.nvup",
       "nuvra_upd_000011.nvup", older + "NUVRA_UPD_000012.NVUP\")", false},
      {"a greater name in upper case", "nuvra_upd_000012.nvup", nullptr, "NUVRA_UPD_000013.NVUP",
       "NUVRA_UPD_000013.NVUP", "", true},
      {"the same name in another case", "nuvra_upd_000012.nvup", nullptr, "NUVRA_UPD_000012.NVUP",
       "NUVRA_UPD_000012.NVUP", "", false},
      // "_" sorts after "U" in upper case, before "u" in lower case: one order.
      {"an underscore against a letter", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_up__000012.nvup",
       "Nuvra_up__000012.nvup", "", true},
      {"a letter against an underscore", "Nuvra_up__000012.nvup", nullptr, "Nuvra_upd_000012.nvup",
       "Nuvra_upd_000012.nvup", older + "Nuvra_up__000012.nvup\")", false},
      {"signed for another name", "", nullptr, "Nuvra_zzz_000012.nvup", "Nuvra_upd_000012.nvup",
       "pacchetto firmato con un altro nome: \"Nuvra_upd_000012.nvup\"", false},
      {"signed for its name in another case", "", nullptr, "NUVRA_UPD_000012.NVUP",
       "Nuvra_upd_000012.nvup", "", true},
      {"a remembered name that cannot be read", "", "riga 2: errore", "Nuvra_upd_000099.nvup",
       "Nuvra_upd_000099.nvup", unreadable + "riga 2: errore", true},
      // A value the run never writes is no name: quotes are part of it.
      {"a remembered name in quotes", "\"Nuvra_upd_000012.nvup\"", nullptr, "Nuvra_upd_000013.nvup",
       "Nuvra_upd_000013.nvup",
       unreadable + "valore di pacchettofirmato non valido: \"\"Nuvra_upd_000012.nvup\"\"", false},
      {"a remembered name of another length", "~~~~", nullptr, "Nuvra_upd_000013.nvup",
       "Nuvra_upd_000013.nvup", unreadable + "valore di pacchettofirmato non valido: \"~~~~\"",
       false},
      // Format 1 names no package: never remembered, and once a signed
      // package was installed, refused whatever its name.
      {"format 1, nothing remembered", "", nullptr, "Nuvra_upd_000012.nvup", "", "", false},
      {"format 1 under a greater name", "Nuvra_upd_000012.nvup", nullptr, "zzzzz_zzz_000012.nvup",
       "", format1 + "Nuvra_upd_000012.nvup\"): va firmato di nuovo", false},
      {"format 1 under the remembered name", "Nuvra_upd_000012.nvup", nullptr,
       "Nuvra_upd_000012.nvup", "", format1 + "Nuvra_upd_000012.nvup\"): va firmato di nuovo",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SigningSettings settings = KeySetting(kKey);
    settings.remembered = c.remembered;
    if (c.state_unreadable) settings.state_read = platform::Status::Fail(c.state_unreadable);
    const SigningPolicy policy(settings);
    EXPECT_EQ(policy.InstallRefusal(c.name, c.signed_name), c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(policy.Remembers(c.name, c.signed_name), c.remembers);
    }
  }
  // Without a key nothing is refused nor remembered.
  SigningSettings none;
  none.remembered = "Nuvra_upd_000012.nvup";
  none.state_read = platform::Status::Fail("riga 2: errore");
  const SigningPolicy unkeyed(none);
  EXPECT_EQ(unkeyed.InstallRefusal("Nuvra_upd_000001.nvup", ""), "");
  EXPECT_FALSE(unkeyed.Remembers("Nuvra_upd_000099.nvup", "Nuvra_upd_000099.nvup"));
}

// Once a package is remembered, the run compares with it.
TEST(SigningPolicy, ARememberedNameCountsForTheRestOfTheRun) {
  SigningSettings settings = KeySetting(kKey);
  settings.remembered = "Nuvra_upd_000010.nvup";
  SigningPolicy policy(settings);
  EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup"), "");
  policy.Remembered("Nuvra_upd_000012.nvup");
  EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup"),
            "pacchetto più vecchio di quello installato (\"Nuvra_upd_000012.nvup\")");
  EXPECT_FALSE(policy.Remembers("Nuvra_upd_000012.nvup", "Nuvra_upd_000012.nvup"));
}

// One order of names with a key set, for every use; without a key the sweep
// orders names byte by byte, as always.
TEST(SigningPolicy, PackagesAreTriedInTheOrderTheirNamesAreCheckedIn) {
  struct Case {
    const char* a;
    const char* b;
    bool keyed;    // a is tried before b with a key set
    bool unkeyed;  // and without
  };
  const Case cases[] = {
      {"Nuvra_upd_000013.nvup", "Nuvra_upd_000012.nvup", true, true},
      {"Nuvra_upd_000012.nvup", "Nuvra_upd_000013.nvup", false, false},
      // The old package renamed to lower case does not come first.
      {"nuvra_upd_000012.nvup", "Nuvra_upd_000013.nvup", false, true},
      {"Nuvra_upd_000013.nvup", "nuvra_upd_000012.nvup", true, false},
      {"NUVRA_UPD_000013.NVUP", "nuvra_upd_000012.nvup", true, false},
      {"Nuvra_up__000012.nvup", "Nuvra_upd_000012.nvup", true, false},
      // Equal but for case: byte by byte, so that one is always first.
      {"nuvra_upd_000012.nvup", "Nuvra_upd_000012.nvup", true, true},
      {"Nuvra_upd_000012.nvup", "nuvra_upd_000012.nvup", false, false},
      {"Nuvra_upd_000012.nvup", "Nuvra_upd_000012.nvup", false, false},
  };
  const SigningPolicy keyed(KeySetting(kKey));
  const SigningPolicy unkeyed(KeySetting(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(keyed.TriedBefore(c.a, c.b), c.keyed);
    EXPECT_EQ(unkeyed.TriedBefore(c.a, c.b), c.unkeyed);
    // The binding and the remembered name agree with the order.
    EXPECT_EQ(SamePackageName(c.a, c.b),
              ComparePackageNames(module2::UpperCase(c.a), module2::UpperCase(c.b)) == 0);
    SigningSettings settings = KeySetting(kKey);
    settings.remembered = c.b;
    const bool older = !SigningPolicy(settings).InstallRefusal(c.a, c.a).empty();
    EXPECT_EQ(older, ComparePackageNames(module2::UpperCase(c.a), module2::UpperCase(c.b)) < 0);
  }
}

// The newest signed program folder taken is remembered by its time of
// signing: one signed before is refused whole, one signed at the same time
// is taken, and one without a time comes before every time.
TEST(SigningPolicy, WhichSignedFolderMayBeTakenAndIsRemembered) {
  struct Case {
    const char* what;
    std::string remembered;
    const char* state_unreadable;
    std::string signed_at;
    std::string refusal;
    bool remembers;
  };
  const std::string remembered = "2026-12-17T14:42:38Z";
  const std::string before = ", prima di quella installata (firmata il " + remembered + ")";
  const std::string unreadable = "cartella installata per ultima non leggibile: ";
  const Case cases[] = {
      {"nothing remembered", "", nullptr, remembered, "", true},
      {"nothing remembered, no time", "", nullptr, "", "", false},
      {"a later folder", remembered, nullptr, "2026-12-17T14:42:39Z", "", true},
      {"the same folder", remembered, nullptr, remembered, "", false},
      {"an earlier folder", remembered, nullptr, "2026-12-17T14:42:37Z",
       "cartella firmata il 2026-12-17T14:42:37Z" + before, false},
      {"a folder a year earlier", remembered, nullptr, "2025-12-17T14:42:38Z",
       "cartella firmata il 2025-12-17T14:42:38Z" + before, false},
      {"a folder signed before times were written", remembered, nullptr, "",
       "cartella firmata senza data" + before, false},
      {"a state that cannot be read", "", "riga 2: errore", remembered,
       unreadable + "riga 2: errore", false},
      {"a remembered time written otherwise", "\"2026-12-17T14:42:38Z\"", nullptr, remembered,
       unreadable + "valore di cartellafirmata non valido: \"\"2026-12-17T14:42:38Z\"\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SigningSettings settings = KeySetting(kKey);
    settings.folder_signed = c.remembered;
    if (c.state_unreadable) settings.state_read = platform::Status::Fail(c.state_unreadable);
    const SigningPolicy policy(settings);
    EXPECT_EQ(policy.FolderRefusal(c.signed_at), c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(policy.RemembersFolder(c.signed_at), c.remembers);
    }
    // Without a key the folder is not checked at all.
    SigningSettings none = settings;
    none.key_text.clear();
    EXPECT_EQ(SigningPolicy(none).FolderRefusal(c.signed_at), "");
    EXPECT_FALSE(SigningPolicy(none).RemembersFolder(c.signed_at));
  }
}

// After an undo, the package held back and every one not tried before it
// stay out, in the order the sweep tries them; a state that cannot be read
// holds every package back, since what it holds is unknown.
TEST(SigningPolicy, WhichPackageIsHeldBack) {
  struct Case {
    const char* what;
    bool key;
    std::string held;
    const char* state_unreadable;
    std::string name;
    bool held_back;
    std::string problem;
  };
  const Case cases[] = {
      {"nothing held", false, "", nullptr, "Nuvra_upd_000001.nvup", false, ""},
      {"the package held", false, "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000012.nvup", true,
       ""},
      {"an older one", false, "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000011.nvup", true, ""},
      {"a greater one", false, "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000013.nvup", false,
       ""},
      // Byte by byte without a key, as the sweep tries them; without their
      // case with one.
      {"lower case, no key", false, "Nuvra_upd_000012.nvup", nullptr, "nuvra_upd_000012.nvup",
       false, ""},
      {"lower case, a key", true, "Nuvra_upd_000012.nvup", nullptr, "nuvra_upd_000012.nvup", true,
       ""},
      {"a state that cannot be read", false, "", "riga 1: errore", "Nuvra_upd_000013.nvup", false,
       "stato non leggibile: riga 1: errore"},
      {"a held name written otherwise", false, "\"Nuvra_upd_000012.nvup\"", nullptr,
       "Nuvra_upd_000013.nvup", true,
       "stato non leggibile: valore di pacchettotrattenuto non valido: "
       "\"\"Nuvra_upd_000012.nvup\"\""},
      {"a greater name in other case, a key", true, "Nuvra_upd_000012.nvup", nullptr,
       "nuvra_upd_000013.nvup", false, ""},
      {"a smaller name in lower case, no key", false, "Nuvra_upd_000012.nvup", nullptr,
       "nuvra_upd_000011.nvup", false, ""},
      {"a smaller name in lower case, a key", true, "Nuvra_upd_000012.nvup", nullptr,
       "nuvra_upd_000011.nvup", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SigningSettings settings = KeySetting(c.key ? kKey : "");
    settings.held = c.held;
    if (c.state_unreadable) settings.state_read = platform::Status::Fail(c.state_unreadable);
    const SigningPolicy policy(settings);
    EXPECT_EQ(policy.HeldProblem(), c.problem);
    EXPECT_EQ(policy.held(), c.held);
    if (c.problem.empty()) {
      EXPECT_EQ(policy.HeldBack(c.name), c.held_back);
    }
  }
}

class SigningPolicyRead : public Sandbox {};

// The settings as the run reads them: the key, and only with a key the
// remembered name.
TEST_F(SigningPolicyRead, ReadsTheKeyAndTheRememberedName) {
  ASSERT_TRUE(platform::WriteState(kSettingsApplication, kSettingsSection, kSignedPackageState,
                                   "Nuvra_upd_000012.nvup"));
  struct Case {
    const char* what;
    std::string settings;
    bool key_set;
    bool guarded;
    std::string older_refusal;  // of Nuvra_upd_000011.nvup
  };
  const Case cases[] = {
      {"no key", "", false, false, ""},
      {"a key", "[Settings]\nchiavepubblica=" + kKey + "\n", true, true,
       "pacchetto più vecchio di quello installato (\"Nuvra_upd_000012.nvup\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(c.settings);
    const SigningPolicy policy = SigningPolicy::Read();
    EXPECT_EQ(policy.key_set(), c.key_set);
    EXPECT_EQ(policy.guarded(), c.guarded);
    EXPECT_EQ(policy.KeyProblem(), "");
    EXPECT_EQ(policy.key_text(), c.key_set ? kKey : "");
    EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup"),
              c.older_refusal);
  }
}

TEST_F(SigningPolicyRead, SettingsThatCannotBeRead) {
  // A remembered name that cannot be read matters only with a key.
  WriteFile(root_ / "home" / ".local" / "state" / "Nuvra" / "stato.ini", "not an ini line\n");
  WriteSettings("");
  EXPECT_EQ(SigningPolicy::Read().InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup"),
            "");
  WriteSettings("[Settings]\nchiavepubblica=" + kKey + "\n");
  const std::string refusal =
      SigningPolicy::Read().InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup");
  EXPECT_EQ(refusal.rfind("pacchetto installato per ultimo non leggibile: ", 0), 0u) << refusal;

  // A settings file that cannot be read may hold a key.
  WriteSettings("[Settings]\nnot a setting\n");
  const SigningPolicy policy = SigningPolicy::Read();
  EXPECT_FALSE(policy.key_set());
  EXPECT_TRUE(policy.guarded());
  EXPECT_EQ(policy.KeyProblem().rfind("chiave pubblica delle impostazioni non leggibile: ", 0), 0u)
      << policy.KeyProblem();
}

// The state is read as the settings are: sections and keys in any letter
// case, values as the settings reader takes them (spaces around trimmed,
// quotes kept). A state that is there but cannot be read, or whose folder
// is a file, trusts nothing.
TEST_F(SigningPolicyRead, TheStateIsReadAsTheSettingsAre) {
  const std::filesystem::path folder = root_ / "home" / ".local" / "state" / "Nuvra";
  const std::filesystem::path file = folder / "stato.ini";
  const std::string older =
      "pacchetto più vecchio di quello installato (\"Nuvra_upd_000012.nvup\")";
  const std::string unreadable = "pacchetto installato per ultimo non leggibile: ";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string refusal;  // of Nuvra_upd_000011.nvup; ends with "...": its beginning
  };
  const auto state = [&](const std::string& text) { return [&, text] { WriteFile(file, text); }; };
  const Case cases[] = {
      {"no state", [] {}, ""},
      {"an empty state", state(""), ""},
      {"as the run writes it", state("[Settings]\npacchettofirmato=Nuvra_upd_000012.nvup\n"),
       older},
      {"another case", state("[settings]\nPacchettoFirmato=Nuvra_upd_000012.nvup\n"), older},
      {"upper case, spaces", state("[SETTINGS]\nPACCHETTOFIRMATO = Nuvra_upd_000012.nvup \n"),
       older},
      {"the value in quotes", state("[Settings]\npacchettofirmato=\"Nuvra_upd_000099.nvup\"\n"),
       unreadable + "valore di pacchettofirmato non valido: \"\"Nuvra_upd_000099.nvup\"\""},
      {"the key twice, in two cases",
       state("[Settings]\npacchettofirmato=Nuvra_upd_000001.nvup\n"
             "PacchettoFirmato=Nuvra_upd_000012.nvup\n"),
       unreadable + "..."},
      {"the section twice, in two cases",
       state("[Settings]\npacchettofirmato=Nuvra_upd_000001.nvup\n[settings]\n"
             "pacchettofirmato=Nuvra_upd_000012.nvup\n"),
       unreadable + "..."},
      {"a line that is no setting", state("[Settings]\npacchettofirmato\n"), unreadable + "..."},
      {"the state's folder a file", [&] { WriteFile(folder, "x"); }, unreadable + "..."},
      {"the state a folder", [&] { std::filesystem::create_directories(file); },
       unreadable + "..."},
      // Refused at once, not waited on.
      {"the state a FIFO",
       [&] {
         std::filesystem::create_directories(folder);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       },
       unreadable + "..."},
  };
  WriteSettings("[Settings]\nchiavepubblica=" + kKey + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_ / "home" / ".local");
    c.make();
    const std::string refusal =
        SigningPolicy::Read().InstallRefusal("Nuvra_upd_000011.nvup", "Nuvra_upd_000011.nvup");
    if (c.refusal.size() > 3 && c.refusal.compare(c.refusal.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(refusal.rfind(c.refusal.substr(0, c.refusal.size() - 3), 0), 0u) << refusal;
      EXPECT_GT(refusal.size(), c.refusal.size()) << refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
    // The same state read for the hold-back: nothing is known when it
    // cannot be read.
    const bool file_unreadable =
        c.refusal.size() > 3 && c.refusal.compare(c.refusal.size() - 3, 3, "...") == 0;
    EXPECT_EQ(SigningPolicy::Read().HeldProblem().empty(), !file_unreadable)
        << SigningPolicy::Read().HeldProblem();
  }
}

// The state is written as it is read: a value stored under its key in
// another case is replaced, not doubled; the other values stay; a state that
// cannot be read is not written over; and no value can break its line.
TEST_F(SigningPolicyRead, TheStateIsWrittenAsItIsRead) {
  const std::filesystem::path folder = root_ / "home" / ".local" / "state" / "Nuvra";
  const std::filesystem::path file = folder / "stato.ini";
  WriteFile(
      file,
      "[settings]\nPacchettoFirmato=Nuvra_upd_000001.nvup\ncartellafirmata=2026-01-01T00:00:00Z\n");
  ASSERT_TRUE(platform::WriteState(kSettingsApplication, kSettingsSection, kSignedPackageState,
                                   "Nuvra_upd_000012.nvup"));
  platform::Status read;
  EXPECT_EQ(platform::ReadState(kSettingsApplication, kSettingsSection, kSignedPackageState, &read),
            "Nuvra_upd_000012.nvup");
  EXPECT_TRUE(read) << read.reason();
  EXPECT_EQ(platform::ReadState(kSettingsApplication, kSettingsSection, kSignedFolderState, &read),
            "2026-01-01T00:00:00Z");
  EXPECT_EQ(ReadFile(file).find("Nuvra_upd_000001.nvup"), std::string::npos) << ReadFile(file);

  for (const char* value : {"a\nb=c", "a\rb", " a", "a "}) {
    EXPECT_FALSE(
        platform::WriteState(kSettingsApplication, kSettingsSection, kHeldPackageState, value))
        << value;
  }
  EXPECT_EQ(platform::ReadState(kSettingsApplication, kSettingsSection, kHeldPackageState, &read),
            "");
  EXPECT_TRUE(read) << read.reason();

  const std::string broken = "[Settings]\npacchettofirmato=Nuvra_upd_000012.nvup\nrotta\n";
  WriteFile(file, broken);
  EXPECT_FALSE(platform::WriteState(kSettingsApplication, kSettingsSection, kHeldPackageState,
                                    "Nuvra_upd_000013.nvup"));
  EXPECT_EQ(ReadFile(file), broken);

  std::filesystem::remove_all(folder);
  WriteFile(folder, "x");
  EXPECT_FALSE(platform::WriteState(kSettingsApplication, kSettingsSection, kHeldPackageState,
                                    "Nuvra_upd_000013.nvup"));
}

// An undo holds its package back in the user's state, and only ever a
// greater one; a hold-back file planted beside the data folder, where runs
// used to keep it, holds nothing back.
TEST_F(SigningPolicyRead, AnUndoHoldsBackInTheUsersState) {
  WriteFile(HostC(".nuvra-ripristino/trattenuto.txt"), "~~~~~~~~~~~~~~~~.nvup\r\n");
  EXPECT_EQ(SigningPolicy::Read().held(), "");
  EXPECT_FALSE(SigningPolicy::Read().HeldBack("Nuvra_upd_000001.nvup"));
  const struct {
    const char* undone;
    const char* held;
  } steps[] = {
      {"Nuvra_upd_000002.nvup", "Nuvra_upd_000002.nvup"},
      {"Nuvra_upd_000001.nvup", "Nuvra_upd_000002.nvup"},  // the run before
      {"Nuvra_upd_000003.nvup", "Nuvra_upd_000003.nvup"},
      {"x.nvup", "Nuvra_upd_000003.nvup"},  // no package name: nothing to hold
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(HoldBackPackage(step.undone)) << step.undone;
    EXPECT_EQ(SigningPolicy::Read().held(), step.held) << step.undone;
  }
  EXPECT_TRUE(SigningPolicy::Read().HeldBack("Nuvra_upd_000003.nvup"));
  EXPECT_FALSE(SigningPolicy::Read().HeldBack("Nuvra_upd_000004.nvup"));
  // A state that cannot be read is not written over.
  const std::filesystem::path file = root_ / "home" / ".local" / "state" / "Nuvra" / "stato.ini";
  WriteFile(file, "rotta\n");
  EXPECT_FALSE(HoldBackPackage("Nuvra_upd_000009.nvup"));
  EXPECT_EQ(ReadFile(file), "rotta\n");
}

platform::ExpectedContent Content(std::uint64_t size) {
  return platform::ExpectedContent{size, platform::Sha256Digest{}};
}

TEST(SignedSources, WhatAFileMustHold) {
  const SignedFiles folder{{SignedFileKey("readme.txt"), Content(1)}};
  const SignedFiles package{{SignedFileKey("doc/guida.txt"), Content(2)}};
  const std::string unlisted_in_folder =
      std::string("file lasciato, non elencato in ") + kFolderManifestName;
  struct Case {
    const char* what;
    bool folder_guarded;
    bool folder_signed;
    bool package_signed;
    bool in_folder;  // otherwise in the package
    std::string name;
    std::uint64_t expected_size;  // 0: nothing to check
    std::string refusal;
  };
  const Case cases[] = {
      {"no key: a folder file is not checked", false, false, false, true, "readme.txt", 0, ""},
      {"a listed folder file", true, true, false, true, "README.TXT", 1, ""},
      {"an unlisted folder file", true, true, false, true, "evil.txt", 0, unlisted_in_folder},
      {"a folder without a signature", true, false, false, true, "readme.txt", 0,
       "file lasciato, cartella senza firma"},
      {"an unsigned package: not checked", true, true, false, false, "doc\\guida.txt", 0, ""},
      {"a listed package file", true, true, true, false, "doc\\guida.txt", 2, ""},
      {"an unlisted package file", true, true, true, false, "doc\\evil.txt", 0,
       "file non elencato nella firma del pacchetto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedSources sources;
    EXPECT_FALSE(sources.folder_read());
    sources.SetFolder(c.folder_guarded,
                      c.folder_signed ? std::optional<SignedFiles>(folder) : std::nullopt,
                      c.folder_signed ? "" : "cartella senza firma");
    EXPECT_TRUE(sources.folder_read());
    if (c.package_signed) sources.SetPackage(package);
    const SignedSources::Check check =
        c.in_folder ? sources.FolderFile(c.name) : sources.PackageFile(c.name);
    EXPECT_EQ(check.refusal, c.refusal);
    if (c.expected_size == 0) {
      EXPECT_EQ(check.expected, nullptr);
    } else {
      ASSERT_NE(check.expected, nullptr);
      EXPECT_EQ(check.expected->size, c.expected_size);
    }
  }
  // A package's list over: its files are no longer checked.
  SignedSources sources;
  sources.SetPackage(package);
  sources.SetPackage(std::nullopt);
  EXPECT_EQ(sources.PackageFile("doc\\evil.txt").refusal, "");
}

}  // namespace
