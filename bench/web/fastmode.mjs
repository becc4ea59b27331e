// bench/web/fastmode.mjs: the page's fast mode against native mva render, in refreshes a second,
// and the time from navigation to the first picture of a paced playback. Uses the checks'
// harness (tests/web: npm ci there first) and both builds (scripts/build.sh, scripts/web.sh).
// Besides the samples (and a.fli when it is beside the project) it plays one MVA of the heaviest
// kind (bench/player/heavyfli: every pixel and the whole palette new each frame), converted by
// the native buildmva and loaded by the page as it is.
// Run: node bench/web/fastmode.mjs [speed [runs]]   (speed 10 by default: ten refreshes a frame;
// 5 runs, page and native in turn, medians)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';

const speed = Number(process.argv[2] || 10);
const runs = Number(process.argv[3] || 5);
const reason = h.missing();
if (reason) {
  console.error(`fastmode: ${reason}`);
  process.exit(1);
}
const fixtures = h.makefixtures();
const site = await h.serve(fixtures.dir);
const browser = await h.launch();
const median = list => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const cases = fixtures.flis.map(fli => ({ name: fli.name, mva: fli.mva, url: fli.url }));
const heavyfli = path.join(h.nativedir, 'bench', 'player', 'heavyfli');
if (fs.existsSync(heavyfli)) {
  // Short names from inside the folder: the classic command line keeps 80-byte names.
  h.run(heavyfli, ['heavy.fli', 'noise', '1', '1500'], { cwd: fixtures.dir });
  h.run(h.programs.buildmva, ['heavy.fli', 'HEAVY.MVA'], { cwd: fixtures.dir });
  cases.push({ name: 'heavy noise', mva: path.join(fixtures.dir, 'HEAVY.MVA'), url: '/files/HEAVY.MVA' });
} else {
  console.log(`(no ${heavyfli}: the heaviest kind is left out)`);
}

console.log(`refreshes a second at speed ${speed}, medians of ${runs} runs in turn (page: conversion and load not counted)`);
for (const one of cases) {
  const native = [], page = [];
  let refreshes = 0;
  for (let run = 0; run < runs; run++) {
    const started = process.hrtime.bigint();
    const render = spawnSync(h.programs.mva, ['render', one.mva, '-', '--rgb24', '--every-refresh', '--speed', String(speed)],
                             { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'latin1' });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    refreshes = Number(/(\d+) pictures/.exec(render.stderr)[1]);
    native.push(refreshes / seconds);
    const tab = await browser.newPage();
    await tab.goto(`${site.base}/index.html?fast&speed=${speed}&file=${one.url}`);
    const end = await h.settled(tab, 600000);
    page.push(Number(/, (\d+) a second\)/.exec(end.message)[1]));
    await tab.close();
  }
  console.log(`${one.name.padEnd(16)} ${String(refreshes).padStart(6)} refreshes: page ${median(page).toFixed(0).padStart(6)}, ` +
              `native ${median(native).toFixed(0).padStart(6)} (the page at ${(median(page) / median(native)).toFixed(2)} times native)`);
}

const first = [];
for (let run = 0; run < 5; run++) {
  const tab = await browser.newPage();
  await tab.goto(`${site.base}/index.html?file=${fixtures.flis[0].url}`);
  await tab.waitForFunction(() => document.body.dataset.firstpicture);
  first.push(await tab.evaluate(() => [Number(document.body.dataset.firstpicture),
                                       Number(document.getElementById('screen').dataset.time) / 1e6]));
  await tab.close();
}
first.sort((a, b) => a[0] - b[0]);
const [ms, model] = first[2];
console.log(`first picture of ${fixtures.flis[0].name} (converted in the page): ${ms.toFixed(0)} ms after navigation ` +
            `(median of 5); the player's start-up before it, ${model.toFixed(0)} ms of model time, is not waited for`);
await browser.close();
site.server.close();
fs.rmSync(fixtures.dir, { recursive: true, force: true });
