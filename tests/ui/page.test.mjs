// The page logic against a fake document/window and a scripted daemon.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { FakeDaemon, deferred, job, pngFile, settle, startPage, until } from "./fake-page.mjs";

const PASS = "exact-match 통과 · 불투명 RGBA 바이트 일치";
const FAIL = "exact-match 실패";
const NOT_PNG = "PNG만 받습니다.";
const CONVERTING = "변환 중…";
const NOT_DATA_URL = "결과가 data URL이 아닙니다.";
const DEFAULT_BASE = "http://127.0.0.1:9860";

function shellAnswering(answer) {
  const calls = [];
  return { calls, core: { invoke: (...args) => (calls.push(args), answer()) } };
}

function latestReturning(...jobs) {
  return { "GET /v1/jobs/latest": () => ({ json: { job: jobs.length > 1 ? jobs.shift() : jobs[0] } }) };
}

describe("start-up", () => {
  test("outside the shell and without the global: default base, no token, health then the first poll", async () => {
    const page = await startPage();
    assert.deepEqual(page.daemon.paths(), ["GET /health", "POST /v1/ui/heartbeat", "GET /v1/jobs/latest?after="]);
    for (const req of page.daemon.requests) {
      assert.ok(req.url.startsWith(`${DEFAULT_BASE}/`), req.url);
      assert.deepEqual(Object.keys(req.headers).filter((h) => h !== "Content-Type"), ["Accept"]);
    }
    assert.equal(page.status, "");
    assert.deepEqual(page.timers.map((t) => t.ms), [1000]);
    assert.equal(typeof page.window.__ZORV_MIVO_SET_SESSION, "function");
  });

  test("gui_session replaces the token only with a non-empty answer", async () => {
    const cases = [
      ["a new token", () => Promise.resolve("from-native"), "from-native"],
      ["an empty answer", () => Promise.resolve(""), "from-global"],
      ["a rejected call", () => Promise.reject(new Error("Command gui_session not found")), "from-global"],
      ["a throwing invoke", () => { throw new Error("no bridge"); }, "from-global"],
    ];
    for (const [name, answer, token] of cases) {
      const global = { apiBase: DEFAULT_BASE, session: "from-global" };
      const shell = shellAnswering(answer);
      const page = await startPage({ global, shell });
      assert.deepEqual(shell.calls, [["gui_session"]], name);
      assert.equal(global.session, token, name);
      for (const req of page.daemon.requests) assert.equal(req.headers["X-Mivo-Gui-Session"], token, name);
      assert.equal(page.status, "", name);
    }
  });

  test("a shell object without core.invoke is passed over silently", async () => {
    for (const shell of [{}, { core: {} }, { core: { invoke: null } }]) {
      const page = await startPage({ global: { apiBase: "", session: "t" }, shell });
      assert.equal(page.daemon.requests[0].headers["X-Mivo-Gui-Session"], "t");
      assert.equal(page.status, "");
    }
  });

  test("an empty apiBase falls back to the default base", async () => {
    const page = await startPage({ global: { apiBase: "", session: "" } });
    assert.equal(page.daemon.requests[0].url, `${DEFAULT_BASE}/health`);
  });

  test("the session setter writes the global and the current client", async () => {
    const global = { apiBase: DEFAULT_BASE, session: "one" };
    const page = await startPage({ global });
    page.window.__ZORV_MIVO_SET_SESSION("two");
    assert.equal(global.session, "two");
    await page.poll();
    assert.equal(page.daemon.requests.at(-1).headers["X-Mivo-Gui-Session"], "two");
    page.window.__ZORV_MIVO_SET_SESSION("");
    await page.poll();
    assert.equal(page.daemon.requests.at(-1).headers["X-Mivo-Gui-Session"], undefined);
  });

  test("a non-loopback base stops the page before anything listens or asks", async () => {
    for (const apiBase of ["http://192.168.1.5:9860", "https://mivo.zorv.app"]) {
      const shell = shellAnswering(() => Promise.resolve("tok"));
      const page = await startPage({ global: { apiBase, session: "" }, shell, wait: false });
      await assert.rejects(page.loaded, /mivo API must be loopback, got|refusing cloud\/widget mivo URL: /);
      await settle();
      assert.deepEqual(page.daemon.requests, []);
      assert.deepEqual(shell.calls, []);
      assert.equal(page.els.drop.listeners.size + page.els.file.listeners.size, 0);
      assert.equal(page.timers.length, 0);
      assert.equal(page.window.__ZORV_MIVO_SET_SESSION, undefined);
    }
  });

  test("a drop while gui_session is pending converts through the first client", async () => {
    const session = deferred();
    const global = { apiBase: DEFAULT_BASE, session: "early" };
    const shell = shellAnswering(() => session.promise);
    const page = await startPage({ global, shell, wait: false });
    await until(() => shell.calls.length === 1);
    assert.equal(page.window.__ZORV_MIVO_SET_SESSION, undefined);
    page.drop(pngFile("first.png"));
    await settle();
    const vectorize = page.daemon.requests.find((r) => r.route === "POST /v1/vectorize");
    assert.equal(vectorize.headers["X-Mivo-Gui-Session"], "early");
    assert.equal(page.view().dlSvg[2], "first.svg");
    session.resolve("late");
    await page.loaded;
    await settle();
    assert.equal(page.daemon.requests.at(-1).headers["X-Mivo-Gui-Session"], "late");
  });

  test("a failed health check shows its text, polling starts anyway, and a quiet poll keeps the text", async () => {
    const daemon = new FakeDaemon({ "GET /health": () => ({ status: 503, json: { error: "engine down" } }) });
    const page = await startPage({ daemon });
    assert.equal(page.status, "engine down");
    assert.deepEqual(page.daemon.paths().slice(1), ["POST /v1/ui/heartbeat", "GET /v1/jobs/latest?after="]);
    await page.poll();
    assert.equal(page.status, "engine down");
  });
});

