#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Records and xfer messages come from the test data server, so the seeds are
what a real exchange carries; a few hand-written seeds cover the texts.
  fuzz/make_corpus.py [TESTSERVER]   (default build/selvadur-testserver)
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "selvadur-testserver")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
RECORD = 512
START = 1700000000  # 2023-11-14 22:13:20 UTC


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def records(*options):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "r.mseed")
        subprocess.run([SERVER, *options, "--write-mseed", path], check=True)
        data = open(path, "rb").read()
    return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]


def sl_packet(sequence, record):
    return b"SL%06X" % sequence + record


# ---- miniSEED records, SeedLink packets and LISS units ---------------------
# The miniSEED target's station ANMO, channel BHZ, location 00: every record
# reaches the decoder. Byte 0: bit 0 SeedLink framing, bit 1 codes forced.
mseed = {}
for signal in ("widths", "sine", "steps", "noise"):
    mseed[signal] = records("--station", "ANMO", "--network", "IU", "--channels", "BHZ", "--locations", "00",
                            "--rate", "40", "--start", str(START), "--seconds", "30", "--signal", signal)
for signal, recs in mseed.items():
    write("miniseed_fuzz", "liss-" + signal, b"\x00" + recs[0])
    write("miniseed_fuzz", "seed-" + signal, b"\x01" + sl_packet(1, recs[0]))
write("miniseed_fuzz", "liss-last-partial", b"\x00" + mseed["widths"][-1])
write("miniseed_fuzz", "short-unit", b"\x06" + mseed["sine"][0][:100])

# ---- SeedLink dialogue and stream -------------------------------------------
# Byte 0: bits 0-1 channels, bit 2 window begin, bit 3 window end, bit 4 LISS.
hello = b"SeedLink v3.1 (2020.075) :: SLPROTO:3.1 CAP EXTREPLY\r\nTest server\r\n"
ok = b"OK\r\n"
packets = b"".join(sl_packet(i + 1, r) for i, r in enumerate(mseed["sine"][:3]))
write("seedlink_reply_fuzz", "one-channel", b"\x01" + hello + ok * 3 + packets)
write("seedlink_reply_fuzz", "two-channels-window", b"\x0e" + hello + ok * 7 + packets + b"END")
write("seedlink_reply_fuzz", "silent-time", b"\x05" + hello + ok * 3 + packets)
write("seedlink_reply_fuzz", "error-to-select", b"\x01" + hello + ok + b"ERROR\r\n")
write("seedlink_reply_fuzz", "late-reply", b"\x01" + hello + ok * 2 + sl_packet(1, mseed["steps"][0]) + ok
      + sl_packet(2, mseed["steps"][1]))
write("seedlink_reply_fuzz", "liss", b"\x10" + b"".join(mseed["widths"][:2]) + mseed["widths"][2][:200])


# ---- xfer messages -----------------------------------------------------------
def request(station, channels, begin, end):
    body = struct.pack(">HIHIIIH", 1, 2, 260, 16384, 16384, 4242, 1)
    body += struct.pack(">HHHH", 1, 1, 1, 1)
    body += station.encode().ljust(8, b"\0") + struct.pack(">H", len(channels))
    for channel in channels:
        body += channel.encode().ljust(8, b"\0") + struct.pack(">iIiI", begin, 0, end, 0)
    return struct.pack(">I", len(body)) + body


def xfer_stream(*options):
    """Everything the xfer test server sends for one request."""
    server = subprocess.Popen([SERVER, "--protocol", "xfer", "--port", "0", "--station", "ABC", "--channels",
                               "BHZ,BHN", "--rate", "20", "--start", str(START), "--seconds", "10", *options],
                              stdout=subprocess.PIPE)
    port = int(server.stdout.readline().split()[1])
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request("ABC", ["BHZ", "BHN"], START, START + 10))
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    server.wait()
    return data


def messages(stream):
    out, at = [], 0
    while at + 4 <= len(stream):
        (length,) = struct.unpack(">I", stream[at:at + 4])
        out.append(stream[at + 4:at + 4 + length])
        at += 4 + length
    return out


compressed = xfer_stream("--xfer-samples-per-packet", "8")
plain = xfer_stream("--xfer-plain", "--xfer-samples-per-packet", "8")
sixteen = xfer_stream("--xfer-16bit", "--xfer-little-endian", "--xfer-plain", "--xfer-keepalive", "2")
capacity = struct.pack(">H", 4096)
write("xfer_framing_fuzz", "compressed", capacity + compressed[:2000])
write("xfer_framing_fuzz", "keepalive", capacity + sixteen[:2000])
write("xfer_framing_fuzz", "end-status", capacity + compressed[-200:])
write("xfer_framing_fuzz", "too-long", struct.pack(">H", 16) + compressed[:400])
for name, stream in (("compressed", compressed), ("plain", plain), ("sixteen", sixteen)):
    bodies = messages(stream)
    write("xfer_station_table_fuzz", name, bodies[0])
    data = [b for b in bodies[1:] if len(b) > 4]
    write("xfer_packet_fuzz", name, data[0])
    write("xfer_packet_fuzz", name + "-second-channel", data[1])

