// The page's save links in the real program: zorv-mivo offscreen with the real
// daemon, a conversion made from the page, and both links clicked with real
// mouse events. The files land in the download folder of a temporary user
// home, named by the link, never over an existing file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { encodePng, stop, until } from '../../support/index.mjs';
import { pickFile, startApp, startDaemon } from './harness.mjs';

const DAEMON = process.env.MIVO_DAEMON_EXE;
const APP = process.env.ZORV_MIVO_EXE;

const picture = encodePng(48, 32, (x, y) => (x < 24 ? [200, 40, 50, 255] : [30, 90, 200, y < 16 ? 255 : 128]));

// A user home with the given XDG user-dirs file (none when null).
async function userHome(parent, userDirs) {
  const home = await mkdtemp(path.join(parent, 'user-'));
  const config = path.join(home, 'config');
  await mkdir(config);
  if (userDirs !== null) await writeFile(path.join(config, 'user-dirs.dirs'), userDirs);
  return { home, env: { HOME: home, XDG_CONFIG_HOME: config } };
}

// Picks `<base>.png` in the page and waits until its job shows with its save
// links; gives the bytes each link's data URL carries.
async function convert(page, dir, base) {
  const file = path.join(dir, `${base}.png`);
  await writeFile(file, picture);
  await pickFile(page, file);
  await page.waitFor(
    `document.getElementById('dl-svg').download === '${base}.svg' && !document.getElementById('dl-svg').hidden` +
      ` && !document.getElementById('file').disabled && document.getElementById('status').textContent === ''`,
    { timeoutMs: 30000 },
  );
  const content = async (id) => {
    const href = await page.evaluate(`document.getElementById('${id}').getAttribute('href')`);
    assert.match(href, /^data:[^,]*;base64,/);
    return Buffer.from(href.slice(href.indexOf(',') + 1), 'base64');
  };
  return { svg: await content('dl-svg'), pdf: await content('dl-pdf') };
}

const savedAs = (file, bytes) =>
  until(async () => (await readFile(file)).equals(bytes), { timeoutMs: 15000, what: `${file} with its bytes` });

describe('save links write files into the download folder', { timeout: 170000 }, () => {
  let home;
  let daemon;

  before(async () => {
    assert.ok(DAEMON && APP, 'MIVO_DAEMON_EXE and ZORV_MIVO_EXE name the two programs');
    home = await mkdtemp(path.join(tmpdir(), 'zorv-save-'));
    ({ daemon } = await startDaemon(DAEMON, home));
  });

  after(async () => {
    await stop(daemon);
    if (home) await rm(home, { recursive: true, force: true });
  });

  // Runs `body` with the program started for a user home; ends it afterwards.
  async function withProgram(user, body) {
    const { app, page } = await startApp(APP, home, user.env);
    try {
      await body(page, app);
      assert.equal(app.exitCode, null, app.err);
    } finally {
      page.close();
      await stop(app);
    }
  }

  const folders = [
    {
      name: 'the XDG download directory, made when missing',
      userDirs: '# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR="$HOME/Saved Files"\n',
      folder: 'Saved Files',
      base: 'photo',
    },
    { name: 'without a user-dirs file, ~/Downloads', userDirs: null, folder: 'Downloads', base: 'drawing' },
  ];
  for (const c of folders) {
    test(`${c.name}: both links save, a second save takes the next free name`, async () => {
      const user = await userHome(home, c.userDirs);
      const folder = path.join(user.home, c.folder);
      await withProgram(user, async (page, app) => {
        const bytes = await convert(page, home, c.base);
        await page.click('dl-svg');
        await page.click('dl-pdf');
        await savedAs(path.join(folder, `${c.base}.svg`), bytes.svg);
        await savedAs(path.join(folder, `${c.base}.pdf`), bytes.pdf);

        // The user has changed the first file meanwhile: a second save leaves it be.
        await writeFile(path.join(folder, `${c.base}.svg`), 'edited');
        await page.click('dl-svg');
        await savedAs(path.join(folder, `${c.base} (1).svg`), bytes.svg);
        assert.equal(await readFile(path.join(folder, `${c.base}.svg`), 'utf8'), 'edited');
        assert.deepEqual((await readdir(folder)).sort(), [`${c.base} (1).svg`, `${c.base}.pdf`, `${c.base}.svg`]);
        assert.doesNotMatch(app.err, /could not save/);
      });
    });
  }

  test('a folder that cannot be made: one line on stderr, no file, the window goes on', async () => {
    const user = await userHome(home, 'XDG_DOWNLOAD_DIR="$HOME/taken/Downloads"\n');
    await writeFile(path.join(user.home, 'taken'), 'a file where the folder would go');
    await withProgram(user, async (page, app) => {
      await convert(page, home, 'blocked');
      await page.click('dl-svg');
      const line = `zorv-mivo: could not save blocked.svg in ${user.home}/taken/Downloads: Not a directory\n`;
      await until(() => app.err.includes(line), { what: `the failure on stderr, not ${app.err}` });
      // The engine writes lines of its own there; the failure is told once.
      assert.equal(app.err.split('could not save').length, 2);
      assert.deepEqual((await readdir(user.home)).sort(), ['config', 'taken']);
    });
  });
});
