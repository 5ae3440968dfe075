// A private scratch world for a fuzz target: its own home, settings and
// temporary folder, made once per process in $NUVRA_FUZZ_SCRATCH (run.sh
// points it into the campaign's folder) or /tmp. Nothing is written outside.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// The host folder of the scratch world; the environment points into it.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    const char* parent = getenv("NUVRA_FUZZ_SCRATCH");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/nuvra-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    const std::string path = pattern;
    for (const char* sub : {"/home", "/config", "/config/Nuvra", "/tmp", "/c", "/run"}) {
      if (mkdir((path + sub).c_str(), 0700) != 0) abort();
    }
    setenv("HOME", (path + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (path + "/home").c_str(), 1);
    setenv("TMPDIR", (path + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (path + "/run").c_str(), 1);
    return path;
  }();
  return root;
}

inline void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

}  // namespace fuzz