# ---- miniSEED 3: the first record of each test vector, flag byte 0 (the
# record's own CRC), without the "MS" and version byte the target writes.
VECTORS = os.path.join(ROOT, "decode", "testdata", "mseed3")
for stem in ("steim2_100sps", "steim1_20sps", "int32_1sps", "float32_40sps", "slow_0p1", "longcodes"):
    with open(os.path.join(VECTORS, stem + ".mseed"), "rb") as f:
        head = f.read(4096)
    identifier, extra, data = head[33], struct.unpack_from("<H", head, 34)[0], struct.unpack_from("<I", head, 36)[0]
    write("miniseed3_fuzz", stem, b"\x00" + head[3:40 + identifier + extra + data])

# ---- SeedLink 4: an opening and a stream of miniSEED 3 records with an INFO
# packet between them, and a refused opening.
with open(os.path.join(VECTORS, "steim2_100sps.mseed"), "rb") as f:
    head = f.read(4096)
record3 = head[:40 + head[33] + struct.unpack_from("<H", head, 34)[0] + struct.unpack_from("<I", head, 36)[0]]


def v4_packet(fmt, subformat, sequence, payload, station=b"IU_ANMO"):
    return b"SE" + fmt + subformat + struct.pack("<IQB", len(payload), sequence, len(station)) + station + payload


v4_hello = b"SeedLink v4.0 (peer) :: SLPROTO:4.0 SLPROTO:3.1\r\npeer\r\n"
v4_stream = (v4_packet(b"3", b"D", 1, record3) + v4_packet(b"J", b"I", 2, b'{"a":1}', b"") +
             v4_packet(b"3", b"D", 3, record3) + b"END")
write("seedlink4_fuzz", "v4-window", bytes([1 | 4 | 8]) + v4_hello + b"OK\r\n" * 5 + v4_stream)
write("seedlink4_fuzz", "auto-refused",
      bytes([16 | 1]) + v4_hello + b"OK\r\n" * 3 + b"ERROR ARGUMENTS empty SELECT is not allowed in v4\r\n")

# ---- texts ------------------------------------------------------------------
ini = (b"[GROUP3]\r\nSTATION=ABC\r\nSRV_TYPE=seed\r\nPORT=18000\r\nLCODE=00,??\r\nCHAN=BHZ,BHN\r\n"
       b"BHZ=1166091330\r\n[SYSTEM]\nLCODE=00,01\n[DATABASE]\nODBC=kovra\nUSER=kovra\n")
write("ini_fuzz", "group", b"GROUP3STATION\n" + ini)
write("ini_fuzz", "port", b"GROUP3PORT\n" + ini)
write("ini_fuzz", "odd", b"GROUP1STATION\n[ GROUP1 ]\n STATION = x ; comment\n[GROUP1\nSTATION\n=\n")
for name, text in (("window", "2023,11,14,22,13,20"), ("epoch", "1970,01,01,00,00,00"),
                   ("rollover", "2038,01,19,03,14,08"), ("out-of-range", "9999,99,99,99,99,99"),
                   ("negative", "-1,-1,-1,-1,-1,-1"), ("short", "2023,11")):
    write("time_text_fuzz", name, text.encode())
# The web service's requests: the first byte chooses the service (0
# dataselect, 1 availability query, 2 extent) and, with bit 4, a POST body.
for name, service, text in (
        ("get_dataselect", 0, b"net=XX&sta=ABC&loc=--&cha=BH?&start=2023-11-14T22:13:45.505"
                              b"&end=2023-11-14T22:15:50Z&nodata=404"),
        ("post_dataselect", 4, b"quality=D\nnodata=404\nXX ABC 00 BHZ 2023-11-14T22:00:00 2023-11-14T23:00:00\n"
                               b"XX * -- BH* 2023-11-14 2023-11-15\n"),
        ("get_availability", 1, b"sta=A*C,DEF&merge=samplerate,overlap&mergegaps=1.5&format=geocsv&limit=10"
                                b"&includerestricted=true"),
        ("get_extent", 2, b"starttime=2023-11-14&endtime=2023-11-15T00:00:00.000001&format=json"
                          b"&orderby=nslc_time_quality_samplerate")):
    write("fdsn_request_fuzz", name, bytes([service]) + text)
# Whole requests to the service (first byte 8): METHOD, TARGET, header
# lines, an empty line, the body.
for name, text in (
        ("whole_root", b"GET\n/\n\n"),
        ("whole_options_server", b"OPTIONS\n*\n\n"),
        ("whole_preflight", b"OPTIONS\n/fdsnws/dataselect/1/query\nOrigin: http://127.0.0.1:1\n"
                            b"Access-Control-Request-Method: POST\nAccess-Control-Request-Headers: x-trace\n\n"),
        ("whole_head_query", b"HEAD\n/fdsnws/dataselect/1/query?net=XX&sta=ABC&start=2023-11-14&end=2023-11-15\n\n"),
        ("whole_nul", b"GET\n/fdsnws/availability/1/extent?sta=ABC%00XYZ&&orderby=timespancount\n\n"),
        ("whole_post", b"POST\n/fdsnws/dataselect/1/query\nContent-Type: text/plain\n\n"
                       b"minimumlength=1\nXX ABC 00 BHZ 2023-11-14T22:00:00 2023-11-14T23:00:00\n"),
        ("whole_expect", b"POST\n/fdsnws/dataselect/1/query\nExpect: 100-continue\nContent-Length: 2000000000\n\n"),
        ("whole_chunked", b"POST\n/fdsnws/availability/1/query\nTransfer-Encoding: chunked\n\n"
                          b"5\r\nsta=A\r\n0\r\n\r\n")):
    write("fdsn_request_fuzz", name, bytes([8]) + text)
