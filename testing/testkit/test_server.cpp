/*
 * Starts the test data server with posix_spawn, either the native binary or a wrapper command for
 * the Windows build. For a served instance it reads the server's first output line "PORT <n>" to
 * learn its port. The object owns the pid and the pipe. The destructor sends SIGTERM and reaps;
 * Kill sends SIGKILL and reaps; WaitForExit only reaps. Kill and WaitForExit clear the pid.
 */
#include "testing/testkit/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/testkit/logger_program.h"

extern char** environ;

namespace testkit {
namespace {

// How long a starting server may take to report its port; a server built
// with sanitizers starts slowly on a busy machine.
constexpr int kStartTimeoutMs = 20000;
constexpr char kPortPrefix[] = "PORT ";

std::vector<std::string> ServerCommand(ServerProgram program) {
  // For kWindows the command comes from WineCommand, given the executable named by the environment
  // variable, or an empty name when it is unset.
  if (program == ServerProgram::kNative) return {TESTSERVER_BIN};
  const char* exe = std::getenv("SELVADUR_WINDOWS_TESTSERVER");
  return WineCommand(exe != nullptr ? exe : "");
}

// Spawns the server; its standard output goes to `output_fd` when given.
pid_t Spawn(const std::vector<std::string>& arguments, int* output_fd, ServerProgram program) {
  std::vector<std::string> words = ServerCommand(program);
  if (words.empty()) return -1;
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the read end out of the server; the dup2 file action hands it the write
  // end as standard output.
  if (output_fd != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (output_fd != nullptr) {
    // Without the parent's write end, ReadPort sees end of file when the server exits before
    // writing a port line.
    close(pipe_fds[1]);
    *output_fd = pipe_fds[0];
  }
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the "PORT <n>" line; 0 when it does not come in time.
int ReadPort(int fd) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kStartTimeoutMs) <= 0) return 0;
    char chunk[64];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    line.append(chunk, static_cast<size_t>(n));
  }
  if (line.rfind(kPortPrefix, 0) != 0) return 0;
  // sizeof kPortPrefix counts the terminating zero, hence the - 1: "PORT 40123\n" gives 40123.
  return std::atoi(line.c_str() + sizeof kPortPrefix - 1);
}

}  // namespace

TestServer::TestServer(const std::vector<std::string>& arguments, ServerProgram program, int port) {
  std::vector<std::string> with_port = arguments;
  with_port.insert(with_port.end(), {"--port", std::to_string(port)});
  pid_ = Spawn(with_port, &output_fd_, program);
  // port_ stays 0 when the server fails to start or to report in time.
  if (pid_ > 0) port_ = ReadPort(output_fd_);
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    ExitStatus(pid_);
  }
  if (output_fd_ >= 0) close(output_fd_);
}

void TestServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  ExitStatus(pid_);
  // Clearing the pid keeps the destructor from signalling or waiting on a process already reaped.
  pid_ = -1;
}

int TestServer::WaitForExit() {
  if (pid_ <= 0) return -1;
  int status = ExitStatus(pid_);
  pid_ = -1;
  return status;
}

int TestServer::Run(const std::vector<std::string>& arguments) {
  // No pipe is made, so the server writes to the test program's own standard output.
  pid_t pid = Spawn(arguments, nullptr, ServerProgram::kNative);
  return pid > 0 ? ExitStatus(pid) : -1;
}

bool TestServer::Available(ServerProgram program) { return !ServerCommand(program).empty(); }

}  // namespace testkit
