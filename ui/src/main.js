// Page logic: converts a dropped or picked PNG through the local daemon and
// keeps following the daemon's newest job.
import { LocalHttpMivoBackend, DEFAULT_BASE } from "./local-http-backend.mjs";

const PASS_TEXT = "exact-match 통과 · 불투명 RGBA 바이트 일치";
const FAIL_TEXT = "exact-match 실패";
const NOT_PNG_TEXT = "PNG만 받습니다.";
const CONVERTING_TEXT = "변환 중…";
const NOT_DATA_URL_TEXT = "결과가 data URL이 아닙니다.";
// A file the web view could not hold in memory reads as "" without an error.
const READ_FAILED_TEXT = "파일을 읽지 못했습니다. 파일이 너무 클 수 있습니다.";
const POLL_INTERVAL_MS = 1000;

// The window shell tells the page of a save link's file that could not be
// written; the notice goes by itself or with the next job shown.
const SAVE_FAILED_EVENT = "webshell-download-failed";
const NOTICE_MS = 8000;
const SAVE_FAILED_TEXT = "파일을 저장하지 못했습니다";
const SAVE_REASON_TEXTS = {
  refused: "이 앱이 만든 SVG나 PDF가 아닙니다.",
  permission: "다운로드 폴더에 쓸 권한이 없습니다.",
  "read-only": "다운로드 폴더가 읽기 전용입니다.",
  "no-space": "저장 공간이 부족합니다.",
  "no-folder": "다운로드 폴더를 만들거나 열 수 없습니다.",
};

// The very global object when the start-up script ran, so later token writes reach it too.
const cfg = window.__ZORV_MIVO__ || { apiBase: DEFAULT_BASE, session: "" };

const statusEl = document.getElementById("status");
const srcPreview = document.getElementById("src-preview");
const svgPreview = document.getElementById("svg-preview");
const matchEl = document.getElementById("match");
const dlSvg = document.getElementById("dl-svg");
const dlPdf = document.getElementById("dl-pdf");
const drop = document.getElementById("drop");
const file = document.getElementById("file");
const noticeEl = document.getElementById("notice");

let lastJobId = "";
let busy = false;
let noticeTimer;

function makeBackend() {
  return new LocalHttpMivoBackend({
    baseUrl: cfg.apiBase || DEFAULT_BASE,
    sessionToken: cfg.session || "",
  });
}

// A refused base throws here and ends the module before anything listens or asks.
let backend = makeBackend();

function setStatus(msg) {
  statusEl.textContent = msg || "";
}

function clearNotice() {
  clearTimeout(noticeTimer);
  noticeEl.textContent = "";
  noticeEl.hidden = true;
}

function showNotice(msg) {
  clearTimeout(noticeTimer);
  noticeEl.textContent = msg;
  noticeEl.hidden = false;
  noticeTimer = setTimeout(clearNotice, NOTICE_MS);
}

// "<file>: why", the why in the page's words when the shell names a known reason.
function saveFailureText(detail) {
  const why = SAVE_REASON_TEXTS[detail?.reason] ?? detail?.message ?? "";
  return `${SAVE_FAILED_TEXT} (${detail?.file ?? ""}): ${why}`;
}

function describe(err) {
  return err?.message || String(err);
}

async function loadSession() {
  try {
    const core = window.__SHELL__?.core;
    if (!core?.invoke) return;
    const token = await core.invoke("gui_session");
    if (token) cfg.session = token;
  } catch {
    // No answer from the native side: keep the token we already have.
  }
}

function readAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (reader.result === "" && blob.size > 0) reject(new Error(READ_FAILED_TEXT));
      else resolve(reader.result);
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// Daemon texts become image sources and link targets only as data: URLs; any
// other scheme (javascript: above all) could act in the page's origin.
function isDataUrl(text) {
  return typeof text === "string" && /^data:/i.test(text);
}

function withExtension(filename, ext) {
  return filename.replace(/\.png$/i, ext);
}

function renderJob(job) {
  if (job == null || job.job_id === lastJobId) return;
  lastJobId = job.job_id;
  clearNotice();
  if (isDataUrl(job.source_data_url)) srcPreview.src = job.source_data_url;
  const passed = job.exact_match?.passed === true;
  matchEl.className = passed ? "pass" : "fail";
  matchEl.textContent = passed ? PASS_TEXT : FAIL_TEXT;
  const { svg_data_url: svgUrl, pdf_data_url: pdfUrl } = job.artifacts;
  if (!isDataUrl(svgUrl) || !isDataUrl(pdfUrl)) throw new Error(NOT_DATA_URL_TEXT);
  svgPreview.src = svgUrl;
  dlSvg.hidden = false;
  dlPdf.hidden = false;
  dlSvg.href = svgUrl;
  dlSvg.download = withExtension(job.filename, ".svg");
  dlPdf.href = pdfUrl;
  dlPdf.download = withExtension(job.filename, ".pdf");
  setStatus("");
}

async function vectorizeFile(picked) {
  if (!picked || busy) return;
  if (!picked.name.toLowerCase().endsWith(".png")) {
    setStatus(NOT_PNG_TEXT);
    return;
  }
  busy = true;
  file.disabled = true;
  setStatus(CONVERTING_TEXT);
  try {
    const dataUrl = await readAsDataUrl(picked);
    srcPreview.src = dataUrl;
    // An empty file reads as "data:" without a comma; it is sent as the empty text.
    const pngBase64 = dataUrl.split(",")[1] ?? "";
    const job = await backend.vectorize({ pngBase64, filename: picked.name });
    renderJob(job);
    // A job already on screen renders nothing; the conversion is over all the same.
    setStatus("");
  } finally {
    busy = false;
    file.disabled = false;
  }
}

async function syncLatestJob() {
  try {
    await backend.heartbeat();
    if (!busy) {
      const after = lastJobId;
      const { job } = await backend.latest(after);
      // A reply that crossed a conversion answers for a job no longer on screen
      // and may be older than the one shown; the next poll asks again.
      if (!busy && lastJobId === after) renderJob(job);
    }
  } catch (err) {
    if (!busy) setStatus(describe(err));
  } finally {
    window.setTimeout(syncLatestJob, POLL_INTERVAL_MS);
  }
}

function convert(picked) {
  vectorizeFile(picked).catch((err) => setStatus(describe(err)));
}

drop.addEventListener("dragover", (event) => event.preventDefault());
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  convert(event.dataTransfer?.files?.[0]);
});
file.addEventListener("change", () => convert(file.files?.[0]));
window.addEventListener(SAVE_FAILED_EVENT, (event) => showNotice(saveFailureText(event.detail)));

await loadSession();
backend = makeBackend();
window.__ZORV_MIVO_SET_SESSION = (session) => {
  cfg.session = session;
  backend.sessionToken = session;
};

try {
  await backend.health();
  setStatus("");
} catch (err) {
  setStatus(describe(err));
}

syncLatestJob();
