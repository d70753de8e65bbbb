// The web console's page: every session's screen as the door's PC draws it,
// a screen opened large with the session's sysop keys.
//
// The token comes in the page's address after '#', which a browser never sends:
// the page keeps it and presents it on its socket and with each request.
"use strict";

const token = new URLSearchParams(location.hash.slice(1)).get("t") || "";
const sessions = new Map();  // id -> {info, screen, card}
let large = null;            // the id shown large
let held = null;             // the id whose keys this page holds
let config = { watch_only: false, recordings: false };
let socket = null;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A screen: rows of [attribute, text] runs, and the cursor. The attribute is the
// PC's: bits 0-3 the foreground, 4-6 the background, 7 blink.
function draw(target, screen) {
  target.replaceChildren();
  const pre = el("div", "screen");
  if (!screen) { target.append(pre); return; }
  screen.rows.forEach((runs, r) => {
    const row = el("div", "row");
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

function say(text) { if (socket && socket.readyState === WebSocket.OPEN) socket.send(text); }

function keysState(text) { document.getElementById("large-keys").textContent = text; }

function open(id) {
  if (large !== null && large !== id) close();
  large = id;
  document.getElementById("large").hidden = false;
  show(id);
  document.getElementById("large-screen").focus();
  if (config.watch_only) { keysState("Watching only"); return; }
  keysState("Asking for the keys ...");
  say("take " + id);
}

function close() {
  if (large === null) return;
  if (held === large) say("release " + large);
  held = null;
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
  say("key " + large + " " + key);  // one socket: the keys reach the door in the order typed
}

const handlers = {
  hello(d) {
    config = d;
    document.getElementById("show-recordings").hidden = !config.recordings;
  },
  ready() { document.getElementById("state").textContent = "live"; },
  session(d) {
    const s = sessions.get(d.info.id) || {};
    s.info = d.info;
    if (d.screen) s.screen = d.screen;
    sessions.set(d.info.id, s);
    show(d.info.id);
  },
  gone(d) {
    const s = sessions.get(d.id);
    if (s && s.card) s.card.remove();
    sessions.delete(d.id);
    if (large === d.id) close();
    document.getElementById("none").hidden = sessions.size > 0;
  },
  keys(d) {
    if (d.held) held = d.id;
    else if (held === d.id) held = null;
    if (large !== d.id) return;
    keysState(d.held ? "You have the keys" : "Watching only: " + d.why);
  },
  refused(d) {
    if (large === d.id) keysState((d.count === 1 ? "A key was" : d.count + " keys were") + " not taken: " + d.why);
  },
};

let retry = 500;
function listen() {
  const state = document.getElementById("state");
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/live");
  socket.onopen = () => { retry = 500; socket.send("token " + token); };
  socket.onmessage = e => {
    const d = JSON.parse(e.data);
    if (handlers[d.type]) handlers[d.type](d);
  };
  socket.onclose = e => {
    held = null;
    if (large !== null) keysState("Watching only: the console is reconnecting");
    if (e.code === 1008) { state.textContent = "refused: open the address morvath --web printed"; return; }
    state.textContent = "reconnecting ...";
    setTimeout(listen, retry);
    retry = Math.min(retry * 2, 8000);
  };
}

async function get(path) {
  const r = await fetch(path, { headers: { Authorization: "Bearer " + token }, credentials: "omit" });
  if (!r.ok) throw new Error((await r.text()).trim());
  return r.json();
}

async function recordings() {
  const list = document.getElementById("recording-list");
  list.replaceChildren();
  document.getElementById("recordings").hidden = false;
  for (const name of await get("/recordings")) {
    const item = el("li", "", name);
    item.addEventListener("click", () => replay(name));
    list.append(item);
  }
}

let replaying = 0;
async function replay(name) {
  const run = ++replaying;
  const target = document.getElementById("replay-screen");
  let frames;
  try { frames = await get("/replay?name=" + encodeURIComponent(name)); }
  catch (e) { target.replaceChildren(el("p", "", e.message)); return; }
  const start = performance.now();
  for (const f of frames) {
    const wait = f.t * 1000 - (performance.now() - start);
    if (wait > 0) await new Promise(r => setTimeout(r, Math.min(wait, 2000)));
    if (run !== replaying) return;
    draw(target, f.screen);
  }
}

document.addEventListener("keydown", keyDown);
document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("large-close").addEventListener("click", close);
  document.getElementById("recordings-close").addEventListener("click", () => {
    replaying++;
    document.getElementById("recordings").hidden = true;
  });
  document.getElementById("show-recordings").addEventListener("click", recordings);
  if (!token) {
    document.getElementById("state").textContent = "no token: open the address morvath --web printed";
    return;
  }
  listen();
});
