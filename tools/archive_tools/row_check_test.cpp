// The row check on hand-made rows and on the texts a catalogue gives.
#include "tools/archive_tools/row_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "testing/testkit/filelist_row.h"
#include "testing/testkit/temp_dir.h"

namespace archivetools {
namespace {

// NaN and the infinities damage SPS, TBEGIN and TQTY below, and are what the parse cases expect
// from the catalogue texts "NaN", "Infinity" and "-Inf".
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 2 s at 10 sps from 2023-11-14T22:13:20Z, bytes 80..160 of a file of 200.
FileListRow Good() {
  // 2 s at 10 sps is 20 samples of 4 bytes, 80 bytes from offset 80, so the row ends at byte 160
  // and a file of 200 has 40 to spare; index 17 is the NINDEX that BadRowLine prints.
  FileListRow row = testkit::TenSpsRow("BHZ", "00", 1700000000.0, 2.0, 80, "f");
  row.index = 17;
  return row;
}

// Each case starts from Good() and changes one thing. The pass cases sit on the bounds: offset 120
// + 80 bytes = 200 is exactly the file; 2.0000001 x 10 = 20.000001 is within 0.01 of whole; 1e-5
// sps x 1e5 s is one sample of 4 bytes in a 4-byte file; TBEGIN -2208988800 passes while half a
// second earlier fails. The fail cases cross them: offset 124 needs 204 bytes, and 2.05 x 10 =
// 20.5 is half a sample off.
TEST(RowCheck, EachBoundNamesTheColumnAndWhatItHolds) {
  struct Case {
    const char* name;
    // A lambda without captures, so it converts to this plain function pointer and the table stays
    // an aggregate.
    void (*damage)(FileListRow&);
    // What RowProblem is told the file holds; -1 stands for no file, which is the "no file" case.
    int64_t file_size;
    const char* reason;  // empty: good
  } cases[] = {
      {"sound", [](FileListRow&) {}, 200, ""},
      {"the row ends at the file's end", [](FileListRow& r) { r.offset = 120; }, 200, ""},
      {"summed TQTY within rounding", [](FileListRow& r) { r.length = 2.0000001; }, 200, ""},
      {"lowest rate", [](FileListRow& r) { r.sample_rate = 1e-5; r.length = 1e5; r.offset = 0; }, 4, ""},
      {"year 1900", [](FileListRow& r) { r.begin = -2208988800.0; }, 200, ""},
      {"unreadable column", [](FileListRow& r) { r.unreadable = "FOFF is NULL"; }, 200, "FOFF is NULL"},
      {"empty station", [](FileListRow& r) { r.station.clear(); }, 200, "STA is empty"},
      {"empty channel", [](FileListRow& r) { r.channel.clear(); }, 200, "CH is empty"},
      {"CPATH up and out", [](FileListRow& r) { r.file_name = "../../secret.bin"; }, 200, "CPATH '../../secret.bin' is not"},
      {"CPATH to a device", [](FileListRow& r) { r.file_name = "../../../../dev/zero"; }, 200, "is not a file name"},
      {"CPATH the directory", [](FileListRow& r) { r.file_name = "."; }, 200, "is not a file name"},
      {"CPATH empty", [](FileListRow& r) { r.file_name.clear(); }, 200, "is not a file name"},
      {"rate of a billion", [](FileListRow& r) { r.sample_rate = 1e9; r.length = 10; }, 200, "SPS 1000000000 is not a sample rate"},
      {"rate of 9.3e-10", [](FileListRow& r) { r.sample_rate = 9.3e-10; }, 200, "is not a sample rate from 1e-05 to 100000"},
      {"rate NaN", [](FileListRow& r) { r.sample_rate = kNan; }, 200, "SPS nan is not"},
      {"rate infinite", [](FileListRow& r) { r.sample_rate = kInf; }, 200, "SPS inf is not"},
      {"rate negative", [](FileListRow& r) { r.sample_rate = -10; r.length = -2; }, 200, "SPS -10 is not"},
      {"begin NaN", [](FileListRow& r) { r.begin = kNan; }, 200, "TBEGIN nan is not a time in the years 1900 to 2500"},
      {"begin infinite", [](FileListRow& r) { r.begin = -kInf; }, 200, "TBEGIN -inf"},
      {"begin in 9999", [](FileListRow& r) { r.begin = 253400954400.0; }, 200, "TBEGIN 253400954400 is not"},
      {"begin in 1899", [](FileListRow& r) { r.begin = -2208988800.5; }, 200, "TBEGIN -2208988800.5 is not"},
      {"length NaN", [](FileListRow& r) { r.length = kNan; }, 200, "TQTY nan x SPS 10 = nan is not a whole number"},
      {"length infinite", [](FileListRow& r) { r.length = kInf; }, 200, "= inf is not a whole number"},
      {"length negative", [](FileListRow& r) { r.length = -2; }, 200, "= -20 is not a whole number of samples, at least one"},
      {"length zero", [](FileListRow& r) { r.length = 0; }, 200, "= 0 is not a whole number"},
      {"part of a sample", [](FileListRow& r) { r.length = 2.05; }, 200, "= 20.5 is not a whole number"},
      {"length 1e30: a file of 4e31 bytes", [](FileListRow& r) { r.length = 1e30; }, 200, "holds 200 bytes, the row needs 4e+31"},
      {"offset negative", [](FileListRow& r) { r.offset = -8; }, 200, "FOFF -8 is not a byte offset of a sample"},
      {"offset between samples", [](FileListRow& r) { r.offset = 6; }, 200, "FOFF 6 is not"},
      {"no file", [](FileListRow&) {}, -1, "file f is missing or not a plain file"},
      {"file short by a sample", [](FileListRow& r) { r.offset = 124; }, 200, "file f holds 200 bytes, the row needs 204"},
  };
  // Every case gets a fresh Good() row, so one case's damage never carries into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileListRow row = Good();
    c.damage(row);
    const std::string problem = RowProblem(row, c.file_size);
    // An empty expected reason means the row must pass with no text at all.
    if (*c.reason == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      // Only a fragment of the reason is matched, so the wording around the named column and value
      // can change without breaking the table.
      EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
  }
  // The bad-row line puts NINDEX, then STA.LOC.CHAN, then the reason after a colon.
  EXPECT_EQ(BadRowLine(Good(), "FOFF is NULL"), "bad row NINDEX 17 (ABC.00.BHZ): FOFF is NULL");
}

// The station code names a directory under the data directory, escaped as
// the logger escapes it: "..", "." and "../X" stay inside.
TEST(RowCheck, StationDirectoryStaysInsideTheDataDirectory) {
  // Two decoy files named secret.bin, one beside the data directory and one inside it, are what
  // the ".", ".." and "../data" station codes would reach if the station code were joined raw.
  testkit::TempDir dir("selvadur-rowcheck");
  const std::string data = dir.File("data");
  std::filesystem::create_directories(data + "/ABC");
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File("secret.bin"), std::string(200, 's')));
  ASSERT_TRUE(testkit::WriteFileBytes(data + "/secret.bin", std::string(200, 's')));
  // The only good file: 200 bytes under data/ABC, which Good() fits once its station is ABC.
  ASSERT_TRUE(testkit::WriteFileBytes(data + "/ABC/f", std::string(200, '\0')));
  struct Case {
    const char* station;
    const char* file;
    bool good;
  } cases[] = {
      {"ABC", "f", true}, {"..", "secret.bin", false}, {".", "secret.bin", false}, {"../data", "secret.bin", false},
      {"ABC", "ABC", false},  // a directory is not a file
  };
  for (const Case& c : cases) {
    FileListRow row = Good();
    row.station = c.station;
    row.file_name = c.file;
    const std::string path = RowFilePath(data, row);
    // rfind with position 0 is a starts-with test. Each path must begin with the data directory
    // and contain no "/../" whatever the station code is.
    EXPECT_EQ(path.rfind(data + "/", 0), 0u) << path;
    EXPECT_EQ(path.find("/../"), std::string::npos) << path;
    // CheckRow is called a second time only to print its reason when the expectation fails.
    EXPECT_EQ(CheckRow(data, row).empty(), c.good) << c.station << " " << c.file << ": " << CheckRow(data, row);
  }
}

