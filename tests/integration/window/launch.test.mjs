// How the real zorv-mivo starts: failures before any window, an engine
// helper process, and the debugging port switched off or left at its default.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connectToPage, freePort, until } from '../../support/cdp.mjs';
import {
  ORIGIN,
  PROGRAM,
  answerOnDaemonPort,
  endProcessesOfHome,
  launch,
  listeningAddresses,
  processesOfHome,
  programEnv,
  startProxiedDaemon,
} from './fixtures.mjs';

const DEFAULT_DEBUGGING_PORT = 19304;

// A fresh session home for each case; whatever still runs there is ended.
async function withHome(body) {
  const home = await mkdtemp(path.join(tmpdir(), 'zorv-launch-'));
  try {
    return await body(home);
  } finally {
    await endProcessesOfHome(home);
    await rm(home, { recursive: true, force: true });
  }
}

test('start-up failures: one line on stderr, status 1, no window, nothing left running', async () => {
  const cases = [
    {
      name: 'a server on the daemon port answering 404',
      occupy: true,
      env: {},
      err: 'Mivo endpoint is occupied or unavailable; no daemon was started\n',
    },
    {
      name: 'a daemon that cannot be started',
      occupy: false,
      env: { MIVO_DAEMON_BIN: '/nonexistent/x' },
      err: 'spawn /nonexistent/x: No such file or directory\n',
    },
  ];
  for (const c of cases) {
    const server = c.occupy ? await answerOnDaemonPort(404) : null;
    try {
      await withHome(async (home) => {
        const port = await freePort();
        const program = launch(PROGRAM, { ...programEnv(home, port), ...c.env });
        const ended = await program.ended;
        // Only the launcher's line: the engine, which reports on stderr as it starts, never ran.
        assert.deepEqual({ ...ended, out: program.out, err: program.err }, {
          code: 1,
          signal: null,
          out: '',
          err: c.err,
        }, c.name);
        assert.deepEqual(await processesOfHome(home), [], c.name);
      });
    } finally {
      await server?.close();
    }
  }
});

describe('with a healthy daemon on the daemon port', { timeout: 90000 }, () => {
  let home;
  let daemon;

  before(async () => {
    assert.ok(PROGRAM, 'ZORV_MIVO names the program');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-launch-'));
    daemon = await startProxiedDaemon(home);
  });

  after(async () => {
    await daemon?.close();
    if (home) {
      await endProcessesOfHome(home);
      await rm(home, { recursive: true, force: true });
    }
  });

  // Runs the program until `body` is done with it, then ends it and its engine.
  async function whileRunning(program, body) {
    try {
      await body();
      assert.equal(program.exitCode, null, program.err);
    } finally {
      program.kill('SIGKILL');
      await endProcessesOfHome(home, [daemon.pid]);
      await program.ended;
    }
  }

  const heartbeatsFromPage = () => daemon.pageRequests().filter((r) => r.path === '/v1/ui/heartbeat');

  test('a helper-named copy probes like the program, then ends with status 0 and no window', async () => {
    const dir = await mkdtemp(path.join(tmpdir(), 'zorv-helper-'));
    try {
      const helper = path.join(dir, 'zorv-mivo Helper (Renderer)');
      await copyFile(PROGRAM, helper);
      const port = await freePort();
      daemon.requests.length = 0;
      // Beside the copy there is no daemon to start: reuse is the only way on.
      const program = launch(helper, programEnv(home, port));
      const { code, signal } = await program.ended;
      assert.deepEqual({ code, signal, out: program.out }, { code: 0, signal: null, out: '' }, program.err);
      assert.deepEqual(daemon.launcherRequests(), ['GET /health', 'GET /v1/status']);
      assert.deepEqual(daemon.pageRequests(), []);
      await assert.rejects(fetch(`http://127.0.0.1:${port}/json/list`));
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

  test('debugging port "0": the page runs and no debugging server listens', async () => {
    daemon.requests.length = 0;
    const program = launch(PROGRAM, programEnv(home, 0));
    await whileRunning(program, async () => {
      await until(() => heartbeatsFromPage().length > 0, { timeoutMs: 30000, what: "the page's heartbeat" });
      assert.deepEqual(await listeningAddresses(program.pid), []);
      assert.doesNotMatch(program.err, /DevTools listening|inspector server/);
    });
  });

  test('without the variable, the debugging server listens on 127.0.0.1:19304', async () => {
    const program = launch(PROGRAM, programEnv(home, undefined));
    await whileRunning(program, async () => {
      const page = await connectToPage(DEFAULT_DEBUGGING_PORT, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
      try {
        assert.equal(await page.evaluate('location.href'), `${ORIGIN}/index.html`);
      } finally {
        page.close();
      }
      assert.deepEqual(await listeningAddresses(program.pid), [`127.0.0.1:${DEFAULT_DEBUGGING_PORT}`]);
    });
  });
});
