// hosted/mvareader.h: the reference reader of MVA frame records, for hosted tools only: a bounded
// walk that names every element of a record (palette chunk, chunk code, run) and the first byte
// that breaks the format. Kept apart from the player's decoder on purpose: mva info, the fuzz
// checks and the tests judge the player's input with it, so it must not share the player's faults.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "format/mva.h"

enum mvaelementtype { mvapaletteelement, mvachunkelement, mvarunelement };

struct mvaelement {
    mvaelementtype type;
    uint64_t offset;    // of its first byte
    uint8_t code;       // a palette: chunkpalette; a chunk code: the code; a run: its chunk's code
    uint8_t opcode;     // a run: its first byte, which tells the count form
    int kind;           // a run: opcopy, opfill or opskip
    uint32_t position;  // a run: its first position, a quad of the window counted row by row
    uint32_t count;     // a run: its positions; a palette: its colours
    int first;          // a palette: its first colour
    uint64_t data;      // a palette: its colours; a fill: its value; a literal copy: its bytes
};

enum mvafaultkind {
    mvanofault,
    mvacutshort,        // a part of an element runs past the end of the record
    mvapalettepast255,  // a palette chunk's colours run past colour 255
    mvanotopcode,       // a byte that is no opcode, chunk code or end byte
    mvaopbeforechunk,   // an opcode before any chunk code (or right behind a palette chunk)
    mvafillinfullcopy,  // the Fullcopy chunk copies through the latches and cannot fill
    mvarunpastwindow,   // a run past the window's last quad
    mvabytesafterend,   // bytes behind the end byte, inside the record's length
    mvanoendbyte,       // the record ends without its end byte
};

// What a cut-short element lacks.
enum mvapart { mvapalettehead, mvapalettecolours, mvaopcodecount, mvafillvalue, mvacopydata };

struct mvafault {
    mvafaultkind kind = mvanofault;
    uint64_t offset = 0;   // the first bad byte; for a cut-short part the last byte there is
    uint64_t element = 0;  // the first byte of the element at fault (end: no end byte)
    mvapart part = mvapalettehead;
    uint64_t missing = 0;  // cut short: the bytes lacking; bytes after the end: how many
    uint8_t byte = 0;      // no opcode, opcode before a chunk: the byte
    int opkind = 0;        // run past the window: its kind, count, position and the quads
    uint32_t count = 0, position = 0, quads = 0;
    int first = 0;  // palette past 255: its first colour and count
};

// Walks one record's bytes [begin, end) of bytes (those behind its length field) for a window of
// quads positions and hands each element to visit, in file order. True when the record is well
// formed; else false, with the first fault. bytes is anything indexed by a 64-bit offset: a
// buffer, or a window moving over a file. Nothing is kept, so a record of any length costs no
// memory. One loop on purpose: each bound check stands beside the read it guards, and the fault
// it records names the element being read, which a split into helpers would have to pass around.
template <typename Bytes, typename Visit>
bool mvawalkrecord(Bytes& bytes, uint64_t begin, uint64_t end, uint32_t quads, Visit visit, mvafault& fault)
{
    uint64_t p = begin;
    auto bad = [&](mvafaultkind kind, uint64_t offset) {
        fault.kind = kind;
        fault.offset = offset;
        fault.element = p;
        return false;
    };
    auto need = [&](uint64_t from, uint64_t count, mvapart part) {
        if (from + count <= end)
            return true;
        fault.part = part;
        fault.missing = from + count - end;
        return bad(mvacutshort, from - 1 < begin ? begin : from - 1);
    };
    int chunk = -1;  // the code of the chunk being read; -1 before the first
    uint32_t position = 0;
    while (p < end) {
        const uint8_t b = bytes[p];
        if (b == endofframe) {
            if (p + 1 != end) {
                fault.missing = end - p - 1;
                return bad(mvabytesafterend, p + 1);
            }
            return true;
        }
        if (b == chunkpalette) {
            chunk = chunkpalette;
            if (!need(p + 1, 2, mvapalettehead))
                return false;
            const int first = bytes[p + 1], count = bytes[p + 2] + 1;
            if (first + count > 256) {
                fault.first = first;
                fault.count = (uint32_t)count;
                return bad(mvapalettepast255, p + 2);
            }
            if (!need(p + 3, 3 * (uint64_t)count, mvapalettecolours))
                return false;
            visit(mvaelement{mvapaletteelement, p, b, 0, 0, 0, (uint32_t)count, first, p + 3});
            p += 3 + 3 * (uint64_t)count;
            continue;
        }
        if (b >= chunkplane0 && b <= chunkwriteall) {
            chunk = b;
            position = 0;
            visit(mvaelement{mvachunkelement, p, b, 0, 0, 0, 0, 0, p + 1});
            p++;
            continue;
        }
        // A short skip, or a short copy through the latches: one byte, nearly every element of
        // a busy frame, taken here when it is sound; anything else (faults too) goes the full way.
        if (b >= opshortskip || (b >= opshortcopy && b < opshortfill && chunk == chunkfullcopy)) {
            const uint32_t n = (b & 0x3Fu) + 1;
            if (chunk >= 0 && chunk != chunkpalette && position + n <= quads) {
                const int kind = b >= opshortskip ? opskip : opcopy;
                visit(mvaelement{mvarunelement, p, (uint8_t)chunk, b, kind, position, n, 0, p + 1});
                position += n;
                p++;
                continue;
            }
        }
        // An opcode: its kind and count, from the bytes that are there.
        uint8_t head[3] = {b, 0, 0};
        const uint64_t left = end - p;
        if (b < opshortcopy)  // a short form's count is in its first byte
            for (uint64_t i = 1; i < 3 && i < left; i++)
                head[i] = bytes[p + i];
        int kind;
        uint32_t n;
        const int size = mvagetopcode(head, left, &kind, &n);
        if (size < 0) {
            need(p + 1, b <= opbyteskip ? 1 : 2, mvaopcodecount);
            return false;
        }
        fault.byte = b;
        if (size == 0)
            return bad(mvanotopcode, p);
        if (chunk < 0 || chunk == chunkpalette)
            return bad(mvaopbeforechunk, p);
        if (kind == opfill && chunk == chunkfullcopy)
            return bad(mvafillinfullcopy, p);
        if (position + n > quads) {
            fault.opkind = kind;
            fault.count = n;
            fault.position = position;
            fault.quads = quads;
            return bad(mvarunpastwindow, p);
        }
        uint64_t q = p + (uint64_t)size;
        const uint64_t data = q;
        if (kind == opfill) {
            if (!need(q, 1, mvafillvalue))
                return false;
            q += 1;
        } else if (kind == opcopy && chunk != chunkfullcopy) {
            if (!need(q, n, mvacopydata))
                return false;
            q += n;
        }
        visit(mvaelement{mvarunelement, p, (uint8_t)chunk, b, kind, position, n, 0, data});
        position += n;
        p = q;
    }
    return bad(mvanoendbyte, end - 1 < begin ? begin : end - 1);
}