// A symbolic link, as the file or as the station's directory, is not
// followed, wherever it leads (out of the archive, or to a good file in
// it): every program that reads rows refuses the row.
TEST(RowCheck, SymbolicLinksAreRefused) {
  // Four links are made: "out" is an absolute link to a file outside data, "in" a relative link to
  // the good file f, DEF a directory link outside, and GHI a directory link to ABC. Even the two
  // that lead back to good data must be refused.
  testkit::TempDir dir("selvadur-rowcheck");
  const std::string data = dir.File("data");
  std::filesystem::create_directories(data + "/ABC");
  std::filesystem::create_directories(dir.File("outside"));
  ASSERT_TRUE(testkit::WriteFileBytes(data + "/ABC/f", std::string(200, '\0')));
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File("outside/f"), std::string(200, 's')));
  std::filesystem::create_symlink(dir.File("outside/f"), data + "/ABC/out");
  std::filesystem::create_symlink("f", data + "/ABC/in");
  std::filesystem::create_directory_symlink(dir.File("outside"), data + "/DEF");
  std::filesystem::create_directory_symlink("ABC", data + "/GHI");
  const struct {
    const char* station;
    const char* file;
    bool good;
  } cases[] = {{"ABC", "f", true}, {"ABC", "out", false}, {"ABC", "in", false}, {"DEF", "f", false}, {"GHI", "f", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.station) + "/" + c.file);
    FileListRow row = Good();
    row.station = c.station;
    row.file_name = c.file;
    const std::string problem = CheckRow(data, row);
    // A refusal must name the link itself, not a missing or short file, since every link here
    // points at a 200-byte file.
    EXPECT_EQ(problem.empty(), c.good) << problem;
    if (!c.good) {
      EXPECT_NE(problem.find("is a symbolic link"), std::string::npos) << problem;
    }
  }
}

