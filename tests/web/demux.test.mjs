// tests/web/demux.test.mjs: the page's reader of MP4 and WebM videos (web/demux.js) against
// FFmpeg's own reading of the same files: each picture's time and length as mva make takes them
// (ffprobe's best-effort timestamp and packet duration, from the stream's start), and the matrix
// and range the video says, for a table of codecs, containers, timings and colours made by
// ffmpeg, and damaged copies of them. Needs ffmpeg and ffprobe only, no browser.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { top, required } from './harness.mjs';

const { demuxvideo } = createRequire(import.meta.url)(path.join(top, 'web', 'demux.js'));
const haveffmpeg = spawnSync('ffmpeg', ['-version']).status === 0 && spawnSync('ffprobe', ['-version']).status === 0;

// The times FFmpeg gives: "start length" in seconds, one line a picture, in presentation order.
function ffmpegtimes(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
                                      'frame=best_effort_timestamp,pkt_duration:stream=time_base,start_pts',
                                      '-of', 'json', file], { encoding: 'latin1' });
  const { frames, streams } = JSON.parse(probe.stdout);
  const [num, den] = streams[0].time_base.split('/').map(Number);
  const timebase = num / den, start = Number(streams[0].start_pts);
  return frames.map(f => `${Number(f.best_effort_timestamp) * timebase - start * timebase} ${Number(f.pkt_duration) * timebase}`);
}
// The matrix (ISO/IEC 23091-2's number, 2: none said) and whether the range is full, as FFmpeg
// reads the stream.
function ffmpegcolours(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
                                      'stream=color_space,color_range', '-of', 'json', file], { encoding: 'latin1' });
  const { color_space: space, color_range: range } = JSON.parse(probe.stdout).streams[0];
  const numbers = { gbr: 0, bt709: 1, fcc: 4, bt470bg: 5, smpte170m: 6, smpte240m: 7, bt2020nc: 9, bt2020c: 10 };
  return [numbers[space] ?? 2, range === 'pc'];
}
// The same from the page's reader, as the page reckons them.
function pagetimes(file) {
  const video = demuxvideo(new Uint8Array(fs.readFileSync(file)));
  const timebase = video.timebase[0] / video.timebase[1];
  const shown = video.samples.filter(s => !s.hidden).sort((a, b) => a.pts - b.pts);
  const first = shown[0].pts;
  return { video, times: shown.map(s => `${s.pts * timebase - first * timebase} ${s.duration * timebase}`) };
}

