// tools/mva/outputs.cpp: the output name rules of mva's commands (outputs.h): replacing,
// extensions and DOS names.
#include "tools/mva/outputs.h"
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <ctype.h>
#include <algorithm>

bool endsincaseblind(const std::string& name, const char* extension)
{
    const size_t n = strlen(extension);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

bool mayreplace(const std::string& name, overwriting overwrite, std::string& message)
{
    struct stat st;
    if (overwrite != overwritenever || lstat(name.c_str(), &st) != 0)
        return true;
    message = "\"" + name +
              "\" exists and -n (--no-overwrite) keeps it: nothing written (without -n, or with -y, "
              "it is replaced once the run has succeeded)";
    return false;
}

bool namesays(const std::string& name, const char* extension, const char* what, std::string& message)
{
    if (endsincaseblind(name, extension))
        return true;
    const size_t slash = name.rfind('/'), dot = name.rfind('.');
    const bool hasextension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < name.size();
    std::string base = hasextension ? name.substr(0, dot) : name;
    message = "\"" + name + "\" would hold " + what + ", whatever its name says: give a name ending in " +
              extension + " (such as " + base + extension + ")";
    if (hasextension && strcmp(extension, ".MVA") == 0)
        message += "; mva render " + base + ".MVA " + name + " then makes the " + name.substr(dot + 1) +
                   " file from it";
    return false;
}

namespace {

// The characters DOS takes in a name besides letters and digits.
bool dosallows(char c) { return isalnum((unsigned char)c) || strchr("!#$%&'()-@^_`{}~", c) != nullptr; }

// The part as DOS would take it: upper case, only allowed characters, at most length of them.
std::string dospart(const std::string& part, size_t length)
{
    std::string out;
    for (char c : part)
        if (c != 0 && dosallows(c) && out.size() < length)
            out += (char)toupper((unsigned char)c);
    return out;
}

}  // namespace

std::string dosname(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    bool fits = !base.empty() && base.size() <= 8 && extension.size() <= 3;
    for (char c : base + extension)
        fits = fits && dosallows(c);
    if (fits)
        return "";
    std::string shortbase = dospart(base, 8);
    if (shortbase.empty())
        shortbase = "ANIM";
    const std::string shortextension = dospart(extension, 3);
    return shortextension.empty() ? shortbase : shortbase + "." + shortextension;
}

std::string dosnamenote(const std::string& path, const char* kind)
{
    const std::string suggested = path.empty() ? "" : dosname(path);
    if (suggested.empty())
        return "";
    // DOSBox lists a long name under the first six characters and ~1, which the user would have
    // to guess; a name of the user's own is better.
    const size_t dot = suggested.find('.');
    const std::string base = suggested.substr(0, dot),
                      extension = dot == std::string::npos ? "" : suggested.substr(dot);
    return std::string("note: \"") + path +
           "\" is not a DOS name (at most 8 characters, a dot and 3): copy the " + kind +
           " to the DOS disk or DOSBox folder as " + suggested + " (DOSBox would list it as " +
           base.substr(0, 6) + "~1" + extension + ")";
}
