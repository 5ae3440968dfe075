#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/form1.h"
#include "tests/sandbox.h"

class Form1Test : public Sandbox {};

// Only the first activation runs; an activation while a box is open, or any
// later one, finds the flag cleared and does nothing.
TEST_F(Form1Test, OnlyTheFirstActivationRuns) {
  WriteSettings("[Settings]\narchivio=C:\\dati\\x.mdb\n");
  Form1 form(CommandLineOptions{});
  form.OnActivate();  // before Load: not armed
  EXPECT_EQ(form.DataFolder, "");

  form.OnLoad();
  EXPECT_TRUE(form.FirstActivation);
  form.OnActivate();
  EXPECT_FALSE(form.FirstActivation);
  EXPECT_EQ(form.DataFolder, "C:\\dati");
  EXPECT_EQ(form.exit_code(), kExitNoDataFolder);

  std::filesystem::create_directories(HostC("dati"));
  WriteSettings("[Settings]\narchivio=C:\\altro\\x.mdb\n");
  form.OnActivate();
  EXPECT_EQ(form.DataFolder, "C:\\dati");  // nothing ran again
  EXPECT_EQ(form.exit_code(), kExitNoDataFolder);
}

// A window that cannot be created: its own exit code (never 1, "data folder
// missing"), the failure in the log, and no run.
TEST_F(Form1Test, AWindowThatCannotBeCreatedGivesItsOwnExitCodeAndIsLogged) {
  WriteSettings("[Settings]\narchivio=C:\\dati\\x.mdb\n");
  std::filesystem::create_directories(HostC("dati"));
  CommandLineOptions options;
  options.log_path = "C:\\run.log";
  Form1 form(options);
  EXPECT_EQ(form.OnWindowFailed("desktop heap exhausted"), 5);
  EXPECT_EQ(form.exit_code(), kExitNoWindow);
  EXPECT_EQ(form.DataFolder, "");  // nothing of the run took place
  ASSERT_EQ(form.report().failures().size(), 1u);
  EXPECT_EQ(form.report().failures()[0].reason, "desktop heap exhausted");
  const std::string log = ReadFile(HostC("run.log"));
  EXPECT_NE(log.find("ERRORE creazione finestra \"Form1\": desktop heap exhausted"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("esito 5"), std::string::npos) << log;
}
