// The web console's page: every session's screen as the door's PC draws it (its
// own 8x16 glyphs, its palette, its blink and its cursor), a screen opened large
// with the session's sysop keys, on a desk or a phone, and the recordings replayed.
//
// The token comes in the page's address after '#', which a browser never sends:
// the page keeps it and presents it on its socket and with each request. Every
// address it asks is relative to its own, so a proxy may put it under a path.
"use strict";

const token = new URLSearchParams(location.hash.slice(1)).get("t") || "";
const sessions = new Map();  // id -> {info, screen, card, pc}
let large = null;            // the id shown large
let largePc = null;
let held = null;             // the id whose keys this page holds
let config = { watch_only: false, recordings: false };
let socket = null;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// ------------------------------------------------------------------ the PC's glyphs

// A PSF (version 1) font: 256 glyphs of 16 rows, a byte a row, and the Unicode
// code points each glyph stands for.
function readFont(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(i * 2, 2), 16);
  const mode = bytes[2], height = bytes[3], count = mode & 1 ? 512 : 256;
  const glyphs = bytes.subarray(4, 4 + count * height);
  const byCodePoint = new Map();
  if (mode & 2) {  // the Unicode table: per glyph, code points to 0xFFFF (0xFFFE starts sequences)
    let at = 4 + count * height;
    for (let g = 0; g < count && at + 1 < bytes.length; g++) {
      let inSequence = false;
      for (;;) {
        const u = bytes[at] | (bytes[at + 1] << 8);
        at += 2;
        if (u === 0xFFFF) break;
        if (u === 0xFFFE) inSequence = true;
        else if (!inSequence && g < 256 && !byCodePoint.has(u)) byCodePoint.set(u, g);
      }
    }
  }
  for (let g = 0x20; g < 0x7F; g++) if (!byCodePoint.has(g)) byCodePoint.set(g, g);
  return { glyphs, height, byCodePoint };
}
const font = readFont(typeof PC_FONT === "string" ? PC_FONT : "36040010");
const glyphOf = ch => {
  const g = font.byCodePoint.get(ch.codePointAt(0));
  return g === undefined ? 0x3F : g;
};

// The PC's sixteen colours, as the page's pixels (RGBA in one little-endian word).
const PALETTE = ["000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
                 "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"];
const WORDS = PALETTE.map(h => (0xFF000000 | parseInt(h.slice(4, 6), 16) << 16 | parseInt(h.slice(2, 4), 16) << 8 |
                                parseInt(h.slice(0, 2), 16)) >>> 0);

// The PC's blink: the cursor (an underline at the cell's foot) every 16 frames of
// its 70 Hz, blinking text every 32.
const TEXT_BLINK_MS = 457;
let blinkOff = false;
const blinking = new Set();  // screens with blinking text
setInterval(() => {
  blinkOff = !blinkOff;
  for (const pc of blinking) pc.paint();
}, TEXT_BLINK_MS);

