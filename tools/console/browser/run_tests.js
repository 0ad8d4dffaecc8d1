// The console page in a real browser: Debian's headless Chromium, driven by puppeteer-core.
//
//   node run_tests.js --console <path of the console program> --out <folder for the run>
//                     [--wine <wine64 loader>]   (the program is console.exe, run under wine)
//
// Two tests. The page: the raw dot moves and the smoothed dots lag it; another site's page, a
// DNS-rebound name and an address without the token get nothing; Calibrate runs five targets to a
// result; the low-score calibration's pack goes queued → uploaded → removed; the page reconnects
// when the program restarts. The tabs: ten tabs opened and killed with their browser,
// after which the program still serves, its descriptors and memory are back where they were and
// its gaze loop has still allocated nothing. Screenshots of each state go to <out>/screenshots.
// The update rate and the gaze-to-dot latency are printed as figures, not checked.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const {ConsoleProcess, freePort, waitFor} = require('./console_process');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// Chromium as root on a machine without outside network: no sandbox, no GPU, and none of the
// background connections it would otherwise try.
// A name that resolves to the console's address, as a DNS-rebinding attacker's name would.
const REBOUND_NAME = 'rebound.example';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage', '--host-resolver-rules=MAP ' + REBOUND_NAME + ' 127.0.0.1',
];
const TABS = 10;

function option(name, optional = false) {
  const at = process.argv.indexOf(name);
  if (at < 0 && optional) return null;
  if (at < 0 || at + 1 >= process.argv.length) {
    throw new Error('usage: run_tests.js --console PATH --out DIR [--wine PATH]');
  }
  return path.resolve(process.argv[at + 1]);
}

async function launch(out, name) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'console-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, userDataDir, args: CHROMIUM_ARGS,
    defaultViewport: {width: 1400, height: 1000}, protocolTimeout: 120000,
  });
  browser.userDataDir = userDataDir;
  return browser;
}

// Chromium's helper processes may still write to the profile for a moment after it ends.
const removeProfile = (browser) =>
  fs.rmSync(browser.userDataDir, {recursive: true, force: true, maxRetries: 20, retryDelay: 250});

async function closeBrowser(browser) {
  try {
    await browser.close();
  } finally {
    removeProfile(browser);
  }
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.log('  page error: ' + error.message));
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForFunction(() => window.consoleState && window.consoleState.connected, {timeout: 120000});
  return page;
}

const pageState = (page, pick) => page.evaluate(pick);

async function screenshot(page, out, name) {
  const file = path.join(out, 'screenshots', name + '.png');
  await page.screenshot({path: file, fullPage: true});
  console.log('  screenshot ' + file);
}

// The lag (in samples) at which a smoothed trace best matches the raw one.
function bestLag(samples, kind, maxLag = 40) {
  const valid = samples.filter((s) => s.valid);
  let best = 0, bestError = Infinity;
  for (let lag = 0; lag <= maxLag; lag++) {
    let error = 0;
    for (let i = maxLag; i < valid.length; i++) {
      const a = valid[i][kind], b = valid[i - lag].raw;
      error += (a.x - b.x) ** 2 + (a.y - b.y) ** 2;
    }
    if (error < bestError) {
      bestError = error;
      best = lag;
    }
  }
  return best;
}

function percentile(values, share) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

