/*
 * Makes live data on demand and serves it on one connection. The data's clock maps wall time onto
 * data time through --start, --live-origin and --pace. Each stream is cut into chunks of
 * --chunk-samples samples, and LiveChunkRecords rebuilds any chunk from the signal by its absolute
 * sample indices. ServeLive reads the client's commands until the current chunk's end has passed,
 * then packs the chunk, sends its wanted records and moves to the next chunk. LiveFaults decides
 * for each connection whether, and after how many units, it is cut.
 */
#include "testing/testserver/live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "testing/testserver/connection.h"
#include "testing/testserver/host.h"
#include "testing/testserver/signals.h"

namespace {

constexpr char kInfoHeader[] = "SLINFO  ";
constexpr int64_t kSequenceModulus = 0x1000000;  // six hex digits
constexpr double kMillisecondsPerSecond = 1000.0;
// The longest the server looks away from a waiting client.
constexpr double kWatchSliceMs = 50.0;
// One receive takes at most this many bytes; longer command text arrives over several reads and is
// joined in `commands`.
constexpr size_t kReadBytes = 256;

// A small fixed generator, so a seed gives the same faults everywhere.
uint64_t NextRandom(uint64_t* state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  // One linear congruential step; the upper 31 bits are returned because the low bits of such a
  // generator repeat with short periods.
  return *state >> 33;
}

}  // namespace

double WallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double LiveDataNow(const ServerOptions& options) {
  // A pace of 0 (off) runs the clock at real time.
  const double pace = options.pace > 0.0 ? options.pace : 1.0;
  // With pace 10, three wall seconds after the origin the clock reads start + 30.
  return options.start + (WallClockNow() - options.live_origin) * pace;
}

int64_t LiveChunkAt(const ServerOptions& options, double time) {
  // Times at or before --start give chunk 0, never a negative chunk.
  if (time <= options.start) return 0;
  const double sample = (time - options.start) * options.sample_rate;
  // At 100 Hz and 100 samples per chunk, start + 2.5 s is sample 250, which floors to chunk 2.
  return static_cast<int64_t>(std::floor(sample / options.chunk_samples));
}

double LiveChunkEnd(const ServerOptions& options, int64_t chunk) {
  // Chunk 2 at 100 Hz and 100 samples ends at start + 3 s, the time of sample 300, one period
  // after its last sample.
  return options.start + static_cast<double>((chunk + 1) * options.chunk_samples) / options.sample_rate;
}

bool LiveChunkRecords(const ServerOptions& options, int64_t chunk, std::vector<PackedRecord>* records,
                      std::string* error) {
  const int64_t first = chunk * options.chunk_samples;
  std::vector<ChannelSeries> series;
  // Counts streams in the same channel-outer, location-inner order as the records, and goes to
  // SignalSample with the absolute index i, so a sample does not depend on which connection asked
  // for it.
  int stream = 0;
  for (const std::string& channel : options.channels) {
    for (const std::string& location : options.locations) {
      ChannelSeries s;
      s.network = options.network;
      s.station = options.station;
      s.location = location;
      s.channel = channel;
      s.sample_rate = options.sample_rate;
      s.start_time = options.start + static_cast<double>(first) / options.sample_rate;
      for (int64_t i = first; i < first + options.chunk_samples; ++i)
        s.samples.push_back(SignalSample(options.signal, stream, i, options.sample_rate));
      series.push_back(std::move(s));
      ++stream;
    }
  }
  // Emptied first so that no record of the previous chunk stays in the vector.
  records->clear();
  return PackSeries(series, options.pack, records, error);
}

LiveFaults::LiveFaults(const ServerOptions& options) : options_(options), state_(options.fault_seed) {}

LiveFault LiveFaults::Next(int64_t* after_units) {
  *after_units = -1;
  // Only the very first fault of this LiveFaults can come at once.
  const bool at_once = options_.fault_at_once && made_ == 0;
  // Without kinds, once --fault-count is reached, or with --fault-after 0 and no pending at-once
  // fault, there is no fault and after_units stays -1. Otherwise, with --fault-after 5, the draw
  // modulo 10 plus 1 gives 1 to 10 units.
  if (options_.live_faults.empty() || made_ >= options_.fault_count || (options_.fault_after <= 0 && !at_once))
    return LiveFault::kNone;
  *after_units =
      at_once ? 0 : 1 + static_cast<int64_t>(NextRandom(&state_) % static_cast<uint64_t>(2 * options_.fault_after));
  // The kinds are used in turn: with close,reset the fourth fault (made_ 3) is reset.
  const LiveFault fault = options_.live_faults[static_cast<size_t>(made_) % options_.live_faults.size()];
  ++made_;
  return fault;
}

