// tests/web/harness.mjs: what the page's checks share: the built page (scripts/web.sh) served on
// 127.0.0.1 by a small static server, Debian's Chromium driven by playwright-core, and the native
// programs' results to compare with (buildmva's MVA, mva render --rgb24 --every-refresh).
// MVA_WEB_REQUIRED=1 (CI) turns every missing piece into a failure instead of a skip.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import zlib from 'node:zlib';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webdir = process.env.MVA_WEB_BUILD || path.join(top, 'build-web', 'site');
export const nativedir = path.resolve(top, process.env.BUILD || 'build');
export const shareddir = process.env.MVA_SHARED_FLI || path.join(top, '..', 'shared', 'fli');
export const required = process.env.MVA_WEB_REQUIRED === '1';
export const picturebytes = 320 * 200 * 3;
export const refreshhz = 25175000 / (800 * 449);

export const programs = {
  buildmva: path.join(nativedir, 'converter', 'buildmva'),
  mva: path.join(nativedir, 'tools', 'mva', 'mva'),
  makesamples: path.join(nativedir, 'tools', 'fli', 'makesamples'),
};

function findchromium() {
  const candidates = [process.env.CHROMIUM, '/usr/lib/chromium/chromium'];
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      candidates.push(path.join(dir, name));
  return candidates.find(file => file && fs.existsSync(file));
}
export const chromiumpath = findchromium();

let playwright = null;
try {
  playwright = await import('playwright-core');
} catch (error) {
  playwright = null;
}

// Why the checks cannot run here, or null when they can.
export function missing() {
  if (!playwright)
    return 'playwright-core is not installed (npm ci in tests/web)';
  if (!chromiumpath)
    return 'no Chromium found (apt-get install chromium, or set CHROMIUM)';
  if (!fs.existsSync(path.join(webdir, 'mva.wasm')))
    return `the page is not built in ${webdir} (scripts/web.sh)`;
  for (const [name, file] of Object.entries(programs))
    if (!fs.existsSync(file))
      return `the native ${name} is not built (${file})`;
  if (typeof zlib.crc32 !== 'function')
    return 'this node has no zlib.crc32 (node 20.15 or later)';
  return null;
}

// A check with node:test: skipped without its tools, or failed under MVA_WEB_REQUIRED=1.
export function check(name, body) {
  const reason = missing();
  if (!reason)
    test(name, body);
  else if (required)
    test(name, () => { throw new Error(reason); });
  else
    test(name, { skip: reason }, () => {});
}

export function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'latin1', ...options });
  if (result.status !== 0)
    throw new Error(`${path.basename(program)} ${args.join(' ')} failed (${result.status}): ${result.stdout}${result.stderr}`);
  return result;
}

// Every refresh of native mva render --rgb24 --every-refresh, as CRC-32 sums (index 0 is refresh 1).
const sumsmade = new Map();
export function nativesums(mvafile, speed = 0) {
  const key = `${mvafile} ${speed}`;
  if (!sumsmade.has(key))
    sumsmade.set(key, rendersums(mvafile, speed));
  return sumsmade.get(key);
}
function rendersums(mvafile, speed) {
  return new Promise((resolve, reject) => {
    const args = ['render', mvafile, '-', '--rgb24', '--every-refresh'];
    if (speed)
      args.push('--speed', String(speed));
    const child = spawn(programs.mva, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const sums = [];
    let pending = Buffer.alloc(0), errors = '';
    child.stdout.on('data', chunk => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= picturebytes) {
        sums.push(crc(pending.subarray(0, picturebytes)));
        pending = pending.subarray(picturebytes);
      }
    });
    child.stderr.on('data', chunk => { errors += chunk; });
    child.on('error', reject);
    child.on('close', status => {
      if (status !== 0 || pending.length !== 0)
        reject(new Error(`mva render ${mvafile} failed (${status}, ${pending.length} bytes left): ${errors}`));
      else
        resolve(sums);
    });
  });
}

// An animation's frame rate as ffprobe gives it (FFmpeg's own reading of its timing), or null
// without ffprobe.
export function proberate(file) {
  const result = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=r_frame_rate',
                                        '-of', 'csv=p=0', file], { encoding: 'latin1' });
  if (result.status !== 0)
    return null;
  const [num, den] = result.stdout.trim().split('/').map(Number);
  return num / den;
}

export function crc(bytes) { return zlib.crc32(bytes).toString(16).padStart(8, '0'); }

