/*
 * Starts a child with fork and execv, its standard output on a pipe. Wait reads that pipe to end
 * of file, then reaps the child. The destructor calls Wait for a child not yet collected, so
 * RunProcess is simply construct, then Wait.
 */
#include "testing/testkit/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessLimits& limits) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program; dup2 gives it a copy without the
  // flag as standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (limits.file_size_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(limits.file_size_limit), static_cast<rlim_t>(limits.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    execv(args[0], args.data());
    // This line is reached only when execv fails; 127 becomes the child's exit status.
    _exit(127);
  }
  // The parent must drop its write end, or reading would never see end of file.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  output_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Wait();
}

bool ChildProcess::Signal(int signal_number) const { return pid_ > 0 && kill(pid_, signal_number) == 0; }

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  if (pid_ <= 0) return result;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(output_fd_);
  output_fd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child ended by a signal leaves exit_status at -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessLimits& limits) {
  return ChildProcess(argv, limits).Wait();
}

}  // namespace testkit
