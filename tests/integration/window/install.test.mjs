// The installed program: `cmake --install` into a fresh prefix, then the
// launcher from there, with no daemon variable set, starts the daemon
// installed beside it and shows its embedded page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { connectToPage, freePort, launch, until } from '../../support/index.mjs';
import { DAEMON_PORT, ORIGIN, endProcessesOfHome, processesOfHome, programEnv } from './fixtures.mjs';

const CMAKE = process.env.CMAKE_COMMAND;
const BUILD_DIR = process.env.ZORV_MIVO_BUILD_DIR;

test('the installed launcher starts the installed daemon and shows its page', { timeout: 90000 }, async () => {
  assert.ok(CMAKE && BUILD_DIR, 'CMAKE_COMMAND and ZORV_MIVO_BUILD_DIR name the build');
  const prefix = await mkdtemp(path.join(tmpdir(), 'zorv-install-'));
  const home = await mkdtemp(path.join(tmpdir(), 'zorv-install-home-'));
  let program;
  try {
    await promisify(execFile)(CMAKE, ['--install', BUILD_DIR, '--prefix', prefix]);
    // The two programs, side by side, and nothing of the build's test fixtures.
    assert.deepEqual(await readdir(prefix), ['bin']);
    assert.deepEqual((await readdir(path.join(prefix, 'bin'))).sort(), ['mivo-daemon', 'zorv-mivo']);

    const port = await freePort();
    const env = { ...programEnv(home, port), MIVO_DAEMON_BIN: undefined };
    program = launch(path.join(prefix, 'bin', 'zorv-mivo'), { env });

    const daemonExe = path.join(prefix, 'bin', 'mivo-daemon');
    await until(async () => (await processesOfHome(home)).some(({ exe }) => exe === daemonExe), {
      timeoutMs: 20000,
      what: 'the installed daemon',
    });
    // Its process shows up before it listens on the daemon port.
    const health = await until(() => fetch(`http://127.0.0.1:${DAEMON_PORT}/health`).then((r) => r.json()), {
      timeoutMs: 20000,
      what: 'the installed daemon to answer /health',
    });
    assert.deepEqual(health, { ok: true, product: 'zorv-mivo', desktop_protocol: 1 });

    const page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    try {
      assert.equal(await page.evaluate('location.href'), `${ORIGIN}/index.html`);
    } finally {
      page.close();
    }
    assert.equal(program.exitCode, null, program.err);
  } finally {
    program?.kill('SIGKILL');
    await endProcessesOfHome(home);
    await program?.ended;
    await rm(prefix, { recursive: true, force: true });
    await rm(home, { recursive: true, force: true });
  }
});
