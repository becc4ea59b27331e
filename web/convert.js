// web/convert.js: the page's worker. page.js has one for each file and ends it when the file is
// done, so that all the memory a conversion took goes back. It converts an FLI with buildmva
// (at the FLI's own speed, or buildmva's), makes an MVA from an animated GIF, APNG or WebP or an
// MP4 or WebM video as mva make does (decoded by the browser), or walks an MVA as mva play does
// before playing it, and posts the frames done as it goes, then the result with the MVA's bytes.
//
// The file's bytes are read here, not on the page's thread, and the MVA's bytes and the Blob that
// "Save" offers are made here too: the page's thread only hands them on, however big.
// In:  { kind: 'fli' | 'mva' | 'picture' | 'video', name, base, file (a Blob),
//        timing: 'own' | 'buildmva', type (of a picture: 'image/gif', ...) }
// Out: { progress: 0..1 } any number of times, then
//      { ok: true, bytes (ArrayBuffer, transferred), check } for an MVA,
//      { ok: true, bytes, blob, speed } for an FLI, the same with fli (a Blob of the FLI made) and
//      made (what mva make would say) for pictures, or { ok: false, status, text }.
'use strict';
importScripts('mva.js', 'demux.js');

// The converter's messages, and its frames done posted at most every 50 ms.
let lines = [], lastpost = 0, progressbase = 0;
function progress(frame, count) {
  const now = performance.now();
  if (count && now - lastpost >= 50) {
    lastpost = now;
    postMessage({ progress: progressbase + (1 - progressbase) * Math.min(1, frame / count) });
  }
}

// Pictures for mva make's road: each decoded one as 320 x 200 rgb24 on the screen, with its start,
// all held at once (192 000 bytes each), so many at most.
const mostpictures = 1500;
let pictures = [];
function picture(index, address) {
  const [rgb, start] = pictures[index];
  self.model.HEAPU8.set(rgb, address);
  return start;
}

// Each decoded picture placed on the screen as mva make's fitting places it on the 4:3 display
// (its pixels 1.2 times as tall as wide): a 320 x 200 picture as it is, any other scaled to fit
// and letterboxed over black. aspect: the picture's shape on its own display (width over height).
// A picture made smaller is averaged over the area of each screen pixel, as FFmpeg's area scaler
// does for mva make (the canvas's own smoothing loses 1 to 3 dB against it); a larger one is
// drawn by the canvas, smoothed.
const screen = new OffscreenCanvas(320, 200);
const screencontext = screen.getContext('2d', { willReadFrequently: true });
let whole = null, wholecontext = null;
function placed(image, width, height, aspect) {
  const screenaspect = 4 / 3;
  let w = 320, h = 200;
  if (width === 320 && height === 200)
    aspect = screenaspect;
  const scaled = !(width === 320 && height === 200 && Math.abs(aspect - screenaspect) < 1e-6);
  if (scaled && aspect >= screenaspect)
    h = Math.min(200, Math.max(1, Math.round(200 * screenaspect / aspect)));
  else if (scaled)
    w = Math.min(320, Math.max(1, Math.round(320 * aspect / screenaspect)));
  const left = (320 - w) >> 1, top = (200 - h) >> 1;
  const rgb = new Uint8Array(320 * 200 * 3);
  if (scaled && w <= width && h <= height) {
    if (!whole || whole.width !== width || whole.height !== height) {
      whole = new OffscreenCanvas(width, height);
      wholecontext = whole.getContext('2d', { willReadFrequently: true });
    }
    wholecontext.fillStyle = '#000';
    wholecontext.fillRect(0, 0, width, height);
    wholecontext.drawImage(image, 0, 0, width, height);
    areascale(wholecontext.getImageData(0, 0, width, height).data, width, height, rgb, left, top, w, h);
    return rgb;
  }
  screencontext.fillStyle = '#000';
  screencontext.fillRect(0, 0, 320, 200);
  if (scaled)
    screencontext.drawImage(image, left, top, w, h);
  else
    screencontext.drawImage(image, 0, 0);
  const rgba = screencontext.getImageData(0, 0, 320, 200).data;
  for (let p = 0, q = 0; p < rgba.length; p += 4, q += 3) {
    rgb[q] = rgba[p];
    rgb[q + 1] = rgba[p + 1];
    rgb[q + 2] = rgba[p + 2];
  }
  return rgb;
}

