/*
 * Moves xfer messages over a socket, and between wire bytes and the decoded structs. Each message
 * is a big-endian length prefix followed by a body in the wire buffer. SendRequest encodes a
 * request just after the room for the prefix, and SendXferMessage fills the prefix and sends both.
 * ReceiveMessage reads the prefix and then exactly that many body bytes. WireReader and WireWriter
 * keep a sticky ok flag, so decoders can read a run of fields and test for truncation once.
 * DecodePacket needs the table that DecodeStationTable filled, since type 1 samples are prepared
 * against their station and channel.
 */
#include "xfer/xfer_wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "decode/byte_order.h"
#include "xfer/xfer_samples.h"

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr double kRoundUpFrom = 0.5;
constexpr int kU16Size = 2;
constexpr int kU32Size = 4;

// Reads big-endian fields from a body, checking the remaining length at
// every read. After the first read past the end, every read yields zeros
// and ok() stays false.
class WireReader {
 public:
  // A negative length gives an empty body, so the first read fails.
  WireReader(const uint8_t* data, int length) : next_(data), end_(data + std::max(length, 0)) {}

  bool ok() const { return ok_; }
  long remaining() const { return end_ - next_; }

  uint16_t U16() {
    const uint8_t* at = Take(kU16Size);
    return at != nullptr ? ReadBigEndian16(at) : 0;
  }
  uint32_t U32() {
    const uint8_t* at = Take(kU32Size);
    return at != nullptr ? ReadBigEndian32(at) : 0;
  }
  // The same 4 bytes as U32, taken as a signed value.
  int32_t S32() { return static_cast<int32_t>(U32()); }
  void Name(char (&name)[kXferNameSize]) {
    const uint8_t* at = Take(kXferNameSize);
    if (at != nullptr) std::memcpy(name, at, kXferNameSize);
  }
  double Time() {
    // Seconds are read before the second field; after a failed read both are 0.
    const int32_t seconds = S32();
    const uint32_t microseconds = U32();
    return DecodeXferTime(seconds, microseconds);
  }
  float Scaled(double factor) { return DecodeScaled(U32(), factor); }
  // A count of 0 succeeds without copying. count must not be negative; DecodePacket refuses a
  // negative data_length before calling this.
  bool Bytes(uint8_t* out, long count) {
    const uint8_t* at = Take(count);
    if (at != nullptr && count > 0) std::memcpy(out, at, static_cast<size_t>(count));
    return at != nullptr;
  }

 private:
  const uint8_t* Take(long count) {
    // Once a read fails, ok_ stays false and every later Take returns null, even for a field that
    // would fit.
    if (!ok_ || remaining() < count) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = next_;
    next_ += count;
    return at;
  }

  const uint8_t* next_;
  const uint8_t* end_;
  bool ok_ = true;
};

// Writes big-endian fields into an output area; ok() turns false when a
// field does not fit, and nothing is written past the area.
class WireWriter {
 public:
  WireWriter(uint8_t* out, int capacity) : out_(out), capacity_(std::max(capacity, 0)) {}

  bool ok() const { return ok_; }
  int length() const { return length_; }

  void U16(uint16_t value) {
    uint8_t* at = Take(kU16Size);
    if (at == nullptr) return;
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
  }
  void U32(uint32_t value) {
    uint8_t* at = Take(kU32Size);
    if (at == nullptr) return;
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
  }
  void Name(const char (&name)[kXferNameSize]) {
    uint8_t* at = Take(kXferNameSize);
    if (at != nullptr) std::memcpy(at, name, kXferNameSize);
  }
  // False when the time cannot be carried; nothing is written then.
  bool Time(double t) {
    int32_t seconds = 0;
    uint32_t microseconds = 0;
    if (!EncodeXferTime(t, &seconds, &microseconds)) return false;
    U32(static_cast<uint32_t>(seconds));
    U32(microseconds);
    return true;
  }

 private:
  uint8_t* Take(int count) {
    // Comparing capacity_ - length_ means no pointer past the area is ever formed.
    if (!ok_ || capacity_ - length_ < count) {
      ok_ = false;
      return nullptr;
    }
    uint8_t* at = out_ + length_;
    length_ += count;
    return at;
  }

  uint8_t* out_;
  int capacity_;
  int length_ = 0;
  bool ok_ = true;
};

float Ratio(uint32_t numerator, uint32_t denominator) {
  // A zero denominator carries no ratio; 0 keeps the field finite.
  if (denominator == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(numerator) / denominator);
}

void DecodeChannel(WireReader& in, XferChannel& channel) {
  in.Name(channel.name);
  in.Name(channel.alias);
  channel.sample_size = in.U16();
  channel.byte_order = in.U32();
  // Rounded to whole milliseconds after scaling, so the interval keeps nothing finer than a
  // millisecond.
  channel.sample_interval = RoundToMillisecond(in.U32() * kXferMicroScale);
  // The wire carries the denominator before the numerator.
  const uint32_t denominator = in.U32();
  const uint32_t numerator = in.U32();
  channel.ratio = Ratio(numerator, denominator);
  channel.attribute_1 = in.Scaled(kXferTenMicroScale);
  channel.attribute_2 = in.Scaled(kXferMicroScale);
  channel.attribute_3 = in.Scaled(kXferMicroScale);
  channel.time_1 = in.Time();
  channel.time_2 = in.Time();
}

