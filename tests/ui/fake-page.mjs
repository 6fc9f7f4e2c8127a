// A minimal document, window, FileReader and scripted daemon for running the
// page logic in node. Each startPage() imports a fresh copy of main.js.
import { performance } from "node:perf_hooks";
import { setImmediate as nextTurn } from "node:timers/promises";

const MAIN_URL = new URL("../../ui/src/main.js", import.meta.url).href;
const ELEMENT_IDS = ["status", "src-preview", "svg-preview", "match", "dl-svg", "dl-pdf", "drop", "file", "notice"];
// Only a page that is really stuck reaches this. It is measured on the real
// clock, which the tests' mocked timers leave alone.
const WAIT_LIMIT_MS = 10_000;
let loads = 0;
let readsInFlight = 0;

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Waits one event-loop turn at a time until `condition` holds. How many turns
// that takes may depend on the machine's load (a module copy is read from
// disk), so only the overall limit is fixed.
export async function until(condition) {
  const deadline = performance.now() + WAIT_LIMIT_MS;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`not reached within ${WAIT_LIMIT_MS} ms: ${condition}`);
    await nextTurn();
  }
}

// Waits until the page has nothing of its own in flight: no file read is
// pending, and after a whole event-loop turn every promise chain has run on to
// its end or to a wait the test controls (a held request, a mocked timer, a
// pending session).
export async function settle() {
  await nextTurn();
  await until(() => readsInFlight === 0);
}

class FakeElement {
  constructor(id) {
    this.id = id;
    this.textContent = "";
    this.src = "";
    this.href = "";
    this.download = "";
    this.hidden = id.startsWith("dl-") || id === "notice";
    this.className = "";
    this.disabled = false;
    this.files = [];
    this.listeners = new Map();
  }

  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }

  fire(type, event = {}) {
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }

  // Texts must go in as plain text; any markup path fails the test.
  set innerHTML(_) {
    throw new Error(`markup written into #${this.id}`);
  }

  insertAdjacentHTML() {
    throw new Error(`markup written into #${this.id}`);
  }
}

// `tooLarge`: a file the web view reads as "" without an error, as it does
// one too large to hold as a data URL.
export function pngFile(name, { base64 = "iVBORw0KGgo=", unreadable = false, tooLarge = false } = {}) {
  const size = tooLarge ? 400 * 1024 * 1024 : Buffer.from(base64, "base64").length;
  return { name, base64, unreadable, tooLarge, size };
}

class FakeFileReader {
  readAsDataURL(blob) {
    readsInFlight += 1;
    setImmediate(() => {
      readsInFlight -= 1;
      if (blob.unreadable) {
        this.error = new Error(`cannot read ${blob.name}`);
        this.onerror();
      } else if (blob.tooLarge) {
        this.result = "";
        this.onload();
      } else {
        // The web view reads an empty file as "data:", without type or comma.
        this.result = blob.base64 === "" ? "data:" : `data:image/png;base64,${blob.base64}`;
        this.onload();
      }
    });
  }
}

// A daemon job record; `source: null` leaves out the source, and `passed` may be
// any value, undefined included.
export function job(id, options = {}) {
  const { filename = "photo.png", source = `data:image/png;base64,SRC-${id}` } = options;
  return {
    ok: true,
    job_id: id,
    filename,
    ...(source === null ? {} : { source_data_url: source }),
    exact_match: { passed: "passed" in options ? options.passed : true },
    artifacts: { svg_data_url: `data:image/svg+xml;base64,SVG-${id}`, pdf_data_url: `data:application/pdf;base64,PDF-${id}` },
  };
}

const DEFAULT_ROUTES = {
  "GET /health": () => ({ json: { ok: true, product: "zorv-mivo", desktop_protocol: 1 } }),
  "POST /v1/ui/heartbeat": () => ({ json: { ok: true } }),
  "GET /v1/jobs/latest": () => ({ json: { job: null } }),
  "POST /v1/vectorize": (req) => ({ json: job(`job-${req.json.filename}`, { filename: req.json.filename }) }),
};

// Settles like `promise`, or rejects with the signal's reason once it aborts,
// as fetch does.
function abortable(promise, signal) {
  if (!signal) return promise;
  return new Promise((resolve, reject) => {
    if (signal.aborted) reject(signal.reason);
    signal.addEventListener("abort", () => reject(signal.reason), { once: true });
    Promise.resolve(promise).then(resolve, reject);
  });
}

