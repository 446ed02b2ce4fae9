// Paths as the ODBC drivers see them. Under Wine the drivers are the host's
// own shared libraries: they open host (Unix) paths, while this program
// names files with Windows paths. Elsewhere both names are the same.
#pragma once

#include <string>

namespace testkit {

// The host's name of a file this program names `path`.
std::string HostPath(const std::string& path);
// This program's name of a file the host names `host_path`.
std::string ProgramPath(const std::string& host_path);

}  // namespace testkit
