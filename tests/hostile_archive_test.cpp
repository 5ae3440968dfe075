// Archives built to exhaust the disk, the memory or the time of the
// extractor (tests/shared/hostile_zip.py writes them): each is refused, or
// fails for the right reason, before it has written anything, leaves the
// destination as it was, and costs a bounded time and memory.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "extraction/archive.h"
#include "formats/zip/zip_parts.h"
#include "platform/posix/paths.h"
#include "tests/needs.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Every file and folder below `root`, with the content of the files.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[name] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    tree[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return tree;
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Cost {
  double seconds;  // processor time, every thread
  long peak_kib;   // the process's peak resident size
};

Cost Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
          usage.ru_maxrss};
}

enum class Outcome { kExtracted, kRefused, kWriteFailure };

struct HostileCase {
  const char* kind;
  int size;  // the generator's N; 0 for its default
  Outcome outcome;
  const char* reason;  // a part of the reason given
};

const HostileCase kCases[] = {
    {"sound", 0, Outcome::kExtracted, ""},
    {"full-overlap", 400, Outcome::kRefused, "dati sovrapposti"},
    {"quoted-overlap", 50, Outcome::kRefused, "dati sovrapposti"},
    {"past-end", 0, Outcome::kRefused, "dati oltre la fine dell'archivio"},
    {"local-name", 0, Outcome::kRefused, "nome diverso nell'intestazione locale"},
    {"local-size", 0, Outcome::kRefused, "dimensioni o CRC diversi"},
    {"local-method", 0, Outcome::kRefused, "intestazione locale diversa"},
    {"long-deflate", 0, Outcome::kRefused, "archivio danneggiato (voce a.bin)"},
    {"depth-ok", 0, Outcome::kExtracted, ""},
    {"depth-over", 0, Outcome::kRefused, "oltre 128 cartelle di profondita'"},
    {"name-ok", 0, Outcome::kExtracted, ""},
    {"name-over", 0, Outcome::kRefused, "oltre 255 caratteri"},
    {"path-over", 0, Outcome::kRefused, "percorso oltre 32000 caratteri"},
    {"deep", 1000, Outcome::kExtracted, ""},
    {"deep-clash", 10000, Outcome::kWriteFailure, "esiste un file con lo stesso nome"},
    // Lies of the directory: counts, disks, data descriptors, names.
    {"count-lie", 0, Outcome::kRefused, "numero di voci diverso dalla directory centrale"},
    {"count-lie-sized", 0, Outcome::kRefused, "numero di voci diverso dalla directory centrale"},
    {"zip64-count-lie", 0, Outcome::kRefused, "numero di voci diverso dalla directory centrale"},
    {"entry-disk", 0, Outcome::kRefused, "archivio su piu' dischi non supportato (voce b.txt)"},
    {"zip64-disk", 0, Outcome::kRefused, "archivio su piu' dischi non supportato (voce b.txt)"},
    {"descriptor-sound", 0, Outcome::kExtracted, ""},
    {"descriptor-crc", 0, Outcome::kRefused, "descrittore dei dati diverso dalla directory"},
    {"descriptor-size", 0, Outcome::kRefused, "descrittore dei dati diverso dalla directory"},
    {"utf8-overlong", 0, Outcome::kRefused, "nome non in UTF-8"},
    {"utf8-surrogate", 0, Outcome::kRefused, "nome non in UTF-8"},
    {"cp437-overlong", 0, Outcome::kExtracted, ""},
    // Sizes that no file holds, and whose sum wraps.
    {"size-wrap", 0, Outcome::kRefused,
     "dimensione dichiarata oltre quella di ogni file possibile"},
    {"size-huge", 0, Outcome::kRefused,
     "dimensione dichiarata oltre quella di ogni file possibile"},
    // Names that Windows cannot hold, or would read as another file.
    {"name-chars", 0, Outcome::kRefused, "carattere non ammesso nel nome"},
    {"name-lf", 0, Outcome::kRefused, "carattere non ammesso nel nome"},
    // Its line ends shown as codes: the reason stays one line.
    {"name-forge", 0, Outcome::kRefused,
     "nome di voce non sicuro: \"a.txt<0D><0A>2026-01-01 00:00:00 fine: 0 operazioni non "
     "riuscite; esito 0<0D><0A>\""},
    {"name-com", 0, Outcome::kRefused, "nome di dispositivo"},
    {"name-short", 0, Outcome::kRefused, "nome breve di un altro file"},
};

