/*
 * Starts and drives the POSIX test cluster. Open makes a private temporary directory, picks a free
 * loopback port and starts the server. Each later action is one shell run of the cluster script
 * with that directory and port. The destructor of an owned cluster stops the server and deletes
 * its directory.
 */
#include "testing/testkit/postgres_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace testkit {

namespace {

// A port on 127.0.0.1 that nobody listens on right now.
int FreeLoopbackPort() {
  // Binding port 0 lets the kernel choose an unused port, and getsockname reads back which one;
  // the result is 0 when any of the three calls fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::Open() {
  auto made = std::unique_ptr<PostgresCluster>(new PostgresCluster());
  // Its own directory under /tmp: the server runs as another user, which
  // must be able to reach it.
  std::string pattern = (std::filesystem::temp_directory_path() / "selvadur-pg-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place in the string's buffer, so afterwards pattern holds the
  // path it created.
  if (mkdtemp(pattern.data()) == nullptr) return nullptr;
  made->dir_ = pattern;
  made->port_ = FreeLoopbackPort();
  // Start runs the script here because running_ is still false on a new object.
  if (made->port_ == 0 || !made->Start()) {
    std::fprintf(stderr, "could not start the PostgreSQL test cluster in %s\n", made->dir_.c_str());
    return nullptr;
  }
  return made;
}

std::unique_ptr<PostgresCluster> PostgresCluster::Attach(const std::string& dir, int port) {
  auto attached = std::unique_ptr<PostgresCluster>(new PostgresCluster());
  attached->dir_ = dir;
  attached->port_ = port;
  attached->running_ = true;
  attached->owned_ = false;
  return attached;
}

PostgresCluster::~PostgresCluster() {
  // A cluster whose directory was never made, or an attached one, is left alone.
  if (dir_.empty() || !owned_) return;
  Run(kStopAction);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool PostgresCluster::Run(const std::string& action, const std::string& extra) const {
  std::string command = "bash '" SELVADUR_SOURCE_DIR "/testing/pg-cluster.sh' " + action + " '" + dir_ +
                        "' " + std::to_string(port_) + " " + extra + " >>'" + dir_ + "/tool.log' 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string PostgresCluster::CreateDatabase(bool with_schema) {
  // Names count up per object from 1 (catalogue_1, catalogue_2, …), and the count advances even
  // when createdb fails.
  std::string name = "catalogue_" + std::to_string(++databases_);
  if (!Run("createdb", name + (with_schema ? "" : " empty"))) return "";
  return name;
}

bool PostgresCluster::can_stop() const { return true; }

}  // namespace testkit