async function checkGaze(page, out) {
  await waitFor('two seconds of gaze', () => pageState(page, () => {
    const s = window.consoleState.samples;
    return s.length > 1 && s[s.length - 1].epochMs - s[0].epochMs > 2500;
  }));
  // The raw dot as drawn, a few times a second.
  const drawn = [];
  for (let i = 0; i < 8; i++) {
    drawn.push(await pageState(page, () => window.consoleState.drawn.raw));
    await new Promise((r) => setTimeout(r, 150));
  }
  const distinct = new Set(drawn.map((p) => p.x.toFixed(5) + ',' + p.y.toFixed(5)));
  assert.ok(distinct.size >= 4, 'the raw dot moves: ' + distinct.size + ' places in 8 looks');

  const samples = await pageState(page, () => window.consoleState.samples);
  const windowedLag = bestLag(samples, 'windowed');
  const fixationLag = bestLag(samples, 'fixation');
  console.log('  smoothed dots lag the raw one by ' + windowedLag + ' (window) and ' + fixationLag +
    ' (fixation hold) samples');
  assert.ok(windowedLag >= 2, 'the window smoothing lags the raw gaze');
  assert.ok(fixationLag >= 1, 'the fixation hold lags the raw gaze');
  await screenshot(page, out, '1-gaze');

  // Figures: how often the page showed a new sample, and how old the sample was when it did.
  await page.evaluate(() => { window.consoleState.latencies.length = 0; });
  let updates = 0;
  for (let second = 0; second < 3; second++) {
    await new Promise((r) => setTimeout(r, 1000));
    updates += await pageState(page, () => window.consoleState.updates.length);
  }
  const latencies = await pageState(page, () => window.consoleState.latencies);
  return {
    updatesPerSecond: updates / 3,
    latencyP50: percentile(latencies, 0.5),
    latencyP95: percentile(latencies, 0.95),
    latencyFrames: latencies.length,
  };
}

