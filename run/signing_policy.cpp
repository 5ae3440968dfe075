/*
 * Decides which packages and program-folder files a run may take, from a public key setting and a
 * few values kept in the user's state. SigningPolicy::Read loads them, the constructor judges
 * their form, and the checks then answer from that copy, a refusal being a text that is empty when
 * nothing stands in the way. Remembered and RememberFolder move the copy forward, so later answers
 * in the same run follow what was just taken. SignedSources works file by file: it looks names up
 * in the lists given to SetFolder and SetPackage and returns the expected content or a refusal.
 */
#include "run/signing_policy.h"

#include <utility>

#include "common/module2.h"
#include "common/package_name.h"
#include "platform/settings.h"

namespace {

// The key names are ordered and compared by.
std::string NameKey(const std::string& name) { return module2::UpperCase(module2::Trim(name)); }

// Why a state value that must be a package name is not one: the run writes
// only names that keep the rule.
std::string PackageNameProblem(const char* key, const std::string& value) {
  // An empty value passes, since it means the state holds nothing. PackageDigitSum serves only as
  // a test of the form; its result is not used.
  if (value.empty() || PackageDigitSum(value)) return std::string();
  return std::string("valore di ") + key + " non valido: \"" + value + "\"";
}

std::string StateProblem(const platform::Status& read, const std::string& value_problem) {
  if (!read) return read.reason();
  return value_problem;
}

}  // namespace

int ComparePackageNames(const std::string& a, const std::string& b) {
  const int by_key = NameKey(a).compare(NameKey(b));
  if (by_key != 0) return by_key;
  // Reached when only case or outer spaces differ: "abc" and "ABC" have equal keys, then 'a' (97)
  // over 'A' (65) makes the result positive. Without this step two spellings would tie.
  return a.compare(b);
}

bool SamePackageName(const std::string& a, const std::string& b) {
  return NameKey(a) == NameKey(b);
}

SigningPolicy::SigningPolicy(SigningSettings settings) : settings_(std::move(settings)) {
  remembered_problem_ = PackageNameProblem(kSignedPackageState, settings_.remembered);
  held_problem_ = PackageNameProblem(kHeldPackageState, settings_.held);
  if (!settings_.folder_signed.empty() && !IsSigningTime(settings_.folder_signed)) {
    folder_problem_ = std::string("valore di ") + kSignedFolderState + " non valido: \"" +
                      settings_.folder_signed + "\"";
  }
}

SigningPolicy SigningPolicy::Read() {
  SigningSettings settings;
  settings.key_text = platform::ReadSetting(kSettingsApplication, kSettingsSection, kPublicKeyKey,
                                            "", &settings.key_read);
  // The state is read whatever the key: the package an undo held back
  // counts without one too.
  const struct {
    const char* key;
    std::string* value;
  } state[] = {{kSignedPackageState, &settings.remembered},
               {kSignedFolderState, &settings.folder_signed},
               {kHeldPackageState, &settings.held}};
  for (const auto& [key, value] : state) {
    platform::Status read;
    *value = platform::ReadState(kSettingsApplication, kSettingsSection, key, &read);
    // The first failure is kept: a later read that succeeds must not hide it, since one unreadable
    // value makes the whole state untrusted.
    if (!read && settings.state_read) settings.state_read = read;
  }
  return SigningPolicy(std::move(settings));
}

bool SigningPolicy::key_set() const {
  return settings_.key_read && !module2::IsBlank(settings_.key_text);
}

// An unreadable key makes this true while key_set() stays false, so InstallRefusal and
// FolderRefusal return empty text then, and KeyProblem() carries the reason.
bool SigningPolicy::guarded() const { return !settings_.key_read || key_set(); }

std::string SigningPolicy::KeyProblem() const {
  if (settings_.key_read) return std::string();
  return "chiave pubblica delle impostazioni non leggibile: " + settings_.key_read.reason();
}

bool SigningPolicy::TriedBefore(const std::string& a, const std::string& b) const {
  return key_set() ? ComparePackageNames(a, b) > 0 : a > b;
}

std::string SigningPolicy::InstallRefusal(const std::string& name,
                                          const std::string& signed_name) const {
  if (!key_set()) return std::string();
  if (!signed_name.empty() && !SamePackageName(signed_name, name)) {
    return "pacchetto firmato con un altro nome: \"" + signed_name + "\"";
  }
  if (const std::string problem = StateProblem(settings_.state_read, remembered_problem_);
      !problem.empty()) {
    return "pacchetto installato per ultimo non leggibile: " + problem;
  }
  if (signed_name.empty() && !settings_.remembered.empty()) {
    return "pacchetto firmato nel formato 1, che non lo lega al suo nome, dopo un pacchetto "
           "firmato nel formato 2 (\"" +
           settings_.remembered + "\"): va firmato di nuovo";
  }
  // Strictly smaller, so the same name can be installed again. Keys compare as text, not as
  // numbers: after "PKG20", "pkg19" is refused but "pkg9" passes, because '9' sorts after '2'.
  if (!settings_.remembered.empty() && NameKey(name) < NameKey(settings_.remembered)) {
    return "pacchetto più vecchio di quello installato (\"" + settings_.remembered + "\")";
  }
  return std::string();
}

