// tests/web/page.test.mjs: the page in headless Chromium against the native programs: what it
// shows (every refresh in fast mode, sampled pictures while paced) equals mva render's output, a
// dropped FLI converts to buildmva's very bytes, paced playback keeps the model's time with the
// timeline slipping over a stall, the keys steer it, bad files get their message, and pictures and
// videos made in the page get mva make's timing and pictures close to its.
// Run: scripts/web.sh, then in tests/web: npm ci && npm test.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import * as h from './harness.mjs';

const { demuxvideo } = createRequire(import.meta.url)(path.join(h.top, 'web', 'demux.js'));

let browser = null, site = null, fixtures = null;

before(async () => {
  if (h.missing())
    return;
  fixtures = h.makefixtures();
  site = await h.serve(fixtures.dir);
  browser = await h.launch();
});
after(async () => {
  if (browser)
    await browser.close();
  if (site)
    site.server.close();
  if (fixtures)
    fs.rmSync(fixtures.dir, { recursive: true, force: true });
});

async function open(query) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', error => problems.push(error.message));
  await page.goto(`${site.base}/index.html${query}`);
  page.problems = problems;
  return page;
}

// The first refresh whose sum differs, named, or null.
function firstdifference(got, want) {
  for (let i = 0; i < Math.max(got.length, want.length); i++)
    if (got[i] !== want[i])
      return `refresh ${i + 1}: page ${got[i] || 'none'}, native ${want[i] || 'none'} (${got.length} against ${want.length} refreshes)`;
  return null;
}

async function savedmva(page) {
  const text = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(document.getElementById('save').href)).arrayBuffer());
    let text = '';
    for (const b of bytes)
      text += String.fromCharCode(b);
    return btoa(text);
  });
  return Buffer.from(text, 'base64');
}

h.check('fast mode: every refresh of each FLI converted in the page equals native render, and so does its MVA', async t => {
  for (const fli of fixtures.flis) {
    const want = await h.nativesums(fli.mva);
    const page = await open(`?fast&file=${fli.url}`);
    const started = Date.now();
    const end = await h.settled(page);
    const seconds = (Date.now() - started) / 1000;
    assert.equal(end.state, 'ended', `${fli.name}: ${end.message}`);
    assert.equal(end.result, 'played', `${fli.name}: ${end.message}`);
    const lines = (await page.textContent('#checksums')).split('\n');
    const got = lines.map((line, i) => {
      const [refresh, sum] = line.split(' ');
      assert.equal(Number(refresh), i + 1, `${fli.name}: line ${i + 1} is "${line}"`);
      return sum;
    });
    assert.equal(firstdifference(got, want), null, fli.name);
    assert.ok((await savedmva(page)).equals(fs.readFileSync(fli.mva)), `${fli.name}: the page's MVA differs from buildmva -s${fli.speed}'s`);
    assert.match(await page.textContent('#save'), new RegExp(`, speed ${fli.speed}\\)$`));
    assert.deepEqual(page.problems, []);
    t.diagnostic(`${fli.name}: ${got.length} refreshes in ${seconds.toFixed(2)} s with conversion and page load`);
    await page.close();
  }
});

h.check('an FLI keeps its own speed: a.fli lasts as long as its 384 frames at 14 a second; buildmva\'s speed 1 is a choice', async () => {
  // Its frames at the rate FFmpeg's FLI decoder reads from it, where ffprobe is there; else 14 a second.
  const afli = fixtures.flis.find(f => f.name === 'a.fli');
  if (afli) {
    const rate = h.proberate(afli.file) || 14;
    const mva = fs.readFileSync(afli.mva);
    const seconds = mva.readUInt16LE(12) * Math.max(1, mva.readUInt16LE(14) - 1) / h.refreshhz;
    assert.ok(Math.abs(seconds - 384 / rate) < 0.05, `the MVA lasts ${seconds.toFixed(3)} s, 384 frames at ${rate} a second ${384 / rate} s`);
  }
  // The rule of mva make for FLIs: its MVA of each is the page's.
  for (const each of fixtures.flis) {
    const made = path.join(fixtures.dir, `${each.name}.make.MVA`);
    h.run(h.programs.mva, ['make', each.file, made]);
    assert.ok(fs.readFileSync(made).equals(fs.readFileSync(each.mva)), `${each.name}: mva make's MVA is not the page's`);
  }
  // speed=N in the address changes how it plays, not what is saved; fli=buildmva changes what is saved.
  const fli = fixtures.flis.find(f => f.name === 'sprites.fli');
  for (const [query, file, speed] of [['&fli=buildmva', fli.buildmva, 1], ['&speed=9', fli.mva, fli.speed]]) {
    const page = await open(`?fast&file=${fli.url}${query}`);
    const end = await h.settled(page);
    assert.equal(end.result, 'played', end.message);
    assert.ok((await savedmva(page)).equals(fs.readFileSync(file)), `${query}: the saved MVA`);
    assert.match(await page.textContent('#save'), new RegExp(`, speed ${speed}\\)$`));
    await page.close();
  }
});

