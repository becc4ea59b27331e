// tools/mva/play.cpp: mva play: the file in a window on the host's clock, the player's own
// frame drawing and pacing, with keys for pause, single step and quit named in the title.
#include "tools/mva/commands.h"
#include "hosted/mvascan.h"
#include "hosted/session.h"
#include <stdio.h>
#include <stdlib.h>

int playcommand(const playoptions& options)
{
    std::string message;
    mvascan scan;
    if (!scanmvafile(options.file, scan, false, nullptr, message)) {
        fprintf(stderr, "mva play: %s\n", message.c_str());
        return 1;
    }
    if (!scan.haveheader || !mvamagicok(&scan.header)) {
        fprintf(stderr, "mva play: %s: %s\n", options.file.c_str(), scan.problem.c_str());
        return 2;
    }
    // The player passes over what it cannot use; the user is told before the window opens.
    if (scan.damaged)
        fprintf(stderr, "mva play: warning: %s: %s\n", options.file.c_str(), damagetext(scan).c_str());
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        fprintf(stderr,
                "mva play: no display to open a window on; mva render %s out.gif makes a GIF instead\n",
                options.file.c_str());
        return 1;
    }
    sessionoptions session;
    session.realtime = true;
    session.speed = options.speed;
    session.scale = options.scale;
    session.fullscreen = options.fullscreen;
    session.paused = options.paused;
    session.loop = options.loop;
    std::string name = options.file;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    session.title = "mva play " + name;
    sessionreport report = runsession(options.file.c_str(), session, nullptr);
    switch (report.result) {
    case sessionplayed:
    case sessionquit:
        if (report.passes > 1)
            fprintf(stderr, "mva play: played %i times; ", report.passes);
        else
            fprintf(stderr, "mva play: ");
        fprintf(stderr, "%i of %u frames shown%s\n", report.framesdrawn, report.header.framecount,
                report.result == sessionquit ? ", stopped by the user" : "");
        return 0;
    case sessionnowindow: fprintf(stderr, "mva play: %s\n", report.message.c_str()); return 1;
    default: fprintf(stderr, "mva play: %s: %s\n", options.file.c_str(), report.message.c_str()); return 2;
    }
}
