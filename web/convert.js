// web/convert.js: the page's worker. page.js has one for each file and ends it when the file is
// done, so that all the memory a conversion took goes back. It converts an FLI with buildmva
// (at the FLI's own speed, or buildmva's), or walks an MVA as mva play does before playing it, and
// posts the frames done as buildmva counts them, then the result with the MVA's bytes.
//
// The file's bytes are read here, not on the page's thread, and the MVA's bytes and the Blob that
// "Save" offers are made here too: the page's thread only hands them on, however big.
// In:  { kind: 'fli' | 'mva', name, base, file (a Blob), timing: 'own' | 'buildmva' }
// Out: { progress: 0..1 } any number of times, then
//      { ok: true, bytes (ArrayBuffer, transferred), check } for an MVA,
//      { ok: true, bytes, blob, speed } for an FLI, or { ok: false, status, text }.
'use strict';
importScripts('mva.js');

// The converter's messages, and its frames done posted at most every 50 ms.
let lines = [], lastpost = 0;
function progress(frame, count) {
  const now = performance.now();
  if (count && now - lastpost >= 50) {
    lastpost = now;
    postMessage({ progress: Math.min(1, frame / count) });
  }
}

// The model is made as soon as the worker starts: the page keeps one worker ready, so that a file
// dropped does not wait for the WebAssembly to be compiled.
const ready = mvamodule({
  progress,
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
