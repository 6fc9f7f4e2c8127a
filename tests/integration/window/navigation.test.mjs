// The window never leaves the application's own page: navigations to a file
// of its owner's, to a web server, into a new window or through a link are
// refused whoever starts them, and the page, its document and its command
// bridge stay as they were.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { chmod, mkdtemp, writeFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connectToPage, freePort, launch } from '../../support/index.mjs';
import { ORIGIN, PROGRAM, endWindowSuite, programEnv, startProxiedDaemon } from './fixtures.mjs';

describe('the window stays on its own page', { timeout: 90000 }, () => {
  let home;
  let daemon;
  let program;
  let page;
  let port;
  let server;
  const served = []; // every request that reached the outside server
  let outside;

  before(async () => {
    assert.ok(PROGRAM, 'ZORV_MIVO names the program');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-navigation-'));
    daemon = await startProxiedDaemon(home);
    server = http.createServer((request, response) => {
      served.push(request.url);
      response.end('<!doctype html><title>outside</title><p>outside</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    outside = `http://127.0.0.1:${server.address().port}`;
    port = await freePort();
    program = launch(PROGRAM, { env: { ...programEnv(home, port), HOME: home } });
    page = await connectToPage(port, { acceptUrl: (url) => url.startsWith(`${ORIGIN}/`) });
    await page.send('Runtime.enable');
    await page.waitFor('document.readyState === "complete" && typeof window.__SHELL__ === "object"');
    // Marks this document: a page that stays has it still.
    await page.evaluate('window.__thisDocument = true');
  });

  after(async () => {
    server?.closeAllConnections();
    server?.close();
    await endWindowSuite({ page, program, daemon, home });
  });

  // The page targets on the debugging port, by URL.
  const targets = async () =>
    (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()).filter((t) => t.type === 'page').map((t) => t.url);

  async function staysHome(what) {
    // A refused navigation ends at once; a load that had been let through
    // would have reached the server or replaced the document by now.
    await sleep(500);
    assert.deepEqual(
      await page.evaluate('({ href: location.href, same: window.__thisDocument === true })'),
      { href: `${ORIGIN}/index.html`, same: true },
      what,
    );
    assert.deepEqual(await targets(), [`${ORIGIN}/index.html`], what);
    assert.deepEqual(served, [], what);
  }

  test("Page.navigate from the debugging port to a 0600 file of the owner's is refused", async () => {
    const secret = path.join(home, 'secret.txt');
    await writeFile(secret, 'the owner only');
    await chmod(secret, 0o600);
    const result = await page.send('Page.navigate', { url: `file://${secret}` });
    assert.ok(result.errorText, 'the navigation reports its refusal');
    await staysHome('file:');
    assert.equal(await page.evaluate('document.body.textContent.includes("the owner only")'), false);
  });

  test('Page.navigate to a web server is refused before any request', async () => {
    const result = await page.send('Page.navigate', { url: `${outside}/devtools` });
    assert.ok(result.errorText, 'the navigation reports its refusal');
    await staysHome('http:');
  });

  test('the page itself cannot leave: location, a link, a link to a new window, window.open', async () => {
    const attempts = [
      ['location', `location.href = '${outside}/location'`],
      ['link', `(() => { const a = document.createElement('a'); a.href = '${outside}/link'; a.textContent = 'x'; document.body.append(a); a.click(); })()`],
      ['new-window link', `(() => { const a = document.createElement('a'); a.href = '${outside}/blank'; a.target = '_blank'; document.body.append(a); a.click(); })()`],
      ['window.open', `void window.open('${outside}/open')`],
      ['window.open of a file', `void window.open('file:///etc/passwd')`],
    ];
    for (const [what, script] of attempts) {
      await page.evaluate(script);
      await staysHome(what);
    }
  });

  test("a link the user clicks with the mouse leaves the page no more than the page's own", async () => {
    await page.evaluate(`(() => {
      const a = document.createElement('a');
      a.id = 'outside-link';
      a.href = '${outside}/clicked';
      a.textContent = 'outside';
      document.body.prepend(a);
    })()`);
    await page.click('outside-link');
    await staysHome('mouse click');
  });

  test('the page still works: the bridge answers, the app origin reloads', async () => {
    assert.deepEqual(
      await page.evaluate(`window.__SHELL__.core.invoke('gui_session').then((t) => t === ${JSON.stringify(daemon.token)})`),
      true,
    );
    await page.send('Page.navigate', { url: `${ORIGIN}/index.html` });
    await page.waitFor('document.readyState === "complete" && window.__thisDocument === undefined');
    assert.equal(program.exitCode, null, program.err);
  });
});