// A screen: the PC's 640x400 pixels drawn onto a canvas of the screen's own size
// in device pixels, pixel for pixel upward (each of the PC's pixels whole, so
// every glyph stays crisp and blocks meet without a seam) and smoothed only below
// the PC's own size; the cursor over it; its text for screen readers and tests.
class PcScreen {
  constructor() {
    this.box = el("div", "pc");
    this.source = document.createElement("canvas");
    this.source.width = 640;
    this.source.height = 400;
    this.sourceCtx = this.source.getContext("2d", { alpha: false });
    this.image = this.sourceCtx.createImageData(640, 400);
    this.pixels = new Uint32Array(this.image.data.buffer);
    this.canvas = el("canvas");
    this.canvas.width = 640;
    this.canvas.height = 400;
    this.ctx = this.canvas.getContext("2d", { alpha: false });
    this.cursor = el("div", "cursor");
    this.cursor.hidden = true;
    this.text = el("pre", "text");
    this.box.append(this.canvas, this.cursor, this.text);
    this.screen = null;
    // The box's size in device pixels, so the canvas is never scaled again (fit()
    // makes a large screen's box whole device pixels).
    new ResizeObserver(entries => {
      const r = entries[entries.length - 1].contentRect;
      this.resized(Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio));
    }).observe(this.box);
  }

  resized(w, h) {
    w = Math.max(1, w);
    h = Math.max(1, h);
    if (w === this.canvas.width && h === this.canvas.height) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.blit();
  }

  // Device pixel x shows the PC's pixel floor(x * 640 / width), y likewise: at
  // the PC's size or above, each of its pixels whole; below it, smoothed.
  blit() {
    const W = this.canvas.width, H = this.canvas.height;
    if (W < 640 || H < 400) {
      this.ctx.imageSmoothingEnabled = true;
      this.ctx.drawImage(this.source, 0, 0, W, H);
      return;
    }
    if (!this.big || this.big.width !== W || this.big.height !== H) {
      this.big = this.ctx.createImageData(W, H);
      this.bigPixels = new Uint32Array(this.big.data.buffer);
      this.columnOf = Int32Array.from({ length: W }, (_, x) => Math.floor(x * 640 / W));
      this.rowOf = Int32Array.from({ length: H }, (_, y) => Math.floor(y * 400 / H));
    }
    const src = this.pixels, dst = this.bigPixels, columnOf = this.columnOf, rowOf = this.rowOf;
    for (let y = 0; y < H; y++) {
      const out = y * W;
      if (y > 0 && rowOf[y] === rowOf[y - 1]) { dst.copyWithin(out, out - W, out); continue; }
      const from = rowOf[y] * 640;
      for (let x = 0; x < W; x++) dst[out + x] = src[from + columnOf[x]];
    }
    this.ctx.putImageData(this.big, 0, 0);
  }

  // A screen as the console sends it: rows of [attribute, text] runs (bits 0-3 the
  // foreground, 4-6 the background, 7 blink) and the cursor [row, column, shown].
  draw(screen) {
    this.screen = screen;
    this.cells = [];
    let hasBlink = false;
    const lines = [];
    for (const runs of screen ? screen.rows : []) {
      const row = [];
      let line = "";
      for (const [attr, text] of runs)
        for (const ch of text) {
          row.push([glyphOf(ch), attr]);
          line += ch;
          hasBlink ||= (attr & 128) !== 0;
        }
      this.cells.push(row);
      lines.push(line.replace(/\s+$/, ""));
    }
    if (hasBlink) blinking.add(this); else blinking.delete(this);
    this.text.textContent = lines.join("\n");
    this.paint();
    const [r, c, shown] = screen ? screen.cursor : [0, 0, false];
    this.cursor.hidden = !shown;
    if (shown) {
      const attr = (this.cells[r] && this.cells[r][c]) ? this.cells[r][c][1] : 7;
      this.cursor.style.left = (c * 100 / 80) + "%";
      this.cursor.style.top = ((r * 16 + 14) * 100 / 400) + "%";
      this.cursor.style.background = "#" + PALETTE[attr & 15];
    }
  }

  paint() {
    const px = this.pixels, glyphs = font.glyphs;
    px.fill(WORDS[0]);
    (this.cells || []).forEach((row, r) => {
      row.forEach(([g, attr], c) => {
        const fg = (attr & 128) && blinkOff ? WORDS[(attr >> 4) & 7] : WORDS[attr & 15];
        const bg = WORDS[(attr >> 4) & 7];
        let at = r * 16 * 640 + c * 8;
        for (let y = 0; y < 16; y++, at += 640) {
          const bits = glyphs[g * 16 + y];
          for (let x = 0; x < 8; x++) px[at + x] = bits & (0x80 >> x) ? fg : bg;
        }
      });
    });
    this.sourceCtx.putImageData(this.image, 0, 0);
    this.blit();
  }

  // The largest size a stage allows, the PC's shape kept, on whole CSS pixels
  // (whole device pixels too, at any whole pixel ratio): 8k by 5k.
  fit(stage) {
    const w = stage.clientWidth, h = stage.clientHeight;
    const k = Math.max(1, Math.floor(Math.min(w / 8, h / 5)));
    const at = stage.getBoundingClientRect();
    const x0 = at.left + stage.clientLeft, y0 = at.top + stage.clientTop;
    const left = Math.round(x0 + (w - 8 * k) / 2) - x0, top = Math.round(y0 + (h - 5 * k) / 2) - y0;
    Object.assign(this.box.style, { width: 8 * k + "px", height: 5 * k + "px", left: left + "px", top: top + "px" });
  }

  forget() { blinking.delete(this); }
}

// A screen that takes the largest size its stage allows, and follows the stage's size.
function fitToStage(pc, stage) {
  const observer = new ResizeObserver(() => pc.fit(stage));
  observer.observe(stage);
  return observer;
}

// ------------------------------------------------------------------ the sessions

function title(info) {
  return "Node " + info.node + ": " + info.caller + " (" + info.line + "), " + info.minutes_left + " min left, at " + info.at;
}

