// selvadur-extract end to end: the logger archives what the test server
// sends, the extract of a window is read back with libmseed and compared
// with the served samples.
#include <libmseed.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "decode/time_conv.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/logged_archive.h"
#include "testing/testkit/process.h"

namespace {

using testkit::CatalogueBackend;

// 2023-11-14 22:13:45.5 to 22:15:50.25 UTC: starts and ends inside rows
// and holds the gap after 90 s.
constexpr const char* kWindow = "tw=2023,11,14,22,13,45.5:2023,11,14,22,15,50.25";
// Seconds since the epoch, matching the begin and end fields of kWindow.
constexpr double kWindowBegin = testkit::kLoggedStart + 25.5;
constexpr double kWindowEnd = testkit::kLoggedStart + 150.25;

// One expected or read-back sample, keyed by its time in whole microseconds so that comparisons
// are exact.
struct Sample {
  int64_t micros;  // time of the sample, microseconds since the epoch
  float value;
};

// "NET.STA.LOC.CHAN" to the samples in time order.
using Streams = std::map<std::string, std::vector<Sample>>;

// Rounds to the nearest microsecond, so a time such as x.9999995 s becomes the next whole
// microsecond rather than being truncated.
int64_t Micros(double t) { return std::llround(t * 1e6); }

// The served samples of the window, named with `network`.
Streams ServedWindow(const testkit::ServedSamples& served, const std::string& network) {
  Streams streams;
  for (const auto& [key, segments] : served) {
    const std::string name = network + "." + testkit::kLoggedStation + "." + key;
    for (const testkit::SampleSegment& segment : segments) {
      for (size_t i = 0; i < segment.samples.size(); ++i) {
        const double t = segment.start + i / testkit::kLoggedRate;
        // The window is half-open, from begin up to but not including end; the 1e-6 s slack keeps
        // a sample time computed as start + i / rate from falling on the wrong side of either
        // bound through floating-point error.
        if (t >= kWindowBegin - 1e-6 && t < kWindowEnd - 1e-6)
          streams[name].push_back({Micros(t), static_cast<float>(segment.samples[i])});
      }
    }
  }
  return streams;
}

struct ReadBack {
  Streams streams;
  std::vector<std::string> problems;
  std::map<int, int> encodings;  // encoding to records
  std::map<int, int> lengths;    // record length to records
};

// Reads the file record by record with libmseed: every record must start
// at the time of its first sample, to the microsecond, as served.
ReadBack ReadMiniSeed(const std::string& path, const Streams& expected) {
  ReadBack back;
  MSRecord* msr = nullptr;
  std::map<std::string, size_t> cursor;
  int result;
  while ((result = ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR) {
    const std::string name = std::string(msr->network) + "." + msr->station + "." + msr->location + "." + msr->channel;
    back.encodings[msr->encoding] += 1;
    back.lengths[msr->reclen] += 1;
    auto stream = expected.find(name);
    if (stream == expected.end()) {
      back.problems.push_back("record of unexpected stream " + name);
      continue;
    }
    // Per-stream index of the next expected sample; it advances only by the samples of records
    // that were accepted.
    size_t& at = cursor[name];
    // Checks only the record's start time: a record starting anywhere other than the next expected
    // sample, or after all expected samples are used, is reported and its samples are skipped.
    if (at >= stream->second.size() || msr->starttime != stream->second[at].micros) {
      back.problems.push_back(name + " record starts at " + std::to_string(msr->starttime) + ", expected " +
                              (at < stream->second.size() ? std::to_string(stream->second[at].micros) : "none"));
      continue;
    }
    if (msr->samprate != testkit::kLoggedRate) back.problems.push_back(name + " rate");
    for (int64_t i = 0; i < msr->numsamples; ++i) {
      // Steim-2 records unpack to 32-bit integers and FLOAT32 records to floats; either way the
      // value is compared as a float.
      const float value = msr->sampletype == 'f' ? static_cast<float*>(msr->datasamples)[i]
                                                 : static_cast<float>(static_cast<int32_t*>(msr->datasamples)[i]);
      // The time comes from the expected list, so samples inside a record are checked by value and
      // by position, not by time.
      back.streams[name].push_back({stream->second[at].micros, value});
      ++at;
    }
  }
  if (result != MS_ENDOFFILE) back.problems.push_back(std::string("libmseed: ") + ms_errorstr(result));
  // A null path makes libmseed release the record and close the file it kept open.
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  return back;
}

// Each test builds its own LoggedArchive in SetUp, once for each catalogue backend it is
// instantiated with.
class Extract : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    archive_ = std::make_unique<testkit::LoggedArchive>(GetParam());
    ASSERT_TRUE(archive_->ready()) << archive_->error();
  }
  testkit::ProcessResult Run(const std::vector<std::string>& arguments) {
    return archive_->RunTool(SELVADUR_EXTRACT_BIN, arguments);
  }
  std::unique_ptr<testkit::LoggedArchive> archive_;
};

