// hosted/pictures.cpp: GIF and PNG out for mva render; the numbered names of picture sequences.
#include "hosted/pictures.h"
#include <gif_lib.h>
#include <png.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <new>

namespace {

ColorMapObject* colourmap(const uint8_t* dac)
{
    GifColorType colours[256];
    for (int i = 0; i < 256; i++) {
        colours[i].Red = dacto8(dac[3 * i]);
        colours[i].Green = dacto8(dac[3 * i + 1]);
        colours[i].Blue = dacto8(dac[3 * i + 2]);
    }
    return GifMakeMapObject(256, colours);
}

std::string giferror(int code)
{
    const char* text = GifErrorString(code);
    return text && code != 0 ? text : "damaged or cut short";
}

// A failed write or close of giflib's stream: the system's reason is the one worth giving.
std::string gifwriteerror(int code, int error)
{
    if ((code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_CLOSE_FAILED) && error != 0)
        return strerror(error);
    return giferror(code);
}

}  // namespace

bool gifwriter::open(const std::string& path, const std::string& name, int w, int h, std::string& message)
{
    // Our own open, so that the file gets the usual permissions (giflib's are owner-only).
    shownname = name;
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (handle < 0) {
        message = "cannot create \"" + name + "\": " + strerror(errno);
        return false;
    }
    int error = 0;
    GifFileType* file = EGifOpenFileHandle(handle, &error);
    if (!file) {
        ::close(handle);
        message = "cannot create \"" + name + "\": " + giferror(error);
        return false;
    }
    gif = file;
    width = w;
    height = h;
    first = true;
    pending.have = false;
    shown.assign((size_t)w * h, 0xFFFFFFFFu);  // no colour yet: the first frame is stored whole
    return true;
}

namespace {

int tablebits(size_t colours)
{
    int bits = 1;
    while ((size_t)1 << bits < colours)
        bits++;
    return bits;
}

// A frame's rectangle in one colour table: the raster of indices, the table (empty: the
// global one) and the transparent index (NO_TRANSPARENT_COLOR: none).
struct gifimage {
    std::vector<uint8_t> raster;
    std::vector<uint32_t> table;
    int transparent = NO_TRANSPARENT_COLOR;
    int bits = 8;  // the codes' starting width: enough for the largest index used
};

// A frame in the global table may code with fewer bits than the table has, when it uses only
// its first entries (which is why the most used colours come first).
int rasterbits(const std::vector<uint8_t>& raster)
{
    uint8_t largest = 0;
    for (uint8_t v : raster)
        largest = v > largest ? v : largest;
    const int bits = tablebits((size_t)largest + 1);
    return bits < 2 ? 2 : bits;
}

ColorMapObject* tablemap(const std::vector<uint32_t>& table)
{
    GifColorType colours[256] = {};
    for (size_t i = 0; i < table.size(); i++) {
        colours[i].Red = (uint8_t)(table[i] >> 16);
        colours[i].Green = (uint8_t)(table[i] >> 8);
        colours[i].Blue = (uint8_t)table[i];
    }
    return GifMakeMapObject(1 << tablebits(table.size()), colours);
}

int appendbytes(GifFileType* file, const GifByteType* bytes, int count)
{
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)file->UserData;
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// The bytes the image's compressed raster takes, the codes' width set by its table: giflib's
// own encoder run into memory. -1 when it fails (no memory).
long codedsize(const gifimage& image, int w, int h)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* file = EGifOpen(&bytes, appendbytes, &error);
    if (!file)
        return -1;
    GifColorType black[256] = {};
    ColorMapObject* global = GifMakeMapObject(1 << image.bits, black);
    ColorMapObject* local = image.table.empty() ? nullptr : tablemap(image.table);
    bool ok = global && (image.table.empty() || local) &&
              EGifPutScreenDesc(file, w, h, 8, 0, global) == GIF_OK &&
              EGifPutImageDesc(file, 0, 0, w, h, false, local) == GIF_OK;
    const size_t before = bytes.size();
    for (int y = 0; ok && y < h; y++)
        ok = EGifPutLine(file, (GifPixelType*)image.raster.data() + (size_t)y * w, w) == GIF_OK;
    const long size = ok ? (long)(bytes.size() - before) : -1;
    GifFreeMapObject(global);
    if (local)
        GifFreeMapObject(local);
    EGifCloseFile(file, &error);
    return size;
}

}  // namespace