// For each of count pixels made of size source pixels: the first source pixel it covers and
// how much of each, summing to one.
function areaweights(size, count) {
  const step = size / count, table = [];
  for (let i = 0; i < count; i++) {
    const from = i * step, to = (i + 1) * step, first = Math.floor(from), weights = [];
    for (let k = first; k < to && k < size; k++)
      weights.push((Math.min(k + 1, to) - Math.max(k, from)) / step);
    table.push([first, weights]);
  }
  return table;
}
// rgba (width x height) averaged down to w x h, into the screen's rgb at left, top: rows first,
// then columns.
function areascale(rgba, width, height, rgb, left, top, w, h) {
  const across = areaweights(width, w), down = areaweights(height, h);
  const rows = new Float32Array(w * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < w; x++) {
      const [first, weights] = across[x];
      let r = 0, g = 0, b = 0;
      for (let k = 0, p = (y * width + first) * 4; k < weights.length; k++, p += 4) {
        r += rgba[p] * weights[k];
        g += rgba[p + 1] * weights[k];
        b += rgba[p + 2] * weights[k];
      }
      const q = (y * w + x) * 3;
      rows[q] = r;
      rows[q + 1] = g;
      rows[q + 2] = b;
    }
  for (let y = 0; y < h; y++) {
    const [first, weights] = down[y];
    for (let x = 0; x < w; x++) {
      let r = 0, g = 0, b = 0;
      for (let k = 0, p = (first * w + x) * 3; k < weights.length; k++, p += w * 3) {
        r += rows[p] * weights[k];
        g += rows[p + 1] * weights[k];
        b += rows[p + 2] * weights[k];
      }
      const q = ((top + y) * 320 + left + x) * 3;
      rgb[q] = Math.round(r);
      rgb[q + 1] = Math.round(g);
      rgb[q + 2] = Math.round(b);
    }
  }
}
function toomany(count) {
  if (count > mostpictures)
    throw new Error(`it has ${count} frames: the page holds up to ${mostpictures} decoded pictures; ` +
                    'mva make takes any number');
}

// An animated GIF, APNG, WebP or PNG decoded by the browser's own decoder. Returns the end in
// seconds.
async function decodepictures(file, type) {
  const decoder = new ImageDecoder({ data: file.stream(), type });
  await decoder.tracks.ready;
  const track = decoder.tracks.selectedTrack;
  await decoder.completed;
  const count = track.frameCount;
  toomany(count);
  let end = 0;
  for (let i = 0; i < count; i++) {
    const { image } = await decoder.decode({ frameIndex: i });
    const w = image.displayWidth, h = image.displayHeight;
    const start = image.timestamp / 1e6;
    end = start + (image.duration || 0) / 1e6;
    pictures.push([placed(image, w, h, w / h), start]);
    image.close();
    if (i % 8 === 0)
      postMessage({ progress: 0.5 * (i + 1) / count });
  }
  decoder.close();
  return end;
}

// mva make turns a video's YUV into RGB with the matrix and range the video says, BT.601's in
// limited range when it says none (as FFmpeg does), and converts nothing else. The browser says
// BT.709 for a video that says nothing, so the container's word is taken (demux.js): the pixels
// are copied into a frame that says that matrix (FCC's read as the BT.601 it nearly is, SMPTE
// 240M's as BT.709's), that range, and the screen's own primaries and transfer. A video whose
// planes are green, blue and red (rgb: its container says so; or the browser knows no matrix for
// them) is made RGBA as it is, where the browser would take its planes for YUV.
const matrixnames = { 1: 'bt709', 4: 'smpte170m', 5: 'bt470bg', 6: 'smpte170m', 7: 'bt709', 9: 'bt2020-ncl',
                      10: 'bt2020-ncl' };

