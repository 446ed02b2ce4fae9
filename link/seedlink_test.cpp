// The SeedLink dialogue against a server played by the test: the exact
// bytes sent, refusals, and replies that are late, missing or replaced by
// the data stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/server_link.h"
#include "testing/testkit/link_settings.h"
#include "platform/clock.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/link_peer.h"
#include "testing/testkit/xfer_peer.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr char kUnknownText[] = "Unknown error\n";
constexpr char kHelloReply[] = "SeedLink v3.1 (peer)\r\npeer\r\n";
constexpr char kOk[] = "OK\r\n";
// An answer that makes the played server close the connection.
constexpr char kHangUp[] = "<hang up>";
// Replies go out in small pieces at first, so that a reader must join
// lines and packet headers that arrive split.
constexpr size_t kSplitBytes = 12;
constexpr size_t kPieceBytes = 3;
// How long the played server watches for a client that runs ahead.
constexpr int kQuietMs = 5;

std::string Packet(int sequence) {
  char header[16];
  std::snprintf(header, sizeof header, "SL%06X", sequence);
  std::string packet(header);
  for (int i = 0; i < kLissRecordSize; ++i) packet.push_back(static_cast<char>((sequence * 13 + i) & 0xFF));
  return packet;
}

// The keyword of a command line.
std::string Keyword(const std::string& line) { return line.substr(0, line.find_first_of(" \r")); }

// Answers HELLO as a server does and everything else with OK, except
// `command`, which gets `answer`.
std::function<std::string(const std::string&)> AnswerOkExcept(const std::string& command = "",
                                                               const std::string& answer = "") {
  return [command, answer](const std::string& line) {
    std::string keyword = Keyword(line);
    if (keyword == command) return answer;
    return keyword == "HELLO" ? std::string(kHelloReply) : std::string(kOk);
  };
}

// A SeedLink server played in a thread: answers each command line by
// `answer`, records every byte, and after END sends `after_end`.
class PlayedServer {
 public:
  using Answer = std::function<std::string(const std::string& line)>;
  PlayedServer(Answer answer, std::string after_end = "")
      : answer_(std::move(answer)), after_end_(std::move(after_end)), thread_([this] { Play(); }) {}
  ~PlayedServer() { Finish(); }

  int port() const { return peer_.port(); }
  // Waits for the dialogue to end; every byte the client sent.
  std::string Finish() {
    if (thread_.joinable()) thread_.join();
    return peer_.received();
  }
  // Whether a command came before the previous one was answered.
  bool client_ran_ahead() const { return ran_ahead_; }

 private:
  void Play() {
    if (!peer_.Accept()) return;
    std::string line;
    while (peer_.ReadLine(&line)) {
      if (peer_.unread() != 0) ran_ahead_ = true;
      if (line == "END\r\n") {
        Send(after_end_);
        return;
      }
      std::string answer = answer_(line);
      if (answer == kHangUp) {
        peer_.CloseClient();
        return;
      }
      Send(answer);
    }
  }

