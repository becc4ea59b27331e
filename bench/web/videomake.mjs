// bench/web/videomake.mjs: making an MVA of a video in the page against native mva make, in
// seconds from the file picked to its MVA playing (the page) or written (native), and pictures a
// second. Uses the checks' harness (tests/web: npm ci there first), both builds (scripts/build.sh,
// scripts/web.sh) and ffmpeg for the videos: 320 x 200 H.264, 640 x 360 VP9 and 1280 x 720
// H.264 (30 a second, the last two made smaller on the way).
// Run: node bench/web/videomake.mjs [runs]   (5 runs, page and native in turn, medians)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';

const runs = Number(process.argv[2] || 5);
const reason = h.missing();
if (reason) {
  console.error(`videomake: ${reason}`);
  process.exit(1);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mva-videomake-'));
const lavfi = (size, rate, seconds) => ['-v', 'error', '-f', 'lavfi', '-i',
                                        `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
const videos = [
  ['small.mp4', [...lavfi('320x200', 10, 10), '-c:v', 'libx264', '-pix_fmt', 'yuv420p']],
  ['wide.webm', [...lavfi('640x360', 30, 10), '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p', '-b:v', '2M']],
  ['large.mp4', [...lavfi('1280x720', 30, 10), '-c:v', 'libx264', '-pix_fmt', 'yuv420p']],
];
for (const [name, args] of videos)
  h.run('ffmpeg', [...args, path.join(dir, name)]);
const site = await h.serve(dir);
const browser = await h.launch();
const median = list => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

console.log(`seconds from the file to its MVA, medians of ${runs} runs in turn`);
for (const [name] of videos) {
  const file = path.join(dir, name);
  const native = [], page = [];
  let pictures = 0;
  for (let run = 0; run < runs; run++) {
    const started = process.hrtime.bigint();
    const said = h.run(h.programs.mva, ['make', file, path.join(dir, 'native.MVA'), '-y']);
    native.push(Number(process.hrtime.bigint() - started) / 1e9);
    pictures = Number(/(\d+) pictures/.exec(said.stderr)[1]);
    const tab = await browser.newPage();
    await tab.goto(`${site.base}/index.html`);
    await tab.waitForFunction(() => document.body.dataset.state === 'ready');
    const picked = Date.now();
    await tab.setInputFiles('#picker', file);
    await tab.waitForFunction(name => document.body.dataset.state === 'failed' ||
                                      document.getElementById('message').textContent.startsWith(`${name}: playing`),
                              name, { timeout: 600000 });
    page.push((Date.now() - picked) / 1000);
    const message = await tab.textContent('#message');
    if (!message.startsWith(`${name}: playing`))
      throw new Error(`${name}: ${message}`);
    await tab.close();
  }
  const [p, n] = [median(page), median(native)];
  console.log(`${name.padEnd(10)} ${String(pictures).padStart(5)} pictures: page ${p.toFixed(2).padStart(6)} s ` +
              `(${(pictures / p).toFixed(0)} a second), native ${n.toFixed(2).padStart(6)} s ` +
              `(${(pictures / n).toFixed(0)} a second): the page at ${(p / n).toFixed(1)} times native`);
}
await browser.close();
site.server.close();
fs.rmSync(dir, { recursive: true, force: true });