describe("polling", () => {
  test("the first poll shows the newest job and later polls ask after it", async () => {
    const page = await startPage({ daemon: new FakeDaemon(latestReturning(job("j1", { filename: "cat.png" }), null)) });
    assert.deepEqual(page.view(), {
      match: ["pass", PASS],
      svg: "data:image/svg+xml;base64,SVG-j1",
      src: "data:image/png;base64,SRC-j1",
      dlSvg: [false, "data:image/svg+xml;base64,SVG-j1", "cat.svg"],
      dlPdf: [false, "data:application/pdf;base64,PDF-j1", "cat.pdf"],
    });
    await page.poll();
    assert.equal(page.daemon.paths().at(-1), "GET /v1/jobs/latest?after=j1");
  });

  test("a poll without a new job changes nothing, the status line included", async () => {
    const replies = [{ job: job("j1") }, { job: job("j1") }, {}, { job: null }, { unrelated: 1 }];
    const daemon = new FakeDaemon({ "GET /v1/jobs/latest": () => ({ json: replies.shift() }) });
    const page = await startPage({ daemon });
    page.els.status.textContent = "earlier error";
    const before = page.view();
    for (let i = 0; i < 4; i += 1) {
      await page.poll();
      assert.deepEqual(page.view(), before);
      assert.equal(page.status, "earlier error");
    }
  });

  test("a new job from a poll empties the status line; one without a source keeps the source pane", async () => {
    const page = await startPage({
      daemon: new FakeDaemon(latestReturning(job("j1"), job("j2", { source: null }))),
    });
    page.els.status.textContent = "old error";
    await page.poll();
    assert.equal(page.status, "");
    assert.equal(page.view().svg, "data:image/svg+xml;base64,SVG-j2");
    assert.equal(page.view().src, "data:image/png;base64,SRC-j1");
  });

  test("each poll arms the next one 1000 ms after it ended, however it ended", async () => {
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    const endings = [
      ["heartbeat", "POST /v1/ui/heartbeat", { json: {} }],
      ["latest", "GET /v1/jobs/latest", { json: { job: null } }],
      ["failing heartbeat", "POST /v1/ui/heartbeat", { status: 500, json: { message: "hb failed" } }],
      ["failing latest", "GET /v1/jobs/latest", { status: 404, body: "" }],
    ];
    for (const [name, route, reply] of endings) {
      const gate = daemon.hold(route);
      await page.poll();
      assert.equal(daemon.requests.at(-1).route, route, `${name}: nothing sent past the held request`);
      assert.equal(page.timers.length, 0, `${name}: no poll armed while one is in flight`);
      gate.resolve(reply);
      await settle();
      assert.deepEqual(page.timers.map((t) => t.ms), [1000], name);
    }
    assert.equal(page.status, "HTTP 404");
  });

  test("poll errors are shown when no conversion runs", async () => {
    const cases = [
      ["lost connection", { "POST /v1/ui/heartbeat": () => { throw new TypeError("fetch failed"); } }, "fetch failed"],
      ["error reply", { "GET /v1/jobs/latest": () => ({ status: 500, json: { error: "store broken" } }) }, "store broken"],
      ["JSON null reply", { "GET /v1/jobs/latest": () => ({ body: "null" }) }, /null/],
      ["job without artifacts", latestReturning({ job_id: "bad", filename: "x.png", exact_match: { passed: true } }), /artifacts|undefined/],
    ];
    for (const [name, routes, text] of cases) {
      const page = await startPage({ daemon: new FakeDaemon(routes) });
      assert.match(page.status, typeof text === "string" ? new RegExp(`^${text}$`) : text, name);
      assert.equal(page.timers.length, 1, name);
    }
  });

  test("a latest reply or poll error that arrives during a conversion is dropped", async () => {
    for (const reply of [{ json: { job: job("other") } }, { status: 500, json: { error: "poll failed" } }]) {
      const daemon = new FakeDaemon();
      const page = await startPage({ daemon });
      const latest = daemon.hold("GET /v1/jobs/latest");
      const conversion = daemon.hold("POST /v1/vectorize");
      await page.poll();
      page.pick(pngFile("mine.png"));
      await settle();
      latest.resolve(reply);
      await settle();
      assert.equal(page.status, CONVERTING);
      assert.equal(page.view().svg, "");
      conversion.resolve({ json: job("mine") });
      await settle();
      assert.equal(page.view().svg, "data:image/svg+xml;base64,SVG-mine");
      assert.equal(page.status, "");
      await page.poll();
      assert.equal(daemon.paths().at(-1), "GET /v1/jobs/latest?after=mine");
    }
  });

  test("during a conversion a poll sends only its heartbeat", async () => {
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    const conversion = daemon.hold("POST /v1/vectorize");
    page.pick(pngFile("slow.png"));
    await settle();
    const before = daemon.requests.length;
    await page.poll();
    await page.poll();
    assert.deepEqual(daemon.paths().slice(before), ["POST /v1/ui/heartbeat", "POST /v1/ui/heartbeat"]);
    conversion.resolve({ json: job("slow") });
    await settle();
  });

  test("a latest reply that crossed a whole conversion is not shown over the conversion's job", async () => {
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    const latest = daemon.hold("GET /v1/jobs/latest");
    await page.poll();
    page.pick(pngFile("fresh.png"));
    await settle();
    assert.equal(page.view().svg, "data:image/svg+xml;base64,SVG-job-fresh.png");
    latest.resolve({ json: { job: job("older") } });
    await settle();
    assert.equal(page.view().svg, "data:image/svg+xml;base64,SVG-job-fresh.png");
    await page.poll();
    assert.equal(daemon.paths().at(-1), "GET /v1/jobs/latest?after=job-fresh.png");
  });
});

