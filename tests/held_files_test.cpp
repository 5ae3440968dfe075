// Waiting for files held open by another program: the retry rules, driven by
// a fake copy and a fake clock, and the POSIX adapter's answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "run/held_files.h"
#include "tests/sandbox.h"

namespace {

using std::chrono::milliseconds;

// One attempt's outcome in a fake copy.
enum Outcome { kOk, kInUse, kOther };

platform::Status StatusOf(Outcome outcome) {
  switch (outcome) {
    case kOk:
      return platform::Status::Ok();
    case kInUse:
      return platform::Status::InUse("sharing violation");
    case kOther:
      return platform::Status::Fail("access denied");
  }
  return platform::Status::Ok();
}

// A fake copy that gives `outcomes` in turn, then the last one for ever.
struct FakeCopy {
  std::vector<Outcome> outcomes;
  int attempts = 0;
  platform::Status operator()() {
    const std::size_t n = static_cast<std::size_t>(attempts++);
    return StatusOf(n < outcomes.size() ? outcomes[n] : outcomes.back());
  }
};

std::vector<long> Counts(const std::vector<milliseconds>& waits) {
  std::vector<long> counts;
  for (const auto w : waits) counts.push_back(static_cast<long>(w.count()));
  return counts;
}

TEST(HeldFileWaits, RetriesWithAGrowingDelayWithinTheBoundForEachFile) {
  struct Case {
    const char* what;
    std::vector<Outcome> outcomes;
    Outcome result;
    std::vector<long> sleeps;
  };
  const Case cases[] = {
      {"copied at once", {kOk}, kOk, {}},
      {"another failure is not waited for", {kOther}, kOther, {}},
      {"held for a moment", {kInUse, kInUse, kOk}, kOk, {100, 200}},
      {"held, then another failure", {kInUse, kOther}, kOther, {100}},
      {"held for good: ten seconds in all",
       {kInUse},
       kInUse,
       {100, 200, 400, 800, 1600, 2000, 2000, 2000, 900}},
      {"released just before the bound",
       {kInUse, kInUse, kInUse, kInUse, kInUse, kInUse, kInUse, kInUse, kInUse, kOk},
       kOk,
       {100, 200, 400, 800, 1600, 2000, 2000, 2000, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<milliseconds> slept;
    HeldFileWaits waits([&](milliseconds d) { slept.push_back(d); });
    FakeCopy copy{c.outcomes};
    std::vector<int> numbers;
    std::vector<milliseconds> told;
    const platform::Status status =
        waits.Run([&] { return copy(); },
                  [&](int number, milliseconds delay, const platform::Status& why) {
                    numbers.push_back(number);
                    told.push_back(delay);
                    EXPECT_TRUE(why.in_use());
                  });
    EXPECT_EQ(status.ok(), c.result == kOk);
    EXPECT_EQ(status.in_use(), c.result == kInUse);
    EXPECT_EQ(Counts(slept), c.sleeps);
    EXPECT_EQ(told, slept);  // every wait is told before it is made
    EXPECT_EQ(copy.attempts, static_cast<int>(c.sleeps.size()) + 1);
    for (std::size_t n = 0; n < numbers.size(); ++n) EXPECT_EQ(numbers[n], static_cast<int>(n) + 1);
    long total = 0;
    for (long s : c.sleeps) total += s;
    EXPECT_EQ(waits.waited().count(), total);
    EXPECT_LE(total, 10000);
  }
}

// Files held for good one after another: each gets its own ten seconds until
// the minute of the run is spent; after that a held file fails at once.
TEST(HeldFileWaits, TheWholeRunWaitsAtMostAMinute) {
  std::vector<milliseconds> slept;
  HeldFileWaits waits([&](milliseconds d) { slept.push_back(d); });
  const long expected_per_file[] = {10000, 10000, 10000, 10000, 10000, 10000, 0, 0};
  for (long expected : expected_per_file) {
    slept.clear();
    FakeCopy copy{{kInUse}};
    EXPECT_TRUE(waits.Run([&] { return copy(); }).in_use());
    long total = 0;
    for (auto s : slept) total += static_cast<long>(s.count());
    EXPECT_EQ(total, expected);
    if (expected == 0) {
      EXPECT_EQ(copy.attempts, 1);
    }
  }
  EXPECT_EQ(waits.waited(), milliseconds(60000));

  // A run whose minute is partly spent gives the next file only the rest.
  HeldFileLimits limits;
  limits.per_run = milliseconds(12500);
  HeldFileWaits short_run([&](milliseconds d) { slept.push_back(d); }, limits);
  FakeCopy first{{kInUse}};
  short_run.Run([&] { return first(); });
  slept.clear();
  FakeCopy second{{kInUse}};
  short_run.Run([&] { return second(); });
  EXPECT_EQ(Counts(slept), (std::vector<long>{100, 200, 400, 800, 1000}));
  EXPECT_EQ(short_run.waited(), milliseconds(12500));

  // A file released after the run's time has gone still fails: nobody waits.
  FakeCopy released_later{{kInUse, kOk}};
  EXPECT_TRUE(short_run.Run([&] { return released_later(); }).in_use());
  EXPECT_EQ(released_later.attempts, 1);
}

TEST(HeldFileWaits, TheReasonNamesTheHolders) {
  struct Case {
    std::vector<std::string> holders;
    std::string expected;
  };
  const Case cases[] = {
      {{"Nuvra.exe"}, "file in uso da Nuvra.exe"},
      {{"Nuvra.exe", "WINWORD.EXE"}, "file in uso da Nuvra.exe, WINWORD.EXE"},
      {{}, "file in uso (Sharing violation.)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InUseReason(c.holders, "Sharing violation."), c.expected);
  }
}

// POSIX has no such locks: a rename replaces a file that another process
// holds open, and no holder is ever named.
class PosixHeldFile : public Sandbox {};

TEST_F(PosixHeldFile, AFileHeldOpenIsReplacedAndNobodyIsNamed) {
  WriteFile(HostC("source.txt"), "new");
  WriteFile(HostC("target.txt"), "old");
  const int held = open(HostC("target.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const platform::Status status = platform::CopyFileReplacing("C:\\source.txt", "C:\\target.txt");
  EXPECT_TRUE(status.ok()) << status.reason();
  EXPECT_FALSE(status.in_use());
  EXPECT_TRUE(platform::ProgramsHolding({"C:\\target.txt", "C:\\source.txt"}).empty());
  char old[8] = {};
  EXPECT_EQ(read(held, old, sizeof old), 3);  // the holder keeps the data it opened
  EXPECT_EQ(std::string(old), "old");
  close(held);
  EXPECT_EQ(ReadFile(HostC("target.txt")), "new");
}

}  // namespace
