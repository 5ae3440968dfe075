#include "run/signing_policy.h"

#include <utility>

#include "common/module2.h"
#include "common/package_name.h"
#include "platform/settings.h"

SigningPolicy::SigningPolicy(SigningSettings settings) : settings_(std::move(settings)) {}

SigningPolicy SigningPolicy::Read() {
  SigningSettings settings;
  settings.key_text = platform::ReadSetting(kSettingsApplication, kSettingsSection, kPublicKeyKey,
                                            "", &settings.key_read);
  if (settings.key_read && !module2::IsBlank(settings.key_text)) {
    settings.remembered = platform::ReadState(kSettingsApplication, kSettingsSection,
                                              kSignedPackageState, &settings.state_read);
  }
  return SigningPolicy(std::move(settings));
}

bool SigningPolicy::key_set() const {
  return settings_.key_read && !module2::IsBlank(settings_.key_text);
}

bool SigningPolicy::guarded() const { return !settings_.key_read || key_set(); }

std::string SigningPolicy::KeyProblem() const {
  if (settings_.key_read) return std::string();
  return "chiave pubblica delle impostazioni non leggibile: " + settings_.key_read.reason();
}

std::string SigningPolicy::InstallRefusal(const std::string& name) const {
  if (!settings_.state_read) {
    return "pacchetto installato per ultimo non leggibile: " + settings_.state_read.reason();
  }
  if (!settings_.remembered.empty() &&
      module2::UpperCase(name) < module2::UpperCase(settings_.remembered)) {
    return "pacchetto più vecchio di quello installato (\"" + settings_.remembered + "\")";
  }
  return std::string();
}

bool SigningPolicy::Remembers(const std::string& name) const {
  return module2::UpperCase(name) > module2::UpperCase(settings_.remembered);
}

void SigningPolicy::Remembered(const std::string& name) { settings_.remembered = name; }

void SignedSources::SetFolder(bool guarded, std::optional<SignedFiles> files, std::string problem) {
  folder_read_ = true;
  folder_guarded_ = guarded;
  folder_files_ = std::move(files);
  folder_problem_ = std::move(problem);
}

SignedSources::Check SignedSources::FolderFile(const std::string& name) const {
  Check check;
  if (!folder_guarded_) return check;
  if (!folder_files_) {
    check.refusal = "file lasciato, " + folder_problem_;
    return check;
  }
  const auto it = folder_files_->find(SignedFileKey(name));
  if (it == folder_files_->end()) {
    check.refusal = std::string("file lasciato, non elencato in ") + kFolderManifestName;
    return check;
  }
  check.expected = &it->second;
  return check;
}

SignedSources::Check SignedSources::PackageFile(const std::string& name) const {
  Check check;
  if (!package_files_) return check;
  const auto it = package_files_->find(SignedFileKey(name));
  if (it == package_files_->end()) {
    check.refusal = "file non elencato nella firma del pacchetto";
    return check;
  }
  check.expected = &it->second;
  return check;
}
