// seisplotjs in a page of real headless Chromium (Debian's, driven by
// puppeteer-core; no browser is downloaded): the page comes from an origin
// of its own (another port), so every request to the service is
// cross-origin and passes only with the service's CORS answers. Prints the
// page's lines (page_client.mjs). Exit status 0, or 1 with the error on
// standard error.
//   node browser.mjs PORT NET STA LOC CHA START END
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import puppeteer from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));
const [port, net, sta, loc, cha, start, end] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), "selvadur-chromium-"));
let browser;
let server;
let status = 0;
try {
  const bundle = await esbuild.build({
    entryPoints: [join(here, "page_client.mjs")],
    bundle: true,
    format: "esm",
    write: false,
    logLevel: "error",
  });
  const script = bundle.outputFiles[0].text;
  server = createServer((request, response) => {
    if (request.url === "/client.js") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(script);
    } else {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end('<!DOCTYPE html><html><head><script type="module" src="/client.js"></script></head><body></body></html>');
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage();
  page.on("console", (message) => process.stderr.write(`page: ${message.text()}\n`));
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
  await page.waitForFunction(() => typeof window.fetchRecords === "function", { timeout: 20000 });
  const lines = await page.evaluate(
    (...values) => window.fetchRecords(...values), port, net, sta, loc, cha, start, end);
  process.stdout.write(lines + "\n");
} catch (error) {
  process.stderr.write(`browser: ${error}\n`);
  status = 1;
} finally {
  if (browser) await browser.close();
  if (server) server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
