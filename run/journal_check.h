// What the undo checks in a journal before it changes anything: that each
// record names only places where a run writes, and only old files kept in
// the run's own folder, in the form the run writes them. A journal is read
// from a folder beside the data folder; whatever a record there says, the
// undo may put back or delete only what a run could have written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/journal_records.h"

// The folders where any run of this program may write: the data folder,
// the program folder, the temporary folder, the desktop (for shortcuts).
// Empty ones are left out.
struct RunPlaces {
  std::vector<std::string> roots;
  // The folder of the kept runs: no record reaches into it.
  std::string keep_folder;
};

// Where a run writes, beside the roots: the destinations its records name.
// A destination is a folder in one of the roots or an absolute folder (on a
// drive, "X:\folder", or a share, "\\server\share\folder") at least one folder
// below the drive or share, with no component Windows would read as another
// place ("..", ".", trailing dots and spaces only, a device, a stream).
//
// Each path of a file, removal, shortcut, hash or not-made record lies inside a root
// or a destination, by a name below it with no such component; a folder
// record is such a path, a root or destination itself, or a folder on the
// way to a destination. None lies in the keep folder. Kept names are the
// run's own ("000001": six digits or more), present where a record needs
// one; hashes are 64 lower-case hexadecimal digits; a release is a number.
//
// Empty text when every record passes; otherwise why the first that does
// not is refused, in Italian, and its index in `bad`.
std::string CheckJournal(const std::vector<JournalRecord>& records, const RunPlaces& places,
                         std::size_t* bad);
