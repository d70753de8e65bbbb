// A sysop in a real browser: headless Chromium at the web console.
//   node drive.mjs chat URL CALLER TEXT [PICTURE]  finds the caller's name on a screen,
//                                                  opens it, presses F10 and types TEXT
//   node drive.mjs watch URL CALLER                 the caller's name on a screen, and when
//   node drive.mjs pixels URL CALLER OUT [WxH]     the screen opened large in a window of WxH (a
//                                                  phone's when narrow), every cell's glyph pixels
//                                                  as the screenshot shows them, into OUT as JSON
//   node drive.mjs phone URL CALLER TEXT            at 390x844 with touch: tap the node, F10, type
//                                                  TEXT, tap Esc and F8
//   node drive.mjs replay URL NAME                  the recording NAME played, paused, stepped,
//                                                  faster, slower, moved to its end
//   node drive.mjs says URL TEXT                    the page's state line says TEXT
//   node drive.mjs pictures URL DIR CALLER          DIR/web.png (the overview) and web-phone.png
//   node drive.mjs loads URL CALLER N               N fresh loads, the time of each to the
//                                                  caller's name on a screen
//   node drive.mjs hostile URL                      the console open, then a page of another
//                                                  server on 127.0.0.1 (run as another user
//                                                  when we are root): what that server received
// Prints one line per step; exits 0 when every step was seen.
import puppeteer from "puppeteer-core";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { inflateSync } from "node:zlib";

const [mode, url, ...rest] = process.argv.slice(2);
// Chromium with nothing of its own reaching out (this machine's network is closed);
// as root it will not start without --no-sandbox.
const args = ["--disable-gpu", "--disable-dev-shm-usage", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args,
});
const step = what => console.log("step: " + what);

async function consolePage() {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  return page;
}

async function findCaller(page, caller) {
  const started = Date.now();
  await page.waitForFunction(name => document.body.innerText.includes(name), { timeout: 20000 }, caller);
  step("the caller's name on a screen after " + (Date.now() - started) + " ms");
}

async function openLarge(page) {
  await page.click(".session");
  await page.waitForFunction(() => document.getElementById("large-keys").textContent === "You have the keys",
                             { timeout: 5000 });
  step("the keys");
}

async function chat([caller, text, picture]) {
  const page = await consolePage();
  await findCaller(page, caller);
  if (picture) {  // the page down to the last screen
    const clip = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll(".session")].map(e => e.getBoundingClientRect());
      return { x: 0, y: 0, width: Math.max(...boxes.map(b => b.right)) + 16,
               height: Math.max(...boxes.map(b => b.bottom)) + 16 };
    });
    await page.screenshot({ path: picture, clip });
  }
  await openLarge(page);
  await page.keyboard.press("F10");
  await page.waitForFunction(() => document.querySelector("#large-stage .text").textContent.includes("Hi, This is"),
                             { timeout: 5000 });
  step("the chat's greeting on the large screen");
  await page.keyboard.type(text);  // as fast as the browser takes them
  await page.waitForFunction(t => document.querySelector("#large-stage .text").textContent.includes(t), { timeout: 5000 },
                             text);
  step("typed");
}

// A PNG screenshot's pixels (8-bit RGB or RGBA, as Chromium writes them).
function decodePng(png) {
  let at = 8, width = 0, height = 0, channels = 4;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 255;
    }
    for (let x = 0; x < width; x++)
      for (let k = 0; k < 3; k++) out[(y * width + x) * 4 + k] = line[x * channels + k];
    prev = line;
  }
  return { width, height, data: out };
}

const PALETTE = ["000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
                 "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"];

// The window as a desk's or a phone's: "1280x800", or "390x844" with touch and
// the phone's pixel ratio.
async function sizedPage(size) {
  const [width, height] = size.split("x").map(Number);
  const phone = width < 600;
  const page = await browser.newPage();
  await page.emulate({
    viewport: { width, height, deviceScaleFactor: phone ? 3 : 1, isMobile: phone, hasTouch: phone },
    userAgent: phone ? "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) " +
                       "Chrome/120.0 Mobile Safari/537.36" : await browser.userAgent(),
  });
  await page.goto(url);
  return { page, phone };
}