// The texts of a row as the drivers give them.
TEST(RowCheck, CatalogueTextsArriveAsWhatTheyAre) {
  // TBEGIN comes as three texts: a rounded one, its whole seconds and the rest. The sound case
  // expects begin 1700000000.123456789, so the value is taken from the whole-seconds and rest
  // texts, not from the five decimals of the rounded text.
  const FileListTexts sound = {"17", "ABC", "BHZ", "00", "f", "1700000000.12346", "1700000000", "0.123456789", "2", "10",
                               "80"};
  struct Case {
    const char* name;
    size_t column;
    std::optional<std::string> text;
    const char* unreadable;  // empty: read
    double begin;            // checked when read
    int64_t offset;
  } cases[] = {
      {"sound: the parts keep the microseconds", kTextTbegin, "1700000000.12346", "", 1700000000.123456789, 80},
      {"FOFF a whole number in a float column", kTextFoff, "80.0", "", 1700000000.123456789, 80},
      {"FOFF NULL", kTextFoff, std::nullopt, "FOFF is NULL", 0, 0},
      {"FOFF text", kTextFoff, "abc", "FOFF 'abc' is not a number", 0, 0},
      {"FOFF a fraction", kTextFoff, "1.5", "FOFF 1.5 is not a whole number", 0, 0},
      {"FOFF beyond 2^53", kTextFoff, "1e300", "FOFF 1e300 is not a whole number", 0, 0},
      {"FOFF with trailing text", kTextFoff, "80 bytes", "FOFF '80 bytes' is not a number", 0, 0},
      {"CH NULL", kTextCh, std::nullopt, "CH is NULL", 0, 0},
      {"NINDEX NULL", kTextNindex, std::nullopt, "NINDEX is NULL", 0, 0},
      {"TQTY NULL", kTextTqty, std::nullopt, "TQTY is NULL", 0, 0},
      {"SPS empty text", kTextSps, "", "SPS '' is not a number", 0, 0},
      {"TBEGIN NaN", kTextTbegin, "NaN", "", kNan, 80},
      {"TBEGIN Infinity (PostgreSQL)", kTextTbegin, "Infinity", "", kInf, 80},
      {"TBEGIN -Inf (SQLite)", kTextTbegin, "-Inf", "", -kInf, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileListTexts texts = sound;
    // A nullopt text stands for a NULL column, which is refused by name ("FOFF is NULL"); an empty
    // string is a text and is refused as not a number.
    texts[c.column] = c.text;
    // "nf" matches both "Infinity" and "-Inf". The NaN case keeps the sound whole and rest texts
    // and still expects a NaN begin, so a NaN TBEGIN text counts whatever its parts say.
    if (c.column == kTextTbegin && c.text && std::string(*c.text).find("nf") != std::string::npos) {
      texts[kTextTbeginWhole] = *c.text;  // round() keeps an infinity; the rest is NaN or NULL
      texts[kTextTbeginRest] = std::nullopt;
    }
    const FileListRow row = ParseFileListRow(texts);
    EXPECT_EQ(row.unreadable, c.unreadable);
    // A refused row's other fields are not checked; only the reason is.
    if (*c.unreadable != '\0') continue;
    EXPECT_EQ(row.index, 17);
    EXPECT_EQ(row.offset, c.offset);
    // NaN compares unequal to itself, so EXPECT_EQ cannot check it.
    if (std::isnan(c.begin)) {
      EXPECT_TRUE(std::isnan(row.begin)) << row.begin;
    } else {
      EXPECT_EQ(row.begin, c.begin);
    }
  }
}

}  // namespace
}  // namespace archivetools
