// Process runner.
#include <cstdint>
#include <string>

#include "common/module2.h"
#include "platform/process.h"

namespace module2 {

std::int32_t RunAndWait(const std::string& path) { return platform::RunProgramAndWait(path); }

}  // namespace module2
