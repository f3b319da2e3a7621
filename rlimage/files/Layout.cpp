#include "rlimage/files/Layout.h"

#include <sys/stat.h>

#include "refhost/loader/FilterLoader.h"
#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

bool exists(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 st;
    return _wstat64(widePath(path).c_str(), &st) == 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

struct Installed {
    std::string folder;
    std::string filter;
};

Installed& installed()
{
    static Installed where;
    return where;
}

std::string filterIn(const std::string& folder)
{
#ifdef _WIN32
    return folder + "\\rlfilter.dll";
#else
    const std::string privateFolder = folder + "/rlfilter/librlfilter.so";
    return exists(privateFolder) ? privateFolder : folder + "/librlfilter.so";
#endif
}

// At load time, before the program can chdir: dladdr may give the name the
// library was loaded by, relative to the working directory of that moment.
__attribute__((constructor)) void findLibraryFolder()
{
    Installed& where = installed();
    where.folder = moduleDirectory(reinterpret_cast<const void*>(&findLibraryFolder));
    where.filter = filterIn(where.folder);
}

}  // namespace

const std::string& libraryFolder()
{
    return installed().folder;
}

const std::string& defaultFilterPath()
{
    return installed().filter;
}

std::string viewerFilesDirectory()
{
#ifdef _WIN32
    return libraryFolder() + "\\openseadragon";
#else
    // The installed layout's datadir, else the build tree's (lib/ and share/ side by side).
    const std::string installedPath = libraryFolder() + "/" RLF_SHARE_FROM_LIB "/filterhost/openseadragon";
    if (exists(installedPath)) return installedPath;
    return libraryFolder() + "/../share/filterhost/openseadragon";
#endif
}

}  // namespace rlimage
