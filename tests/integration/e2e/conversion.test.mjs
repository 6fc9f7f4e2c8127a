// One conversion's whole road in the real program: zorv-mivo offscreen with
// its embedded page, the real daemon in its default engine on port 9860, and
// the checks made from the page through the DevTools port.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { encodePng, stop } from '../../support/index.mjs';
import { pickFile, startApp, startDaemon, vectorizeDirect } from './harness.mjs';

const DAEMON = process.env.MIVO_DAEMON_EXE;
const APP = process.env.ZORV_MIVO_EXE;
const ARTIFACTS = process.env.E2E_ARTIFACT_DIR;
const PASS_TEXT = 'exact-match 통과 · 불투명 RGBA 바이트 일치';

// A small picture with four colours, a fully transparent column and a
// half-transparent corner.
function smallPicture(width, height, shift = 0) {
  return encodePng(width, height, (x, y) => {
    if (x === 0) return [0, 0, 0, 0];
    if (x > width - 5 && y > height - 5) return [10, 120, 220, 96];
    if (y < height / 2) return x < width / 2 ? [220, 30, 40, 255] : [250, 200, 20 + shift, 255];
    return x < width / 3 ? [30, 160, 70, 255] : [40, 40, 60, 255];
  });
}

// Regions whose outlines meet in every way the SVG encodes: a ring around a
// hole of another colour, a transparent hole, a checkerboard of corner
// contacts, a staircase, on an opaque background.
function outlinePicture(width, height) {
  return encodePng(width, height, (x, y) => {
    const ring = Math.max(Math.abs(x - 12), Math.abs(y - 12));
    if (ring >= 4 && ring <= 8) return [200, 40, 50, 255];
    if (ring < 2) return [0, 0, 0, 0];
    if (ring < 4) return [30, 90, 200, 255];
    if (x >= 24 && x < 36 && y < 12) return (x + y) % 2 ? [20, 20, 30, 255] : [250, 250, 250, 255];
    if (x >= 24 && y >= 12 && x - 24 > y - 12) return [240, 190, 30, 255];
    return [245, 242, 235, 255];
  });
}

// In-page helpers: an image's RGBA bytes drawn at its natural size, and the
// count of the source's opaque pixels whose first `channels` bytes differ.
const PIXEL_HELPERS = `
  const pixels = (img) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    return context.getImageData(0, 0, canvas.width, canvas.height).data;
  };
  const opaqueMismatches = (want, seen, channels) => {
    let differing = 0;
    for (let i = 0; i < want.length; i += 4) {
      if (want[i + 3] !== 255) continue;
      for (let c = 0; c < channels; c++) if (want[i + c] !== seen[i + c]) { differing++; break; }
    }
    return differing;
  };`;

// Compares a screenshot (PNG data URL) of the shown SVG, taken at its natural
// size, with the source preview's opaque pixels; gives the differing count.
const screenshotMismatches = (screenshot) => `(async () => {${PIXEL_HELPERS}
  const shot = new Image();
  shot.src = ${JSON.stringify(screenshot)};
  await shot.decode();
  const source = document.getElementById('src-preview');
  if (shot.naturalWidth !== source.naturalWidth || shot.naturalHeight !== source.naturalHeight) return -1;
  return opaqueMismatches(pixels(source), pixels(shot), 3);
})()`;

// What the page shows, read in one go.
const PAGE_STATE = `(() => {
  const $ = (id) => document.getElementById(id);
  const svg = $('svg-preview');
  const link = (a) => ({ hidden: a.hidden, download: a.download, href: a.getAttribute('href') });
  return {
    status: $('status').textContent,
    source: $('src-preview').getAttribute('src'),
    svg: svg.getAttribute('src'),
    svgLoaded: svg.complete && svg.naturalWidth > 0,
    svgSize: [svg.naturalWidth, svg.naturalHeight],
    matchText: $('match').textContent,
    matchClass: $('match').className,
    dlSvg: link($('dl-svg')),
    dlPdf: link($('dl-pdf')),
    inputDisabled: $('file').disabled,
  };
})()`;

// Opaque pixels where the two images differ, drawn at their natural size.
const OPAQUE_MISMATCHES = `(() => {${PIXEL_HELPERS}
  const source = pixels(document.getElementById('src-preview'));
  return opaqueMismatches(source, pixels(document.getElementById('svg-preview')), 4);
})()`;

const shownFilename = (name) =>
  `document.getElementById('dl-svg').download === ${JSON.stringify(name.replace(/\.png$/, '.svg'))}` +
  ` && document.getElementById('status').textContent === ''`;

