// bench/web/fastmode.mjs: the page's fast mode against native mva render, in refreshes a second,
// and the time from navigation to the first picture of a paced playback. Uses the checks'
// harness (tests/web: npm ci there first) and both builds (scripts/build.sh, scripts/web.sh).
// Run: node bench/web/fastmode.mjs [speed]   (speed 10 by default: ten refreshes a frame)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import * as h from '../../tests/web/harness.mjs';

const speed = Number(process.argv[2] || 10);
const reason = h.missing();
if (reason) {
  console.error(`fastmode: ${reason}`);
  process.exit(1);
}
const fixtures = h.makefixtures();
const site = await h.serve(fixtures.dir);
const browser = await h.launch();
const best = runs => Math.max(...runs);

console.log(`refreshes a second at speed ${speed}, best of 3 (page: conversion and load not counted)`);
for (const fli of fixtures.flis) {
  const native = [], page = [];
  let refreshes = 0;
  for (let run = 0; run < 3; run++) {
    const started = process.hrtime.bigint();
    const render = spawnSync(h.programs.mva, ['render', fli.mva, '-', '--rgb24', '--every-refresh', '--speed', String(speed)],
                             { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'latin1' });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    refreshes = Number(/(\d+) pictures/.exec(render.stderr)[1]);
    native.push(refreshes / seconds);
    const tab = await browser.newPage();
    await tab.goto(`${site.base}/index.html?fast&speed=${speed}&file=${fli.url}`);
    const end = await h.settled(tab);
    page.push(Number(/, (\d+) a second\)/.exec(end.message)[1]));
    await tab.close();
  }
  console.log(`${fli.name.padEnd(16)} ${String(refreshes).padStart(6)} refreshes: page ${best(page).toFixed(0).padStart(6)}, ` +
              `native ${best(native).toFixed(0).padStart(6)} (${(best(native) / best(page)).toFixed(2)} times the page)`);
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