async function openByTouchOrClick(page, phone) {
  if (phone) await page.tap(".session"); else await page.click(".session");
  await page.waitForFunction(() => document.getElementById("large-keys").textContent === "You have the keys",
                             { timeout: 5000 });
  step("the keys");
}

// The large screen from its pixels: each cell's 8x16 glyph pixels sampled at
// their centres as palette digits (x: no colour of the PC's), each text row's
// colours over every pixel of its box, the screen's box and the window's.
async function pixels([caller, out, size]) {
  const { page, phone } = await sizedPage(size || "1280x800");
  await findCaller(page, caller);
  await openByTouchOrClick(page, phone);
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const seen = await page.evaluate(() => {
    const canvas = document.querySelector("#large-stage .pc canvas");
    const box = canvas.getBoundingClientRect();
    return { box: { x: box.x, y: box.y, width: box.width, height: box.height },
             canvas: { width: canvas.width, height: canvas.height },
             thumbnails: [...document.querySelectorAll(".session canvas")].map(c => c.width),
             window: { width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth,
                       ratio: devicePixelRatio },
             title: document.getElementById("large-title").textContent,
             cursor: (() => {
               const c = document.querySelector("#large-stage .pc .cursor"), r = c.getBoundingClientRect();
               return { shown: !c.hidden, x: r.x, y: r.y, width: r.width, height: r.height,
                        blink: getComputedStyle(c).animationName, period: getComputedStyle(c).animationDuration };
             })(),
             buttons: [...document.querySelectorAll("#large-buttons button")].filter(b => b.offsetWidth > 0)
               .map(b => ({ key: b.dataset.key || b.id, width: b.offsetWidth, height: b.offsetHeight })) };
  });
  const png = await page.screenshot({ type: "png" });
  if (process.env.MORVATH_PICTURE) writeFileSync(process.env.MORVATH_PICTURE + "-" + size + ".png", png);
  const shot = decodePng(png);
  seen.shot = { width: shot.width, height: shot.height };
  const ratio = seen.window.ratio, colour = (x, y) => {
    const i = (y * shot.width + x) * 4;
    const hex = [0, 1, 2].map(k => shot.data[i + k].toString(16).padStart(2, "0")).join("").toUpperCase();
    const n = PALETTE.indexOf(hex);
    return n < 0 ? "x" : n.toString(16);
  };
  // The canvas holds the screen in device pixels: device pixel X of it shows the
  // PC's pixel floor(X * 640 / W), so the first device pixel of the PC's pixel i
  // is ceil(i * W / 640).
  const left = Math.round(seen.box.x * ratio), top = Math.round(seen.box.y * ratio);
  const W = seen.canvas.width, H = seen.canvas.height;
  // Whole device pixels (to the layout's 1/64 px): the canvas is drawn as it is, never scaled again.
  seen.exact = Math.abs(seen.box.width * ratio - W) < 0.1 && Math.abs(seen.box.height * ratio - H) < 0.1 &&
               Math.abs(seen.box.x * ratio - left) < 0.1 && Math.abs(seen.box.y * ratio - top) < 0.1;
  const firstX = i => left + Math.ceil(i * W / 640), firstY = i => top + Math.ceil(i * H / 400);
  seen.cells = [];
  for (let r = 0; r < 25; r++) {
    const row = [];
    for (let c = 0; c < 80; c++) {
      let cell = "";
      for (let y = 0; y < 16; y++)
        for (let x = 0; x < 8; x++) cell += colour(firstX(c * 8 + x), firstY(r * 16 + y));
      row.push(cell);
    }
    seen.cells.push(row);
  }
  seen.rowColours = [];
  for (let r = 0; r < 25; r++) {
    const found = new Set();
    for (let y = firstY(r * 16); y < firstY((r + 1) * 16); y++)
      for (let x = left; x < left + W; x++) found.add(colour(x, y));
    seen.rowColours.push([...found].sort().join(""));
  }
  writeFileSync(out, JSON.stringify(seen));
  step("pixels");
}

