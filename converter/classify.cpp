// converter/classify.cpp: the rules that decide a quad's chunks, as tables worked out at compile
// time; the plain C++ classification, quad by quad; and the choice of the variant that runs.
#include "converter/classify.h"

#include <string.h>

#include "format/mva.h"

namespace {

// A quad's treatment depends only on which of its pixels equal each other, which equal the
// frame two back and which equal the previous frame: the three parts of a quad's index.
enum { eq01 = 1, eq12 = 2, eq23 = 4, eq02 = 8, eq13 = 16, eq03 = 32 };

// Rule 8's pairs in test order: bits 8 to 15 the pixel for Writeall, bits 0 to 3 and 4 to 7 the
// two planes written on their own.
constexpr uint16_t pairtable[6] = {0x023, 0x013, 0x012, 0x103, 0x102, 0x201};
constexpr unsigned pairequal[6] = {eq01, eq02, eq03, eq12, eq13, eq23};

constexpr uint8_t writeallfrom(int pixel) { return (uint8_t)(decwriteall | (pixel << 6)); }

constexpr int bitcount(unsigned v) { return (v & 1) + (v >> 1 & 1) + (v >> 2 & 1) + (v >> 3 & 1); }

// The rules in their order, for one index.
constexpr uint8_t decide(int stage, unsigned equal, unsigned astwoback, unsigned asprevious)
{
    const bool twoback = stage >= laterframe, previous = stage >= secondframe;
    // 1: the page being drawn already shows the quad
    if (twoback && astwoback == 15)
        return 0;
    // 2: one value for the whole quad
    if ((equal & eq01) && (equal & eq02) && (equal & eq03))
        return writeallfrom(0);
    // 3: two or three pixels already right: set the others one by one
    const int k = bitcount(astwoback);
    if (twoback && k >= 2)
        return (uint8_t)(~astwoback & 15);
    // 4: the quad as on display
    if (previous && asprevious == 15)
        return decfullcopy;
    // 5: three equal pixels and an odd one
    int odd = -1;
    if (equal & eq01) {
        if (equal & eq02)
            odd = 3;
        else if (equal & eq03)
            odd = 2;
    } else if (equal & eq23) {
        if (equal & eq02)
            odd = 1;
        else if (equal & eq12)
            odd = 0;
    }
    if (odd >= 0)
        return (uint8_t)(writeallfrom(3 - odd) | (1 << odd));
    // 6: one pixel already right
    if (twoback && k != 0)
        return (uint8_t)(~astwoback & 15);
    // 7: three pixels as on display
    if (previous && bitcount(asprevious) >= 3)
        return (uint8_t)(decfullcopy | (~asprevious & 15));
    // 8: the last pair that holds
    uint16_t code = 0;
    for (int i = 0; i < 6; i++)
        if (equal & pairequal[i])
            code = pairtable[i];
    if (code != 0)
        return (uint8_t)(writeallfrom(code >> 8) | (1 << (code & 15)) | (1 << (code >> 4 & 15)));
    // 9: four different pixels
    return 15;
}

// The rules as ranked candidates: 1 (8), 2 (7), 3 (6), 4 (5), 5 (4), 6 (3), 7 (2), and rules 8
// and 9 (1) last.
constexpr rankedtables makeranked()
{
    rankedtables t{};
    for (unsigned i = 0; i < 64; i++) {
        // The pairs alone decide as on frame 0: rule 2 is Writeall alone, rule 5 one plane
        // besides, rules 8 and 9 more.
        const uint8_t d = decide(firstframe, i, 0, 0);
        const int planes = bitcount(d & 15u);
        t.pairs.decision[i] = d;
        t.pairs.rank[i] = (uint8_t)(planes == 0 ? 7 : planes == 1 ? 4 : 1);
        const unsigned pixels = i & 15;
        const int k = bitcount(pixels);
        t.twoback.decision[i] = (uint8_t)(~pixels & 15);
        t.twoback.rank[i] = (uint8_t)(k == 4 ? 8 : k >= 2 ? 6 : k == 1 ? 3 : 0);
        t.previous.decision[i] = (uint8_t)(decfullcopy | (~pixels & 15));
        t.previous.rank[i] = (uint8_t)(k == 4 ? 5 : k == 3 ? 2 : 0);
    }
    return t;
}

constexpr uint8_t rankeddecision(const rankedtables& t, unsigned equal, unsigned astwoback,
                                 unsigned asprevious)
{
    const int re = t.pairs.rank[equal], rt = t.twoback.rank[astwoback], rp = t.previous.rank[asprevious];
    return rt > re && rt > rp ? t.twoback.decision[astwoback]
           : rp > re          ? t.previous.decision[asprevious]
                              : t.pairs.decision[equal];
}

// Every index a frame of each stage can give (no comparisons the stage does not make) decides
// alike both ways.
constexpr bool rankedmatchesrules(const rankedtables& t)
{
    for (int stage = 0; stage < 3; stage++)
        for (unsigned i = 0; i < (1u << 14); i++) {
            const unsigned equal = i & 63, astwoback = i >> 6 & 15, asprevious = i >> 10 & 15;
            if ((stage < laterframe && astwoback != 0) || (stage < secondframe && asprevious != 0))
                continue;
            if (rankeddecision(t, equal, astwoback, asprevious) !=
                decide(stage, equal, astwoback, asprevious))
                return false;
        }
    return true;
}

// 384 bytes instead of a table of every index, which DOS has no room for.
constexpr rankedtables rankedcandidates = makeranked();
static_assert(rankedmatchesrules(rankedcandidates), "the ranked candidates give the rules' decisions");

#if defined(MVA_SSE2)
constexpr decisiontable makedecisions()
{
    decisiontable t{};
    for (int stage = 0; stage < 3; stage++)
        for (unsigned i = 0; i < (1u << 14); i++)
            t.d[stage][i] = decide(stage, i & 63, i >> 6 & 15, i >> 10 & 15);
    return t;
}
#endif

// Bit q of a bitmap, set through its byte (the words are little-endian): no 64-bit shift, which
// a 16-bit processor does in many steps.
inline void setbit(uint64_t* bits, int q) { ((uint8_t*)bits)[q >> 3] |= (uint8_t)(1u << (q & 7)); }

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// One quad's decision: its pixels c against each other, the previous frame p and the frame two
// back t, as far as the stage compares.
template <int stage> inline uint8_t decidequad(const uint8_t* c, const uint8_t* p, const uint8_t* t)
{
    const unsigned equal = (c[0] == c[1]) * eq01 | (c[1] == c[2]) * eq12 | (c[2] == c[3]) * eq23 |
                           (c[0] == c[2]) * eq02 | (c[1] == c[3]) * eq13 | (c[0] == c[3]) * eq03;
    unsigned astwoback = 0, asprevious = 0;
    for (int j = 0; j < 4; j++) {
        if (stage >= laterframe)
            astwoback |= (unsigned)(c[j] == t[j]) << j;
        if (stage >= secondframe)
            asprevious |= (unsigned)(c[j] == p[j]) << j;
    }
    return rankeddecision(rankedcandidates, equal, astwoback, asprevious);
}

// Quad q's bits and values from its decision.
inline void planquad(frameplan& plan, int q, uint8_t decision, const uint8_t* c)
{
    if (decision & decfullcopy)
        setbit(plan.fullcopy, q);
    if (decision & decwriteall) {
        setbit(plan.writes[writeallvalues], q);
        plan.values[writeallvalues][q] = c[decision >> 6];
    }
    for (int j = 0; j < 4; j++)
        if (decision >> j & 1) {
            setbit(plan.writes[planevalues + j], q);
            plan.values[planevalues + j][q] = c[j];
        }
}

template <int stage> void classifyquads(const quadsource& s, frameplan& plan)
{
    int q = 0;
    for (int r = 0; r < s.rows; r++) {
        const long offset = (long)(s.y + r) * mvascreenwidth + s.x;
        const uint8_t* c = s.current + offset;
        const uint8_t* p = stage >= secondframe ? s.previous + offset : c;
        const uint8_t* t = stage >= laterframe ? s.twoback + offset : c;
        for (int col = 0; col < s.rowquads; col++, q++, c += 4, p += 4, t += 4) {
            // rule 1, the most common quad of all, compared four bytes at once
            if (stage >= laterframe && load32(c) == load32(t))
                continue;
            const uint8_t decision = decidequad<stage>(c, p, t);
            if (decision != 0)
                planquad(plan, q, decision, c);
        }
    }
}

}  // namespace

constexpr rankedtables ranked = rankedcandidates;
#if defined(MVA_SSE2)
constexpr decisiontable decisions = makedecisions();
#endif

void classifyplain(const quadsource& s, frameplan& plan)
{
    if (s.stage == laterframe)
        classifyquads<laterframe>(s, plan);
    else if (s.stage == secondframe)
        classifyquads<secondframe>(s, plan);
    else
        classifyquads<firstframe>(s, plan);
}

void classifyframe(const quadsource& s, frameplan& plan)
{
    const int words = (s.rowquads * s.rows + 63) / 64;
    memset(plan.fullcopy, 0, sizeof(uint64_t) * words);
    for (uint64_t* bits : plan.writes)
        memset(bits, 0, sizeof(uint64_t) * words);
#if defined(MVA_AVX512)
    if (haveavx512()) {
        classifyavx512(s, plan);
        return;
    }
#endif
#if defined(MVA_AVX2)
    if (haveavx2()) {
        classifyavx2(s, plan);
        return;
    }
#endif
#if defined(MVA_SSE2)
    classifysse2(s, plan);
#else
    classifyplain(s, plan);
#endif
}
