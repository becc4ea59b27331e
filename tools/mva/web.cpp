// tools/mva/web.cpp: mva web: the page (the player and converter in the browser) served on
// 127.0.0.1 from its installed folder, with the address printed and opened in the desktop's
// browser when there is one. HTTP by cpp-httplib; only the page's own files are served.
#include "tools/mva/commands.h"
#include <httplib.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// The page's files are flat and of these kinds; anything else asked for is not there.
const struct {
    const char* extension;
    const char* type;
} pagetypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
};

const char* contenttype(const std::string& name)
{
    for (const auto& t : pagetypes) {
        const size_t n = strlen(t.extension);
        if (name.size() > n && name.compare(name.size() - n, n, t.extension) == 0)
            return t.type;
    }
    return nullptr;
}

// A name of one of the page's files: letters, digits, '-', '_' and dots, not starting with a dot.
bool pagename(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.size() > 100)
        return false;
    for (const char c : name)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool ispage(const std::string& dir)
{
    struct stat s;
    return stat((dir + "/index.html").c_str(), &s) == 0 && stat((dir + "/mva.wasm").c_str(), &s) == 0;
}

std::string programdir()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    path[n] = 0;
    std::string dir = path;
    return dir.substr(0, dir.find_last_of('/'));
}

// The installed page (share/mva/web beside the program's bin/), else the one scripts/web.sh
// built in the source tree the program was built from.
std::string findpage(std::string& looked)
{
    const std::string installed = programdir() + "/../" MVA_WEB_DATADIR;
    looked = installed;
    if (ispage(installed))
        return installed;
#ifdef MVA_WEB_BUILDDIR
    looked += " or " MVA_WEB_BUILDDIR;
    if (ispage(MVA_WEB_BUILDDIR))
        return MVA_WEB_BUILDDIR;
#endif
    return "";
}

bool readwhole(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return !in.bad();
}

// xdg-open, left to run on its own, when there is a desktop to open a browser on.
void openbrowser(const std::string& address)
{
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return;
    signal(SIGCHLD, SIG_IGN);  // it is not waited for
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-open";
    char* argv[] = {program, (char*)address.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) == 0)
        printf("mva web: opening it in the browser (xdg-open)\n");
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int webcommand(const weboptions& options)
{
    std::string looked;
    std::string dir = options.dir.empty() ? findpage(looked) : options.dir;
    if (!options.dir.empty() && !ispage(dir)) {
        fprintf(stderr,
                "mva web: %s holds no page (index.html and mva.wasm): give the folder scripts/web.sh "
                "builds (build-web/site)\n",
                dir.c_str());
        return 1;
    }
    if (dir.empty()) {
        fprintf(stderr,
                "mva web: the page is not installed (looked in %s): install the mva package, or build "
                "it with scripts/web.sh and give --dir build-web/site\n",
                looked.c_str());
        return 1;
    }
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) {
        fprintf(stderr, "mva web: %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    const std::string root = real;

    httplib::Server server;
    server.Get(R"(/.*)", [&root](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
        const char* type = pagename(name) ? contenttype(name) : nullptr;
        char file[PATH_MAX];
        std::string bytes;
        struct stat s;
        // The file itself must lie in the page's folder: a link out of it is not followed.
        if (!type || !realpath((root + "/" + name).c_str(), file) || root + "/" + name != file ||
            stat(file, &s) != 0 || !S_ISREG(s.st_mode) || !readwhole(file, bytes)) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(bytes, type);
    });
    // Not the library's SO_REUSEPORT: a second server on a port in use must fail, not share it.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        fprintf(stderr,
                "mva web: cannot listen on 127.0.0.1 port %d (in use?): --port N takes another, 0 any "
                "free one\n",
                options.port);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    printf("mva web: serving %s at %s (Ctrl+C stops)\n", root.c_str(), address.c_str());
    if (options.browser)
        openbrowser(address);
    fflush(stdout);
    if (!server.listen_after_bind()) {
        fprintf(stderr, "mva web: the server stopped\n");
        return 1;
    }
    return 0;
}
