// web/demux.js: the video track of an MP4 (ISO base media: MP4, M4V, MOV) or WebM (Matroska) file
// for the browser's VideoDecoder, loaded by the worker (convert.js). Each sample comes with the
// time FFmpeg's demuxers give it, in the stream's time base, so that mva make's timing sees the
// same numbers in the page: MP4 times in the track's timescale shifted by its edit list, each
// sample lasting its stts delta; WebM times in TimestampScale ticks, each block lasting its
// BlockDuration or the track's DefaultDuration in those ticks.
// demuxvideo(bytes) returns { container, codec (a WebCodecs codec string, or '' with codecname),
// codecname, description, width, height, sar (the pixels' shape [num, den], [0, 0]: unsaid), rgb
// (its planes are green, blue and red, not YUV: the matrix said is the identity),
// timebase: [num, den], samples: [{ offset, size, key, pts, duration, hidden (decoded, not
// shown) }] in decode order }, or throws an Error whose message says what is wrong.
'use strict';

const demuxer = (() => {
  function fail(text) { throw new Error(text); }
  const hex2 = n => n.toString(16).toUpperCase().padStart(2, '0');
  const dec2 = n => String(n).padStart(2, '0');

  // ---- Codec strings from the decoder's own configuration records ----------------------------
  function avccodec(avcc) {
    if (!avcc || avcc.length < 4)
      fail('its H.264 track has no configuration record (avcC)');
    return `avc1.${hex2(avcc[1])}${hex2(avcc[2])}${hex2(avcc[3])}`;
  }
  function vpccodec(vpcc) {
    // A full box: version and flags, then profile, level, bit depth in the top four bits.
    if (!vpcc || vpcc.length < 7)
      fail('its VP9 track has no configuration record (vpcC)');
    return `vp09.${dec2(vpcc[4])}.${dec2(vpcc[5])}.${dec2(vpcc[6] >> 4)}`;
  }
  function av1codec(av1c) {
    if (!av1c || av1c.length < 4)
      fail('its AV1 track has no configuration record (av1C)');
    const profile = av1c[1] >> 5, level = av1c[1] & 31, tier = av1c[2] >> 7 ? 'H' : 'M';
    const depth = av1c[2] & 0x40 ? (profile === 2 && av1c[2] & 0x20 ? 12 : 10) : 8;
    return `av01.${profile}.${dec2(level)}${tier}.${dec2(depth)}`;
  }
  // A VP9 track of a WebM file says nothing of its profile: the first frame's header does.
  function vp9codec(frame) {
    const profile = frame && frame.length ? ((frame[0] >> 5) & 1) | ((frame[0] >> 3) & 2) : 0;
    return `vp09.${dec2(profile)}.10.${profile >= 2 ? '10' : '08'}`;
  }

  // ---- ISO base media (MP4) ---------------------------------------------------------------------
  function mp4(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const u32 = at => view.getUint32(at);
    const u64 = at => u32(at) * 2 ** 32 + u32(at + 4);
    // The boxes between from and to: [type, start of the content, end].
    function boxes(from, to) {
      const list = [];
      for (let at = from; at + 8 <= to;) {
        let size = u32(at), head = 8;
        const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
        if (size === 1) {
          if (at + 16 > to)
            fail(`its ${type} box is cut short`);
          size = u64(at + 8);
          head = 16;
        } else if (size === 0) {
          size = to - at;
        }
        if (size < head || at + size > to)
          fail(`its ${type} box at byte ${at} runs past the end of the file: the file is cut short or damaged`);
        list.push([type, at + head, at + size]);
        at += size;
      }
      return list;
    }
    const find = (list, type) => list.find(box => box[0] === type);
    const inside = box => boxes(box[1], box[2]);
    function need(list, type, where) {
      const box = find(list, type);
      if (!box)
        fail(`its ${where} has no ${type} box`);
      return box;
    }
    const moov = find(boxes(0, bytes.length), 'moov');
    if (!moov)
      fail('it has no moov box (the index of its samples): the file is cut short, or a fragmented MP4, ' +
           'which the page does not read');
    if (find(inside(moov), 'mvex'))
      fail('it is a fragmented MP4 (its samples indexed fragment by fragment), which the page does not read');
    const track = inside(moov).filter(box => box[0] === 'trak').map(inside).find(trak => {
      const mdia = find(trak, 'mdia'), hdlr = mdia && find(inside(mdia), 'hdlr');
      return hdlr && String.fromCharCode(...bytes.subarray(hdlr[1] + 8, hdlr[1] + 12)) === 'vide';
    });
    if (!track)
      fail('it has no video track');
    const mdia = inside(need(track, 'mdia', 'video track'));
    const mdhd = need(mdia, 'mdhd', 'video track');
    const timescale = bytes[mdhd[1]] === 1 ? u32(mdhd[1] + 20) : u32(mdhd[1] + 12);
    if (!timescale)
      fail('its video track has no timescale');
    const stbl = inside(need(inside(need(mdia, 'minf', 'video track')), 'stbl', 'video track'));
    const table = type => { const box = need(stbl, type, 'sample table'); return [box[1] + 8, u32(box[1] + 4)]; };

    // The sample description: the codec, its record, the size and the pixels' shape.
    const stsd = need(stbl, 'stsd', 'sample table');
    const entry = boxes(stsd[1] + 8, stsd[2])[0];
    if (!entry)
      fail('its video track describes no sample');
    const [format, start, end] = entry;
    const width = view.getUint16(start + 24), height = view.getUint16(start + 26);
    const children = boxes(start + 78, end);
    const record = type => { const box = find(children, type); return box && bytes.subarray(box[1], box[2]); };
    let codec = '', description, rgb = false;
    if (format === 'avc1' || format === 'avc3') {
      description = record('avcC');
      codec = avccodec(description);
    } else if (format === 'vp09') {
      const vpcc = record('vpcC');
      codec = vpccodec(vpcc);
      rgb = vpcc.length >= 10 && vpcc[9] === 0;
    } else if (format === 'av01') {
      description = record('av1C');
      codec = av1codec(description);
    }
    const names = { hvc1: 'HEVC', hev1: 'HEVC', mp4v: 'MPEG-4 Part 2', jpeg: 'Motion JPEG', mjpa: 'Motion JPEG' };
    const pasp = record('pasp');
    const spacing = pasp && pasp.length >= 8 ? new DataView(pasp.buffer, pasp.byteOffset, 8) : null;
    const sar = spacing ? [spacing.getUint32(0), spacing.getUint32(4)] : [0, 0];

    // Decode times from stts, presentation offsets from ctts, sizes, chunks and key frames.
    const [stts, sttscount] = table('stts');
    const deltas = [];
    for (let i = 0; i < sttscount; i++)
      for (let n = u32(stts + 8 * i), d = u32(stts + 8 * i + 4); n > 0; n--)
        deltas.push(d);
    const stszbox = need(stbl, 'stsz', 'sample table');
    const fixed = u32(stszbox[1] + 4), count = u32(stszbox[1] + 8);
    const size = i => fixed || u32(stszbox[1] + 12 + 4 * i);
    if (!fixed && stszbox[1] + 12 + 4 * count > stszbox[2])
      fail('its sample sizes are cut short');
    const chunks = [];
    const stco = find(stbl, 'stco'), co64 = find(stbl, 'co64');
    if (!stco && !co64)
      fail('its sample table has no chunk offsets (stco)');
    const [chunkat, chunkcount] = stco ? table('stco') : table('co64');
    for (let i = 0; i < chunkcount; i++)
      chunks.push(stco ? u32(chunkat + 4 * i) : u64(chunkat + 8 * i));
    const [stsc, stsccount] = table('stsc');
    const offsets = [];
    for (let e = 0; e < stsccount && offsets.length < count; e++) {
      const first = u32(stsc + 12 * e) - 1, per = u32(stsc + 12 * e + 4);
      const last = e + 1 < stsccount ? u32(stsc + 12 * (e + 1)) - 1 : chunks.length;
      for (let c = first; c < last && offsets.length < count; c++)
        for (let s = 0, at = chunks[c]; s < per && offsets.length < count; s++) {
          offsets.push(at);
          at += size(offsets.length - 1);
        }
    }
    const ctts = find(stbl, 'ctts');
    const shifts = [];
    if (ctts) {
      const signed = bytes[ctts[1]] === 1;
      for (let i = 0, n = u32(ctts[1] + 4); i < n; i++)
        for (let k = u32(ctts[1] + 8 + 8 * i); k > 0; k--)
          shifts.push(signed ? view.getInt32(ctts[1] + 12 + 8 * i) : u32(ctts[1] + 12 + 8 * i));
    }
    const stss = find(stbl, 'stss');
    const keys = stss ? new Set() : null;
    if (stss)
      for (let i = 0, n = u32(stss[1] + 4); i < n; i++)
        keys.add(u32(stss[1] + 8 + 4 * i) - 1);
    // The edit list's first media time is where presentation starts: earlier samples are decoded
    // but not shown. Empty edits before it (in the movie's timescale) put it later, as FFmpeg
    // puts it: the times then count from them.
    const mvhd = find(inside(moov), 'mvhd');
    const moviescale = mvhd ? (bytes[mvhd[1]] === 1 ? u32(mvhd[1] + 20) : u32(mvhd[1] + 12)) : 0;
    let editstart = 0, empty = 0;
    const edts = find(track, 'edts'), elst = edts && find(inside(edts), 'elst');
    if (elst) {
      const v1 = bytes[elst[1]] === 1;
      for (let i = 0, n = u32(elst[1] + 4), at = elst[1] + 8; i < n; i++, at += v1 ? 20 : 12) {
        const media = v1 ? view.getInt32(at + 8) * 2 ** 32 + u32(at + 12) : view.getInt32(at + 4);
        if (media >= 0) {
          editstart = media;
          break;
        }
        if (moviescale)
          empty += Math.round((v1 ? u64(at) : u32(at)) * timescale / moviescale);
      }
    }
    if (offsets.length < count || deltas.length < count)
      fail('its sample table is cut short');
    const samples = [];
    for (let i = 0, dts = 0; i < count; dts += deltas[i], i++) {
      const s = { offset: offsets[i], size: size(i), key: keys ? keys.has(i) : true,
                  pts: dts + (shifts[i] || 0) - editstart + empty, duration: deltas[i],
                  hidden: dts + (shifts[i] || 0) < editstart };
      if (s.offset + s.size > bytes.length)
        fail(`its sample ${i + 1} lies past the end of the file: the file is cut short`);
      samples.push(s);
    }
    return { container: 'MP4', codec, codecname: names[format] || format, description, width, height, sar, rgb,
             timebase: [1, timescale], samples };
  }

  // ---- Matroska (WebM) --------------------------------------------------------------------------
  function matroska(bytes) {
    // An EBML variable-length number at at: [value, length]; value -1 is "unknown size".
    function vint(at, keepmarker) {
      const first = bytes[at];
      if (first === undefined || first === 0)
        fail(`it has a damaged element at byte ${at}`);
      let length = 1;
      while (!(first & (0x80 >> (length - 1))))
        length++;
      let value = keepmarker ? first : first & (0xFF >> length), allones = value === (0xFF >> length);
      for (let i = 1; i < length; i++) {
        if (at + i >= bytes.length)
          fail('it is cut short inside an element');
        value = value * 256 + bytes[at + i];
        allones = allones && bytes[at + i] === 0xFF;
      }
      return [allones && !keepmarker ? -1 : value, length];
    }
    const uint = (from, to) => { let v = 0; for (let i = from; i < to; i++) v = v * 256 + bytes[i]; return v; };
    // The elements between from and to: [id, start of the content, end]. An element of unknown
    // size (a live recording's segment or cluster) runs to the next one of its level or the end.
    const level1 = new Set([0x1F43B675, 0x1654AE6B, 0x1549A966, 0x1C53BB6B, 0x1254C367, 0x114D9B74, 0x1941A469,
                            0x1043A770]);
    function elements(from, to) {
      const list = [];
      for (let at = from; at < to;) {
        const [id, idlength] = vint(at, true);
        const [size, sizelength] = vint(at + idlength);
        const start = at + idlength + sizelength;
        let end = size < 0 ? to : start + size;
        if (size < 0 && id === 0x1F43B675)
          for (let p = start; p < to;) {
            const [inner, il] = vint(p, true);
            if (level1.has(inner) || inner === 0x1A45DFA3) {
              end = p;
              break;
            }
            const [s, sl] = vint(p + il);
            if (s < 0)
              fail(`it has an element of unknown size at byte ${p}`);
            p += il + sl + s;
          }
        if (end > to)
          fail(`its element at byte ${at} runs past the end of the file: the file is cut short or damaged`);
        list.push([id, start, end]);
        at = end;
      }
      return list;
    }
    const find = (list, id) => list.find(e => e[0] === id);
    const top = elements(0, bytes.length);
    const segment = find(top, 0x18538067);
    if (!segment)
      fail('it has no Matroska segment');
    const parts = elements(segment[1], segment[2]);
    const info = find(parts, 0x1549A966);
    const scale = info && find(elements(info[1], info[2]), 0x2AD7B1);
    const timescale = scale ? uint(scale[1], scale[2]) : 1000000;
    const tracks = find(parts, 0x1654AE6B);
    if (!tracks)
      fail('it has no track list');
    const video = elements(tracks[1], tracks[2]).filter(e => e[0] === 0xAE).map(e => elements(e[1], e[2]))
      .find(t => { const type = find(t, 0x83); return type && uint(type[1], type[2]) === 1; });
    if (!video)
      fail('it has no video track');
    const field = (list, id, otherwise) => { const e = find(list, id); return e ? uint(e[1], e[2]) : otherwise; };
    const number = field(video, 0xD7, 0);
    const idbox = find(video, 0x86);
    const codecid = idbox ? String.fromCharCode(...bytes.subarray(idbox[1], idbox[2])).replace(/\0+$/, '') : '';
    const privatebox = find(video, 0x63A2);
    const codecprivate = privatebox ? bytes.subarray(privatebox[1], privatebox[2]) : undefined;
    const defaultduration = field(video, 0x23E383, 0);
    if (find(video, 0x6D80))
      fail('its video track is compressed inside the container (ContentEncoding), which the page does not read');
    const picture = find(video, 0xE0), sizes = picture ? elements(picture[1], picture[2]) : [];
    const width = field(sizes, 0xB0, 0), height = field(sizes, 0xBA, 0);
    const displayunit = field(sizes, 0x54B2, 0);
    const displaywidth = displayunit ? width : field(sizes, 0x54B0, width);
    const displayheight = displayunit ? height : field(sizes, 0x54BA, height);
    const sar = displaywidth * height !== displayheight * width ? [displaywidth * height, displayheight * width] : [0, 0];
    const colour = find(sizes, 0x55B0);
    const rgb = Boolean(colour) && field(elements(colour[1], colour[2]), 0x55B1, 2) === 0;

    // The blocks of the video track, cluster by cluster.
    const samples = [];
    const block = (start, end, key, duration, clustertime) => {
      const [track, tl] = vint(start);
      if (track !== number)
        return;
      if (bytes[start + tl + 2] & 0x06)
        fail('its video blocks are laced, which the page does not read');
      const relative = (bytes[start + tl] << 24 >> 16) | bytes[start + tl + 1];
      samples.push({ offset: start + tl + 3, size: end - start - tl - 3, key,
                     pts: clustertime + relative, duration });
    };
    for (const cluster of parts.filter(e => e[0] === 0x1F43B675)) {
      const inner = elements(cluster[1], cluster[2]);
      const time = field(inner, 0xE7, 0);
      for (const [id, start, end] of inner) {
        if (id === 0xA3) {
          block(start, end, Boolean(bytes[start + vint(start)[1] + 2] & 0x80), Math.floor(defaultduration / timescale),
                time);
        } else if (id === 0xA0) {
          const group = elements(start, end), b = find(group, 0xA1);
          if (b)
            block(b[1], b[2], !find(group, 0xFB), field(group, 0x9B, 0) || Math.floor(defaultduration / timescale),
                  time);
        }
      }
    }
    const first = samples.length ? bytes.subarray(samples[0].offset, samples[0].offset + samples[0].size) : null;
    const codecs = {
      V_VP8: () => 'vp8',
      V_VP9: () => vp9codec(first),
      V_AV1: () => av1codec(codecprivate),
      'V_MPEG4/ISO/AVC': () => avccodec(codecprivate),
    };
    const description = codecid === 'V_AV1' || codecid === 'V_MPEG4/ISO/AVC' ? codecprivate : undefined;
    // Ticks of TimestampScale nanoseconds: FFmpeg's time base, reduced.
    const gcd = (a, b) => (b ? gcd(b, a % b) : a);
    const g = gcd(timescale, 1e9);
    return { container: 'WebM', codec: codecs[codecid] ? codecs[codecid]() : '', codecname: codecid || 'no codec',
             description, width, height, sar, rgb, timebase: [timescale / g, 1e9 / g], samples };
  }

  function demuxvideo(bytes) {
    if (bytes.length >= 8 && String.fromCharCode(...bytes.subarray(4, 8)).match(/^(ftyp|moov|mdat|free|wide|skip)$/))
      return mp4(bytes);
    if (bytes.length >= 4 && bytes[0] === 0x1A && bytes[1] === 0x45 && bytes[2] === 0xDF && bytes[3] === 0xA3)
      return matroska(bytes);
    fail('it is neither an MP4 nor a WebM file');
  }
  return { demuxvideo };
})();
if (typeof module !== 'undefined')
  module.exports = demuxer;
