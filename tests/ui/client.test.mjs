// The daemon client against a real loopback HTTP server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { DEFAULT_BASE, assertLocalBase, LocalHttpMivoBackend } from "../../ui/src/local-http-backend.mjs";
import * as clientModule from "../../ui/src/local-http-backend.mjs";

// Every request the server saw, and the reply it should give next (by path).
const seen = [];
let replies = new Map();
let server;
let base;

before(async () => {
  server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = replies.get(req.url) ?? { status: 200, body: "{}" };
      res.writeHead(reply.status, { "Content-Type": "application/json" });
      res.end(reply.body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => server.close());

function lastRequest() {
  return seen.at(-1);
}

test("the module exports exactly the three names", () => {
  assert.deepEqual(Object.keys(clientModule).sort(), ["DEFAULT_BASE", "LocalHttpMivoBackend", "assertLocalBase"]);
  assert.equal(DEFAULT_BASE, "http://127.0.0.1:9860");
});

test("assertLocalBase accepts loopback bases and normalises one final slash", () => {
  const cases = [
    [undefined, "http://127.0.0.1:9860"],
    [null, "http://127.0.0.1:9860"],
    ["", "http://127.0.0.1:9860"],
    ["http://127.0.0.1:9860/", "http://127.0.0.1:9860"],
    ["http://127.0.0.1:9860//", "http://127.0.0.1:9860/"],
    ["HTTP://LOCALHOST:9860/", "HTTP://LOCALHOST:9860"],
    ["http://[::1]", "http://[::1]"],
    ["https://localhost", "https://localhost"],
    ["http://localhost:0", "http://localhost:0"],
    ["http://localhost:009860", "http://localhost:009860"],
    ["http://127.0.0.1:9860/api/", "http://127.0.0.1:9860/api"],
    ["http://127.0.0.1:9860/x?y#z", "http://127.0.0.1:9860/x?y#z"],
  ];
  for (const [input, want] of cases) assert.equal(assertLocalBase(input), want, `base ${input}`);
});

test("assertLocalBase refuses everything but a loopback base, cloud guard first", () => {
  const loopback = (b) => `mivo API must be loopback, got ${b}`;
  const cloud = (b) => `refusing cloud/widget mivo URL: ${b}`;
  const cases = [
    ["http://127.0.0.1:9860?x=1", loopback],
    ["http://127.0.0.1:9860#top", loopback],
    ["http://localhost:", loopback],
    [" http://localhost:9860", loopback],
    ["http://127.0.0.2:9860", loopback],
    ["http://0.0.0.0:9860", loopback],
    ["http://user@localhost:9860", loopback],
    ["http://localhost.:9860", loopback],
    ["http://localhost.evil.test/", loopback],
    ["http://[0:0:0:0:0:0:0:1]:9860", loopback],
    ["ws://localhost/", loopback],
    ["http://localhost:98a0", loopback],
    ["http://127.0.0.1:9860/WIDGET.HTML", cloud],
    ["https://MIVO.ZORV.APP/v1", cloud],
    ["http://127.0.0.1:9860/?next=mivo.zorv.app", cloud],
  ];
  for (const [input, text] of cases) {
    assert.throws(() => assertLocalBase(input), { message: text(input) }, `base ${input}`);
    assert.throws(() => new LocalHttpMivoBackend({ baseUrl: input }), { message: text(input) });
  }
});

test("the constructor defaults and keeps the token unchanged", () => {
  assert.equal(new LocalHttpMivoBackend().baseUrl, DEFAULT_BASE);
  assert.equal(new LocalHttpMivoBackend({ sessionToken: " t " }).sessionToken, " t ");
  assert.equal(new LocalHttpMivoBackend({}).sessionToken, "");
});

test("requests carry Accept, the session header only with a token, and JSON bodies", async () => {
  const client = new LocalHttpMivoBackend({ baseUrl: `${base}/` });
  await client.health();
  let req = lastRequest();
  assert.deepEqual([req.method, req.url, req.body], ["GET", "/health", ""]);
  assert.equal(req.headers.accept, "application/json");
  assert.equal(req.headers["x-mivo-gui-session"], undefined);
  assert.equal(req.headers["content-type"], undefined);

  client.sessionToken = "tok-1";
  await client.heartbeat();
  req = lastRequest();
  assert.deepEqual([req.method, req.url, req.body], ["POST", "/v1/ui/heartbeat", "{}"]);
  assert.equal(req.headers["x-mivo-gui-session"], "tok-1");
  assert.equal(req.headers["content-type"], "application/json");

  await client.vectorize({ filename: "a b.png", pngBase64: "iVBOR" });
  req = lastRequest();
  assert.deepEqual([req.method, req.url], ["POST", "/v1/vectorize"]);
  assert.equal(req.body, '{"png_base64":"iVBOR","filename":"a b.png"}');

  assert.deepEqual(Object.keys(client.headers()), ["Accept", "X-Mivo-Gui-Session"]);
  assert.notEqual(client.headers(), client.headers());
});

test("latest always sends the after key, encoded as a URI component", async () => {
  const client = new LocalHttpMivoBackend({ baseUrl: base });
  const cases = [
    [undefined, "/v1/jobs/latest?after="],
    ["", "/v1/jobs/latest?after="],
    ["job 1/2", "/v1/jobs/latest?after=job%201%2F2"],
    ["a&b=c?é", "/v1/jobs/latest?after=a%26b%3Dc%3F%C3%A9"],
    // The URL parser itself escapes ' in a query, so the unreserved marks are checked without it.
    ["-_.!~*()", "/v1/jobs/latest?after=-_.!~*()"],
  ];
  for (const [after, url] of cases) {
    await client.latest(after);
    assert.equal(lastRequest().url, url);
    assert.equal(lastRequest().headers["content-type"], undefined);
  }
});

test("a base with a path and a double slash joins as plain text", async () => {
  await new LocalHttpMivoBackend({ baseUrl: `${base}/api/` }).health();
  assert.equal(lastRequest().url, "/api/health");
  await new LocalHttpMivoBackend({ baseUrl: `${base}//` }).health();
  assert.equal(lastRequest().url, "//health");
});

test("replies are parsed and failures turned into error texts", async () => {
  const client = new LocalHttpMivoBackend({ baseUrl: base });
  const ok = [
    [200, "", {}],
    [200, "not json", { message: "not json" }],
    [204, "", {}],
    [299, "null", null],
    [200, "[1,2]", [1, 2]],
    [200, '{"job":null}', { job: null }],
  ];
  for (const [status, body, want] of ok) {
    replies = new Map([["/health", { status, body }]]);
    assert.deepEqual(await client.health(), want, `status ${status} body ${body}`);
  }
  const failing = [
    [500, '{"error":"bad png","message":"ignored"}', "bad png"],
    [400, '{"error":"","message":"use the message"}', "use the message"],
    [400, '{"error":false,"message":"after false"}', "after false"],
    [400, '{"error":0,"message":"after zero"}', "after zero"],
    [400, '{"error":null,"message":"after null"}', "after null"],
    [409, '{"error":42}', "42"],
    [500, "", "HTTP 500"],
    [502, "gateway down", "gateway down"],
    [503, "null", "HTTP 503"],
    [503, "7", "HTTP 503"],
    [503, '"text"', "HTTP 503"],
    [503, '["error"]', "HTTP 503"],
    [500, "   ", "   "],
    [404, '{"message":""}', "HTTP 404"],
    [302, "{}", "HTTP 302"],
  ];
  for (const [status, body, text] of failing) {
    replies = new Map([["/health", { status, body }]]);
    await assert.rejects(client.health(), { message: text }, `status ${status} body ${body}`);
  }
  replies = new Map();
});

test("a failure before any reply is the fetch error, unchanged", async () => {
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const client = new LocalHttpMivoBackend({ baseUrl: `http://127.0.0.1:${port}` });
  await assert.rejects(client.health(), TypeError);
});

// Resolves with the first request `server` receives that `matches`.
function nextRequest(server, matches) {
  return new Promise((resolve) => {
    const check = (req) => {
      if (!matches(req)) return;
      server.off("request", check);
      resolve(req);
    };
    server.on("request", check);
  });
}

// The limit only ends a run whose request never reaches its server.
test("a request without a whole reply fails at its time limit with the abort error", { timeout: 30_000 }, async () => {
  // Accepts and never answers, or sends the head and part of the body.
  const silent = http.createServer((req, res) => {
    if (req.url !== "/health") return;
    res.writeHead(200, { "Content-Length": "100" });
    res.write('{"product":');
  });
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const silentBase = `http://127.0.0.1:${silent.address().port}`;
  try {
    const client = new LocalHttpMivoBackend({ baseUrl: silentBase, timeLimitsMs: { request: 50, vectorize: 80 } });
    const calls = [
      ["health, body cut short", () => client.health()],
      ["latest", () => client.latest("j1")],
      ["heartbeat", () => client.heartbeat()],
      ["vectorize", () => client.vectorize({ pngBase64: "", filename: "x.png" })],
    ];
    for (const [name, call] of calls) await assert.rejects(call(), { name: "AbortError" }, name);

    // The conversion has a limit of its own: it outlasts the other requests'.
    // Closing the connections fails it only once the server holds its
    // connection, so the test waits for its request to arrive.
    const patient = new LocalHttpMivoBackend({
      baseUrl: silentBase,
      sessionToken: "patient",
      timeLimitsMs: { request: 50, vectorize: 60_000 },
    });
    const arrived = nextRequest(silent, (req) => req.url === "/v1/vectorize" && req.headers["x-mivo-gui-session"] === "patient");
    let conversionSettled = false;
    const conversion = patient.vectorize({ pngBase64: "", filename: "x.png" }).finally(() => (conversionSettled = true));
    await arrived;
    await assert.rejects(patient.heartbeat(), { name: "AbortError" });
    assert.equal(conversionSettled, false);
    silent.closeAllConnections();
    await assert.rejects(conversion, TypeError);
  } finally {
    silent.closeAllConnections();
    await new Promise((resolve) => silent.close(resolve));
  }
});
