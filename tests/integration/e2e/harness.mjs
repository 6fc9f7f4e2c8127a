// The real program on one machine: the conversion daemon on its fixed port,
// zorv-mivo offscreen on an ephemeral debugging port, and the helpers that a
// test or benchmark needs to drive the page (pictures, file picks, requests
// from another client). Shared by the end-to-end test and its benchmark.
import { readFile } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { connectToPage, encodePng, freePort, launch, stop, until } from '../../support/index.mjs';

export const DAEMON_BASE = 'http://127.0.0.1:9860';
export const SESSION_HEADER = 'X-Mivo-Gui-Session';
const APP_URL = 'mivo://localhost/index.html';

// A flat-colour drawing: a background, overlapping rectangles, a disc and a
// half-transparent band, scaled to the image size, so a conversion has
// several regions of different shapes to trace; `variant` shifts the
// background colour, for pictures that differ in content but not in work.
export function flatDrawing(width, height, variant = 0) {
  const u = Math.min(width, height) / 16;
  const cx = width * 0.68;
  const cy = height * 0.62;
  return encodePng(width, height, (x, y) => {
    if ((x - cx) ** 2 + (y - cy) ** 2 < (4 * u) ** 2) return [240, 190, 30, 255];
    if (x > 2 * u && x < 9 * u && y > 2 * u && y < 7 * u) return [200, 40, 50, 255];
    if (x > 5 * u && x < 12 * u && y > 5 * u && y < 10 * u) return [30, 90, 200, 255];
    if (y > height - 3 * u) return [20, 140, 80, 128];
    if (x < u) return [0, 0, 0, 0];
    return [245, 242, 235 - (variant % 200), 255];
  });
}

function connectable(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => (socket.destroy(), resolve(true)));
    socket.once('error', () => resolve(false));
  });
}

// The daemon in its default engine on 127.0.0.1:9860 with session home `home`.
// Waits first for the port to be free (another suite's daemon may still be
// going), then until the daemon answers /health; gives the child and its token.
export async function startDaemon(executable, home) {
  await until(async () => !(await connectable(9860)), {
    timeoutMs: 60000,
    intervalMs: 250,
    what: 'port 9860 to be free',
  });
  const env = { MIVO_GUI_HOME: home, MIVO_GUI_STUB: undefined, MIVO_GUI_HTTP_ADDR: undefined };
  const daemon = launch(executable, { env, cwd: home });
  try {
    await until(
      async () => {
        if (daemon.exitCode !== null) throw new Error(`mivo-daemon exited: ${daemon.err}`);
        const reply = await fetch(`${DAEMON_BASE}/health`);
        return reply.ok;
      },
      { timeoutMs: 30000, intervalMs: 50, what: 'mivo-daemon to answer /health' },
    );
  } catch (error) {
    await stop(daemon, 'SIGKILL');
    throw error;
  }
  const token = (await readFile(path.join(home, 'gui-session'), 'utf8')).trim();
  return { daemon, token };
}

// zorv-mivo offscreen with session home `home`, reusing the daemon already on
// 9860. MIVO_DAEMON_BIN names nothing runnable, so the launcher can never
// leave a daemon of its own behind: without ours it fails instead. `env`
// adds to or overrides the program's environment.
export async function startApp(executable, home, env = {}) {
  const port = await freePort();
  const app = launch(executable, {
    env: {
      MIVO_GUI_HOME: home,
      MIVO_DAEMON_BIN: path.join(home, 'no-daemon-here'),
      QT_QPA_PLATFORM: 'offscreen',
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: String(port),
      ...env,
    },
    cwd: home,
  });
  try {
    const page = await connectToPage(port, { acceptUrl: (url) => url === APP_URL });
    await page.send('Runtime.enable');
    await page.send('DOM.enable');
    // The session setter is defined once the handlers are in place and the token is loaded.
    await page.waitFor('typeof window.__ZORV_MIVO_SET_SESSION === "function"');
    return { app, page };
  } catch (error) {
    await stop(app, 'SIGKILL');
    throw new Error(`${error.message}\n${app.err}`);
  }
}

// Picks `filePath` in the page's file input as a user would.
export async function pickFile(page, filePath) {
  const { root } = await page.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
  await page.send('DOM.setFileInputFiles', { nodeId, files: [filePath] });
}

// POST /v1/vectorize as another client of the daemon would; gives the job.
export async function vectorizeDirect(token, png, filename, headers = {}) {
  const reply = await fetch(`${DAEMON_BASE}/v1/vectorize`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', [SESSION_HEADER]: token, ...headers },
    body: JSON.stringify({ png_base64: png.toString('base64'), filename }),
  });
  const job = await reply.json();
  if (!reply.ok) throw new Error(`vectorize ${reply.status}: ${job.error}`);
  return job;
}
