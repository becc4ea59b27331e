// tools/mva/main.cpp: the mva program: subcommands info, play, render, verify, make, import and web over
// the converter, the player, the Mode X driver and the PC model. Command line by CLI11.
#include "tools/mva/commands.h"
#include "tools/mva/outputs.h"
#include "tools/mva/info.h"
#include "hosted/session.h"
#include "hosted/targets.h"
#include <CLI/CLI.hpp>
#include <stdio.h>
#include <string.h>
#include <new>

namespace {

// The subcommands' names, for the messages that list them.
std::string subcommandnames(CLI::App& app)
{
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// What CLI11 says before the parse: "mva" with no subcommand, an unknown subcommand by name,
// and mva help [SUBCOMMAND]. -1 when the parse should go on.
int beforeparse(CLI::App& app, int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "%smva: a subcommand is required (%s); mva help SUBCOMMAND tells more\n",
                app.help().c_str(), subcommandnames(app).c_str());
        return 1;
    }
    const char* first = argv[1];
    if (strcmp(first, "help") == 0) {
        if (argc == 2) {
            fputs(app.help().c_str(), stdout);
            return 0;
        }
        for (CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == argv[2] && argc == 3) {
                fputs(sub->help("mva").c_str(), stdout);
                return 0;
            }
        fprintf(stderr, "mva help: no subcommand \"%s\"%s; the subcommands are %s\n", argv[2],
                argc > 3 ? " (one name only)" : "", subcommandnames(app).c_str());
        return 1;
    }
    if (first[0] != '-') {
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == first)
                return -1;
        fprintf(stderr, "mva: unknown subcommand \"%s\"; the subcommands are %s (mva help lists them)\n",
                first, subcommandnames(app).c_str());
        return 1;
    }
    return -1;
}

// The names --target takes.
std::vector<std::string> targetlist()
{
    std::vector<std::string> names;
    for (const pctarget& t : pctargets())
        names.push_back(t.name);
    return names;
}

// -y and -n on a command that writes files, as ffmpeg has them.
void addoverwrite(CLI::App* command, overwriting& overwrite)
{
    CLI::Option* yes = command->add_flag_callback(
        "-y,--overwrite", [&overwrite] { overwrite = overwritereplace; },
        "replace an output that exists (the default; the earlier file stays until the whole run has "
        "succeeded)");
    CLI::Option* no = command->add_flag_callback(
        "-n,--no-overwrite", [&overwrite] { overwrite = overwritenever; },
        "never replace an output that exists: stop with status 1, nothing written");
    yes->excludes(no);
}

// The options of every subcommand, filled in by the parse.
struct commandline {
    std::string infofile, infotarget;
    bool infoframes = false;
    playoptions play;
    renderoptions render;
    bool rgb24 = false;
    std::string verifyfli, verifymva, verifytarget;
    bool stricttiming = false;
    long long verifymaxrefreshes = defaultmaxrefreshes;
    importoptions import;
    makeoptions make;
    weboptions web;
    bool nobrowser = false;
    CLI::App *info = nullptr, *playcmd = nullptr, *rendercmd = nullptr, *verify = nullptr,
             *importcmd = nullptr, *makecmd = nullptr, *webcmd = nullptr, *versioncmd = nullptr;
};

void addinfo(CLI::App& app, commandline& line)
{
    line.info = app.add_subcommand("info", "Header fields, file size and, with --frames, every frame record "
                                           "and chunk; a damaged file is reported at its first bad byte");
    line.info->add_option("FILE", line.infofile, "MVA file")->required();
    line.info
        ->add_option("--target", line.infotarget,
                     "the frames that would be shown late on this PC, and a summary (" + targetnames() + ")")
        ->check(CLI::IsMember(targetlist()));
    line.info->add_flag("--frames", line.infoframes,
                        "list each frame's length and chunks, in the rows of buildmva's map file");
}

void addplay(CLI::App& app, commandline& line)
{
    playoptions& play = line.play;
    CLI::App* playcmd = line.playcmd = app.add_subcommand(
        "play", "Play in a window on the host's clock: Space pauses, S steps one frame, F11 "
                "or Alt+Enter toggles full screen, Q or Esc quits (named in the window title)");
    playcmd->add_option("FILE", play.file, "MVA file")->required();
    playcmd
        ->add_option("--speed", play.speed, "retraces per frame, as showmva's speed argument (0: the file's)")
        ->check(CLI::Range(-32768, 32767));
    playcmd->add_option("--scale", play.scale, "window size, times 320 x 240")->check(CLI::Range(1, 8));
    playcmd->add_flag("--fullscreen", play.fullscreen, "full screen instead of a window (F11 toggles)");
    playcmd->add_flag("--paused", play.paused, "stop after the first frame until a key");
    playcmd->add_flag("--loop", play.loop,
                      "play again from the first frame until Q, Esc or the window is closed");
}