// The files the checks use, made once: the samples (makesamples), their native conversions (at
// the FLI's own speed, and at buildmva's own), and the real a.fli when it is beside the project.
let fixtures = null;
export function makefixtures() {
  if (fixtures)
    return fixtures;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mva-web-'));
  run(programs.makesamples, [dir]);
  const flis = fs.readdirSync(dir).filter(name => name.endsWith('.fli')).sort()
    .map(name => ({ name, file: path.join(dir, name), url: `/files/${name}` }));
  if (fs.existsSync(path.join(shareddir, 'a.fli')))
    flis.push({ name: 'a.fli', file: path.join(shareddir, 'a.fli'), url: '/shared/a.fli' });
  for (const fli of flis) {
    // The page converts at the FLI's own speed: its header's delay in 1/70 s, as refreshes a frame.
    const header = fs.readFileSync(fli.file).subarray(0, 18);
    const delay = header.readUInt16LE(16);
    fli.speed = delay === 0 ? 2 : Math.min(delay + 1, 32767);
    fli.frames = header.readUInt16LE(6);
    fli.mva = path.join(dir, fli.name.replace(/\.fli$/, '.MVA'));
    run(programs.buildmva, [fli.file, `-s${fli.speed}`, fli.mva], { cwd: dir });
    // And as buildmva writes it unasked: speed 1.
    fli.buildmva = path.join(dir, fli.name.replace(/\.fli$/, '-1.MVA'));
    run(programs.buildmva, [fli.file, fli.buildmva], { cwd: dir });
  }
  fixtures = { dir, flis };
  return fixtures;
}

// Pictures for the page's mva make, made by ffmpeg when it is there (else null): a 320 x 200 GIF
// whose colours fit (no reduction) and an APNG with more than 256 (median cut and dithering), with
// native mva make's MVA and kept FLI of each.
export function makepictures(dir) {
  const made = [];
  const source = ['-v', 'error', '-f', 'lavfi', '-i'];
  const pictures = [
    ['testcard.gif', [...source, 'testsrc=size=320x200:rate=10:duration=2', '-vf', 'split[a][b];[a]palettegen[p];[b][p]paletteuse']],
    ['pattern.png', [...source, 'testsrc=size=320x200:rate=10:duration=1', '-plays', '0', '-f', 'apng']],
  ];
  for (const [name, args] of pictures) {
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) {
      const result = spawnSync('ffmpeg', [...args, file], { encoding: 'latin1' });
      if (result.status !== 0)
        return null;
    }
    const stem = path.join(dir, name.replace('.', '-'));
    const picture = { file, mva: `${stem}.MVA`, fli: `${stem}.fli` };
    run(programs.mva, ['make', file, picture.mva, '--keep-fli', picture.fli]);
    made.push(picture);
  }
  return made;
}

