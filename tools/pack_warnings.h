// The warnings of nuvra_pack: each is told on stderr as "warning: ..." and
// counted, so that --strict can turn any of them into a failure.
#pragma once

#include <string>

// Prints "warning: TEXT" on stderr (after flushing stdout, which keeps a
// warning next to the lines it is about) and counts it.
void Warn(const std::string& text);

// The warnings given so far by this process.
int WarningCount();

// With --strict, whether the command must stop: true, after saying so on
// stderr, when `strict` is set and a warning was given. `what` says what is
// not written ("no package written", ...).
bool StopsOnWarnings(bool strict, const std::string& command, const std::string& what);

// The text of `text` fit to show inside one line: control characters, which
// would break the line or move the cursor, are written as "\r", "\n", "\t" or
// "\xNN".
std::string Shown(const std::string& text);

// Tells, on stderr, that `command` takes no option `option`, and where its
// options are listed.
void TellUnknownOption(const std::string& command, const std::string& option);

// Shown(text) inside double quotes.
std::string Quoted(const std::string& text);
