// hosted/progress.h: a one-line progress bar on standard error, drawn only when standard
// error is a terminal (never into a log or a pipe), at most a few times a second.
#pragma once
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <string>

class progressbar {
public:
    progressbar(const char* what, long total) : what(what), total(total), on(isatty(2) && total > 0) { }
    ~progressbar() { done(); }
    void update(long count)
    {
        if (!on)
            return;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double t = now.tv_sec + now.tv_nsec / 1e9;
        if (count < total && t - last < 0.1)
            return;
        last = t;
        const int width = 30, filled = (int)(width * (count > total ? total : count) / total);
        fprintf(stderr, "\r%s [%s%s] %ld/%ld", what.c_str(), std::string((size_t)filled, '#').c_str(),
                std::string((size_t)(width - filled), '.').c_str(), count, total);
        fflush(stderr);
        drawn = true;
    }
    void done()
    {
        if (drawn)
            fprintf(stderr, "\r\033[K");
        drawn = false;
        on = false;
    }

private:
    std::string what;
    long total;
    bool on;
    bool drawn = false;
    double last = 0;
};
