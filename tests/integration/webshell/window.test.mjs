// The window shell in a real offscreen window: the test app serves a tiny page
// from the shell's scheme, and the checks run inside that page through the
// DevTools port.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { copyFile, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { connectToPage, freePort, launch, listeningAddresses, shellCall as call, until } from '../../support/index.mjs';

const APP = process.env.WEBSHELL_TEST_APP;
// The scheme and host the test app configures.
const ORIGIN = 'shelltest://app.local';

// `env` adds to this process's environment; a name set to undefined is left out.
const startApp = (executable, port, env = {}, args = []) =>
  launch(executable, { args, env: { QTWEBENGINE_REMOTE_DEBUGGING: String(port), ...env } });

// The engine's log lines start with "[pid:tid:time:LEVEL:file(line)] ".
const loggedBy = (line) => /^\[(\d+):\d+:[^\]]*\] /.exec(line)?.[1];

// The last line the app itself wrote to stderr. The engine's helper processes
// share the stream and may still log as they find the app gone; their lines
// are left out.
const lastLine = (child) =>
  child.err
    .trimEnd()
    .split('\n')
    .filter((line) => [undefined, String(child.pid)].includes(loggedBy(line)))
    .at(-1);

// True when the engine under `pid` runs a renderer: a process forked from its
// zygote (a fork keeps the zygote's command line, so it is found by parent).
async function hasRenderer(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    // The parent is the second field after the parenthesised command name.
    const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
    if (parent) parents.set(entry, parent);
  }
  const isZygote = async (id) =>
    (await readFile(`/proc/${id}/cmdline`, 'utf8').catch(() => '')).includes('--type=zygote');
  for (const [id, parent] of parents) {
    if (parents.get(parent) === String(pid) && (await isZygote(parent)) && (await isZygote(id))) return true;
  }
  return false;
}