class HostileArchive : public Sandbox {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    Sandbox::TearDown();
  }

  fs::path Make(const std::string& kind, int size) {
    const fs::path archive = root_ / (kind + ".zip");
    const std::string command = std::string("python3 ") + NUVRA_TESTS_DIR +
                                "/shared/hostile_zip.py " + kind + " '" + archive.string() + "'" +
                                (size ? " " + std::to_string(size) : "");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
  }

  std::string mounted_;
};

TEST_F(HostileArchive, EachShapeIsRefusedBeforeWritingAtABoundedCost) {
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.kind);
    const fs::path archive = Make(c.kind, c.size);
    // Once into a folder that is not there yet (a package's), once into one
    // that holds files (a nested archive's destination).
    for (const bool existing : {false, true}) {
      if (existing && c.outcome == Outcome::kExtracted) continue;
      SCOPED_TRACE(existing ? "into a folder with files" : "into a new folder");
      const fs::path dest = HostC(std::string("dest-") + c.kind + (existing ? "-full" : ""));
      if (existing) WriteFile(dest / "kept.txt", "kept\n");
      const auto before = Tree(root_);
      extraction::ArchiveExtractor extractor;
      extractor.SetPassword("Qrvzt3");
      const Cost start = Now();
      const bool ok = extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*",
                                        platform::posix::ToWindowsPath(dest.string()), "-o");
      const Cost end = Now();
      // Generous bounds, far above what a sound extractor needs here and far
      // below what the shapes cost an extractor that expands them.
      EXPECT_LT(end.seconds - start.seconds, 20.0);
      EXPECT_LT(end.peak_kib - start.peak_kib, 256 * 1024);
      if (c.outcome == Outcome::kExtracted) {
        EXPECT_TRUE(ok) << extractor.last_error().reason;
        EXPECT_GT(Tree(dest).size(), 0u);
        fs::remove_all(dest);
        continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(extractor.last_error().write_failure, c.outcome == Outcome::kWriteFailure);
      EXPECT_NE(extractor.last_error().reason.find(c.reason), std::string::npos)
          << extractor.last_error().reason;
      EXPECT_EQ(Tree(root_), before) << "something was written or left behind";
    }
  }
}