// The same walk, the elements gathered in out (for records of a known, small size).
template <typename Bytes>
bool mvareadrecord(Bytes& bytes, uint64_t begin, uint64_t end, uint32_t quads, std::vector<mvaelement>& out,
                   mvafault& fault)
{
    return mvawalkrecord(
        bytes, begin, end, quads, [&](const mvaelement& e) { out.push_back(e); }, fault);
}

// The fault in words, as mva info reports it behind "frame n: ".
static inline std::string mvafaulttext(const mvafault& f)
{
    static const char* const parts[] = {"the palette chunk's head", "the palette chunk's colours",
                                        "the opcode's count", "the fill's value", "the copy's data"};
    static const char* const kinds[] = {"copy", "fill", "skip"};
    char text[200];
    switch (f.kind) {
    case mvanofault: return "";
    case mvacutshort:
        snprintf(text, sizeof text, "%s runs past the end of the frame record (%llu bytes short)",
                 parts[f.part], (unsigned long long)f.missing);
        break;
    case mvapalettepast255:
        snprintf(text, sizeof text, "palette chunk of %u colours from colour %i runs past colour 255",
                 f.count, f.first);
        break;
    case mvanotopcode:
        snprintf(text, sizeof text, "byte 0x%02X is no opcode, chunk code or end byte", f.byte);
        break;
    case mvaopbeforechunk:
        snprintf(text, sizeof text, "opcode 0x%02X stands before any chunk code", f.byte);
        break;
    case mvafillinfullcopy: return "a fill in the Fullcopy chunk";
    case mvarunpastwindow:
        snprintf(text, sizeof text, "%s of %u position%s from position %u passes the window's %u quads",
                 kinds[f.opkind], f.count, f.count == 1 ? "" : "s", f.position, f.quads);
        break;
    case mvabytesafterend:
        snprintf(text, sizeof text, "%llu bytes after the end byte, inside the frame's length",
                 (unsigned long long)f.missing);
        break;
    case mvanoendbyte: return "the frame record has no end byte";
    }
    return text;
}

// Calls put(quad, plane, value) for every pixel a run draws, value -1 where a Fullcopy run takes
// the pixel from the page on display; a skip draws nothing. bytes holds the run's data.
template <typename Bytes, typename Put> void mvadrawrun(const Bytes& bytes, const mvaelement& run, Put put)
{
    if (run.kind == opskip)
        return;
    for (uint32_t k = 0; k < run.count; k++) {
        const int value = run.code == chunkfullcopy ? -1 : bytes[run.data + (run.kind == opcopy ? k : 0)];
        for (int plane = 0; plane < 4; plane++)
            if (run.code >= chunkfullcopy || run.code - chunkplane0 == plane)
                put(run.position + k, plane, value);
    }
}