describe('window shell', { timeout: 90000 }, () => {
  let child;
  let page;
  let port;

  before(async () => {
    assert.ok(APP, 'WEBSHELL_TEST_APP names the test app');
    port = await freePort();
    child = startApp(APP, port);
    page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    await page.send('Runtime.enable');
    await page.waitFor('document.readyState === "complete" && window.__imported === 42');
  });

  after(async () => {
    page?.close();
    if (child && child.exitCode === null) {
      child.kill('SIGTERM');
      await child.exited;
    }
  });

  test('the document starts its head with the API script, then its own elements', async () => {
    const head = await page.evaluate(`(() => {
      const first = document.head.firstElementChild;
      return {
        first: first.tagName,
        inline: !first.src && first.textContent.includes('__SHELL__'),
        second: first.nextElementSibling.outerHTML,
        contentType: document.contentType,
        charset: document.characterSet,
        mode: document.compatMode,
        title: document.title,
        text: document.getElementById('greeting').textContent,
        origin: location.origin,
      };
    })()`);
    assert.deepEqual(head, {
      first: 'SCRIPT',
      inline: true,
      second: '<meta charset="utf-8">',
      contentType: 'text/html',
      charset: 'UTF-8',
      mode: 'CSS1Compat',
      title: '시험',
      text: '안녕하세요',
      origin: ORIGIN,
    });
  });

  test('the style sheet applies and the module and its import run with the API present', async () => {
    assert.equal(
      await page.evaluate(`getComputedStyle(document.getElementById('greeting')).color`),
      'rgb(213, 95, 57)',
    );
    assert.equal(await page.evaluate('window.__shellAtModuleStart'), 'function');
    assert.equal(await page.evaluate('window.__imported'), 42);
  });

  test('a call made before the channel was ready is answered', async () => {
    assert.deepEqual(await page.evaluate('window.__early'), { ok: true, v: { early: true } });
  });

  test('commands: handler, built-ins, refusals', async () => {
    const cases = [
      ['echo', { text: 'a "quoted" \\ 한국어' }, { ok: true, value: { text: 'a "quoted" \\ 한국어' } }],
      ['echo_later', [1, 2, 3], { ok: true, value: [1, 2, 3] }],
      ['nope', {}, { ok: false, error: 'Command nope not found' }],
      ['Plugin:app|version', {}, { ok: false, error: 'Command Plugin:app|version not found' }],
      ['plugin:app|version', {}, { ok: true, value: '2.3.4' }],
      ['plugin:app|name', {}, { ok: true, value: 'Shell Test' }],
      ['plugin:app|identifier', {}, { ok: true, value: 'org.example.shelltest' }],
      ['plugin:path|join', { paths: ['a', 'b/../c', 'd.txt'] }, { ok: true, value: 'a/c/d.txt' }],
      ['plugin:window|title', {}, { ok: true, value: 'Shell Test Window' }],
      [
        'plugin:window|set_title',
        { title: 'changed' },
        { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' },
      ],
      ['plugin:window|Title', {}, { ok: false, error: 'Command plugin:window|Title not allowed by ACL' }],
      ['plugin:window|title ', {}, { ok: false, error: 'Command plugin:window|title  not allowed by ACL' }],
      ['plugin:menu|new', {}, { ok: false, error: 'Command plugin:menu|new not supported' }],
    ];
    for (const [name, args, expected] of cases) {
      assert.deepEqual(await page.evaluate(call(name, args)), expected, name);
    }
    // The refused set_title left the window's title alone.
    assert.deepEqual(await page.evaluate(call('plugin:window|title', {})), { ok: true, value: 'Shell Test Window' });
    const version = await page.evaluate(call('plugin:app|shell_version', {}));
    assert.equal(version.ok, true);
    assert.match(version.value, /^\d+\.\d+\.\d+$/);
  });

  test('a web view evaluates a script in its page without waiting', async () => {
    assert.deepEqual(await page.evaluate(call('eval', { script: 'window.__evaluated = 7;' })), {
      ok: true,
      value: true,
    });
    assert.equal(await page.waitFor('window.__evaluated'), 7);
  });

  test('files are served with their types, and a reload runs the setup step no second time', async () => {
    const types = new Map();
    const stop = page.on('Network.responseReceived', ({ response }) => types.set(response.url, response.mimeType));
    await page.send('Network.enable');
    await page.send('Page.reload', { ignoreCache: true });
    await page.waitFor('document.readyState === "complete" && window.__imported === 42');
    stop();
    await page.send('Network.disable');
    assert.equal(types.get(`${ORIGIN}/index.html`), 'text/html');
    assert.equal(types.get(`${ORIGIN}/src/app.css`), 'text/css');
    assert.equal(types.get(`${ORIGIN}/src/main.js`), 'text/javascript');
    assert.equal(types.get(`${ORIGIN}/src/lib.mjs`), 'text/javascript');
    assert.deepEqual(await page.evaluate(call('setup_runs', {})), { ok: true, value: 1 });
  });

  test('an answer meant for an earlier document does not settle a call of the next one', async () => {
    // Both documents number their calls alike; the first one's late answer
    // arrives while the second one's call with the same number still waits.
    const load = async () => {
      await page.send('Page.navigate', { url: `${ORIGIN}/index.html` });
      await page.waitFor('document.readyState === "complete" && window.__imported === 42 && !window.__marked');
      await page.evaluate('window.__marked = true; window.__early');
    };
    await load();
    await page.evaluate(`void (${call('echo_later', { ms: 600, from: 'earlier' })})`);
    await load();
    assert.deepEqual(await page.evaluate(call('echo_later', { ms: 1500, from: 'current' })), {
      ok: true,
      value: { ms: 1500, from: 'current' },
    });
  });

  test('a document without a head gets one for the API script; a missing file is not found', async () => {
    await page.send('Page.navigate', { url: `${ORIGIN}/bare.html` });
    await page.waitFor('location.pathname === "/bare.html" && document.readyState === "complete"');
    const bare = await page.evaluate(`({
      first: document.head.firstElementChild?.tagName,
      api: typeof window.__SHELL__?.core?.invoke,
      mode: document.compatMode,
      text: document.getElementById('bare').textContent,
    })`);
    assert.deepEqual(bare, { first: 'SCRIPT', api: 'function', mode: 'CSS1Compat', text: 'no head' });
    const missing = await page.evaluate(`import('/src/missing.mjs').then(() => 'loaded', () => 'failed')`);
    assert.equal(missing, 'failed');
  });

  test('the page fetches from a loopback server as the app origin, preflight included', async () => {
    const seen = [];
    const server = http.createServer((request, response) => {
      seen.push(`${request.method} ${request.headers.origin}`);
      response.setHeader('Access-Control-Allow-Origin', request.headers.origin ?? '');
      response.setHeader('Access-Control-Allow-Headers', 'X-Test-Header');
      response.setHeader('Content-Type', 'application/json');
      response.end(request.method === 'OPTIONS' ? '' : '{"fine":true}');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const url = `http://127.0.0.1:${server.address().port}/health`;
      const body = await page.evaluate(
        `fetch(${JSON.stringify(url)}, { headers: { 'X-Test-Header': 'x' } }).then((r) => r.json())`,
      );
      assert.deepEqual(body, { fine: true });
      assert.deepEqual(seen, [`OPTIONS ${ORIGIN}`, `GET ${ORIGIN}`]);
    } finally {
      server.close();
    }
  });

  test('the page stays on the configured scheme and host: other navigations are refused', async () => {
    await page.evaluate('window.__stays = true');
    for (const url of ['mivo://localhost/index.html', 'shelltest://other.host/index.html', 'file:///etc/passwd']) {
      const result = await page.send('Page.navigate', { url });
      assert.ok(result.errorText, url);
    }
    await page.evaluate(`void window.open('${ORIGIN}/bare.html')`);
    await sleep(300);
    assert.deepEqual(await page.evaluate('[location.origin, window.__stays]'), [ORIGIN, true]);
  });

  test('the debugging port is bound to the loopback address only', async () => {
    assert.deepEqual(await listeningAddresses(child.pid), [`127.0.0.1:${port}`]);
  });

  test('the process is still running', () => {
    assert.equal(child.exitCode, null, child.err);
  });
});

test('a debugging port of 0 opens no debugging server', { timeout: 30000 }, async () => {
  const child = startApp(APP, 0);
  try {
    // Without the port the page is watched from outside: once the engine runs
    // a renderer for it, the debugging server would long be listening.
    await until(() => hasRenderer(child.pid), { what: 'a renderer process of the test app' });
    assert.equal(child.exitCode, null, child.err);
    assert.deepEqual(await listeningAddresses(child.pid), []);
    // Switched off quietly, not refused by the engine as an invalid port.
    assert.doesNotMatch(child.err, /inspector server/);
  } finally {
    child.kill('SIGTERM');
    await child.exited;
  }
});

test('with the global API switched off, documents get no API script', { timeout: 30000 }, async () => {
  const port = await freePort();
  const child = startApp(APP, port, { WEBSHELL_TEST_NO_GLOBAL_API: '1' });
  try {
    const page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    await page.waitFor('document.readyState === "complete" && window.__imported === 42');
    const seen = await page.evaluate(`({
      api: typeof window.__SHELL__,
      atModuleStart: window.__shellAtModuleStart,
      first: document.head.firstElementChild.tagName,
    })`);
    page.close();
    assert.deepEqual(seen, { api: 'undefined', atModuleStart: 'undefined', first: 'META' });
  } finally {
    child.kill('SIGTERM');
    await child.exited;
  }
});

test('a helper-named copy of the program ends at once with status 0 and no window', { timeout: 30000 }, async () => {
  const dir = await mkdtemp(path.join(tmpdir(), 'webshell-helper-'));
  try {
    const helper = path.join(dir, 'webshell-test-app Helper (Renderer)');
    await copyFile(APP, helper);
    const port = await freePort();
    const child = startApp(helper, port);
    const { code, signal } = await child.ended;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, child.err);
    await assert.rejects(fetch(`http://127.0.0.1:${port}/json/list`));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('a failing setup step and a throwing handler end the run for the app to report', { timeout: 60000 }, async () => {
  const failing = startApp(APP, 0, { WEBSHELL_TEST_SETUP_FAILS: '1' });
  const failed = await failing.ended;
  assert.deepEqual({ ...failed, line: lastLine(failing) }, {
    code: 101,
    signal: null,
    line: 'shell test app: Failed to setup app: told to fail',
  });

  const port = await freePort();
  const throwing = startApp(APP, port);
  try {
    const page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    await page.waitFor('window.__imported === 42');
    await page.evaluate(`void window.__SHELL__.core.invoke('throw', {})`).catch(() => {});
    page.close();
    const thrown = await throwing.ended;
    assert.deepEqual({ ...thrown, line: lastLine(throwing) }, {
      code: 102,
      signal: null,
      line: 'shell test app: exception: thrown by the handler',
    });
  } finally {
    if (throwing.exitCode === null) throwing.kill('SIGKILL');
  }
});

test('the arguments main received reach Qt: -platform offscreen with no platform in the environment', {
  timeout: 30000,
}, async () => {
  // Reaching the setup step (told to fail here) means the application came
  // up on the platform the command line named.
  const noPlatform = { QT_QPA_PLATFORM: undefined, DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
  const child = startApp(APP, 0, { ...noPlatform, WEBSHELL_TEST_SETUP_FAILS: '1' }, ['-platform', 'offscreen']);
  const { code, signal } = await child.ended;
  assert.deepEqual({ code, signal, line: lastLine(child) }, {
    code: 101,
    signal: null,
    line: 'shell test app: Failed to setup app: told to fail',
  });
});
