// What both seisplotjs clients (fetch.mjs under Node, page_client.mjs in
// Chromium) do and print: seisplotjs forms its own fdsnws-dataselect query,
// fetches it and parses the miniSEED with its own parser. One line per
// record:
//   NET.STA.LOC.CHAN START_MICROSECONDS SAMPLE_RATE VALUE...
// (the start from the record's time fields and blockette 1001, to the
// microsecond).

function micros(btime) {
  const ms =
    Date.UTC(btime.year, 0, 1) +
    (btime.jday - 1) * 86400000 +
    ((btime.hour * 60 + btime.min) * 60 + btime.sec) * 1000 +
    Math.floor(btime.tenthMilli / 10);
  return ms * 1000 + (btime.tenthMilli % 10) * 100 + btime.microsecond;
}

// `sp` is the seisplotjs module as the caller loaded it.
export async function recordLines(sp, port, net, sta, loc, cha, start, end) {
  const query = new sp.fdsndataselect.DataSelectQuery("127.0.0.1")
    .protocol("http:")
    .port(Number(port))
    .nodata(404)
    .networkCode(net)
    .stationCode(sta)
    .locationCode(loc)
    .channelCode(cha)
    .startTime(start)
    .endTime(end);
  const lines = [];
  for (const record of await query.queryDataRecords()) {
    const h = record.header;
    lines.push(`${record.codes()} ${micros(h.startBTime)} ${h.sampleRate} ${Array.from(record.decompress()).join(" ")}`);
  }
  return lines;
}
