/*
 * Tests for the xfer wire layer: request encoding byte for byte, time and scaled-number
 * conversion, station table and data message decoding, and framing over a connected socket pair.
 * Fixture builders lay out bodies field by field with WireBytes. The tests decode a station table
 * first, because DecodePacket checks each data message's station and channel indices against it.
 * Failure cases preset the error code to kUntouched, so each test can tell whether a code was
 * written on success or on failure.
 */
#include "xfer/xfer_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "testing/testkit/test_sockets.h"
#include "testing/testkit/xfer_peer.h"
#include "xfer/xfer_link.h"

namespace {

using xfertest::Bytes;
using xfertest::WireBytes;

// Preset into every code out-parameter and wire.code before a call; a case expecting it proves the
// call wrote no code.
constexpr int32_t kUntouched = xfertest::kUntouchedLinkError;
// Only compared after decoding, to show the byte_order word passes through as sent; the second
// fixture channel uses kXferLittleEndianSignature instead.
constexpr uint32_t kBigEndianOrder = 0x76543210;

// ---- Fixtures --------------------------------------------------------------

struct ChannelRecord {
  const char* name;
  uint16_t sample_size;
  uint32_t byte_order;
  uint32_t interval_us;
};

// One 62-byte channel record with recognisable values in every field.
void AppendChannel(WireBytes& out, const ChannelRecord& c) {
  // Two 8-byte names, u16 and two u32 (18), the ratio pair (8), three attributes (12) and two
  // 8-byte times (16) make the 62 bytes of kXferChannelRecordSize.
  out.Name(c.name).Name("ALIAS").U16(c.sample_size).U32(c.byte_order).U32(c.interval_us);
  out.U32(4).U32(3);                       // ratio 3/4
  out.U32(250000).U32(1500000).U32(2000);  // attributes: 2.5, 1.5, 0.002
  // Decoded as time_1 1000000000.25 and time_2 1000000060.5.
  out.Time(1000000000, 250000).Time(1000000060, 500000);
}

WireBytes StationHeader(const char* name, uint16_t channel_count) {
  WireBytes out;
  // 8-byte name, four u32 and the u16 count make the 26-byte station header; 45500000 and 1000000
  // at micro scale become attribute_1 45.5 and attribute_4 1.0. The count may disagree with the
  // records that follow, which the malformed-table cases rely on.
  out.Name(name).U32(45500000).U32(0).U32(0).U32(1000000).U16(channel_count);
  return out;
}

// A station table of one station with the given channels.
Bytes OneStationTable(const std::vector<ChannelRecord>& channels, const char* station = "ABC") {
  WireBytes out;
  // Table header of 8 bytes: version 1, a reply word that is only checked to pass through, and one
  // station.
  out.U16(1).U32(0xCAFEBABE).U16(1);
  out.Raw(StationHeader(station, static_cast<uint16_t>(channels.size())).bytes());
  for (const ChannelRecord& c : channels) AppendChannel(out, c);
  return out.bytes();
}

// The two channels differ in sample size, byte order and interval, so a swapped field would show;
// 33333 us rounds to 0.033 s and 12600 us to 0.013 s.
const std::vector<ChannelRecord> kTwoChannels = {
    {"BHZ", 4, kBigEndianOrder, 33333},
    {"BHN", 2, kXferLittleEndianSignature, 12600},
};

// A type 1 data message header for station 0, channel `channel`.
WireBytes SamplesHeader(uint16_t channel, uint16_t compression, uint32_t sample_count, int32_t data_length) {
  WireBytes out;
  // Type, station, channel, 8-byte time, packet word 7, compression, sample count and data length
  // make a 26-byte header.
  out.U16(1).U16(0).U16(channel).Time(1000000000, 500000).U16(7).U16(compression).U32(sample_count);
  out.U32(static_cast<uint32_t>(data_length));
  return out;
}

XferStationTable DecodedTable(const Bytes& body) {
  XferStationTable table;
  int32_t code = 0;
  // EXPECT rather than ASSERT, so a failed decode is reported and the caller carries on with
  // whatever the table holds.
  EXPECT_EQ(DecodeStationTable(body.data(), static_cast<int>(body.size()), table, &code), 0);
  return table;
}

using xfertest::SocketPair;

// Bytes still queued on our end, used to show a refused message left its body unread.
long Readable(int fd) {
  long count = 0;
  testkit::PendingBytes(fd, &count);
  return count;
}

// ---- Request -----------------------------------------------------------------

XferRequest ExampleRequest() {
  XferRequest request;
  int32_t code = 0;
  // BuildXferRequest supplies the fields the expected body pins (timeout 260, client and selection
  // options 1); only the buffer sizes and time windows are set here.
  EXPECT_EQ(BuildXferRequest("ABC", {"BHZ", "BHN"}, "", "", 0x1234, request, &code), 0);
  request.send_buffer_size = kXferSocketBufferSize;
  request.receive_buffer_size = kXferSocketBufferSize;
  // Sets the window of every channel slot, not just the two used, so both encoded channels carry
  // 1000000000.25 to 1000000060.5.
  for (XferChannelSelection& channel : request.stations[0].channels) {
    channel.begin = 1000000000.25;
    channel.end = 1000000060.5;
  }
  return request;
}

// 30 header bytes, 10 for the station name and count, and 24 per channel (name, begin, end) give 2
// × 24 + 40 = 88 bytes; 1000000000 is 0x3B9ACA00 and 250000 us is 0x0003D090.
const Bytes kExampleRequestBody = {
    0x00, 0x01,                          // version
    0x00, 0x00, 0x00, 0x02,              // request type: with selection
    0x01, 0x04,                          // timeout 260
    0x00, 0x00, 0x40, 0x00,              // send buffer 16384
    0x00, 0x00, 0x40, 0x00,              // receive buffer 16384
    0x00, 0x00, 0x12, 0x34,              // client id
    0x00, 0x01,                          // client option
    0x00, 0x01, 0x00, 0x01, 0x00, 0x01,  // selection options
    0x00, 0x01,                          // one station
    'A', 'B', 'C', 0, 0, 0, 0, 0,        //
    0x00, 0x02,                          // two channels
    'B', 'H', 'Z', 0, 0, 0, 0, 0,        //
    0x3B, 0x9A, 0xCA, 0x00, 0x00, 0x03, 0xD0, 0x90,  // 1000000000 s 250000 us
    0x3B, 0x9A, 0xCA, 0x3C, 0x00, 0x07, 0xA1, 0x20,  // 1000000060 s 500000 us
    'B', 'H', 'N', 0, 0, 0, 0, 0,        //
    0x3B, 0x9A, 0xCA, 0x00, 0x00, 0x03, 0xD0, 0x90,  //
    0x3B, 0x9A, 0xCA, 0x3C, 0x00, 0x07, 0xA1, 0x20,  //
};

TEST(XferWireRequest, EncodesTheExampleRequestByteForByte) {
  int32_t code = 0;
  // Guards the literal itself, so a mistyped row fails here rather than as a confusing mismatch.
  ASSERT_EQ(kExampleRequestBody.size(), 88u);
  const XferRequest request = ExampleRequest();
  uint8_t out[200];
  ASSERT_EQ(EncodeRequest(request, out, sizeof out, &code), 88);
  EXPECT_EQ(Bytes(out, out + 88), kExampleRequestBody);
}

TEST(XferWireRequest, SendRequestFramesTheBody) {
  XferWire wire;
  SocketPair pair;
  ASSERT_EQ(SendRequest(pair.ours(), wire, ExampleRequest()), 0);
  EXPECT_EQ(xfertest::ReadMessageBody(pair.theirs()), kExampleRequestBody);
}

// A capacity of 87 is one byte short of the 88-byte body.
TEST(XferWireRequest, RefusesWhatItCannotEncode) {
  struct Case {
    const char* what;
    void (*change)(XferRequest&);
    int capacity;
    int expected_length;
    int32_t expected_code;
  };
  // A type 1 request ends after the client option: 2+4+2+4+4+4+2 = 22 bytes, with no error code
  // written. 2147483648 s does not fit the signed 32-bit seconds, and NaN is refused the same way.
  const Case cases[] = {
      {"version 2", [](XferRequest& r) { r.version = 2; }, 200, -1, kXferErrorRequestVersion},
      {"type 3", [](XferRequest& r) { r.request_type = 3; }, 200, -1, kXferErrorRequestType},
      {"type 1 stops after the client option", [](XferRequest& r) { r.request_type = 1; }, 200, 22, kUntouched},
      {"65 stations", [](XferRequest& r) { r.station_count = 65; }, 200, -1, kXferErrorRequestTooLarge},
      {"65 channels", [](XferRequest& r) { r.stations[0].channel_count = 65; }, 200, -1, kXferErrorRequestTooLarge},
      {"end beyond 2038", [](XferRequest& r) { r.stations[0].channels[1].end = 2147483648.0; }, 200, -1,
       kXferErrorTimeOutOfRange},
      {"begin not a number", [](XferRequest& r) { r.stations[0].channels[0].begin = std::nan(""); }, 200, -1,
       kXferErrorTimeOutOfRange},
      {"output too small", [](XferRequest&) {}, 87, -1, kXferErrorRequestTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XferRequest request = ExampleRequest();
    c.change(request);
    // Reset per case, so the type 1 row proves that a successful encode leaves the code alone.
    int32_t code = kUntouched;
    uint8_t out[200];
    EXPECT_EQ(EncodeRequest(request, out, c.capacity, &code), c.expected_length);
    EXPECT_EQ(code, c.expected_code);
  }
}

TEST(XferWireRequest, BuildRefusesWhatTheRecordCannotHold) {
  // Heap-allocated because XferRequest embeds a full station array, each station with a full
  // channel array.
  auto request = std::make_unique<XferRequest>();
  int32_t code = kUntouched;
  // Seven characters are accepted and eight are refused; a too-long channel code gets the same
  // kXferErrorCodeTooLong.
  EXPECT_EQ(BuildXferRequest("ABCDEFG", {"BHZ"}, "", "", 1, *request, &code), 0) << "7 characters fit";
  EXPECT_EQ(BuildXferRequest("ABCDEFGH", {"BHZ"}, "", "", 1, *request, &code), -1);
  EXPECT_EQ(code, kXferErrorCodeTooLong);
  code = kUntouched;
  EXPECT_EQ(BuildXferRequest("ABC", {"BHZ", "LONGCODE"}, "", "", 1, *request, &code), -1);
  EXPECT_EQ(code, kXferErrorCodeTooLong);
  code = kUntouched;
  // 65 channel codes are refused as too large while 64 are accepted, which fixes the limit at 64.
  EXPECT_EQ(BuildXferRequest("ABC", std::vector<std::string>(65, "BHZ"), "", "", 1, *request, &code), -1);
  EXPECT_EQ(code, kXferErrorRequestTooLarge);
  EXPECT_EQ(BuildXferRequest("ABC", std::vector<std::string>(64, "BHZ"), "", "", 1, *request, &code), 0);
}

// ---- Times and numbers -------------------------------------------------------

TEST(XferWireNumbers, TimesScaledNumbersAndMilliseconds) {
  int32_t seconds = 0;
  uint32_t micros = 0;
  // 1000000000.25 splits into whole seconds 1000000000 and 250000 microseconds.
  ASSERT_TRUE(EncodeXferTime(1000000000.25, &seconds, &micros));
  EXPECT_EQ(seconds, 1000000000);
  EXPECT_EQ(micros, 250000u);
  // -1.5 gives -1 s and -500000 us, the microseconds field holding the negative value's
  // two's-complement bits.
  ASSERT_TRUE(EncodeXferTime(-1.5, &seconds, &micros));
  EXPECT_EQ(seconds, -1) << "seconds truncate toward zero";
  EXPECT_EQ(micros, static_cast<uint32_t>(-500000));
  // 2147483647.5 still fits because only the truncated seconds must fit in int32; 2147483648.0 and
  // -2147483649.0 do not.
  EXPECT_TRUE(EncodeXferTime(2147483647.5, &seconds, &micros));
  EXPECT_FALSE(EncodeXferTime(2147483648.0, &seconds, &micros));
  EXPECT_FALSE(EncodeXferTime(-2147483649.0, &seconds, &micros));
  EXPECT_DOUBLE_EQ(DecodeXferTime(1000000060, 500000), 1000000060.5);
  EXPECT_DOUBLE_EQ(DecodeXferTime(-1, 0), -1.0);

  // 45500000 × 0.000001 = 45.5 and 250000 × 0.00001 = 2.5.
  EXPECT_FLOAT_EQ(DecodeScaled(45500000, kXferMicroScale), 45.5f);
  EXPECT_FLOAT_EQ(DecodeScaled(250000, kXferTenMicroScale), 2.5f);

  const struct {
    double in;
    double out;
  } rounding[] = {{0.033333, 0.033}, {0.0126, 0.013}, {0.0124, 0.012}, {0.05, 0.05}, {1.0, 1.0}, {0.0, 0.0}};
  for (const auto& r : rounding) EXPECT_DOUBLE_EQ(RoundToMillisecond(r.in), r.out) << r.in;
}

// ---- Station table -------------------------------------------------------------

TEST(XferWireStationTable, DecodesEveryField) {
  const XferStationTable table = DecodedTable(OneStationTable(kTwoChannels));
  EXPECT_EQ(table.version, 1);
  EXPECT_EQ(table.reply_word, 0xCAFEBABEu);
  ASSERT_EQ(table.station_count, 1);
  const XferStation& station = table.stations[0];
  EXPECT_STREQ(station.name, "ABC");
  EXPECT_FLOAT_EQ(station.attribute_1, 45.5f);
  EXPECT_FLOAT_EQ(station.attribute_4, 1.0f);
  ASSERT_EQ(station.channel_count, 2);

  const XferChannel& z = station.channels[0];
  EXPECT_STREQ(z.name, "BHZ");
  EXPECT_STREQ(z.alias, "ALIAS");
  EXPECT_EQ(z.sample_size, 4);
  EXPECT_EQ(z.byte_order, kBigEndianOrder);
  EXPECT_DOUBLE_EQ(z.sample_interval, 0.033) << "33,333 us rounds to 33 ms";
  EXPECT_FLOAT_EQ(z.ratio, 0.75f);
  EXPECT_FLOAT_EQ(z.attribute_1, 2.5f);
  EXPECT_FLOAT_EQ(z.attribute_2, 1.5f);
  EXPECT_FLOAT_EQ(z.attribute_3, 0.002f);
  EXPECT_DOUBLE_EQ(z.time_1, 1000000000.25);
  EXPECT_DOUBLE_EQ(z.time_2, 1000000060.5);

  const XferChannel& n = station.channels[1];
  EXPECT_STREQ(n.name, "BHN");
  EXPECT_EQ(n.sample_size, 2);
  EXPECT_EQ(n.byte_order, kXferLittleEndianSignature);
  EXPECT_DOUBLE_EQ(n.sample_interval, 0.013) << "12,600 us rounds to 13 ms";
}

TEST(XferWireStationTable, RefusesMalformedTables) {
  const Bytes good = OneStationTable(kTwoChannels);
  auto cut = [&good](size_t length) { return Bytes(good.begin(), good.begin() + length); };
  // Each builder below breaks one rule: a count over the limit, a header claiming more stations or
  // channels than follow, or a bad version.
  WireBytes many_stations;  // nothing behind the count: refused before any station is read
  many_stations.U16(1).U32(0).U16(65);
  WireBytes many_channels;
  // The station header claims 65 channels; refused as too many before any channel record is read.
  many_channels.U16(1).U32(0).U16(1).Raw(StationHeader("ABC", 65).bytes());
  WireBytes two_stations_one_sent;
  // The table claims two stations, but only the first, with zero channels, is present.
  two_stations_one_sent.U16(1).U32(0).U16(2).Raw(StationHeader("ABC", 0).bytes());
  WireBytes channels_missing;
  // The station header claims three channels, but only two records are appended.
  channels_missing.U16(1).U32(0).U16(1).Raw(StationHeader("ABC", 3).bytes());
  AppendChannel(channels_missing, kTwoChannels[0]);
  AppendChannel(channels_missing, kTwoChannels[1]);
  WireBytes version_2;
  version_2.U16(2).U32(0).U16(0);

  const struct {
    const char* what;
    Bytes body;
    int32_t code;
  } cases[] = {
      {"version 2", version_2.bytes(), kXferErrorBadVersionOrType},
      {"65 stations", many_stations.bytes(), kXferErrorTooMany},
      {"65 channels", many_channels.bytes(), kXferErrorTooMany},
      {"empty body", {}, kXferErrorTableTruncated},
      {"header cut", cut(5), kXferErrorTableTruncated},
      {"second station missing", two_stations_one_sent.bytes(), kXferErrorTableTruncated},
      {"third channel missing", channels_missing.bytes(), kXferErrorTableTruncated},
      {"station header cut", cut(8 + 20), kXferErrorTableTruncated},
      {"last channel cut by one byte", cut(good.size() - 1), kXferErrorTableTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = std::make_unique<XferStationTable>();
    // Preset above 1 so that the count check below proves the decoder overwrote it rather than
    // leaving a stale value.
    table->station_count = 9;
    int32_t code = kUntouched;
    EXPECT_EQ(DecodeStationTable(c.body.data(), static_cast<int>(c.body.size()), *table, &code), -1);
    EXPECT_EQ(code, c.code);
    // After a failure the table may keep what it decoded, but no count may claim stations beyond
    // that or channels beyond kXferMaxChannels.
    EXPECT_LE(table->station_count, 1) << "a failed table claims no station it has not decoded";
    for (int s = 0; s < table->station_count; ++s) EXPECT_LE(table->stations[s].channel_count, kXferMaxChannels);
  }
}

// ---- Data messages ---------------------------------------------------------------

TEST(XferWirePacket, DecodesSamplesAndOtherMessages) {
  int32_t code = 0;
  const XferStationTable table = DecodedTable(OneStationTable(kTwoChannels));
  auto packet = std::make_unique<XferPacket>();

  // Channel 0 has 4-byte big-endian samples, so 00 00 01 02 reads as 258 and FF FF FF FE as -2;
  // the memcpy then reads them as host int32.
  const Bytes plain = SamplesHeader(0, 0, 2, 8).Raw({0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}).bytes();
  ASSERT_EQ(DecodePacket(plain.data(), static_cast<int>(plain.size()), table, *packet, &code), 0);
  EXPECT_EQ(packet->type, 1);
  EXPECT_EQ(packet->station_index, 0);
  EXPECT_EQ(packet->channel_index, 0);
  EXPECT_DOUBLE_EQ(packet->start_time, 1000000000.5);
  EXPECT_EQ(packet->packet_word, 7);
  EXPECT_EQ(packet->sample_count, 2u);
  EXPECT_EQ(packet->data_length, 8);
  // These checks show that the samples are in host order after DecodePacket.
  int32_t samples[2];
  std::memcpy(samples, packet->data, sizeof samples);
  EXPECT_EQ(samples[0], 258);
  EXPECT_EQ(samples[1], -2);

  // A type 3 message is just type, u32 length and raw bytes, with no station or channel to check.
  const Bytes other = WireBytes().U16(3).U32(3).Raw({'x', 'y', 'z'}).bytes();
  *packet = XferPacket{};
  ASSERT_EQ(DecodePacket(other.data(), static_cast<int>(other.size()), table, *packet, &code), 0);
  EXPECT_EQ(packet->type, 3);
  EXPECT_EQ(packet->data_length, 3);
  EXPECT_EQ(std::memcmp(packet->data, "xyz", 3), 0);

  const Bytes empty = SamplesHeader(0, 0, 0, 0).bytes();
  EXPECT_EQ(DecodePacket(empty.data(), static_cast<int>(empty.size()), table, *packet, &code), 0)
      << "no samples and no data is a valid message";
}

TEST(XferWirePacket, RefusesMalformedMessages) {
  const XferStationTable table = DecodedTable(OneStationTable(kTwoChannels));
  // Its first 20 bytes are used below as a header cut short of 26.
  const Bytes full_header = SamplesHeader(0, 0, 0, 0).bytes();
  const struct {
    const char* what;
    Bytes body;
    int32_t code;
  } cases[] = {
      {"type 2", WireBytes().U16(2).U32(0).bytes(), kXferErrorBadVersionOrType},
      {"1025 data bytes", SamplesHeader(0, 1, 0, 1025).Raw(Bytes(1025)).bytes(), kXferErrorTooMany},
      {"negative data length", SamplesHeader(0, 0, 0, -1).bytes(), kXferErrorBadSamples},
      {"type 3 with 1025 bytes", WireBytes().U16(3).U32(1025).Raw(Bytes(1025)).bytes(), kXferErrorTooMany},
      {"empty body", {}, kXferErrorMessageTruncated},
      {"header cut", Bytes(full_header.begin(), full_header.begin() + 20), kXferErrorMessageTruncated},
      {"data shorter than data_length", SamplesHeader(0, 0, 1, 4).Raw({0, 0, 0}).bytes(), kXferErrorMessageTruncated},
      {"type 3 data short", WireBytes().U16(3).U32(4).Raw({1}).bytes(), kXferErrorMessageTruncated},
      {"channel beyond the station", SamplesHeader(2, 0, 0, 0).bytes(), kXferErrorIndexOutsideTable},
      {"station beyond the table",
       WireBytes().U16(1).U16(1).U16(0).Time(0, 0).U16(0).U16(0).U32(0).U32(0).bytes(), kXferErrorIndexOutsideTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto packet = std::make_unique<XferPacket>();
    int32_t code = kUntouched;
    EXPECT_EQ(DecodePacket(c.body.data(), static_cast<int>(c.body.size()), table, *packet, &code), -1);
    EXPECT_EQ(code, c.code);
  }
}

// ---- Framing -------------------------------------------------------------------

TEST(XferWireFraming, ReceivesBodiesAndEmptyMessages) {
  XferWire wire;
  SocketPair pair;
  xfertest::PeerClock clock;
  const Bytes body = {1, 2, 3, 4, 5};
  // One 5-byte message, then a bare zero prefix forming an empty message.
  ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), xfertest::Message(body)));
  ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), {0, 0, 0, 0}));

  int length = -1;
  ASSERT_EQ(ReceiveMessage(clock, pair.ours(), wire, kXferMessageBufferSize, &length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(Bytes(wire.buffer(), wire.buffer() + 5), body);

  // A 0xA5 pattern that must survive the empty message, showing it writes nothing into the buffer.
  std::memset(wire.buffer(), 0xA5, 16);
  ASSERT_EQ(ReceiveMessage(clock, pair.ours(), wire, kXferMessageBufferSize, &length), 0);
  EXPECT_EQ(length, 0);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(wire.buffer()[i], 0xA5) << "the buffer was touched at " << i;
}

TEST(XferWireFraming, RefusesBadLengthsWithoutReadingTheBody) {
  XferWire wire;
  const struct {
    const char* what;
    uint32_t length;
    int capacity;
    int32_t code;
  } cases[] = {
      {"400,000 bytes", 400000, kXferMessageBufferSize, kXferErrorMessageTooLong},
      {"over a smaller capacity", 11, 10, kXferErrorMessageTooLong},
      {"negative", 0xFFFFFFF0u, kXferMessageBufferSize, kLinkErrorReceiveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    xfertest::PeerClock clock;
    // 64 bytes follow each bad prefix; only the 4-byte prefix may be consumed before refusal.
    ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), WireBytes().U32(c.length).Raw(Bytes(64, 7)).bytes()));
    wire.code = kUntouched;
    int length = -1;
    EXPECT_EQ(ReceiveMessage(clock, pair.ours(), wire, c.capacity, &length), -1);
    EXPECT_EQ(wire.code, c.code);
    EXPECT_EQ(Readable(pair.ours()), 64) << "the body must stay unread";
  }
}

