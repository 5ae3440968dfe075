// The commands of nuvra_pack. Each takes the arguments after the command's
// name and returns the exit code: 0 on success, 2 on a usage error. With
// --strict (build, sign, check, list) any warning (tools/pack_warnings.h)
// fails the command: exit 1, and nothing written.
#pragma once

#include <string>
#include <vector>

// version FILE: prints the file's ProductVersion text as the updater reads it
// (an empty line when there is none), then the version it parses to,
// "Major.Minor.Build.Revision", or "none"; 1 when there is no such file.
int PackVersion(const std::vector<std::string>& args);

// password NAME: prints the password the updater derives from a package file
// name; 1 when the name breaks the rule.
int PackPassword(const std::vector<std::string>& args);

// build FOLDER PACKAGE [--zipcrypto] [--sign KEY] [--strict]
// [--include-hidden]: writes the folder's
// content as a package (AES-256, or traditional PKWARE encryption), with a
// manifest signed with the secret key file KEY; 1 when the name breaks the
// rule, the folder has no update list, or the package cannot be written.
// Warns about every list line the updater would skip or could not carry out.
// A file that holds a secret key is left out, with a warning; hidden files
// and leftovers (IsHiddenOrLeftover) are left out unless --include-hidden;
// both, and the files no list line names, are told on stderr.
int PackBuild(const std::vector<std::string>& args);

// sign FOLDER --key KEY [--strict]: warns about every line of the shortcut
// list the updater would skip, then writes FOLDER/nuvrafirma_cartella.txt, the manifest
// of the files the updater copies or reads from its own folder as they are
// (the loose files and shortcut_list.txt; not the program, not the
// packages; no file that holds a secret key, the key KEY among them),
// signed with the secret key file KEY; 1 when a file cannot be read or
// listed, or two names are one file to Windows.
int PackSign(const std::vector<std::string>& args);

// check FOLDER [--key KEY] [--strict]: the folder's shortcut list reviewed
// as the updater reads it, and its signed manifest, read as the
// updater reads it with the key KEY, and every package in the folder checked
// as "check PACKAGE --key KEY" checks it (without a key, says whether there
// is a manifest); 1 when a file would be left, a package would be refused,
// or a file holds a secret key.
// check PACKAGE: opens the package as the updater does, verifies every entry
// and reports what each line of its update list would do; 0 when the package
// would install, 1 otherwise.
int PackCheck(const std::vector<std::string>& args);

// keygen DIR: writes a new Ed25519 key pair, DIR/nuvra.key (the secret key,
// readable by its owner only) and DIR/nuvra.pub (the public key, one line);
// never replaces an existing key.
int PackKeygen(const std::vector<std::string>& args);

// list FOLDER [--force] [--strict] [--include-hidden]: writes
// FOLDER/nuvraagglist.txt, one line per file at the folder's top level but
// those that hold a secret key (left out, with a warning) and hidden files
// and leftovers (unless --include-hidden); subfolders and what else it
// skips are told on stderr. Executables carry their own ProductVersion. An
// existing list is kept (exit 1) unless --force.
int PackList(const std::vector<std::string>& args);
