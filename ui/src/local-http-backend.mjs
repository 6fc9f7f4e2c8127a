// Local HTTP client for ZORV Mivo. Talks only to loopback GUI API.

export const DEFAULT_BASE = "http://127.0.0.1:9860";

// The maker's hosted service; the desktop page must never talk to it.
const CLOUD_HOST = "mivo.zorv.app";
const SESSION_HEADER = "X-Mivo-Gui-Session";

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
  constructor({ baseUrl = DEFAULT_BASE, sessionToken = "" } = {}) {
    this.baseUrl = assertLocalBase(baseUrl);
    this.sessionToken = sessionToken;
  }

  headers() {
    const headers = { Accept: "application/json" };
    if (this.sessionToken) headers[SESSION_HEADER] = this.sessionToken;
    return headers;
  }

  async request(method, path, body) {
    const options = { method, headers: this.headers() };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    const reply = await fetch(this.baseUrl + path, options);
    const parsed = parseBody(await reply.text());
    if (reply.status >= 200 && reply.status <= 299) return parsed;
    throw new Error(errorText(parsed, reply.status));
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
    return this.request("POST", "/v1/vectorize", { png_base64: pngBase64, filename });
  }
}
