// The server's own encoder and request reader: written apart from the
// logger's xfer code so that talking to it checks that code independently.
#include "testing/testserver/xfer_serve.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "testing/testserver/host.h"

namespace {

// The stream carries these codes in the four-byte message that follows an empty message, as
// SendStatus writes them: 0 asks the client to keep waiting, 1 ends the data and 13 asks it to try
// again later.
constexpr uint32_t kStatusKeepWaiting = 0;
constexpr uint32_t kStatusEnd = 1;
constexpr uint32_t kStatusTryLater = 13;

constexpr uint16_t kVersion = 1;
constexpr uint32_t kRequestWithSelection = 2;
constexpr int kStationAttributes = 4;
constexpr int kChannelAttributes = 3;
constexpr int kNameBytes = 8;
// Requests whose length prefix claims more than 1 MiB are refused before any buffer is allocated.
constexpr size_t kMaxRequestBody = 1 << 20;
constexpr size_t kMaxDataBytes = 1024;
constexpr uint16_t kPacketSamples = 1;
constexpr uint32_t kLittleEndianOrder = 0x10325476;
constexpr uint32_t kBigEndianOrder = 0x76543210;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int kWideBits = 32;
constexpr int kNarrowBits = 16;
constexpr int kBitsPerByte = 8;

// Layout of a difference-coded number.
constexpr uint8_t kSignFlag = 0x01;
constexpr uint8_t kMoreFlag = 0x80;
constexpr uint64_t kFirstBitsMask = 0x3F;
constexpr int kFirstBits = 6;
constexpr uint64_t kNextBitsMask = 0x7F;
constexpr int kNextBits = 7;

using Bytes = std::vector<uint8_t>;

// ---- Encoding ------------------------------------------------------------

void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutU32(Bytes& out, uint32_t v) {
  // Writes the most significant byte first: the shift runs 24, 16, 8, 0, so 0x01020304 goes out as
  // 01 02 03 04.
  for (int shift = kWideBits - kBitsPerByte; shift >= 0; shift -= kBitsPerByte)
    out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutName(Bytes& out, const std::string& text) {
  // The field is always eight bytes: at most seven characters are copied and the eighth byte is
  // always zero, so a longer name is cut to its first seven characters.
  for (int i = 0; i < kNameBytes; ++i)
    out.push_back(i < kNameBytes - 1 && i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : 0);
}
void PutMicros(Bytes& out, int64_t micros) {
  // Times before 1970 do not occur in test series.
  PutU32(out, static_cast<uint32_t>(micros / kMicrosPerSecond));
  // The whole seconds go first, then the microseconds left over: 3,500,000 µs is written as 3 and
  // 500000.
  PutU32(out, static_cast<uint32_t>(micros % kMicrosPerSecond));
}

// Difference coding: bit 0 sign, bits 1-6 the low magnitude bits, bit 7 "more";
// each further byte 7 magnitude bits and "more".
void PutCompressed(Bytes& out, int64_t value) {
  const bool negative = value < 0;
  uint64_t magnitude = static_cast<uint64_t>(negative ? -value : value);
  // Example: -5 has magnitude 5 and gives the single byte (5 << 1) | 1 = 0x0B. 100 gives (36 << 1)
  // | 0x80 = 0xC8 and then 0x01, because 100 >> 6 is 1.
  uint8_t first = static_cast<uint8_t>(((magnitude & kFirstBitsMask) << 1) | (negative ? kSignFlag : 0));
  magnitude >>= kFirstBits;
  if (magnitude != 0) first |= kMoreFlag;
  out.push_back(first);
  while (magnitude != 0) {
    uint8_t next = static_cast<uint8_t>(magnitude & kNextBitsMask);
    magnitude >>= kNextBits;
    if (magnitude != 0) next |= kMoreFlag;
    out.push_back(next);
  }
}

// Keeps calling SendSome until every byte has gone out, since it may send only part of the buffer.
// It fails on the first result of zero or less.
bool SendBytes(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long n = host::SendSome(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SendMessage(int fd, const Bytes& body) {
  Bytes message;
  // Each message is a four-byte big-endian length followed by the body itself, so an empty body is
  // just four zero bytes.
  PutU32(message, static_cast<uint32_t>(body.size()));
  message.insert(message.end(), body.begin(), body.end());
  return SendBytes(fd, message);
}

bool SendStatus(int fd, uint32_t status) {
  Bytes code;
  PutU32(code, status);
  // A status is an empty message followed by a four-byte message holding the code. The code is not
  // sent if the empty message fails.
  return SendMessage(fd, {}) && SendMessage(fd, code);
}

// ---- The request ---------------------------------------------------------

struct RequestedChannel {
  std::string name;
  int64_t begin_micros = 0;
  int64_t end_micros = 0;
};
struct RequestedStation {
  std::string name;
  std::vector<RequestedChannel> channels;
};

// Mirrors SendBytes: loops until exactly `count` bytes have arrived, and fails on a closed or
// failed socket.
bool ReceiveBytes(int fd, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    long n = host::ReceiveSome(fd, out + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads big-endian request fields; ok() turns false at the first read past
// the body.
class BodyReader {
 public:
  explicit BodyReader(const Bytes& body) : body_(body) {}
  bool ok() const { return ok_; }
  uint32_t U8() { return Unsigned(1); }
  uint32_t U16() { return Unsigned(2); }
  uint32_t U32() { return Unsigned(4); }
  void Skip(size_t count) {
    // A short read marks the reader failed and moves it to the end, so every later read also fails
    // and returns zero.
    if (body_.size() - pos_ < count) ok_ = false;
    pos_ = ok_ ? pos_ + count : body_.size();
  }
  std::string Name() {
    std::string text;
    for (int i = 0; i < kNameBytes; ++i) {
      const char c = static_cast<char>(U8());
      if (c == '\0') {
        // After the terminating NUL, skips the rest of the fixed eight-byte field so that the next
        // field starts in the right place. For "abc" the NUL is at i = 3 and 8 - 1 - 3 = 4 bytes
        // are skipped.
        Skip(static_cast<size_t>(kNameBytes - 1 - i));
        break;
      }
      text += c;
    }
    return text;
  }
  int64_t Micros() {
    // The seconds are read as a signed 32-bit value before widening, so times before 1970 come out
    // negative. The microsecond word is added unsigned.
    const int64_t seconds = static_cast<int32_t>(U32());
    const int64_t micros = U32();
    return seconds * kMicrosPerSecond + micros;
  }

 private:
  uint32_t Unsigned(size_t width) {
    if (body_.size() - pos_ < width) {
      ok_ = false;
      pos_ = body_.size();
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << kBitsPerByte) | body_[pos_++];
    return v;
  }

  const Bytes& body_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Bytes ReceiveMessage(int fd, bool* ok) {
  Bytes prefix(sizeof(uint32_t));
  *ok = ReceiveBytes(fd, prefix.data(), prefix.size());
  if (!*ok) return {};
  // Decodes the four-byte prefix with the same big-endian reader that is used for bodies.
  const uint32_t length = BodyReader(prefix).U32();
  *ok = length <= kMaxRequestBody;
  if (!*ok) return {};
  Bytes body(length);
  *ok = ReceiveBytes(fd, body.data(), body.size());
  // The body is returned even when the read failed, so callers must check *ok first.
  return body;
}

std::optional<std::vector<RequestedStation>> ReadRequest(int fd) {
  bool received = false;
  const Bytes body = ReceiveMessage(fd, &received);
  if (!received) return std::nullopt;

  BodyReader in(body);
  in.U16();  // version
  const uint32_t type = in.U32();
  in.U16();  // timeout
  in.U32();  // send buffer size
  in.U32();  // receive buffer size
  in.U32();  // client id
  in.U16();  // client option
  std::vector<RequestedStation> stations;
  // Any other request type gets an empty station list, and therefore a station table with no
  // stations.
  if (type == kRequestWithSelection) {
    in.U16();  // selection options 1 to 3
    in.U16();
    in.U16();
    const uint32_t station_count = in.U16();
    // The `in.ok()` checks stop the loops as soon as the body runs short, so truncated data cannot
    // keep the loops running up to 65535 counts. A failed read makes the whole request invalid at
    // the end.
    for (uint32_t s = 0; s < station_count && in.ok(); ++s) {
      RequestedStation station;
      station.name = in.Name();
      const uint32_t channel_count = in.U16();
      for (uint32_t c = 0; c < channel_count && in.ok(); ++c) {
        RequestedChannel channel;
        channel.name = in.Name();
        channel.begin_micros = in.Micros();
        channel.end_micros = in.Micros();
        station.channels.push_back(channel);
      }
      stations.push_back(station);
    }
  }
  if (!in.ok()) return std::nullopt;
  return stations;
}

// ---- The answer ----------------------------------------------------------

int SampleBytes(const XferServeOptions& options) {
  return (options.sixteen_bit ? kNarrowBits : kWideBits) / kBitsPerByte;
}

bool SameCode(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// One channel of the station table and the samples it still has to send.
struct ServedChannel {
  uint16_t station_index = 0;
  uint16_t channel_index = 0;
  const ChannelSeries* series = nullptr;
  int64_t start_micros = 0;
  int64_t interval_micros = 0;
  size_t next = 0;  // next sample to send
  size_t stop = 0;  // one past the last sample of the window
};

int64_t IntervalMicros(const ChannelSeries& s) {
  if (s.sample_rate <= 0) return kMicrosPerSecond;
  // Rounds to whole microseconds and is at least 1: 20 Hz gives 50000 and 40 Hz gives 25000. A
  // rate of zero or less falls back to one second.
  return std::max<int64_t>(1, std::llround(kMicrosPerSecond / s.sample_rate));
}

// Index of the first sample at or after `t`.
size_t FirstSampleFrom(const ServedChannel& c, int64_t t) {
  if (t <= c.start_micros) return 0;
  const int64_t offset = t - c.start_micros;
  // Ceiling division picks the first sample at or after t. With start 0 and interval 50000, t =
  // 3,000,000 gives 60 and t = 3,000,001 gives 61. The result is capped at the sample count, so a
  // time after the end gives an empty range.
  const int64_t index = (offset + c.interval_micros - 1) / c.interval_micros;
  return static_cast<size_t>(std::min<int64_t>(index, static_cast<int64_t>(c.series->samples.size())));
}

// Every stretch of one channel (a gap splits a channel into several), in
// time order.
std::vector<const ChannelSeries*> FindSeries(const std::vector<ChannelSeries>& series, const std::string& station,
                                             const std::string& channel) {
  std::vector<const ChannelSeries*> found;
  for (const ChannelSeries& s : series)
    if (SameCode(s.station, station) && SameCode(s.channel, channel)) found.push_back(&s);
  // A stable sort keeps the input order for stretches with equal start times.
  std::stable_sort(found.begin(), found.end(),
                   [](const ChannelSeries* a, const ChannelSeries* b) { return a->start_time < b->start_time; });
  return found;
}

Bytes StationTable(const std::vector<RequestedStation>& stations, const std::vector<ChannelSeries>& series,
                   const XferServeOptions& options, std::vector<ServedChannel>* served) {
  Bytes out;
  PutU16(out, kVersion);
  PutU32(out, 0);  // reply word
  // Every requested station is listed, including those with no matching channel. Such a station
  // gets its name and a channel count of zero.
  PutU16(out, static_cast<uint16_t>(stations.size()));
  for (size_t s = 0; s < stations.size(); ++s) {
    std::vector<ServedChannel> found;    // one per channel of the table
    std::vector<ServedChannel> stretches;  // what is sent, every stretch of each channel
    for (const RequestedChannel& wanted : stations[s].channels) {
      const std::vector<const ChannelSeries*> matches = FindSeries(series, stations[s].name, wanted.name);
      // Requested channels with no series are left out of the table completely.
      if (matches.empty()) continue;
      for (const ChannelSeries* match : matches) {
        ServedChannel c;
        c.station_index = static_cast<uint16_t>(s);
        // All stretches of one requested channel share the table slot that the push_back below is
        // about to fill, so data messages from every stretch name the same channel.
        c.channel_index = static_cast<uint16_t>(found.size());
        c.series = match;
        c.start_micros = std::llround(match->start_time * kMicrosPerSecond);
        c.interval_micros = IntervalMicros(*match);
        c.next = FirstSampleFrom(c, wanted.begin_micros);
        // Clamped to at least `next`, so an end before the begin gives an empty window instead of
        // a wrapped range.
        c.stop = std::max(c.next, FirstSampleFrom(c, wanted.end_micros));
        stretches.push_back(c);
      }
      // The table entry describes the earliest stretch of the channel, because `matches` is sorted
      // by start time. Its start and end times below therefore cover only that stretch.
      found.push_back(stretches[stretches.size() - matches.size()]);
    }
    PutName(out, stations[s].name);
    for (int attribute = 0; attribute < kStationAttributes; ++attribute) PutU32(out, 0);
    PutU16(out, static_cast<uint16_t>(found.size()));
    for (const ServedChannel& c : found) {
      // The name comes from the series, not from the request, so the requested "bhn" appears as
      // "BHN". The station name above is written as it was requested.
      PutName(out, c.series->channel);
      PutName(out, c.series->channel);  // alias
      PutU16(out, static_cast<uint16_t>(SampleBytes(options)));
      PutU32(out, options.little_endian ? kLittleEndianOrder : kBigEndianOrder);
      PutU32(out, static_cast<uint32_t>(c.interval_micros));
      PutU32(out, 1);  // ratio denominator
      PutU32(out, 1);  // ratio numerator
      for (int attribute = 0; attribute < kChannelAttributes; ++attribute) PutU32(out, 0);
      PutMicros(out, c.start_micros);
      // The end time is the start plus the sample count times the interval: 500 samples at 50000
      // µs after start S give S + 25 s.
      PutMicros(out, c.start_micros + static_cast<int64_t>(c.series->samples.size()) * c.interval_micros);
    }
    served->insert(served->end(), stretches.begin(), stretches.end());
  }
  return out;
}

// The sample as the wire carries it: 16-bit samples keep their low 16 bits.
int64_t WireSample(int32_t sample, bool sixteen_bit) {
  // Example: 70000 is sent as 70000 - 65536 = 4464 when 16-bit samples are selected.
  return sixteen_bit ? static_cast<int16_t>(static_cast<uint16_t>(sample)) : sample;
}

// Difference from the previous sample with the wrap-around of the width.
int64_t WrappedDifference(int64_t sample, int64_t previous, bool sixteen_bit) {
  const int64_t difference = sample - previous;
  const int bits = sixteen_bit ? kNarrowBits : kWideBits;
  const int64_t span = int64_t{1} << bits;
  const int64_t half = span / 2;
  // Brings the difference into [-half, half). For 16 bits a difference of 40000 becomes (40000 +
  // 32768) % 65536 - 32768 = -25536, so the decoder's wrapping sum gives back the right sample.
  return ((difference + half) % span + span) % span - half;
}

void PutPlain(Bytes& out, int64_t sample, const XferServeOptions& options) {
  const int bytes = SampleBytes(options);
  const uint32_t bits = static_cast<uint32_t>(sample);
  for (int i = 0; i < bytes; ++i) {
    // Picks the byte index for each position: 0, 1, ... for little-endian, and the highest byte
    // first for big-endian.
    const int byte = options.little_endian ? i : bytes - 1 - i;
    out.push_back(static_cast<uint8_t>(bits >> (kBitsPerByte * byte)));
  }
}

// The next data message of channel `c`: as many samples as the options and
// 1024 data bytes allow.
Bytes DataMessage(ServedChannel& c, const XferServeOptions& options) {
  Bytes data;
  const size_t first = c.next;
  // `previous` starts fresh in each message, because the first sample of a message is always coded
  // in full (see below). Each message can therefore be decoded on its own.
  int64_t previous = 0;
  while (c.next < c.stop && c.next - first < static_cast<size_t>(options.samples_per_packet)) {
    const int64_t sample = WireSample(c.series->samples[c.next], options.sixteen_bit);
    Bytes encoded;
    if (options.plain) {
      PutPlain(encoded, sample, options);
    } else {
      PutCompressed(encoded, c.next == first ? sample : WrappedDifference(sample, previous, options.sixteen_bit));
    }
    // A sample is only added if it fits in the remaining space. With compressed 32-bit samples of
    // up to five bytes, a limit of 1000 samples per message is cut short by the 1024-byte limit.
    if (data.size() + encoded.size() > kMaxDataBytes) break;
    data.insert(data.end(), encoded.begin(), encoded.end());
    previous = sample;
    ++c.next;
  }
  Bytes out;
  PutU16(out, kPacketSamples);
  PutU16(out, c.station_index);
  PutU16(out, c.channel_index);
  PutMicros(out, c.start_micros + static_cast<int64_t>(first) * c.interval_micros);
  PutU16(out, 0);  // packet word
  // This word is 0 for plain samples and 1 for difference-coded ones.
  PutU16(out, options.plain ? 0 : 1);
  // The count covers only the samples actually taken, which can be fewer than samples_per_packet.
  PutU32(out, static_cast<uint32_t>(c.next - first));
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// True while an earlier stretch of the same channel still has samples to
// send: a channel's stretches go out in time order.
bool EarlierStretchPending(const std::vector<ServedChannel>& channels, size_t index) {
  for (size_t i = 0; i < index; ++i) {
    // Stretches are added in time order for each channel, so only earlier indices need checking.
    // This holds back a later stretch until the earlier one is finished.
    if (channels[i].station_index == channels[index].station_index &&
        channels[i].channel_index == channels[index].channel_index && channels[i].next < channels[i].stop)
      return true;
  }
  return false;
}

// Data messages of all channels in turn, one message per channel per round.
bool SendData(int fd, std::vector<ServedChannel>& channels, const XferServeOptions& options) {
  long sent = 0;
  // Round robin: each round gives every ready stretch one message, and the loop ends after a round
  // in which nothing was sent.
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < channels.size(); ++i) {
      ServedChannel& c = channels[i];
      if (c.next >= c.stop || EarlierStretchPending(channels, i)) continue;
      // The test is `sent % N == 0`, so a keep-waiting status also goes before the very first data
      // message. With N = 3 it goes before messages 0, 3, 6, and so on.
      if (options.keepalive_every > 0 && sent % options.keepalive_every == 0 &&
          !SendStatus(fd, kStatusKeepWaiting))
        return false;
      if (!SendMessage(fd, DataMessage(c, options))) return false;
      ++sent;
      more = true;
    }
  }
  return true;
}

void Serve(int fd, const std::vector<ChannelSeries>& series, XferServeOptions& options) {
  const std::optional<std::vector<RequestedStation>> request = ReadRequest(fd);
  if (!request) return;
  if (options.defer_remaining > 0) {
    // `options` is shared by every connection, so this countdown defers exactly the first
    // defer_remaining connections that send a readable request.
    --options.defer_remaining;
    SendStatus(fd, kStatusTryLater);
    return;
  }
  if (options.refuse_code != 0) {
    SendStatus(fd, static_cast<uint32_t>(options.refuse_code));
    return;
  }
  std::vector<ServedChannel> channels;
  // The table is built first, which also fills `channels`. If the table cannot be sent, no data
  // follows.
  if (!SendMessage(fd, StationTable(*request, series, options, &channels))) return;
  if (!SendData(fd, channels, options)) return;
  // The end status is only reached when every data message went out.
  SendStatus(fd, kStatusEnd);
}

// ---- Options -------------------------------------------------------------

bool ReadCount(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The entire text must be a decimal number from 0 to 1000000. The empty-string check comes
  // first, because strtol would accept "" as 0.
  if (*end != '\0' || v < 0 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

int* ValueOption(const std::string& name, XferServeOptions* options) {
  if (name == "--xfer-samples-per-packet") return &options->samples_per_packet;
  if (name == "--xfer-keepalive") return &options->keepalive_every;
  if (name == "--xfer-defer") return &options->defer_remaining;
  if (name == "--xfer-refuse") return &options->refuse_code;
  return nullptr;
}

bool* FlagOption(const std::string& name, XferServeOptions* options) {
  if (name == "--xfer-plain") return &options->plain;
  if (name == "--xfer-16bit") return &options->sixteen_bit;
  if (name == "--xfer-little-endian") return &options->little_endian;
  return nullptr;
}

}  // namespace

bool ParseXferOption(const std::string& argument, XferServeOptions* options) {
  // A value option given without "=" takes whatever the next argument is as its value, whether or
  // not it looks like an option.
  if (!options->pending_option.empty()) {
    int* target = ValueOption(options->pending_option, options);
    // The pending name is cleared before the value is checked, so a bad value is rejected without
    // leaving anything pending.
    options->pending_option.clear();
    return ReadCount(argument, target);
  }
  // Flags must match exactly. "--xfer-plain=1" falls through to the value options and is rejected
  // there.
  if (bool* flag = FlagOption(argument, options)) {
    *flag = true;
    return true;
  }
  const size_t equals = argument.find('=');
  const std::string name = argument.substr(0, equals);
  int* target = ValueOption(name, options);
  if (target == nullptr) return false;
  if (equals == std::string::npos) {
    options->pending_option = name;
    return true;
  }
  return ReadCount(argument.substr(equals + 1), target);
}

void ServeXferClient(int client_fd, const std::vector<ChannelSeries>& series, XferServeOptions& options) {
  // ReadCount accepts 0. With that, DataMessage would never take a sample and SendData would
  // repeat empty messages forever, so the limit is raised to 1.
  if (options.samples_per_packet < 1) options.samples_per_packet = 1;
  Serve(client_fd, series, options);
  // The descriptor is closed however serving ended, including after a deferral, a refusal or a bad
  // request.
  host::CloseSocket(client_fd);
}