test('the page reads each picture of an MP4 or WebM at the time FFmpeg reads it', { skip: !haveffmpeg && !required && 'no ffmpeg' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mva-demux-'));
  const lavfi = (size, rate, seconds) => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
  const bt709 = ['-vf', 'format=rgb24,scale=out_color_matrix=bt709', '-colorspace', 'bt709', '-color_primaries',
                 'bt709', '-color_trc', 'bt709'];
  const full = ['-vf', 'format=rgb24,scale=out_range=full', '-color_range', 'pc'];
  const uneven = ['-vf', "setpts='if(lt(N,10),N*0.1,1+(N-10)*0.037)/TB'", '-fps_mode', 'passthrough'];
  const cases = [
    // name, ffmpeg's arguments, the codec string the page gives the decoder
    ['h264.mp4', [...lavfi('320x200', 10, 2), '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], /^avc1\.64/],
    ['ntsc.mp4', [...lavfi('640x480', '30000/1001', 1.5), '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], /^avc1\./],
    ['late.mp4', [...lavfi('320x200', 25, 1), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-output_ts_offset', '1.5'], /^avc1\./],
    // Cut without decoding, 1.3 s in: the pictures from the key frame before are decoded, not shown.
    ['keys.mp4', [...lavfi('320x200', 10, 4), '-c:v', 'libx264', '-g', '20', '-pix_fmt', 'yuv420p'], /^avc1\./],
    ['cut.mp4', ['-ss', '1.3', '-i', path.join(dir, 'keys.mp4'), '-c', 'copy'], /^avc1\./],
    ['vp9.mp4', [...lavfi('320x200', 10, 1), '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p'], /^vp09\.00\./],
    ['av1.mp4', [...lavfi('320x240', 25, 1), '-c:v', 'libaom-av1', '-cpu-used', '8', '-pix_fmt', 'yuv420p'], /^av01\.0\./],
    ['vp9.webm', [...lavfi('320x200', 14, 1.5), '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p'], /^vp09\.00\.10\.08$/],
    ['vp8.webm', [...lavfi('320x200', 10, 1), '-c:v', 'libvpx'], /^vp8$/],
    ['late.webm', [...lavfi('320x200', 25, 1), '-c:v', 'libvpx', '-output_ts_offset', '1.5'], /^vp8$/],
    ['uneven.webm', [...lavfi('320x200', 20, 2), ...uneven, '-c:v', 'libvpx-vp9'], /^vp09\./],
    ['h264.mkv', [...lavfi('320x240', 25, 1), '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], /^avc1\./],
    ['planes.webm', [...lavfi('320x200', 10, 1), '-c:v', 'libvpx-vp9', '-pix_fmt', 'gbrp'], /^vp09\.01\./],
    // Colours said by the video: BT.709's matrix, full range.
    ['hd.mp4', [...lavfi('320x200', 10, 1), ...bt709, '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], /^avc1\./],
    ['hd.webm', [...lavfi('320x200', 10, 1), ...bt709, '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p'], /^vp09\./],
    ['full.webm', [...lavfi('320x200', 10, 1), ...full, '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p'], /^vp09\./],
    ['hd.mov', [...lavfi('320x200', 10, 1), ...bt709, '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], /^avc1\./],
    ['full.mp4', [...lavfi('320x200', 10, 1), ...full, ...bt709.slice(2), '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p'],
     /^vp09\./],
  ];
  try {
    for (const [name, args, codec] of cases) {
      const file = path.join(dir, name);
      const made = spawnSync('ffmpeg', ['-v', 'error', ...args, file], { encoding: 'latin1' });
      assert.equal(made.status, 0, `ffmpeg ${name}: ${made.stderr}`);
      const { video, times } = pagetimes(file);
      assert.match(video.codec, codec, name);
      assert.deepEqual(times, ffmpegtimes(file), name);
      assert.equal(video.rgb, name === 'planes.webm', `${name}: RGB planes`);
      assert.deepEqual([video.matrix, video.fullrange], ffmpegcolours(file), `${name}: matrix and range`);
      assert.equal(video.samples.some(sample => sample.hidden), name === 'cut.mp4', `${name}: pictures not shown`);
    }
    // Damaged copies (bytes changed, mostly in the index and headers near the start, or the file
    // cut short) are read or refused with the reader's own message, never another kind of
    // failure.
    let seed = 1;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    for (const name of ['h264.mp4', 'late.mp4', 'vp8.webm', 'h264.mkv']) {
      const whole = fs.readFileSync(path.join(dir, name));
      for (let n = 0; n < 400; n++) {
        const copy = Buffer.from(whole);
        for (let k = 1 + Math.floor(random() * 4); k > 0; k--)
          copy[Math.floor(random() * Math.min(copy.length, random() < 0.7 ? 2000 : copy.length))] = Math.floor(random() * 256);
        const bytes = random() < 0.2 ? copy.subarray(0, Math.floor(random() * copy.length)) : copy;
        try {
          demuxvideo(new Uint8Array(bytes));
        } catch (error) {
          assert.equal(error.constructor, Error, `${name}, damaged copy ${n}: ${error.stack}`);
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a file the page cannot read as a video says why', () => {
  const box = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(8 + body.length);
    head.write(type, 4, 'latin1');
    return Buffer.concat([head, body]);
  };
  const ftyp = box('ftyp', Buffer.from('isom\0\0\x02\0', 'latin1'));
  const cases = [
    [Buffer.from('not a video at all'), /neither an MP4 nor a WebM file/],
    [Buffer.concat([ftyp, box('mdat', Buffer.alloc(4))]), /no moov box/],
    [Buffer.concat([ftyp, box('moov', box('mvex', Buffer.alloc(0)))]), /fragmented MP4/],
    [Buffer.concat([ftyp, box('moov', Buffer.alloc(0))]), /no video track/],
    [Buffer.concat([ftyp, Buffer.from('000000ff6d6f6f76', 'hex')]), /moov box at byte 16 runs past the end/],
    [Buffer.from('1a45dfa380185380678801020304', 'hex'), /element at byte 5 runs past the end/],
    [Buffer.from('1a45dfa3801853806780', 'hex'), /no track list/],
  ];
  for (const [bytes, message] of cases)
    assert.throws(() => demuxvideo(new Uint8Array(bytes)), message, bytes.toString('hex'));
});
