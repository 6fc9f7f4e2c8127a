// The real zorv-mivo in an offscreen window, against a stub daemon that is
// already running: checks made from inside its page through the DevTools port.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { connectToPage, freePort, launch, shellCall as call, until } from '../../support/index.mjs';
import {
  ORIGIN,
  PROGRAM,
  bytesOf,
  endWindowSuite,
  job,
  lockHome,
  processesOfHome,
  programEnv,
  startProxiedDaemon,
} from './fixtures.mjs';

const DAEMON_URL = 'http://127.0.0.1:9860';
// The version the build took from its project().
const VERSION = process.env.ZORV_MIVO_VERSION;
const header = (headers, name) =>
  Object.entries(headers).find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];

// The page's text for a job whose artifacts are not data: URLs.
const NOT_DATA_URL = '결과가 data URL이 아닙니다.';
// What the page shows of a job: status line, save links, both images.
const VIEW = `(() => {
  const element = (id) => document.getElementById(id);
  const link = (id) => [element(id).hidden, element(id).getAttribute('href'), element(id).download];
  return {
    status: element('status').textContent,
    svg: link('dl-svg'),
    pdf: link('dl-pdf'),
    image: element('svg-preview').getAttribute('src'),
    source: element('src-preview').getAttribute('src'),
  };
})()`;
const viewOf = (shown, status) => ({
  status,
  svg: [false, shown.artifacts.svg_data_url, `${shown.job_id}.svg`],
  pdf: [false, shown.artifacts.pdf_data_url, `${shown.job_id}.pdf`],
  image: shown.artifacts.svg_data_url,
  source: shown.source_data_url,
});