// The LZW coder's strings while a frame is planned: open addressing, emptied by a new stamp.
struct gifdictionary {
    static const uint32_t slots = 1 << 14;
    std::vector<uint32_t> keys = std::vector<uint32_t>(slots), stamps = std::vector<uint32_t>(slots);
    std::vector<uint16_t> codes = std::vector<uint16_t>(slots);
    uint32_t stamp = 1;
    void clear() { stamp++; }
    int find(uint32_t key) const
    {
        for (uint32_t i = (key * 2654435761u) >> 18;; i = (i + 1) & (slots - 1)) {
            if (stamps[i] != stamp)
                return -1;
            if (keys[i] == key)
                return codes[i];
        }
    }
    void add(uint32_t key, uint16_t code)
    {
        uint32_t i = (key * 2654435761u) >> 18;
        while (stamps[i] == stamp)
            i = (i + 1) & (slots - 1);
        stamps[i] = stamp, keys[i] = key, codes[i] = code;
    }
};

namespace {

// The rectangle of a frame to store, over the whole picture: where its displayed colours change.
struct framearea {
    const uint8_t* pixels;  // the frame's indices, width a row
    const uint32_t* rgb;    // its 256 colours, 0xRRGGBB
    const uint32_t* shown;  // what the viewer shows now, 0xRRGGBB a pixel
    int width;
    int left = 0, top = 0, w = 0, h = 0;
    size_t at(int x, int y) const { return (size_t)(top + y) * width + left + x; }
    bool changed(size_t i) const { return shown[i] != rgb[pixels[i]]; }
};

// The bounds of the pixels whose displayed colour changes (with a new palette that can be more
// than the pixels whose index changed); right < 0 when none does.
void changedbounds(const framearea& a, int height, int& left, int& right, int& top, int& bottom)
{
    left = a.width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; y++) {
        const uint8_t* row = a.pixels + (size_t)y * a.width;
        const uint32_t* was = a.shown + (size_t)y * a.width;
        for (int x = 0; x < a.width; x++)
            if (was[x] != a.rgb[row[x]]) {
                left = x < left ? x : left;
                right = x > right ? x : right;
                top = y < top ? y : top;
                bottom = y > bottom ? y : bottom;
            }
    }
}

// The rectangle in a table: changed pixels by index, the unchanged ones transparent (which
// leaves what the viewer shows and compresses to long runs), or all by index when there is no
// transparent entry.
void storeplain(gifimage& image, const framearea& a, const int* index, int transparent)
{
    image.transparent = transparent;
    image.raster.resize((size_t)a.w * a.h);
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const size_t i = a.at(x, y);
            image.raster[(size_t)y * a.w + x] =
                (uint8_t)(a.changed(i) || transparent == NO_TRANSPARENT_COLOR ? index[a.pixels[i]]
                                                                              : transparent);
        }
}

