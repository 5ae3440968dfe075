// A private world for one test: its own home, settings, temporary folder and
// a drive C: mapped to a fresh host folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a Windows path on drive C: ("C:\a" -> <root>/c/a).
  std::filesystem::path HostC(const std::string& rest = "") const;
  // Writes `text` to a host file, creating its folders.
  static void WriteFile(const std::filesystem::path& path, const std::string& text);
  static std::string ReadFile(const std::filesystem::path& path);
  // Replaces the settings file of application Nuvra (the drive map is added).
  void WriteSettings(const std::string& extra_ini);

  std::filesystem::path root_;
};