describe("conversion", () => {
  test("a picked PNG is read, shown, sent with its name unchanged and rendered", async () => {
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    const conversion = daemon.hold("POST /v1/vectorize");
    page.pick(pngFile("photo.PNG", { base64: "QUJD" }));
    assert.equal(page.els.file.disabled, true);
    assert.equal(page.status, CONVERTING);
    await settle();
    assert.equal(page.view().src, "data:image/png;base64,QUJD");
    const sent = daemon.requests.at(-1);
    assert.equal(sent.route, "POST /v1/vectorize");
    assert.deepEqual(sent.json, { png_base64: "QUJD", filename: "photo.PNG" });
    conversion.resolve({ json: job("p1", { filename: "photo.PNG", source: null }) });
    await settle();
    assert.equal(page.els.file.disabled, false);
    assert.equal(page.status, "");
    assert.deepEqual(page.view(), {
      match: ["pass", PASS],
      svg: "data:image/svg+xml;base64,SVG-p1",
      src: "data:image/png;base64,QUJD",
      dlSvg: [false, "data:image/svg+xml;base64,SVG-p1", "photo.svg"],
      dlPdf: [false, "data:application/pdf;base64,PDF-p1", "photo.pdf"],
    });
  });

  test("download names replace one final .png in any letter case", async () => {
    const cases = [
      ["photo.png", "photo.svg", "photo.pdf"],
      ["photo.PNG", "photo.svg", "photo.pdf"],
      ["photo.Png", "photo.svg", "photo.pdf"],
      ["photo.png.png", "photo.png.svg", "photo.png.pdf"],
      ["photo.jpg", "photo.jpg", "photo.jpg"],
      ["png", "png", "png"],
      [".png", ".svg", ".pdf"],
    ];
    const jobs = cases.map(([filename], i) => job(`n${i}`, { filename }));
    const page = await startPage({ daemon: new FakeDaemon(latestReturning(...jobs)) });
    for (const [filename, svg, pdf] of cases) {
      assert.deepEqual([page.view().dlSvg[2], page.view().dlPdf[2]], [svg, pdf], filename);
      await page.poll();
    }
  });

  test("only the boolean true counts as passed", async () => {
    const verdicts = [true, "true", 1, false, undefined, null];
    const jobs = verdicts.map((passed, i) => job(`v${i}`, { passed }));
    jobs.push({ ...job("v-none"), exact_match: undefined });
    const page = await startPage({ daemon: new FakeDaemon(latestReturning(...jobs)) });
    for (const passed of [...verdicts, "no exact_match"]) {
      assert.deepEqual(page.view().match, passed === true ? ["pass", PASS] : ["fail", FAIL], String(passed));
      await page.poll();
    }
  });

  test("names not ending in .png are refused without a request", async () => {
    for (const name of ["photo.jpg", "photo.png.txt", "png", "photo.png "]) {
      const page = await startPage();
      const before = page.daemon.requests.length;
      page.pick(pngFile(name));
      await settle();
      assert.equal(page.status, NOT_PNG, name);
      assert.equal(page.els.file.disabled, false, name);
      assert.equal(page.daemon.requests.length, before, name);
      assert.equal(page.view().src, "", name);
    }
  });

  test("drops and picks without a file change nothing; drag events are taken from the web view", async () => {
    const page = await startPage();
    page.els.status.textContent = "kept";
    const dragover = { defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
    page.els.drop.fire("dragover", dragover);
    assert.equal(dragover.defaultPrevented, true);
    assert.equal(page.drop().defaultPrevented, true);
    page.els.drop.fire("drop", { preventDefault() {} });
    page.pick();
    await settle();
    assert.equal(page.status, "kept");
    assert.equal(page.els.file.disabled, false);
    assert.equal(page.daemon.requests.length, 3);
  });

  test("only the first file counts and a second one is ignored while converting", async () => {
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    const conversion = daemon.hold("POST /v1/vectorize");
    page.drop(pngFile("one.png"), pngFile("two.png"));
    await settle();
    page.drop(pngFile("three.png"));
    page.pick(pngFile("not-a-png.jpg"));
    await settle();
    assert.equal(page.status, CONVERTING);
    const sent = daemon.requests.filter((r) => r.route === "POST /v1/vectorize").map((r) => r.json.filename);
    assert.deepEqual(sent, ["one.png"]);
    conversion.resolve({ json: job("one") });
    await settle();
  });

  test("a failed conversion keeps the previous job, shows the picked file and the error, and frees the input", async () => {
    const daemon = new FakeDaemon(latestReturning(job("prev", { filename: "prev.png" })));
    const page = await startPage({ daemon });
    const shown = page.view();
    const conversion = daemon.hold("POST /v1/vectorize");
    page.pick(pngFile("broken.png", { base64: "QlJL" }));
    await settle();
    conversion.resolve({ status: 422, json: { error: "not a png after all" } });
    await settle();
    assert.equal(page.status, "not a png after all");
    assert.equal(page.els.file.disabled, false);
    assert.deepEqual(page.view(), { ...shown, src: "data:image/png;base64,QlJL" });
    await page.poll();
    assert.equal(daemon.paths().at(-1), "GET /v1/jobs/latest?after=prev");
    page.pick(pngFile("again.png"));
    assert.equal(page.status, CONVERTING);
    await settle();
  });

  test("an empty file is sent with an empty png_base64", async () => {
    const page = await startPage();
    page.pick(pngFile("x.png", { base64: "" }));
    await settle();
    const sent = page.daemon.requests.find((r) => r.route === "POST /v1/vectorize");
    assert.deepEqual(sent.json, { png_base64: "", filename: "x.png" });
  });

  test("an unreadable file shows the reader's error and sends nothing", async () => {
    const page = await startPage();
    const before = page.daemon.requests.length;
    page.drop(pngFile("gone.png", { unreadable: true }));
    await settle();
    assert.equal(page.status, "cannot read gone.png");
    assert.equal(page.view().src, "");
    assert.equal(page.els.file.disabled, false);
    assert.equal(page.daemon.requests.length, before);
  });

  test("a file of some size that reads as nothing is a read failure: shown, nothing sent", async () => {
    const page = await startPage();
    const before = page.daemon.requests.length;
    page.drop(pngFile("huge.png", { tooLarge: true }));
    await settle();
    assert.equal(page.status, "파일을 읽지 못했습니다. 파일이 너무 클 수 있습니다.");
    assert.equal(page.view().src, "");
    assert.equal(page.els.file.disabled, false);
    assert.equal(page.daemon.requests.length, before);
  });

  test("a conversion that returns the job already on screen ends with an empty status line", async () => {
    const same = job("same");
    const daemon = new FakeDaemon({ ...latestReturning(same), "POST /v1/vectorize": () => ({ json: same }) });
    const page = await startPage({ daemon });
    const shown = page.view();
    page.pick(pngFile("same.png", { base64: "U0FNRQ==" }));
    await settle();
    assert.equal(page.status, "");
    assert.equal(page.els.file.disabled, false);
    assert.deepEqual(page.view(), { ...shown, src: "data:image/png;base64,U0FNRQ==" });
  });

  test("a job without artifacts or filename stops part way and is not shown again", async () => {
    const noArtifacts = { job_id: "a1", filename: "x.png", source_data_url: "data:image/png;base64,A1", exact_match: { passed: false } };
    const noFilename = { ...job("f1"), filename: undefined };
    const daemon = new FakeDaemon({
      ...latestReturning(job("j0")),
      "POST /v1/vectorize": (req) => ({ json: req.json.filename === "a.png" ? noArtifacts : noFilename }),
    });
    const page = await startPage({ daemon });
    const before = page.view();

    page.pick(pngFile("a.png"));
    await settle();
    assert.notEqual(page.status, "");
    assert.notEqual(page.status, CONVERTING);
    assert.deepEqual(page.view(), { ...before, match: ["fail", FAIL], src: "data:image/png;base64,A1" });
    daemon.routes["GET /v1/jobs/latest"] = () => ({ json: { job: noArtifacts } });
    page.els.status.textContent = "";
    await page.poll();
    assert.equal(page.status, "");

    page.pick(pngFile("f.png"));
    await settle();
    assert.notEqual(page.status, "");
    assert.equal(page.els.file.disabled, false);
    assert.deepEqual(page.view().dlSvg, [false, "data:image/svg+xml;base64,SVG-f1", before.dlSvg[2]]);
    assert.deepEqual(page.view().dlPdf, before.dlPdf);
  });
});

describe("daemon texts that are not data: URLs", () => {
  test("a job whose artifacts are not both data: URLs stops like one without artifacts", async () => {
    const cases = [
      ["javascript: SVG", { svg_data_url: "javascript:alert(document.domain)" }],
      ["javascript: PDF in capitals", { pdf_data_url: "JAVASCRIPT:alert(1)" }],
      ["https: SVG", { svg_data_url: "https://example.test/x.svg" }],
      ["a blank before data:", { pdf_data_url: " data:application/pdf;base64,AA" }],
      ["PDF missing", { pdf_data_url: undefined }],
      ["SVG not a text", { svg_data_url: ["data:image/svg+xml;base64,AA"] }],
    ];
    for (const [name, artifacts] of cases) {
      const hostile = job("hostile", { passed: false, source: "data:image/png;base64,HOSTILE" });
      Object.assign(hostile.artifacts, artifacts);
      for (const via of ["poll", "conversion"]) {
        const daemon = new FakeDaemon({
          ...latestReturning(job("j0"), ...(via === "poll" ? [hostile] : []), null),
          "POST /v1/vectorize": () => ({ json: hostile }),
        });
        const page = await startPage({ daemon });
        const shown = page.view();
        if (via === "poll") await page.poll();
        else page.pick(pngFile("evil.png"));
        await settle();
        const label = `${name} via ${via}`;
        assert.equal(page.status, NOT_DATA_URL, label);
        assert.equal(page.els.file.disabled, false, label);
        assert.deepEqual(page.view(), { ...shown, match: ["fail", FAIL], src: "data:image/png;base64,HOSTILE" }, label);
        await page.poll();
        assert.equal(daemon.paths().at(-1), "GET /v1/jobs/latest?after=hostile", label);
      }
    }
  });

  test("only a data: URL, in any letter case, replaces the source image", async () => {
    const cases = [
      ["javascript:alert(1)", "data:image/png;base64,SRC-j0"],
      ["http://127.0.0.1:9860/x.png", "data:image/png;base64,SRC-j0"],
      ["DATA:image/png;base64,UP", "DATA:image/png;base64,UP"],
    ];
    for (const [source, shownSource] of cases) {
      const next = job("j1", { source });
      next.artifacts.svg_data_url = "Data:image/svg+xml;base64,MIXED";
      const page = await startPage({ daemon: new FakeDaemon(latestReturning(job("j0"), next)) });
      page.els.status.textContent = "old error";
      await page.poll();
      assert.equal(page.status, "", source);
      assert.equal(page.view().src, shownSource, source);
      assert.deepEqual(page.view().dlSvg, [false, "Data:image/svg+xml;base64,MIXED", "photo.svg"], source);
    }
  });
});

// Every request has a time limit, 30 s and 10 min for a conversion; the
// client's timers run on mocked time, the page's poll timer by hand.
describe("a daemon that never answers", () => {
  const ABORTED = /aborted/;

  test("the start-up health check ends after 30 s and polling starts", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const daemon = new FakeDaemon();
    daemon.hold("GET /health");
    const page = await startPage({ daemon, wait: false });
    await until(() => daemon.requests.length === 1);
    t.mock.timers.tick(29_999);
    await settle();
    assert.deepEqual(daemon.paths(), ["GET /health"]);
    t.mock.timers.tick(1);
    await page.loaded;
    await settle();
    assert.match(page.status, ABORTED);
    assert.deepEqual(daemon.paths().slice(1), ["POST /v1/ui/heartbeat", "GET /v1/jobs/latest?after="]);
    assert.equal(page.timers.length, 1);
  });

  test("a poll request without an answer ends after 30 s and the chain goes on", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    for (const route of ["POST /v1/ui/heartbeat", "GET /v1/jobs/latest"]) {
      const daemon = new FakeDaemon();
      const page = await startPage({ daemon });
      daemon.hold(route);
      await page.poll();
      t.mock.timers.tick(29_999);
      await settle();
      assert.equal(page.timers.length, 0, `${route}: still waiting`);
      t.mock.timers.tick(1);
      await settle();
      assert.match(page.status, ABORTED, route);
      await page.poll();
      assert.equal(daemon.paths().at(-1), "GET /v1/jobs/latest?after=", route);
      assert.equal(page.timers.length, 1, route);
    }
  });

  test("a conversion without an answer ends after 10 minutes and frees the drop area", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const daemon = new FakeDaemon();
    const page = await startPage({ daemon });
    daemon.hold("POST /v1/vectorize");
    page.pick(pngFile("silent.png"));
    await settle();
    t.mock.timers.tick(599_999);
    await settle();
    await page.poll();
    assert.deepEqual([page.els.file.disabled, page.status], [true, CONVERTING]);
    assert.equal(daemon.paths().at(-1), "POST /v1/ui/heartbeat");
    t.mock.timers.tick(1);
    await settle();
    assert.equal(page.els.file.disabled, false);
    assert.match(page.status, ABORTED);
    assert.equal(page.view().src, "data:image/png;base64,iVBORw0KGgo=");
    page.pick(pngFile("next.png"));
    await settle();
    assert.equal(page.view().dlSvg[2], "next.svg");
  });
});