void addrender(CLI::App& app, commandline& line)
{
    renderoptions& render = line.render;
    CLI::App* rendercmd = line.rendercmd = app.add_subcommand(
        "render", "Play on the virtual clock and write what the display showed, of the kind "
                  "OUT's extension names: OUT.gif, OUT.mp4 (H.264), OUT.webm (VP9), a PNG "
                  "pattern such as frame%04d.png, or - for raw video (rgb24, or YUV4MPEG2 "
                  "with --y4m) on standard output");
    rendercmd->add_option("FILE", render.file, "MVA file")->required();
    rendercmd
        ->add_option("OUT", render.out, "NAME.gif, NAME.mp4, NAME.webm, a printf pattern NAME%04d.png, or -")
        ->required();
    rendercmd
        ->add_option("--speed", render.speed,
                     "retraces per frame, as showmva's speed argument (0: the file's)")
        ->check(CLI::Range(-32768, 32767));
    rendercmd->add_flag("--every-refresh", render.everyrefresh,
                        "one picture per display refresh, not per frame shown");
    rendercmd
        ->add_option("--scale", render.scale,
                     "pictures N times the display's size (1: 320 x 240; the default, 2 for video)")
        ->check(CLI::Range(1, 8));
    rendercmd
        ->add_option(
            "--rate,--fps", render.fps,
            "MP4/WebM at this many pictures a second, the length kept (default: each frame for exactly "
            "its time on display)")
        ->check(CLI::Range(1, 240));
    rendercmd->add_flag("--square-pixels", render.squarepixels,
                        "pictures of 320 x 200 square pixels as stored, not the display's 4:3 shape");
    render.maxrefreshes = defaultmaxrefreshes;
    rendercmd
        ->add_option("--max-refreshes", render.maxrefreshes,
                     "stop with an error after this many display refreshes (default 10 hours of display)")
        ->check(CLI::Range(1LL, 1LL << 40));
    CLI::Option* rgbflag =
        rendercmd->add_flag("--rgb24", line.rgb24, "raw video as 8-bit red, green, blue (the default)");
    rendercmd
        ->add_flag("--y4m", render.y4m,
                   "raw video as YUV4MPEG2 4:4:4 with its rate and pixel shape in the header")
        ->excludes(rgbflag);
    addoverwrite(rendercmd, render.overwrite);
}

void addverify(CLI::App& app, commandline& line)
{
    CLI::App* verify = line.verify =
        app.add_subcommand("verify", "Play the MVA on the model and compare every displayed frame "
                                     "(window pixels and all 256 colours) with the FLI; exit 0 only "
                                     "when all are identical");
    verify->add_option("FLI", line.verifyfli, "FLI file the MVA was made from (the first of the two)")
        ->required();
    verify->add_option("MVA", line.verifymva, "MVA file")->required();
    verify->add_flag(
        "--strict-timing", line.stricttiming,
        "a frame shown later than its speed asks (the frame before held by Palette chunks or a slow "
        "decode) is a difference");
    verify
        ->add_option("--target", line.verifytarget,
                     "also how the file would play on this PC (" + targetnames() +
                         "); with --strict-timing a frame late there is a difference")
        ->check(CLI::IsMember(targetlist()));
    verify
        ->add_option("--max-refreshes", line.verifymaxrefreshes,
                     "stop with an error after this many display refreshes (default 10 hours of display)")
        ->check(CLI::Range(1LL, 1LL << 40));
}

// The bounds and --keep-going of make and import, whose sources are read alike.
void addinputoptions(CLI::App* command, inputoptions& input)
{
    command->add_flag("--keep-going", input.keepgoing,
                      "a damaged input makes what could be decoded (with a warning of what was lost) "
                      "instead of stopping with status 2");
    command
        ->add_option(
            "--max-pixels", input.maxpixels,
            "stop when the input's pictures hold more pixels than this in all (default 20 000 000 000)")
        ->check(CLI::Range(1LL, 1LL << 50));
    command
        ->add_option("--max-gap", input.maxgap,
                     "stop when a picture is shown longer than this many seconds (default 60)")
        ->check(CLI::Range(0.01, 86400.0));
    command
        ->add_option("--input-wait", input.inputwait,
                     "stop when standard input gives nothing for this many seconds (default 30)")
        ->check(CLI::Range(0.1, 86400.0));
}

