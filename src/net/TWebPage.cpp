#include "net/TWebPage.h"

namespace zz {

const std::string& TWebPage::html() {
  static const std::string kPage = R"page(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zedu Ziduvi — хронометраж</title>
<style>
:root { --bg:#0d1117; --panel:#161b22; --line:#30363d; --text:#e6edf3; --dim:#8b949e;
        --lit:#2ea043; --best:#c297ff; --warn:#f0883e; --font:16px; }
* { box-sizing:border-box; }
html, body { margin:0; background:var(--bg); color:var(--text);
  font-family:"DejaVu Sans", "Segoe UI", Roboto, Arial, sans-serif; font-size:var(--font); }
header { display:flex; flex-wrap:wrap; align-items:baseline; gap:.4em 1.2em; padding:.6em .8em;
  background:var(--panel); border-bottom:1px solid var(--line); }
#heat { font-size:1.3em; font-weight:bold; }
#clock { font-size:2em; font-weight:bold; font-variant-numeric:tabular-nums; letter-spacing:.03em; }
#state { padding:.1em .6em; border-radius:.3em; background:#30363d; }
#state.running { background:#1f6f3a; } #state.paused { background:#9a6700; color:#000; }
#state.finishing { background:var(--warn); color:#000; } #state.finished { background:#444c56; }
#laps { color:var(--dim); }
#link { display:none; margin:0; padding:.5em .8em; background:#8e1519; color:#fff; font-weight:bold; }
#link.lost { display:block; }
main { padding:.4em .4em 1em; }
table { width:100%; border-collapse:collapse; font-variant-numeric:tabular-nums; }
th { text-align:left; color:var(--dim); font-weight:normal; font-size:.8em; padding:.3em .4em;
  border-bottom:1px solid var(--line); white-space:nowrap; }
td { padding:.35em .4em; border-bottom:1px solid var(--line); white-space:nowrap; }
td.pilot { white-space:normal; overflow-wrap:anywhere; width:40%; }
td.num, th.num { text-align:right; }
td.place { font-weight:bold; width:2.5em; text-align:right; }
td.kart { font-weight:bold; }
tr { transition:background-color .3s; }
tr.lit td { background:var(--lit); color:#fff; }
td.heatbest { color:var(--best); font-weight:bold; }
tr.lit td.heatbest { color:#fff; }
td.kart.done::after { content:" \1F3C1"; }
h2 { font-size:1em; color:var(--dim); margin:1.2em .4em .3em; font-weight:normal; }
#record, #noday { margin:.2em .4em; }
#empty { color:var(--dim); padding:1em .4em; }
@media (max-width: 600px) {
  :root { --font:15px; }
  .wide { display:none; }
  #clock { font-size:1.6em; }
  th { white-space:normal; }
  td { padding:.35em .25em; }
  td.kart { white-space:normal; }
  td.pilot { width:auto; }
}
@media (min-width: 1200px) {
  :root { --font:1.55vw; }
  #clock { font-size:2.6em; }
}
</style>
</head>
<body>
<p id="link">Нет связи с программой, подключаемся снова…</p>
<header>
  <span id="heat">Нет заезда</span>
  <span id="clock">00:00:00</span>
  <span id="state">Нет заезда</span>
  <span id="laps"></span>
</header>
<main>
<table id="standings">
  <thead><tr>
    <th class="num" data-c="place">Место</th><th data-c="kart">Номер</th><th data-c="pilot">Пилот</th>
    <th class="num wide" data-c="laps">Круги</th><th class="num wide" data-c="lastLap">Последний круг</th>
    <th class="num" data-c="bestLap">Лучший круг</th><th class="num" data-c="gap">Отставание</th>
  </tr></thead>
  <tbody></tbody>
</table>
<p id="empty">Карты ещё не проехали.</p>
<h2>Рекорд трассы</h2>
<p id="record">—</p>
<h2>Лучшие круги дня</h2>
<p id="noday">—</p>
<table id="day">
  <thead><tr><th class="num">Место</th><th>Номер</th><th>Пилот</th><th class="num">Лучший круг</th></tr></thead>
  <tbody></tbody>
</table>
</main>
<script>
"use strict";
const LIT_MS = 1500;
let lastPassings = -1, litTimer = null, litTransponder = null, lastHeat = -1;

function cell(tr, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  tr.appendChild(td);
  return td;
}

function showState(s) {
  if (!s || typeof s !== "object" || !("state" in s)) return;
  document.getElementById("heat").textContent = s.heat > 0 ? "Заезд №" + s.heat : "Нет заезда";
  document.getElementById("clock").textContent = s.state === "none" ? "00:00:00" : s.clock;
  const st = document.getElementById("state");
  st.textContent = s.stateText;
  st.className = s.state;
  document.getElementById("laps").textContent =
      s.lapsToGo === null || s.lapsToGo === undefined ? "" : "Осталось кругов: " + s.lapsToGo;
  if (s.captions) {
    for (const th of document.querySelectorAll("#standings th[data-c]")) {
      const c = s.captions[th.dataset.c];
      if (c) th.textContent = c;
    }
  }
  // A new passing lights its kart; a new heat forgets the old count.
  if (s.heat !== lastHeat) { lastPassings = s.passings; lastHeat = s.heat; }
  if (s.passings > lastPassings && s.passed !== null) {
    litTransponder = s.passed;
    clearTimeout(litTimer);
    litTimer = setTimeout(() => { litTransponder = null; unlight(); }, LIT_MS);
  }
  lastPassings = s.passings;

  const body = document.querySelector("#standings tbody");
  const rows = [];
  for (const r of s.standings) {
    const tr = document.createElement("tr");
    tr.dataset.transponder = r.transponder;
    if (r.transponder === litTransponder) tr.className = "lit";
    cell(tr, r.place, "place");
    cell(tr, r.kart, r.finished ? "kart done" : "kart");
    cell(tr, r.pilot, "pilot");
    cell(tr, r.laps, "num wide");
    cell(tr, r.lastLap, "num wide");
    cell(tr, r.bestLap, r.heatBest ? "num heatbest" : "num");
    cell(tr, r.gap, "num");
    rows.push(tr);
  }
  body.replaceChildren(...rows);
  document.getElementById("empty").style.display = rows.length ? "none" : "block";

  const rec = document.getElementById("record");
  rec.textContent = s.record
      ? [s.record.lapTime, s.record.pilot, "карт " + s.record.kart, s.record.date].filter((t) => t).join(" · ")
      : "—";
  const day = document.querySelector("#day tbody");
  const dayRows = [];
  for (const b of s.bestOfDay || []) {
    const tr = document.createElement("tr");
    cell(tr, b.place, "place");
    cell(tr, b.kart, "kart");
    cell(tr, b.pilot, "pilot");
    cell(tr, b.lapTime, "num");
    dayRows.push(tr);
  }
  day.replaceChildren(...dayRows);
  document.getElementById("day").style.display = dayRows.length ? "table" : "none";
  document.getElementById("noday").style.display = dayRows.length ? "none" : "block";
}

function unlight() {
  for (const tr of document.querySelectorAll("#standings tr.lit")) tr.className = "";
}

function connect() {
  const link = document.getElementById("link");
  const events = new EventSource("/events");
  events.onopen = () => link.classList.remove("lost");
  events.onmessage = (e) => {
    link.classList.remove("lost");
    try { showState(JSON.parse(e.data)); } catch (err) { /* a broken state waits for the next */ }
  };
  // The browser tries again by itself while the readyState is CONNECTING;
  // a closed source is opened anew.
  events.onerror = () => {
    link.classList.add("lost");
    if (events.readyState === EventSource.CLOSED) { events.close(); setTimeout(connect, 2000); }
  };
}
connect();
</script>
</body>
</html>
)page";
  return kPage;
}

}  // namespace zz