describe("a save that failed", () => {
  const FAILED = "webshell-download-failed";
  const failure = (reason, file = "cat.svg", message = "could not save cat.svg in /home/u/Downloads: Permission denied") => ({
    file,
    reason,
    message,
  });

  test("is told in the page's words, the shell's text only for a reason it does not know", async () => {
    const page = await startPage({ daemon: new FakeDaemon(latestReturning(job("j1"))) });
    assert.equal(page.notice, null);
    const cases = [
      [failure("permission"), "파일을 저장하지 못했습니다 (cat.svg): 다운로드 폴더에 쓸 권한이 없습니다."],
      [failure("read-only", "a.pdf"), "파일을 저장하지 못했습니다 (a.pdf): 다운로드 폴더가 읽기 전용입니다."],
      [failure("no-space"), "파일을 저장하지 못했습니다 (cat.svg): 저장 공간이 부족합니다."],
      [failure("no-folder"), "파일을 저장하지 못했습니다 (cat.svg): 다운로드 폴더를 만들거나 열 수 없습니다."],
      [failure("refused", "x.sh"), "파일을 저장하지 못했습니다 (x.sh): 이 앱이 만든 SVG나 PDF가 아닙니다."],
      [failure("other", "<b>c</b>.svg", "disk on fire"), "파일을 저장하지 못했습니다 (<b>c</b>.svg): disk on fire"],
    ];
    for (const [detail, text] of cases) {
      page.dispatch(FAILED, detail);
      assert.equal(page.notice, text, detail.reason);
    }
    assert.equal(page.status, "");
  });

  test("leaves after 8 s by itself, or with the next job shown; polling goes on as before", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const page = await startPage({ daemon: new FakeDaemon(latestReturning(job("j1"), job("j2"))) });
    page.dispatch(FAILED, failure("permission"));
    t.mock.timers.tick(7_999);
    assert.notEqual(page.notice, null);
    // A second failure starts the time afresh.
    page.dispatch(FAILED, failure("no-space"));
    t.mock.timers.tick(7_999);
    assert.match(page.notice, /저장 공간이 부족합니다/);
    t.mock.timers.tick(1);
    assert.equal(page.notice, null);
    assert.equal(page.els.notice.textContent, "");

    page.dispatch(FAILED, failure("permission"));
    await page.poll(); // brings j2
    assert.equal(page.view().svg, "data:image/svg+xml;base64,SVG-j2");
    assert.equal(page.notice, null);
    // The timer of the notice that went with the job clears nothing later.
    page.dispatch(FAILED, failure("no-folder"));
    assert.equal(page.timers.length, 1, "the notice arms no poll");
  });
});
