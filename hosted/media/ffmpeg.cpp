// hosted/media/ffmpeg.cpp: loads the module of ffmpeg.h. Its place is fixed when the program is
// built (never taken from the environment or the working folder): the build tree's module for a
// program in the build tree, else the installation's.
#include "hosted/media/ffmpeg.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

std::string programfolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string self(path, (size_t)n);
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash);
}

std::string modulepath()
{
    const std::string here = programfolder(), tree = MVA_BUILDTREE "/";
    if ((here + "/").compare(0, tree.size(), tree) == 0)
        return std::string(MVA_FFMPEG_BUILDDIR) + "/" + MVA_FFMPEG_MODULE;
    // bin/mva and lib/<triplet>/mva/mvaffmpeg.so (MVA_FFMPEG_INSTALLDIR) under one prefix
    const size_t slash = here.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : here.substr(0, slash);
    return prefix + "/" + MVA_FFMPEG_INSTALLDIR + "/" + MVA_FFMPEG_MODULE;
}

}  // namespace

const ffmpegparts* loadffmpeg(std::string& message)
{
    static const ffmpegparts* parts = nullptr;
    static std::string failure;
    if (parts == nullptr && failure.empty()) {
        const std::string path = modulepath();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            failure = "cannot load FFmpeg's libraries (" + std::string(why ? why : path.c_str()) + ")";
        } else if (auto entry = (const ffmpegparts* (*)())dlsym(module, MVA_FFMPEG_ENTRY)) {
            parts = entry();
        } else {
            failure = "cannot load FFmpeg's libraries (" + path + " has no " MVA_FFMPEG_ENTRY ")";
        }
    }
    if (parts == nullptr)
        message = failure;
    return parts;
}