// What another site's page, a DNS-rebound name and a guessed address get: nothing. The other
// site's page is served from another port by this script; it tries the console's figures, the
// live feed and a calibration, as a script on any page the user has open could.
async function checkAccess(browser, program, consolePage) {
  const url = new URL(program.url);
  const before = await program.stats();
  const runBefore = await pageState(consolePage, () => window.consoleState.calibration.run);
  const site = http.createServer((request, answer) => {
    answer.writeHead(200, {'Content-Type': 'text/html'});
    answer.end('<!doctype html><title>another site</title>');
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  try {
    await page.goto('http://127.0.0.1:' + site.address().port + '/', {waitUntil: 'load'});
    const tried = await page.evaluate(async (consoleUrl) => {
      const result = {};
      try {
        const answer = await fetch(consoleUrl + 'stats');
        result.stats = 'answered ' + answer.status;
      } catch (error) {
        result.stats = 'refused';
      }
      result.live = await new Promise((resolve) => {
        const socket = new WebSocket(consoleUrl.replace('http:', 'ws:') + 'live');
        socket.onopen = () => { socket.close(); resolve('opened'); };
        socket.onerror = () => resolve('refused');
      });
      // A form-like post: no page header, the other site's origin.
      await fetch(consoleUrl + 'calibrate?left=0.5&right=0.5', {method: 'POST', mode: 'no-cors'}).catch(() => {});
      return result;
    }, program.url);
    assert.equal(tried.stats, 'refused', 'another site\'s page cannot read the figures');
    assert.equal(tried.live, 'refused', 'another site\'s page gets no live feed');

    const rebound = await page.goto('http://' + REBOUND_NAME + ':' + url.port + url.pathname, {waitUntil: 'load'});
    assert.equal(rebound.status(), 421, 'a DNS-rebound name is refused');
    assert.doesNotMatch(await page.content(), /Eye tracker console/);
    const guessed = await page.goto(url.origin + '/', {waitUntil: 'load'});
    assert.equal(guessed.status(), 404, 'no page without the token');
    assert.doesNotMatch(await page.content(), /Eye tracker console/);
  } finally {
    await page.close();
    site.close();
  }
  const after = await program.stats();
  // The figures, the live feed, the calibration, the rebound name and the guessed address.
  assert.ok(after.refused >= before.refused + 5, 'each attempt was refused: ' + (after.refused - before.refused));
  assert.equal(await pageState(consolePage, () => window.consoleState.calibration.run), runBefore,
    'no calibration started');
  assert.equal(await pageState(consolePage, () => window.consoleState.calibration.phase === 'running'), false,
    'no calibration running');
  console.log('  another site\'s page, a rebound name and a guessed address: ' + (after.refused - before.refused) +
    ' requests refused');
}

async function checkCalibration(page, out) {
  const before = await pageState(page, () => window.consoleState.calibration.run);
  await page.click('#calibrate');
  await waitFor('a target on the page', () => pageState(page, () => {
    const c = window.consoleState.calibration;
    return c.phase === 'running' && c.points.some((p) => p.state === 'active' && p.x !== undefined);
  }));
  await screenshot(page, out, '2-calibrating');
  const result = await waitFor('the calibration result', () => pageState(page, () => {
    const c = window.consoleState.calibration;
    return c.phase === 'done' && c.run > 0 && c;
  }));
  assert.equal(result.run, before + 1);
  assert.equal(result.points.length, 5, 'five targets');
  assert.ok(result.points.every((p) => p.state === 'done' && p.x !== undefined), 'all five targets done');
  assert.equal(result.coefficientBytes, 2 * 1028, 'both eyes\' coefficients stored');
  assert.equal(result.reportResult, 0, 'the cloud client took the report');
  const text = await page.$eval('#calibration-result', (e) => e.textContent);
  assert.match(text, /5 of 5 targets, coe\.dat 2056 bytes/);
  const images = await waitFor('the eye images', () => page.$$eval('#thumbs img', (all) =>
    all.length >= 10 && all.every((img) => img.complete && img.naturalWidth > 0) && all.length));
  console.log('  calibration: ' + text);
  console.log('  ' + images + ' eye images shown');
  await screenshot(page, out, '3-calibrated');
}

async function checkQueue(page, out) {
  // The calibration was reported with a left score below the threshold: its images are packed.
  const name = await waitFor('a queued pack', () => pageState(page, () => {
    const row = document.querySelector('#queue tbody tr[data-state="queued"]');
    return row && row.dataset.name;
  }));
  await screenshot(page, out, '4-queue-queued');
  await waitFor('the pack uploaded', () => page.evaluate((n) => {
    const row = [...document.querySelectorAll('#queue tbody tr')].find((r) => r.dataset.name === n);
    return row && row.dataset.state === 'uploaded';
  }, name));
  await screenshot(page, out, '5-queue-uploaded');
  await waitFor('the pack removed', () => page.evaluate((n) => {
    const row = [...document.querySelectorAll('#queue tbody tr')].find((r) => r.dataset.name === n);
    return row && row.dataset.state === 'removed';
  }, name));
  await screenshot(page, out, '6-queue-removed');
  const seen = await page.evaluate((n) => window.consoleState.packStates[n], name);
  assert.deepEqual(seen, ['queued', 'uploaded', 'removed'], 'the pack\'s states in order');
  const pack = await page.evaluate((n) => window.consoleState.queue.packs.find((p) => p.name === n), name);
  assert.ok(pack.size > 0, 'the pack\'s size is shown');
  console.log('  pack ' + name + ' (' + pack.size + ' bytes): ' + seen.join(' → '));
}

async function checkRestart(page, program, out) {
  const lastFrame = await pageState(page, () => window.consoleState.drawn.frame);
  await program.stop();
  await waitFor('the page to notice', () => pageState(page, () => !window.consoleState.connected));
  await program.start();
  await waitFor('the page to reconnect', () => pageState(page, () =>
    window.consoleState.connected && window.consoleState.connects === 2));
  await waitFor('gaze after the restart', () => page.evaluate((frame) =>
    window.consoleState.drawn.frame !== frame, lastFrame));
  console.log('  the page reconnected after the program restarted');
  await screenshot(page, out, '7-reconnected');
}

async function pageTest(binary, wine, out) {
  const port = await freePort();
  const program = new ConsoleProcess(binary, {
    wine,
    dir: path.join(out, 'work-page'), port, log: path.join(out, 'console-page.log'),
    env: {TRAKORA_SIM_POINT_DELAY_MS: '400'},
    // Each of the pack's states lasts this long at least, time enough for a screenshot.
    cloudDelayMs: 3000,
  });
  const url = await program.start();
  const browser = await launch(out, 'page');
  try {
    const page = await openPage(browser, url);
    const figures = await checkGaze(page, out);
    await checkAccess(browser, program, page);
    await checkCalibration(page, out);
    await checkQueue(page, out);
    await checkRestart(page, program, out);
    const stats = await program.stats();
    assert.equal(stats.gazePathAllocations, 0, 'the gaze loop allocated nothing');
    return figures;
  } finally {
    await closeBrowser(browser);
    await program.stop();
  }
}

// Opens `count` tabs in a browser of their own, waits until every one is live, then kills that
// browser: its connections end without a goodbye.
async function tabsOpenedAndKilled(program, out, count) {
  const browser = await launch(out, 'tabs');
  try {
    const pages = [];
    for (let i = 0; i < count; i++) pages.push(await openPage(browser, program.url));
    await waitFor(count + ' live tabs', async () => (await program.stats()).liveClients >= count + 1);
  } finally {
    const chromium = browser.process();
    const ended = new Promise((resolve) => chromium.once('exit', resolve));
    // Chromium leads a process group of its own: the whole browser goes at once.
    process.kill(-chromium.pid, 'SIGKILL');
    await ended;
    removeProfile(browser);
  }
}

async function tabsTest(binary, wine, out) {
  const port = await freePort();
  const program = new ConsoleProcess(binary, {
    wine,
    dir: path.join(out, 'work-tabs'), port, log: path.join(out, 'console-tabs.log'),
  });
  await program.start();
  const browser = await launch(out, 'watcher');
  try {
    const page = await openPage(browser, program.url);
    const settled = async () => {
      await waitFor('the other tabs gone', async () => (await program.stats()).liveClients === 1);
      return program.resources();
    };
    // A first round lets the program reach its working size (buffers, the allocator's arenas).
    await tabsOpenedAndKilled(program, out, TABS);
    const baseline = await settled();
    await tabsOpenedAndKilled(program, out, TABS);
    const after = await waitFor('descriptors back', async () => {
      const now = await settled();
      return now.descriptors <= baseline.descriptors && now;
    }, 60);
    console.log('  descriptors ' + baseline.descriptors + ' → ' + after.descriptors + ', resident memory ' +
      (baseline.resident / 1048576).toFixed(1) + ' MiB → ' + (after.resident / 1048576).toFixed(1) + ' MiB');
    assert.ok(after.resident <= baseline.resident + 4 * 1048576, 'memory back where it was');

    const frame = await pageState(page, () => window.consoleState.drawn.frame);
    await waitFor('the remaining tab still served', () => page.evaluate((f) =>
      window.consoleState.drawn.frame !== f, frame));
    const stats = await program.stats();
    assert.equal(stats.gazePathAllocations, 0, 'the gaze loop allocated nothing');
    console.log('  ' + stats.samples + ' samples, gaze loop allocations ' + stats.gazePathAllocations +
      ' (at its first sample ' + stats.gazeStartUpAllocations + ')' +
      ', live messages dropped for slow tabs ' + stats.droppedMessages);
    await screenshot(page, out, '8-after-tabs');
  } finally {
    await closeBrowser(browser);
    await program.stop();
  }
}

async function main() {
  const binary = option('--console');
  const out = option('--out');
  const wine = option('--wine', true);
  fs.rmSync(out, {recursive: true, force: true});
  fs.mkdirSync(path.join(out, 'screenshots'), {recursive: true});
  if (wine) console.log('The console under wine: ' + binary);
  const tests = [['page', () => pageTest(binary, wine, out)], ['tabs', () => tabsTest(binary, wine, out)]];
  let failed = 0;
  let figures = null;
  for (const [name, run] of tests) {
    const start = Date.now();
    console.log('[ RUN  ] ' + name);
    try {
      const result = await run();
      if (name === 'page') figures = result;
      console.log('[  OK  ] ' + name + ' (' + ((Date.now() - start) / 1000).toFixed(1) + ' s)');
    } catch (error) {
      failed += 1;
      console.log('[ FAIL ] ' + name + ': ' + (error.stack || error));
    }
  }
  if (figures) {
    console.log('Figures: page updates ' + figures.updatesPerSecond.toFixed(1) + '/s; gaze record to dot ' +
      figures.latencyP50.toFixed(1) + ' ms median, ' + figures.latencyP95.toFixed(1) + ' ms p95 (' +
      figures.latencyFrames + ' frames)');
  }
  console.log(failed ? failed + ' test(s) failed; logs in ' + out : 'All browser tests passed; screenshots in ' +
    path.join(out, 'screenshots'));
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
