// The signing policy of a run: the vendor's public key (chiavepubblica), and
// what the user's private state remembers (platform/settings.h ReadState):
// the name of the last signed package installed (pacchettofirmato), the time
// of signing of the newest program folder taken (cartellafirmata) and the
// package an undo held back (pacchettotrattenuto). All are read once when
// the run starts. Every stage that takes a file asks it, never the settings:
// the program-folder sweep, the installer and the update list.
//
// A key setting that cannot be read may hold a key: nothing unsigned is
// used then, and nothing signed either, since no signature can be verified.
// Only a key that was read lets the sweep try the next package when one is
// refused; with an unreadable one every package would be refused alike, so
// only the greatest is tried (and told).
//
// The state lives where only the user may write (the registry beside the
// settings, or a file of the user's own), never beside the data folder,
// where others may plant a file. A state that cannot be read, or holds a
// value written otherwise than the run writes it, trusts nothing: signed
// packages and folders are refused, and no package is installed while what
// an undo held back is unknown.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "formats/signing/package_signature.h"
#include "platform/status.h"

// The state values beside pacchettofirmato (kSignedPackageState): the time
// of signing of the newest program folder taken, and the package an undo
// held back.
inline constexpr const char* kSignedFolderState = "cartellafirmata";
inline constexpr const char* kHeldPackageState = "pacchettotrattenuto";

// The one order of package names with a key set: the name binding, the
// remembered name, the hold-back and the order the sweep tries packages in.
// Letters are compared without their case (module2::UpperCase, spaces at
// either end trimmed), as Windows compares names; names equal so are
// ordered byte by byte. Negative, zero or positive as `a` comes before,
// is, or comes after `b`.
int ComparePackageNames(const std::string& a, const std::string& b);
// The same package name, letter case and spaces at either end aside.
bool SamePackageName(const std::string& a, const std::string& b);

// What the settings and the state held when the run started.
struct SigningSettings {
  std::string key_text;  // chiavepubblica: blank when none is set
  platform::Status key_read;
  // The state: empty text for what it does not hold.
  std::string remembered;     // pacchettofirmato: a signed package installed
  std::string folder_signed;  // cartellafirmata: the newest signed folder taken
  std::string held;           // pacchettotrattenuto: held back by an undo
  platform::Status state_read;
};

class SigningPolicy {
 public:
  // No key set: nothing is checked.
  SigningPolicy() = default;
  explicit SigningPolicy(SigningSettings settings);
  // Reads the key setting and the state, once.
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

  // Whether the sweep tries package `a` before `b`: the greater name first,
  // with a key set in the one order of names (ComparePackageNames), and
  // otherwise byte by byte, as always.
  bool TriedBefore(const std::string& a, const std::string& b) const;

  // With a key set, why a package named `name` whose verified manifest
  // names `signed_name` (empty text for format 1, which names none) may
  // not be installed, or empty text when it may: it is signed for another
  // name; the state cannot be read; it is of format 1 and a signed package
  // was installed already (format 1 is bound to no name, so it could come
  // back under any); or `name` comes before the remembered one.
  std::string InstallRefusal(const std::string& name, const std::string& signed_name) const;
  // Whether installing it is remembered: format 2 only, and when its name
  // comes after the remembered one.
  bool Remembers(const std::string& name, const std::string& signed_name) const;
  // `name` was stored as the remembered one: later checks of this run
  // compare with it.
  void Remembered(const std::string& name);

  // With a key set, why the program folder whose verified manifest was
  // signed at `signed_at` (empty text: a manifest without its time) may not
  // be taken, or empty text when it may: the state cannot be read, or it
  // was signed before the newest folder taken. One without its time comes
  // before every folder with one.
  std::string FolderRefusal(const std::string& signed_at) const;
  // Whether taking it is remembered: when it was signed after the newest
  // folder taken.
  bool RemembersFolder(const std::string& signed_at) const;
  // Remembers it in the state when RemembersFolder; later checks of this
  // run compare with it.
  platform::Status RememberFolder(const std::string& signed_at);

  // The package an undo held back, as the state holds it.
  const std::string& held() const { return settings_.held; }
  // Why no package may be installed: what an undo held back is unknown,
  // since the state cannot be read or holds a value written otherwise.
  // Empty text otherwise.
  std::string HeldProblem() const;
  // Whether package `name` is held back: its name is not greater than the
  // held one's, in the order TriedBefore follows (with a key set, a name
  // that differs only by its letters' case is the same name).
  bool HeldBack(const std::string& name) const;

 private:
  SigningSettings settings_;
  // Why each value of the state cannot be trusted; empty text when it can.
  std::string remembered_problem_;
  std::string folder_problem_;
  std::string held_problem_;
};

// After an undo: holds back package `name` in the user's state, unless it
// is held back already (HeldBack: the name held is not smaller). A name
// that breaks the package name rule, which never installs, is not held.
platform::Status HoldBackPackage(const std::string& name);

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
    // The refusal was told already for the whole folder.
    bool told = false;
  };

  bool folder_read() const { return folder_read_; }
  // The program folder's signature as read: not `guarded`, nothing is
  // checked; otherwise what its manifest lists, or nothing and why in
  // `problem`. `told`: the folder's refusal was told once already, so the
  // files it leaves are not told one by one.
  void SetFolder(bool guarded, std::optional<SignedFiles> files, std::string problem,
                 bool told = false);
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
  bool folder_told_ = false;
  std::optional<SignedFiles> folder_files_;
  std::string folder_problem_;
  std::optional<SignedFiles> package_files_;
};
