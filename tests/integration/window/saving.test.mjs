// Saving from the real window: a save link's file lands under a cleaned name
// whatever name the job brings, a save that fails is told on the page, and
// the window keeps answering while a save waits on a slow disk. The program
// runs with slow_fsync preloaded: the test holds a save's fsync as long as it
// keeps the gate FIFO open for writing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { access, chmod, constants, mkdir, mkdtemp, open, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { promisify } from 'node:util';
import { connectToPage, freePort, launch, until } from '../../support/index.mjs';
import { ORIGIN, PROGRAM, bytesOf, endWindowSuite, job, programEnv, startProxiedDaemon } from './fixtures.mjs';

const run = promisify(execFile);
const PRELOAD = process.env.SLOW_FSYNC_LIB;
const NOTICE = `(() => { const n = document.getElementById('notice'); return n.hidden ? null : n.textContent; })()`;
const SAVE_FAILED = '파일을 저장하지 못했습니다';

// `promise`, or `fallback` once `ms` have passed.
function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms, fallback)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

describe('saving from the window', { timeout: 100000 }, () => {
  let home;
  let downloads;
  let gate;
  let daemon;
  let program;
  let page;
  let latest = null; // the daemon's newest job, as the page's polls get it

  before(async () => {
    assert.ok(PROGRAM && PRELOAD, 'ZORV_MIVO and SLOW_FSYNC_LIB name the program and the preloaded disk');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-saving-'));
    daemon = await startProxiedDaemon(home);
    daemon.script(({ method, path: target }) =>
      latest && method === 'GET' && target.startsWith('/v1/jobs/latest?') ? { job: latest } : undefined,
    );
    const user = path.join(home, 'user');
    await mkdir(user);
    downloads = path.join(user, 'Downloads');
    gate = path.join(home, 'fsync-gate');
    const port = await freePort();
    const env = {
      ...programEnv(home, port),
      HOME: user,
      XDG_CONFIG_HOME: path.join(user, 'config'),
      LD_PRELOAD: PRELOAD,
      SLOW_FSYNC_GATE: gate,
    };
    program = launch(PROGRAM, { env });
    page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    await page.send('Runtime.enable');
    await page.waitFor('typeof window.__ZORV_MIVO_SET_SESSION === "function"');
  });

  after(async () => {
    await endWindowSuite({ page, program, daemon, home });
  });

  // Makes `shown` the daemon's newest job and waits until the page shows it.
  async function show(shown) {
    latest = shown;
    const url = JSON.stringify(shown.artifacts.svg_data_url);
    await page.waitFor(`document.getElementById('svg-preview').getAttribute('src') === ${url}`);
  }

  const savedAs = (file, bytes) =>
    until(async () => (await readFile(file)).equals(bytes), { what: `${file} with its bytes` });

  test('a hostile name is saved cleaned, short enough to be numbered, with no hidden file', async () => {
    const korean = '한';
    const hostile = { ...job('hostile'), filename: `..\u202Egvs\x1b]0;pwn\x07/../${korean.repeat(90)}.png` };
    await show(hostile);
    const bytes = bytesOf(hostile.artifacts.svg_data_url);
    const name = `gvs_]0;pwn__.._${korean.repeat(76)}`;
    await page.click('dl-svg');
    await savedAs(path.join(downloads, `${name}.svg`), bytes);
    await page.click('dl-svg');
    await savedAs(path.join(downloads, `${name} (1).svg`), bytes);
    assert.deepEqual((await readdir(downloads)).sort(), [`${name} (1).svg`, `${name}.svg`]);
    assert.equal(await page.evaluate(NOTICE), null, 'a save that works stays silent');
    assert.doesNotMatch(program.err, /could not save/);
  });

  test('a save under a name the file type does not take is refused: one escaped line, a notice', async () => {
    await show({ ...job('refused'), filename: 'evil\x1b[31m.sh' });
    await page.click('dl-svg');
    const notice = `${SAVE_FAILED} (evil_[31m.sh): 이 앱이 만든 SVG나 PDF가 아닙니다.`;
    await page.waitFor(`${NOTICE} === ${JSON.stringify(notice)}`);
    assert.match(program.err, /^zorv-mivo: could not save evil_\[31m\.sh: image\/svg\+xml is saved only as \.svg$/m);
    assert.doesNotMatch(program.err, /\x1b\[31m/);
    assert.deepEqual((await readdir(downloads)).filter((n) => n.startsWith('evil')), []);
  });

  test('a read-only download folder: the notice tells why, and the next job takes it away', async () => {
    // Root writes through permission bits; an immutable folder stops it too.
    const asRoot = process.getuid() === 0;
    const lock = () => (asRoot ? run('chattr', ['+i', downloads]) : chmod(downloads, 0o555));
    const unlock = () => (asRoot ? run('chattr', ['-i', downloads]) : chmod(downloads, 0o755));
    const before = await readdir(downloads);
    await lock();
    try {
      await show(job('locked'));
      await page.click('dl-svg');
      const notice = `${SAVE_FAILED} (locked.svg): 다운로드 폴더에 쓸 권한이 없습니다.`;
      await page.waitFor(`${NOTICE} === ${JSON.stringify(notice)}`);
      assert.match(program.err, /could not save locked\.svg in .*Downloads: (Operation not permitted|Permission denied)\n/);
    } finally {
      await unlock();
    }
    assert.deepEqual(await readdir(downloads), before);
    await show(job('next'));
    assert.equal(await page.evaluate(NOTICE), null);
  });

  test('while a save waits on the disk, the page answers Runtime.evaluate within 100 ms', async (t) => {
    await run('mkfifo', [gate]);
    try {
      const slow = job('slow');
      await show(slow);
      await page.click('dl-svg');
      // A reader on the FIFO is the save, waiting inside its fsync.
      const writer = await until(() => open(gate, constants.O_WRONLY | constants.O_NONBLOCK), {
        what: 'the save to wait on its fsync',
      });
      const file = path.join(downloads, 'slow.svg');
      try {
        const times = [];
        for (let i = 0; i < 5; i++) {
          const started = performance.now();
          const answer = await within(page.evaluate('6 * 7'), 10000, 'no answer');
          times.push(performance.now() - started);
          assert.equal(answer, 42, 'the page answers while the save waits');
        }
        await assert.rejects(access(file), 'the save was still waiting all along');
        times.sort((a, b) => a - b);
        t.diagnostic(`Runtime.evaluate while the save waits: ${times.map((ms) => ms.toFixed(1)).join(', ')} ms`);
        assert.ok(times[2] < 100, `answers took ${times.map(Math.round).join(', ')} ms`);
      } finally {
        await writer.close();
      }
      await savedAs(file, bytesOf(slow.artifacts.svg_data_url));
      assert.equal(await page.evaluate(NOTICE), null);
    } finally {
      await rm(gate, { force: true });
    }
  });

  test('the program is still running', () => {
    assert.equal(program.exitCode, null, program.err);
  });
});