  // Sends a text reply of several lines line by line, and checks that the
  // client waits for the last one before its next command.
  void Send(const std::string& bytes) {
    bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) {
      return c == '\r' || c == '\n' || std::isprint(static_cast<unsigned char>(c)) != 0;
    });
    if (!text) return SendInPieces(bytes);
    size_t begin = 0;
    for (size_t end; (end = bytes.find('\n', begin)) != std::string::npos && end + 1 < bytes.size(); begin = end + 1) {
      SendInPieces(bytes.substr(begin, end + 1 - begin));
      if (!peer_.ClientQuiet(kQuietMs)) ran_ahead_ = true;
    }
    SendInPieces(bytes.substr(begin));
  }

  void SendInPieces(const std::string& bytes) {
    size_t split = std::min(bytes.size(), kSplitBytes);
    for (size_t i = 0; i < split; i += kPieceBytes) {
      peer_.Send(bytes.substr(i, std::min(kPieceBytes, split - i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peer_.Send(bytes.substr(split));
  }

  testkit::LinkPeer peer_;
  Answer answer_;
  std::string after_end_;
  bool ran_ahead_ = false;
  std::thread thread_;
};

struct Settings {
  std::vector<std::string> channels{"BHZ", "BHN"};
  std::string begin;
  std::string end;
};

void Configure(testkit::ConfiguredLink& link, const Settings& settings, int port) {
  testkit::AimAt(link.server_settings, "seed", "127.0.0.1", port);
  link.stream_settings.station = "ABC";
  link.stream_settings.channels = testkit::ChannelsOf(settings.channels);
  link.server_settings.window_begin = settings.begin;
  link.server_settings.window_end = settings.end;
}

std::string Received(const ServerLink& link) {
  return std::string(reinterpret_cast<const char*>(link.record_buffer.data()), link.record_size);
}

constexpr char kBegin[] = "2024,01,02,03,04,05";
constexpr char kEnd[] = "2024,01,02,03,14,05";
constexpr char kChannelLines[] =
    "STATION ABC\r\nSELECT BHZ\r\nDATA\r\n"
    "STATION ABC\r\nSELECT BHN\r\nDATA\r\n";

TEST(SeedLinkDialogue, SendsExactlyTheseLinesEachAfterTheLastReply) {
  struct Case {
    const char* name;
    Settings settings;
    std::string expected;
  };
  const std::string hello = "HELLO\r\n";
  const std::string end = "END\r\n";
  const Case cases[] = {
      {"two channels, window", {{"BHZ", "BHN"}, kBegin, kEnd},
       hello + kChannelLines + "TIME " + kBegin + " " + kEnd + "\r\n" + end},
      {"two channels, no window", {{"BHZ", "BHN"}, "", ""}, hello + kChannelLines + end},
      {"begin only: no trailing blank", {{"BHZ", "BHN"}, kBegin, ""},
       hello + kChannelLines + "TIME " + kBegin + "\r\n" + end},
      {"end only: no TIME", {{"BHZ", "BHN"}, "", kEnd}, hello + kChannelLines + end},
      {"no channels, window", {{}, kBegin, kEnd}, hello + "TIME " + kBegin + " " + kEnd + "\r\n" + end},
      {"no channels, no window", {{}, "", ""}, hello + end},
      {"codes as configured", {{"bhz"}, "", ""}, hello + "STATION ABC\r\nSELECT bhz\r\nDATA\r\n" + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedServer server(AnswerOkExcept());
    testkit::ConfiguredLink link;
    Configure(link, c.settings, server.port());
    CaptureStdout();
    EXPECT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(server.Finish(), c.expected);
    EXPECT_FALSE(server.client_ran_ahead());
    EXPECT_TRUE(link.socket.valid());
  }
}

TEST(SeedLinkDialogue, RefusalStopsTheDialogue) {
  struct Case {
    const char* command;
    const char* reply;
    std::string expected;
    std::string told;  // the line after the socket table's text
  };
  const std::string through_select = "HELLO\r\nSTATION ABC\r\nSELECT BHZ\r\n";
  const Case cases[] = {
      {"SELECT", "ERROR\r\n", through_select, "The server refused SELECT BHZ: ERROR\n"},
      {"SELECT", "error\r\n", through_select, "The server refused SELECT BHZ: error\n"},
      {"SELECT", "Error: no such channel\r\n", through_select,
       "The server refused SELECT BHZ: Error: no such channel\n"},
      {"STATION", "ERROR\r\n", "HELLO\r\nSTATION ABC\r\n", "The server refused STATION ABC: ERROR\n"},
      {"TIME", "ERROR\r\n", std::string("HELLO\r\n") + kChannelLines + "TIME " + kBegin + "\r\n",
       std::string("The server refused TIME ") + kBegin + ": ERROR\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    PlayedServer server(AnswerOkExcept(c.command, c.reply));
    testkit::ConfiguredLink link;
    Configure(link, {{"BHZ", "BHN"}, kBegin, ""}, server.port());
    CaptureStdout();
    const LinkResult opened = link.Open();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(opened.reason, LinkReason::kRefused);
    EXPECT_EQ(LinkResultText(opened), kUnknownText + c.told);
    EXPECT_EQ(server.Finish(), c.expected);
    EXPECT_FALSE(link.socket.valid());
  }
}

// Only a reply that starts with the five letters "error" refuses; a reply
// that never comes is accepted once its wait is over.
TEST(SeedLinkDialogue, OtherRepliesLetTheDialogueGoOn) {
  const char* replies[] = {"OK\r\n", "ERR\r\n", "ERRO\r\n", "Okay, no error\r\n", "\r\n", ""};
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    // Virtual time, with a moment of real patience for the replies that do
    // come (an unanswered TIME would be told of).
    xfertest::PeerClock clock;
    clock.patience_ms = 300;
    PlayedServer server(AnswerOkExcept("SELECT", reply));
    testkit::ConfiguredLink link(clock);
    Configure(link, {{"BHZ", "BHN"}, kBegin, kEnd}, server.port());
    CaptureStdout();
    EXPECT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(server.Finish(), std::string("HELLO\r\n") + kChannelLines + "TIME " + kBegin + " " + kEnd +
                                   "\r\nEND\r\n");
  }
}

TEST(SeedLinkDialogue, ServerHangingUpFailsTheOpening) {
  PlayedServer server(AnswerOkExcept("SELECT", kHangUp));
  testkit::ConfiguredLink link;
  Configure(link, {}, server.port());
  link.stream_settings.channels = testkit::ChannelsOf({"BHZ"});
  CaptureStdout();
  const LinkResult opened = link.Open();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(opened.status, LinkStatus::kFailed);
  EXPECT_EQ(LinkResultText(opened), kUnknownText + std::string("Link to 127.0.0.1:") + std::to_string(server.port()) +
                                        " lost: the server closed the connection\n");
  EXPECT_FALSE(link.socket.valid());
}

TEST(SeedLinkDialogue, OperatorStopEndsTheOpeningQuietly) {
  PlayedServer server(AnswerOkExcept());
  testkit::ConfiguredLink link;
  Configure(link, {}, server.port());
  platform::RequestStop();
  CaptureStdout();
  const LinkResult opened = link.Open();
  std::string printed = GetCapturedStdout();
  platform::ClearStopRequest();
  EXPECT_EQ(opened.status, LinkStatus::kEnded);
  EXPECT_EQ(opened.reason, LinkReason::kStopped);
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(link.socket.valid());
}

// A server that starts the stream instead of replying (TIME after DATA),
// or whose reply comes after its wait, loses the client no packet and
// shifts none.
TEST(SeedLinkDialogue, DataStreamInPlaceOfAReplyIsKept) {
  struct Case {
    const char* name;
    bool virtual_time;
    const char* silent_command;
    std::string instead_of_reply;
    std::string after_end;
    std::vector<int> packets;
  };
  const Case cases[] = {
      {"TIME answered by packets", false, "TIME", Packet(1) + Packet(2) + Packet(3), Packet(4) + Packet(5) + "END",
       {1, 2, 3, 4, 5}},
      {"TIME answered by the end marker", false, "TIME", "END", "", {}},
      {"DATA answered late", true, "DATA", "", std::string(kOk) + Packet(7) + "END", {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ManualClock manual;
    platform::Clock& clock = c.virtual_time ? static_cast<platform::Clock&>(manual) : platform::SystemClock();
    PlayedServer server(AnswerOkExcept(c.silent_command, c.instead_of_reply), c.after_end);
    testkit::ConfiguredLink link(clock);
    Configure(link, {{"BHZ"}, c.virtual_time ? "" : kBegin, ""}, server.port());
    CaptureStdout();
    const bool opened = link.Open().ok();
    server.Finish();
    std::vector<std::string> units;
    LinkResult last;
    while (opened && (last = link.ReceiveNext()).ok()) units.push_back(Received(link));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(opened);
    EXPECT_EQ(last.reason, LinkReason::kEndOfData);
    std::vector<std::string> expected;
    for (int sequence : c.packets) expected.push_back(Packet(sequence));
    EXPECT_EQ(units, expected);
  }
}

// The standard dialogue names the station once, selects each channel, and
// asks for the window with TIME in place of DATA.
TEST(SeedLinkDialogue, StandardDialogueSendsTheseLines) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> locations;
    std::string network;
    std::string begin;
    std::string end;
    std::string expected;
  };
  const std::string hello = "HELLO\r\n";
  const std::string end = "END\r\n";
  const std::string time = std::string("TIME ") + kBegin + " " + kEnd + "\r\n";
  const Case cases[] = {
      {"window", {{"00", "10"}, {"00", "10"}}, "", kBegin, kEnd,
       hello + "STATION ABC\r\nSELECT BHZ\r\nSELECT BHN\r\n" + time + end},
      {"begin only", {{"00", "10"}, {"00", "10"}}, "", kBegin, "",
       hello + "STATION ABC\r\nSELECT BHZ\r\nSELECT BHN\r\nTIME " + kBegin + "\r\n" + end},
      {"no window: DATA", {{"00"}, {"00"}}, "", "", "",
       hello + "STATION ABC\r\nSELECT 00BHZ\r\nSELECT 00BHN\r\nDATA\r\n" + end},
      {"network", {{"??"}, {"??"}}, "XX", kBegin, kEnd,
       hello + "STATION ABC XX\r\nSELECT BHZ\r\nSELECT BHN\r\n" + time + end},
      {"one location each", {{"10"}, {"00"}}, "", kBegin, kEnd,
       hello + "STATION ABC\r\nSELECT 10BHZ\r\nSELECT 00BHN\r\n" + time + end},
      {"no locations known", {}, "", kBegin, kEnd,
       hello + "STATION ABC\r\nSELECT BHZ\r\nSELECT BHN\r\n" + time + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedServer server(AnswerOkExcept());
    testkit::ConfiguredLink link;
    Configure(link, {{"BHZ", "BHN"}, c.begin, c.end}, server.port());
    link.server_settings.seedlink_dialogue = SeedLinkDialogue::kStandard;
    for (size_t i = 0; i < c.locations.size() && i < link.stream_settings.channels.size(); ++i)
      link.stream_settings.channels[i].locations = c.locations[i];
    link.stream_settings.network = c.network;
    CaptureStdout();
    EXPECT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(server.Finish(), c.expected);
    EXPECT_FALSE(server.client_ran_ahead());
  }
}

// The organisation line of the HELLO reply is the operator's free text:
// one that begins like the end marker or like a packet header is a reply
// like any other, in both dialogues.
TEST(SeedLinkDialogue, OrganisationTextIsNoData) {
  for (const char* organisation : {"ENDEAVOUR Observatory", "SLAC0123 lab", "END", "SL000001"}) {
    for (SeedLinkDialogue dialogue : {SeedLinkDialogue::kClassic, SeedLinkDialogue::kStandard}) {
      SCOPED_TRACE(std::string(organisation) + (dialogue == SeedLinkDialogue::kClassic ? " classic" : " standard"));
      const std::string hello = std::string("SeedLink v3.1 (peer)\r\n") + organisation + "\r\n";
      PlayedServer server(AnswerOkExcept("HELLO", hello), Packet(1) + Packet(2) + "END");
      testkit::ConfiguredLink link;
      Configure(link, {{"BHZ", "BHN"}, kBegin, kEnd}, server.port());
      link.server_settings.seedlink_dialogue = dialogue;
      CaptureStdout();
      ASSERT_TRUE(link.Open());
      std::vector<std::string> units;
      LinkResult last;
      while ((last = link.ReceiveNext()).ok()) units.push_back(Received(link));
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_EQ(last.reason, LinkReason::kEndOfData);
      EXPECT_EQ(units, (std::vector<std::string>{Packet(1), Packet(2)}));
      EXPECT_FALSE(server.client_ran_ahead());
    }
  }
}

// A classic TIME that gets no reply at all is most likely ignored by a
// server that takes TIME only in place of DATA: the operator is told once
// how to ask for the window instead.
TEST(SeedLinkDialogue, UnansweredTimeInTheClassicDialogueIsNoticed) {
  const char* kNotice =
      "The server did not answer TIME: it may ignore the time window. "
      "SEEDLINK=standard asks for the window the standard way.\n";
  struct Case {
    const char* name;
    SeedLinkDialogue dialogue;
    const char* silent_command;
    const char* printed;
  };
  const Case cases[] = {
      {"classic, TIME unanswered", SeedLinkDialogue::kClassic, "TIME", kNotice},
      {"classic, DATA unanswered", SeedLinkDialogue::kClassic, "DATA", ""},
      {"standard, TIME unanswered", SeedLinkDialogue::kStandard, "TIME", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Virtual time, with a moment of real patience for the replies that do come.
    xfertest::PeerClock clock;
    clock.patience_ms = 300;
    PlayedServer server(AnswerOkExcept(c.silent_command, ""));
    testkit::ConfiguredLink link(clock);
    Configure(link, {{"BHZ", "BHN"}, kBegin, kEnd}, server.port());
    link.server_settings.seedlink_dialogue = c.dialogue;
    CaptureStdout();
    EXPECT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), c.printed);
  }
}

}  // namespace