// A daemon behind a scripted fetch. A route answers with { status, json } or
// { status, body }, or throws to fail like a lost connection; hold() makes the
// next request of a route wait until the test releases it (or its signal aborts).
export class FakeDaemon {
  constructor(routes = {}) {
    this.routes = { ...DEFAULT_ROUTES, ...routes };
    this.requests = [];
    this.held = new Map();
    this.fetch = (url, init) => this.answer(url, init);
  }

  hold(route) {
    const gate = deferred();
    if (!this.held.has(route)) this.held.set(route, []);
    this.held.get(route).push(gate);
    return gate;
  }

  paths() {
    return this.requests.map((r) => `${r.method} ${r.path}${r.query}`);
  }

  async answer(url, init) {
    const { pathname, search } = new URL(url);
    const route = `${init.method} ${pathname}`;
    const req = {
      url,
      route,
      method: init.method,
      path: pathname,
      query: search,
      headers: { ...init.headers },
      json: init.body === undefined ? undefined : JSON.parse(init.body),
    };
    this.requests.push(req);
    const gate = this.held.get(route)?.shift();
    const reply = await abortable(gate ? gate.promise : this.routes[route](req), init.signal);
    const body = reply.body ?? JSON.stringify(reply.json ?? {});
    return new Response(body, { status: reply.status ?? 200 });
  }
}

// Starts the page logic against fresh fakes. `global` becomes window.__ZORV_MIVO__
// when given, `shell` window.__SHELL__. Resolves once the module copy has begun
// to run; unless `wait` is false, once it has run to its end and the first poll
// has settled.
export async function startPage({ global, shell, daemon = new FakeDaemon(), wait = true } = {}) {
  const els = Object.fromEntries(ELEMENT_IDS.map((id) => [id, new FakeElement(id)]));
  const timers = [];
  const win = {
    listeners: new Map(),
    setTimeout(fn, ms) {
      timers.push({ fn, ms });
      return timers.length;
    },
    addEventListener(type, listener) {
      if (!this.listeners.has(type)) this.listeners.set(type, []);
      this.listeners.get(type).push(listener);
    },
  };
  if (global !== undefined) win.__ZORV_MIVO__ = global;
  if (shell !== undefined) win.__SHELL__ = shell;
  let running = false;
  globalThis.window = win;
  globalThis.document = {
    getElementById(id) {
      running = true;
      return els[id] ?? null;
    },
  };
  globalThis.FileReader = FakeFileReader;
  globalThis.fetch = daemon.fetch;

  loads += 1;
  const loaded = import(`${MAIN_URL}?page=${loads}`);
  // The copy is read from disk first; it must begin to run (it asks for its
  // elements at once) before a later page may replace these globals.
  let ended = false;
  loaded.then(() => (ended = true), () => (ended = true));
  await until(() => running || ended);
  const page = new Page(els, timers, daemon, win, loaded);
  if (wait) {
    await loaded;
    await settle();
  }
  return page;
}

class Page {
  constructor(els, timers, daemon, win, loaded) {
    Object.assign(this, { els, timers, daemon, window: win, loaded });
  }

  get status() {
    return this.els.status.textContent;
  }

  // What the result side and the source pane show, for comparing whole states.
  view() {
    const { match, "svg-preview": svg, "src-preview": src, "dl-svg": dlSvg, "dl-pdf": dlPdf } = this.els;
    return {
      match: [match.className, match.textContent],
      svg: svg.src,
      src: src.src,
      dlSvg: [dlSvg.hidden, dlSvg.href, dlSvg.download],
      dlPdf: [dlPdf.hidden, dlPdf.href, dlPdf.download],
    };
  }

  // An event on the window, as the window shell dispatches it.
  dispatch(type, detail) {
    for (const listener of this.window.listeners.get(type) ?? []) listener({ type, detail });
  }

  get notice() {
    const { notice } = this.els;
    return notice.hidden ? null : notice.textContent;
  }

  pick(...files) {
    this.els.file.files = files;
    this.els.file.fire("change");
  }

  drop(...files) {
    const event = { defaultPrevented: false, dataTransfer: { files }, preventDefault() { this.defaultPrevented = true; } };
    this.els.drop.fire("drop", event);
    return event;
  }

  // Fires the one armed poll timer; a poll must have ended to arm it.
  async poll() {
    if (this.timers.length !== 1) throw new Error(`expected one armed poll, found ${this.timers.length}`);
    const { fn, ms } = this.timers.shift();
    if (ms !== 1000) throw new Error(`poll armed with ${ms} ms`);
    fn();
    await settle();
  }
}
