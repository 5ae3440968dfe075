// The signing policy: what the key setting and the remembered signed package
// mean for each stage of a run, given as read, and read once from the
// settings; and what the signed manifests let the run take.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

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
    std::string refusal;
    bool remembers;
  };
  const std::string older = "pacchetto più vecchio di quello installato (\"";
  const Case cases[] = {
      {"nothing remembered", "", nullptr, "Nuvra_upd_000001.nvup", "", true},
      {"a greater name", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000013.nvup", "", true},
      {"the same name again", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000012.nvup", "", false},
      {"an older name", "Nuvra_upd_000012.nvup", nullptr, "Nuvra_upd_000011.nvup",
       older + "Nuvra_upd_000012.nvup\")", false},
      // Upper case on both sides: byte by byte "n" sorts after "N".
      {"an older name in lower case", "NUVRA_UPD_000012.NVUP", nullptr, "nuvra_upd_000011.nvup",
       older + "NUVRA_UPD_000012.NVUP\")", false},
      {"a greater name in upper case", "nuvra_upd_000012.nvup", nullptr, "NUVRA_UPD_000013.NVUP",
       "", true},
      {"the same name in another case", "nuvra_upd_000012.nvup", nullptr, "NUVRA_UPD_000012.NVUP",
       "", false},
      {"a remembered name that cannot be read", "", "riga 2: errore", "Nuvra_upd_000099.nvup",
       "pacchetto installato per ultimo non leggibile: riga 2: errore", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SigningSettings settings = KeySetting(kKey);
    settings.remembered = c.remembered;
    if (c.state_unreadable) settings.state_read = platform::Status::Fail(c.state_unreadable);
    const SigningPolicy policy(settings);
    EXPECT_EQ(policy.InstallRefusal(c.name), c.refusal);
    EXPECT_EQ(policy.Remembers(c.name), c.remembers);
  }
}

// Once a package is remembered, the run compares with it.
TEST(SigningPolicy, ARememberedNameCountsForTheRestOfTheRun) {
  SigningSettings settings = KeySetting(kKey);
  settings.remembered = "Nuvra_upd_000010.nvup";
  SigningPolicy policy(settings);
  EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup"), "");
  policy.Remembered("Nuvra_upd_000012.nvup");
  EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup"),
            "pacchetto più vecchio di quello installato (\"Nuvra_upd_000012.nvup\")");
  EXPECT_FALSE(policy.Remembers("Nuvra_upd_000012.nvup"));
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
    EXPECT_EQ(policy.InstallRefusal("Nuvra_upd_000011.nvup"), c.older_refusal);
  }
}

TEST_F(SigningPolicyRead, SettingsThatCannotBeRead) {
  // A remembered name that cannot be read matters only with a key.
  WriteFile(root_ / "home" / ".local" / "state" / "Nuvra" / "stato.ini", "not an ini line\n");
  WriteSettings("");
  EXPECT_EQ(SigningPolicy::Read().InstallRefusal("Nuvra_upd_000011.nvup"), "");
  WriteSettings("[Settings]\nchiavepubblica=" + kKey + "\n");
  const std::string refusal = SigningPolicy::Read().InstallRefusal("Nuvra_upd_000011.nvup");
  EXPECT_EQ(refusal.rfind("pacchetto installato per ultimo non leggibile: ", 0), 0u) << refusal;

  // A settings file that cannot be read may hold a key.
  WriteSettings("[Settings]\nnot a setting\n");
  const SigningPolicy policy = SigningPolicy::Read();
  EXPECT_FALSE(policy.key_set());
  EXPECT_TRUE(policy.guarded());
  EXPECT_EQ(policy.KeyProblem().rfind("chiave pubblica delle impostazioni non leggibile: ", 0), 0u)
      << policy.KeyProblem();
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
