#!/usr/bin/env node
// Start-up benchmark: zorv-mivo (offscreen, reusing a stub daemon that is
// already running on the daemon port) beside a bare Qt WebEngine window
// loading the same ui/index.html from disk, runs interleaved.
//   node bench/startup/run_bench.mjs [build-dir] [runs]    (default: build 7)
// For each run: the time from spawning the process to the page's load event,
// and the peak resident memory of the whole process tree (the program and its
// QtWebEngineProcess children, summed, sampled every 20 ms from /proc) up to
// one second after that load event. Prints medians and the ratio of medians.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { connectToPage, freePort, launch, stop, until } from '../../tests/support/index.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 7);
const PAGE_SIZE = 4096;
const SAMPLE_MS = 20;
const TAIL_MS = 1000;

const home = mkdtempSync(path.join(tmpdir(), 'zorv-startup-bench-'));
const env = {
  MIVO_GUI_HOME: home,
  MIVO_GUI_STUB: '1',
  QT_QPA_PLATFORM: 'offscreen',
  QTWEBENGINE_DISABLE_SANDBOX: '1',
};

// Every live descendant of `pid`, itself included, from the parent links in /proc.
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z') continue;
      const list = children.get(Number(ppid)) ?? [];
      list.push(Number(entry));
      children.set(Number(ppid), list);
    } catch {
      // Ended meanwhile.
    }
  }
  const tree = [];
  for (const queue = [pid]; queue.length > 0; ) {
    const next = queue.pop();
    tree.push(next);
    queue.push(...(children.get(next) ?? []));
  }
  return tree;
}

function rssBytes(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE_SIZE;
  } catch {
    return 0;
  }
}

const treeRss = (pid) => processTree(pid).reduce((sum, p) => sum + rssBytes(p), 0);

async function endTree(child) {
  const tree = processTree(child.pid);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await child.exited;
}

// One start of `executable`: milliseconds to the load event and peak tree RSS.
async function measure(executable, args, debuggingValue, port, acceptUrl) {
  // Both clocks are wall-clock based: the page's timeOrigin plus loadEventEnd
  // against this process's timeOrigin plus now() taken just before the spawn.
  const spawnedAt = performance.timeOrigin + performance.now();
  const child = launch(executable, { args, env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: debuggingValue } });
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, treeRss(child.pid))), SAMPLE_MS);
  try {
    const page = await connectToPage(port, { acceptUrl, timeoutMs: 60000 });
    const loadAt = await page.waitFor(
      `(() => { const nav = performance.getEntriesByType('navigation')[0];
                return nav && nav.loadEventEnd > 0 && performance.timeOrigin + nav.loadEventEnd; })()`,
      { intervalMs: 20, timeoutMs: 60000 },
    );
    page.close();
    await sleep(Math.max(0, loadAt + TAIL_MS - (performance.timeOrigin + performance.now())));
    return { ms: loadAt - spawnedAt, mib: peak / 2 ** 20 };
  } finally {
    clearInterval(sampler);
    await endTree(child);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function main() {
  const daemonPort = 9860;
  const probe = await fetch(`http://127.0.0.1:${daemonPort}/health`).then(
    () => true,
    () => false,
  );
  if (probe) throw new Error(`port ${daemonPort} is in use; the benchmark needs it free`);
  const daemon = launch(path.join(build, 'bin/mivo-daemon'), { env });
  try {
    await until(() => fetch(`http://127.0.0.1:${daemonPort}/health`).then((r) => r.ok), { what: 'the stub daemon' });
    const indexHtml = path.join(root, 'ui/index.html');
    const subjects = {
      'zorv-mivo': async () => {
        const port = await freePort();
        return measure(path.join(build, 'bin/zorv-mivo'), [], String(port), port, (u) =>
          u.startsWith('mivo://localhost/'),
        );
      },
      'bare window': async () => {
        const port = await freePort();
        return measure(path.join(build, 'bin/bare-webengine-window'), [indexHtml], `127.0.0.1:${port}`, port, (u) =>
          u.startsWith('file://'),
        );
      },
    };
    const results = Object.fromEntries(Object.keys(subjects).map((name) => [name, []]));
    // One unmeasured start each warms the file cache for both alike.
    for (const run of Object.values(subjects)) await run();
    for (let i = 0; i < runs; i++) {
      for (const [name, run] of Object.entries(subjects)) results[name].push(await run());
    }
    report(results);
  } finally {
    await stop(daemon, 'SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
}

function report(results) {
  const rows = Object.entries(results).map(([name, list]) => ({
    name,
    ms: median(list.map((r) => r.ms)),
    mib: median(list.map((r) => r.mib)),
    msAll: list.map((r) => r.ms.toFixed(0)).join(' '),
  }));
  console.log(`runs: ${runs} each, interleaved; peak RSS sampled every ${SAMPLE_MS} ms until ${TAIL_MS} ms after load`);
  console.log(`${'subject'.padEnd(12)} | ${'load ms (median)'.padStart(16)} | ${'peak RSS MiB (median)'.padStart(21)} | all load ms`);
  for (const r of rows) {
    console.log(`${r.name.padEnd(12)} | ${r.ms.toFixed(1).padStart(16)} | ${r.mib.toFixed(1).padStart(21)} | ${r.msAll}`);
  }
  const [program, bare] = rows;
  console.log(
    `ratio zorv-mivo / bare: time ${(program.ms / bare.ms).toFixed(2)}x, memory ${(program.mib / bare.mib).toFixed(2)}x (goal <= 1.15x)`,
  );
}

await main();
