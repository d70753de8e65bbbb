// The web console's page: every session's screen as the door's PC draws it,
// a screen opened large with the session's sysop keys.
"use strict";

const client = Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, "0")).join("");
const sessions = new Map();  // id -> {info, screen, card}
let large = null;            // the id shown large
let config = { watch_only: false, recordings: false };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A screen: rows of [attribute, text] runs, and the cursor.
function draw(target, screen) {
  target.replaceChildren();
  const pre = el("div", "screen");
  if (!screen) { target.append(pre); return; }
  screen.rows.forEach((runs, r) => {
    const row = el("span", "row");
    let col = 0;
    for (const [attr, text] of runs) {
      const chars = Array.from(text);
      const cls = "f" + (attr & 15) + " b" + ((attr >> 4) & 7) + (attr & 128 ? " blink" : "");
      const [cr, cc, shown] = screen.cursor;
      if (shown && cr === r && cc >= col && cc < col + chars.length) {
        const at = cc - col;
        if (at > 0) row.append(el("span", cls, chars.slice(0, at).join("")));
        row.append(el("span", cls + " cursor", chars[at]));
        if (at + 1 < chars.length) row.append(el("span", cls, chars.slice(at + 1).join("")));
      } else {
        row.append(el("span", cls, text));
      }
      col += chars.length;
    }
    pre.append(row);
  });
  target.append(pre);
}

function title(info) {
  return "Node " + info.node + ": " + info.caller + " (" + info.line + "), " + info.minutes_left + " min left, at " + info.at;
}

function show(id) {
  const s = sessions.get(id);
  if (!s.card) {
    s.card = el("div", "session");
    s.card.tabIndex = 0;
    s.card.dataset.id = id;
    s.card.addEventListener("click", () => open(id));
    document.getElementById("sessions").append(s.card);
  }
  s.card.replaceChildren(el("div", "title", title(s.info)), el("div"));
  draw(s.card.lastChild, s.screen);
  document.getElementById("none").hidden = sessions.size > 0;
  if (large === id) {
    document.getElementById("large-title").textContent = title(s.info);
    draw(document.getElementById("large-screen"), s.screen);
  }
}

async function post(path, fields) {
  const body = new URLSearchParams(Object.assign({ client }, fields));
  const r = await fetch(path, { method: "POST", body, credentials: "same-origin" });
  return r.ok ? (await r.text()).trim() : "";
}

async function open(id) {
  large = id;
  document.getElementById("large").hidden = false;
  show(id);
  document.getElementById("large-screen").focus();
  const keys = document.getElementById("large-keys");
  if (config.watch_only) { keys.textContent = "Watching only"; return; }
  const answer = await post("/take", { id });
  keys.textContent = answer === "keys" ? "You have the keys" : "Watching only: another sysop has the keys";
}

function close() {
  if (large === null) return;
  post("/release", { id: large });
  large = null;
  document.getElementById("large").hidden = true;
}

const named = { Enter: "Enter", Backspace: "Backspace", Escape: "Esc", F8: "F8", F10: "F10", Home: "Home",
                End: "End", PageDown: "PgDn", ArrowUp: "Up", ArrowDown: "Down" };

function keyDown(e) {
  if (large === null) return;
  if (e.key === "]" && e.ctrlKey) { close(); e.preventDefault(); return; }
  let key = null;
  if (named[e.key]) key = named[e.key];
  else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) key = "char:" + e.key;
  if (key === null) return;
  e.preventDefault();
  post("/key", { id: large, key });
}

function listen() {
  const events = new EventSource("/events?client=" + client);
  const state = document.getElementById("state");
  events.addEventListener("ready", () => { state.textContent = "live"; });
  events.addEventListener("session", e => {
    const d = JSON.parse(e.data);
    const s = sessions.get(d.info.id) || {};
    s.info = d.info;
    if (d.screen) s.screen = d.screen;
    sessions.set(d.info.id, s);
    show(d.info.id);
  });
  events.addEventListener("gone", e => {
    const id = JSON.parse(e.data);
    const s = sessions.get(id);
    if (s && s.card) s.card.remove();
    sessions.delete(id);
    if (large === id) close();
    document.getElementById("none").hidden = sessions.size > 0;
  });
  events.onerror = () => { state.textContent = "reconnecting ..."; };
}

async function recordings() {
  const list = document.getElementById("recording-list");
  list.replaceChildren();
  document.getElementById("recordings").hidden = false;
  const names = await (await fetch("/recordings")).json();
  for (const name of names) {
    const item = el("li", "", name);
    item.addEventListener("click", () => replay(name));
    list.append(item);
  }
}

let replaying = 0;
async function replay(name) {
  const run = ++replaying;
  const frames = await (await fetch("/replay?name=" + encodeURIComponent(name))).json();
  const target = document.getElementById("replay-screen");
  const start = performance.now();
  for (const f of frames) {
    const wait = f.t * 1000 - (performance.now() - start);
    if (wait > 0) await new Promise(r => setTimeout(r, Math.min(wait, 2000)));
    if (run !== replaying) return;
    draw(target, f.screen);
  }
}

document.addEventListener("keydown", keyDown);
document.addEventListener("DOMContentLoaded", async () => {
  document.getElementById("large-close").addEventListener("click", close);
  document.getElementById("recordings-close").addEventListener("click", () => {
    replaying++;
    document.getElementById("recordings").hidden = true;
  });
  document.getElementById("show-recordings").addEventListener("click", recordings);
  try { config = await (await fetch("/config")).json(); } catch (e) { }
  document.getElementById("show-recordings").hidden = !config.recordings;
  listen();
});
