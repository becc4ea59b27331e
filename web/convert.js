// web/convert.js: the page's worker. page.js has one for each file and ends it when the file is
// done, so that all the memory a conversion took goes back. It converts an FLI with buildmva
// (at the FLI's own speed, or buildmva's), makes an MVA from an animated GIF, APNG or WebP or an
// MP4 or WebM video as mva make does (decoded by the browser), or walks an MVA as mva play does before playing it, and
// posts the frames done as it goes, then the result with the MVA's bytes.
//
// The file's bytes are read here, not on the page's thread, and the MVA's bytes and the Blob that
// "Save" offers are made here too: the page's thread only hands them on, however big.
// In:  { kind: 'fli' | 'mva' | 'picture' | 'video', name, base, file (a Blob), timing: 'own' | 'buildmva',
//        type (of a picture: 'image/gif', ...) }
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
const screen = new OffscreenCanvas(320, 200);
const screencontext = screen.getContext('2d', { willReadFrequently: true });
screencontext.imageSmoothingQuality = 'high';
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
  screencontext.fillStyle = '#000';
  screencontext.fillRect(0, 0, 320, 200);
  if (scaled)
    screencontext.drawImage(image, (320 - w) >> 1, (200 - h) >> 1, w, h);
  else
    screencontext.drawImage(image, 0, 0);
  const rgba = screencontext.getImageData(0, 0, 320, 200).data;
  const rgb = new Uint8Array(320 * 200 * 3);
  for (let p = 0, q = 0; p < rgba.length; p += 4, q += 3) {
    rgb[q] = rgba[p];
    rgb[q + 1] = rgba[p + 1];
    rgb[q + 2] = rgba[p + 2];
  }
  return rgb;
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

// An MP4 or WebM video (demux.js) decoded by the browser's VideoDecoder. Each picture starts at
// its time from the stream's first, in seconds, reckoned as mva make reckons it from FFmpeg's
// numbers (time base units times the time base); a picture whose time lies before the edit list's
// start is decoded but not shown. Returns when the last picture ends.
async function decodevideo(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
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
  const timebase = video.timebase[0] / video.timebase[1];
  const shown = video.samples.filter(s => s.pts >= 0);
  toomany(shown.length);
  if (!shown.length)
    throw new Error('it holds no picture to show');
  const first = Math.min(...shown.map(s => s.pts));
  // The decoder hands back each chunk's timestamp (whole microseconds): the sample it came from.
  const bystamp = new Map();
  let failure = null, end = 0, done = 0;
  const decoder = new VideoDecoder({
    output(frame) {
      const sample = bystamp.get(frame.timestamp);
      try {
        if (sample && sample.pts >= 0 && !failure) {
          const w = frame.visibleRect.width, h = frame.visibleRect.height;
          const aspect = frame.displayWidth * h !== frame.displayHeight * w ? frame.displayWidth / frame.displayHeight
                         : video.sar[0] > 0 && video.sar[1] > 0 ? w * video.sar[0] / (h * video.sar[1]) : w / h;
          const start = sample.pts * timebase - first * timebase;
          end = Math.max(end, start + sample.duration * timebase);
          pictures.push([placed(frame, w, h, aspect), start]);
        }
      } catch (error) {
        failure = error;
      }
      frame.close();
      if (++done % 8 === 0)
        postMessage({ progress: 0.5 * done / video.samples.length });
    },
    error(error) { failure = failure || error; },
  });
  decoder.configure(config);
  let stamp = -Infinity;
  for (const sample of video.samples) {
    if (failure)
      break;
    const at = Math.max(Math.round(sample.pts * timebase * 1e6), stamp + 1);
    stamp = Math.max(stamp, at);
    bystamp.set(at, sample);
    while (decoder.decodeQueueSize > 16)
      await new Promise(resolve => decoder.addEventListener('dequeue', resolve, { once: true }));
    decoder.decode(new EncodedVideoChunk({ type: sample.key ? 'key' : 'delta', timestamp: at,
                                           data: bytes.subarray(sample.offset, sample.offset + sample.size) }));
  }
  await decoder.flush().catch(error => { failure = failure || error; });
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