void addimport(CLI::App& app, commandline& line)
{
    importoptions& import = line.import;
    CLI::App* importcmd = line.importcmd =
        app.add_subcommand("import", "Make a 320 x 200 FLI for buildmva from what make reads (an animated "
                                     "GIF, a picture sequence as a printf pattern or a folder, a video, -)");
    importcmd
        ->add_option("INPUT", import.input,
                     "animated GIF, pattern such as in%03d.png, folder of pictures, video, or -")
        ->required();
    importcmd->add_option("OUT", import.out, "FLI file to write (NAME.fli)")->required();
    importcmd
        ->add_option(
            "--speed", import.speed,
            "refreshes (1/70 s) each picture is shown (0: the input's times; picture sequences 25 pictures "
            "a second, as in make)")
        ->check(CLI::Range(0, 32767));
    importcmd
        ->add_option("--dither", import.dither,
                     "when colours must be reduced: ordered (the default; the same pattern every frame, so "
                     "still parts stay still), floyd (Floyd-Steinberg) or none")
        ->check(CLI::IsMember({"none", "ordered", "floyd"}));
    importcmd
        ->add_option("--palette", import.palette,
                     "auto (the default: shared when all colours fit or must be reduced, else one for each "
                     "frame), shared, or per-frame")
        ->check(CLI::IsMember({"auto", "shared", "per-frame"}));
    addoverwrite(importcmd, import.overwrite);
    addinputoptions(importcmd, import);
}

void addmake(CLI::App& app, commandline& line)
{
    makeoptions& make = line.make;
    CLI::App* makecmd = line.makecmd = app.add_subcommand(
        "make",
        "Make a verified MVA from an animation, video or pictures FFmpeg decodes (GIF, APNG, MP4, WebM, AVI, "
        "MOV, FLI, FLC, a picture pattern or folder, - for standard input), its timing kept on the display's "
        "70.086 Hz");
    makecmd
        ->add_option("INPUT", make.input,
                     "animation, video, pattern such as f%03d.png, folder of pictures, or -")
        ->required();
    makecmd->add_option("OUTPUT", make.out,
                        "MVA file to write, NAME.MVA (default: the input's name with .MVA)");
    makecmd->add_option("--fit", make.fit, "into the 4:3 screen: letterbox (the default), crop or stretch")
        ->check(CLI::IsMember({"letterbox", "crop", "stretch"}));
    makecmd->add_flag(
        "--window", make.window,
        "a picture smaller than 320 x 200 stays pixel for pixel in the middle, as the MVA's window "
        "(small animations, small files)");
    makecmd
        ->add_option("--palette", make.palette,
                     "shared (the default: one palette, no Palette chunks in the frames) or per-frame (for "
                     "sources whose colours change)")
        ->check(CLI::IsMember({"shared", "per-frame"}));
    makecmd
        ->add_option("--dither", make.dither,
                     "when colours must be reduced: none (the default: the nearest colour, which measures "
                     "closest to the source), ordered (a pattern scaled to the palette's spacing) or floyd; "
                     "colours in the palette and flat areas are never dithered")
        ->check(CLI::IsMember({"none", "ordered", "floyd"}));
    makecmd
        ->add_option("--target", make.target,
                     "an MVA that plays on time on this PC (" + targetnames() +
                         "): where frames would be late, colours held where they change little, then "
                         "more refreshes a frame")
        ->check(CLI::IsMember(targetlist()));
    CLI::Option* fps =
        makecmd
            ->add_option(
                "--fps", make.fps,
                "re-time: picture n starts at n / FPS, whatever the source's times (the length changes; "
                "picture sequences have 25 a second)")
            ->check(CLI::Range(0.01, 1000.0));
    makecmd
        ->add_option(
            "--rate", make.rate,
            "change the rate, keep the length: each picture starts at the nearest tick of this many a "
            "second (pictures that fall on one tick give way to the last of them)")
        ->check(CLI::Range(0.01, 1000.0))
        ->excludes(fps);
    makecmd->add_option("--keep-fli", make.keepfli,
                        "also keep the FLI (for buildmva on DOS) under this name, NAME.fli");
    addoverwrite(makecmd, make.overwrite);
    addinputoptions(makecmd, make);
}