std::string SeedLinkInfoPacket(const PackedRecord& record) {
  // The header is eight characters, "SLINFO" and two spaces, directly followed by the record's
  // bytes.
  return std::string(kInfoHeader) + std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

namespace {

// Ends the connection on `fd` by `fault`.
void PlayFault(int fd, LiveFault fault) {
  // Close ends the connection with no linger, reset aborts it, and stall sends nothing more and
  // closes the socket only once the client has left.
  switch (fault) {
    case LiveFault::kClose:
      FinishClient(fd, 0.0);
      return;
    case LiveFault::kReset:
      host::ResetAndClose(fd);
      return;
    case LiveFault::kStall:
      WaitForClientClose(fd);
      host::CloseSocket(fd);
      return;
    case LiveFault::kNone:
      return;
  }
}

}  // namespace

void ServeLive(int fd, const ServerOptions& options, double begin, bool seedlink, LiveSelection wanted,
               const void* context, LiveFaults& faults) {
  const double pace = options.pace > 0.0 ? options.pace : 1.0;
  int64_t fault_after = -1;
  // Drawn once per connection, so each connection gets its own fault moment.
  const LiveFault fault = faults.Next(&fault_after);
  // A finite begin in the past starts at an old chunk; its end has already passed, so past chunks
  // go out back to back until the clock catches up.
  int64_t chunk = LiveChunkAt(options, std::isfinite(begin) ? begin : LiveDataNow(options));
  const int64_t streams = static_cast<int64_t>(options.channels.size() * options.locations.size());
  int64_t sent = 0;
  // An at-once fault ends the connection before any unit is sent.
  if (fault != LiveFault::kNone && fault_after == 0) {
    PlayFault(fd, fault);
    return;
  }
  std::string commands;
  std::vector<PackedRecord> records;
  std::string error;
  for (;;) {
    // Until the chunk's last sample is in the past, watch the client: it
    // may leave or ask for INFO.
    for (;;) {
      // Data seconds left divided by pace give wall seconds: with 0.5 data seconds left at pace
      // 10, the wait is 0.05 s.
      const double wait_seconds = (LiveChunkEnd(options, chunk) - LiveDataNow(options)) / pace;
      if (wait_seconds <= 0.0) break;
      // The extra millisecond keeps the loop from waking just before the end; the 50 ms cap keeps
      // reads of the client frequent (0.05 s gives 51, capped to 50).
      const int wait_ms = static_cast<int>(std::min(wait_seconds * kMillisecondsPerSecond + 1.0, kWatchSliceMs));
      // When the wait gives zero or less, the loop recomputes the wait from the clock.
      if (host::WaitReadable(fd, wait_ms) <= 0) continue;
      char chunk_bytes[kReadBytes];
      const long n = host::ReceiveSome(fd, chunk_bytes, sizeof chunk_bytes);
      // A client that closed, or a failed receive, ends serving.
      if (n <= 0) {
        host::CloseSocket(fd);
        return;
      }
      commands.append(chunk_bytes, static_cast<size_t>(n));
      // Each newline ends one command; a partial line stays in `commands` for the next read.
      for (size_t end = commands.find('\n'); end != std::string::npos; end = commands.find('\n')) {
        // Only the first four characters are checked; every other command is dropped.
        const bool info = commands.compare(0, 4, "INFO") == 0;
        commands.erase(0, end + 1);
        // Answered only for SeedLink and only after a chunk has been packed, with that chunk's
        // first record; an INFO before the first chunk gets nothing.
        if (info && seedlink && !records.empty() && !SendText(fd, SeedLinkInfoPacket(records.front()))) {
          host::CloseSocket(fd);
          return;
        }
      }
    }
    // A packing failure closes the connection; `error` is not reported.
    if (!LiveChunkRecords(options, chunk, &records, &error)) {
      host::CloseSocket(fd);
      return;
    }
    for (size_t i = 0; i < records.size(); ++i) {
      // A skipped record still takes its index i, so sequence numbers leave gaps where records are
      // unwanted.
      if (!wanted(records[i], context)) continue;
      std::string unit(reinterpret_cast<const char*>(records[i].bytes.data()), records[i].bytes.size());
      if (seedlink) {
        char header[sizeof "SL000000"];
        // With 2 streams, chunk 5 and record 1, the sequence is 11, sent as "SL00000B"; it wraps
        // at six hex digits.
        const int64_t sequence = (chunk * streams + static_cast<int64_t>(i)) % kSequenceModulus;
        std::snprintf(header, sizeof header, "SL%06X", static_cast<unsigned>(sequence));
        unit = header + unit;
      }
      if (!SendText(fd, unit)) {
        host::CloseSocket(fd);
        return;
      }
      ++sent;
      // Every info_every-th sent unit is followed by an INFO packet carrying the record just sent.
      if (seedlink && options.info_every > 0 && sent % options.info_every == 0 &&
          !SendText(fd, SeedLinkInfoPacket(records[i]))) {
        host::CloseSocket(fd);
        return;
      }
      // `sent` counts across chunks, so the fault comes after fault_after units of the whole
      // connection.
      if (fault != LiveFault::kNone && sent >= fault_after) {
        PlayFault(fd, fault);
        return;
      }
    }
    // The loop ends only through a return: a client that leaves, a failed send or packing, or a
    // fault.
    ++chunk;
  }
}
