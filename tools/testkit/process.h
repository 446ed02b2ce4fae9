// Runs a program of ours as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace testkit {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // standard output
};

// Runs `argv` (argv[0] is the program's path) with standard input from
// /dev/null and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv);

}  // namespace testkit
