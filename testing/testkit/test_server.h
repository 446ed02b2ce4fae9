// Runs the test data server (build/selvadur-testserver; in the Windows test
// program selvadur-testserver.exe beside it) as a child process of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

// The first statement of a test that starts the server: skips it, saying
// why, where the server cannot be started.
#define TESTKIT_NEEDS_TEST_SERVER()                                                                \
  if (!testkit::TestServer::Available())                                                           \
  GTEST_SKIP() << "no test data server: the Windows test program starts selvadur-testserver.exe " \
                  "from its own directory (testing/windows-test.sh builds it where libmseed's source is at hand)"

// The build of the server a test starts: the native one, which tests use
// unless they say otherwise, or the Windows build (selvadur-testserver.exe)
// under Wine, available when the environment variable
// SELVADUR_WINDOWS_TESTSERVER names it (loader as for the logger, see
// logger_program.h). In the Windows test program both are
// selvadur-testserver.exe beside it.
enum class ServerProgram { kNative, kWindows };

class TestServer {
 public:
  // Starts the server with `arguments` and "--port <port>" (0: a free
  // one), and reads the port it listens on. port() is 0 when it did not
  // start. A port given is that of a server stopped before, started again.
  explicit TestServer(const std::vector<std::string>& arguments, ServerProgram program = ServerProgram::kNative,
                      int port = 0);
  // Stops the server if it still runs and waits for it.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // Kills the server at once (SIGKILL), as a crash or a power cut would:
  // its connections end without a word.
  void Kill();
  // Waits for the server to end by itself (for --once); its exit status,
  // or -1 when it did not exit normally.
  int WaitForExit();

  // Runs the server to its end (for --write-mseed and --write-samples
  // without serving) and returns its exit status, -1 when it could not run.
  static int Run(const std::vector<std::string>& arguments);

  // Whether this test run can start `program`: the native build always;
  // the Windows build is made only where libmseed's source is at hand.
  static bool Available(ServerProgram program = ServerProgram::kNative);

 private:
#ifdef _WIN32
  void* process_ = nullptr;  // the child's process handle
#else
  pid_t pid_ = -1;
#endif
  int output_fd_ = -1;
  int port_ = 0;
};

}  // namespace testkit
