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
