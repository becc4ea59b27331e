// hosted/holding.cpp: quads that keep the colours shown when their new ones are close (holding.h).
// The FLI is read with the converter's own reader, so that what is held is what the converter
// would have seen, and written again frame by frame.
#include "hosted/holding.h"

#include <algorithm>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "converter/fli.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/pictures.h"

namespace {

// close[a * 256 + b]: colours a and b of the palette differ by at most tolerance in each channel.
void closecolours(const uint8_t* palette, int tolerance, std::vector<uint8_t>& close)
{
    close.assign(256 * 256, 0);
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            int most = 0;
            for (int c = 0; c < 3; c++)
                most = std::max(most, abs(palette[3 * a + c] - palette[3 * b + c]));
            close[a * 256 + b] = most <= tolerance;
        }
}

double pixelerror(const uint8_t* palette, uint8_t a, uint8_t b)
{
    double sum = 0;
    for (int c = 0; c < 3; c++) {
        const int d = dacto8(palette[3 * a + c]) - dacto8(palette[3 * b + c]);
        sum += d * d;
    }
    return sum;
}

// One frame: pixels as given, shown as the screen has it so far (updated). The four pixels at one
// address of the four planes are held together or not at all: a group that stays as shown is
// copied through the latches or left alone, where one pixel taking its new colour would still
// cost the group its element. True when a pixel held.
bool holdframe(const uint8_t* pixels, const uint8_t* palette, const std::vector<uint8_t>& close,
               std::vector<uint8_t>& shown, holdreport& report)
{
    uint64_t held = 0;
    for (size_t group = 0; group < flipixelbytes; group += 4) {
        int changes = 0;
        bool allclose = !close.empty();
        for (size_t i = group; i < group + 4; i++)
            if (pixels[i] != shown[i]) {
                changes++;
                allclose = allclose && close[pixels[i] * 256 + shown[i]];
            }
        report.changes += (uint64_t)changes;
        if (changes == 0)
            continue;
        for (size_t i = group; i < group + 4; i++) {
            if (!allclose)
                shown[i] = pixels[i];
            else if (pixels[i] != shown[i])
                report.squarederror += pixelerror(palette, pixels[i], shown[i]);
        }
        held += allclose ? (uint64_t)changes : 0;
    }
    report.held += held;
    return held > 0;
}

uint16_t flispeed(const std::string& fliname)
{
    uint8_t head[fliheaderbytes] = {};
    FILE* f = fopen(fliname.c_str(), "rb");
    if (f) {
        if (fread(head, 1, sizeof head, f) != sizeof head)
            memset(head, 0, sizeof head);
        fclose(f);
    }
    return getle16(head + flispeedat);
}

}  // namespace

double holdreport::psnr() const
{
    const double pixels = (double)frames * (double)flipixelbytes * 3;
    if (squarederror <= 0 || pixels <= 0)
        return 0;
    return 10 * log10(255.0 * 255.0 / (squarederror / pixels));
}

bool holdcolours(const std::string& fliname, const std::string& outname, const std::vector<int>& tolerances,
                 holdreport& report, std::string& message)
{
    report = holdreport();
    const uint16_t speed = flispeed(fliname);
    if (openfli(fliname.c_str()) != fliopened) {
        message = "cannot read the FLI \"" + fliname + "\"";
        return false;
    }
    const unsigned frames = fliframecount;
    fli::writer out;
    if (!out.open(outname.c_str(), speed)) {
        message = "cannot create \"" + outname + "\": " + strerror(errno);
        closefli();
        return false;
    }
    std::vector<uint8_t> pixels(flipixelbytes, 0), palette(flipalettebytes, 0), shown, close, closefor;
    int closetolerance = 0;
    bool ok = true;
    for (unsigned k = 0; k < frames && ok; k++) {
        if (readframe(pixels.data(), palette.data()) != frameapplied) {
            message = "cannot read frame " + std::to_string(k + 1) + " of the FLI \"" + fliname + "\"";
            ok = false;
            break;
        }
        report.frames++;
        const int tolerance = k < tolerances.size() ? tolerances[k] : 0;
        if (k == 0) {
            shown = pixels;
        } else {
            // The table of close colours is made again only when the palette or the tolerance moves.
            if (tolerance > 0 && (tolerance != closetolerance || closefor != palette)) {
                closecolours(palette.data(), tolerance, close);
                closetolerance = tolerance;
                closefor = palette;
            }
            static const std::vector<uint8_t> none;
            report.heldframes +=
                holdframe(pixels.data(), palette.data(), tolerance > 0 ? close : none, shown, report);
        }
        ok = out.add(shown.data(), palette.data());
        if (!ok)
            message = "cannot write \"" + outname + "\": " + strerror(errno);
    }
    closefli();
    if (!out.close() && ok) {
        message = "cannot write \"" + outname + "\": " + strerror(errno);
        ok = false;
    }
    return ok;
}
