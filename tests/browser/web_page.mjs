// SPDX-License-Identifier: BSD-2-Clause
// The page of quastro web in Debian's chromium, driven by playwright-core:
//   node web_page.mjs URL SIM_PID KEEPER_PID SCREENSHOT
// It loads the page against a keeper on quastro-sim and checks, without a
// reload, that the values come and change second by second, that the live
// and history charts carry data, that the status page comes masked, that a
// holdover made in the simulator (SIGUSR1 with --usr1 state) shows, and that
// a keeper gone shows the banner. Prints its figures as "figure NAME VALUE"
// lines; ends with 1 at the first failure. Every wait has its limit.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";

const [url, simPid, keeperPid, screenshot] = process.argv.slice(2);
const LIMIT = 20000;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {}
  }
  throw new Error("no chromium on PATH (make test-deps installs Debian's)");
}

let step = "start";
function at(name) {
  step = name;
}
function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
  throw new Error(message);
}

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  headless: true,
  timeout: LIMIT,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(LIMIT);
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(String(e)));
  // Nothing but this server is asked for anything.
  const foreign = [];
  page.on("request", (r) => { if (!r.url().startsWith(url)) foreign.push(r.url()); });

  const started = Date.now();
  const response = await page.goto(url, { waitUntil: "domcontentloaded" });
  const body = await response.body();
  console.log(`figure page_bytes ${body.length}`);
  await page.waitForFunction(() => document.getElementById("utc").textContent !== "-" &&
                                   document.getElementById("state").textContent !== "-");
  console.log(`figure first_values_ms ${Date.now() - started}`);
  await page.evaluate(() => { window.notReloaded = true; });

  const state = await page.textContent("#state");
  if (state !== "locked") fail(`the state is ${state}, not locked`);
  for (const id of ["tfom", "ffom", "satellites", "offset", "valid", "keeper-port", "keeper-chrony"]) {
    const text = await page.textContent("#" + id);
    if (!text || text === "-") fail(`#${id} shows nothing`);
  }
  at("second by second");
  // Second by second.
  const utc1 = await page.textContent("#utc");
  await page.waitForFunction((u) => document.getElementById("utc").textContent !== u, utc1);
  const utc2 = await page.textContent("#utc");
  await page.waitForFunction((u) => document.getElementById("utc").textContent !== u, utc2);
  console.log(`seen utc ${utc1} -> ${utc2} -> ${await page.textContent("#utc")}`);

  at("the live charts");
  // The live charts carry data; the history's too, once a few samples are
  // written (the history is asked for again).
  await page.waitForFunction(() => {
    const f = document.querySelector('#live-charts figure[data-title="1PPS TI"]');
    return f && Number(f.dataset.points) >= 2;
  });
  await page.waitForFunction(() => {
    const f = document.querySelector('#live-charts figure[data-title="Offset sent to chrony"]');
    return f && Number(f.dataset.points) >= 2;
  });
  at("the history charts");
  for (let i = 0; ; i++) {
    await page.click('.spans button[data-span="all"]');
    await page.waitForFunction(() => document.getElementById("history-info").textContent !== "reading...");
    const points = await page.evaluate(() => {
      const f = document.querySelector('#history-charts figure[data-title="1PPS TI"]');
      const d = document.querySelector('#history-charts figure[data-title="Deviations of the 1PPS TI"]');
      return [f ? Number(f.dataset.points) : 0, d ? Number(d.dataset.points) : 0];
    });
    if (points[0] >= 5 && points[1] >= 1) break;
    if (i >= 15) fail(`the history charts carry ${points[0]} points and ${points[1]} deviations`);
    await page.waitForTimeout(1000);
  }
  const svgs = await page.$$eval("#charts svg", (l) => l.length);
  if (svgs < 11) fail(`only ${svgs} charts`);
  const axes = await page.$$eval("#charts svg text", (l) => l.map((t) => t.textContent).join(" "));
  for (const unit of ["(ns)", "(%)", "satellites", "\u00b5s", "tau (s)", "UTC"])
    if (!axes.includes(unit)) fail(`no axis or title says ${unit}`);

  at("the status page");
  // The status page, as F8 places it, its position hidden.
  await page.click("#show-page");
  await page.waitForFunction(() => document.getElementById("status-page").textContent.includes("SYNCHRONIZATION"));
  const rows = (await page.textContent("#status-page")).split("\n");
  if (!rows[0].includes("Receiver Status") || !rows[1].startsWith("SYNCHRONIZATION"))
    fail(`the status page's first rows: ${rows[0]} / ${rows[1]}`);
  if (rows.length !== 25) fail(`the status page has ${rows.length} rows, not 25`);
  const lat = rows.find((r) => r.includes("LAT "));
  if (!lat || !lat.includes("(hidden)") || /\d\d:\d\d:\d\d\.\d/.test(lat)) fail(`the position shows: ${lat}`);
  await page.waitForFunction(() => /read \d+ s ago/.test(document.getElementById("page-age").textContent));

  at("the holdover");
  // A holdover made in the simulator, seen without a reload.
  const holdoverAsked = Date.now();
  process.kill(Number(simPid), "SIGUSR1");
  await page.waitForFunction(() => document.getElementById("state").textContent === "holdover");
  console.log(`figure holdover_shown_ms ${Date.now() - holdoverAsked}`);
  if (!(await page.evaluate(() => window.notReloaded === true))) fail("the page was reloaded");
  await page.waitForTimeout(1500);
  await page.screenshot({ path: screenshot, fullPage: true });

  at("the banner");
  // The keeper gone: the banner.
  process.kill(Number(keeperPid), "SIGTERM");
  await page.waitForSelector("#banner:not([hidden])");
  const banner = await page.textContent("#banner");
  if (!banner.includes("cannot be reached")) fail(`the banner says: ${banner}`);
  console.log(`seen banner ${banner}`);

  if (foreign.length) fail(`the page asked for other addresses: ${foreign.join(" ")}`);
  if (problems.length) fail(`the console: ${problems.join(" | ")}`);
  console.log("browser: all as expected");
} catch (e) {
  if (!process.exitCode) {
    console.error(`FAIL: at ${step}: ${e.message}`);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
}
