// The signing policy of a run: the vendor's public key (chiavepubblica) and
// the name of the last signed package installed (pacchettofirmato), read
// once when the run starts. Every stage that takes a file asks it, never the
// settings: the program-folder sweep, the installer and the update list.
//
// A key setting that cannot be read may hold a key: nothing unsigned is
// used then, and nothing signed either, since no signature can be verified.
// Only a key that was read lets the sweep try the next package when one is
// refused; with an unreadable one every package would be refused alike, so
// only the greatest is tried (and told).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "formats/signing/package_signature.h"
#include "platform/status.h"

// What the settings held when the run started.
struct SigningSettings {
  std::string key_text;  // chiavepubblica: blank when none is set
  platform::Status key_read;
  // pacchettofirmato: empty when no signed package was installed. Read only
  // with a key set: without one it means nothing.
  std::string remembered;
  platform::Status state_read;
};

class SigningPolicy {
 public:
  // No key set: nothing is checked.
  SigningPolicy() = default;
  explicit SigningPolicy(SigningSettings settings);
  // Reads the key setting and, with a key set, the remembered name, once.
  static SigningPolicy Read();

  // A key that was read and is not blank: packages and the program folder
  // are checked against it (a value that is no key refuses them all).
  bool key_set() const;
  // Nothing unsigned is used: a key is set, or the setting cannot be read.
  bool guarded() const;
  // The key setting's text, for the checks that verify with it.
  const std::string& key_text() const { return settings_.key_text; }
  // Why nothing can be trusted when the key setting cannot be read; empty
  // text when it was read.
  std::string KeyProblem() const;
  // A package refused by the installer lets the sweep try the next one.
  bool TriesNextWhenRefused() const { return key_set(); }

  // Why a signed package named `name` may not be installed (the remembered
  // name cannot be read, or `name` is older than it), or empty text when it
  // may. Names compare in upper case.
  std::string InstallRefusal(const std::string& name) const;
  // Whether installing signed package `name` is remembered: when its name
  // is greater than the remembered one.
  bool Remembers(const std::string& name) const;
  // `name` was stored as the remembered one: later checks of this run
  // compare with it.
  void Remembered(const std::string& name);

 private:
  SigningSettings settings_;
};

// What the files a run takes must hold, by the signed manifests read so far:
// the program folder's, read when first needed, and, while a signed
// package's list is carried out, that package's.
class SignedSources {
 public:
  // The answer for one file.
  struct Check {
    // What the file must hold; nullptr when it is not checked.
    const platform::ExpectedContent* expected = nullptr;
    // Not empty: the file must be left, and why (in Italian).
    std::string refusal;
  };

  bool folder_read() const { return folder_read_; }
  // The program folder's signature as read: not `guarded`, nothing is
  // checked; otherwise what its manifest lists, or nothing and why in
  // `problem`.
  void SetFolder(bool guarded, std::optional<SignedFiles> files, std::string problem);
  // The folder's file `name` (no "/"), once SetFolder was called.
  Check FolderFile(const std::string& name) const;

  // The files of the signed package being carried out; nothing for an
  // unsigned package, or when its list is over.
  void SetPackage(std::optional<SignedFiles> files) { package_files_ = std::move(files); }
  // The package's file `name`, as a list line names it.
  Check PackageFile(const std::string& name) const;

 private:
  bool folder_read_ = false;
  bool folder_guarded_ = false;
  std::optional<SignedFiles> folder_files_;
  std::string folder_problem_;
  std::optional<SignedFiles> package_files_;
};