// A sysop on a phone: the node opened by a tap, F10 tapped, text typed with the
// phone's keyboard, Esc and F8 tapped.
async function phone([caller, text]) {
  const { page } = await sizedPage("390x844");
  await findCaller(page, caller);
  await openByTouchOrClick(page, true);
  const screenHas = t => page.waitForFunction(t => document.querySelector("#large-stage .text").textContent.includes(t),
                                              { timeout: 5000 }, t);
  await page.tap('#large-buttons button[data-key="F10"]');
  await screenHas("Hi, This is");
  step("F10 tapped: the chat");
  await page.tap("#type");
  await page.keyboard.type(text);
  await screenHas(text);
  step("typed on the phone's keyboard");
  // Turned to landscape: the screen follows, the largest its new stage allows.
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  await page.waitForFunction(() => document.querySelector("#large-stage .pc").getBoundingClientRect().height < 390 &&
                                   document.querySelector("#large-stage .pc").getBoundingClientRect().width > 390,
                             { timeout: 5000 });
  const turned = await page.evaluate(() => {
    const box = document.querySelector("#large-stage .pc").getBoundingClientRect();
    const stage = document.getElementById("large-stage");
    return box.width + "x" + box.height + " in a stage of " + stage.clientWidth + "x" + stage.clientHeight +
           ", page " + document.documentElement.scrollWidth + " wide";
  });
  step("landscape: " + turned);
  await page.tap('#large-buttons button[data-key="Esc"]');
  await page.tap('#large-buttons button[data-key="F8"]');
  step("Esc and F8 tapped");
}

// A replay watched as a sysop would: the recordings listed, one opened, paused,
// stepped a frame, made faster and slower, moved to its end by its position.
async function replayed([name]) {
  const page = await consolePage();
  await page.waitForFunction(() => document.getElementById("state").textContent === "live", { timeout: 10000 });
  await page.waitForSelector("#show-recordings:not([hidden])", { timeout: 5000 });
  await page.click("#show-recordings");
  const item = await page.waitForFunction(n => [...document.querySelectorAll("#recording-list li")]
                                                 .find(li => li.textContent === n), { timeout: 5000 }, name);
  await item.click();
  const text = () => page.evaluate(() => document.querySelector("#replay-stage .text").textContent.trim());
  const has = t => page.waitForFunction(t => document.querySelector("#replay-stage .text").textContent.includes(t),
                                        { timeout: 5000 }, t);
  await has("first");
  step("playing: " + await text());
  await page.click("#replay-play");
  step("paused: " + await text() + " (" + await page.$eval("#replay-play", b => b.textContent) + ")");
  await page.click("#replay-step");
  step("stepped: " + await text() + " at " + await page.$eval("#replay-time", e => e.textContent));
  await page.click("#replay-faster");
  await page.click("#replay-faster");
  step("speed " + await page.$eval("#replay-speed", e => e.textContent));
  await page.click("#replay-slower");
  step("speed " + await page.$eval("#replay-speed", e => e.textContent));
  await page.$eval("#replay-position", e => {
    e.value = e.max;
    e.dispatchEvent(new Event("input"));
  });
  step("at the end: " + await text());
  const box = await page.$eval("#replay-stage .pc canvas", c => ({ width: c.width, height: c.height }));
  step("drawn " + box.width + "x" + box.height);
}

// The pictures of the README: the overview at a desk's size, once CALLER's
// screen shows, and that node opened on a phone.
async function pictures([dir, caller]) {
  const desk = await browser.newPage();  // a desk's screen of today: twice the pixels
  await desk.setViewport({ width: 1280, height: 800, deviceScaleFactor: 2 });
  await desk.goto(url);
  await findCaller(desk, caller);
  await desk.waitForFunction(() => document.querySelectorAll(".session").length >= 2, { timeout: 10000 });
  await desk.screenshot({ path: dir + "/web.png" });
  step("the overview at 1280x800");
  const { page } = await sizedPage("390x844");
  await findCaller(page, caller);
  const cards = await page.$$(".session");
  await cards[cards.length - 1].tap();
  await page.waitForFunction(() => document.getElementById("large-keys").textContent === "You have the keys",
                             { timeout: 5000 });
  await page.screenshot({ path: dir + "/web-phone.png" });
  step("a node on a phone");
}

// Fresh loads of the page, each in a new tab: the time from asking for the page
// to the caller's name on a screen (a load that fails is said as such).
async function loads([caller, count]) {
  for (let i = 0; i < Number(count); i++) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    const started = Date.now();
    try {
      await page.goto(url, { timeout: 10000 });
      await page.waitForFunction(name => document.body.innerText.includes(name), { timeout: 10000 }, caller);
      step("load " + (i + 1) + ": the caller's name on a screen after " + (Date.now() - started) + " ms");
    } catch (e) {
      step("load " + (i + 1) + ": failed after " + (Date.now() - started) + " ms: " + e.message.split("\n")[0]);
    }
    await page.close();
  }
}