// The same with each unchanged pixel either transparent or its own colour (when the table has
// it), whichever lets the LZW coder's current string go on: a greedy walk over the coder's own
// dictionary, so that runs and repeated patterns cross the unchanged parts.
void storeaware(gifimage& image, const framearea& a, const std::vector<uint32_t>& table, const int* index,
                int transparent, gifdictionary& dictionary)
{
    int own[256];
    for (int k = 0; k < 256; k++) {
        const auto at = std::find(table.begin(), table.end(), a.rgb[k]);
        own[k] =
            at == table.end() || (int)(at - table.begin()) == transparent ? -1 : (int)(at - table.begin());
    }
    image.transparent = transparent;
    image.raster.resize((size_t)a.w * a.h);
    const int bits = tablebits(table.size()) < 2 ? 2 : tablebits(table.size());
    const int clear = 1 << bits;
    dictionary.clear();
    int next = clear + 2, string = -1, last = -1;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const size_t i = a.at(x, y);
            int options[2], count = 0;
            if (a.changed(i)) {
                options[count++] = index[a.pixels[i]];
            } else {
                if (own[a.pixels[i]] >= 0)
                    options[count++] = own[a.pixels[i]];
                options[count++] = transparent;
            }
            int choice = -1;
            if (string >= 0)
                for (int o = 0; o < count; o++) {
                    const int code = dictionary.find((uint32_t)string << 8 | (uint32_t)options[o]);
                    if (code >= 0 && (choice < 0 || options[o] == last)) {
                        choice = options[o];
                        string = code;
                    }
                }
            if (choice < 0) {
                choice = count == 2 && options[0] == last ? last : options[count - 1];
                if (string >= 0) {
                    if (next < 4096) {
                        dictionary.add((uint32_t)string << 8 | (uint32_t)choice, (uint16_t)next++);
                    } else {
                        dictionary.clear();
                        next = clear + 2;
                    }
                }
                string = choice;
            }
            image.raster[(size_t)y * a.w + x] = (uint8_t)choice;
            last = choice;
        }
}

// The ways to store the rectangle: in the global table when it holds every colour needed and
// one more for transparency, and in a local table of just those colours, each plain and
// dictionary-aware; or, when all 256 colours changed somewhere, whole in the frame's own colours.
std::vector<gifimage> storeways(const framearea& a, const std::vector<uint32_t>& global,
                                gifdictionary& dictionary)
{
    bool needed[256] = {};
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++)
            if (a.changed(a.at(x, y)))
                needed[a.pixels[a.at(x, y)]] = true;
    int toglobal[256], localindex[256];
    bool globalfits = true, globalused[256] = {};
    std::vector<uint32_t> localtable;
    for (int k = 0; k < 256; k++) {
        toglobal[k] = localindex[k] = -1;
        if (!needed[k])
            continue;
        const auto at = std::find(global.begin(), global.end(), a.rgb[k]);
        if (at == global.end())
            globalfits = false;
        else
            globalused[toglobal[k] = (int)(at - global.begin())] = true;
        const auto local = std::find(localtable.begin(), localtable.end(), a.rgb[k]);
        localindex[k] = (int)(local - localtable.begin());
        if (local == localtable.end())
            localtable.push_back(a.rgb[k]);
    }
    std::vector<gifimage> ways;
    int transparent = 0;
    while (globalfits && transparent < (int)global.size() && globalused[transparent])
        transparent++;
    if (globalfits && transparent < (int)global.size()) {
        ways.resize(2);
        storeplain(ways[0], a, toglobal, transparent);
        storeaware(ways[1], a, global, toglobal, transparent, dictionary);
        for (gifimage& way : ways)
            way.bits = rasterbits(way.raster);
    }
    const int localcount = (int)localtable.size();
    if (localcount < 256) {
        localtable.push_back(0);  // the transparent entry
        ways.resize(ways.size() + 2);
        gifimage &plain = ways[ways.size() - 2], &aware = ways.back();
        plain.table = aware.table = localtable;
        storeplain(plain, a, localindex, localcount);
        storeaware(aware, a, localtable, localindex, localcount, dictionary);
        plain.bits = aware.bits = tablebits(localtable.size());
    } else if (ways.empty()) {
        ways.resize(1);
        ways[0].table = localtable;
        int all[256];
        for (int k = 0; k < 256; k++)
            all[k] = (int)(std::find(localtable.begin(), localtable.end(), a.rgb[k]) - localtable.begin());
        storeplain(ways[0], a, all, NO_TRANSPARENT_COLOR);
        ways[0].bits = 8;
    }
    return ways;
}