// Videos for the page's mva make, made by ffmpeg when it is there (else null), in the codecs the
// browser decodes: H.264 and AV1 in MP4, VP9 and VP8 in WebM; five of 320 x 200 (one says BT.709's
// matrix, one full range) and one of
// 640 x 360 that goes into the screen's 320 x 150 (letterboxed), and GIFs of 640 x 480 and
// 200 x 150 made 320 x 200. Each at a rate whose frames are whole MVA frames (10 or 14 a second), so that its
// pictures and the MVA's frames pair up; with native mva make's MVA and kept FLI, the timing line
// mva make printed, and the pictures the video was made of (the GIF's own), on the screen as
// FFmpeg's area scaler places them, to measure both MVAs against. Four more have uneven times,
// for the timing alone (source: none). One is coded as RGB planes, its pictures the same as
// FFmpeg's: its MVA and FLI the very bytes of mva make's (same).
export function makevideos(dir) {
  const made = [];
  const lavfi = (size, rate, seconds) => ['-v', 'error', '-f', 'lavfi', '-i',
                                          `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
  const videos = [
    ['clip.mp4', lavfi('320x200', 10, 2), ['-c:v', 'libx264', '-pix_fmt', 'yuv420p'], ''],
    ['clip.webm', lavfi('320x200', 14, 1.5), ['-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p', '-b:v', '1M'], ''],
    ['motion.mp4', lavfi('320x200', 10, 1), ['-c:v', 'libaom-av1', '-cpu-used', '8', '-pix_fmt', 'yuv420p'], ''],
    // Videos that say their colours: BT.709's matrix (H.264), and full range (VP9).
    ['hd.mp4', lavfi('320x200', 10, 1), ['-vf', 'format=rgb24,scale=out_color_matrix=bt709,format=yuv420p',
                                         '-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709',
                                         '-c:v', 'libx264'], ''],
    ['full.webm', lavfi('320x200', 10, 1), ['-vf', 'format=rgb24,scale=out_range=full,format=yuv420p',
                                            '-color_range', 'pc', '-c:v', 'libvpx-vp9', '-b:v', '1M'], ''],
    // VP9 of green, blue and red planes: no YUV to convert, so the decoded pictures are FFmpeg's.
    ['planes.webm', lavfi('320x200', 10, 1), ['-c:v', 'libvpx-vp9', '-pix_fmt', 'gbrp'], ''],
    ['wide.webm', lavfi('640x360', 10, 1), ['-c:v', 'libvpx', '-b:v', '2M'], 'scale=320:150:flags=area,pad=320:200:0:25'],
    ['large.gif', lavfi('640x480', 10, 1), ['-vf', 'split[a][b];[a]palettegen[p];[b][p]paletteuse'],
     'scale=320:200:flags=area'],
    ['small.gif', lavfi('200x150', 10, 1), ['-vf', 'split[a][b];[a]palettegen[p];[b][p]paletteuse'],
     'scale=320:200:flags=area'],
    // Times that are not a steady rate: a video that starts 1.5 s late (an empty edit before the
    // MP4's pictures, a WebM's first block at 1.5 s), and frames 0.1 s, then 0.037 s apart.
    ['late.mp4', lavfi('320x200', 25, 1), ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-output_ts_offset', '1.5'], null],
    ['late.webm', lavfi('320x200', 25, 1), ['-c:v', 'libvpx', '-output_ts_offset', '1.5'], null],
    ['uneven.webm', lavfi('320x200', 20, 2), ['-vf', "setpts='if(lt(N,10),N*0.1,1+(N-10)*0.037)/TB'",
                                             '-fps_mode', 'passthrough', '-c:v', 'libvpx-vp9'], null],
    // Cut without decoding 1.3 s into a video of a key frame each 2 s: the pictures from the key
    // frame before are decoded but not shown.
    ['cut.mp4', ['-v', 'error', '-ss', '1.3', '-i', path.join(dir, 'keys.mp4')], ['-c', 'copy'], null,
     [...lavfi('320x200', 10, 4), '-c:v', 'libx264', '-g', '20', '-pix_fmt', 'yuv420p', path.join(dir, 'keys.mp4')]],
  ];
  for (const [name, source, codec, fit, before] of videos) {
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) {
      if (before && spawnSync('ffmpeg', before, { encoding: 'latin1' }).status !== 0)
        return null;
      const result = spawnSync('ffmpeg', [...source, ...codec, file], { encoding: 'latin1' });
      if (result.status !== 0)
        return null;
    }
    const stem = path.join(dir, name.replace('.', '-'));
    const video = { file, mva: `${stem}.MVA`, fli: `${stem}.fli`, same: name === 'planes.webm' };
    const said = run(programs.mva, ['make', file, video.mva, '--keep-fli', video.fli]);
    video.timing = /^mva make: (speed .*)$/m.exec(said.stdout + said.stderr)[1];
    const from = name.endsWith('.gif') ? ['-v', 'error', '-i', file] : source;
    if (fit !== null)
      video.source = run('ffmpeg', [...from, ...(fit ? ['-vf', fit] : []), '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                       { encoding: 'buffer', maxBuffer: 1 << 28 }).stdout;
    made.push(video);
  }
  return made;
}

// The pictures of an MVA's frames as mva render writes them (rgb24, one a frame shown).
export function renderframes(mvafile) {
  return run(programs.mva, ['render', mvafile, '-', '--rgb24'], { encoding: 'buffer', maxBuffer: 1 << 28 }).stdout;
}

// The peak signal-to-noise ratio of two runs of 8-bit samples of the same length, in dB.
export function psnr(a, b) {
  if (a.length !== b.length || !a.length)
    throw new Error(`pictures of ${a.length} and ${b.length} bytes`);
  let sum = 0;
  for (let i = 0; i < a.length; i++)
    sum += (a[i] - b[i]) ** 2;
  return sum ? 10 * Math.log10(255 * 255 * a.length / sum) : Infinity;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };

// Serves the page (site, the built one unless given) at /, the fixtures at /files/ and the real
// FLI files at /shared/, on 127.0.0.1.
export function serve(filesdir, site = webdir) {
  const roots = { '': site, files: filesdir, shared: shareddir };
  const server = http.createServer((request, response) => {
    const parts = decodeURIComponent(new URL(request.url, 'http://x').pathname).split('/').slice(1);
    const [root, name] = parts.length === 1 ? ['', parts[0] || 'index.html'] : parts;
    const dir = roots[root];
    const file = dir && parts.length <= 2 && name && !name.startsWith('.') ? path.join(dir, name) : null;
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream',
                              'Content-Length': fs.statSync(file).size });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    server, base: `http://127.0.0.1:${server.address().port}`,
  })));
}

// Debian's Chromium, headless; root has no sandbox to give it.
export function launch() {
  const args = ['--disable-gpu', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
  return playwright.chromium.launch({ executablePath: chromiumpath, headless: true, args });
}

// Waits until the page has settled: played to its end, stopped, or failed.
export async function settled(page, timeout = 60000) {
  await page.waitForFunction(() => ['ended', 'failed'].includes(document.body.dataset.state), null, { timeout });
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    result: document.body.dataset.result,
    message: document.getElementById('message').textContent,
  }));
}

// The canvas as rgb24 bytes, with the refresh it shows.
export async function canvas(page) {
  const shot = await page.evaluate(() => {
    const screen = document.getElementById('screen');
    const rgba = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 4)
      text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return { refresh: Number(screen.dataset.refresh), rgb: btoa(text) };
  });
  return { refresh: shot.refresh, rgb: Buffer.from(shot.rgb, 'base64') };
}