describe('zorv-mivo window', { timeout: 90000 }, () => {
  let home;
  let downloads; // where a click on a save link writes
  let daemon;
  let program;
  let page;
  const sent = []; // Network.requestWillBeSent of the page

  before(async () => {
    assert.ok(PROGRAM, 'ZORV_MIVO names the program');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-window-'));
    daemon = await startProxiedDaemon(home);
    const port = await freePort();
    // A user home of its own, without user-dirs: saves go to its ~/Downloads.
    const user = path.join(home, 'user');
    await mkdir(user);
    downloads = path.join(user, 'Downloads');
    const env = { ...programEnv(home, port), HOME: user, XDG_CONFIG_HOME: path.join(user, 'config') };
    program = launch(PROGRAM, { env });
    page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    page.on('Network.requestWillBeSent', (event) => sent.push(event));
    await page.send('Network.enable');
    await page.waitFor('document.readyState === "complete"');
  });

  after(async () => {
    await endWindowSuite({ page, program, daemon, home });
  });

  test('the running daemon is reused: one probe, no daemon started', async () => {
    assert.deepEqual(daemon.launcherRequests(), ['GET /health', 'GET /v1/status']);
    const daemons = (await processesOfHome(home)).filter(({ exe }) => path.basename(exe) === 'mivo-daemon');
    assert.deepEqual(
      daemons.map(({ pid }) => pid),
      [daemon.pid],
    );
  });

  test('the window is 1100 × 740 and titled "ZORV Mivo"', async () => {
    const window = await page.evaluate(`({ width: innerWidth, height: innerHeight, title: document.title })`);
    assert.deepEqual(window, { width: 1100, height: 740, title: 'ZORV Mivo' });
    assert.deepEqual(await page.evaluate(call('plugin:window|title', {})), { ok: true, value: 'ZORV Mivo' });
  });

  test('the shell API script leads the head; the page module is the last element of the body', async () => {
    const layout = await page.evaluate(`(() => {
      const head = [...document.head.children];
      const leading = head.slice(0, head.findIndex((e) => e.tagName !== 'SCRIPT'));
      const last = document.body.lastElementChild;
      return {
        leadingInline: leading.length > 0 && leading.every((e) => !e.hasAttribute('src')),
        apiInLead: leading.some((e) => e.textContent.includes('__SHELL__')),
        afterLead: head[leading.length].outerHTML,
        invoke: typeof window.__SHELL__?.core?.invoke,
        last: { tag: last.tagName, type: last.type, src: last.getAttribute('src') },
      };
    })()`);
    assert.deepEqual(layout, {
      leadingInline: true,
      apiInLead: true,
      afterLead: '<meta charset="UTF-8">',
      invoke: 'function',
      last: { tag: 'SCRIPT', type: 'module', src: './src/main.js' },
    });
  });

  test('gui_session answers the token of the file as it is at each call', async () => {
    const file = path.join(home, 'gui-session');
    const original = await readFile(file);
    const session = (args) => page.evaluate(call('gui_session', args));
    // The daemon puts its token back into a changed or missing file within
    // half a second; its home lock holds it off until the file is restored.
    const unlock = await lockHome(home);
    try {
      assert.deepEqual(await session({}), { ok: true, value: daemon.token });
      assert.deepEqual(await session({ ignored: true }), { ok: true, value: daemon.token });
      await writeFile(file, '  another "token" \\ here \n');
      assert.deepEqual(await session({}), { ok: true, value: 'another "token" \\ here' });
      await rm(file);
      assert.deepEqual(await session({}), { ok: true, value: '' });
    } finally {
      await writeFile(file, original, { mode: 0o600 });
      await unlock();
    }
    assert.deepEqual(await session({}), { ok: true, value: daemon.token });
  });

  test('commands: granted ones run, others are refused with their texts', async () => {
    const cases = [
      ['plugin:app|version', {}, { ok: true, value: VERSION }],
      ['plugin:app|name', {}, { ok: true, value: 'ZORV Mivo' }],
      ['plugin:path|join', { paths: ['a', 'b/../c', 'd.svg'] }, { ok: true, value: 'a/c/d.svg' }],
      [
        'plugin:window|set_title',
        { title: 'changed' },
        { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' },
      ],
      ['Plugin:window|title', {}, { ok: false, error: 'Command Plugin:window|title not found' }],
      ['GUI_SESSION', {}, { ok: false, error: 'Command GUI_SESSION not found' }],
      ['gui_session ', {}, { ok: false, error: 'Command gui_session  not found' }],
    ];
    for (const [name, args, expected] of cases) {
      assert.deepEqual(await page.evaluate(call(name, args)), expected, name);
    }
    // The refused set_title left the native title alone.
    assert.deepEqual(await page.evaluate(call('plugin:window|title', {})), { ok: true, value: 'ZORV Mivo' });
  });

  test("the page's requests to the daemon carry the session token", async () => {
    // The DevTools port may report the CORS preflight (OPTIONS) of the same
    // URL too; the heartbeat itself is the POST.
    const heartbeat = await until(
      () => sent.find((e) => e.request.url.endsWith('/v1/ui/heartbeat') && e.request.method === 'POST'),
      { what: 'a heartbeat request' },
    );
    assert.equal(header(heartbeat.request.headers, 'X-Mivo-Gui-Session'), daemon.token);
    // The daemon end agrees: every non-preflight page request came with the token.
    const pageRequests = daemon.pageRequests().filter((r) => r.method !== 'OPTIONS');
    assert.ok(pageRequests.some((r) => r.path === '/health'));
    for (const r of pageRequests) assert.equal(r.headers['x-mivo-gui-session'], daemon.token, r.path);
  });

  // The daemon's latest job, one after another: a good one, one whose artifact
  // is a script (one that sets a global, one that reaches the command bridge),
  // then another good one.
  const scripts = [
    ['svg_data_url', "javascript:void(window.__hostile = 'svg')"],
    [
      'pdf_data_url',
      "JavaScript:void window.__SHELL__.core.invoke('gui_session').then((token) => { window.__hostile = token; })",
    ],
  ];
  // Waits until the page shows `shown` with this status line, then compares.
  async function shows(shown, status = '') {
    const expected = viewOf(shown, status);
    let seen;
    await until(async () => isDeepStrictEqual((seen = await page.evaluate(VIEW)), expected), {
      what: `job ${shown.job_id} on screen`,
    }).catch(() => {});
    assert.deepEqual(seen, expected);
  }

  for (const [field, script] of scripts) {
    test(`a job whose ${field} is a javascript: URL is refused; clicks save the previous job, run nothing`, async () => {
      const name = field.slice(0, 3);
      const previous = job(`${name}-previous`);
      const hostile = job(`${name}-hostile`, { source: "javascript:void(window.__hostile = 'source')", [field]: script });
      const next = job(`${name}-next`);
      let latest = previous;
      daemon.script(({ method, path: target }) =>
        method === 'GET' && target.startsWith('/v1/jobs/latest?') ? { job: latest } : undefined,
      );
      try {
        await shows(previous);

        latest = hostile;
        await shows(previous, NOT_DATA_URL);
        await page.click('dl-svg');
        await page.click('dl-pdf');
        for (const [ext, url] of [
          ['svg', previous.artifacts.svg_data_url],
          ['pdf', previous.artifacts.pdf_data_url],
        ]) {
          const file = path.join(downloads, `${previous.job_id}.${ext}`);
          await until(async () => (await readFile(file)).equals(bytesOf(url)), { what: `${file} saved` });
        }
        assert.equal(await page.evaluate('typeof window.__hostile'), 'undefined');

        latest = next;
        await shows(next);
      } finally {
        daemon.script();
      }
    });
  }

  test('after a reload: files served with their types, no start-up global, token from gui_session', async () => {
    // The start-up script may have missed the first document (it runs as soon
    // as the web view exists); when it did reach it, it set the daemon's address.
    const startup = await page.evaluate('window.__ZORV_MIVO__');
    if (startup !== undefined) assert.deepEqual(startup, { apiBase: DAEMON_URL, session: daemon.token });
    const types = new Map();
    let loaderId;
    const stop = page.on('Network.responseReceived', (event) => {
      if (event.response.url.startsWith(`${ORIGIN}/`)) types.set(event.response.url, event.response.mimeType);
      if (event.type === 'Document') loaderId = event.loaderId;
    });
    await page.send('Page.reload', { ignoreCache: true });
    await page.waitFor('document.readyState === "complete"');
    stop();
    assert.deepEqual(Object.fromEntries(types), {
      [`${ORIGIN}/index.html`]: 'text/html',
      [`${ORIGIN}/src/app.css`]: 'text/css',
      [`${ORIGIN}/src/main.js`]: 'text/javascript',
      [`${ORIGIN}/src/local-http-backend.mjs`]: 'text/javascript',
    });
    // The start-up script runs once per process, so the new document has no global...
    assert.equal(await page.evaluate('typeof window.__ZORV_MIVO__'), 'undefined');
    // ...and its heartbeat still carries the token: the module asked gui_session
    // through the shell API, which existed when the module ran.
    const heartbeat = await until(
      () => sent.find((e) => e.loaderId === loaderId && e.request.url.endsWith('/v1/ui/heartbeat')),
      { what: 'a heartbeat of the reloaded page' },
    );
    assert.equal(header(heartbeat.request.headers, 'X-Mivo-Gui-Session'), daemon.token);
  });

  test('the program is still running', () => {
    assert.equal(program.exitCode, null, program.err);
  });
});
