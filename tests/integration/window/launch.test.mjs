// How the real zorv-mivo starts: failures before any window, an engine
// helper process, and the debugging port switched off or left at its default.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connectToPage, freePort, launch, listeningAddresses, until } from '../../support/index.mjs';
import {
  ORIGIN,
  PROGRAM,
  answerOnDaemonPort,
  endProcessesOfHome,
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

test('start-up failures: one line on stderr, status 1 or 101, no window, no engine left running', async () => {
  const cases = [
    {
      name: 'a server on the daemon port answering 404',
      occupy: true,
      env: {},
      code: 1,
      err: 'Mivo endpoint is occupied or unavailable; no daemon was started\n',
      left: [],
    },
    {
      name: 'a daemon that cannot be started',
      occupy: false,
      env: { MIVO_DAEMON_BIN: '/nonexistent/x' },
      code: 1,
      err: 'spawn /nonexistent/x: No such file or directory\n',
      left: [],
    },
    {
      // Qt names the missing plugin on a line of its own first; the daemon
      // the launcher started keeps running.
      name: 'no usable platform plugin',
      occupy: false,
      env: { QT_QPA_PLATFORM: 'bogus' },
      code: 101,
      err: new RegExp(
        '\nzorv-mivo: error while running ZORV Mivo: This application failed to start because ' +
          'no Qt platform plugin could be initialized\\.[^\n]* Available platform plugins are: [^\n]*\n$',
      ),
      left: ['mivo-daemon'],
    },
  ];
  for (const c of cases) {
    const server = c.occupy ? await answerOnDaemonPort(404) : null;
    try {
      await withHome(async (home) => {
        const port = await freePort();
        const program = launch(PROGRAM, { env: { ...programEnv(home, port), ...c.env } });
        const ended = await program.ended;
        // Only the program's lines: the engine, which reports on stderr as it starts, never ran.
        assert.deepEqual({ ...ended, out: program.out }, { code: c.code, signal: null, out: '' }, c.name);
        if (typeof c.err === 'string') assert.equal(program.err, c.err, c.name);
        else assert.match(program.err, c.err, c.name);
        const left = (await processesOfHome(home)).map(({ exe }) => path.basename(exe));
        assert.deepEqual(left, c.left, c.name);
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
      const program = launch(helper, { env: programEnv(home, port) });
      const { code, signal } = await program.ended;
      assert.deepEqual({ code, signal, out: program.out }, { code: 0, signal: null, out: '' }, program.err);
      assert.deepEqual(daemon.launcherRequests(), ['GET /health', 'GET /v1/status']);
      assert.deepEqual(daemon.pageRequests(), []);
      await assert.rejects(fetch(`http://127.0.0.1:${port}/json/list`));
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

  test('the debugging server listens on 127.0.0.1 only, or not at all', async () => {
    const otherPort = await freePort();
    const cases = [
      { name: 'without the variable', value: undefined, listens: [`127.0.0.1:${DEFAULT_DEBUGGING_PORT}`] },
      { name: '"0"', value: '0', listens: [] },
      // Qt would bind the address given; anything but a plain port is dropped.
      { name: 'an address on every interface', value: `0.0.0.0:${otherPort}`, listens: [] },
    ];
    for (const c of cases) {
      daemon.requests.length = 0;
      const program = launch(PROGRAM, { env: programEnv(home, c.value) });
      await whileRunning(program, async () => {
        await until(() => heartbeatsFromPage().length > 0, {
          timeoutMs: 30000,
          what: `the page's heartbeat (${c.name})`,
        });
        assert.deepEqual(await listeningAddresses(program.pid), c.listens, c.name);
        if (c.listens.length === 0) {
          assert.doesNotMatch(program.err, /DevTools listening|inspector server/, c.name);
          return;
        }
        const page = await connectToPage(DEFAULT_DEBUGGING_PORT, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
        try {
          assert.equal(await page.evaluate('location.href'), `${ORIGIN}/index.html`, c.name);
        } finally {
          page.close();
        }
      });
    }
  });
});
