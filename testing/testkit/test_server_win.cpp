// The test data server as a child process of the Windows test program:
// selvadur-testserver.exe, built beside selvadur_tests.exe.
#include "testing/testkit/test_server.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace testkit {
namespace {

// How long a starting server may take to report its port (Wine starts
// processes slowly on a busy machine).
constexpr int kStartTimeoutMs = 20000;
constexpr int kPortPollMs = 2;
constexpr char kPortPrefix[] = "PORT ";
constexpr char kServerProgram[] = "selvadur-testserver.exe";
// The status TerminateProcess gives a server stopped while it serves.
constexpr UINT kStoppedStatus = 1;

// The server's path: beside this program; empty when it is not there.
std::string ServerPath() {
  char own[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
  if (length == 0 || length == sizeof own) return "";
  std::string path(own, length);
  path = path.substr(0, path.find_last_of("\\/") + 1) + kServerProgram;
  return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? "" : path;
}

// One word of a command line, quoted so that the C library of the child
// splits it back as it was: backslashes count only before a quote.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// Starts the server; its standard output goes to a pipe whose reading end
// becomes *output_fd when given. The process handle, or nullptr.
HANDLE Spawn(const std::vector<std::string>& arguments, int* output_fd) {
  const std::string program = ServerPath();
  if (program.empty()) return nullptr;
  std::string command_line = Quoted(program);
  for (const std::string& word : arguments) command_line += " " + Quoted(word);

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (output_fd != nullptr) {
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return nullptr;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                  0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = output_fd != nullptr ? write_end : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (output_fd != nullptr) {
    CloseHandle(write_end);
    *output_fd = started ? _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY) : -1;
    if (!started) CloseHandle(read_end);
  }
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

int ExitStatus(HANDLE process) {
  DWORD status = 0;
  const bool exited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return exited ? static_cast<int>(status) : -1;
}

// Reads the "PORT <n>" line; 0 when it does not come in time.
int ReadPort(int fd) {
  HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::string line;
  for (int waited = 0; line.find('\n') == std::string::npos;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available == 0) {
      if (waited >= kStartTimeoutMs) return 0;
      Sleep(kPortPollMs);
      waited += kPortPollMs;
      continue;
    }
    char chunk[64];
    const int n = _read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    line.append(chunk, static_cast<size_t>(n));
  }
  if (line.rfind(kPortPrefix, 0) != 0) return 0;
  return std::atoi(line.c_str() + sizeof kPortPrefix - 1);
}

}  // namespace

TestServer::TestServer(const std::vector<std::string>& arguments, ServerProgram, int port) {
  std::vector<std::string> with_port = arguments;
  with_port.insert(with_port.end(), {"--port", std::to_string(port)});
  process_ = Spawn(with_port, &output_fd_);
  if (process_ != nullptr) port_ = ReadPort(output_fd_);
}

TestServer::~TestServer() {
  if (process_ != nullptr) {
    TerminateProcess(process_, kStoppedStatus);
    ExitStatus(process_);
  }
  if (output_fd_ >= 0) _close(output_fd_);
}

void TestServer::Kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, kStoppedStatus);
  ExitStatus(process_);
  process_ = nullptr;
}

int TestServer::WaitForExit() {
  if (process_ == nullptr) return -1;
  const int status = ExitStatus(process_);
  process_ = nullptr;
  return status;
}

int TestServer::Run(const std::vector<std::string>& arguments) {
  HANDLE process = Spawn(arguments, nullptr);
  return process != nullptr ? ExitStatus(process) : -1;
}

bool TestServer::Available(ServerProgram) { return !ServerPath().empty(); }

}  // namespace testkit
