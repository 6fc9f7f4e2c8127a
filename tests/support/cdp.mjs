// A small DevTools-protocol client for window tests: find a page target on a
// remote-debugging port, evaluate expressions in it, wait for conditions,
// listen to events, click with the mouse and take screenshots.
import { setTimeout as sleep } from 'node:timers/promises';
import net from 'node:net';
import WebSocket from 'ws';

// A loopback port that was free a moment ago, for a child's debugging server.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Polls until `probe` gives a truthy value; throws with `what` after timeoutMs.
export async function until(probe, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

export class CdpSession {
  #socket;
  #nextId = 1;
  #pending = new Map();
  #listeners = new Map();

  constructor(socket) {
    this.#socket = socket;
    socket.on('message', (data) => this.#receive(JSON.parse(String(data))));
    socket.on('close', () => {
      for (const { reject } of this.#pending.values()) reject(new Error('DevTools connection closed'));
      this.#pending.clear();
    });
  }

  #receive(message) {
    if (message.id === undefined) {
      for (const listener of this.#listeners.get(message.method) ?? []) listener(message.params);
      return;
    }
    const call = this.#pending.get(message.id);
    if (!call) return;
    this.#pending.delete(message.id);
    if (message.error) call.reject(new Error(`${message.error.message} (${message.error.code})`));
    else call.resolve(message.result);
  }

  send(method, params = {}) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // Calls `listener(params)` for every event `method`; returns an unsubscribe function.
  on(method, listener) {
    const list = this.#listeners.get(method) ?? [];
    list.push(listener);
    this.#listeners.set(method, list);
    return () => list.splice(list.indexOf(listener), 1);
  }

  // The value of `expression` in the page (promises awaited); a thrown
  // exception in the page becomes a rejected promise here.
  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error(details.exception?.description ?? details.text);
    }
    return result.result.value;
  }

  // Waits until `expression` is truthy in the page and gives its value.
  waitFor(expression, options = {}) {
    return until(() => this.evaluate(expression), { what: expression, ...options });
  }

  // A left click in the middle of the element with this id, as the mouse makes it.
  async click(id) {
    const { x, y } = await this.evaluate(`(() => {
      const element = document.getElementById(${JSON.stringify(id)});
      element.scrollIntoView({ block: 'center' });
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    })()`);
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
  }

  // A PNG of the page as a Buffer.
  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  close() {
    this.#socket.close();
  }
}

// Connects to the first page target on the port whose URL passes `acceptUrl`,
// retrying while the program starts up.
export async function connectToPage(port, { acceptUrl = () => true, timeoutMs = 60000 } = {}) {
  const target = await until(
    async () => {
      const response = await fetch(`http://127.0.0.1:${port}/json/list`);
      const targets = await response.json();
      return targets.find((t) => t.type === 'page' && t.webSocketDebuggerUrl && acceptUrl(t.url));
    },
    { timeoutMs, intervalMs: 200, what: `a page target on port ${port}` },
  );
  const socket = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const session = new CdpSession(socket);
  // The list names a page by the address it is loading; until that document
  // has replaced the first empty one, the page still evaluates in about:blank.
  await until(async () => acceptUrl(await session.evaluate('location.href')), {
    timeoutMs,
    what: `the page on port ${port} to show its document`,
  });
  return session;
}
