// selvadur-check: the archive against its catalogue, read only.
#pragma once

#include <string>
#include <vector>

#include "catalogue/filelist_rows.h"

namespace check {

struct CheckReport {
  // One line per problem; empty when archive and catalogue agree.
  std::vector<std::string> problems;
  // Gaps between the rows of a stream: information, not problems.
  std::vector<std::string> gaps;
  // Bytes after a file's last row, which a stopped or killed run leaves:
  // information, not problems.
  std::vector<std::string> tails;
  size_t streams = 0;
  size_t files = 0;
};

// Checks `rows` (ordered by station, channel, location, begin) against the
// files under `data_dir`: every row passes the row check (its bytes lie
// inside its file, TQTY x SPS is a whole number of samples, ...), the rows
// of a stream do not overlap in time, no two rows share bytes and every
// byte of a file up to its last row belongs to a row. Reads the files'
// sizes only.
// Only the streams whose channel and location match `channels` and
// `locations` (patterns as the tools take them; empty lists match all).
CheckReport CheckArchive(const std::string& data_dir, const std::vector<FileListRow>& rows,
                         const std::vector<std::string>& channels = {}, const std::vector<std::string>& locations = {});

// The whole program: arguments as main gets them, the exit status back.
int RunCheck(int argc, const char* const* argv);

}  // namespace check