void addweb(CLI::App& app, commandline& line)
{
    CLI::App* webcmd = line.webcmd = app.add_subcommand(
        "web", "Serve the page (the player and the FLI converter in a browser) on 127.0.0.1 and print its "
               "address, opening it in the desktop's browser when there is one");
    webcmd->add_option("--port", line.web.port, "the port to listen on (default 8000, 0: any free one)")
        ->check(CLI::Range(0, 65535));
    webcmd->add_option("--dir", line.web.dir, "the page's folder (default: the installed one)");
    webcmd->add_flag("--no-browser", line.nobrowser, "only print the address");
}

// The subcommand the command line names, for the head of CLI11's messages: "mva make".
std::string commandhead(CLI::App& app, int argc, char** argv)
{
    if (argc >= 2)
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == argv[1])
                return "mva " + sub->get_name();
    return "mva";
}

int runcommand(const commandline& line, const std::string& version)
{
    if (*line.versioncmd) {
        printf("%s\n", version.c_str());
        return 0;
    }
    if (*line.info)
        return infocommand(line.infofile, line.infoframes, stdout, stderr,
                           line.infotarget.empty() ? nullptr : findtarget(line.infotarget));
    if (*line.playcmd)
        return playcommand(line.play);
    if (*line.rendercmd)
        return rendercommand(line.render);
    if (*line.verify) {
#ifdef MVA_HAVE_VERIFY
        return verifycommand(line.verifyfli, line.verifymva, line.stricttiming, line.verifymaxrefreshes,
                             line.verifytarget.empty() ? nullptr : findtarget(line.verifytarget));
#else
        fprintf(stderr, "mva verify: built without the converter's FLI reader\n");
        return 1;
#endif
    }
    if (*line.makecmd) {
#ifdef MVA_HAVE_MAKE
        return makecommand(line.make);
#else
        fprintf(stderr, "mva make: built without FFmpeg's libraries: install them (scripts/setup.sh --media, "
                        "as root) and build again (scripts/build.sh)\n");
        return 1;
#endif
    }
    if (*line.webcmd) {
#ifdef MVA_HAVE_WEB
        weboptions web = line.web;
        web.browser = !line.nobrowser;
        return webcommand(web);
#else
        fprintf(stderr, "mva web: built without cpp-httplib (Debian's libcpp-httplib-dev)\n");
        return 1;
#endif
    }
    if (*line.importcmd) {
#ifdef MVA_HAVE_IMPORT
        return importcommand(line.import);
#else
        fprintf(stderr,
                "mva import: built without FFmpeg's libraries: install them (scripts/setup.sh --media, "
                "as root) and build again (scripts/build.sh)\n");
        return 1;
#endif
    }
    return 1;
}

}  // namespace

static int mvamain(int argc, char** argv)
{
    // Named here, so that usage lines say "mva" and not the path the program was started by.
    CLI::App app{
        "mva: inspect, play, render, verify and make MVA animations (the files of buildmva and showmva)",
        "mva"};
    app.require_subcommand(1);
    // The version comes from the build (the project's version in CMakeLists.txt), in one place.
    const std::string version = std::string("mva ") + MVA_VERSION +
                                "\nCopyright (C) 2026 The MVA toolkit developers\n"
                                "License GPL-2.0-or-later: GNU GPL version 2 or later.\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.";
    app.set_version_flag("--version", version, "print the version and exit");
    app.footer(
        "Exit status: 0 when done (verify: all frames identical; info: the file is intact), 1 for a wrong "
        "command line or a file that cannot be read or written, 2 for a damaged MVA file or, with verify, "
        "a difference (with make and import, a damaged input). Outputs that exist are replaced, once the "
        "whole run has succeeded, unless -n is "
        "given.");

    commandline line;
    addinfo(app, line);
    addplay(app, line);
    addrender(app, line);
    addverify(app, line);
    addimport(app, line);
    addmake(app, line);
    addweb(app, line);
    line.versioncmd = app.add_subcommand("version", "Print the version and exit (as --version)");

    const int early = beforeparse(app, argc, argv);
    if (early >= 0)
        return early;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);  // --help, --version
        const std::string head = commandhead(app, argc, argv);
        fprintf(stderr, "%s: %s; %s --help tells more\n", head.c_str(), e.what(), head.c_str());
        return 1;
    }
    return runcommand(line, version);
}

int main(int argc, char** argv)
{
    try {
        return mvamain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Every buffer is bounded by the picture size or a record's length, never by a file's
        // size or frame count; a machine that cannot give even that is told so.
        fprintf(stderr, "mva: not enough memory (a memory limit too tight, or the machine out of memory)\n");
        return 1;
    }
}