function show(id) {
  const s = sessions.get(id);
  if (!s.card) {
    s.card = el("div", "session");
    s.card.tabIndex = 0;
    s.card.dataset.id = id;
    s.card.setAttribute("role", "button");
    s.card.addEventListener("click", () => open(id));
    s.card.addEventListener("keydown", e => { if (e.key === "Enter" && large === null) open(id); });
    s.titleLine = el("div", "title");
    s.pc = new PcScreen();
    s.card.append(s.titleLine, s.pc.box);
    document.getElementById("sessions").append(s.card);
  }
  s.titleLine.textContent = title(s.info);
  s.pc.draw(s.screen);
  document.getElementById("none").hidden = sessions.size > 0;
  if (large === id) {
    document.getElementById("large-title").textContent = title(s.info);
    largePc.draw(s.screen);
  }
}

function say(text) { if (socket && socket.readyState === WebSocket.OPEN) socket.send(text); }

function keysState(text) { document.getElementById("large-keys").textContent = text; }

function open(id) {
  if (large !== null && large !== id) close();
  large = id;
  document.getElementById("large").hidden = false;
  show(id);
  document.getElementById("large-stage").focus();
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
  document.getElementById("typing").blur();
}

function press(key) {
  if (large !== null) say("key " + large + " " + key);  // one socket: the keys reach the door in the order typed
}

const named = { Enter: "Enter", Backspace: "Backspace", Escape: "Esc", F8: "F8", F10: "F10", Home: "Home",
                End: "End", PageDown: "PgDn", ArrowUp: "Up", ArrowDown: "Down" };

function keyDown(e) {
  if (large === null) return;
  if (e.key === "]" && e.ctrlKey) { close(); e.preventDefault(); return; }
  const typing = e.target && e.target.id === "typing";
  if (named[e.key]) {
    if (e.target && e.target.tagName === "BUTTON" && e.key === "Enter") return;  // a button pressed by its key
    e.preventDefault();
    press(named[e.key]);
  } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey && !typing) {
    e.preventDefault();
    press("char:" + e.key);
  }
}

// The phone's own keyboard: what it types into the hidden field goes to the caller
// as the sysop's keys (its field keeps two characters, so a Backspace is always seen).
const KEEP = "  ";
function typed(e) {
  const input = e.target;
  if (e.inputType === "deleteContentBackward") press("Backspace");
  else if (e.inputType === "insertLineBreak") press("Enter");
  else {
    const added = input.value.startsWith(KEEP) ? input.value.slice(KEEP.length) : input.value.trim();
    for (const ch of added) {
      const code = ch.codePointAt(0);
      if (code >= 32 && code <= 126) press("char:" + ch);
    }
  }
  input.value = KEEP;
}