h.check('fast mode: an MVA file plays as native render shows it, at its own speed and at a speed given', async () => {
  const fli = fixtures.flis.find(f => f.name === 'sprites.fli');
  const name = path.basename(fli.mva);
  for (const speed of [0, 3]) {
    const want = await h.nativesums(fli.mva, speed);
    const page = await open(`?fast&file=/files/${name}${speed ? `&speed=${speed}` : ''}`);
    const end = await h.settled(page);
    assert.equal(end.result, 'played', end.message);
    assert.match(end.message, /played 60 frames/);
    const got = (await page.textContent('#checksums')).split('\n').map(line => line.split(' ')[1]);
    assert.equal(firstdifference(got, want), null, `speed ${speed}`);
    assert.equal(await page.isVisible('#save'), false, 'nothing converted, nothing to save');
    await page.close();
  }
});

async function drop(page, fli) {
  const bytes = fs.readFileSync(fli.file).toString('base64');
  const transfer = await page.evaluateHandle(({ name, bytes }) => {
    const data = Uint8Array.from(atob(bytes), c => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name));
    return transfer;
  }, { name: fli.name, bytes });
  await page.dispatchEvent('#stage', 'drop', { dataTransfer: transfer });
}

h.check('FLIs dropped on the page or picked, one while another plays, convert to the bytes buildmva writes, saved by the page', async () => {
  const drops = ['sprites.fli', 'edges.fli', 'a.fli'].map(name => fixtures.flis.find(f => f.name === name)).filter(Boolean);
  const page = await open('');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  const frames = fli => fs.readFileSync(fli.mva).readUInt16LE(12);
  for (const [i, fli] of drops.entries()) {
    const mva = fli.name.replace(/\.fli$/, '.MVA');
    if (i === 1)
      await page.setInputFiles('#picker', fli.file);   // the file picker takes the same way
    else
      await drop(page, fli);
    await page.waitForFunction(name => document.getElementById('save').download === name, mva);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.equal(download.suggestedFilename(), mva);
    const saved = fs.readFileSync(await download.path());
    assert.ok(saved.equals(fs.readFileSync(fli.mva)), `${fli.name}: ${saved.length} bytes against buildmva -s${fli.speed}'s ${fs.statSync(fli.mva).size}`);
    await page.waitForFunction(n => document.getElementById('frame').textContent.endsWith(`/ ${n}`), frames(fli));
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'playing');
  }
  // Two drops in a row: the second one is what plays.
  await drop(page, drops[1]);
  await drop(page, drops[0]);
  await page.waitForFunction(() => document.getElementById('save').download === 'sprites.MVA' &&
                                   document.body.dataset.state === 'playing');
  await page.waitForFunction(n => document.getElementById('frame').textContent.endsWith(`/ ${n}`), frames(drops[0]));
  assert.match(await page.textContent('#message'), /^sprites\.fli: playing/);
  assert.deepEqual(page.problems, []);
  await page.close();
});