// What the sound shapes among the lies hold, written as they are meant: the
// entries whose sizes follow their data, and a name of bytes that are not
// UTF-8, read in code page 437 since its entry does not say UTF-8.
TEST_F(HostileArchive, SoundShapesNextToTheLiesAreExtractedExactly) {
  const struct {
    const char* kind;
    std::map<std::string, std::string> tree;
  } cases[] = {
      {"descriptor-sound",
       {{"a.txt", "with its signature\r\n"},
        {"b.txt", "without a signature\r\n"},
        {"c.txt", "c\r\n"}}},
      {"cp437-overlong", {{"ok.txt", "ok\n"}, {"a\u2514\u00bb.txt", "x\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path archive = Make(c.kind, 0);
    const fs::path dest = HostC(std::string("sound-") + c.kind);
    extraction::ArchiveExtractor extractor;
    ASSERT_TRUE(extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*",
                                  platform::posix::ToWindowsPath(dest.string()), "-o"))
        << extractor.last_error().reason;
    EXPECT_EQ(Tree(dest), c.tree);
  }
}

// The limit on a path counts the "\" before each component of an entry, as
// Windows does: an entry whose path below a short destination passes 32,000
// units only with them is refused before anything is written. One just under
// passes the check, and fails only for the host's own, shorter limit.
TEST_F(HostileArchive, PathLimitCountsTheSeparators) {
  const std::string dest = "C:\\pj";  // HostC("pj")
  for (const std::size_t units : {formats::zip::kMaxPathUnits + 1, formats::zip::kMaxPathUnits}) {
    SCOPED_TRACE(units);
    // The destination, the "\" after it and the name, its 127 "/" included.
    const fs::path archive = Make("path-joined", static_cast<int>(units - dest.size() - 1));
    const auto before = Tree(root_);
    extraction::ArchiveExtractor extractor;
    const bool ok =
        extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*", dest, "-o");
    const std::string& reason = extractor.last_error().reason;
    EXPECT_FALSE(ok);
    if (units > formats::zip::kMaxPathUnits) {
      EXPECT_FALSE(extractor.last_error().write_failure);
      EXPECT_NE(reason.find("percorso oltre 32000 caratteri"), std::string::npos) << reason;
      EXPECT_EQ(Tree(root_), before) << "something was written or left behind";
    } else {
      // Linux cannot open a path of 4,096 bytes or more.
      EXPECT_TRUE(extractor.last_error().write_failure) << reason;
      EXPECT_EQ(reason.find("percorso oltre"), std::string::npos) << reason;
    }
    fs::remove(archive);
  }
}

// The same limit, right at it, for destinations of one or many components,
// folder entries and characters of two UTF-16 units. Every name is made of
// folders of 250 characters and a leaf: far under the limit without the
// separators.
TEST(PathLimit, CountsTheDestinationAndEverySeparator) {
  const struct {
    const char* base;
    std::size_t base_units;
    bool folder;
    std::size_t units;  // of the whole path, every "\" counted
    bool refused;
  } cases[] = {
      {"C:\\d", 4, false, formats::zip::kMaxPathUnits, false},
      {"C:\\d", 4, false, formats::zip::kMaxPathUnits + 1, true},
      {"C:\\d", 4, true, formats::zip::kMaxPathUnits, false},
      {"C:\\d", 4, true, formats::zip::kMaxPathUnits + 1, true},
      {"C:\\Programmi\\Nuvra\\dati", 23, false, formats::zip::kMaxPathUnits, false},
      {"C:\\Programmi\\Nuvra\\dati", 23, false, formats::zip::kMaxPathUnits + 1, true},
      {"C:\\\xF0\x9F\x93\x81", 5, false, formats::zip::kMaxPathUnits, false},  // a surrogate pair
      {"C:\\\xF0\x9F\x93\x81", 5, false, formats::zip::kMaxPathUnits + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + (c.folder ? " folder " : " file ") +
                 std::to_string(c.units));
    // The units of the name: the path less the destination and its "\".
    const std::size_t name_units = c.units - c.base_units - 1;
    const std::size_t folders = (name_units - 1) / 251;
    std::vector<std::string> parts(folders, std::string(250, 'p'));
    parts.push_back(std::string(name_units - folders * 251, 'x'));
    std::size_t characters = c.base_units;
    for (const auto& part : parts) characters += part.size();
    ASSERT_LE(characters + 100, formats::zip::kMaxPathUnits) << "the row needs its separators";
    EXPECT_EQ(formats::zip::PathLimitReason(c.base, parts, c.folder),
              c.refused ? "percorso oltre 32000 caratteri" : "");
  }
}

// What an extraction costs grows with its entries, not faster: processor
// time per entry of 50,000 entries in one folder stays within half as much
// again as that of 5,000 (a folder listed again and again while files are
// made in it took twice as much a file, and growing), and memory stays far
// below what a copy of the central directory for each worker, or a path
// kept for each entry, used to take.
TEST_F(HostileArchive, ManyEntriesCostInProportion) {
  struct Step {
    int entries;
    double seconds_per_entry = 0;
    long peak_growth_kib = 0;
  };
  Step steps[] = {{5000}, {50000}};
  for (Step& step : steps) {
    SCOPED_TRACE(step.entries);
    const fs::path archive = Make("many", step.entries);
    const fs::path dest = HostC("many-" + std::to_string(step.entries));
    extraction::ArchiveExtractor extractor;
    const Cost start = Now();
    ASSERT_TRUE(extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*",
                                  platform::posix::ToWindowsPath(dest.string()), "-o"))
        << extractor.last_error().reason;
    const Cost end = Now();
    step.seconds_per_entry = (end.seconds - start.seconds) / step.entries;
    step.peak_growth_kib = end.peak_kib - start.peak_kib;
    EXPECT_EQ(ReadFileText(dest / "m000123.txt"), "voce 123\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), step.entries);
    fs::remove_all(dest);
    fs::remove(archive);
  }
  // Processor time: a floor of 20 us an entry for the small one, so that a
  // quick machine's small figure does not make the bound tight. Linear code
  // gives about 0.9 here: the small one carries the fixed costs.
  EXPECT_LT(steps[1].seconds_per_entry, 1.5 * std::max(steps[0].seconds_per_entry, 20e-6))
      << steps[0].seconds_per_entry << " s an entry of " << steps[0].entries << ", "
      << steps[1].seconds_per_entry << " of " << steps[1].entries;
  // Memory: about 11 MiB at 50,000 entries today (a debug build): the
  // directory read once, by our own reader, into compact entries, the tree of
  // paths and the folder's index of names. libzip's copy of the directory
  // alone took about 13 MiB more, a copy for each of two workers and a path
  // kept for each entry twice that.
  EXPECT_LT(steps[1].peak_growth_kib, 20 * 1024) << steps[1].peak_growth_kib << " KiB";
}

// The declared sizes are weighed against the destination's free space before
// the first byte: a 64 MiB entry in 64 KiB of archive, into 1 MiB.
TEST_F(HostileArchive, DeclaredSizesBeyondTheFreeSpaceWriteNothing) {
  const fs::path small = HostC("small");
  fs::create_directories(small);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
  NUVRA_REQUIRE(mounted,
                "mounting a small tmpfs needs root's mount rights: " << std::strerror(errno));
  mounted_ = small.string();
  const fs::path archive = Make("big", 64);
  for (const std::string folder : {"package", "existing"}) {
    SCOPED_TRACE(folder);
    if (folder == "existing") WriteFile(small / folder / "kept.txt", "kept\n");
    const auto before = Tree(small);
    extraction::ArchiveExtractor extractor;
    EXPECT_FALSE(extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*",
                                   "C:\\small\\" + folder, "-o"));
    const auto& error = extractor.last_error();
    EXPECT_TRUE(error.write_failure);
    EXPECT_EQ(error.path, "C:\\small\\" + folder);
    EXPECT_NE(error.reason.find("spazio su disco insufficiente: servono 67.108.873 byte, liberi "),
              std::string::npos)
        << error.reason;
    EXPECT_EQ(Tree(small), before);
  }
}

// The numbered lines of tests/shared/hostile_zip.py's inflate kinds.
std::string NumberedLines(std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  char line[32];
  for (int i = 0; text.size() < size; ++i) {
    std::snprintf(line, sizeof line, "riga %010d\r\n", i);
    text.append(line);
  }
  text.resize(size);
  return text;
}

// A deflated entry is inflated whole up to a bound and in pieces beyond it:
// on either side of the bound, a sound stream gives its exact bytes, and a
// damaged one is refused before anything is written.
TEST_F(HostileArchive, DeflatedEntriesAreCheckedOnBothSidesOfTheWholeInflateBound) {
  const struct {
    const char* kind;
    Outcome outcome;
  } cases[] = {
      {"inflate-sound", Outcome::kExtracted},
      // Bytes after the end of the stream, inside the entry's data, are not
      // read: the stream gave all that it declares, with its CRC.
      {"inflate-trailing", Outcome::kExtracted},
      {"inflate-cut", Outcome::kRefused},
      {"inflate-short", Outcome::kRefused},
      {"inflate-long", Outcome::kRefused},
      {"inflate-crc", Outcome::kRefused},
      {"inflate-flip", Outcome::kRefused},
  };
  constexpr int kBound = static_cast<int>(formats::zip::kWholeInflate);
  for (const auto& c : cases) {
    for (const int size : {kBound, kBound + 1}) {
      const std::string label = std::string(c.kind) + "-" + std::to_string(size);
      SCOPED_TRACE(label);
      const fs::path archive = Make(c.kind, size);
      const fs::path dest = HostC("dest-" + label);
      const auto before = Tree(root_);
      extraction::ArchiveExtractor extractor;
      const bool ok = extractor.Extract(platform::posix::ToWindowsPath(archive.string()), "*",
                                        platform::posix::ToWindowsPath(dest.string()), "-o");
      if (c.outcome == Outcome::kExtracted) {
        ASSERT_TRUE(ok) << extractor.last_error().reason;
        const std::string data = ReadFileText(dest / "a.bin");
        EXPECT_EQ(data.size(), static_cast<std::size_t>(size));
        EXPECT_TRUE(data == NumberedLines(static_cast<std::size_t>(size)))
            << "a.bin differs from what was packed";
      } else {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(extractor.last_error().write_failure);
        EXPECT_NE(extractor.last_error().reason.find("archivio danneggiato (voce a.bin)"),
                  std::string::npos)
            << extractor.last_error().reason;
        EXPECT_EQ(Tree(root_), before) << "something was written or left behind";
      }
      fs::remove_all(dest);
      fs::remove(archive);
    }
  }
}

}  // namespace
