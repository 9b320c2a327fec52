// Shared by the subcommands of the fsio program: the global options and the
// output (text on stdout, or one JSON document with --json).
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "card.hpp"
#include "names.hpp"

namespace cli {

struct Globals {
  CardOptions card;
  bool json = false;
  bool stats = false;
  bool quiet = false;
  int verbose = 0;
};

// What a command produced: `result` becomes the JSON document's "result".
struct Output {
  Globals* globals = nullptr;
  nlohmann::json result = nlohmann::json::object();
  int status = kExitOk;  // raised by failures that do not end the command
  // Text for the user: printed unless --json or -q. Names from the card may
  // hold any byte: control characters reach the terminal escaped.
  void say(const std::string& line) const {
    if (!globals->json && !globals->quiet) std::printf("%s\n", terminal_text(line).c_str());
  }
  // Detail printed only with -v.
  void detail(const std::string& line) const {
    if (!globals->json && globals->verbose > 0) std::printf("%s\n", terminal_text(line).c_str());
  }
  // A failure that lets the command go on: one line on stderr, exit 1 later.
  void problem(const std::string& line, const std::string& name = {});
  nlohmann::json problems = nlohmann::json::array();
};

// The FUSE mount (mount.cpp); returns the exit status.
int run_mount(Globals& globals, const std::string& mountpoint, bool foreground, bool read_only, bool debug);
bool mount_available();

}  // namespace cli
