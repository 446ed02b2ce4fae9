// An independent client for the tests of selvadur-fdsnws: seisplotjs under
// Node, printing a line per record (records.mjs). Exit status 0, or 1 with
// the error on standard error.
//   node fetch.mjs PORT NET STA LOC CHA START END

// The package's Node entry still defines its display elements, which extend
// browser classes Node lacks. Empty stand-ins let the module load; the
// query, the fetch and the miniSEED parser run as they are.
class BrowserOnly {}
for (const name of ["HTMLElement", "HTMLDivElement", "HTMLInputElement", "HTMLSelectElement", "HTMLButtonElement",
                    "HTMLCanvasElement", "HTMLTableElement", "HTMLSpanElement", "HTMLLabelElement",
                    "HTMLTextAreaElement", "HTMLOptionElement", "HTMLAnchorElement", "HTMLImageElement", "SVGElement",
                    "Element", "Node"]) {
  globalThis[name] ??= BrowserOnly;
}
globalThis.customElements ??= { define() {}, get() { return undefined; } };
// The library logs each fetch with console.log: kept off the record lines.
console.log = (...parts) => process.stderr.write(parts.join(" ") + "\n");
const sp = await import("seisplotjs");
// Node's own fetch (the library looks for a browser window's by default),
// without the library's referrer "seisplotjs", which Node's fetch refuses as
// not a URL (a browser ignores it).
sp.util.setDefaultFetch((url, init) => {
  const { referrer, ...rest } = init ?? {};
  return globalThis.fetch(url, rest);
});

const { recordLines } = await import("./records.mjs");
const [port, net, sta, loc, cha, start, end] = process.argv.slice(2);
try {
  const lines = await recordLines(sp, port, net, sta, loc, cha, start, end);
  // Ended once the lines are written (a pipe is written to asynchronously):
  // the library's time-out timer would keep Node running for its 30 s.
  process.stdout.write(lines.join("\n") + (lines.length ? "\n" : ""), () => process.exit(0));
} catch (error) {
  process.stderr.write(`seisplotjs: ${error}\n`);
  process.exit(1);
}