// The counts are stored only once they are known to fit the table, and grow
// with every record decoded, so a table left by a failed decode never claims
// more than it holds.
int DecodeStation(WireReader& in, XferStation& station, int32_t* code) {
  in.Name(station.name);
  station.attribute_1 = in.Scaled(kXferMicroScale);
  station.attribute_2 = in.Scaled(kXferMicroScale);
  station.attribute_3 = in.Scaled(kXferMicroScale);
  station.attribute_4 = in.Scaled(kXferMicroScale);
  const uint16_t channel_count = in.U16();
  // Zeroed before any check, so a station whose decode fails claims no channels.
  station.channel_count = 0;
  if (!in.ok()) return XferFail(code, kXferErrorTableTruncated);
  // The count is bounded before it indexes channels, and the remaining-length check then refuses a
  // body too short for its channel records before any record is decoded.
  if (channel_count > kXferMaxChannels) return XferFail(code, kXferErrorTooMany);
  if (in.remaining() < static_cast<long>(channel_count) * kXferChannelRecordSize)
    return XferFail(code, kXferErrorTableTruncated);
  for (int c = 0; c < channel_count; ++c) {
    DecodeChannel(in, station.channels[c]);
    station.channel_count = static_cast<uint16_t>(c + 1);
  }
  return in.ok() ? 0 : XferFail(code, kXferErrorTableTruncated);
}

}  // namespace

bool EncodeXferTime(double t, int32_t* seconds, uint32_t* microseconds) {
  // Example: 1000000000.5 gives seconds 1000000000 and microseconds 500000; the fraction is
  // truncated, not rounded.
  const double whole = std::trunc(t);
  // Also false for NaN.
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
    return false;
  *seconds = static_cast<int32_t>(whole);
  *microseconds = static_cast<uint32_t>(static_cast<int32_t>((t - whole) * kMicrosecondsPerSecond));
  return true;
}

double DecodeXferTime(int32_t seconds, uint32_t microseconds) {
  return seconds + microseconds * kXferMicroScale;
}

float DecodeScaled(uint32_t value, double factor) { return static_cast<float>(value * factor); }

// Rounds half up in milliseconds, so 12.6 ms becomes 13 and 12.4 stays 12. Because trunc works
// toward zero, a negative value such as -12.7 ms comes back as -12.
double RoundToMillisecond(double seconds) {
  const double milliseconds = seconds * platform::kMillisecondsPerSecond;
  double whole = std::trunc(milliseconds);
  if (milliseconds - whole >= kRoundUpFrom) whole += 1.0;
  return whole / platform::kMillisecondsPerSecond;
}

int SendXferMessage(platform::SocketHandle socket, XferWire& wire, int body_length) {
  // The body must fit the buffer after the prefix; otherwise nothing is sent.
  if (body_length < 0 || body_length > kXferMessageBufferSize - kXferLengthPrefixSize)
    return XferFail(&wire.code, kXferErrorRequestTooLarge);
  // The prefix goes into the front of the buffer the body already follows, so one send carries
  // both.
  WireWriter prefix(wire.buffer(), kXferLengthPrefixSize);
  prefix.U32(static_cast<uint32_t>(body_length));
  const long total = body_length + kXferLengthPrefixSize;
  return SendAll(socket, wire.buffer(), total, &wire.code) == total ? 0 : -1;
}

int ReceiveMessage(platform::Clock& clock, platform::SocketHandle socket, XferWire& wire, int capacity,
                   int* body_length) {
  *body_length = 0;
  uint8_t prefix[kXferLengthPrefixSize];
  if (ReceiveExact(clock, socket, prefix, kXferLengthPrefixSize, &wire.code) != kXferLengthPrefixSize) return -1;
  const auto length = static_cast<int32_t>(ReadBigEndian32(prefix));
  // A zero length is an empty message: success with body_length 0 and nothing more read.
  if (length == 0) return 0;
  // The prefix is read as signed. A length with the top bit set is negative and gets
  // kLinkErrorReceiveFailed, while a positive length over the smaller of capacity and the buffer
  // size gets kXferErrorMessageTooLong.
  if (length > std::min(capacity, kXferMessageBufferSize)) return XferFail(&wire.code, kXferErrorMessageTooLong);
  if (length < 0) return XferFail(&wire.code, kLinkErrorReceiveFailed);
  if (ReceiveExact(clock, socket, wire.buffer(), length, &wire.code) != length) return -1;
  *body_length = length;
  return 0;
}

int ReceiveStatusMessage(platform::Clock& clock, platform::SocketHandle socket, XferWire& wire, uint32_t* status) {
  int length = 0;
  if (ReceiveMessage(clock, socket, wire, kXferMessageBufferSize, &length) != 0) return -1;
  // The status is the first 4 bytes of the body, read big-endian.
  if (length < kXferStatusCodeSize) return XferFail(&wire.code, kXferErrorStatusTruncated);
  *status = ReadBigEndian32(wire.buffer());
  return 0;
}

