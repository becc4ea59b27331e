// web/demux.js: the video track of an MP4 (ISO base media: MP4, M4V, MOV) or WebM (Matroska) file
// for the browser's VideoDecoder, loaded by the worker (convert.js). Each sample comes with the
// time FFmpeg's demuxers give it, in the stream's time base, so that mva make's timing sees the
// same numbers in the page: MP4 times in the track's timescale shifted by its edit list, each
// sample lasting its stts delta; WebM times in TimestampScale ticks, each block lasting its
// BlockDuration or the track's DefaultDuration in those ticks.
// demuxvideo(bytes) returns { container, codec (a WebCodecs codec string, or '' with codecname),
// codecname, description, width, height, sar (the pixels' shape [num, den], [0, 0]: unsaid), rgb
// (its planes are green, blue and red, not YUV: the matrix said is the identity), matrix (the
// matrix the container says, as ISO/IEC 23091-2 numbers it: 1 BT.709, 6 BT.601, 2 unsaid),
// fullrange (the container says full range),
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
  // Reads the boxes of bytes: each [type, start of the content, end], and the numbers in them,
  // every read held to the box it is in.
  function mp4reader(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const r = {
      bytes,
      u32: at => view.getUint32(at),
      i32: at => view.getInt32(at),
      u16: at => view.getUint16(at),
      u64: at => r.u32(at) * 2 ** 32 + r.u32(at + 4),
      boxes(from, to) {
        const list = [];
        for (let at = from; at + 8 <= to;) {
          let size = r.u32(at), head = 8;
          const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
          if (size === 1 && at + 16 <= to) {
            size = r.u64(at + 8);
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
      },
      find: (list, type) => list.find(box => box[0] === type),
      inside: box => r.boxes(box[1], box[2]),
      need(list, type, where) {
        const box = r.find(list, type);
        if (!box)
          fail(`its ${where} has no ${type} box`);
        return box;
      },
      // A full box's table: where its entries start and how many there are, each of size bytes
      // after skip bytes of the box's own; all of them inside the box.
      table(list, type, size, skip = 0) {
        const box = r.need(list, type, 'sample table');
        if (box[1] + 8 + skip > box[2])
          fail(`its ${type} box is cut short`);
        const count = r.u32(box[1] + 4 + skip);
        if (box[1] + 8 + skip + count * size > box[2])
          fail(`its ${type} box says ${count} entries but holds fewer: the file is damaged`);
        return [box[1] + 8 + skip, count];
      },
    };
    return r;
  }

  // The first video track of the movie and its timescale.
  function mp4track(r, moov) {
    const track = r.inside(moov).filter(box => box[0] === 'trak').map(r.inside).find(trak => {
      const mdia = r.find(trak, 'mdia'), hdlr = mdia && r.find(r.inside(mdia), 'hdlr');
      return hdlr && hdlr[1] + 12 <= hdlr[2] && String.fromCharCode(...r.bytes.subarray(hdlr[1] + 8, hdlr[1] + 12)) === 'vide';
    });
    if (!track)
      fail('it has no video track');
    const mdia = r.inside(r.need(track, 'mdia', 'video track'));
    const mdhd = r.need(mdia, 'mdhd', 'video track');
    const timescale = mdhd[1] + 24 > mdhd[2] ? 0 : r.bytes[mdhd[1]] === 1 ? r.u32(mdhd[1] + 20) : r.u32(mdhd[1] + 12);
    if (!timescale)
      fail('its video track has no timescale');
    const stbl = r.inside(r.need(r.inside(r.need(mdia, 'minf', 'video track')), 'stbl', 'video track'));
    return { track, timescale, stbl };
  }

  // The sample description: the codec, its record, the size, the pixels' shape and colours.
  function mp4description(r, stbl) {
    const stsd = r.need(stbl, 'stsd', 'sample table');
    const entry = r.boxes(stsd[1] + 8, stsd[2])[0];
    if (!entry || entry[1] + 78 > entry[2])
      fail('its video track describes no sample');
    const [format, start, end] = entry;
    const children = r.boxes(start + 78, end);
    const record = type => { const box = r.find(children, type); return box && r.bytes.subarray(box[1], box[2]); };
    const got = { codec: '', description: undefined, rgb: false, matrix: 2, fullrange: false,
                  width: r.u16(start + 24), height: r.u16(start + 26) };
    // MP4's nclx says the range too; QuickTime's nclc the matrix alone.
    const colr = record('colr'), kind = colr && colr.length >= 10 ? String.fromCharCode(...colr.subarray(0, 4)) : '';
    if (kind === 'nclx' || kind === 'nclc')
      got.matrix = colr[8] << 8 | colr[9];
    if (kind === 'nclx' && colr.length >= 11)
      got.fullrange = (colr[10] & 0x80) !== 0;
    if (format === 'avc1' || format === 'avc3') {
      got.description = record('avcC');
      got.codec = avccodec(got.description);
    } else if (format === 'vp09') {
      const vpcc = record('vpcC');
      got.codec = vpccodec(vpcc);
      got.rgb = vpcc.length >= 10 && vpcc[9] === 0;
      if (vpcc.length >= 10) {
        got.matrix = vpcc[9];
        got.fullrange = (vpcc[6] & 1) !== 0;
      }
    } else if (format === 'av01') {
      got.description = record('av1C');
      got.codec = av1codec(got.description);
    }
    const names = { hvc1: 'HEVC', hev1: 'HEVC', mp4v: 'MPEG-4 Part 2', jpeg: 'Motion JPEG', mjpa: 'Motion JPEG' };
    got.codecname = names[format] || format;
    const pasp = record('pasp');
    const spacing = pasp && pasp.length >= 8 ? new DataView(pasp.buffer, pasp.byteOffset, 8) : null;
    got.sar = spacing ? [spacing.getUint32(0), spacing.getUint32(4)] : [0, 0];
    return got;
  }

  // Where presentation starts, in the track's timescale: the edit list's first media time
  // (earlier samples are decoded but not shown), and the empty edits before it (in the movie's
  // timescale), which put it later, as FFmpeg puts it: the times then count from them.
  function mp4edits(r, moov, track, timescale) {
    const mvhd = r.find(r.inside(moov), 'mvhd');
    const moviescale = mvhd && mvhd[1] + 24 <= mvhd[2] ? (r.bytes[mvhd[1]] === 1 ? r.u32(mvhd[1] + 20) : r.u32(mvhd[1] + 12)) : 0;
    const edts = r.find(track, 'edts'), elst = edts && r.find(r.inside(edts), 'elst');
    const edits = { start: 0, empty: 0 };
    if (!elst || elst[1] + 8 > elst[2])
      return edits;
    const v1 = r.bytes[elst[1]] === 1, size = v1 ? 20 : 12;
    for (let i = 0, n = r.u32(elst[1] + 4), at = elst[1] + 8; i < n && at + size <= elst[2]; i++, at += size) {
      const media = v1 ? r.i32(at + 8) * 2 ** 32 + r.u32(at + 12) : r.i32(at + 4);
      if (media >= 0) {
        edits.start = media;
        break;
      }
      if (moviescale)
        edits.empty += Math.round((v1 ? r.u64(at) : r.u32(at)) * timescale / moviescale);
    }
    return edits;
  }

  // Each sample's place in the file (stsz, stsc, stco or co64), its decode time (stts) and
  // presentation offset (ctts), and whether it is a key frame (stss).
  function mp4samples(r, stbl, edits) {
    const stsz = r.need(stbl, 'stsz', 'sample table');
    const fixed = stsz[1] + 12 <= stsz[2] ? r.u32(stsz[1] + 4) : 0;
    const [sizes, count] = r.table(stbl, 'stsz', fixed ? 0 : 4, 4);
    const size = i => fixed || r.u32(sizes + 4 * i);
    if (fixed && count * fixed > r.bytes.length)
      fail(`its ${count} samples of ${fixed} bytes would be larger than the file: the file is damaged`);
    // Decode-time deltas, then presentation offsets: as many as there are samples, no more.
    const runs = (type, entry) => {
      const values = [];
      if (!r.find(stbl, type))
        return values;
      const [at, n] = r.table(stbl, type, 8);
      for (let i = 0; i < n && values.length < count; i++)
        for (let k = r.u32(at + 8 * i), v = entry(at + 8 * i + 4); k > 0 && values.length < count; k--)
          values.push(v);
      return values;
    };
    const deltas = runs('stts', r.u32);
    const ctts = r.find(stbl, 'ctts');
    const shifts = runs('ctts', ctts && r.bytes[ctts[1]] === 1 ? r.i32 : r.u32);
    const co64 = !r.find(stbl, 'stco') && r.find(stbl, 'co64');
    if (!co64 && !r.find(stbl, 'stco'))
      fail('its sample table has no chunk offsets (stco)');
    const [chunkat, chunks] = r.table(stbl, co64 ? 'co64' : 'stco', co64 ? 8 : 4);
    const chunk = c => (co64 ? r.u64(chunkat + 8 * c) : r.u32(chunkat + 4 * c));
    const [stsc, entries] = r.table(stbl, 'stsc', 12);
    const offsets = [];
    for (let e = 0; e < entries && offsets.length < count; e++) {
      const first = r.u32(stsc + 12 * e) - 1, per = r.u32(stsc + 12 * e + 4);
      const last = Math.min(chunks, e + 1 < entries ? r.u32(stsc + 12 * (e + 1)) - 1 : chunks);
      for (let c = Math.max(0, first); c < last && offsets.length < count; c++)
        for (let k = 0, at = chunk(c); k < per && offsets.length < count; k++) {
          offsets.push(at);
          at += size(offsets.length - 1);
        }
    }
    if (offsets.length < count || deltas.length < count)
      fail('its sample table is cut short');
    const keys = r.find(stbl, 'stss') ? new Set() : null;
    if (keys) {
      const [at, n] = r.table(stbl, 'stss', 4);
      for (let i = 0; i < n; i++)
        keys.add(r.u32(at + 4 * i) - 1);
    }
    const samples = [];
    for (let i = 0, dts = 0; i < count; dts += deltas[i], i++) {
      const shown = dts + (shifts[i] || 0);
      const s = { offset: offsets[i], size: size(i), key: keys ? keys.has(i) : true,
                  pts: shown - edits.start + edits.empty, duration: deltas[i], hidden: shown < edits.start };
      if (s.offset + s.size > r.bytes.length)
        fail(`its sample ${i + 1} lies past the end of the file: the file is cut short`);
      samples.push(s);
    }
    return samples;
  }

  function mp4(bytes) {
    const r = mp4reader(bytes);
    const moov = r.find(r.boxes(0, bytes.length), 'moov');
    if (!moov)
      fail('it has no moov box (the index of its samples): the file is cut short, or a fragmented MP4, ' +
           'which the page does not read');
    if (r.find(r.inside(moov), 'mvex'))
      fail('it is a fragmented MP4 (its samples indexed fragment by fragment), which the page does not read');
    const { track, timescale, stbl } = mp4track(r, moov);
    const described = mp4description(r, stbl);
    const samples = mp4samples(r, stbl, mp4edits(r, moov, track, timescale));
    return { container: 'MP4', ...described, timebase: [1, timescale], samples };
  }

  // ---- Matroska (WebM) --------------------------------------------------------------------------
  // Reads the EBML elements of bytes: each [id, start of the content, end], and the numbers in them.
  function ebmlreader(bytes) {
    // The elements that may follow a cluster of unknown size (a live recording's): where it ends.
    const level1 = new Set([0x1F43B675, 0x1654AE6B, 0x1549A966, 0x1C53BB6B, 0x1254C367, 0x114D9B74, 0x1941A469,
                            0x1043A770, 0x1A45DFA3]);
    const r = {
      // A variable-length number at at: [value, length]; value -1 is "unknown size".
      vint(at, keepmarker) {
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
      },
      uint(from, to) {
        let v = 0;
        for (let i = from; i < to; i++)
          v = v * 256 + bytes[i];
        return v;
      },
      // The elements between from and to. One of unknown size runs to the end, a cluster of
      // unknown size to the next element of its level.
      elements(from, to) {
        const list = [];
        for (let at = from; at < to;) {
          const [id, idlength] = r.vint(at, true);
          const [size, sizelength] = r.vint(at + idlength);
          const start = at + idlength + sizelength;
          let end = size < 0 ? to : start + size;
          if (size < 0 && id === 0x1F43B675)
            for (let p = start; p < to;) {
              const [inner, il] = r.vint(p, true);
              if (level1.has(inner)) {
                end = p;
                break;
              }
              const [s, sl] = r.vint(p + il);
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
      },
      find: (list, id) => list.find(e => e[0] === id),
      inside: e => r.elements(e[1], e[2]),
      field(list, id, otherwise) {
        const e = r.find(list, id);
        return e ? r.uint(e[1], e[2]) : otherwise;
      },
    };
    return r;
  }

  // The first video track: its number, codec, record, size, pixels' shape and colours.
  function matroskatrack(r, bytes, parts) {
    const tracks = r.find(parts, 0x1654AE6B);
    if (!tracks)
      fail('it has no track list');
    const video = r.inside(tracks).filter(e => e[0] === 0xAE).map(r.inside)
      .find(t => r.field(t, 0x83, 0) === 1);
    if (!video)
      fail('it has no video track');
    if (r.find(video, 0x6D80))
      fail('its video track is compressed inside the container (ContentEncoding), which the page does not read');
    const idbox = r.find(video, 0x86), privatebox = r.find(video, 0x63A2);
    const picture = r.find(video, 0xE0), sizes = picture ? r.inside(picture) : [];
    const width = r.field(sizes, 0xB0, 0), height = r.field(sizes, 0xBA, 0);
    const unit = r.field(sizes, 0x54B2, 0);
    const displaywidth = unit ? width : r.field(sizes, 0x54B0, width);
    const displayheight = unit ? height : r.field(sizes, 0x54BA, height);
    const colour = r.find(sizes, 0x55B0), said = colour ? r.inside(colour) : [];
    return {
      number: r.field(video, 0xD7, 0),
      codecid: idbox ? String.fromCharCode(...bytes.subarray(idbox[1], idbox[2])).replace(/\0+$/, '') : '',
      codecprivate: privatebox ? bytes.subarray(privatebox[1], privatebox[2]) : undefined,
      defaultduration: r.field(video, 0x23E383, 0),
      width, height,
      sar: displaywidth * height !== displayheight * width ? [displaywidth * height, displayheight * width] : [0, 0],
      rgb: Boolean(colour) && r.field(said, 0x55B1, 2) === 0,
      matrix: r.field(said, 0x55B1, 2),
      fullrange: r.field(said, 0x55B9, 0) === 2,  // 1 broadcast, 2 full
    };
  }

  // The blocks of the track, cluster by cluster, each lasting its BlockDuration or the track's
  // DefaultDuration in ticks of timescale nanoseconds.
  function matroskablocks(r, bytes, parts, track, timescale) {
    const samples = [];
    const otherwise = Math.floor(track.defaultduration / timescale);
    const block = (start, end, key, duration, clustertime) => {
      const [number, nl] = r.vint(start);
      if (number !== track.number)
        return;
      if (end - start < nl + 3)
        fail(`its block at byte ${start} is cut short`);
      if (bytes[start + nl + 2] & 0x06)
        fail('its video blocks are laced, which the page does not read');
      const relative = (bytes[start + nl] << 24 >> 16) | bytes[start + nl + 1];
      samples.push({ offset: start + nl + 3, size: end - start - nl - 3, key: key(bytes[start + nl + 2]),
                     pts: clustertime + relative, duration, hidden: false });
    };
    for (const cluster of parts.filter(e => e[0] === 0x1F43B675)) {
      const inner = r.inside(cluster);
      const time = r.field(inner, 0xE7, 0);
      for (const [id, start, end] of inner) {
        if (id === 0xA3) {
          block(start, end, flags => Boolean(flags & 0x80), otherwise, time);
        } else if (id === 0xA0) {
          const group = r.elements(start, end), b = r.find(group, 0xA1);
          if (b)
            block(b[1], b[2], () => !r.find(group, 0xFB), r.field(group, 0x9B, 0) || otherwise, time);
        }
      }
    }
    return samples;
  }

  function matroska(bytes) {
    const r = ebmlreader(bytes);
    const segment = r.find(r.elements(0, bytes.length), 0x18538067);
    if (!segment)
      fail('it has no Matroska segment');
    const parts = r.inside(segment);
    const info = r.find(parts, 0x1549A966);
    const timescale = info ? r.field(r.inside(info), 0x2AD7B1, 1000000) : 1000000;
    if (!timescale)
      fail('its timestamp scale is 0');
    const track = matroskatrack(r, bytes, parts);
    const samples = matroskablocks(r, bytes, parts, track, timescale);
    const first = samples.length ? bytes.subarray(samples[0].offset, samples[0].offset + samples[0].size) : null;
    const codecs = {
      V_VP8: () => 'vp8',
      V_VP9: () => vp9codec(first),
      V_AV1: () => av1codec(track.codecprivate),
      'V_MPEG4/ISO/AVC': () => avccodec(track.codecprivate),
    };
    const description = ['V_AV1', 'V_MPEG4/ISO/AVC'].includes(track.codecid) ? track.codecprivate : undefined;
    // Ticks of TimestampScale nanoseconds: FFmpeg's time base, reduced.
    const gcd = (a, b) => (b ? gcd(b, a % b) : a);
    const g = gcd(timescale, 1e9);
    return { container: 'WebM', codec: codecs[track.codecid] ? codecs[track.codecid]() : '',
             codecname: track.codecid || 'no codec', description, width: track.width, height: track.height,
             sar: track.sar, rgb: track.rgb, matrix: track.matrix, fullrange: track.fullrange, timebase: [timescale / g, 1e9 / g], samples };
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