async function ffmpegcolours(frame, video) {
  const space = frame.colorSpace || {};
  if (frame.format === 'I444' && (video.rgb || !space.matrix)) {
    const w = frame.visibleRect.width, h = frame.visibleRect.height;
    const planes = new Uint8Array(w * h * 3), rgba = new Uint8Array(w * h * 4);
    await frame.copyTo(planes, { layout: [0, 1, 2].map(k => ({ offset: k * w * h, stride: w })) });
    for (let i = 0, n = w * h; i < n; i++) {
      rgba[4 * i] = planes[2 * n + i];
      rgba[4 * i + 1] = planes[i];
      rgba[4 * i + 2] = planes[n + i];
      rgba[4 * i + 3] = 255;
    }
    return new VideoFrame(rgba, { format: 'RGBA', codedWidth: w, codedHeight: h, timestamp: frame.timestamp,
                                  displayWidth: frame.displayWidth, displayHeight: frame.displayHeight });
  }
  if (!frame.format)
    return frame;
  const pixels = new Uint8Array(frame.allocationSize());
  const layout = await frame.copyTo(pixels);
  return new VideoFrame(pixels, {
    format: frame.format, codedWidth: frame.visibleRect.width, codedHeight: frame.visibleRect.height, layout,
    timestamp: frame.timestamp, displayWidth: frame.displayWidth, displayHeight: frame.displayHeight,
    colorSpace: { matrix: matrixnames[video.matrix] || 'smpte170m', primaries: 'bt709', transfer: 'iec61966-2-1',
                  fullRange: Boolean(video.fullrange) },
  });
}

// The video track of an MP4 or WebM file (demux.js) and the decoder's configuration for it, or an
// error that says why the page cannot decode it.
async function openvideo(bytes) {
  const video = demuxer.demuxvideo(bytes);
  const cannot = `${video.container} of ${video.codecname}`;
  if (!video.codec)
    throw new Error(`its video is ${cannot}, which the page cannot decode; mva make makes an MVA of it`);
  if (typeof VideoDecoder === 'undefined')
    throw new Error('this browser has no VideoDecoder to decode it with; mva make makes an MVA of it');
  const config = { codec: video.codec, codedWidth: video.width, codedHeight: video.height };
  if (video.description)
    config.description = video.description;
  const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
  if (!support.supported)
    throw new Error(`this browser cannot decode its video (${video.container}, ${video.codec}); ` +
                    'mva make makes an MVA of it');
  return { video, config };
}

// A decoded picture's shape on its own display: what the browser says of it, else what the
// container says of its pixels, else square pixels.
function aspectof(frame, video) {
  const w = frame.visibleRect.width, h = frame.visibleRect.height;
  if (frame.displayWidth * h !== frame.displayHeight * w)
    return frame.displayWidth / frame.displayHeight;
  return video.sar[0] > 0 && video.sar[1] > 0 ? w * video.sar[0] / (h * video.sar[1]) : w / h;
}

// An MP4 or WebM video decoded by the browser's VideoDecoder. Each picture starts at its time
// from the stream's first, in seconds, reckoned as mva make reckons it from FFmpeg's numbers
// (time base units times the time base); a picture whose time lies before the edit list's start
// is decoded but not shown. Returns when the last picture ends.
async function decodevideo(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const { video, config } = await openvideo(bytes);
  const timebase = video.timebase[0] / video.timebase[1];
  const shown = video.samples.filter(s => !s.hidden);
  toomany(shown.length);
  if (!shown.length)
    throw new Error('it holds no picture to show');
  const first = shown.reduce((least, s) => Math.min(least, s.pts), Infinity);
  // The decoder hands back each chunk's timestamp (whole microseconds, one a chunk): the sample
  // it came from.
  const bystamp = new Map();
  let failure = null, end = 0, done = 0;
  // Each picture is placed as soon as it comes, in the order the decoder hands them over.
  let placing = Promise.resolve(), waiting = 0;
  const take = async frame => {
    const sample = bystamp.get(frame.timestamp);
    try {
      if (sample && !sample.hidden && !failure) {
        const start = sample.pts * timebase - first * timebase;
        end = Math.max(end, start + sample.duration * timebase);
        const colours = await ffmpegcolours(frame, video);
        pictures.push([placed(colours, frame.visibleRect.width, frame.visibleRect.height, aspectof(frame, video)),
                       start]);
        if (colours !== frame)
          colours.close();
      }
    } catch (error) {
      failure = failure || error;
    }
    frame.close();
    if (++done % 8 === 0)
      postMessage({ progress: 0.5 * done / video.samples.length });
  };
  const decoder = new VideoDecoder({
    output(frame) {
      waiting++;
      placing = placing.then(() => take(frame)).then(() => { waiting--; });
    },
    error(error) { failure = failure || error; },
  });
  decoder.configure(config);
  for (const sample of video.samples) {
    if (failure)
      break;
    let at = Math.round(sample.pts * timebase * 1e6);
    while (bystamp.has(at))
      at++;
    bystamp.set(at, sample);
    // A few chunks ahead of the decoder and a few pictures ahead of their placing, no more: each
    // decoded picture holds its memory until it is placed. (A decoder without the dequeue event
    // is asked again after a short while.)
    while (decoder.decodeQueueSize > 16 || waiting > 8) {
      if (waiting > 8)
        await placing;
      else
        await new Promise(resolve => {
          decoder.addEventListener('dequeue', resolve, { once: true });
          setTimeout(resolve, 20);
        });
    }
    decoder.decode(new EncodedVideoChunk({ type: sample.key ? 'key' : 'delta', timestamp: at,
                                           data: bytes.subarray(sample.offset, sample.offset + sample.size) }));
  }
  await decoder.flush().catch(error => { failure = failure || error; });
  await placing;
  decoder.close();
  if (failure)
    throw new Error(`its video could not be decoded: ${failure.message || failure}`);
  return end;
}

