// Process runner.
#include <cstdint>
#include <string>

#include "common/module2.h"
#include "platform/process.h"

namespace module2 {

std::int32_t RunAndWait(const std::string& path) { return platform::RunProgramAndWait(path); }

std::int32_t RunAndWait(const std::string& path, bool may_ask_for_elevation,
                        platform::Status* started) {
  const platform::ProgramRun run = platform::RunProgram(path, may_ask_for_elevation);
  if (started) *started = run.started ? platform::Status::Ok() : platform::Status::Fail(run.reason);
  // A program can itself exit with -1, so only `started` tells that apart from a start that
  // failed.
  return run.started ? run.exit_code : -1;
}

std::int32_t RunCheckedAndWait(const std::string& path, const platform::ExpectedContent& expected,
                               bool may_ask_for_elevation, platform::Status* started) {
  const platform::ProgramRun run =
      platform::RunCheckedProgram(path, expected, may_ask_for_elevation);
  // Written on success as well, so a failure left in the caller's status from an earlier run does
  // not linger. With a null `started` the reason is lost, but the result is the same.
  if (started) *started = run.started ? platform::Status::Ok() : platform::Status::Fail(run.reason);
  return run.started ? run.exit_code : -1;
}

}  // namespace module2
