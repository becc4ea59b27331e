// hosted/safeoutput.cpp: the outputs' own files (unnamed where the file system has them, else
// in a private folder beside the output), put in place on success and removed on failure and on
// every signal that ends the process; the folders a killed run left, removed at the next start;
// the copy of standard input; the output-is-input check.
#include "hosted/safeoutput.h"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <list>

namespace {

constexpr const char* folderprefix = "mva-unfinished-";
constexpr const char* lockname = "/.lock";
constexpr size_t mostunnamed = 8;  // open at once; a longer sequence goes into the folder

// Every name of the process to remove when a signal ends it: files first, then the private
// folders (and their lock files). The handler walks the list, so it is changed only with the
// signals blocked; a list, so that adding a name never moves the others.
struct leftover {
    std::string path;
    bool folder;
};
std::list<leftover> registry;
bool handlersset = false;

// Every signal whose default ends the process. Faults (SIGSEGV, ...) are caught only when no
// one else (a sanitizer) handles them; a signal ignored from the start (nohup) stays ignored.
const int caught[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                      SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                      SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL, SIGSTKFLT, SIGPWR};
// The message each gives, made beforehand: the handler may only write it.
std::string stopmessages[NSIG];
std::string stopwho = "mva";

void makestopmessages()
{
    for (int s : caught) {
        const char* abbreviation = sigabbrev_np(s);
        const char* description = sigdescr_np(s);
        stopmessages[s] = stopwho + ": stopped by SIG" + (abbreviation ? abbreviation : "?") + " (" +
                          (description ? description : "a signal") +
                          (s == SIGXFSZ ? ": the file size limit, ulimit -f" : "") +
                          "): no output written, earlier files left as they were\n";
    }
}

void removeall(int signal)
{
    for (const leftover& l : registry)
        if (!l.folder)
            unlink(l.path.c_str());
    for (const leftover& l : registry)
        if (l.folder) {
            char lock[PATH_MAX];
            if (l.path.size() + strlen(lockname) < sizeof lock) {
                memcpy(lock, l.path.c_str(), l.path.size());
                memcpy(lock + l.path.size(), lockname, strlen(lockname) + 1);
                unlink(lock);
            }
            rmdir(l.path.c_str());
        }
    const std::string& text = stopmessages[signal];
    if (!text.empty() && write(2, text.data(), text.size()) < 0) {
        // Standard error may be the closed pipe that brought the signal: nothing more to do.
    }
    // Then die of the signal as if it had not been caught, so that the shell sees it.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

struct blocked {
    sigset_t old;
    blocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : caught)
            sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void sethandlers()
{
    if (handlersset)
        return;
    handlersset = true;
    makestopmessages();
    for (int s : caught) {
        struct sigaction action = {}, old = {};
        sigaction(s, nullptr, &old);
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        action.sa_handler = removeall;
        sigemptyset(&action.sa_mask);
        for (int other : caught)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        sigaction(s, &action, nullptr);
    }
}

void remember(const std::string& path, bool folder)
{
    sethandlers();
    blocked guard;
    registry.push_back({path, folder});
}

void forget(const std::string& path)
{
    blocked guard;
    for (auto i = registry.begin(); i != registry.end(); ++i)
        if (i->path == path) {
            registry.erase(i);
            return;
        }
}

std::string folderof(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameof(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The private folders a killed run left in parent: their lock is free, so no one uses them.
// Once a run for each folder.
void removeleftfolders(const std::string& parent)
{
    static std::list<std::string> done;
    for (const std::string& f : done)
        if (f == parent)
            return;
    done.push_back(parent);
    DIR* d = opendir(parent.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> left;
    while (const dirent* e = readdir(d))
        if (strncmp(e->d_name, folderprefix, strlen(folderprefix)) == 0)
            left.push_back(parent + "/" + e->d_name);
    closedir(d);
    for (const std::string& folder : left) {
        const int lock = open((folder + lockname).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0)
            continue;  // not (yet) one of ours
        struct stat own;
        if (fstat(lock, &own) == 0 && own.st_uid == geteuid() && flock(lock, LOCK_EX | LOCK_NB) == 0) {
            if (DIR* inside = opendir(folder.c_str())) {
                while (const dirent* e = readdir(inside))
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                        unlink((folder + "/" + e->d_name).c_str());
                closedir(inside);
            }
            rmdir(folder.c_str());
        }
        close(lock);
    }
}

std::string scratchfolder()
{
    const char* dir = getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

void setstopmessage(const std::string& who)
{
    blocked guard;
    stopwho = who;
    makestopmessages();
}

bool outputisinput(const std::string& output, const std::vector<std::string>& inputs, std::string& message)
{
    struct stat out;
    if (stat(output.c_str(), &out) != 0)
        return true;
    for (const std::string& input : inputs) {
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            message = "the output \"" + output + "\" is the input \"" + input +
                      "\" (the same file, perhaps through a link): writing it would destroy the input; "
                      "choose another output name";
            return false;
        }
    }
    return true;
}

// The private folder of this run in parent, made on first use (the ones a killed run left
// there removed first).
bool safeoutputs::folderin(const std::string& parent, std::string& path, std::string& message)
{
    for (const privatefolder& f : folders)
        if (f.parent == parent) {
            path = f.path;
            return true;
        }
    removeleftfolders(parent);
    std::string name = parent + "/" + folderprefix + "XXXXXX";
    sethandlers();
    {
        blocked guard;
        if (mkdtemp(name.data()) == nullptr) {
            message = strerror(errno);
            return false;
        }
        registry.push_back({name, true});
    }
    privatefolder f{parent, name,
                    open((name + lockname).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (f.lock < 0 || flock(f.lock, LOCK_EX | LOCK_NB) != 0) {
        message = strerror(errno);
        if (f.lock >= 0)
            close(f.lock);
        unlink((name + lockname).c_str());
        rmdir(name.c_str());
        forget(name);
        return false;
    }
    folders.push_back(f);
    path = name;
    return true;
}

// The file itself: unnamed in parent when the file system can, else named in the private folder.
bool safeoutputs::make(const std::string& parent, const std::string& ending, pending& p, bool named,
                       std::string& message)
{
    sethandlers();  // an unnamed file needs no removing, but the signal is still told
    removeleftfolders(parent);
    size_t unnamed = 0;
    for (const pending& f : files)
        unnamed += f.handle >= 0;
    if (!named && unnamed < mostunnamed) {
        const int handle = open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (handle >= 0) {
            p.handle = handle;
            p.temp = "/proc/self/fd/" + std::to_string(handle);
            if (access(p.temp.c_str(), W_OK) == 0)
                return true;
            close(handle);  // no /proc: a named file after all
            p.handle = -1;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            message = strerror(errno);
            return false;
        }
    }
    std::string folder;
    if (!folderin(parent, folder, message))
        return false;
    p.temp = folder + "/" + ending;
    remember(p.temp, false);
    const int handle = open(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0) {
        message = strerror(errno);
        forget(p.temp);
        return false;
    }
    close(handle);
    return true;
}

bool safeoutputs::begin(const std::string& path, std::string& temp, std::string& message, bool named)
{
    // A link is followed, so that its target gets the new content and the link stays.
    std::string target = path;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
            target = resolved;
    }
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        message = "cannot write \"" + path + "\": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        message = "cannot write \"" + path + "\": not a regular file (a device or a pipe)";
        return false;
    }
    if (exists && access(target.c_str(), W_OK) != 0) {
        message = "cannot write \"" + path + "\": " + strerror(errno);
        return false;
    }
    pending p;
    p.target = target;
    if (exists) {
        p.mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        p.mode = 0666 & ~mask;
    }
    std::string why;
    if (!make(folderof(target), nameof(target), p, named, why)) {
        message =
            "cannot write \"" + path + "\" (no file can be made in \"" + folderof(target) + "\"): " + why;
        return false;
    }
    temp = p.temp;
    files.push_back(p);
    return true;
}

bool safeoutputs::scratch(const std::string& what, std::string& temp, std::string& message, bool named)
{
    pending p;
    p.scratch = true;
    const std::string folder = scratchfolder();
    std::string why;
    if (!make(folder, "mva-" + what, p, named, why)) {
        message = "cannot make a scratch file in \"" + folder + "\" (TMPDIR): " + why;
        return false;
    }
    temp = p.temp;
    files.push_back(p);
    return true;
}

// One output put in place: an unnamed file linked under a passing name beside the output, then
// renamed onto it; a named one renamed from the private folder.
bool safeoutputs::publish(pending& p, std::string& message)
{
    if (p.handle < 0) {
        if (chmod(p.temp.c_str(), p.mode) != 0 || rename(p.temp.c_str(), p.target.c_str()) != 0) {
            message = "cannot write \"" + p.target + "\": " + strerror(errno);
            return false;
        }
        forget(p.temp);
        p.temp.clear();
        return true;
    }
    if (fchmod(p.handle, p.mode) != 0) {
        message = "cannot write \"" + p.target + "\": " + strerror(errno);
        return false;
    }
    for (int attempt = 0;; attempt++) {
        const std::string passing = folderof(p.target) + "/" + folderprefix + std::to_string(getpid()) + "-" +
                                    std::to_string(attempt) + "-" + nameof(p.target);
        remember(passing, false);
        if (linkat(AT_FDCWD, p.temp.c_str(), AT_FDCWD, passing.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            const bool renamed = rename(passing.c_str(), p.target.c_str()) == 0;
            const int error = errno;
            if (!renamed)
                unlink(passing.c_str());
            forget(passing);
            if (!renamed) {
                message = "cannot write \"" + p.target + "\": " + strerror(error);
                return false;
            }
            return true;
        }
        const int error = errno;
        forget(passing);
        if (error != EEXIST || attempt > 100) {
            message = "cannot write \"" + p.target + "\": " + strerror(error);
            return false;
        }
    }
}

void safeoutputs::release(pending& p)
{
    if (p.handle >= 0) {
        close(p.handle);
        p.handle = -1;
    } else if (!p.temp.empty()) {
        unlink(p.temp.c_str());
        forget(p.temp);
    }
}

void safeoutputs::removefolders()
{
    for (const privatefolder& f : folders) {
        unlink((f.path + lockname).c_str());
        rmdir(f.path.c_str());
        forget(f.path);
        close(f.lock);
    }
    folders.clear();
}

bool safeoutputs::commit(std::string& message)
{
    bool ok = true;
    for (pending& p : files) {
        if (ok && !p.scratch)
            ok = publish(p, message);
        release(p);
    }
    files.clear();
    removefolders();
    return ok;
}

void safeoutputs::abandon()
{
    for (pending& p : files)
        release(p);
    files.clear();
    removefolders();
}

std::string safeoutputs::named(std::string message) const
{
    for (const pending& p : files) {
        if (p.temp.empty())
            continue;
        const std::string shown = p.scratch ? "the scratch file " + p.temp : p.target;
        for (size_t at = message.find(p.temp); at != std::string::npos;
             at = message.find(p.temp, at + shown.size())) {
            const size_t end = at + p.temp.size();
            if (end < message.size() && isdigit((unsigned char)message[end]))
                continue;  // fd/1 is not fd/12
            message.replace(at, p.temp.size(), shown);
        }
    }
    return message;
}

bool spoolinput(safeoutputs& outputs, double wait, std::string& file, std::string& message)
{
    if (isatty(0)) {
        message = "standard input is a terminal: give the animation through a pipe or a file";
        return false;
    }
    if (!outputs.scratch("stdin", file, message))
        return false;
    const int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        message = "cannot keep standard input: " + std::string(strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t total = 0;
    for (;;) {
        pollfd ready = {0, POLLIN, 0};
        const int polled = poll(&ready, 1, (int)(wait * 1000));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            char text[120];
            snprintf(text, sizeof text, "standard input gave nothing for %g s (--input-wait): stopped", wait);
            message = text;
            close(fd);
            return false;
        }
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        if (got < 0 || ::write(fd, buffer, (size_t)got) != got) {
            message = "cannot keep standard input: " + std::string(strerror(errno));
            close(fd);
            return false;
        }
        total += (size_t)got;
    }
    close(fd);
    if (total == 0) {
        message = "standard input is empty";
        return false;
    }
    return true;
}

std::string writeerror(const std::string& path)
{
    const int error = errno;
    return "cannot write \"" + path + "\": " + (error ? strerror(error) : "the write failed");
}