TEST_P(Extract, MiniSeedHoldsExactlyTheServedSamplesOfTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string network;
    int encoding;
    int record_length;
  } cases[] = {
      // The served samples are whole numbers: Steim-2 unless FLOAT32 is asked for.
      {"defaults", {}, "XX", DE_STEIM2, 512},
      {"float32, network, 4096-byte records", {"encoding=float32", "NETWORK=GE", "reclen=4096"}, "GE", DE_FLOAT32, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = archive_->dir().File("window.mseed");
    std::vector<std::string> arguments = {"station=ABC", kWindow, "out=" + out};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    testkit::ProcessResult result = Run(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const Streams expected = ServedWindow(archive_->served(), c.network);
    // The logged archive serves four streams, so any other count means the window or the naming is
    // wrong.
    ASSERT_EQ(expected.size(), 4u);
    ReadBack back = ReadMiniSeed(out, expected);
    // gtest builds the message only when the expectation fails, so front() is read only when
    // problems holds at least one entry.
    EXPECT_TRUE(back.problems.empty()) << back.problems.front();
    // Each record in the file must use the same encoding and the same record length.
    EXPECT_EQ(back.encodings.size(), 1u);
    EXPECT_EQ(back.encodings.begin()->first, c.encoding);
    EXPECT_EQ(back.lengths.size(), 1u);
    EXPECT_EQ(back.lengths.begin()->first, c.record_length);
    for (const auto& [name, samples] : expected) {
      const std::vector<Sample>& got = back.streams[name];
      ASSERT_EQ(got.size(), samples.size()) << name;
      for (size_t i = 0; i < samples.size(); ++i) {
        // Stops at the first wrong sample of a stream, so one bad record does not flood the log.
        if (got[i].value != samples[i].value) {
          ADD_FAILURE() << name << " sample " << i << " is " << got[i].value << ", served " << samples[i].value;
          break;
        }
      }
    }
  }
}

TEST_P(Extract, SelectionAndAsciiAgreeWithTheServedSamples) {
  const std::string out = archive_->dir().File("window.txt");
  // The blank location of BHZ only.
  testkit::ProcessResult result = Run({"station=ABC", "chan=BH?,XYZ", "lcode=??", "format=ascii", kWindow, "out=" + out});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  Streams expected = ServedWindow(archive_->served(), "XX");
  std::ifstream in(out);
  std::string line, name;
  std::map<std::string, size_t> at;
  size_t lines = 0;
  while (std::getline(in, line)) {
    // A line starting with "# " opens a stream; the name runs from column 2 up to the next space,
    // and the lines after it are that stream's samples.
    if (line.rfind("# ", 0) == 0) {
      name = line.substr(2, line.find(' ', 2) - 2);
      ASSERT_TRUE(expected.count(name)) << line;
      continue;
    }
    ++lines;
    const std::vector<Sample>& samples = expected[name];
    // More sample lines than served samples for the current stream fail here before any
    // out-of-range read.
    ASSERT_LT(at[name], samples.size()) << line;
    const Sample& sample = samples[at[name]++];
    const size_t comma = line.find(',');
    // The text before the first comma must equal the ISO time of the served sample; the rest must
    // equal its value exactly once parsed as a float.
    ASSERT_EQ(line.substr(0, comma), FormatIsoTime(sample.micros / 1e6)) << line;
    ASSERT_EQ(std::stof(line.substr(comma + 1)), sample.value) << line;
  }
  // A stream is counted only once a sample line follows its header, so this checks that exactly
  // two streams carried samples.
  EXPECT_EQ(at.size(), 2u);
  EXPECT_EQ(at["XX.ABC..BHZ"], expected["XX.ABC..BHZ"].size());
  EXPECT_EQ(at["XX.ABC..BHN"], expected["XX.ABC..BHN"].size());
  EXPECT_GT(lines, 0u);
}

TEST_P(Extract, ClearErrorsAndExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"no window", {"station=ABC", "out=x.mseed"}, 2},
      {"unreadable window", {"station=ABC", "tw=yesterday:today", "out=x.mseed"}, 2},
      {"unknown key, value not echoed", {"station=ABC", kWindow, "out=x.mseed", "pasword=Zq9secret"}, 2},
      {"unknown data source", {"station=ABC", kWindow, "out=x.mseed", "odbc=no_such_source", "password=Zq9secret"}, 2},
      {"no rows in the window", {"station=ABC", "tw=2001,01,01,00,00,00:2001,01,01,01,00,00", "out=x.mseed"}, 1},
      {"no such station", {"station=NOPE", kWindow, "out=x.mseed"}, 1},
      {"help", {"--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = archive_->ToolArgv(SELVADUR_EXTRACT_BIN, c.arguments);
    argv.push_back("2>&1");
    // Standard error is what a user reads: run through the shell to see it.
    std::string command;
    // Every other argument is wrapped in single quotes so that the shell does not expand or split
    // it.
    for (const std::string& a : argv) command += (a == "2>&1" ? a : "'" + a + "'") + " ";
    // Running inside the archive directory makes the relative output name x.mseed land there.
    testkit::ProcessResult result = testkit::RunProcess({"/bin/sh", "-c", "cd " + archive_->dir().path() + " && " + command});
    EXPECT_EQ(result.exit_status, c.status) << result.output;
    // The password value must never appear in the output, in any case and at any status.
    EXPECT_EQ(result.output.find("Zq9secret"), std::string::npos) << result.output;
    // Every case, including help, must print something for the user.
    EXPECT_NE(result.output, "");
  }
}

// Runs every test of the suite once per backend in kBothBackends.
INSTANTIATE_TEST_SUITE_P(Backends, Extract, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