async function hostile() {
  const consolePort = new URL(url).port;
  const address = new URL(url);
  const token = new URLSearchParams(address.hash.slice(1)).get("t") || address.searchParams.get("t");
  // The other server: every request it gets, on its standard output.
  const code = `
    const http = require("http");
    const page = port => \`<!DOCTYPE html><title>other</title>
      <img src="http://127.0.0.1:\${port}/live"><img src="http://127.0.0.1:\${port}/recordings">
      <iframe src="http://127.0.0.1:\${port}/"></iframe>
      <script>
        fetch("http://127.0.0.1:\${port}/recordings", { credentials: "include", mode: "no-cors" }).catch(() => {});
        const ws = new WebSocket("ws://127.0.0.1:\${port}/live");
        ws.onopen = () => { ws.send("token guess"); fetch("/said?ws=open"); };
        ws.onclose = e => fetch("/said?ws=closed&code=" + e.code);
        fetch("/said?referrer=" + encodeURIComponent(document.referrer) + "&at=" + encodeURIComponent(location.href));
      </script>\`;
    const server = http.createServer((req, res) => {
      console.log("request: " + req.method + " " + req.url + " " + JSON.stringify(req.headers));
      res.setHeader("Content-Type", "text/html");
      res.end(req.url === "/" ? page(process.argv[1]) : "ok");
    });
    server.listen(0, "127.0.0.1", () => console.log("port: " + server.address().port));`;
  const asOther = process.getuid?.() === 0;
  const other = asOther
    ? spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", code, consolePort])
    : spawn(process.execPath, ["-e", code, consolePort]);
  let said = "";
  other.stdout.on("data", d => { said += d; });
  other.stderr.on("data", d => { said += d; });
  for (let i = 0; i < 100 && !/port: \d+/.test(said); i++) await new Promise(r => setTimeout(r, 50));
  const port = said.match(/port: (\d+)/)?.[1];
  if (!port) throw new Error("the other server did not start: " + said);
  step("the other server on port " + port + (asOther ? " as uid 65534" : ""));
  try {
    const page = await consolePage();
    await page.waitForFunction(() => document.getElementById("state").textContent === "live", { timeout: 10000 });
    step("the console live");
    const second = await browser.newPage();
    await second.goto("http://127.0.0.1:" + port + "/");
    await page.goto("http://127.0.0.1:" + port + "/?from=console");  // the console's own tab, on to it
    for (let i = 0; i < 100 && (said.match(/ws=closed/g) || []).length < 2; i++)
      await new Promise(r => setTimeout(r, 50));
    step("the other page's socket to the console: " + (said.match(/ws=\w+(&code=\d+)?/g) || []).join(" "));
    const requests = said.split("\n").filter(l => l.startsWith("request: "));
    step("the other server got " + requests.length + " requests");
    if (said.includes(token)) console.log("LEAKED: " + requests.filter(l => l.includes(token)).join("\n"));
    else step("no request held the token");
    const again = await consolePage();
    await again.waitForFunction(() => document.getElementById("state").textContent === "live", { timeout: 10000 });
    step("the console live again");
  } finally {
    other.kill();
  }
}

try {
  if (mode === "chat") await chat(rest);
  else if (mode === "watch") { await findCaller(await consolePage(), rest[0]); }
  else if (mode === "pixels") await pixels(rest);
  else if (mode === "phone") await phone(rest);
  else if (mode === "loads") await loads(rest);
  else if (mode === "replay") await replayed(rest);
  else if (mode === "pictures") await pictures(rest);
  else if (mode === "says") {  // the page's state line says TEXT
    const page = await consolePage();
    await page.waitForFunction(t => document.getElementById("state").textContent.includes(t), { timeout: 20000 },
                               rest[0]);
    step("said: " + await page.$eval("#state", e => e.textContent));
  }
  else if (mode === "hostile") await hostile();
  else throw new Error("unknown mode " + mode);
  console.log("done");
} finally {
  await browser.close();
}