// The way that codes smallest, its table counted; the first of equals.
size_t smallestway(const std::vector<gifimage>& ways, int w, int h)
{
    size_t best = 0;
    long smallest = -1;
    for (size_t c = 0; c < ways.size() && ways.size() > 1; c++) {
        long size = codedsize(ways[c], w, h);
        if (size < 0)
            throw std::bad_alloc();
        if (!ways[c].table.empty())
            size += 3L << tablebits(ways[c].table.size());
        if (smallest < 0 || size < smallest)
            smallest = size, best = c;
    }
    return best;
}

}  // namespace

bool gifwriter::writescreen(const uint8_t* pixels, const uint32_t* rgb, std::string& message)
{
    GifFileType* file = (GifFileType*)gif;
    // Without the animation's colours, the global table holds those the first frame shows, so
    // that frames on the same palette need no table of their own and codes stay as narrow as
    // the colours allow.
    if (global.empty()) {
        bool used[256] = {};
        for (size_t i = 0; i < (size_t)width * height; i++)
            used[pixels[i]] = true;
        for (int k = 0; k < 256; k++)
            if (used[k] && std::find(global.begin(), global.end(), rgb[k]) == global.end())
                global.push_back(rgb[k]);
    }
    // One more entry, so that later frames find a transparent index in it.
    if (global.size() < 256)
        global.push_back(0);
    // The loop and every frame's delay are GIF89a blocks: the header must say so, which giflib's
    // streaming writer does not work out for itself.
    EGifSetGifVersion(file, true);
    ColorMapObject* map = tablemap(global);
    int ok = map ? EGifPutScreenDesc(file, width, height, 8, 0, map) : GIF_ERROR;
    if (map)
        GifFreeMapObject(map);
    static const uint8_t loop[3] = {1, 0, 0};  // loop for ever
    if (ok != GIF_OK || EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(file, 3, loop) != GIF_OK || EGifPutExtensionTrailer(file) != GIF_OK) {
        message = "cannot write \"" + shownname + "\": " + gifwriteerror(file->Error, errno);
        return false;
    }
    first = false;
    return true;
}

bool gifwriter::add(const uint8_t* pixels, const uint8_t* dac, int delay, std::string& message)
{
    uint32_t rgb[256];
    for (int i = 0; i < 256; i++)
        rgb[i] = (uint32_t)dacto8(dac[3 * i]) << 16 | (uint32_t)dacto8(dac[3 * i + 1]) << 8 |
                 dacto8(dac[3 * i + 2]);
    if (first && !writescreen(pixels, rgb, message))
        return false;
    framearea area{pixels, rgb, shown.data(), width};
    int left, right, top, bottom;
    changedbounds(area, height, left, right, top, bottom);
    if (right < 0 && mergerepeats && pending.have && pending.delay + delay <= 65535) {
        pending.delay += delay;  // nothing new on display: the frame before stays longer
        return true;
    }
    if (right < 0)  // nothing changed: one transparent pixel, so that the frame and its delay stay
        left = right = top = bottom = 0;
    area.left = left, area.top = top, area.w = right - left + 1, area.h = bottom - top + 1;
    if (!dictionary)
        dictionary = std::make_unique<gifdictionary>();
    std::vector<gifimage> ways = storeways(area, global, *dictionary);
    gifimage& image = ways[smallestway(ways, area.w, area.h)];
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++) {
            const size_t i = (size_t)y * width + x;
            shown[i] = rgb[pixels[i]];
        }

    if (!flush(message))
        return false;
    pending.have = true;
    pending.left = left, pending.top = top, pending.w = area.w, pending.h = area.h;
    pending.delay = delay;
    pending.transparent = image.transparent;
    pending.bits = image.bits;
    pending.raster.swap(image.raster);
    pending.table.swap(image.table);
    return true;
}

