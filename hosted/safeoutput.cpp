// hosted/safeoutput.cpp: temporary files beside the outputs, renamed into place on success,
// removed on failure and on SIGINT or SIGTERM; the output-is-input check.
#include "hosted/safeoutput.h"
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <list>

namespace {

// Every temporary file of the process not yet renamed or removed. The signal handler walks it,
// so it is changed only with those signals blocked; a list, so that adding a name never moves
// the others.
std::list<std::string> registry;
bool handlersset = false;

void removeall(int signal)
{
    for (const std::string& temp : registry)
        unlink(temp.c_str());
    // Then die of the signal as if it had not been caught, so that the shell sees it.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

const int caught[] = {SIGINT, SIGTERM, SIGHUP};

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
    for (int s : caught) {
        struct sigaction action = {}, old = {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN)  // started with the signal ignored (nohup): keep it so
            continue;
        action.sa_handler = removeall;
        sigemptyset(&action.sa_mask);
        for (int other : caught)
            sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

void forget(const std::string& temp)
{
    blocked guard;
    for (auto i = registry.begin(); i != registry.end(); ++i)
        if (*i == temp) {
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

}  // namespace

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

bool safeoutputs::begin(const std::string& path, std::string& temp, std::string& message)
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
    mode_t mode;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string name = target;
    const size_t slash = name.find_last_of('/');
    name.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    name += ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    sethandlers();
    int handle;
    {
        blocked guard;
        handle = mkstemp(buffer.data());
        if (handle >= 0)
            registry.push_back(buffer.data());
    }
    if (handle < 0) {
        message = "cannot write \"" + path + "\" (no file can be made in \"" + folderof(target) +
                  "\"): " + strerror(errno);
        return false;
    }
    fchmod(handle, mode);
    close(handle);
    temp = buffer.data();
    files.push_back({temp, target});
    return true;
}

bool safeoutputs::commit(std::string& message)
{
    for (size_t i = 0; i < files.size(); i++) {
        if (rename(files[i].temp.c_str(), files[i].target.c_str()) != 0) {
            message = "cannot write \"" + files[i].target + "\": " + strerror(errno);
            files.erase(files.begin(), files.begin() + (long)i);
            abandon();
            return false;
        }
        forget(files[i].temp);
    }
    files.clear();
    return true;
}

void safeoutputs::abandon()
{
    for (const pending& p : files) {
        unlink(p.temp.c_str());
        forget(p.temp);
    }
    files.clear();
}

std::string writeerror(const std::string& path)
{
    const int error = errno;
    return "cannot write \"" + path + "\": " + (error ? strerror(error) : "the write failed");
}
