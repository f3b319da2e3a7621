// The library, its types and its contexts.
#include <string.h>

#include <new>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "rlimage/ImageTypes.h"
#include "rlimage/capi/Handles.h"
#include "rlimage/files/Layout.h"
#include "rlimage/files/TempFile.h"

namespace rlimage {

// The functions below turn one enum into the other by number alone, in both directions, so these
// pairs must stay equal. Renumbering one side stops the build here instead of picking a wrong
// format at run time.
static_assert(int(ImageType::None) == RLIMAGE_TYPE_NONE && int(ImageType::RunLength) == RLIMAGE_TYPE_RL &&
                  int(ImageType::Group4) == RLIMAGE_TYPE_RL_G4 && int(ImageType::Pbm) == RLIMAGE_TYPE_PBM &&
                  int(ImageType::Png) == RLIMAGE_TYPE_PNG && int(ImageType::Tiff) == RLIMAGE_TYPE_TIFF &&
                  int(ImageType::Pdf) == RLIMAGE_TYPE_PDF && int(ImageType::Jbig2) == RLIMAGE_TYPE_JBIG2,
              "the C API's type numbers are the core's");

// The cut counts bytes: a text of 20 bytes in a buffer of 8 gives n = 7, and the terminator goes
// into message[7]. A UTF-8 character at the cut may be split.
void copyMessage(const std::string& text, char* message, size_t size)
{
    // Size 0 has to leave first, because size - 1 below would wrap round to the largest size_t and
    // the copy would run past the buffer.
    if (!message || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(message, text.data(), n);
    message[n] = '\0';
}

namespace {

// The file version in a Windows module's version resource, "" without one.
std::string moduleVersion(void* module)
{
#ifdef _WIN32
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path, DWORD(sizeof path / sizeof path[0]));
    // GetModuleFileNameW returns 0 on failure and the buffer's full length when it had to cut the
    // path, so a count that fills the buffer is refused as well.
    if (n == 0 || n >= sizeof path / sizeof path[0]) return std::string();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    // VerQueryValueW makes this point into data rather than filling a copy, so data must live
    // until the numbers have been read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof *fixed) {
        return std::string();
    }
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
#else
    (void)module;
    return std::string();
#endif
}

}  // namespace

}  // namespace rlimage

using namespace rlimage;

extern "C" {

const char* rlimage_version(void)
{
    return RLF_VERSION;
}

// Takes a plain int, so a number outside the enum is allowed and falls past the switch to the last
// return. The texts are literals: the caller doesn't free them.
const char* rlimage_strerror(int status)
{
    switch (status) {
        case RLIMAGE_OK:
            return "success";
        case RLIMAGE_NEED_MORE:
            return "more input needed";
        case RLIMAGE_BAD_REQUEST:
            return "bad request";
        case RLIMAGE_NO_MEMORY:
            return "out of memory";
        case RLIMAGE_FILTER_FAILED:
            return "cannot load the filter";
        case RLIMAGE_INPUT_UNREADABLE:
            return "cannot read the input";
        case RLIMAGE_UNKNOWN_TYPE:
            return "not an image of a type read here";
        case RLIMAGE_INPUT_DAMAGED:
            return "input damaged";
        case RLIMAGE_UNSUPPORTED:
            return "not supported";
        case RLIMAGE_NOT_BILEVEL:
            return "not a bilevel image";
        case RLIMAGE_NO_SUCH_PAGE:
            return "no such page";
        case RLIMAGE_TOO_LARGE:
            return "image too large";
        case RLIMAGE_OUTPUT_FAILED:
            return "cannot write the output";
    }
    return "unknown status";
}

const char* rlimage_type_name(rlimage_type type)
{
    ImageType core = coreType(type);
    return core == ImageType::None ? "" : typeName(core);
}

rlimage_type rlimage_type_from_name(const char* name)
{
    return name ? rlimage_type(typeFromName(name)) : RLIMAGE_TYPE_NONE;
}

rlimage_type rlimage_type_from_file_name(const char* path)
{
    return path ? rlimage_type(typeFromFileName(path)) : RLIMAGE_TYPE_NONE;
}

const char* rlimage_type_extension(rlimage_type type)
{
    ImageType core = coreType(type);
    return core == ImageType::None ? "" : typeExtension(core);
}

int rlimage_type_available(rlimage_type type)
{
    ImageType core = coreType(type);
    return core != ImageType::None && typeAvailable(core) ? 1 : 0;
}

int rlimage_type_holds_pages(rlimage_type type)
{
    return typeHoldsPages(coreType(type)) ? 1 : 0;
}

// libraryFolder hands back a reference, not a copy, which is what lets this pointer outlast the
// call.
const char* rlimage_library_folder(void)
{
    return libraryFolder().c_str();
}

const char* rlimage_default_filter_path(void)
{
    return rlimage::defaultFilterPath().c_str();
}

// A null filter_path picks the default. The message is written only when the filter fails to load;
// on success or lack of memory the buffer keeps what it held, so look at the status first.
rlimage_status rlimage_context_new(const char* filter_path, rlimage_context** context, char* message,
                                   size_t message_size)
{
    if (!context) return RLIMAGE_BAD_REQUEST;
    *context = nullptr;
    return guarded([&] {
        // Owned here until release(), so a failed load deletes the handle and the caller's pointer
        // stays null.
        std::unique_ptr<rlimage_context> made(new rlimage_context);
        made->path = filter_path ? std::string(filter_path) : rlimage::defaultFilterPath();
        std::string error;
        if (!loadFilter(made->path, &made->filter, &error)) {
            copyMessage(error, message, message_size);
            return RLIMAGE_FILTER_FAILED;
        }
        made->version = moduleVersion(made->filter.module);
        *context = made.release();
        return RLIMAGE_OK;
    });
}

// Images and writers keep a bare pointer to their context (Handles.h), so they must be done with
// it before this call. Null is accepted.
void rlimage_context_free(rlimage_context* context)
{
    if (!context) return;
    unloadFilter(&context->filter);
    delete context;
}

const char* rlimage_context_filter_path(const rlimage_context* context)
{
    return context ? context->path.c_str() : "";
}

// The pointer is into the context and ends with it. An empty text means a null context or a filter
// whose version could not be read, as on every platform but Windows.
const char* rlimage_context_filter_version(const rlimage_context* context)
{
    return context ? context->version.c_str() : "";
}

// Takes 0 to 1024; a refused value leaves the earlier setting in place. Jobs read the number as
// they are set up, so it counts for those begun afterwards.
rlimage_status rlimage_context_set_threads(rlimage_context* context, int32_t threads)
{
    if (!context || threads < 0 || threads > 1024) return RLIMAGE_BAD_REQUEST;
    context->threads = threads;
    return RLIMAGE_OK;
}

void rlimage_remove_temporaries(void)
{
    removeTemporaryNames();
}

}  // extern "C"