// The model is made as soon as the worker starts: the page keeps one worker ready, so that a file
// dropped does not wait for the WebAssembly to be compiled.
const ready = mvamodule({
  progress,
  picture,
  print: line => lines.push(line),
  printErr: line => lines.push(line),
});

onmessage = async event => {
  const job = event.data;
  try {
    const model = await ready;
    const FS = model.FS;
    // The converter's messages name the files as the user knows them.
    FS.mkdir('/page');
    FS.chdir('/page');
    self.model = model;
    if (job.kind === 'picture' || job.kind === 'video') {
      const end = job.kind === 'video' ? await decodevideo(job.file) : await decodepictures(job.file, job.type);
      if (!pictures.length) {
        postMessage({ ok: false, status: -1, text: 'no picture in it' });
        return;
      }
      const stem = job.base.replace(/\.[^.]*$/, '');
      const fli = `${stem}.fli`, output = `${stem}.MVA`;
      lastpost = 0;
      progressbase = 0.5;
      const status = model.ccall('webmake', 'number', ['number', 'number', 'string', 'number', 'string', 'string'],
                                 [pictures.length, end, '', 0, fli, output]);
      pictures = [];
      const text = lines.join('\n').trim();
      if (status !== 0) {
        postMessage({ ok: false, status: -1, text });
        return;
      }
      const mva = FS.readFile(output), flibytes = FS.readFile(fli);
      const speed = Number(/speed (\d+)$/.exec(text)[1]);
      postMessage({ ok: true, bytes: mva.buffer, speed, made: text.replace(/\nspeed \d+$/, ''),
                    blob: new Blob([mva], { type: 'application/octet-stream' }),
                    fli: new Blob([flibytes], { type: 'application/octet-stream' }) }, [mva.buffer]);
      return;
    }
    // The file system takes the bytes as they are: no copy of a big file.
    const buffer = await job.file.arrayBuffer();
    const bytes = new Uint8Array(buffer);
    if (job.kind === 'mva') {
      const path = job.base;
      FS.writeFile(path, bytes, { canOwn: true });
      const check = model.ccall('webcheck', 'string', ['string'], [path]);
      postMessage({ ok: true, bytes: buffer, check }, [buffer]);
      return;
    }
    // A name without an extension would get ".FLI" from the converter.
    const input = /\.[^.]+$/.test(job.base) ? job.base : `${job.base}.fli`;
    const output = `${input.replace(/\.[^.]*$/, '')}.MVA`;
    FS.writeFile(input, bytes, { canOwn: true });
    const speed = job.timing === 'buildmva' ? 0 : model.ccall('webflispeed', 'number', ['string'], [input]);
    const status = model.ccall('webconvert', 'number', ['string', 'string', 'number'], [input, output, speed]);
    const text = lines.join('\n').trim();
    FS.unlink(input);
    if (status !== 0) {
      postMessage({ ok: false, status, text });
      return;
    }
    const mva = FS.readFile(output);
    const blob = new Blob([mva], { type: 'application/octet-stream' });
    postMessage({ ok: true, bytes: mva.buffer, blob, speed: speed || 1 }, [mva.buffer]);
  } catch (error) {
    postMessage({ ok: false, status: -1, text: String(error && error.message || error) });
  }
};