bool gifwriter::flush(std::string& message)
{
    if (!pending.have)
        return true;
    pending.have = false;
    GifFileType* file = (GifFileType*)gif;
    GraphicsControlBlock control = {};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = pending.delay;
    control.TransparentColor = pending.transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ColorMapObject* map = pending.table.empty() ? nullptr : tablemap(pending.table);
    if (!map && file->Image.ColorMap) {
        // giflib forgets (and leaks) the local table of the frame before when a frame has none.
        GifFreeMapObject(file->Image.ColorMap);
        file->Image.ColorMap = nullptr;
    }
    const int w = pending.w, h = pending.h;
    // giflib takes the codes' width from the table in use; for a frame that needs only the
    // global table's first entries it is told the narrower width for this frame alone.
    const int tablewidth = file->SColorMap->BitsPerPixel;
    if (!map)
        file->SColorMap->BitsPerPixel = pending.bits;
    bool ok = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
              EGifPutImageDesc(file, pending.left, pending.top, w, h, false, map) == GIF_OK;
    file->SColorMap->BitsPerPixel = tablewidth;
    if (map)
        GifFreeMapObject(map);
    for (int y = 0; ok && y < h; y++)
        ok = EGifPutLine(file, (GifPixelType*)pending.raster.data() + (size_t)y * w, w) == GIF_OK;
    if (!ok) {
        message = "cannot write \"" + shownname + "\": " + gifwriteerror(file->Error, errno);
        return false;
    }
    return true;
}

bool gifwriter::close(std::string& message)
{
    if (!gif)
        return true;
    if (!flush(message)) {
        int error = 0;
        EGifCloseFile((GifFileType*)gif, &error);
        gif = nullptr;
        return false;
    }
    GifFileType* file = (GifFileType*)gif;
    gif = nullptr;
    int error = 0;
    if (first) {  // no frame at all: still a valid, empty picture
        static const uint8_t black[768] = {};
        ColorMapObject* map = colourmap(black);
        EGifPutScreenDesc(file, width, height, 8, 0, map);
        GifFreeMapObject(map);
    }
    errno = 0;
    if (EGifCloseFile(file, &error) != GIF_OK) {
        message = "cannot write \"" + shownname + "\": " + gifwriteerror(error, errno);
        return false;
    }
    return true;
}

gifwriter::gifwriter() = default;

gifwriter::~gifwriter()
{
    std::string ignored;
    close(ignored);
}

bool writepng(const std::string& path, const std::string& name, int width, int height, const uint8_t* pixels,
              const uint8_t* dac, std::string& message)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    uint8_t colours[768];
    for (int i = 0; i < 768; i++)
        colours[i] = dacto8(dac[i]);
    // Our own stream, so that a failed write or close is told with the system's reason.
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        message = "cannot create \"" + name + "\": " + strerror(errno);
        return false;
    }
    errno = 0;
    const bool written =
        png_image_write_to_stdio(&image, out, 0, pixels, width, colours) && fflush(out) == 0 && !ferror(out);
    const int error = errno;
    if (fclose(out) != 0 || !written) {
        message = "cannot write \"" + name + "\": " +
                  (error              ? strerror(error)
                   : errno            ? strerror(errno)
                   : image.message[0] ? image.message
                                      : "failed");
        return false;
    }
    return true;
}

bool numberpattern(const std::string& pattern)
{
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%')
            continue;
        i++;
        if (i < pattern.size() && pattern[i] == '%')
            continue;
        while (i < pattern.size() &&
               (pattern[i] == '0' || pattern[i] == '-' || pattern[i] == '+' || pattern[i] == ' '))
            i++;
        size_t digits = 0;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            i++, digits++;
        if (digits > 2 || i >= pattern.size() ||
            (pattern[i] != 'd' && pattern[i] != 'i' && pattern[i] != 'u'))
            return false;
        conversions++;
    }
    return conversions == 1;
}

std::string numbered(const std::string& pattern, int n)
{
    char name[4096];
    // The pattern has been checked by numberpattern: one integer conversion, nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(name, sizeof name, pattern.c_str(), n);
#pragma GCC diagnostic pop
    return name;
}