h.check('paced: 10 s of model time take 10 s on the wall, the canvas shows native pictures, a stall slips the timeline', async () => {
  // sprites at 17 refreshes a frame: 60 frames, about 14.6 s.
  const speed = 17;
  const fli = fixtures.flis.find(f => f.name === 'sprites.fli');
  const want = await h.nativesums(fli.mva, speed);
  const page = await open(`?file=${fli.url}&speed=${speed}`);
  await page.waitForFunction(() => document.body.dataset.firstpicture);

  // Sampled pictures while it plays: each equals the native refresh the canvas says it shows.
  for (let sample = 0; sample < 4; sample++) {
    await page.waitForTimeout(1500);
    const shot = await h.canvas(page);
    assert.ok(shot.refresh >= 1 && shot.refresh <= want.length, `refresh ${shot.refresh}`);
    assert.equal(h.crc(shot.rgb), want[shot.refresh - 1], `the canvas at refresh ${shot.refresh}`);
  }

  const log = async () => page.evaluate(() => window.mvapage.log.slice());
  await page.waitForFunction(() => {
    const log = window.mvapage.log;
    return log.length && log[log.length - 1][1] - log[0][1] >= 10200;
  }, null, { timeout: 20000 });
  let entries = await log();
  const [wall0, model0] = entries[0];
  const [wall1, model1] = entries.find(([, model]) => model - model0 >= 10000);
  const ratio = (wall1 - wall0) / (model1 - model0);
  assert.ok(Math.abs(ratio - 1) <= 0.02, `${(model1 - model0).toFixed(0)} ms of model time took ${(wall1 - wall0).toFixed(0)} ms`);

  // A 2 s stall of the page: afterwards playback goes on from where it was, at its own pace.
  await page.evaluate(() => { const end = performance.now() + 2000; while (performance.now() < end); });
  await page.waitForTimeout(1200);
  entries = await log();
  const gap = entries.findIndex((entry, i) => i > 0 && entry[0] - entries[i - 1][0] >= 1900);
  assert.ok(gap > 0, 'the stall shows in the paint log');
  const jump = entries[gap][1] - entries[gap - 1][1];
  assert.ok(jump <= 50, `the picture after the stall is ${jump.toFixed(1)} ms of model time on, not a burst`);
  const later = entries.slice(gap);
  const pace = (later[later.length - 1][1] - later[0][1]) / (later[later.length - 1][0] - later[0][0]);
  assert.ok(later.length > 30 && Math.abs(pace - 1) <= 0.05, `after the stall ${later.length} pictures at ${pace.toFixed(3)} times real time`);
  const shot = await h.canvas(page);
  assert.equal(h.crc(shot.rgb), want[shot.refresh - 1], `the canvas after the stall, at refresh ${shot.refresh}`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

h.check('paced: at sampled moments the canvas holds the native picture of the refresh it shows, for every FLI', async () => {
  for (const fli of fixtures.flis) {
    const want = await h.nativesums(fli.mva);
    const page = await open(`?file=${fli.url}`);
    await page.waitForFunction(() => document.body.dataset.firstpicture);
    const seen = new Set();
    for (let sample = 0; sample < 3; sample++) {
      const shot = await h.canvas(page);
      assert.equal(h.crc(shot.rgb), want[shot.refresh - 1], `${fli.name}: the canvas at refresh ${shot.refresh}`);
      seen.add(shot.refresh);
      await page.waitForTimeout(200);
    }
    assert.ok(seen.size > 1, `${fli.name}: the canvas stayed at refresh ${[...seen]}`);
    await page.close();
  }
});

h.check('keys: Space pauses and resumes, S steps one frame and pauses, Q stops', async () => {
  // Two frames a second.
  const page = await open('?file=/files/sprites.fli&speed=35');
  const frame = async () => Number((await page.textContent('#frame')).match(/frame (\d+)/)[1]);
  await page.waitForFunction(() => /frame [2-9]/.test(document.getElementById('frame').textContent));
  // The pause holds the frame that is flipped in next: at two frames a second, within 0.5 s.
  await page.keyboard.press(' ');
  await page.waitForTimeout(1000);
  const paused = await frame();
  assert.equal(await page.textContent('#play'), 'Play');
  await page.waitForTimeout(1500);
  assert.equal(await frame(), paused, 'paused: the frame stays');
  await page.keyboard.press('s');
  await page.waitForFunction(n => document.getElementById('frame').textContent.startsWith(`frame ${n} `), paused + 1);
  await page.waitForTimeout(1500);
  assert.equal(await frame(), paused + 1, 'a step shows one frame and stays paused');
  await page.keyboard.press(' ');
  await page.waitForFunction(n => Number(document.getElementById('frame').textContent.match(/\d+/)[0]) > n, paused + 1);
  await page.keyboard.press('q');
  const end = await h.settled(page, 5000);
  assert.equal(end.result, 'stopped', end.message);
  // The message names the frame the counter shows.
  const counter = await frame();
  assert.equal(end.message, `sprites.fli: stopped at frame ${counter} of 60`);
  assert.equal(await page.textContent('#play'), 'Play again');
  // Space after the end plays the file again from its first frame.
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.body.dataset.state === 'playing');
  await page.waitForFunction(() => /^frame [12] /.test(document.getElementById('frame').textContent));
  assert.equal(await page.textContent('#play'), 'Pause');
  assert.deepEqual(page.problems, []);
  await page.close();
});

h.check('bad files and options get their message, never a blank page', async () => {
  const sprites = fs.readFileSync(fixtures.flis.find(f => f.name === 'sprites.fli').file);
  const mva = fs.readFileSync(fixtures.flis.find(f => f.name === 'sprites.fli').mva);
  const flc = Buffer.from(sprites);
  flc.writeUInt16LE(0xAF12, 4);
  // Bytes garbled in the middle: the player passes over them, the walk before it names the byte.
  const garbled = Buffer.from(mva);
  garbled.fill(0xFF, mva.length >> 1, (mva.length >> 1) + 64);
  const files = {
    'cut.MVA': mva.subarray(0, Math.floor(mva.length / 2)),
    'garbled.MVA': garbled,
    'header.MVA': mva.subarray(0, 20),
    'notes.MVA': Buffer.from('these are notes, not an animation\n'),
    'empty.fli': Buffer.alloc(0),
    'short.fli': sprites.subarray(0, 50),
    'cut.fli': sprites.subarray(0, Math.floor(sprites.length / 2)),
    'anim.flc': flc,
    'broken.gif': Buffer.from('GIF89a this is no picture'),
    // An MP4 of a header and samples but no index of them, and a WebM cut short in its segment.
    'noindex.mp4': Buffer.concat([Buffer.from('00000010667479706973736f00000200', 'hex'),
                                  Buffer.from('0000000c6d64617400000000', 'hex')]),
    'cut.webm': Buffer.from('1a45dfa380185380678801020304', 'hex'),
  };
  for (const [name, bytes] of Object.entries(files))
    fs.writeFileSync(path.join(fixtures.dir, name), bytes);
  // What mva says of a damaged file ("damaged at byte N (0x..): what"), as a pattern.
  const said = name => {
    const info = spawnSync(h.programs.mva, ['info', path.join(fixtures.dir, name)], { encoding: 'latin1' });
    const line = /^Check +(damaged at byte .*)$/m.exec(info.stdout);
    assert.ok(line, `mva info ${name}: ${info.stdout}`);
    return line[1].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  };
  const cases = [
    ['?file=/files/cut.MVA', 'ended', new RegExp(`^cut\\.MVA: frame \\d+ is damaged.*\\(warning: ${said('cut.MVA')}\\)$`), true],
    ['?file=/files/garbled.MVA', 'ended', new RegExp(`^garbled\\.MVA: .*\\(warning: ${said('garbled.MVA')}\\)$`), true],
    ['?file=/files/header.MVA', 'failed', /^header\.MVA: the file ends inside the 32-byte header \(20 bytes\)$/, false],
    ['?file=/files/notes.MVA', 'failed', /^notes\.MVA: no "MV" at the start: not an MVA file$/, false],
    ['?file=/files/empty.fli', 'failed', /^empty\.fli is empty/, false],
    ['?file=/files/short.fli', 'failed', /^short\.fli could not be converted: .*error code 3 \(the file ends inside the 128-byte FLI header\)/, false],
    ['?file=/files/cut.fli', 'failed', /^cut\.fli could not be converted: .*readframe returned error/, false],
    ['?file=/files/anim.flc', 'failed', /^anim\.flc could not be converted: .*error code 2 \(not an FLI animation/, false],
    ['?file=/files/broken.gif', 'failed', /^broken\.gif: no MVA could be made of it: /, false],
    ['?file=/files/noindex.mp4', 'failed', /^noindex\.mp4: no MVA could be made of it: it has no moov box \(the index of its samples\)/, false],
    ['?file=/files/cut.webm', 'failed', /^cut\.webm: no MVA could be made of it: its element at byte 5 runs past the end of the file: the file is cut short/, false],
    ['?file=/files/none.MVA', 'failed', /cannot be loaded: the server has no such file \(404\)\. Check the address\.$/, false],
    ['?speed=fast', 'failed', /^speed=fast: give a whole number/, false],
  ];
  if (fs.existsSync(path.join(h.shareddir, '2422.flc')))
    cases.push(['?file=/shared/2422.flc', 'failed', /^2422\.flc could not be converted: .*error code 2 \(not an FLI animation/, false]);
  for (const [query, state, message, pictures] of cases) {
    const page = await open(query);
    const end = await h.settled(page, 20000);
    assert.equal(end.state, state, `${query}: ${end.message}`);
    assert.match(end.message, message, query);
    assert.equal(await page.isVisible('#message'), true);
    assert.equal(await page.getAttribute('#message', 'class'), 'error', query);
    // A damaged MVA still shows the frames before the damage.
    assert.equal(Boolean(await page.getAttribute('#screen', 'data-refresh')), pictures, `${query}: pictures shown`);
    assert.deepEqual(page.problems, [], query);
    await page.close();
  }
});

// ---- The player as a product: layout, seeking, speed, loop, full screen ---------------------------

const shotsdir = process.env.MVA_WEB_SHOTS || path.join(os.tmpdir(), 'mva-web-shots');

h.check('the canvas fits the window at 4:3 with every control in view, on a laptop, a desktop and a phone', async t => {
  fs.mkdirSync(shotsdir, { recursive: true });
  const flc = path.join(fixtures.dir, 'layout.flc');
  const sprites = Buffer.from(fs.readFileSync(fixtures.flis.find(f => f.name === 'sprites.fli').file));
  sprites.writeUInt16LE(0xAF12, 4);
  fs.writeFileSync(flc, sprites);
  for (const [width, height] of [[1366, 657], [1280, 800], [390, 844]]) {
    const page = await browser.newPage({ viewport: { width, height } });
    const problems = [];
    page.on('pageerror', error => problems.push(error.message));
    page.on('console', message => { if (message.type() === 'error') problems.push(message.text()); });
    await page.goto(`${site.base}/index.html`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    const inview = async ids => page.evaluate(ids => ids.filter(id => {
      const box = document.getElementById(id).getBoundingClientRect();
      return !(box.width > 0 && box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight);
    }), ids);
    assert.deepEqual(await inview(['screen', 'open', 'openbar', 'play', 'message']), [], `${width} x ${height}, no file`);
    await page.screenshot({ path: path.join(shotsdir, `empty-${width}x${height}.png`) });
    await page.setInputFiles('#picker', fixtures.flis.find(f => f.name === 'sprites.fli').file);
    await page.waitForFunction(() => document.body.dataset.firstpicture && document.getElementById('save').download);
    assert.deepEqual(await inview(['screen', 'play', 'step', 'stop', 'seek', 'frame', 'openbar', 'speed', 'loop', 'full',
                                   'save', 'message']), [], `${width} x ${height}, playing`);
    const fit = await page.evaluate(() => {
      const box = document.getElementById('screen').getBoundingClientRect();
      const main = document.querySelector('main').getBoundingClientRect();
      return { ratio: box.width / box.height, width: box.width, room: main.width - 24,
               below: innerHeight - document.getElementById('message').getBoundingClientRect().bottom,
               scroll: document.documentElement.scrollHeight - innerHeight };
    });
    assert.ok(Math.abs(fit.ratio - 4 / 3) < 0.01, `${width} x ${height}: ${fit.ratio}`);
    assert.ok(fit.scroll <= 0, `${width} x ${height}: the page scrolls by ${fit.scroll} px`);
    // As large as it can be: the width taken, or the height up to the controls below it.
    assert.ok(fit.width >= fit.room - 2 || fit.below < 40, `${width} x ${height}: ${JSON.stringify(fit)}`);
    await page.screenshot({ path: path.join(shotsdir, `playing-${width}x${height}.png`) });
    // A long message, an error of two lines or more, is all in view too.
    await page.setInputFiles('#picker', flc);
    await page.waitForFunction(() => document.body.dataset.state === 'failed');
    assert.deepEqual(await inview(['screen', 'play', 'openbar', 'message']), [], `${width} x ${height}, an error`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), `${width} x ${height}: an error scrolls`);
    await page.screenshot({ path: path.join(shotsdir, `error-${width}x${height}.png`) });
    assert.deepEqual(problems, []);
    await page.close();
  }
  t.diagnostic(`screenshots in ${shotsdir}`);
});

h.check('full screen by button, F and a double click; the canvas fills it at 4:3', async () => {
  const page = await open('?file=/files/sprites.fli&speed=35');
  await page.waitForFunction(() => document.body.dataset.firstpicture);
  const full = () => page.evaluate(() => document.fullscreenElement ? document.fullscreenElement.id : null);
  for (const enter of [() => page.keyboard.press('f'), () => page.click('#full'), () => page.dblclick('#screen')]) {
    await enter();
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assert.equal(await full(), 'stage');
    // The canvas follows once the window has its new size.
    await page.waitForFunction(() => {
      const canvas = document.getElementById('screen').getBoundingClientRect();
      return canvas.width >= innerWidth - 1 || canvas.height >= innerHeight - 1;
    }, null, { timeout: 2000 }).catch(() => {});
    const box = await page.evaluate(() => {
      const canvas = document.getElementById('screen').getBoundingClientRect();
      return { ratio: canvas.width / canvas.height, width: canvas.width, height: canvas.height,
               screen: [innerWidth, innerHeight] };
    });
    assert.ok(Math.abs(box.ratio - 4 / 3) < 0.01 && (box.width >= box.screen[0] - 1 || box.height >= box.screen[1] - 1),
              JSON.stringify(box));
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement === null);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// The frame the counter shows, and the refresh the canvas holds.
async function shown(page) {
  return page.evaluate(() => ({
    frame: Number(document.getElementById('frame').textContent.match(/frame (\d+)/)[1]),
    refresh: Number(document.getElementById('screen').dataset.refresh),
    message: document.getElementById('message').textContent,
  }));
}
async function seekto(page, frame) {
  await page.$eval('#seek', (seek, frame) => {
    seek.value = frame;
    seek.dispatchEvent(new Event('input'));
    seek.dispatchEvent(new Event('change'));
  }, frame);
}

h.check('the seek bar goes to any frame, paused or playing, and the picture is the native one of that frame', async () => {
  const fli = fixtures.flis.find(f => f.name === 'sprites.fli');
  const speed = 9;   // 8 refreshes a frame
  const want = await h.nativesums(fli.mva, speed);
  const page = await open(`?file=${fli.url}&speed=${speed}`);
  await page.waitForFunction(() => /frame [3-9]/.test(document.getElementById('frame').textContent));
  await page.keyboard.press(' ');
  for (const frame of [40, 10, 60, 1]) {
    await seekto(page, frame);
    await page.waitForFunction(f => document.getElementById('message').textContent === `sprites.fli: paused at frame ${f} of 60`, frame);
    await page.waitForTimeout(300);
    const now = await shown(page);
    assert.equal(now.frame, frame, now.message);
    // Paused, the model's refreshes go on; the picture is the one the native render shows from
    // the frame's first refresh.
    assert.equal(h.crc((await h.canvas(page)).rgb), want[(frame - 1) * (speed - 1)], `frame ${frame} (refresh ${now.refresh})`);
  }
  // Playing on from a seek.
  await page.keyboard.press(' ');
  await seekto(page, 50);
  await page.waitForFunction(() => Number(document.getElementById('frame').textContent.match(/frame (\d+)/)[1]) > 50);
  const end = await h.settled(page, 10000);
  assert.equal(end.result, 'played', end.message);
  assert.equal(await page.getAttribute('#seek', 'aria-valuetext'), 'frame 60 of 60');
  assert.deepEqual(page.problems, []);
  await page.close();
});

h.check('a new speed plays on from the frame on display at that speed; loop plays again until switched off', async () => {
  const fli = fixtures.flis.find(f => f.name === 'sprites.fli');
  const page = await open(`?file=${fli.url}&speed=35`);
  await page.waitForFunction(() => /frame [3-9]/.test(document.getElementById('frame').textContent));
  const before = (await shown(page)).frame;
  await page.selectOption('#speed', '9');
  await page.waitForFunction(f => Number(document.getElementById('frame').textContent.match(/frame (\d+)/)[1]) > f + 2, before);
  const want = await h.nativesums(fli.mva, 9);
  const now = await shown(page);
  assert.equal(h.crc((await h.canvas(page)).rgb), want[now.refresh - 1], `at speed 9, refresh ${now.refresh}`);
  // Loop at speed 2: the 60 frames take 0.86 s, and go round again.
  await page.selectOption('#speed', '2');
  await page.keyboard.press('l');
  assert.equal(await page.isChecked('#loop'), true);
  const frames = [];
  for (let i = 0; i < 30; i++) {
    frames.push((await shown(page)).frame);
    await page.waitForTimeout(100);
  }
  assert.ok(frames.some((frame, i) => i > 0 && frame < frames[i - 1]), `no wrap in ${frames}`);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'playing');
  await page.keyboard.press('l');
  const end = await h.settled(page, 5000);
  assert.equal(end.result, 'played', end.message);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// ---- Large files, races, set-up mistakes, accessibility ------------------------------------------

let longfiles = null;
function makelong() {
  if (!longfiles) {
    const dir = path.join(fixtures.dir, 'long');
    fs.mkdirSync(dir);
    h.run(h.programs.makesamples, ['--long', dir]);
    const file = path.join(dir, 'longmotion.fli');
    const header = fs.readFileSync(file).subarray(0, 18);
    const mva = path.join(dir, 'longmotion.MVA');
    const delay = header.readUInt16LE(16);
    h.run(h.programs.buildmva, [file, `-s${delay === 0 ? 2 : delay + 1}`, mva], { cwd: dir });
    longfiles = { dir, file, mva };
  }
  return longfiles;
}

h.check('a 130 MB FLI converts in the worker with a progress bar to buildmva\'s bytes; the last file chosen wins; too big is refused', async () => {
  const long = makelong();
  const page = await open('');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  // Every value the progress bar takes.
  await page.evaluate(() => {
    window.progressseen = [];
    new MutationObserver(() => window.progressseen.push(Number(document.getElementById('progress').value)))
      .observe(document.getElementById('progress'), { attributes: true });
    setInterval(() => { const bar = document.getElementById('progress'); if (!bar.hidden) window.progressseen.push(bar.value); }, 20);
  });
  await page.setInputFiles('#picker', long.file);
  await page.waitForFunction(() => document.getElementById('save').download === 'longmotion.MVA', null, { timeout: 60000 });
  const seen = await page.evaluate(() => window.progressseen);
  assert.ok(seen.some(value => value > 0 && value < 1), `progress values ${seen.slice(0, 20)}`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(long.mva)), 'the 130 MB FLI\'s MVA');

  // A big file and, 50 ms later, a small one: the small one plays, the big one is dropped.
  await page.setInputFiles('#picker', long.file);
  await page.waitForTimeout(50);
  await page.setInputFiles('#picker', fixtures.flis.find(f => f.name === 'sprites.fli').file);
  await page.waitForFunction(() => document.getElementById('frame').textContent.endsWith('/ 60'));
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => document.getElementById('save').download), 'sprites.MVA');
  assert.match(await page.textContent('#message'), /^sprites\.fli: playing/);
  assert.match(await page.textContent('#frame'), /\/ 60$/);

  // Above the limit: refused before it is read, with the limit named; the old file is gone.
  const huge = path.join(long.dir, 'huge.fli');
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 300 * 1024 * 1024);
  await page.setInputFiles('#picker', huge);
  await page.waitForFunction(() => document.body.dataset.state === 'failed');
  assert.equal(await page.textContent('#message'), 'huge.fli is 300 MB: the page takes files up to 256 MB');
  assert.equal(await page.isVisible('#save'), false);
  assert.equal(await page.textContent('#frame'), 'no file');
  assert.equal(await page.title(), 'MVA player');
  assert.equal(await page.getAttribute('#screen', 'data-refresh'), null);
  fs.rmSync(huge);
  assert.deepEqual(page.problems, []);
  await page.close();
});

h.check('mistakes of set-up say what to do: opened as a file, a missing mva.wasm, a file on another site', async () => {
  // The folder the build makes holds the page's files and nothing else.
  assert.deepEqual(fs.readdirSync(h.webdir).sort(), ['convert.js', 'demux.js', 'favicon.svg', 'index.html', 'mva.js', 'mva.wasm', 'page.js']);
  const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'mva-web-bare-'));
  for (const name of fs.readdirSync(h.webdir))
    if (name !== 'mva.wasm')
      fs.copyFileSync(path.join(h.webdir, name), path.join(bare, name));
  const other = await h.serve(fixtures.dir, bare);
  const cases = [
    [`file://${h.webdir}/index.html`, /^The page was opened as a file.*mva web \(or scripts\/web\.sh --serve\)/],
    [`${other.base}/index.html`, /^mva\.wasm cannot be loaded: serve the page's whole folder/],
    [`${site.base}/index.html?file=${other.base}/files/sprites.fli`, /cannot be fetched: it is on another site \(127\.0\.0\.1:\d+\).*Download it and drop it/],
  ];
  for (const [url, message] of cases) {
    const page = await browser.newPage();
    await page.goto(url);
    const end = await h.settled(page, 20000);
    assert.match(end.message, message, url);
    await page.close();
  }
  other.server.close();
  fs.rmSync(bare, { recursive: true, force: true });
  // A normal load asks for nothing that is missing and logs no error.
  const page = await browser.newPage();
  const problems = [];
  page.on('console', message => { if (message.type() === 'error') problems.push(message.text()); });
  page.on('requestfailed', request => problems.push(`${request.url()} failed`));
  page.on('response', response => { if (response.status() >= 400) problems.push(`${response.url()}: ${response.status()}`); });
  await page.goto(`${site.base}/`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  await page.waitForTimeout(300);
  assert.deepEqual(problems, []);
  assert.equal(await page.evaluate(() => document.querySelector('link[rel=icon]').href.endsWith('favicon.svg')), true);
  await page.close();
});

h.check('every control is named and reached by Tab, keys work whatever has focus, and changes are announced', async () => {
  const page = await open('?file=/files/sprites.fli&speed=35');
  await page.waitForFunction(() => document.getElementById('save').download && document.body.dataset.firstpicture);
  for (const [role, name] of [['button', 'Pause'], ['button', 'Step'], ['button', 'Stop'], ['button', 'Open…'],
                              ['button', 'Full screen'], ['slider', 'Frame to show'], ['combobox', 'Speed'],
                              ['combobox', 'FLI speed'], ['checkbox', 'Loop'], ['link', /^Save sprites\.MVA/],
                              ['img', 'The animation sprites.fli'], ['status', undefined]])
    assert.equal(await page.getByRole(role, name === undefined ? {} : { name, exact: typeof name === 'string' }).count(), 1,
                 `${role} ${name}`);
  assert.equal(await page.getByLabel('MVA, FLI, GIF, PNG, WebP, MP4 or WebM file').count(), 1);
  const reached = [];
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ['play', 'step', 'stop', 'seek', 'openbar', 'speed', 'loop', 'flitiming', 'full', 'save'])
    assert.ok(reached.includes(id), `Tab never reaches #${id}: ${reached}`);

  // Space on a focused button pauses, not presses it twice or opens the chooser; Q on the checkbox stops.
  let chooser = false;
  page.on('filechooser', () => { chooser = true; });
  await page.focus('#openbar');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => /: paused at frame \d+ of 60$/.test(document.getElementById('message').textContent));
  assert.equal(await page.textContent('#play'), 'Play');
  await page.focus('#play');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => /: playing$/.test(document.getElementById('message').textContent));
  assert.equal(await page.textContent('#play'), 'Pause');
  await page.focus('#loop');
  await page.keyboard.press('q');
  const end = await h.settled(page, 5000);
  assert.equal(end.result, 'stopped');
  assert.equal(await page.isChecked('#loop'), false);
  assert.equal(chooser, false, 'the file chooser opened');
  assert.deepEqual(page.problems, []);
  await page.close();
});