TEST(XferWireFraming, FailsWhenTheBodyIsCut) {
  XferWire wire;
  SocketPair pair;
  xfertest::PeerClock clock;
  // The prefix promises 10 bytes, but only 3 arrive before the peer closes.
  ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), WireBytes().U32(10).Raw({1, 2, 3}).bytes()));
  pair.CloseTheirs();
  wire.code = kUntouched;
  int length = -1;
  EXPECT_EQ(ReceiveMessage(clock, pair.ours(), wire, kXferMessageBufferSize, &length), -1);
  EXPECT_EQ(wire.code, kLinkErrorReceiveFailed);
}

TEST(XferWireFraming, StatusMessages) {
  XferWire wire;
  const struct {
    const char* what;
    Bytes body;
    int result;
    uint32_t status;
    int32_t code;
  } cases[] = {
      {"four bytes", {0, 0, 0, 13}, 0, 13, kUntouched},
      {"extra bytes ignored", {0, 0, 1, 2, 9, 9}, 0, 258, kUntouched},
      {"three bytes", {0, 0, 1}, -1, 0, kXferErrorStatusTruncated},
      {"empty", {}, -1, 0, kXferErrorStatusTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    xfertest::PeerClock clock;
    ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), xfertest::Message(c.body)));
    wire.code = kUntouched;
    uint32_t status = 0;
    EXPECT_EQ(ReceiveStatusMessage(clock, pair.ours(), wire, &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wire.code, c.code);
  }
}

TEST(XferWireFraming, SendXferMessageWritesTheLengthPrefix) {
  XferWire wire;
  SocketPair pair;
  // The body is placed after the 4-byte prefix slot, which SendXferMessage then fills with the
  // big-endian length 3.
  std::memcpy(wire.buffer() + kXferLengthPrefixSize, "\x01\x02\x03", 3);
  ASSERT_EQ(SendXferMessage(pair.ours(), wire, 3), 0);
  uint8_t sent[7] = {};
  ASSERT_EQ(testkit::ReceiveBytes(pair.theirs(), sent, sizeof sent, true), 7);
  EXPECT_EQ(Bytes(sent, sent + 7), (Bytes{0, 0, 0, 3, 1, 2, 3}));
  wire.code = kUntouched;
  // A body as long as the whole buffer leaves no room for the prefix, so the send is refused with
  // kXferErrorRequestTooLarge.
  EXPECT_EQ(SendXferMessage(pair.ours(), wire, kXferMessageBufferSize), -1) << "longer than the buffer holds";
  EXPECT_EQ(wire.code, kXferErrorRequestTooLarge);
}

}  // namespace
