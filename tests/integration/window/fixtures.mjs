// Fixtures for running the real zorv-mivo: a stub daemon behind a recording
// proxy on the fixed daemon port, the program's environment, and /proc lookups that
// find every process of one session home so a test leaves none behind.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { readFile, readdir, readlink, rm } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { encodePng, freePort, launch, until } from '../../support/index.mjs';

export const PROGRAM = process.env.ZORV_MIVO;
export const DAEMON = process.env.MIVO_DAEMON;
export const DAEMON_PORT = 9860;
export const ORIGIN = 'mivo://localhost';

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
}

function closeServer(server) {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
}

// What the program's environment changes, for launch(): stub daemon, one
// session home, and the debugging port as given (undefined: the variable is
// left out). The suite's own environment makes the window offscreen.
export function programEnv(home, debuggingPort) {
  return {
    MIVO_GUI_HOME: home,
    MIVO_GUI_STUB: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: debuggingPort === undefined ? undefined : String(debuggingPort),
  };
}

// A server on the daemon port answering every request with `status`.
export async function answerOnDaemonPort(status) {
  const server = http.createServer((request, response) => {
    response.statusCode = status;
    response.end();
  });
  await listen(server, DAEMON_PORT);
  return { close: () => closeServer(server) };
}

// The stub mivo-daemon on an ephemeral port, reached through a proxy on the
// daemon port that records every request (method, path, headers), so a test
// can tell the launcher's probe (no Origin) from the page's requests.
// A script set with `script(fn)` may replace the body of a reply the daemon
// gave with 200: fn({ method, path }) returns the JSON value to send instead,
// or undefined to pass the daemon's reply on. The daemon still admits or
// refuses each request (token, Origin) and gives the CORS headers.
export async function startProxiedDaemon(home) {
  const port = await freePort();
  const daemon = launch(DAEMON, { env: { ...programEnv(home), MIVO_GUI_HTTP_ADDR: `127.0.0.1:${port}` } });
  const upstream = `http://127.0.0.1:${port}`;
  await until(() => fetch(`${upstream}/health`).then((r) => r.ok), { what: 'the stub daemon' });
  const token = (await readFile(`${home}/gui-session`, 'utf8')).trim();

  const requests = [];
  let script = () => undefined;
  const proxy = http.createServer((request, response) => {
    requests.push({ method: request.method, path: request.url, headers: request.headers });
    // The daemon admits only its own loopback Host.
    const headers = { ...request.headers, host: `127.0.0.1:${port}` };
    const forward = http.request(upstream + request.url, { method: request.method, headers }, (reply) => {
      const scripted = reply.statusCode === 200 ? script({ method: request.method, path: request.url }) : undefined;
      if (scripted === undefined) {
        response.writeHead(reply.statusCode, reply.headers);
        reply.pipe(response);
        return;
      }
      reply.resume();
      const body = JSON.stringify(scripted);
      const replaced = { ...reply.headers, 'content-length': Buffer.byteLength(body) };
      delete replaced['transfer-encoding'];
      response.writeHead(200, replaced);
      response.end(body);
    });
    forward.on('error', () => response.destroy());
    request.pipe(forward);
  });
  await listen(proxy, DAEMON_PORT);

  return {
    pid: daemon.pid,
    token,
    requests,
    // Requests without an Origin header: the launcher's (libcurl sends none).
    launcherRequests: () => requests.filter((r) => !r.headers.origin).map((r) => `${r.method} ${r.path}`),
    pageRequests: () => requests.filter((r) => r.headers.origin === ORIGIN),
    // Replaces the script; script() passes every reply on again.
    script: (fn = () => undefined) => {
      script = fn;
    },
    async close() {
      await closeServer(proxy);
      daemon.kill('SIGKILL');
      await daemon.ended;
    },
  };
}

// Takes the daemon's exclusive lock on the session home (flock(1) on the
// directory, as the daemon locks it) and gives a function that releases it.
// While it is held, the daemon's token keeper cannot put its token back, so a
// test may change or remove the session file.
export async function lockHome(home) {
  const holder = spawn('flock', ['--exclusive', home, 'sh', '-c', 'echo locked && exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    holder.once('error', reject);
    holder.stdout.once('data', resolve);
    exited.then(() => reject(new Error('flock ended without taking the lock')));
  });
  return async () => {
    holder.stdin.end(); // cat, and with it the lock's holders, end at end of input
    await exited;
  };
}

// Live processes whose environment names this session home, as { pid, exe }.
export async function processesOfHome(home) {
  const marker = Buffer.from(`\0MIVO_GUI_HOME=${home}\0`);
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = Buffer.concat([Buffer.from('\0'), await readFile(`/proc/${entry}/environ`)]);
      if (!environ.includes(marker)) continue;
      const state = /^\d+ \(.*\) (\S)/s.exec(await readFile(`/proc/${entry}/stat`, 'utf8'))?.[1];
      if (state === 'Z') continue;
      found.push({ pid: Number(entry), exe: await readlink(`/proc/${entry}/exe`).catch(() => '') });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

// Kills every process of this session home but the spared pids, and waits
// until none of them is left.
export async function endProcessesOfHome(home, spare = []) {
  for (let round = 0; round < 50; round++) {
    const left = (await processesOfHome(home)).filter(({ pid }) => !spare.includes(pid));
    if (left.length === 0) return;
    for (const { pid } of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    await sleep(100);
  }
  throw new Error(`processes of ${home} would not end`);
}

export const dataUrl = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString('base64')}`;
export const bytesOf = (url) => Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');

// A finished job as the daemon sends it from /v1/jobs/latest, with small
// artifacts of its own; `changes` replaces fields of its artifacts.
export function job(id, { source = dataUrl('image/png', encodePng(2, 2, () => [9, 99, 199, 255])), ...changes } = {}) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><title>${id}</title></svg>`;
  return {
    ok: true,
    job_id: id,
    filename: `${id}.png`,
    source_data_url: source,
    exact_match: { passed: true },
    artifacts: {
      svg_data_url: dataUrl('image/svg+xml', svg),
      pdf_data_url: dataUrl('application/pdf', `%PDF-1.4\n% ${id}\n%%EOF\n`),
      ...changes,
    },
  };
}

// Ends a window suite: its page session, the program, the stand-in daemon and
// every process of the session home, then removes the home.
export async function endWindowSuite({ page, program, daemon, home }) {
  page?.close();
  program?.kill('SIGKILL');
  await daemon?.close();
  if (!home) return;
  await endProcessesOfHome(home);
  await program?.ended;
  await rm(home, { recursive: true, force: true });
}
