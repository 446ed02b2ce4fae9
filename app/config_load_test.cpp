/*
 * Tests LoadSettings end to end. Each test writes a program INI file into a fresh temporary
 * directory, and a system INI file when needed, then loads with a fixed clock. It checks the
 * printed text, the returned result, the Settings and the StreamTable that MakeStreamTable builds
 * from them. The fixture points the system INI directory variable at its own sys folder. Load adds
 * the program file as ini= and captures stdout, so a test can compare the exact notices and
 * refusals the loader prints.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/archive_settings.h"
#include "app/settings.h"
#include "build_settings.h"
#include "decode/time_conv.h"
#include "platform/clock.h"
#include "testing/testkit/environment.h"
#include "testing/testkit/manual_clock.h"

namespace {

namespace fs = std::filesystem;

// 2006-12-14 10:15:30 UTC.
constexpr double kNow = 1166091330.0;

class ConfigLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test's name, so tests and concurrent test
    // processes never share files. remove_all clears anything left in it before the directories
    // are made.
    dir_ = fs::temp_directory_path() / ("selvadur-config-" + std::to_string(testkit::ProcessId()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sys");
    testkit::SetEnvironment("SELVADUR_SYSTEM_INI_DIR", (dir_ / "sys").string());
  }
  void TearDown() override {
    // The variable is unset before the directory goes, so no later test reads a path that no
    // longer exists.
    testkit::UnsetEnvironment("SELVADUR_SYSTEM_INI_DIR");
    fs::remove_all(dir_);
  }

  std::string ProgramIni() const { return (dir_ / "Selvadur.ini").string(); }
  void WriteProgramIni(const std::string& text) { Write(ProgramIni(), text); }
  void WriteSystemIni(const std::string& text) { Write((dir_ / "sys" / "kovra.ini").string(), text); }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Loads with the given arguments (the program INI file is added unless an
  // ini= argument is among them) and returns what was printed.
  std::string Load(std::vector<std::string> args, bool* result = nullptr) {
    // rfind(prefix, 0) == 0 is a case-sensitive prefix test. A test that passes its own ini= keeps
    // it, and the fixture's file is not added.
    bool has_ini = false;
    for (const auto& a : args) has_ini = has_ini || a.rfind("ini=", 0) == 0;
    if (!has_ini) args.push_back("ini=" + ProgramIni());
    // argv[0] is a program name, as on a real command line; LoadSettings matches no key against
    // it.
    std::vector<const char*> argv{"selvadur"};
    for (const auto& a : args) argv.push_back(a.c_str());
    testkit::ManualClock clock(kNow);
    testing::internal::CaptureStdout();
    // The cached table is dropped so that table() rebuilds it from the settings this load
    // produces.
    table_.reset();
    bool ok = LoadSettings(static_cast<int>(argv.size()), argv.data(), clock, config_);
    // printf output still sitting in stdout's buffer would be missed by the capture without this
    // flush.
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    if (result != nullptr) *result = ok;
    return printed;
  }

  fs::path dir_;
  // The stream table a run builds from what was last loaded.
  StreamTable& table() {
    // Built on first use, so tests that never look at streams never build a table.
    if (table_ == nullptr) table_ = MakeStreamTable(config_);
    return *table_;
  }

  Settings config_;
  std::unique_ptr<StreamTable> table_;
};

TEST_F(ConfigLoadTest, FreshConfiguration) {
  // A default-constructed Settings has its INI path relative to the working directory, with the
  // platform's separator, and nothing else filled.
  Settings fresh;
#ifdef _WIN32
  EXPECT_EQ(fresh.ini_path, ".\\Selvadur.ini");
#else
  EXPECT_EQ(fresh.ini_path, "./Selvadur.ini");
#endif
  EXPECT_EQ(fresh.server.port, 0);
  EXPECT_TRUE(fresh.streams.station.empty());
  EXPECT_TRUE(fresh.streams.data_dir.empty());
  EXPECT_TRUE(fresh.streams.channels.empty());
}

TEST_F(ConfigLoadTest, MissingGroupStopsBeforeAnyFile) {
  WriteProgramIni("[GROUP0]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n");
  bool ok = true;
  // "gr5" has no "=" and is not the group key.
  EXPECT_EQ(Load({"gr5"}, &ok), "You don't define group number in command line.\nProgram terminated!.");
  EXPECT_FALSE(ok);
  // The loader leaves every setting but the command line's as it was when gr= is missing, so no
  // INI value and no default reaches the station or the data source.
  EXPECT_TRUE(config_.streams.station.empty());
  EXPECT_TRUE(config_.catalogue.data_source.empty());
}

TEST_F(ConfigLoadTest, GroupOnlyGivesTheDefaults) {
  WriteProgramIni("[GROUP3]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n");
  bool ok = false;
  // Only gr= and ini= are given, so every archive setting falls to the build defaults, and the
  // default xfer type gives port 14002. The window is the 1800 seconds before kNow: 10:15:30 less
  // 30 minutes gives 09,45,30.
  EXPECT_EQ(Load({"gr=3"}, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(config_.catalogue.data_source, "kovra");
  EXPECT_EQ(config_.catalogue.user, "kovra");
  EXPECT_EQ(config_.catalogue.password, SELVADUR_DEFAULT_DB_PASSWORD);
  EXPECT_EQ(config_.streams.data_dir, SELVADUR_DEFAULT_DATA_DIR);
  EXPECT_EQ(config_.streams.station, "ABC");
  EXPECT_EQ(config_.server.type, "xfer");
  EXPECT_EQ(config_.server.port, 14002);
  EXPECT_EQ(config_.server.host, SELVADUR_DEFAULT_SERVER_HOST);
  ASSERT_EQ(table().channels.size(), 1u);
  EXPECT_EQ(table().channels[0].code, "BHZ");
  ASSERT_EQ(table().channels[0].streams.size(), 1u);
  EXPECT_EQ(table().channels[0].streams[0].location, "00");
  EXPECT_EQ(table().channels[0].streams[0].segment_count, 0);
  EXPECT_TRUE(table().channels[0].streams[0].file_name.empty());
  EXPECT_EQ(config_.server.window_begin, "2006,12,14,09,45,30");
  EXPECT_EQ(config_.server.window_end, "2006,12,14,10,15,30");
  EXPECT_DOUBLE_EQ(table().channels[0].streams[0].begin_time, kNow - 1800);
}

TEST_F(ConfigLoadTest, DefaultWindowIsUtcWhateverTheZone) {
  // Every reader of the window texts takes them as UTC; a zone far from UTC
  // must not shift the hours asked for.
  const char* old = std::getenv("TZ");
  // TZ is saved so that it can be put back exactly, including being unset.
  std::string saved = old ? old : "";
#ifdef _WIN32
  // The Windows C library knows zones only as name and offset.
  testkit::SetEnvironment("TZ", "KIR-14");
#else
  testkit::SetEnvironment("TZ", "Pacific/Kiritimati");
#endif
  testkit::ReloadTimeZone();
  // Only BHZ has a resume key. BHN reads as 0 and is skipped, so the begin is 1166000000 written
  // in UTC: kNow less 91330 s, that is 08:53:20 on the day before.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ,BHN\nBHZ=1166000000\n");
  Load({"gr=1"});
  // TZ is restored right after the load, since only LoadSettings has to see the far zone.
  if (old) testkit::SetEnvironment("TZ", saved); else testkit::UnsetEnvironment("TZ");
  testkit::ReloadTimeZone();
  EXPECT_EQ(config_.server.window_end, "2006,12,14,10,15,30");
  EXPECT_EQ(config_.server.window_begin, "2006,12,13,08,53,20");
  // channels[1] is BHN, which has no key of its own, yet it begins at the shared streams_begin
  // like every other stream.
  EXPECT_DOUBLE_EQ(table().channels[1].streams[0].begin_time, 1166000000.0);
}

TEST_F(ConfigLoadTest, PortDefaultsByServerType) {
  struct Case {
    const char* type_line;
    int port;
    bool liss_notice;
    const char* type;
  } cases[] = {
      {"SRV_TYPE=seed\n", 18000, false, "seed"},
      {"SRV_TYPE=LISS\n", 4001, true, "LISS"},
      {"SRV_TYPE=Liss\nPORT=5000\n", 5000, true, "Liss"},
      {"SRV_TYPE=seedlink\n", 18000, false, "seedlink"},
      {"SRV_TYPE=xfe\n", 0, false, "xfe"},
      {"SRV_TYPE=\n", 0, false, ""},
      {"PORT=12abc\n", 12, false, "xfer"},
  };
  // The rows cover the following cases. Any case of LISS takes port 4001 and prints the notice. An
  // explicit PORT wins over the default. The unknown type "xfe" and the empty type get port 0.
  // "12abc" reads as its leading 12. Without SRV_TYPE, the type defaults to xfer.
  for (const Case& c : cases) {
    config_ = Settings();
    WriteProgramIni(std::string("[GROUP2]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n") + c.type_line);
    std::string printed = Load({"gr=2"});
    EXPECT_EQ(config_.server.port, c.port) << c.type_line;
    EXPECT_EQ(config_.server.type, c.type) << c.type_line;
    EXPECT_EQ(printed, c.liss_notice ? "You should use only real-time data for LISS-server\n" : "") << c.type_line;
  }
}

TEST_F(ConfigLoadTest, WindowArgument) {
  struct Case {
    const char* argument;
    const char* begin;
    const char* end;
  } cases[] = {
      {"tw='2006,12,14,00,00,00:2006,12,14,01,00,00'", "2006,12,14,00,00,00", "2006,12,14,01,00,00"},
      {"TW=2006,12,14,00,00,00:2006,12,14,01,00,00", "2006,12,14,00,00,00", "2006,12,14,01,00,00"},
      {"tw=2006,12,14,00,00,00", "2006,12,14,00,00,00", "2006,12,14,10,15,30"},
      {"tw=2006,12,14,00,00,00:", "2006,12,14,00,00,00", "2006,12,14,10,15,30"},
      {"tw=:2006,12,14,11,00,00", "2006,12,14,09,45,30", "2006,12,14,11,00,00"},
      {"tw=", "2006,12,14,09,45,30", "2006,12,14,10,15,30"},
  };
  // tw= without an end takes now as the end, and without a begin takes now less 1800 s. The
  // BHZ=1000 key shows that channel resume keys are ignored once a window is given.
  for (const Case& c : cases) {
    config_ = Settings();
    // Channel keys are not read when a window is given.
    WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\nBHZ=1000\n");
    Load({c.argument, "gr=1"});
    EXPECT_EQ(config_.server.window_begin, c.begin) << c.argument;
    EXPECT_EQ(config_.server.window_end, c.end) << c.argument;
  }
}

// The rows check the following resume cases. The smaller nonzero key wins: 1166080000 gives
// 07,06,40. Zero and negative keys are skipped, leaving the default 09,45,30. The lowercase key
// bhz is still found for channel BHZ, and 1166090000 gives 09,53,20.
TEST_F(ConfigLoadTest, ResumeTimeIsTheSmallestNonzeroChannelKey) {
  struct Case {
    const char* keys;
    const char* begin;
  } cases[] = {
      {"BHZ=1166090000\nBHN=1166080000\n", "2006,12,14,07,06,40"},
      {"BHN=1166080000\n", "2006,12,14,07,06,40"},
      {"BHZ=0\nBHN=-5\n", "2006,12,14,09,45,30"},
      {"bhz=1166090000\n", "2006,12,14,09,53,20"},
  };
  for (const Case& c : cases) {
    config_ = Settings();
    WriteProgramIni(std::string("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ,BHN\n") + c.keys);
    Load({"gr=1"});
    EXPECT_EQ(config_.server.window_begin, c.begin) << c.keys;
    EXPECT_EQ(config_.server.window_end, "2006,12,14,10,15,30") << c.keys;
  }
}

TEST_F(ConfigLoadTest, ChannelAndLocationTree) {
  // SplitList drops the empty items but keeps the blank in " 1", so each channel gets exactly the
  // streams 00 and " 1", both beginning at the same time.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=,00, 1,,\nCHAN=BHZ,BHN\n");
  Load({"gr=1"});
  ASSERT_EQ(table().channels.size(), 2u);
  EXPECT_EQ(table().channels[0].code, "BHZ");
  EXPECT_EQ(table().channels[1].code, "BHN");
  for (const ChannelStreams& channel : table().channels) {
    ASSERT_EQ(channel.streams.size(), 2u);
    EXPECT_EQ(channel.streams[0].location, "00");
    EXPECT_EQ(channel.streams[1].location, " 1");
    EXPECT_DOUBLE_EQ(channel.streams[0].begin_time, channel.streams[1].begin_time);
  }
}

// A code listed twice would give two streams one file and one set of rows.
TEST_F(ConfigLoadTest, ACodeListedTwiceIsTakenOnceWithANotice) {
  // Codes compare as EqualCodes does, so bhz repeats BHZ, and the first spelling is kept. 00
  // appears three times but is noted only once.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00,10,00,00\nCHAN=BHZ,bhz,BHN\n");
  const std::string printed = Load({"gr=1"});
  EXPECT_EQ(printed, "LCODE lists 00 more than once: taken once\nCHAN lists bhz more than once: taken once\n");
  ASSERT_EQ(table().channels.size(), 2u);
  EXPECT_EQ(table().channels[0].code, "BHZ");
  EXPECT_EQ(table().channels[1].code, "BHN");
  for (const ChannelStreams& channel : table().channels) {
    ASSERT_EQ(channel.streams.size(), 2u);
    EXPECT_EQ(channel.streams[0].location, "00");
    EXPECT_EQ(channel.streams[1].location, "10");
  }
}

// A wildcard or a code longer than the record's field selects nothing: the
// load fails, naming the key and its value.
TEST_F(ConfigLoadTest, CodesNoRecordCanCarryAreRefused) {
  struct Case {
    const char* lcode;
    const char* chan;
    const char* message;  // nullptr: loaded
  } cases[] = {
      {"00,??", "BHZ,BHN", nullptr},
      {"??", "BH", nullptr},
      {"00", "BH?", "CHAN=BH? is not a list of codes a record can carry: BH? holds a wildcard"},
      {"00", "BHZ,*", "CHAN=BHZ,* is not a list of codes a record can carry: * holds a wildcard"},
      {"00", "BHZZ", "CHAN=BHZZ is not a list of codes a record can carry: BHZZ is longer than the 3 characters"},
      {"0?", "BHZ", "LCODE=0? is not a list of codes a record can carry: 0? holds a wildcard"},
      {"00,100", "BHZ", "LCODE=00,100 is not a list of codes a record can carry: 100 is longer than the 2 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcode) + " " + c.chan);
    WriteProgramIni(std::string("[GROUP1]\nSTATION=ABC\nLCODE=") + c.lcode + "\nCHAN=" + c.chan + "\n");
    config_ = Settings();
    bool loaded = false;
    const std::string printed = Load({"gr=1"}, &loaded);
    EXPECT_EQ(loaded, c.message == nullptr);
    if (c.message == nullptr) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
    }
  }
  // 300 characters: refused, not cut to nothing.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=" + std::string(300, 'L') + "\nCHAN=BHZ\n");
  config_ = Settings();
  bool loaded = true;
  EXPECT_NE(Load({"gr=1"}, &loaded).find("is longer than the 2 characters"), std::string::npos);
  EXPECT_FALSE(loaded);
}

TEST_F(ConfigLoadTest, OnlyThePasswordArgumentsValueIsHidden) {
  struct Case {
    const char* argument;
    const char* hidden;
  };
  // Only an argument that starts with password= is changed, with each value character replaced by
  // one x. An empty value leaves nothing to hide, "user=password=x" does not start with the key,
  // and "passwd=" is another key.
  const Case cases[] = {{"password=secret", "password=xxxxxx"}, {"PassWord=se", "PassWord=xx"},
                        {"password=", "password="},              {"user=password=x", "user=password=x"},
                        {"passwd=secret", "passwd=secret"},      {"gr=1", "gr=1"}};
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.argument);
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  // The null entry, counted in argc, checks that a missing argument is passed over.
  argv.push_back(nullptr);
  HidePasswordArguments(static_cast<int>(argv.size()), argv.data());
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_STREQ(argv[i], cases[i].hidden) << cases[i].argument;
}

TEST_F(ConfigLoadTest, StarLocationsComeFromSystemSection) {
  // With LCODE=* and no SYSTEM section, the built-in default list 00,01,10,11 is used, in that
  // order.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=*\nCHAN=BHZ,BHN\n");
  Load({"gr=1"});
  for (const ChannelStreams& channel : table().channels) {
    std::vector<std::string> locations;
    for (const auto& s : channel.streams) locations.push_back(s.location);
    EXPECT_EQ(locations, (std::vector<std::string>{"00", "01", "10", "11"}));
  }
  config_ = Settings();
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=*\nCHAN=BHZ\n[SYSTEM]\nLCODE=??,20\n");
  Load({"gr=1"});
  ASSERT_EQ(table().channels[0].streams.size(), 2u);
  EXPECT_EQ(table().channels[0].streams[0].location, "??");
}

TEST_F(ConfigLoadTest, MissingLocationsWarnAndLeaveNoChannels) {
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nCHAN=BHZ\n");
  bool ok = false;
  // Without LCODE, the loader prints the notice yet returns true. It stops before it builds
  // channels or a window, so both stay empty.
  EXPECT_EQ(Load({"gr=1"}, &ok), "You should define LCODE for station 'ABC'");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(table().channels.empty());
  EXPECT_TRUE(config_.server.window_begin.empty());
  EXPECT_TRUE(config_.server.window_end.empty());
}

TEST_F(ConfigLoadTest, DatabaseKeysFallThroughTheSources) {
  // ODBC= is empty in the program file, so it falls through to the system file. USER is set there
  // and wins. The system file's lowercase section and keys are still found.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n[DATABASE]\nODBC=\nUSER=progu\n");
  WriteSystemIni("[database]\nodbc=sysdsn\nuser=sysu\npassword=secret\n[DATA]\nDIR=/srv/wave\n");
  Load({"gr=1"});
  EXPECT_EQ(config_.catalogue.data_source, "sysdsn");
  EXPECT_EQ(config_.catalogue.user, "progu");
  EXPECT_EQ(config_.catalogue.password, "secret");
  EXPECT_EQ(config_.streams.data_dir, "/srv/wave");

  config_ = Settings();
  // The command line wins over both files, even with an empty odbc= value.
  Load({"gr=1", "odbc=", "USER=cli", "data=/tmp/x", "password=pw"});
  EXPECT_EQ(config_.catalogue.data_source, "");
  EXPECT_EQ(config_.catalogue.user, "cli");
  EXPECT_EQ(config_.catalogue.password, "pw");
  EXPECT_EQ(config_.streams.data_dir, "/tmp/x");
}

TEST_F(ConfigLoadTest, ServerKeyPresentButEmptyLeavesHostEmpty) {
  // A SERVER key that is present but empty gives an empty host, not the build's default host.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nSERVER=\nLCODE=00\nCHAN=BHZ\n");
  Load({"gr=1"});
  EXPECT_EQ(config_.server.host, "");
}

TEST_F(ConfigLoadTest, LastOccurrenceOfAKeyWinsAndGroupReadsDecimal) {
  WriteProgramIni("[GROUP7]\nSTATION=SEVEN\nLCODE=00\nCHAN=BHZ\n[GROUP0]\nSTATION=ZERO\nLCODE=00\n");
  // The last gr= wins, and " 7x" reads as 7. In the next load, "abc" reads as group 0, so section
  // GROUP0 is used.
  Load({"gr=2", "gr= 7x"});
  EXPECT_EQ(config_.streams.station, "SEVEN");
  config_ = Settings();
  Load({"gr=abc"});
  EXPECT_EQ(config_.streams.station, "ZERO");
}

TEST_F(ConfigLoadTest, ResumeAndStatusKeys) {
  struct Case {
    const char* name;
    const char* group_keys;
    std::vector<std::string> args;
    bool resume;
    int status_seconds;
    const char* printed;
  };
  // The rows show that RESUME matches its value without regard to case. A command-line resume=
  // wins even when empty. A tw= on the command line turns resuming off. An unknown value is
  // reported but the load goes on. A negative STATUS leaves status lines off.
  const Case cases[] = {
      {"neither", "", {"gr=1"}, false, 0, ""},
      {"from the INI file, any case", "RESUME=Catalogue\nSTATUS=60\n", {"gr=1"}, true, 60, ""},
      {"from the command line", "", {"gr=1", "RESUME=catalogue"}, true, 0, ""},
      {"the command line wins, even empty", "RESUME=catalogue\n", {"gr=1", "resume="}, false, 0, ""},
      {"a window on the command line wins", "RESUME=catalogue\n", {"gr=1", "tw=2023,11,14"}, false, 0, ""},
      {"unknown value", "RESUME=files\n", {"gr=1"}, false, 0,
       "Unknown value for RESUME: \"files\" (RESUME takes catalogue)\n"},
      {"negative status", "STATUS=-5\n", {"gr=1"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProgramIni(std::string("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n") + c.group_keys);
    config_ = Settings();
    EXPECT_EQ(Load(c.args), c.printed);
    EXPECT_EQ(config_.resume_from_catalogue, c.resume);
    EXPECT_EQ(config_.status_seconds, c.status_seconds);
  }
}

}  // namespace

namespace {

// SEEDLINK= picks the SeedLink dialogue (classic unless it says standard,
// v4 or auto, in any case); NETWORK= the network code, empty for any. A byte-order
// mark before the first section hides none of it.
TEST_F(ConfigLoadTest, SeedLinkDialogueAndNetworkKeys) {
  struct Case {
    const char* lines;
    SeedLinkDialogue dialogue;
    const char* network;
    const char* printed;
  } cases[] = {
      {"", SeedLinkDialogue::kClassic, "", ""},
      {"SEEDLINK=standard\nNETWORK=XX\n", SeedLinkDialogue::kStandard, "XX", ""},
      {"SEEDLINK=Standard\n", SeedLinkDialogue::kStandard, "", ""},
      {"SEEDLINK=classic\nNETWORK=\n", SeedLinkDialogue::kClassic, "", ""},
      {"SEEDLINK=\n", SeedLinkDialogue::kClassic, "", ""},
      {"SEEDLINK=v4\n", SeedLinkDialogue::kV4, "", ""},
      {"SEEDLINK=AUTO\n", SeedLinkDialogue::kAuto, "", ""},
      {"SEEDLINK=4\n", SeedLinkDialogue::kClassic, "",
       "Unknown value for SEEDLINK: \"4\" (SEEDLINK takes classic, standard, v4 or auto)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    config_ = Settings();
    // Every case also writes a byte-order mark before the first section, so each case checks that
    // the group is still found behind it.
    WriteProgramIni(std::string("\xEF\xBB\xBF[GROUP3]\nSTATION=ABC\nSRV_TYPE=seed\nLCODE=00\nCHAN=BHZ\n") + c.lines);
    EXPECT_EQ(Load({"gr=3"}), c.printed);
    EXPECT_EQ(config_.streams.station, "ABC");
    EXPECT_EQ(config_.server.seedlink_dialogue, c.dialogue);
    EXPECT_EQ(config_.streams.network, c.network);
  }
}

// FLUSH= bounds a received sample's time in memory: whole seconds, at
// least one, 10 when absent; anything else refuses the start with one line
// naming key and value, for a bound must not silently become another.
TEST_F(ConfigLoadTest, FlushKeyTakesWholeSecondsOfAtLeastOne) {
  struct Case {
    const char* lines;
    bool loaded;
    int seconds;
    const char* printed;
  } cases[] = {
      {"", true, 10, ""},
      {"FLUSH=1\n", true, 1, ""},
      {"FLUSH=600\n", true, 600, ""},
      {"FLUSH=0\n", false, 0, "Unknown value for FLUSH: \"0\" (FLUSH takes a whole number of seconds of at least 1)\n"},
      {"FLUSH=-5\n", false, 0, "Unknown value for FLUSH: \"-5\" (FLUSH takes a whole number of seconds of at least 1)\n"},
      {"FLUSH=ten\n", false, 0, "Unknown value for FLUSH: \"ten\" (FLUSH takes a whole number of seconds of at least 1)\n"},
      {"FLUSH=2.5\n", false, 0, "Unknown value for FLUSH: \"2.5\" (FLUSH takes a whole number of seconds of at least 1)\n"},
      {"FLUSH=99999999999\n", false, 0, "Unknown value for FLUSH: \"99999999999\" (FLUSH takes a whole number of seconds of at least 1)\n"},
  };
  // The rows cover FLUSH values. Zero, negative, non-numeric and fractional values are refused,
  // and so is a value too large for an int; each prints one line and the load fails. flush_seconds
  // is checked only for loads that succeed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    config_ = Settings();
    WriteProgramIni(std::string("[GROUP3]\nSTATION=ABC\nSRV_TYPE=seed\nLCODE=00\nCHAN=BHZ\n") + c.lines);
    bool loaded = false;
    EXPECT_EQ(Load({"gr=3"}, &loaded), c.printed);
    EXPECT_EQ(loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(config_.flush_seconds, c.seconds);
    }
  }
}

}  // namespace

namespace {

// The keys beyond the classic set take only the values they know: any
// other ends the load after one line naming key and value, and where the
// value holds ';' (a comment written after it, which the INI reader takes
// as part of the value) also that comments go on lines of their own. The
// command line's live= and resume= are held to the same values, and win
// over the file's, which is then not read.
TEST_F(ConfigLoadTest, KeysRefuseValuesTheyDoNotKnow) {
  struct Case {
    const char* lines;
    std::vector<std::string> args;
    const char* refusal;  // nullptr: loaded, nothing printed
  } cases[] = {
      {"LIVE=yes ; live mode\n", {},
       "Unknown value for LIVE: \"yes ; live mode\" (LIVE takes yes or no; comments go on lines of their own)"},
      {"LIVE=ja\n", {}, "Unknown value for LIVE: \"ja\" (LIVE takes yes or no)"},
      {"LIVE=Yes\nLIVE=NO\n", {}, nullptr},
      {"", {"live=yes;"}, "Unknown value for LIVE: \"yes;\" (LIVE takes yes or no; comments go on lines of their own)"},
      {"LIVE=ja\n", {"live=yes"}, nullptr},
      {"SEEDLINK=classic ; dialogue\n", {},
       "Unknown value for SEEDLINK: \"classic ; dialogue\" (SEEDLINK takes classic, standard, v4 or auto; comments go "
       "on lines of their own)"},
      {"RESUME=catalogue;\n", {},
       "Unknown value for RESUME: \"catalogue;\" (RESUME takes catalogue; comments go on lines of their own)"},
      {"", {"resume=files"}, "Unknown value for RESUME: \"files\" (RESUME takes catalogue)"},
      {"RESUME=files\n", {"resume=catalogue"}, nullptr},
      {"STATUS=60 ; seconds\n", {},
       "Unknown value for STATUS: \"60 ; seconds\" (STATUS takes a whole number of seconds; comments go on lines of "
       "their own)"},
      {"STATUS=1m\n", {}, "Unknown value for STATUS: \"1m\" (STATUS takes a whole number of seconds)"},
      {"STATUS=+60\nKEEPALIVE=-3\n", {}, nullptr},
      {"RECONNECT=99999999999\n", {},
       "Unknown value for RECONNECT: \"99999999999\" (RECONNECT takes a whole number of seconds)"},
      {"NETTIMEOUT=2.5\n", {}, "Unknown value for NETTIMEOUT: \"2.5\" (NETTIMEOUT takes a whole number of seconds)"},
      {"KEEPALIVE=off\n", {}, "Unknown value for KEEPALIVE: \"off\" (KEEPALIVE takes a whole number of seconds)"},
      {"NETWORK=IU ; network\n", {},
       "Unknown value for NETWORK: \"IU ; network\" (NETWORK takes a network code of 1 or 2 letters or digits; "
       "comments go on lines of their own)"},
      {"NETWORK=IUX\n", {}, "Unknown value for NETWORK: \"IUX\" (NETWORK takes a network code of 1 or 2 letters or digits)"},
      {"NETWORK=I*\n", {}, "Unknown value for NETWORK: \"I*\" (NETWORK takes a network code of 1 or 2 letters or digits)"},
      {"NETWORK=G\n", {}, nullptr},
  };
  // Each case starts from gr=1 and adds its own command-line arguments after it. A command-line
  // live= or resume= wins, so the file's unknown value in those rows is never read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines + (c.args.empty() ? std::string() : " " + c.args[0]));
    WriteProgramIni(std::string("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\n") + c.lines);
    config_ = Settings();
    std::vector<std::string> args = {"gr=1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    bool loaded = false;
    const std::string printed = Load(args, &loaded);
    EXPECT_EQ(loaded, c.refusal == nullptr);
    // A refusal is exactly one line, ending in a newline, and nothing else is printed.
    EXPECT_EQ(printed, c.refusal == nullptr ? "" : std::string(c.refusal) + "\n");
  }
}

// What the values say once taken; an empty value is the key's default.
TEST_F(ConfigLoadTest, EmptyValuesAreTheDefaults) {
  // Every key beyond the classic set is present with an empty value. Each takes its default:
  // reconnect 30 s, a receive limit of 120 s from NETTIMEOUT, and keepalive, status, live and day
  // files off.
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ\nLIVE=\nRESUME=\nSEEDLINK=\nNETWORK=\nSTATUS=\n"
                  "RECONNECT=\nNETTIMEOUT=\nKEEPALIVE=\n");
  bool loaded = false;
  EXPECT_EQ(Load({"gr=1"}, &loaded), "");
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(config_.live);
  EXPECT_FALSE(config_.streams.day_files);
  EXPECT_FALSE(config_.resume_from_catalogue);
  EXPECT_EQ(config_.server.seedlink_dialogue, SeedLinkDialogue::kClassic);
  EXPECT_EQ(config_.streams.network, "");
  EXPECT_EQ(config_.status_seconds, 0);
  EXPECT_EQ(config_.reconnect_seconds, 30);
  EXPECT_EQ(config_.server.receive_limit_seconds, 120);
  EXPECT_EQ(config_.server.keepalive_seconds, 0);
}

// An LCODE or CHAN written with a comment after it is refused as before,
// and the line says where comments go.
TEST_F(ConfigLoadTest, ACodeListWithACommentSaysWhereCommentsGo) {
  WriteProgramIni("[GROUP1]\nSTATION=ABC\nLCODE=00 ; location\nCHAN=BHZ\n");
  bool loaded = true;
  // The code list keeps the comment as part of its value, so the length check refuses it, and the
  // hint about comments is added.
  EXPECT_EQ(Load({"gr=1"}, &loaded),
            "LCODE=00 ; location is not a list of codes a record can carry: 00 ; location is longer than the 2 "
            "characters of a record's location code (comments go on lines of their own)\n");
  EXPECT_FALSE(loaded);
}

// The lines of a code block of `text`: those after the line that ends
// `opening`, up to `closing`.
std::string ExampleBlock(const std::string& text, const std::string& opening, const std::string& closing) {
  // With no opening found, the block is empty, and the tests' own checks then fail.
  const size_t begin = text.find(opening);
  if (begin == std::string::npos) return "";
  // The search starts at the opening's last character, so the body begins on the line after the
  // one where the opening ends, whether or not the opening ends in a newline.
  const size_t body = text.find('\n', begin + opening.size() - 1) + 1;
  return text.substr(body, text.find(closing, body) - body);
}

std::string SourceFile(const std::string& path) {
  // Binary mode keeps the file's line endings exactly as written.
  std::ifstream file(std::string(SELVADUR_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every example INI file, copied as written (the packaged one with its
// example group taken out of its comments), loads without a word and
// means what its comments say.
TEST_F(ConfigLoadTest, TheExamplesLoadAsWritten) {
  const std::string readme = ExampleBlock(SourceFile("README.md"), "```ini\n; One section per acquisition group.", "```");
  ASSERT_NE(readme.find("LIVE=yes"), std::string::npos);
  std::string packaged = SourceFile("packaging/Selvadur.ini");
  // The packaged file ships its example group commented out. Erasing the ';' before each listed
  // key makes the group live again.
  ASSERT_NE(packaged.find(";[GROUP3]"), std::string::npos);
  for (const char* key : {"[GROUP3]", "STATION=", "SERVER=", "SRV_TYPE=", "PORT=", "LCODE=", "CHAN=", "SEEDLINK=",
                          "STATUS="}) {
    const size_t at = packaged.find(std::string(";") + key);
    ASSERT_NE(at, std::string::npos) << key;
    packaged.erase(at, 1);
  }
  const std::string manual = ExampleBlock(SourceFile("packaging/man/selvadur.ini.5.in"), ".SH EXAMPLE\n.nf", ".fi");
  ASSERT_NE(manual.find("[GROUP3]"), std::string::npos);
  // Each example must load silently as a SeedLink group with three channels, so an edit to any of
  // them that the loader would refuse fails here.
  for (const std::string& example : {readme, packaged, manual}) {
    SCOPED_TRACE(example);
    WriteProgramIni(example);
    config_ = Settings();
    bool loaded = false;
    EXPECT_EQ(Load({"gr=3"}, &loaded), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(config_.streams.station, "ABC");
    EXPECT_EQ(config_.server.kind, ServerKind::kSeedLink);
    ASSERT_EQ(table().channels.size(), 3u);
  }
  // The README example is loaded again to check that the values its comments describe actually
  // take effect.
  WriteProgramIni(readme);
  config_ = Settings();
  Load({"gr=3"});
  EXPECT_TRUE(config_.live);
  EXPECT_TRUE(config_.resume_from_catalogue);
  EXPECT_EQ(config_.streams.network, "XX");
  EXPECT_EQ(config_.status_seconds, 60);
  EXPECT_EQ(config_.server.port, 18000);
  EXPECT_EQ(table().channels[0].streams.size(), 2u);
}

}  // namespace
