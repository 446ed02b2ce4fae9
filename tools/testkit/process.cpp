/*
 * Runs a program by fork and execv with standard input from /dev/null and standard output on a
 * pipe. The parent reads the pipe to end of file, then reaps the child to learn its exit status.
 */
#include "tools/testkit/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  pid_t pid = fork();
  // Child side: the pipe's write end becomes standard output, and both original pipe descriptors
  // are closed.
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; the parent then reads no output and an exit status of 127.
    _exit(127);
  }
  // The parent must close its write end, or read would never return 0 and the loop would not end.
  close(out[1]);
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace testkit
