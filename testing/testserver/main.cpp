// selvadur-testserver: a data server for tests, demonstrations and operators
// who want to try the logger without a real station.
//
// Data (one set per run):
//   synthetic, one series per channel and location code:
//     --station ABC --network XX --channels BHZ,BHN --locations 00,   (an
//     empty item, or --locations "", is the blank location code)
//     --rate 100 --start EPOCH --seconds N
//     --signal sine|noise|steps|widths   (widths: runs of differences that
//       need every Steim-2 difference width: 4, 5, 6, 8, 10, 15, 30 bits)
//     --gap-at SECONDS --gap-seconds N   (no samples in that stretch)
//   or records read from miniSEED files: --file F (repeatable; miniSEED 2
//   records of any length, or miniSEED 3 records, which are served as they
//   are and whose samples cannot be written). Records are sent in order of
//   start time.
//   Synthetic series are packed with libmseed into big-endian records:
//     --record-length N (512 by default; 256 to 4096)
//     --encoding steim2|steim1|int16|int32|float32|float64 (default steim2;
//       int16 keeps only samples that fit 16 bits, so use small signals)
//
// Outputs besides serving:
//   --write-mseed FILE    writes the records to FILE and exits.
//   --write-samples DIR   writes, per stream, DIR/STA.LOC.CHAN.txt (LOC empty
//     for the blank code, so "ABC..BHZ.txt") holding the integer samples the
//     records carry. The file is a sequence of segments; a segment is a
//     header line "<epoch of first sample, %.6f> <count>" followed by
//     <count> lines of one decimal sample each. A gap starts a new segment.
//
// Serving (--protocol seedlink|liss|xfer, default seedlink):
//   --port P          listening port (default 18000); 0 picks a free port
//                     and prints "PORT <n>\n" on stdout before serving.
//   --once            serve one connection, then exit. Otherwise SeedLink and
//                     LISS clients are served one after another until the
//                     server is stopped, and xfer clients until one was
//                     served the data (deferred connections do not count).
//   --linger S        after the data, keep the connection open S seconds
//                     (less if the client closes first), then close it.
//   SeedLink: HELLO (two reply lines), STATION sta [net], SELECT
//     [!][LL]CCC[.T] ("--" is the blank location), DATA [seq [begin]],
//     FETCH [seq [begin]], TIME begin [end], END, BYE. STATION, SELECT,
//     DATA, FETCH and TIME are answered OK or ERROR; without a STATION
//     command, DATA, FETCH and TIME start the stream at once. Packets are
//     "SL" + six hex digits of sequence + the record. Only records that
//     overlap [begin, end) go out; after the last, "END" is sent when a
//     window end (or FETCH) was asked for.
//     --seedlink-silent-time: TIME after STATION gets no reply and starts
//     the stream at once, as some servers do.
//     --seedlink-standard: as deployed SeedLink servers: TIME is a
//     station's action command in place of DATA and gets "OK"; a TIME
//     after the station's DATA gets no reply and changes nothing; DATA
//     without a sequence streams only packets that enter the ring later
//     (none of the records held); "END" follows a TIME window.
//     --seedlink-v4: HELLO offers "SLPROTO:4.0 SLPROTO:3.1"; after
//     "SLPROTO 4.0" the session speaks SeedLink 4: USERAGENT, STATION
//     NET_STA, SELECT LOC_B_S_SS ... (wildcards * and ?, "--" or "" for the
//     blank location), DATA [ALL|seq [begin [end]]] (ISO times; DATA alone
//     streams only what enters the ring later: none of the records), END;
//     refusals are "ERROR CODE text". Packets are "SE", the format ('2' or
//     '3'), 'D', the record length (uint32 LE), the sequence (uint64 LE),
//     the station identifier's length (uint8) and text "NET_STA", then the
//     record; after a window's end "END", then the connection closes.
//     --seedlink-v4-info: an INFO packet (format 'J', subformat 'I')
//     after every data packet.
//     --hello-organisation TEXT: second line of the HELLO reply.
//     --error-on CMD: answer ERROR to that command (repeatable).
//     --late-error-on CMD: answer ERROR to that command only once the
//     client has sent its next one, as a late refusal (repeatable).
//   LISS: the bare records, from the moment a client connects.
//   xfer: arguments this program does not know go to the xfer side.
//
// Faults (SeedLink and LISS):
//   --close-mid-unit N  after N whole units send half of the next, close.
//   --stall-after N     after N units send nothing more, keep the socket
//                       open until the client closes.
//   --slow MS           pause between units.
//   --pace F            send each unit when its last sample would have been
//                       recorded, the data's clock running F times faster
//                       than real time from the first unit on (1: real
//                       time; benchmarks of loggers that keep up).
//
// INFO packets (SeedLink): --info-every N sends an INFO packet ("SLINFO  "
// and a record) after every N data packets; in live mode an "INFO"
// command is answered with one.
//
// Live data (SeedLink and LISS): --live serves records made as the data's
// clock passes their end, without end: the clock reads --start at the
// wall-clock time --live-origin EPOCH (default: when the server started)
// and runs --pace times faster than real time. Records hold --chunk-samples
// samples (default 100) per stream; a SeedLink TIME begin is served from the
// past first, DATA from now. A restarted server given the same --start and
// origin serves the same data.
//   --live-faults close,reset,stall   faults of live connections, in turn:
//     close the connection, reset it, or stop sending and wait for the
//     client to leave; each after a random number of units between 1 and
//     twice --fault-after N, until --fault-count N faults were made
//     (--fault-seed S chooses the moments); with --fault-at-once the first
//     fault comes before the first unit.
//
// Measurement (SeedLink and LISS):
//   --sent-log FILE     when a unit has gone out whole (the last byte handed
//                       to the socket), appends "<first 8 bytes of the
//                       unit> <CLOCK_MONOTONIC nanoseconds>\n" to FILE. For
//                       SeedLink the 8 bytes are "SL" and the sequence
//                       number. The connection then sends each unit at
//                       once (TCP_NODELAY), so that it leaves when noted.
//                       bench/latency.sh matches these lines with the
//                       logger's own (build option SELVADUR_LATENCY_PROBE).
//
// Exit status: 0 after serving or writing, 2 for bad arguments or data,
// 1 when the port cannot be opened.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/testserver/connection.h"
#include "testing/testserver/host.h"
#include "testing/testserver/liss_serve.h"
#include "testing/testserver/live.h"
#include "testing/testserver/options.h"
#include "testing/testserver/records.h"
#include "testing/testserver/seedlink_serve.h"
#include "testing/testserver/signals.h"
#include "testing/testserver/xfer_serve.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoPort = 1;
constexpr int kExitBadInput = 2;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "selvadur-testserver: %s\n", message.c_str());
  return status;
}

