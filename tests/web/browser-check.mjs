// Opens the live-timing page in headless Chromium through the DevTools
// protocol and checks that standings rows appear and then change; saves
// screenshots at phone and television sizes.
// Usage: node --experimental-websocket browser-check.mjs PAGE_URL OUT_DIR
// Exit 0 passed, 1 failed.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [pageUrl, outDir] = process.argv.slice(2);
const deadlineMs = 90000;
const debugPort = 9333;
const profile = mkdtempSync(join(tmpdir(), "zz-chromium-"));
const browser = spawn("chromium", ["--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
  `--remote-debugging-port=${debugPort}`, `--user-data-dir=${profile}`, "about:blank"], { stdio: "ignore" });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, check) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(200);
  }
}

let ws, nextId = 1;
const waiting = new Map();
function send(method, params = {}) {
  const id = nextId++;
  ws.send(JSON.stringify({ id, method, params }));
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
async function evaluate(expression) {
  const r = await send("Runtime.evaluate", { expression, returnByValue: true });
  return r.result.value;
}
async function screenshot(width, height, file) {
  await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: width < 600 });
  await sleep(500);
  const shot = await send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(outDir, file), Buffer.from(shot.data, "base64"));
}

let status = 1;
try {
  const target = await until("the browser", async () => {
    try {
      const list = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
      return list.find((t) => t.type === "page");
    } catch { return null; }
  });
  ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.error) w.reject(new Error(m.error.message)); else w.resolve(m.result);
  };
  await send("Page.enable");
  await send("Page.navigate", { url: pageUrl });
  const rowsText = `Array.from(document.querySelectorAll("#standings tbody tr"))
      .map((tr) => Array.from(tr.cells).map((c) => c.textContent).join("|")).join("\\n")`;
  const first = await until("standings rows", async () => (await evaluate(rowsText)) || null);
  console.log("rows at first:\n" + first);
  const changed = await until("the standings to change", async () => {
    const now = await evaluate(rowsText);
    return now && now !== first ? now : null;
  });
  console.log("rows later:\n" + changed);
  // The screenshots with laps on the board: most karts have a best lap.
  await until("laps", async () => (await evaluate(
      `Array.from(document.querySelectorAll("#standings tbody td.num:nth-child(6)")).filter((c) => c.textContent).length`)) >= 10);
  const header = await evaluate(`document.querySelector("header").innerText.replace(/\\s+/g, " ")`);
  console.log("header: " + header);
  await screenshot(390, 844, "web-phone.png");
  await screenshot(1920, 1080, "web-tv.png");
  // The program goes away (the script stops it on this file): the page
  // must say that it has no link.
  const linkShown = `getComputedStyle(document.getElementById("link")).display !== "none"`;
  if (await evaluate(linkShown)) throw new Error("the no-link notice shows while linked");
  writeFileSync(join(outDir, "stop-program"), "");
  await until("the no-link notice", async () => await evaluate(linkShown));
  console.log("no link: " + await evaluate(`document.getElementById("link").textContent`));
  await screenshot(390, 844, "web-phone-no-link.png");
  status = 0;
} catch (e) {
  console.error("browser check failed: " + e.message);
} finally {
  if (ws) ws.close();
  browser.kill();
}
process.exit(status);
