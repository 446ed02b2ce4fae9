// The page's script (bundled with seisplotjs by browser.mjs): the record
// lines of records.mjs, fetched from the service's origin, then "#name status"
// lines for the requests a page sends that need CORS beyond a plain GET:
// a POST with a header of its own (the browser asks first with OPTIONS), a
// HEAD, and a refused query whose FDSN error the page must be able to read.
import * as sp from "seisplotjs";
import { recordLines } from "./records.mjs";

window.fetchRecords = async (port, net, sta, loc, cha, start, end) => {
  const lines = await recordLines(sp, port, net, sta, loc, cha, start, end);
  const base = `http://127.0.0.1:${port}/fdsnws/dataselect/1/`;
  const post = await fetch(base + "query", {
    method: "POST",
    headers: { "X-Trace": "page" },
    body: `${net} ${sta} ${loc} ${cha} ${start} ${end}\n`,
  });
  lines.push(`#post ${post.status} ${(await post.arrayBuffer()).byteLength}`);
  const head = await fetch(base + "version", { method: "HEAD" });
  lines.push(`#head ${head.status}`);
  const error = await fetch(base + "query?sta=ABC");
  lines.push(`#error ${error.status} ${(await error.text()).split("\n")[0]}`);
  return lines.join("\n");
};
