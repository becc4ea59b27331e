// tools/mva/main.cpp: the mva program: subcommands info, play, render, verify, make and import over
// the converter, the player, the Mode X driver and the PC model. Command line by CLI11.
#include "tools/mva/commands.h"
#include "tools/mva/info.h"
#include "hosted/session.h"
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

// The names --target takes.
std::vector<std::string> targetlist()
{
    std::vector<std::string> names;
    for (const pctarget& t : pctargets())
        names.push_back(t.name);
    return names;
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
        "a difference (with make and import, a damaged input).");

    std::string infofile;
    bool infoframes = false;
    CLI::App* info =
        app.add_subcommand("info", "Header fields, file size and, with --frames, every frame record "
                                   "and chunk; a damaged file is reported at its first bad byte");
    info->add_option("FILE", infofile, "MVA file")->required();
    std::string infotarget;
    info->add_option("--target", infotarget,
                     "the frames that would be shown late on this PC, and a summary (" + targetnames() + ")")
        ->check(CLI::IsMember(targetlist()));
    info->add_flag("--frames", infoframes,
                   "list each frame's length and chunks, in the rows of buildmva's map file");

    playoptions play;
    CLI::App* playcmd =
        app.add_subcommand("play", "Play in a window on the host's clock: Space pauses, S steps one "
                                   "frame, Q or Esc quits (named in the window title)");
    playcmd->add_option("FILE", play.file, "MVA file")->required();
    playcmd
        ->add_option("--speed", play.speed, "retraces per frame, as showmva's speed argument (0: the file's)")
        ->check(CLI::Range(-32768, 32767));
    playcmd->add_option("--scale", play.scale, "window size, times 320 x 240")->check(CLI::Range(1, 8));
    playcmd->add_flag("--fullscreen", play.fullscreen, "full screen instead of a window");
    playcmd->add_flag("--paused", play.paused, "stop after the first frame until a key");
    playcmd->add_flag("--loop", play.loop,
                      "play again from the first frame until Q, Esc or the window is closed");

    renderoptions render;
    bool rgb24 = false;
    CLI::App* rendercmd =
        app.add_subcommand("render", "Play on the virtual clock and write what the display showed: "
                                     "OUT.gif, OUT.mp4 (H.264), OUT.webm (VP9), a PNG pattern such "
                                     "as frame%04d.png, or - for raw video (rgb24, or YUV4MPEG2 "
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
        ->add_option("--fps", render.fps,
                     "MP4/WebM at this constant rate (default: each frame for exactly its time on display)")
        ->check(CLI::Range(1, 240));
    rendercmd->add_flag("--square-pixels", render.squarepixels,
                        "pictures of 320 x 200 square pixels as stored, not the display's 4:3 shape");
    render.maxrefreshes = defaultmaxrefreshes;
    rendercmd
        ->add_option("--max-refreshes", render.maxrefreshes,
                     "stop with an error after this many display refreshes (default 10 hours of display)")
        ->check(CLI::Range(1LL, 1LL << 40));
    CLI::Option* rgbflag =
        rendercmd->add_flag("--rgb24", rgb24, "raw video as 8-bit red, green, blue (the default)");
    rendercmd
        ->add_flag("--y4m", render.y4m,
                   "raw video as YUV4MPEG2 4:4:4 with its rate and pixel shape in the header")
        ->excludes(rgbflag);

    std::string verifyfli, verifymva;
    CLI::App* verify =
        app.add_subcommand("verify", "Play the MVA on the model and compare every displayed frame "
                                     "(window pixels and all 256 colours) with the FLI; exit 0 only "
                                     "when all are identical");
    verify->add_option("FLI", verifyfli, "FLI file the MVA was made from")->required();
    verify->add_option("MVA", verifymva, "MVA file")->required();
    bool stricttiming = false;
    verify->add_flag(
        "--strict-timing", stricttiming,
        "a frame shown later than its speed asks (the frame before held by Palette chunks or a slow "
        "decode) is a difference");
    std::string verifytarget;
    verify
        ->add_option("--target", verifytarget,
                     "also how the file would play on this PC (" + targetnames() +
                         "); with --strict-timing a frame late there is a difference")
        ->check(CLI::IsMember(targetlist()));
    long long verifymaxrefreshes = defaultmaxrefreshes;
    verify
        ->add_option("--max-refreshes", verifymaxrefreshes,
                     "stop with an error after this many display refreshes (default 10 hours of display)")
        ->check(CLI::Range(1LL, 1LL << 40));

    importoptions import;
    CLI::App* importcmd =
        app.add_subcommand("import", "Make a 320 x 200 FLI for buildmva from what make reads (an animated "
                                     "GIF, a picture sequence as a printf pattern or a folder, a video, -)");
    importcmd
        ->add_option("INPUT", import.input,
                     "animated GIF, pattern such as in%03d.png, folder of pictures, video, or -")
        ->required();
    importcmd->add_option("OUT", import.out, "FLI file to write")->required();
    importcmd
        ->add_option(
            "--speed", import.speed,
            "refreshes (1/70 s) each picture is shown (0: from the input's times, 5 for a picture sequence)")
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
    addinputoptions(importcmd, import);

    makeoptions make;
    CLI::App* makecmd = app.add_subcommand(
        "make",
        "Make a verified MVA from an animation, video or pictures FFmpeg decodes (GIF, APNG, MP4, WebM, AVI, "
        "MOV, FLI, FLC, a picture pattern or folder, - for standard input), its timing kept on the display's "
        "70.086 Hz");
    makecmd
        ->add_option("INPUT", make.input,
                     "animation, video, pattern such as f%03d.png, folder of pictures, or -")
        ->required();
    makecmd->add_option("OUTPUT", make.out, "MVA file to write (default: the input's name with .MVA)");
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
        ->add_option(
            "--dither", make.dither,
            "when colours must be reduced: ordered (the default), floyd or none; colours in the palette "
            "are never dithered")
        ->check(CLI::IsMember({"none", "ordered", "floyd"}));
    makecmd->add_option("--fps", make.fps, "pictures a second, in place of the source's own times")
        ->check(CLI::Range(0.01, 1000.0));
    makecmd->add_option("--keep-fli", make.keepfli,
                        "also keep the FLI (for buildmva on DOS) under this name");
    addinputoptions(makecmd, make);

    CLI::App* versioncmd = app.add_subcommand("version", "Print the version and exit (as --version)");

    const int early = beforeparse(app, argc, argv);
    if (early >= 0)
        return early;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 1;
    }
    if (*versioncmd) {
        printf("%s\n", version.c_str());
        return 0;
    }
    if (*info)
        return infocommand(infofile, infoframes, stdout, stderr,
                           infotarget.empty() ? nullptr : findtarget(infotarget));
    if (*playcmd)
        return playcommand(play);
    if (*rendercmd)
        return rendercommand(render);
    if (*verify) {
#ifdef MVA_HAVE_VERIFY
        return verifycommand(verifyfli, verifymva, stricttiming, verifymaxrefreshes,
                             verifytarget.empty() ? nullptr : findtarget(verifytarget));
#else
        fprintf(stderr, "mva verify: built without the converter's FLI reader\n");
        return 1;
#endif
    }
    if (*makecmd) {
#ifdef MVA_HAVE_MAKE
        return makecommand(make);
#else
        fprintf(stderr, "mva make: built without FFmpeg's libraries (libavformat, libavcodec, libswscale)\n");
        return 1;
#endif
    }
    if (*importcmd) {
#ifdef MVA_HAVE_IMPORT
        return importcommand(import);
#else
        fprintf(stderr,
                "mva import: built without FFmpeg's libraries (libavformat, libavcodec, libswscale)\n");
        return 1;
#endif
    }
    return 1;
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
