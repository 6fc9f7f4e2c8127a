// Round trip against a real daemon: starts mivo-daemon in stub mode on a free
// loopback port with a temporary session home, then runs the daemon client and
// the page logic (against a minimal document and window) through a conversion
// and a poll. Usage: node test-local-http.mjs; MIVO_DAEMON_BIN names the daemon
// (default ../build/bin/mivo-daemon). Exit status 1 when a check fails.
import { spawn } from "node:child_process";
import { File } from "node:buffer";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { deflateSync } from "node:zlib";
import { LocalHttpMivoBackend } from "./src/local-http-backend.mjs";

const failures = [];
let checks = 0;
function check(ok, what) {
  checks += 1;
  if (!ok) failures.push(what);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer().once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A 2×2 RGBA image: three opaque pixels and a transparent one.
function tinyPng() {
  const header = Buffer.from([0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0]);
  const rows = Buffer.from([0, 213, 95, 57, 255, 246, 199, 94, 255, 0, 255, 255, 255, 255, 0, 0, 0, 0]);
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, pngChunk("IHDR", header), pngChunk("IDAT", deflateSync(rows)), pngChunk("IEND", Buffer.alloc(0))]);
}

async function startDaemon(home) {
  const bin = process.env.MIVO_DAEMON_BIN || fileURLToPath(new URL("../build/bin/mivo-daemon", import.meta.url));
  const port = await freePort();
  const env = { ...process.env, MIVO_GUI_STUB: "1", MIVO_GUI_HTTP_ADDR: `127.0.0.1:${port}`, MIVO_GUI_HOME: home };
  const child = spawn(bin, [], { env, stdio: ["ignore", "ignore", "inherit"] });
  let exited = false;
  child.once("exit", () => (exited = true));
  child.once("error", () => (exited = true));
  const base = `http://127.0.0.1:${port}`;
  for (let waited = 0; waited < 10000 && !exited; waited += 100) {
    const up = await fetch(`${base}/health`).then((r) => r.ok, () => false);
    if (up) return { child, base };
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error(`${bin} did not become healthy on ${base}`);
}

async function checkClient(client, png) {
  const health = await client.health();
  check(health.product === "zorv-mivo" && health.desktop_protocol === 1, "health reply identifies the daemon");
  check((await client.latest()).job === null, "a fresh daemon has no latest job");
  const job = await client.vectorize({ pngBase64: png.toString("base64"), filename: "photo.png" });
  check(typeof job.job_id === "string" && job.job_id !== "", "vectorize gives a job id");
  check(job.filename === "photo.png", "the job keeps the file name");
  check(job.exact_match?.passed === true, "the stub job passes exact-match");
  check(job.artifacts?.svg_data_url?.startsWith("data:image/svg+xml"), "the job carries an SVG data URL");
  check(job.artifacts?.pdf_data_url?.startsWith("data:application/pdf"), "the job carries a PDF data URL");
  check((await client.latest()).job?.job_id === job.job_id, "latest gives the new job");
  check((await client.latest(job.job_id)).job === null, "nothing is newer than the new job");
  await client.heartbeat();
  const missing = await client.request("GET", "/v1/no-such-endpoint").then(() => "", (err) => err.message);
  check(missing !== "", "an unknown endpoint rejects with an error text");
  return job;
}

class MiniFileReader {
  readAsDataURL(blob) {
    blob.arrayBuffer().then(
      (bytes) => {
        this.result = `data:${blob.type};base64,${Buffer.from(bytes).toString("base64")}`;
        this.onload();
      },
      (err) => {
        this.error = err;
        this.onerror();
      },
    );
  }
}

function element(id) {
  const listeners = {};
  return {
    textContent: "", src: "", href: "", download: "", className: "", disabled: false, files: [],
    hidden: id.startsWith("dl-"),
    addEventListener: (type, listener) => (listeners[type] = listener),
    fire: (type, event) => listeners[type]?.(event),
  };
}

// Runs the page module; every window.setTimeout call marks the end of a poll.
async function checkPage(base, token, client, png, shownJob) {
  const ids = ["status", "src-preview", "svg-preview", "match", "dl-svg", "dl-pdf", "drop", "file", "notice"];
  const els = Object.fromEntries(ids.map((id) => [id, element(id)]));
  let armed = null;
  let pollEnded = () => {};
  const pollEnd = () => new Promise((resolve) => (pollEnded = resolve));
  globalThis.window = {
    __ZORV_MIVO__: { apiBase: base, session: token },
    addEventListener() {},
    setTimeout(fn, ms) {
      armed = { fn, ms };
      pollEnded();
    },
  };
  globalThis.document = { getElementById: (id) => els[id] };
  globalThis.FileReader = MiniFileReader;
  const view = () => [els.match.className, els.match.textContent, els["svg-preview"].src, els["dl-svg"].download, els["dl-pdf"].download];
  const poll = async () => {
    const ended = pollEnd();
    armed.fn();
    await ended;
  };

  const firstPoll = pollEnd();
  await import("./src/main.js");
  await firstPoll;
  check(armed.ms === 1000, "the next poll is armed 1000 ms after the first");
  check(els.status.textContent === "", `the status line is empty after start (${els.status.textContent})`);
  check(els["dl-svg"].href === shownJob.artifacts.svg_data_url, "the first poll shows the newest job");
  check(view().join() === ["pass", "exact-match 통과 · 불투명 RGBA 바이트 일치", shownJob.artifacts.svg_data_url, "photo.svg", "photo.pdf"].join(),
    "the shown job's verdict and save names");

  els.file.files = [new File([png], "second.PNG", { type: "image/png" })];
  els.file.fire("change");
  check(els.file.disabled && els.status.textContent === "변환 중…", "a conversion disables the input and says so");
  for (let waited = 0; waited < 10000 && els.file.disabled; waited += 20) await sleep(20);
  check(!els.file.disabled, "the conversion ends");
  check(els.status.textContent === "", `the conversion leaves an empty status line (${els.status.textContent})`);
  check(els["src-preview"].src.startsWith("data:image/png"), "the source pane shows the PNG");
  check(els["svg-preview"].src.startsWith("data:image/svg+xml") && !els["dl-svg"].hidden && !els["dl-pdf"].hidden,
    "the SVG and both save links are shown");
  check(view().slice(3).join() === "second.svg,second.pdf", `save names after the conversion (${view().slice(3)})`);

  const afterConversion = view().join();
  await poll();
  check(view().join() === afterConversion && els.status.textContent === "", "a poll without a newer job changes nothing");

  await client.vectorize({ pngBase64: png.toString("base64"), filename: "third.png" });
  await poll();
  check(view().slice(3).join() === "third.svg,third.pdf", "a poll shows a job submitted by another client");
}

const home = mkdtempSync(join(tmpdir(), "mivo-ui-"));
let daemon = null;
try {
  daemon = await startDaemon(home);
  const token = readFileSync(join(home, "gui-session"), "utf8").trim();
  check(token !== "", "the daemon wrote a session token");
  const client = new LocalHttpMivoBackend({ baseUrl: daemon.base, sessionToken: token });
  const job = await checkClient(client, tinyPng());
  await checkPage(daemon.base, token, client, tinyPng(), job);
} catch (err) {
  check(false, `stopped: ${err?.stack || err}`);
} finally {
  daemon?.child.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
}

for (const failure of failures) console.error(`FAIL ${failure}`);
console.log(`test-local-http: ${checks - failures.length}/${checks} checks passed`);
process.exit(failures.length ? 1 : 0);
