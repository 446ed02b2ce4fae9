// Runs a program of ours as a child process and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // standard output
};

// What the child starts with besides its arguments.
struct ProcessLimits {
  // Largest file the child may write, in bytes (RLIMIT_FSIZE); 0: no limit.
  // A write past it fails with EFBIG instead of killing the child.
  long file_size_limit = 0;
};

// A child running `argv` (argv[0] is the program's path) with standard
// input from /dev/null; standard output is collected by Wait.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ProcessLimits& limits = {});
  // Waits for a child that Wait has not collected.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Signal(int signal_number) const;
  // Reads the child's output to its end and waits for it to exit.
  ProcessResult Wait();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

// Runs `argv` to its end.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessLimits& limits = {});

}  // namespace testkit