int EncodeRequest(const XferRequest& request, uint8_t* output, int capacity, int32_t* code) {
  WireWriter out(output, capacity);
  // A write past capacity is only noted by the writer; the single ok() check at the end turns it
  // into kXferErrorRequestTooLarge.
  out.U16(request.version);
  out.U32(request.request_type);
  out.U16(request.timeout);
  out.U32(static_cast<uint32_t>(request.send_buffer_size));
  out.U32(static_cast<uint32_t>(request.receive_buffer_size));
  if (request.version != kXferVersion) return XferFail(code, kXferErrorRequestVersion);
  out.U32(request.client_id);
  out.U16(request.client_option);
  if (request.request_type == kXferRequestWithSelection) {
    // Counts are bounded before the loops index stations and channels.
    if (request.station_count > kXferMaxStations) return XferFail(code, kXferErrorRequestTooLarge);
    out.U16(request.selection_option_1);
    out.U16(request.selection_option_2);
    out.U16(request.selection_option_3);
    out.U16(request.station_count);
    for (int s = 0; s < request.station_count; ++s) {
      const XferStationSelection& station = request.stations[s];
      if (station.channel_count > kXferMaxChannels) return XferFail(code, kXferErrorRequestTooLarge);
      out.Name(station.name);
      out.U16(station.channel_count);
      for (int c = 0; c < station.channel_count; ++c) {
        const XferChannelSelection& channel = station.channels[c];
        out.Name(channel.name);
        // A begin or end time outside the signed 32-bit seconds range, or NaN, refuses the
        // request.
        if (!out.Time(channel.begin) || !out.Time(channel.end)) return XferFail(code, kXferErrorTimeOutOfRange);
      }
    }
  } else if (request.request_type != kXferRequestPlain) {
    // Only the plain and selection request types are encoded.
    return XferFail(code, kXferErrorRequestType);
  }
  if (!out.ok()) return XferFail(code, kXferErrorRequestTooLarge);
  return out.length();
}

int SendRequest(platform::SocketHandle socket, XferWire& wire, const XferRequest& request) {
  // The body is encoded after the room for the prefix, so SendXferMessage can write the length in
  // front without moving the body.
  const int length = EncodeRequest(request, wire.buffer() + kXferLengthPrefixSize,
                                   kXferMessageBufferSize - kXferLengthPrefixSize, &wire.code);
  if (length < 0) return -1;
  return SendXferMessage(socket, wire, length);
}

int DecodeStationTable(const uint8_t* body, int length, XferStationTable& table, int32_t* code) {
  table.station_count = 0;
  WireReader in(body, length);
  table.version = in.U16();
  if (!in.ok()) return XferFail(code, kXferErrorTableTruncated);
  if (table.version != kXferVersion) return XferFail(code, kXferErrorBadVersionOrType);
  table.reply_word = in.U32();
  const uint16_t station_count = in.U16();
  if (!in.ok()) return XferFail(code, kXferErrorTableTruncated);
  if (station_count > kXferMaxStations) return XferFail(code, kXferErrorTooMany);
  // Refuses a body too short for its station headers before any station is decoded; each station
  // then checks its own channel records.
  if (in.remaining() < static_cast<long>(station_count) * kXferStationRecordHeaderSize)
    return XferFail(code, kXferErrorTableTruncated);
  for (int s = 0; s < station_count; ++s) {
    if (DecodeStation(in, table.stations[s], code) != 0) return -1;
    table.station_count = static_cast<uint16_t>(s + 1);
  }
  return 0;
}

int DecodePacket(const uint8_t* body, int length, const XferStationTable& table, XferPacket& packet,
                 int32_t* code) {
  WireReader in(body, length);
  packet.type = in.U16();
  if (!in.ok()) return XferFail(code, kXferErrorMessageTruncated);
  // Only type 1 carries the index, time and sample header; type 3 goes straight to data_length,
  // and any other type is refused.
  if (packet.type == kXferPacketSamples) {
    packet.station_index = in.U16();
    packet.channel_index = in.U16();
    packet.start_time = in.Time();
    packet.packet_word = in.U16();
    packet.compression = in.U16();
    packet.sample_count = in.U32();
  } else if (packet.type != kXferPacketOther) {
    return XferFail(code, kXferErrorBadVersionOrType);
  }
  packet.data_length = in.S32();
  if (!in.ok()) return XferFail(code, kXferErrorMessageTruncated);
  // Too large is checked before negative, so a value over kXferMaxDataLength gets
  // kXferErrorTooMany and a negative one kXferErrorBadSamples. Both checks come before Bytes
  // copies into the data area.
  if (packet.data_length > kXferMaxDataLength) return XferFail(code, kXferErrorTooMany);
  if (packet.data_length < 0) return XferFail(code, kXferErrorBadSamples);
  if (!in.Bytes(packet.data, packet.data_length)) return XferFail(code, kXferErrorMessageTruncated);
  // A type 1 packet leaves here with native samples, or -1 from PrepareSamples; a type 3 packet
  // passes through with 0.
  return PrepareSamples(table, packet, code);
}