const handlers = {
  hello(d) {
    config = d;
    document.getElementById("show-recordings").hidden = !config.recordings;
    document.getElementById("large-buttons").hidden = config.watch_only;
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
    if (s && s.card) { s.card.remove(); s.pc.forget(); }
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

// The socket, beside the page wherever the page is: under a proxy's path too.
function liveAddress() {
  const u = new URL("live", location.href);
  u.protocol = u.protocol === "https:" ? "wss:" : "ws:";
  u.hash = "";
  return u.href;
}

let retry = 500, opened = false, failures = 0;
function listen() {
  const state = document.getElementById("state");
  const address = liveAddress();
  socket = new WebSocket(address);
  socket.onopen = () => { retry = 500; opened = true; failures = 0; socket.send("token " + token); };
  socket.onmessage = e => {
    const d = JSON.parse(e.data);
    if (handlers[d.type]) handlers[d.type](d);
  };
  socket.onclose = e => {
    held = null;
    if (large !== null) keysState("Watching only: the console is reconnecting");
    if (e.code === 1008) { state.textContent = "refused: open the address morvath --web printed"; return; }
    if (!opened && ++failures >= 2)
      state.textContent = "cannot open the console's socket " + address + ": a reverse proxy in front must pass " +
                          "the WebSocket upgrade (the Upgrade and Connection headers) and the Host the browser " +
                          "asked for; trying again ...";
    else
      state.textContent = "reconnecting ...";
    setTimeout(listen, retry);
    retry = Math.min(retry * 2, 8000);
  };
}

// ------------------------------------------------------------------ recordings

async function get(path) {
  const r = await fetch(path, { headers: { Authorization: "Bearer " + token }, credentials: "omit" });
  if (!r.ok) throw new Error((await r.text()).trim());
  return r.json();
}

async function recordings() {
  const list = document.getElementById("recording-list");
  list.replaceChildren();
  document.getElementById("recordings").hidden = false;
  let names;
  try { names = await get("recordings"); }
  catch (e) { list.append(el("li", "", e.message)); return; }
  for (const name of names) {
    const item = el("li", "", name);
    item.tabIndex = 0;
    item.addEventListener("click", () => replay(name));
    list.append(item);
  }
}

// A replay: its frames (each the screen as it rested, at its time), shown at a
// speed the sysop sets, paused, stepped or moved to any point.
const player = { frames: [], at: 0, playing: false, speed: 1, timer: 0, pc: null };
const SPEEDS = [0.25, 0.5, 1, 2, 4, 8, 16];

function playerShow(i) {
  player.at = Math.max(0, Math.min(i, player.frames.length - 1));
  const f = player.frames[player.at];
  if (!f) return;
  player.pc.draw(f.screen);
  document.getElementById("replay-position").value = player.at;
  const end = player.frames[player.frames.length - 1].t;
  document.getElementById("replay-time").textContent = f.t.toFixed(1) + " s of " + end.toFixed(1) + " s";
}

function playerSchedule() {
  clearTimeout(player.timer);
  document.getElementById("replay-play").textContent = player.playing ? "Pause" : "Play";
  document.getElementById("replay-speed").textContent = player.speed + "x";
  if (!player.playing) return;
  if (player.at + 1 >= player.frames.length) { player.playing = false; playerSchedule(); return; }
  // A long rest is shortened to two seconds, as the recording's player does.
  const rest = Math.min(player.frames[player.at + 1].t - player.frames[player.at].t, 2);
  player.timer = setTimeout(() => { playerShow(player.at + 1); playerSchedule(); }, rest * 1000 / player.speed);
}

async function replay(name) {
  const box = document.getElementById("replay");
  const stage = document.getElementById("replay-stage");
  clearTimeout(player.timer);
  box.hidden = false;
  if (!player.pc) {
    player.pc = new PcScreen();
    stage.append(player.pc.box);
    fitToStage(player.pc, stage);
  }
  let frames;
  try { frames = await get("replay?name=" + encodeURIComponent(name)); }
  catch (e) { player.frames = []; player.pc.draw(null); document.getElementById("replay-time").textContent = e.message; return; }
  player.frames = frames;
  document.getElementById("replay-position").max = Math.max(0, frames.length - 1);
  player.playing = true;
  playerShow(0);
  playerSchedule();
}

function speedBy(step) {
  const i = SPEEDS.indexOf(player.speed) + step;
  player.speed = SPEEDS[Math.max(0, Math.min(SPEEDS.length - 1, i))];
  playerSchedule();
}

// ------------------------------------------------------------------ the page

// The node list's narrowest column: the PC's 640 pixels at this screen's pixel ratio.
function columnsForThisScreen() {
  document.documentElement.style.setProperty("--min-col", Math.ceil(640 / devicePixelRatio) + 4 + "px");
}

document.addEventListener("keydown", keyDown);
window.addEventListener("resize", columnsForThisScreen);
document.addEventListener("DOMContentLoaded", () => {
  columnsForThisScreen();
  largePc = new PcScreen();
  const stage = document.getElementById("large-stage");
  stage.tabIndex = 0;
  stage.append(largePc.box);
  fitToStage(largePc, stage);
  document.getElementById("large-close").addEventListener("click", close);
  for (const b of document.querySelectorAll("#large-buttons button[data-key]"))
    b.addEventListener("click", () => press(b.dataset.key));
  const typing = document.getElementById("typing");
  typing.value = KEEP;
  typing.addEventListener("input", typed);
  document.getElementById("type").addEventListener("click", () => {
    typing.value = KEEP;
    typing.focus();
  });
  document.getElementById("recordings-close").addEventListener("click", () => {
    clearTimeout(player.timer);
    player.playing = false;
    document.getElementById("recordings").hidden = true;
  });
  document.getElementById("replay-play").addEventListener("click", () => {
    if (!player.playing && player.at + 1 >= player.frames.length) playerShow(0);
    player.playing = !player.playing;
    playerSchedule();
  });
  document.getElementById("replay-step").addEventListener("click", () => {
    player.playing = false;
    playerShow(player.at + 1);
    playerSchedule();
  });
  document.getElementById("replay-slower").addEventListener("click", () => speedBy(-1));
  document.getElementById("replay-faster").addEventListener("click", () => speedBy(1));
  document.getElementById("replay-position").addEventListener("input", e => {
    playerShow(Number(e.target.value));
    playerSchedule();
  });
  document.getElementById("show-recordings").addEventListener("click", recordings);
  if (!token) {
    document.getElementById("state").textContent = "no token: open the address morvath --web printed";
    return;
  }
  listen();
});
