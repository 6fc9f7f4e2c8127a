// Local HTTP client for ZORV Mivo. Talks only to loopback GUI API.

export const DEFAULT_BASE = "http://127.0.0.1:9860";

// The maker's hosted service; the desktop page must never talk to it.
const CLOUD_HOST = "mivo.zorv.app";
const SESSION_HEADER = "X-Mivo-Gui-Session";
// A request that gets no whole reply within its limit fails like a lost
// connection, so a daemon that never answers cannot hold the page up.
const TIME_LIMITS_MS = { request: 30_000, vectorize: 600_000 };

// Scheme, one loopback host form, an optional port, then a "/" (one is appended
// before the test, so a base that ends right after the host or port passes).
const LOOPBACK = /^https?:\/\/(?:127\.0\.0\.1|localhost|\[::1\])(?::[0-9]+)?\//i;

export function assertLocalBase(base) {
  const text = String(base || DEFAULT_BASE);
  const lower = text.toLowerCase();
  if (lower.includes(CLOUD_HOST) || lower.includes("widget.html")) {
    throw new Error(`refusing cloud/widget mivo URL: ${text}`);
  }
  if (!LOOPBACK.test(`${text}/`)) {
    throw new Error(`mivo API must be loopback, got ${text}`);
  }
  return text.endsWith("/") ? text.slice(0, -1) : text;
}

// An empty body reads as {}, a body that is not JSON as its own message.
function parseBody(text) {
  if (text === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    return { message: text };
  }
}

function errorText(parsed, status) {
  const reason = parsed?.error || parsed?.message;
  return reason ? String(reason) : `HTTP ${status}`;
}

export class LocalHttpMivoBackend {
  #timeLimitsMs;

  // `timeLimitsMs` may replace the limit of every request (`request`) and
  // that of a conversion (`vectorize`).
  constructor({ baseUrl = DEFAULT_BASE, sessionToken = "", timeLimitsMs } = {}) {
    this.baseUrl = assertLocalBase(baseUrl);
    this.sessionToken = sessionToken;
    this.#timeLimitsMs = { ...TIME_LIMITS_MS, ...timeLimitsMs };
  }

  headers() {
    const headers = { Accept: "application/json" };
    if (this.sessionToken) headers[SESSION_HEADER] = this.sessionToken;
    return headers;
  }

  // The limit covers the reply body too. Past it the request rejects with the
  // engine's own abort error (the web view's fetch has no time limit of its
  // own, and its engine predates AbortSignal.timeout).
  async request(method, path, body, limitMs = this.#timeLimitsMs.request) {
    const abort = new AbortController();
    const options = { method, headers: this.headers(), signal: abort.signal };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    const timer = setTimeout(() => abort.abort(), limitMs);
    try {
      const reply = await fetch(this.baseUrl + path, options);
      const parsed = parseBody(await reply.text());
      if (reply.status >= 200 && reply.status <= 299) return parsed;
      throw new Error(errorText(parsed, reply.status));
    } finally {
      clearTimeout(timer);
    }
  }

  health() {
    return this.request("GET", "/health");
  }

  latest(after = "") {
    return this.request("GET", `/v1/jobs/latest?after=${encodeURIComponent(after)}`);
  }

  heartbeat() {
    return this.request("POST", "/v1/ui/heartbeat", {});
  }

  vectorize({ pngBase64, filename }) {
    const body = { png_base64: pngBase64, filename };
    return this.request("POST", "/v1/vectorize", body, this.#timeLimitsMs.vectorize);
  }
}
