// A sysop in a real browser: headless Chromium opens the web console, finds the
// caller's name on a session's screen, opens that screen, presses F10 and types.
//   node drive.mjs URL CALLER TEXT [SCREENSHOT]
// Prints one line per step; exits 0 when every step was seen.
import puppeteer from "puppeteer-core";

const [url, caller, text, picture] = process.argv.slice(2);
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
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  const started = Date.now();
  await page.waitForFunction(name => document.body.innerText.includes(name), { timeout: 20000 }, caller);
  step("the caller's name on a screen after " + (Date.now() - started) + " ms");
  if (picture) {  // the page down to the last screen
    const clip = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll(".session")].map(e => e.getBoundingClientRect());
      return { x: 0, y: 0, width: Math.max(...boxes.map(b => b.right)) + 16,
               height: Math.max(...boxes.map(b => b.bottom)) + 16 };
    });
    await page.screenshot({ path: picture, clip });
  }
  await page.click(".session");
  await page.waitForFunction(() => document.getElementById("large-keys").textContent === "You have the keys",
                             { timeout: 5000 });
  step("the keys");
  await page.keyboard.press("F10");
  await page.waitForFunction(() => document.getElementById("large-screen").innerText.includes("Hi, This is"),
                             { timeout: 5000 });
  step("the chat's greeting on the large screen");
  await page.keyboard.type(text, { delay: 20 });
  await page.waitForFunction(t => document.getElementById("large-screen").innerText.includes(t), { timeout: 5000 },
                             text);
  step("typed");
  console.log("done");
} finally {
  await browser.close();
}
