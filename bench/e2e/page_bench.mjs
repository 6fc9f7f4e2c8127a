// What the page and its transport add to a conversion: zorv-mivo offscreen
// with the real daemon (default engine) on 127.0.0.1:9860, timing a file pick
// until the SVG image has loaded in the page, beside the same conversion sent
// straight to the daemon. Prints medians and the ratio page/daemon.
//   node bench/e2e/page_bench.mjs [build-dir] [runs]     (default: build, 7)
// Needs port 9860 free (waits for it). Not run by CTest.
//
// Columns (medians, ms):
//   engine      the daemon's stages in-process: conversion + verification + PDF
//               (from mivo-bench-convert, when built)
//   daemon      POST /v1/vectorize from node's fetch, whole reply read: the
//               daemon's own work for one conversion (it reports no timing itself)
//   daemon_br   the same request asking for the encodings the web view asks
//               for (gzip, deflate, br), so the reply is compressed as the page gets it
//   page        in the page: the file input's change event → the SVG image's load
//   pick        in the page: just before DOM.setFileInputFiles → the SVG image's load
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { flatDrawing, pickFile, startApp, startDaemon, vectorizeDirect } from '../../tests/integration/e2e/harness.mjs';
import { stop } from '../../tests/support/index.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 7);
const SIZES = [256, 1024];
const GOAL = 1.25; // the page may add at most 25% over the daemon at 1024×1024
const WEB_VIEW_ENCODINGS = { 'Accept-Encoding': 'gzip, deflate, br' };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function daemonMs(token, png, name, headers) {
  const start = performance.now();
  await vectorizeDirect(token, png, name, headers);
  return performance.now() - start;
}

// Arms the page's timers, picks the file and waits for the SVG image's load:
// gives [change → load, pick → load] in page milliseconds.
async function pageMs(page, file) {
  await page.evaluate(`(() => {
    const svg = document.getElementById('svg-preview');
    window.__bench = new Promise((resolve) => {
      let changedAt;
      document.addEventListener('change', () => (changedAt = performance.now()), { capture: true, once: true });
      svg.addEventListener('load', () => resolve([changedAt, performance.now()]), { once: true });
    });
    window.__pickedAt = performance.now();
  })()`);
  await pickFile(page, file);
  const [changedAt, loadedAt] = await page.evaluate('window.__bench');
  const pickedAt = await page.evaluate('window.__pickedAt');
  // The conversion is over (input enabled again) before the next pick.
  await page.waitFor(`!document.getElementById('file').disabled`, { intervalMs: 10 });
  return [loadedAt - changedAt, loadedAt - pickedAt];
}

async function engineMs(pngPath) {
  const helper = path.join(build, 'bin', 'mivo-bench-convert');
  if (!existsSync(helper)) return null;
  const { stdout } = await promisify(execFile)(helper, ['ours', pngPath, `${pngPath}.svg`]);
  const [conversion, verification, pdf] = stdout.trim().split(/\s+/).map(Number);
  return { conversion, verification, pdf, total: conversion + verification + pdf };
}

// Run i's picture differs from the others only in its background colour, so
// every run makes a new job and a new SVG for the page to load.
async function measure(page, token, home, size) {
  const times = { daemon: [], daemonBr: [], page: [], pick: [] };
  let firstFile;
  // Run 0 warms both sides up and is not counted.
  for (let i = 0; i <= runs; i++) {
    const file = path.join(home, `bench-${size}-${i}.png`);
    const png = flatDrawing(size, size, i);
    await writeFile(file, png);
    if (i === 1) firstFile = file;
    const name = path.basename(file);
    const direct = await daemonMs(token, png, name, {});
    const directBr = await daemonMs(token, png, name, WEB_VIEW_ENCODINGS);
    const [change, pick] = await pageMs(page, file);
    if (i === 0) continue;
    times.daemon.push(direct);
    times.daemonBr.push(directBr);
    times.page.push(change);
    times.pick.push(pick);
  }
  const bytes = (await readFile(firstFile)).length;
  return {
    image: `${size}x${size}`,
    bytes,
    engine: await engineMs(firstFile),
    ...Object.fromEntries(Object.entries(times).map(([key, values]) => [key, median(values)])),
  };
}

function printTable(rows) {
  const fixed = (v) => (v == null ? '-' : v.toFixed(1));
  const columns = [
    ['image', (r) => r.image],
    ['png_bytes', (r) => String(r.bytes)],
    ['engine (conv+verify+pdf)', (r) =>
      r.engine ? `${fixed(r.engine.total)} (${fixed(r.engine.conversion)}+${fixed(r.engine.verification)}+${fixed(r.engine.pdf)})` : '-'],
    ['daemon', (r) => fixed(r.daemon)],
    ['daemon_br', (r) => fixed(r.daemonBr)],
    ['page', (r) => fixed(r.page)],
    ['pick', (r) => fixed(r.pick)],
    ['page/daemon', (r) => (r.page / r.daemon).toFixed(2)],
    ['page/daemon_br', (r) => (r.page / r.daemonBr).toFixed(2)],
  ];
  const cells = [columns.map(([title]) => title), ...rows.map((r) => columns.map(([, cell]) => cell(r)))];
  const widths = columns.map((_, c) => Math.max(...cells.map((line) => line[c].length)));
  console.log(`runs per image: ${runs}; medians in ms`);
  for (const line of cells) console.log(line.map((text, c) => text.padStart(widths[c])).join(' | '));
  const big = rows.at(-1);
  const ratio = big.page / big.daemon;
  console.log(`goal at ${big.image}: page/daemon <= ${GOAL.toFixed(2)}: ${ratio <= GOAL ? 'met' : 'NOT met'} (${ratio.toFixed(2)})`);
}

const home = await mkdtemp(path.join(tmpdir(), 'zorv-e2e-bench-'));
let daemon;
let app;
let page;
try {
  let token;
  ({ daemon, token } = await startDaemon(path.join(build, 'bin', 'mivo-daemon'), home));
  ({ app, page } = await startApp(path.join(build, 'bin', 'zorv-mivo'), home));
  const rows = [];
  for (const size of SIZES) rows.push(await measure(page, token, home, size));
  printTable(rows);
} finally {
  page?.close();
  await stop(app);
  await stop(daemon);
  await rm(home, { recursive: true, force: true });
}
