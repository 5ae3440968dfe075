/*
 * Splits the command line into tokens and turns the recognised switches into options; tokens it
 * does not know are ignored without a message.
 */
#include "run/command_line.h"

#include <string>
#include <vector>

#include "common/module2.h"

namespace {

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote by itself starts a token, so a pair with nothing between still yields an empty
      // one.
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) tokens.push_back(token);
      token.clear();
      any = false;
    } else {
      token += c;
      any = true;
    }
  }
  if (any) tokens.push_back(token);
  return tokens;
}

}  // namespace

CommandLineOptions ParseCommandLine(const std::string& command_line) {
  CommandLineOptions options;
  options.show_information = command_line.find("/?") != std::string::npos;
  for (const auto& token : Tokens(command_line)) {
    const std::string upper = module2::UpperCase(token);
    if (upper == "/S") {
      options.silent = true;
    } else if (upper == "/RIPRISTINA") {
      options.undo = true;
    } else if (upper.compare(0, 5, "/LOG=") == 0) {
      // Cut from the token as typed, not from the upper-case copy, so the path keeps its case:
      // /LOG="C:\a b.txt" gives C:\a b.txt. The last such switch wins.
      options.log_path = token.substr(5);
    }
  }
  return options;
}