describe('zorv-mivo end to end with the real daemon', { timeout: 150000 }, () => {
  let home;
  let daemon;
  let token;
  let app;
  let page;

  before(async () => {
    assert.ok(DAEMON && APP, 'MIVO_DAEMON_EXE and ZORV_MIVO_EXE name the two programs');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-e2e-'));
    ({ daemon, token } = await startDaemon(DAEMON, home));
    ({ app, page } = await startApp(APP, home));
    // A mark in this document: gone if the window ever loads the page anew.
    await page.evaluate('window.__e2eDocument = true');
  });

  after(async () => {
    page?.close();
    await stop(app);
    await stop(daemon);
    if (home) await rm(home, { recursive: true, force: true });
  });

  test('a picked PNG becomes a verified SVG with its save links', async () => {
    const [width, height] = [96, 64];
    const png = smallPicture(width, height);
    const file = path.join(home, 'photo.png');
    await writeFile(file, png);

    await pickFile(page, file);
    await page.waitFor(`${shownFilename('photo.png')} && document.getElementById('svg-preview').complete` +
      ` && document.getElementById('svg-preview').naturalWidth > 0`);
    const shown = await page.evaluate(PAGE_STATE);

    // The job the page shows is the daemon's newest, carried over unchanged.
    const { job } = await (await fetch('http://127.0.0.1:9860/v1/jobs/latest?after=', {
      headers: { 'X-Mivo-Gui-Session': token },
    })).json();
    assert.equal(job.filename, 'photo.png');
    assert.deepEqual(shown, {
      status: '',
      source: `data:image/png;base64,${png.toString('base64')}`,
      svg: job.artifacts.svg_data_url,
      svgLoaded: true,
      svgSize: [width, height],
      matchText: PASS_TEXT,
      matchClass: 'pass',
      dlSvg: { hidden: false, download: 'photo.svg', href: job.artifacts.svg_data_url },
      dlPdf: { hidden: false, download: 'photo.pdf', href: job.artifacts.pdf_data_url },
      inputDisabled: false,
    });
    assert.match(shown.svg, /^data:image\/svg\+xml;base64,/);
    assert.match(shown.dlPdf.href, /^data:application\/pdf;base64,/);
    // The web view draws the SVG as the source's opaque pixels, exactly.
    assert.equal(await page.evaluate(OPAQUE_MISMATCHES), 0);

    if (ARTIFACTS) {
      await mkdir(ARTIFACTS, { recursive: true });
      await writeFile(path.join(ARTIFACTS, 'e2e-after-conversion.png'), await page.screenshot());
    }
  });

  test('the window paints the shown SVG as the source, pixel for pixel', async () => {
    const [width, height] = [40, 26];
    const file = path.join(home, 'shapes.png');
    await writeFile(file, outlinePicture(width, height));
    await pickFile(page, file);
    await page.waitFor(`${shownFilename('shapes.png')} && document.getElementById('svg-preview').complete` +
      ` && document.getElementById('svg-preview').naturalWidth > 0`);

    // Small enough to be shown at its natural size: one SVG unit per device pixel.
    const box = await page.evaluate(`(() => {
      const r = document.getElementById('svg-preview').getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height, ratio: window.devicePixelRatio };
    })()`);
    assert.deepEqual([box.width, box.height, box.ratio], [width, height, 1]);
    const { data } = await page.send('Page.captureScreenshot', {
      format: 'png',
      clip: { x: Math.round(box.x), y: Math.round(box.y), width, height, scale: 1 },
    });
    assert.equal(await page.evaluate(screenshotMismatches(`data:image/png;base64,${data}`)), 0);
  });

  test('a name without .png is refused and the shown job stays', async () => {
    const before = await page.evaluate(PAGE_STATE);
    const file = path.join(home, 'photo.jpg');
    await writeFile(file, await readFile(path.join(home, 'photo.png')));

    await pickFile(page, file);
    await page.waitFor(`document.getElementById('status').textContent === 'PNG만 받습니다.'`);
    assert.deepEqual(await page.evaluate(PAGE_STATE), { ...before, status: 'PNG만 받습니다.' });
  });

  test("another client's job appears within two polls", async () => {
    await page.send('Network.enable');
    let pollsAfterSubmit = 0;
    let submitted = false;
    const unsubscribe = page.on('Network.requestWillBeSent', ({ request }) => {
      // Preflights (OPTIONS) may be reported too; a poll is the GET itself.
      if (submitted && request.method === 'GET' && request.url.includes('/v1/jobs/latest?')) pollsAfterSubmit++;
    });
    try {
      const job = await vectorizeDirect(token, smallPicture(30, 20, 100), 'other.png');
      submitted = true;
      const started = Date.now();
      await page.waitFor(shownFilename('other.png'), { timeoutMs: 10000, intervalMs: 50 });
      const waited = Date.now() - started;
      assert.ok(pollsAfterSubmit <= 2, `shown after ${pollsAfterSubmit} polls (${waited} ms)`);
      const shown = await page.evaluate(PAGE_STATE);
      assert.equal(shown.svg, job.artifacts.svg_data_url);
      assert.equal(shown.source, job.source_data_url);
      assert.equal(shown.dlPdf.download, 'other.pdf');
    } finally {
      unsubscribe();
      await page.send('Network.disable');
    }
  });

  test('a stopped daemon shows an error; a new one is followed without reopening the window', async () => {
    await stop(daemon);
    const error = await page.waitFor(
      `(() => { const text = document.getElementById('status').textContent; return text !== '' && text; })()`,
    );
    assert.notEqual(error, 'PNG만 받습니다.');
    assert.notEqual(error, '변환 중…');

    const restarted = await startDaemon(DAEMON, home);
    daemon = restarted.daemon;
    assert.equal(restarted.token, token, 'the token file outlives the daemon');
    const job = await vectorizeDirect(token, smallPicture(20, 12, 200), 'again.png');

    await page.waitFor(shownFilename('again.png'));
    const shown = await page.evaluate(PAGE_STATE);
    assert.equal(shown.svg, job.artifacts.svg_data_url);
    assert.equal(shown.dlPdf.download, 'again.pdf');
    assert.equal(await page.evaluate('window.__e2eDocument'), true, 'same document, no reload');
    assert.equal(app.exitCode, null, 'zorv-mivo is still running');
  });
});