// ---- Made in the page: pictures the browser decodes, on mva make's road ---------------------------

// Picks file on the page and waits until what the page made of it plays, its FLI offered.
async function makeinpage(page, file, timeout) {
  await page.setInputFiles('#picker', file);
  const name = path.basename(file), fli = `${name.replace(/\.[^.]*$/, '')}.fli`;
  await page.waitForFunction(([fli, name]) => document.getElementById('savefli').download === fli &&
                                              document.getElementById('message').textContent.startsWith(`${name}: playing`),
                             [fli, name], { timeout });
}

h.check('an animated GIF or APNG dropped on the page becomes the very MVA and FLI that mva make makes of it', async t => {
  const made = h.makepictures(fixtures.dir);
  if (!made) {
    t.skip('no ffmpeg to make the pictures with');
    return;
  }
  const page = await open('');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  for (const picture of made) {
    await makeinpage(page, picture.file, 30000);
    assert.match(await page.textContent('#message'), new RegExp(`^${path.basename(picture.file).replace('.', '\\.')}: playing \\(made as mva make makes it: `));
    for (const [link, want] of [['#save', picture.mva], ['#savefli', picture.fli]]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(link)]);
      const got = fs.readFileSync(await download.path());
      assert.ok(got.equals(fs.readFileSync(want)), `${path.basename(picture.file)}: ${link} ${got.length} bytes against mva make's ${fs.statSync(want).size}`);
    }
    // It plays as the native player shows mva make's MVA.
    const sums = await h.nativesums(picture.mva);
    const shot = await h.canvas(page);
    assert.equal(h.crc(shot.rgb), sums[shot.refresh - 1], `${path.basename(picture.file)} at refresh ${shot.refresh}`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// A video (or a picture of another size) is decoded by the browser and scaled by the page, not by
// FFmpeg: the MVA has mva make's timing exactly (the header's frames, speed and window, and its
// timing line), and its pictures are measured against mva make's and against the source's own. Both
// MVAs are reduced to 256 colours each on their own, which alone keeps two such MVAs some 26 dB
// apart; what the browser's decoding and scaling cost shows against the source, where the page must
// stay within 1.5 dB of mva make. A video whose decoded pictures are FFmpeg's gives mva make's
// bytes.
h.check('an MP4 or WebM video, or a picture of another size, gets the timing of mva make exactly and its pictures within a stated PSNR', async t => {
  const made = h.makevideos(fixtures.dir);
  if (!made) {
    t.skip('no ffmpeg to make the videos with');
    return;
  }
  const page = await open('');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  let mp4s = 0;
  for (const video of made) {
    const name = path.basename(video.file), stem = name.replace(/\.[^.]*$/, '');
    // H.264 and AV1 are the browser build's choice; VP8 and VP9 every Chromium decodes.
    if (!name.endsWith('.gif')) {
      const { codec } = demuxvideo(new Uint8Array(fs.readFileSync(video.file)));
      const can = await page.evaluate(async codec => (await VideoDecoder.isConfigSupported({ codec, codedWidth: 320,
                                                                                           codedHeight: 200 })).supported, codec);
      if (!can && !codec.startsWith('vp')) {
        t.diagnostic(`${name}: this Chromium does not decode ${codec}; not checked`);
        continue;
      }
      mp4s += name.endsWith('.mp4') ? 1 : 0;
    }
    await makeinpage(page, video.file, 60000);
    const message = await page.textContent('#message');
    assert.ok(message.endsWith(`; ${video.timing})`), `${name}: "${message}" against mva make's "${video.timing}"`);
    const saved = {};
    for (const link of ['#save', '#savefli']) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(link)]);
      saved[link] = path.join(fixtures.dir, `${stem}-page${link === '#save' ? '.MVA' : '.fli'}`);
      fs.copyFileSync(await download.path(), saved[link]);
    }
    if (video.same)
      for (const [link, want] of [['#save', video.mva], ['#savefli', video.fli]])
        assert.ok(fs.readFileSync(saved[link]).equals(fs.readFileSync(want)), `${name}: ${link} is not mva make's bytes`);
    const header = file => fs.readFileSync(file).subarray(0, 16).toString('hex');
    assert.equal(header(saved['#save']), header(video.mva), `${name}: the MVA header (window, frames, speed)`);
    const [ours, theirs] = [h.renderframes(saved['#save']), h.renderframes(video.mva)];
    assert.equal(ours.length, theirs.length, `${name}: the frames rendered`);
    const apart = h.psnr(ours, theirs);
    assert.ok(apart >= 24, `${name}: the page's MVA ${apart.toFixed(2)} dB from mva make's`);
    if (!video.source) {
      t.diagnostic(`${name}: the page's MVA ${apart.toFixed(2)} dB from mva make's`);
      continue;
    }
    assert.equal(ours.length, video.source.length, `${name}: a frame for each of the source's pictures`);
    const inpage = h.psnr(ours, video.source), native = h.psnr(theirs, video.source);
    t.diagnostic(`${name}: the page's MVA ${apart.toFixed(2)} dB from mva make's; against the source ` +
                 `the page ${inpage.toFixed(2)} dB, mva make ${native.toFixed(2)} dB`);
    assert.ok(inpage >= native - 1.5, `${name}: the page ${inpage.toFixed(2)} dB from the source, mva make ${native.toFixed(2)} dB`);
  }
  assert.ok(mp4s > 0, 'no MP4 this Chromium decodes');
  assert.deepEqual(page.problems, []);
  await page.close();
});
