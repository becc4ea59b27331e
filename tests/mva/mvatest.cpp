// tests/mva/mvatest.cpp: the helpers of mvatest.h.
#include "tests/mva/mvatest.h"
#include "converter/fli.h"
#include "format/mva.h"
#include "hosted/fli/samples.h"
#include "tests/scratch.h"
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readtext(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

runresult runprogram(const char* program, const std::vector<std::string>& arguments,
                     const std::string& outfile)
{
    // Names inside the test's folder go relative to it: buildmva's names hold 79 characters.
    const std::string folder = tempfolder() + "/";
    std::string command = "cd " + quote(tempfolder()) + " && " + quote(program);
    for (const std::string& a : arguments)
        command += " " + quote(a.rfind(folder, 0) == 0 ? a.substr(folder.size()) : a);
    const std::string out = outfile.empty() ? temppath(".stdout") : outfile, err = temppath(".stderr");
    command += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    runresult r;
    const int status = system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (outfile.empty())
        r.out = readtext(out);
    r.err = readtext(err);
    return r;
}

}  // namespace

runresult runmva(const std::vector<std::string>& arguments, const std::string& outfile)
{
    return runprogram(MVA_PROGRAM, arguments, outfile);
}

runresult runbuildmva(const std::vector<std::string>& arguments)
{
    return runprogram(BUILDMVA_PROGRAM, arguments, "");
}

runresult runshell(const std::string& command)
{
    const std::string out = temppath(".stdout"), err = temppath(".stderr");
    runresult r;
    const int status =
        system(("(" + command + ") >" + quote(out) + " 2>" + quote(err) + " </dev/null").c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readtext(out);
    r.err = readtext(err);
    return r;
}

std::string tempfolder()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path folder = scratchfolder("mvat") / name;
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::string temppath(const std::string& name) { return tempfolder() + "/" + name; }

void writefile(const std::string& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)content.data(), (std::streamsize)content.size());
}

bytes readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes mvafile(const std::vector<bytes>& frames, int16_t speed, int16_t x, int16_t y, int16_t dx, int16_t dy)
{
    mvaheader h = {};
    h.magic[0] = 'M';
    h.magic[1] = 'V';
    h.x = x;
    h.y = y;
    h.dx = dx;
    h.dy = dy;
    h.alwaysone = 1;
    h.framecount = (uint16_t)frames.size();
    h.speed = speed;
    bytes out(mvaheadersize);
    for (const bytes& f : frames) {
        uint8_t length[4];
        putle32(length, (uint32_t)f.size());
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), f.begin(), f.end());
    }
    h.datasize = (uint32_t)(out.size() - mvaheadersize);
    mvaheaderpack(&h, out.data());
    return out;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string writesample(const char* name)
{
    for (int i = 0; i < fli::samplecount; i++)
        if (std::string(fli::samples[i].name) == name) {
            std::string error;
            EXPECT_TRUE(fli::writesample(tempfolder(), fli::samples[i], error)) << error;
            return temppath(name);
        }
    ADD_FAILURE() << "no sample " << name;
    return "";
}

std::vector<fliframe> decodefli(const std::string& path)
{
    std::vector<fliframe> frames;
    if (openfli(path.c_str()) != fliopened) {
        ADD_FAILURE() << "openfli refused " << path;
        closefli();
        return frames;
    }
    fliframe f{bytes(flipixelbytes, 0), bytes(flipalettebytes, 0)};
    for (int i = 0; i < fliframecount; i++) {
        if (readframe(f.pixels.data(), f.palette.data()) != frameapplied) {
            ADD_FAILURE() << "readframe refused frame " << i << " of " << path;
            break;
        }
        frames.push_back(f);
    }
    closefli();
    return frames;
}

uint32_t rgbof(const fliframe& f, int x, int y)
{
    const uint8_t* c = &f.palette[3 * f.pixels[(size_t)y * 320 + x]];
    auto to8 = [](uint8_t v) { return (uint32_t)((v << 2) | (v >> 4)); };
    return to8(c[0]) << 16 | to8(c[1]) << 8 | to8(c[2]);
}
