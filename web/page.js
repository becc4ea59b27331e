// web/page.js: the page's script. It loads the model (mva.js, mva.wasm), takes .MVA and .FLI files,
// animated GIF, APNG and WebP pictures and MP4 and WebM videos from a drop, the file picker or
// ?file=URL, has a worker (convert.js) convert an FLI with buildmva, make an MVA of pictures or a
// video as mva make does, or check an MVA as mva play does, and plays with mva play's session.
// The display clock advances
// by requestAnimationFrame: at each display frame the canvas shows the latest picture whose model
// time has passed. After a stall (a hidden tab, a busy page) the clock moves on by one display
// frame only, so the timeline slips instead of racing through the missed seconds. A seek or a new
// speed plays the file again from its start, unseen and unpaced up to the frame asked for.
//
// Query options: file=URL plays (or converts and plays) that file at once; speed=N plays at N
// refreshes a frame; loop plays it again and again; fli=buildmva converts an FLI at buildmva's own
// speed 1 (by default the FLI keeps its own speed); fast plays as fast as the model runs and
// writes the CRC-32 of every refresh's rgb24 picture into #checksums, one "refresh crc" line
// each, for tests.
'use strict';
(function () {
  const query = new URLSearchParams(location.search);
  const fast = query.has('fast');
  const stallms = 250;               // a longer gap between display frames is a stall
  const largest = 256 * 1024 * 1024; // files above this are refused: the page holds them in memory
  // BIOS key words (scan code, ASCII) as the session reads them.
  const keywords = { ' ': 0x3920, p: 0x1970, P: 0x1950, s: 0x1F73, S: 0x1F53, ArrowRight: 0x4D00,
                     q: 0x1071, Q: 0x1051, Escape: 0x011B };
  const space = keywords[' '], step = keywords.s, quit = keywords.q;
  const pausekeys = [space, keywords.p, keywords.P], stepkeys = [step, keywords.S, keywords.ArrowRight];
  const results = ['played', 'stopped', 'cannot open', 'damaged'];
  const refreshhz = 25175000 / (800 * 449);

  const ui = {};
  for (const id of ['stage', 'screen', 'welcome', 'open', 'openbar', 'play', 'step', 'stop', 'seek',
                    'frame', 'picker', 'speed', 'loop', 'flitiming', 'full', 'save', 'savefli', 'progress',
                    'message', 'checksums'])
    ui[id] = document.getElementById(id);
  const context = ui.screen.getContext('2d');

  const state = {
    model: null,
    running: null,      // the playback under way (a promise), or null
    file: null,         // the MVA to play: { path, name, frames, warning }
    speed: 0,
    paused: false,
    keys: [],           // BIOS key words for the model
    wake: null,         // resumes the model, waiting for the next display frame
    clock: 0,           // model ns the display has reached
    last: null,         // time of the last display frame
    interval: 1000 / 60,
    picture: null,      // the latest picture whose time has passed, and what it is
    about: null,
    dirty: false,
    sums: [],
    started: 0,         // when playback started (performance.now)
    worker: null,       // the conversion or check under way: { worker, resolve }
    generation: 0,      // counts the files asked for: only the last one asked for goes on
    seekto: 0,          // a seek waiting for the playback before it to stop
    dragging: false,    // the seek bar is held
    log: [],            // [wall ms, model ms, refresh] of each picture put on the canvas
  };

  function setstate(name) { document.body.dataset.state = name; }
  function say(text, error) {
    ui.message.className = error ? 'error' : '';
    if (ui.message.textContent === text)
      return;
    ui.message.textContent = text;
    layout();
  }
  function fail(text) {
    say(text, true);
    setstate('failed');
    controls();
  }
  function controls() {
    const on = state.running !== null;
    const file = state.file !== null && state.model !== null;
    ui.play.disabled = !file;
    ui.step.disabled = ui.stop.disabled = !on;
    ui.seek.disabled = !file || !state.file.frames;
    ui.play.textContent = !on ? (state.file && document.body.dataset.state === 'ended' ? 'Play again' : 'Play')
                              : state.paused ? 'Play' : 'Pause';
    ui.welcome.hidden = Boolean(state.file) || ['converting', 'checking'].includes(document.body.dataset.state);
  }

  // ---- Layout: the canvas as large as the window leaves room for, at 4:3 ------------------------
  const main = document.querySelector('main');
  function layout() {
    let width, height;
    if (document.fullscreenElement === ui.stage) {
      width = window.innerWidth;
      height = window.innerHeight;
    } else {
      const style = getComputedStyle(main);
      const gap = parseFloat(style.rowGap) || 0;
      width = main.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      height = window.innerHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      for (const child of main.children)
        if (child !== ui.stage && child.tagName !== 'NOSCRIPT' && getComputedStyle(child).display !== 'none')
          height -= child.offsetHeight + gap;
    }
    const w = Math.floor(Math.max(160, Math.min(width, height * 4 / 3)));
    const h = Math.floor(w * 3 / 4);
    ui.screen.style.width = `${w}px`;
    ui.screen.style.height = `${h}px`;
    ui.stage.style.height = document.fullscreenElement === ui.stage ? '' : `${h}px`;
  }
  new ResizeObserver(layout).observe(main);
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', () => {
    const full = document.fullscreenElement === ui.stage;
    ui.full.textContent = full ? 'Leave full screen' : 'Full screen';
    layout();
  });
  function togglefull() {
    if (document.fullscreenElement)
      document.exitFullscreen().catch(() => {});
    else if (ui.stage.requestFullscreen)
      ui.stage.requestFullscreen().catch(error => say(`Full screen is not allowed here: ${error.message}`, true));
  }

  // ---- The bridge the model calls (web/page.cpp) ---------------------------------------------
  const channel = new MessageChannel();
  let resume = null;
  channel.port1.onmessage = () => { const wake = resume; resume = null; wake(); };
  const page = {
    clock: () => state.clock,
    wait(wake, soon) {
      if (soon) {
        resume = wake;
        channel.port2.postMessage(0);
      } else {
        state.wake = wake;
      }
    },
    sync(time) { state.clock = time; state.last = null; },
    loop: () => ui.loop.checked,
    key: () => state.keys.length ? state.keys.shift() : 0,
    show(rgba, width, height, refresh, time, frame, frames) {
      if (!state.picture || state.picture.width !== width || state.picture.height !== height)
        state.picture = new ImageData(width, height);
      state.picture.data.set(rgba);
      state.about = { refresh, time, frame, frames };
      state.dirty = true;
    },
    check(refresh, crc) { state.sums.push(refresh + ' ' + crc.toString(16).padStart(8, '0')); },
    ended(result, frames, message) {
      const file = state.file;
      const name = file ? file.name : '';
      const seconds = (performance.now() - state.started) / 1000;
      const rate = fast ? ` (${state.sums.length} refreshes in ${seconds.toFixed(2)} s, ` +
                          `${Math.round(state.sums.length / seconds)} a second)` : '';
      const shown = state.about ? state.about.frame : 0;
      const warning = file && file.warning ? ` (warning: ${file.warning})` : '';
      if (result === 0)
        say(`${name}: played ${frames} frames${rate}${warning}`, Boolean(warning));
      else if (result === 1)
        say(state.seekto ? `${name}: going to frame ${state.seekto}` :
            `${name}: stopped at frame ${shown} of ${file ? file.frames : shown}${warning}`, Boolean(warning));
      else
        say(`${name}: ${message || results[result] || 'playback failed'}${warning}`, true);
      document.body.dataset.result = results[result] || String(result);
    },
  };

  function paint(now) {
    context.putImageData(state.picture, 0, 0);
    const about = state.about;
    state.dirty = false;
    ui.screen.dataset.refresh = about.refresh;
    ui.screen.dataset.time = about.time;
    ui.frame.textContent = `frame ${about.frame} / ${about.frames}`;
    if (!state.dragging && Number(ui.seek.value) !== about.frame) {
      ui.seek.value = about.frame;
      ui.seek.setAttribute('aria-valuetext', `frame ${about.frame} of ${about.frames}`);
    }
    if (state.paused && state.running && state.file)
      say(`${state.file.name}: paused at frame ${about.frame} of ${about.frames}`);
    if (!document.body.dataset.firstpicture)
      document.body.dataset.firstpicture = now.toFixed(1);
    state.log.push([now, about.time / 1e6, about.refresh]);
    if (state.log.length > 20000)
      state.log.splice(0, 10000);
  }

  function tick(now) {
    requestAnimationFrame(tick);
    if (state.last !== null) {
      let gap = now - state.last;
      if (gap > stallms)
        gap = state.interval;
      else
        state.interval = gap;
      state.clock += gap * 1e6;
    }
    state.last = now;
    const wake = state.wake;
    if (wake) {
      state.wake = null;
      wake();
    }
    if (state.dirty)
      paint(performance.now());
  }

  // ---- Files ------------------------------------------------------------------------------------

  // A name the model's 79-character file names and the download can both take; the extension kept.
  function basename(name) {
    const dot = name.lastIndexOf('.');
    const stem = (dot > 0 ? name.slice(0, dot) : name).replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 40) || 'animation';
    const extension = dot > 0 ? name.slice(dot).replace(/[^A-Za-z0-9.]/g, '_').slice(0, 8) : '';
    return stem + extension;
  }
  function stemof(base) { return base.replace(/\.[^.]*$/, ''); }
  // What a file is, from its first bytes: 'mva', 'fli', or a picture type the browser decodes.
  function kind(name, bytes) {
    const text = String.fromCharCode(...bytes.slice(0, 12));
    if (text.startsWith('GIF8'))
      return 'image/gif';
    if (text.startsWith('\x89PNG'))
      return 'image/png';
    if (text.startsWith('RIFF') && text.slice(8, 12) === 'WEBP')
      return 'image/webp';
    if (/^(ftyp|moov|mdat|free|wide)$/.test(text.slice(4, 8)))
      return 'video/mp4';
    if (text.startsWith('\x1A\x45\xDF\xA3'))
      return 'video/webm';
    if (bytes.length >= 2 && bytes[0] === 0x4D && bytes[1] === 0x56)
      return 'mva';
    if (bytes.length >= 6 && bytes[5] === 0xAF && (bytes[4] === 0x11 || bytes[4] === 0x12))
      return 'fli';
    return /\.fl[ic]$/i.test(name) ? 'fli' : 'mva';
  }
  function sizetext(bytes) {
    const units = [[2 ** 30, 'GB'], [2 ** 20, 'MB'], [2 ** 10, 'KB']];
    for (const [unit, name] of units)
      if (bytes >= unit)
        return `${(bytes / unit).toFixed(bytes % unit ? 1 : 0)} ${name}`;
    return `${bytes} bytes`;
  }
  const flierrors = {
    1: 'the file cannot be read',
    2: 'not an FLI animation: its header has no AF11h (an FLC, or another kind of file); ' +
       'mva make converts FLCs',
    3: 'the file ends inside the 128-byte FLI header',
  };

  // The worker, one for each file and ended with it, so that what it took goes back. The next one
  // is started at once, to have its model ready when the next file comes.
  let spare = null;
  function nextworker() {
    const worker = spare || new Worker('convert.js');
    spare = new Worker('convert.js');
    return worker;
  }
  function inworker(job, onprogress) {
    return new Promise(resolve => {
      const worker = nextworker();
      const done = result => {
        worker.terminate();
        if (state.worker && state.worker.worker === worker)
          state.worker = null;
        resolve(result);
      };
      state.worker = { worker, resolve: done };
      worker.onmessage = event => {
        if (event.data.progress !== undefined)
          onprogress(event.data.progress);
        else
          done(event.data);
      };
      worker.onerror = event => {
        event.preventDefault();
        done({ ok: false, status: -1, text: `the converter could not run (${event.message || 'convert.js missing?'}): ` +
                                           'serve the page\'s whole folder' });
      };
      worker.postMessage(job);
    });
  }
  function cancelworker() {
    if (state.worker)
      state.worker.resolve({ ok: false, cancelled: true });
  }

  function clearfile() {
    if (state.file)
      try { state.model.FS.unlink(state.file.path); } catch (e) { /* gone already */ }
    state.file = null;
    state.picture = null;
    state.about = null;
    state.dirty = false;
    context.fillStyle = '#000';
    context.fillRect(0, 0, ui.screen.width, ui.screen.height);
    delete ui.screen.dataset.refresh;
    delete ui.screen.dataset.time;
    ui.screen.setAttribute('aria-label', 'The animation: no file yet');
    ui.frame.textContent = 'no file';
    ui.seek.max = 1;
    ui.seek.value = 1;
    ui.seek.removeAttribute('aria-valuetext');
    for (const link of [ui.save, ui.savefli]) {
      if (link.href)
        URL.revokeObjectURL(link.href);
      link.removeAttribute('href');
      link.hidden = true;
    }
    ui.progress.hidden = true;
    document.title = 'MVA player';
    delete document.body.dataset.result;
  }

  async function stopplayback() {
    while (state.running) {
      state.keys.push(quit);
      await state.running;
    }
  }

  // Starts playing the file from frame from (paused there when paused); state.running settles
  // when playback is over. Callers have stopped the playback before: one at a time in the model.
  function play(file, from = 1, paused = false) {
    Object.assign(state, { file, paused, keys: [], clock: 0, last: null, sums: [], wake: null,
                           started: performance.now(), seekto: 0 });
    ui.checksums.hidden = true;
    setstate('playing');
    delete document.body.dataset.result;
    const warning = file.warning ? ` (warning: ${file.warning})` : '';
    const made = file.made && from <= 1 ? ` (made as mva make makes it: ${file.made})` : '';
    say(from > 1 ? `${file.name}: going to frame ${from}${warning}` : `${file.name}: playing${warning}${made}`,
        Boolean(file.warning));
    const playing = async () => {
      try {
        await state.model.ccall('webplay', 'number', ['string', 'number', 'number', 'number', 'number'],
                                [file.path, state.speed, fast ? 1 : 0, from, paused ? 1 : 0], { async: true });
        if (fast) {
          ui.checksums.textContent = state.sums.join('\n');
          ui.checksums.hidden = false;
        }
        if (state.dirty)
          paint(performance.now());
        setstate('ended');
      } catch (error) {
        fail(`${file.name}: the model stopped: ${error.message || error}. Reload the page to go on.`);
      }
      state.running = null;
      state.paused = false;
      controls();
    };
    state.running = playing();
    controls();
  }

  // A file asked for (a File, or a Blob of one fetched): the last one asked for is the one that
  // plays; one asked for before it is dropped wherever it has got to. The worker reads it.
  async function open(name, source) {
    const mine = ++state.generation;
    const current = () => mine === state.generation;
    cancelworker();
    await stopplayback();
    if (!current() || !state.model)
      return;
    clearfile();
    controls();
    if (source.size > largest) {
      fail(`${name} is ${sizetext(source.size)}: the page takes files up to ${sizetext(largest)}`);
      return;
    }
    if (source.size === 0) {
      fail(`${name} is empty: not an MVA or FLI file`);
      return;
    }
    let head;
    try {
      head = new Uint8Array(await source.slice(0, 12).arrayBuffer());
    } catch (error) {
      if (current())
        fail(`${name} cannot be read: ${error.message || error}`);
      return;
    }
    if (!current())
      return;
    let what = kind(name, head), type = '';
    if (what.startsWith('image/')) {
      if (typeof ImageDecoder === 'undefined') {
        fail(`${name}: this browser has no ImageDecoder to decode it with; mva make makes an MVA of it`);
        return;
      }
      [what, type] = ['picture', what];
    } else if (what.startsWith('video/')) {
      if (typeof VideoDecoder === 'undefined') {
        fail(`${name}: this browser has no VideoDecoder to decode it with; mva make makes an MVA of it`);
        return;
      }
      [what, type] = ['video', what];
    }
    const base = basename(name);
    setstate(what === 'mva' ? 'checking' : 'converting');
    say(what === 'mva' ? `${name}: checking` : what === 'fli' ? `${name}: converting` : `${name}: making an MVA of it as mva make does`);
    ui.progress.value = 0;
    ui.progress.hidden = what === 'mva';
    controls();
    const result = await inworker({ kind: what, name, base, file: source, timing: ui.flitiming.value, type },
                                  done => { if (current()) ui.progress.value = done; });
    if (!current() || result.cancelled)
      return;
    ui.progress.hidden = true;
    if (!result.ok) {
      if (what === 'picture' || what === 'video') {
        fail(`${name}: no MVA could be made of it: ${result.text}`);
        return;
      }
      if (what !== 'fli' || result.status < 0) {
        fail(`${name}: ${result.text}`);
        return;
      }
      const code = /returned error code (\d+)/.exec(result.text);
      const why = result.status === 2 && code && flierrors[code[1]] ? ` (${flierrors[code[1]]})` : '';
      fail(`${name} could not be converted: buildmva says: ${result.text}${why}`);
      return;
    }
    let warning = '';
    if (what === 'mva') {
      if (result.check.startsWith('refused ')) {
        fail(`${name}: ${result.check.slice(8)}`);
        return;
      }
      if (result.check.startsWith('damaged '))
        warning = result.check.slice(8);
    }
    const mva = new Uint8Array(result.bytes);
    const path = `/page/${stemof(base)}.MVA`;
    state.model.FS.writeFile(path, mva, { canOwn: true });
    const frames = mva.length >= 14 ? mva[12] | mva[13] << 8 : 0;
    if (result.blob) {
      ui.save.href = URL.createObjectURL(result.blob);
      ui.save.download = `${stemof(base)}.MVA`;
      ui.save.textContent = `Save ${stemof(base)}.MVA (${sizetext(mva.length)}, speed ${result.speed})`;
      ui.save.hidden = false;
    }
    if (result.fli) {
      ui.savefli.href = URL.createObjectURL(result.fli);
      ui.savefli.download = `${stemof(base)}.fli`;
      ui.savefli.textContent = `Save ${stemof(base)}.fli (for BUILDMVA on DOS: -s${result.speed})`;
      ui.savefli.hidden = false;
    }
    ui.seek.max = Math.max(1, frames);
    ui.screen.setAttribute('aria-label', `The animation ${name}`);
    document.title = `${name} - MVA player`;
    // The playback's start in a task of its own.
    await new Promise(resolve => setTimeout(resolve, 0));
    if (current())
      play({ path, name, frames, warning, made: result.made || '' });
    else if (!state.file || state.file.path !== path)
      try { state.model.FS.unlink(path); } catch (e) { /* gone already */ }
  }

  async function openfile(file) {
    if (!file) {
      fail('Drop an .MVA or .FLI file, an animated GIF, PNG or WebP, or an MP4 or WebM video');
      return;
    }
    await open(file.name, file);
  }

  async function openurl(url) {
    const target = new URL(url, location.href);
    const name = decodeURIComponent(target.pathname.split('/').pop()) || 'animation';
    const elsewhere = target.origin !== location.origin;
    let response;
    try {
      response = await fetch(target);
    } catch (error) {
      fail(elsewhere ? `${url} cannot be fetched: it is on another site (${target.host}), which does not let ` +
                       'other pages read its files. Download it and drop it on the page instead.'
                     : `${url} cannot be loaded: the server did not answer (${error.message || error}). Is it still running?`);
      return;
    }
    if (!response.ok) {
      fail(response.status === 404 ? `${url} cannot be loaded: the server has no such file (404). Check the address.`
                                   : `${url} cannot be loaded: ${response.status} ${response.statusText}`);
      return;
    }
    const length = Number(response.headers.get('Content-Length'));
    if (length > largest) {
      fail(`${name} is ${sizetext(length)}: the page takes files up to ${sizetext(largest)}`);
      return;
    }
    try {
      await open(name, await response.blob());
    } catch (error) {
      fail(`${url} cannot be loaded: ${error.message || error}`);
    }
  }

  // ---- Seeking, speed, loop ---------------------------------------------------------------------

  // Plays from frame (keeping a pause): a new playback, run unseen up to there. Seeks asked for
  // while one is under way come down to the last one.
  async function seek(frame) {
    if (!state.file || !state.model)
      return;
    const wasseeking = state.seekto !== 0;
    state.seekto = Math.max(1, Math.min(frame, state.file.frames || 1));
    if (wasseeking)
      return;
    const paused = state.running !== null && state.paused;
    const mine = state.generation;
    await stopplayback();
    if (mine !== state.generation || !state.file)
      return;
    const to = state.seekto;
    play(state.file, to, paused);
  }

  function speeds() {
    const list = [2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 18, 21, 29, 36, 71];
    if (state.speed && !list.includes(state.speed))
      list.push(state.speed);
    list.sort((a, b) => a - b);
    for (const speed of list) {
      const option = document.createElement('option');
      option.value = speed;
      const rate = refreshhz / Math.max(1, speed - 1);
      option.textContent = `${speed}: ${rate.toFixed(rate < 10 ? 1 : 0)} a second`;
      ui.speed.append(option);
    }
    ui.speed.value = String(state.speed);
  }
  function setspeed(speed) {
    state.speed = speed;
    if (state.file && state.running)
      seek(state.about ? state.about.frame : 1);
  }
  function setloop(on) {
    ui.loop.checked = on;
    if (state.file)
      say(`${state.file.name}: ${on ? 'loops' : 'plays once'}`);
  }

  // ---- Keys, buttons, drops ---------------------------------------------------------------------

  function press(word) {
    if (!state.running) {
      if (pausekeys.includes(word) && state.file)
        (async () => { await stopplayback(); if (state.file && !state.running) play(state.file); })();
      return;
    }
    state.keys.push(word);
    if (pausekeys.includes(word)) {
      state.paused = !state.paused;
      if (!state.paused)
        say(`${state.file.name}: playing`);
    } else if (stepkeys.includes(word)) {
      state.paused = true;
    }
    controls();
  }

  // Keys work whatever has focus, but where text is typed; the seek bar and the lists keep their
  // arrows.
  function typing(target) {
    if (!target || !target.tagName)
      return false;
    if (target.isContentEditable || target.tagName === 'TEXTAREA')
      return true;
    return target.tagName === 'INPUT' && !['checkbox', 'range', 'file', 'button'].includes(target.type);
  }
  document.addEventListener('keydown', event => {
    if (event.ctrlKey || event.altKey || event.metaKey || typing(event.target))
      return;
    const target = event.target;
    if (event.key.startsWith('Arrow') && (target.type === 'range' || target.tagName === 'SELECT'))
      return;
    if (event.key === 'f' || event.key === 'F') {
      event.preventDefault();
      if (!event.repeat)
        togglefull();
      return;
    }
    if (event.key === 'l' || event.key === 'L') {
      event.preventDefault();
      if (!event.repeat)
        setloop(!ui.loop.checked);
      return;
    }
    const word = keywords[event.key];
    if (word === undefined || (event.key === 'Escape' && document.fullscreenElement))
      return;
    event.preventDefault();
    // A held key repeats only the step; a repeated Space would pause and resume by turns.
    if (event.repeat && !stepkeys.includes(word))
      return;
    press(word);
  });
  ui.play.addEventListener('click', () => press(space));
  ui.step.addEventListener('click', () => press(step));
  ui.stop.addEventListener('click', () => press(quit));
  ui.full.addEventListener('click', togglefull);
  ui.screen.addEventListener('dblclick', togglefull);
  ui.loop.addEventListener('change', () => setloop(ui.loop.checked));
  ui.speed.addEventListener('change', () => setspeed(Number(ui.speed.value)));
  ui.seek.addEventListener('pointerdown', () => { state.dragging = true; });
  ui.seek.addEventListener('input', () => {
    ui.frame.textContent = `frame ${ui.seek.value} / ${state.file ? state.file.frames : 0}`;
  });
  ui.seek.addEventListener('change', () => {
    state.dragging = false;
    seek(Number(ui.seek.value));
  });
  for (const button of [ui.open, ui.openbar])
    button.addEventListener('click', () => ui.picker.click());
  ui.picker.addEventListener('change', () => {
    const file = ui.picker.files[0];
    ui.picker.value = '';
    openfile(file);
  });
  for (const name of ['dragenter', 'dragover'])
    document.addEventListener(name, event => { event.preventDefault(); document.body.classList.add('over'); });
  document.addEventListener('dragleave', event => {
    if (!event.relatedTarget)
      document.body.classList.remove('over');
  });
  document.addEventListener('drop', event => {
    event.preventDefault();
    document.body.classList.remove('over');
    const files = event.dataTransfer && event.dataTransfer.files;
    openfile(files && files[0]);
  });
  window.addEventListener('error', event => fail(`The page failed: ${event.message}`));

  // ---- Start ------------------------------------------------------------------------------------

  layout();
  const speed = query.get('speed');
  if (speed !== null) {
    if (!/^\d+$/.test(speed) || +speed > 32767) {
      fail(`speed=${speed}: give a whole number of refreshes a frame, from 1 to 32767 (0: the file's own)`);
      return;
    }
    state.speed = +speed;
  }
  speeds();
  ui.loop.checked = query.has('loop');
  if (query.get('fli') === 'buildmva')
    ui.flitiming.value = 'buildmva';
  window.mvapage = state;   // for tests: the paint log, the clock
  if (location.protocol === 'file:') {
    fail('The page was opened as a file, and browsers do not let such a page load its WebAssembly. ' +
         'Serve its folder and open it from there: mva web (or scripts/web.sh --serve) prints the address.');
    return;
  }
  if (typeof mvamodule !== 'function') {
    fail('mva.js did not load: serve the page\'s whole folder (index.html, page.js, convert.js, mva.js, mva.wasm)');
    return;
  }
  requestAnimationFrame(tick);
  spare = new Worker('convert.js');   // its model compiles while the page's own does
  let started = false;
  const nowasm = 'mva.wasm cannot be loaded: serve the page\'s whole folder (index.html, page.js, convert.js, ' +
                 'mva.js, mva.wasm), as scripts/web.sh builds it';
  mvamodule({
    page,
    print: line => console.log(line),
    printErr: line => console.warn(line),
    onAbort: what => fail(started ? `The model stopped: ${what}. Reload the page to go on.` : nowasm),
  }).then(model => {
    started = true;
    state.model = model;
    model.FS.mkdir('/page');
    setstate('ready');
    say('Drop an .MVA or .FLI file, an animated GIF, PNG or WebP, or an MP4 or WebM video on the page, or open one');
    controls();
    if (query.get('file'))
      openurl(query.get('file'));
  }, () => fail(nowasm));
})();