bool SigningPolicy::Remembers(const std::string& name, const std::string& signed_name) const {
  return key_set() && !signed_name.empty() && NameKey(name) > NameKey(settings_.remembered);
}

void SigningPolicy::Remembered(const std::string& name) { settings_.remembered = name; }

std::string SigningPolicy::FolderRefusal(const std::string& signed_at) const {
  if (!key_set()) return std::string();
  if (const std::string problem = StateProblem(settings_.state_read, folder_problem_);
      !problem.empty()) {
    return "cartella installata per ultima non leggibile: " + problem;
  }
  // The times are compared as text. Empty text sorts before any other, so an undated folder is
  // refused once a dated one is remembered; an equal time passes.
  if (!settings_.folder_signed.empty() && signed_at < settings_.folder_signed) {
    return "cartella firmata " +
           (signed_at.empty() ? std::string("senza data") : "il " + signed_at) +
           ", prima di quella installata (firmata il " + settings_.folder_signed + ")";
  }
  return std::string();
}

bool SigningPolicy::RemembersFolder(const std::string& signed_at) const {
  // A malformed time is kept out of the state: on the next read the constructor would find it
  // invalid and, with a key set, FolderRefusal would refuse every folder.
  return key_set() && IsSigningTime(signed_at) && signed_at > settings_.folder_signed;
}

platform::Status SigningPolicy::RememberFolder(const std::string& signed_at) {
  if (!RemembersFolder(signed_at)) return platform::Status::Ok();
  const platform::Status kept =
      platform::WriteState(kSettingsApplication, kSettingsSection, kSignedFolderState, signed_at);
  if (kept) settings_.folder_signed = signed_at;
  return kept;
}

std::string SigningPolicy::HeldProblem() const {
  const std::string problem = StateProblem(settings_.state_read, held_problem_);
  if (problem.empty()) return std::string();
  return "stato non leggibile: " + problem;
}

// With "PKG5" held and a key set, "pkg5" is held back too, as the keys are equal; without a key
// 'p' sorts after 'P', so it counts as greater and comes in.
bool SigningPolicy::HeldBack(const std::string& name) const {
  if (settings_.held.empty()) return false;
  // Only a greater name comes in: with a key set one that differs by more
  // than its letters' case.
  const bool greater = key_set() ? NameKey(name) > NameKey(settings_.held) : name > settings_.held;
  return !greater;
}

platform::Status HoldBackPackage(const std::string& name) {
  if (!PackageDigitSum(name)) return platform::Status::Ok();
  const SigningPolicy policy = SigningPolicy::Read();
  // What is held already must be known before it is written over.
  if (const std::string problem = policy.HeldProblem(); !problem.empty()) {
    return platform::Status::Fail(problem);
  }
  // A name not greater than the held one must not replace it, or the packages between the two
  // would be let in again.
  if (policy.HeldBack(name)) return platform::Status::Ok();
  return platform::WriteState(kSettingsApplication, kSettingsSection, kHeldPackageState, name);
}

void SignedSources::SetFolder(bool guarded, std::optional<SignedFiles> files, std::string problem,
                              bool told) {
  folder_read_ = true;
  folder_guarded_ = guarded;
  folder_told_ = told;
  folder_files_ = std::move(files);
  folder_problem_ = std::move(problem);
}

SignedSources::Check SignedSources::FolderFile(const std::string& name) const {
  Check check;
  if (!folder_guarded_) return check;
  if (!folder_files_) {
    check.refusal = "file lasciato, " + folder_problem_;
    check.told = folder_told_;
    return check;
  }
  const auto it = folder_files_->find(SignedFileKey(name));
  if (it == folder_files_->end()) {
    check.refusal = std::string("file lasciato, non elencato in ") + kFolderManifestName;
    return check;
  }
  // Points into folder_files_, so it is valid only until SetFolder replaces the list.
  check.expected = &it->second;
  return check;
}

SignedSources::Check SignedSources::PackageFile(const std::string& name) const {
  Check check;
  // No list means unchecked; a list without entries is different and refuses every file.
  if (!package_files_) return check;
  const auto it = package_files_->find(SignedFileKey(name));
  if (it == package_files_->end()) {
    check.refusal = "file non elencato nella firma del pacchetto";
    return check;
  }
  check.expected = &it->second;
  return check;
}