// Builds both views of the data: the records and the samples in them.
bool LoadData(const ServerOptions& options, std::vector<PackedRecord>* records, std::vector<ChannelSeries>* series,
              std::string* error) {
  if (options.files.empty()) {
    *series = BuildSeries(options);
    return PackSeries(*series, options.pack, records, error);
  }
  if (!ReadRecordFiles(options.files, records, error)) return false;
  const bool version3 =
      std::any_of(records->begin(), records->end(), [](const PackedRecord& r) { return r.format_version == 3; });
  // libmseed 2 cannot unpack miniSEED 3: those records are only served.
  if (version3 && (!options.write_samples_dir.empty() || options.protocol == Protocol::kXfer)) {
    *error = "miniSEED 3 records can only be served over SeedLink or LISS";
    return false;
  }
  return version3 || UnpackSeries(*records, series, error);
}

int Serve(ServerOptions& options, const std::vector<PackedRecord>& records, const std::vector<ChannelSeries>& series) {
  if (!host::Startup()) return Fail(kExitNoPort, "sockets cannot be used");
  int port = 0;
  int listen_fd = ListenTcp(options.port, &port);
  if (listen_fd < 0) return Fail(kExitNoPort, "cannot listen on port " + std::to_string(options.port));
  // Also for a given port: a test that restarts the server on its port
  // reads the line to know it listens again.
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  for (;;) {
    int fd = AcceptClient(listen_fd);
    if (fd < 0) return Fail(kExitNoPort, "accept failed");
    switch (options.protocol) {
      case Protocol::kSeedLink:
        ServeSeedLinkClient(fd, records, options);
        break;
      case Protocol::kLiss:
        ServeLissClient(fd, records, options);
        break;
      case Protocol::kXfer: {
        // A connection answered "try again later" has not served the data.
        const bool deferred = options.xfer.defer_remaining > 0;
        ServeXferClient(fd, series, options.xfer);
        if (!deferred) return kExitOk;
        break;
      }
    }
    if (options.once) return kExitOk;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) return Fail(kExitBadInput, error);
  if (options.live && options.live_origin == 0.0) options.live_origin = WallClockNow();
  std::vector<PackedRecord> records;
  std::vector<ChannelSeries> series;
  if (!LoadData(options, &records, &series, &error)) return Fail(kExitBadInput, error);
  if (!options.write_samples_dir.empty() && !WriteSampleFiles(options.write_samples_dir, series, &error))
    return Fail(kExitBadInput, error);
  if (!options.write_mseed_file.empty()) {
    if (!WriteMseedFile(options.write_mseed_file, records, &error)) return Fail(kExitBadInput, error);
    return kExitOk;
  }
  return Serve(options, records, series);
}
