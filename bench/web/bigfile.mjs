// bench/web/bigfile.mjs: the page with a 130 MB FLI (makesamples --long: 2000 frames of full-screen
// motion): the conversion's time in the worker against native buildmva, the longest task of the
// page's own thread meanwhile (a long task is one over 50 ms), the memory the page holds before,
// during and after, and the page's own size, raw and gzipped. Uses the checks' harness (tests/web:
// npm ci there first) and both builds. Run: node bench/web/bigfile.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import * as h from '../../tests/web/harness.mjs';

const reason = h.missing();
if (reason) {
  console.error(`bigfile: ${reason}`);
  process.exit(1);
}
let raw = 0, packed = 0;
for (const name of fs.readdirSync(h.webdir)) {
  const bytes = fs.readFileSync(path.join(h.webdir, name));
  raw += bytes.length;
  packed += zlib.gzipSync(bytes, { level: 9 }).length;
}
console.log(`the page: ${fs.readdirSync(h.webdir).length} files, ${(raw / 1024).toFixed(0)} KB, ` +
            `${(packed / 1024).toFixed(0)} KB gzipped`);

const fixtures = h.makefixtures();
const dir = path.join(fixtures.dir, 'long');
fs.mkdirSync(dir);
h.run(h.programs.makesamples, ['--long', dir]);
const fli = path.join(dir, 'longmotion.fli');
const started = process.hrtime.bigint();
h.run(h.programs.buildmva, [fli, '-s2', path.join(dir, 'native.MVA')], { cwd: dir });
const native = Number(process.hrtime.bigint() - started) / 1e9;

const site = await h.serve(fixtures.dir);
const browser = await h.launch();
const page = await browser.newPage();
const cdp = await page.context().newCDPSession(page);
// What the browser holds: the resident memory of all its processes (the page's, with its worker,
// among them), after a garbage collection, and the model's WebAssembly memory, in MB.
const resident = pid => {
  let total = 0;
  const walk = id => {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${id}/status`, 'latin1'))[1]) * 1024;
      for (const task of fs.readdirSync(`/proc/${id}/task`))
        for (const child of fs.readFileSync(`/proc/${id}/task/${task}/children`, 'latin1').trim().split(/\s+/).filter(Boolean))
          walk(child);
    } catch (error) { /* gone */ }
  };
  walk(pid);
  return total;
};
// The browser is this process's child; this process itself is not counted.
const browserpid = process.pid;
const self = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'latin1'))[1]) * 1024;
const memory = async () => {
  await cdp.send('HeapProfiler.collectGarbage');
  await page.waitForTimeout(500);
  const wasm = await page.evaluate(() => window.mvapage.model ? window.mvapage.model.HEAPU8.length : 0);
  const rss = `browser ${((resident(browserpid) - self()) / 2 ** 20).toFixed(0)} MB resident, `;
  return `${rss}model ${(wasm / 2 ** 20).toFixed(1)} MB`;
};
await page.goto(`${site.base}/index.html`);
await page.waitForFunction(() => document.body.dataset.state === 'ready');
await page.evaluate(() => {
  window.tasks = [];
  new PerformanceObserver(list => { for (const entry of list.getEntries()) window.tasks.push([entry.startTime, entry.duration]); })
    .observe({ type: 'longtask', buffered: false });
});
console.log(`before: ${await memory()}`);
const t0 = Date.now();
await page.setInputFiles('#picker', fli);
await page.waitForFunction(() => document.body.dataset.firstpicture, null, { timeout: 120000 });
const seconds = (Date.now() - t0) / 1000;
const tasks = await page.evaluate(() => window.tasks.map(([, duration]) => duration));
console.log(`longmotion.fli (${(fs.statSync(fli).size / 2 ** 20).toFixed(0)} MB): first picture ${seconds.toFixed(2)} s after ` +
            `it was picked (native buildmva ${native.toFixed(3)} s); tasks over 50 ms on the page's thread: ` +
            `${tasks.length ? tasks.map(t => t.toFixed(0)).join(', ') + ' ms' : 'none'}`);
console.log(`playing it: ${await memory()}`);
await page.setInputFiles('#picker', fixtures.flis.find(f => f.name === 'sprites.fli').file);
await page.waitForFunction(() => document.getElementById('frame').textContent.endsWith('/ 60'));
console.log(`after a small file took its place: ${await memory()}`);
await page.waitForFunction(() => document.body.dataset.state === 'ended', null, { timeout: 60000 });
console.log(`after that one ended: ${await memory()}`);
await browser.close();
site.server.close();
fs.rmSync(fixtures.dir, { recursive: true, force: true });
