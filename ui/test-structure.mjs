// Checks the front end's sources for what must be in them and what must not.
// Usage: node test-structure.mjs   (exit status 1 when a check fails)
import { readFileSync } from "node:fs";

const read = (path) => readFileSync(new URL(path, import.meta.url), "utf8");
const backend = read("./src/local-http-backend.mjs");
const main = read("./src/main.js");
const page = read("./index.html");

const failures = [];
let checks = 0;
function check(ok, what) {
  checks += 1;
  if (!ok) failures.push(what);
}
const has = (source, file, ...texts) => texts.forEach((t) => check(source.includes(t), `${file} lacks ${t}`));
const lacks = (source, file, ...texts) => texts.forEach((t) => check(!source.includes(t), `${file} holds ${t}`));

// Daemon client: self-contained, three named exports, both guards before any request.
check(backend.startsWith("// Local HTTP client for ZORV Mivo. Talks only to loopback GUI API.\n"), "client header comment");
const exported = [...backend.matchAll(/^export\s+(?:const|let|function|class)\s+(\w+)/gm)].map((m) => m[1]);
check(exported.join() === "DEFAULT_BASE,assertLocalBase,LocalHttpMivoBackend", `client exports ${exported.join()}`);
lacks(backend, "client", "export default", "export {", "import ", "document", "window");
has(backend, "client", '"http://127.0.0.1:9860"', "X-Mivo-Gui-Session", "encodeURIComponent(", "/v1/jobs/latest?after=",
  "/v1/ui/heartbeat", "/v1/vectorize", '"/health"', "this.baseUrl = assertLocalBase(");
const cloudGuard = backend.indexOf("refusing cloud/widget mivo URL: ");
const loopbackGuard = backend.indexOf("mivo API must be loopback, got ");
const firstFetch = backend.indexOf("fetch(");
check(cloudGuard >= 0 && cloudGuard < loopbackGuard, "cloud guard before loopback guard");
check(loopbackGuard >= 0 && loopbackGuard < firstFetch, "loopback guard before any fetch");

// Page logic: reaches the daemon only through the client, writes plain text only.
has(main, "main.js", 'from "./local-http-backend.mjs"', "window.__ZORV_MIVO__", "window.__ZORV_MIVO_SET_SESSION",
  '"gui_session"', "window.setTimeout(", "textContent", "exact-match 통과 · 불투명 RGBA 바이트 일치", "exact-match 실패",
  "PNG만 받습니다.", "변환 중…");
lacks(main, "main.js", "fetch(", "export ");
for (const [name, source] of [["client", backend], ["main.js", main]]) {
  lacks(source, name, "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function");
}

// The document holds every element the page logic looks up, and loads it as a module.
has(page, "index.html", '<script type="module" src="./src/main.js"></script>');
for (const [, id] of main.matchAll(/getElementById\("([^"]+)"\)/g)) has(page, "index.html", `id="${id}"`);

for (const failure of failures) console.error(`FAIL ${failure}`);
console.log(`test-structure: ${checks - failures.length}/${checks} checks passed`);
process.exitCode = failures.length ? 1 : 0;
