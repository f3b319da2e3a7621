// Our DLLs loaded and freed thousands of times in one process, as a host
// toolkit that loads the filter per file does. Windows has 1088 thread-local
// storage slots per process and a runtime that takes one at each load and
// never gives it back aborts the process once they run out; so the rounds
// here must leave as many slots free as there were. Everything is loaded at
// run time: a library this program linked would stay loaded throughout.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "rlimage.h"

namespace {

// More rounds than a process has slots; counted every few rounds, so a leak
// of one a round fails long before the slots run out (the runtime aborts then).
const int ROUNDS = 2500;
const int ROUNDS_PER_COUNT = 25;
// Slots a round may leave taken before the test calls it a leak: a little
// room for a runtime that takes one once per process.
const DWORD SLACK = 4;

// How many slots are free: each taken and given back. The lowest free one
// says nothing, since a runtime that frees a slot it does not own hides the
// leak of another.
DWORD freeSlots()
{
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    for (DWORD slot : taken) TlsFree(slot);
    return DWORD(taken.size());
}

// Runs `round` ROUNDS times and fails at the first count that finds more
// than SLACK slots taken beyond those taken before the first round.
template <class Round>
void expectNoSlotGrowth(const char* what, Round round)
{
    const DWORD before = freeSlots();
    ASSERT_GT(before, 2 * SLACK);
    for (int i = 0; i < ROUNDS; i++) {
        ASSERT_TRUE(round()) << what << ": round " << i << " failed";
        if ((i + 1) % ROUNDS_PER_COUNT != 0) continue;
        DWORD now = freeSlots();
        ASSERT_GE(now + SLACK, before) << what << ": after " << i + 1 << " rounds " << now
                                       << " slots are free, " << before << " were";
    }
}

struct Library {
    const char* name;
    bool unloads;  // needs no threads, so carries no thread runtime and goes when freed
};

void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

class LoadFree : public ::testing::TestWithParam<Library> {};

TEST_P(LoadFree, LeavesNoSlotTaken)
{
    const Library library = GetParam();
    // A round fails if the library stays that should go, or goes that should stay.
    expectNoSlotGrowth(library.name, [library] {
        HMODULE module = LoadLibraryA(library.name);
        if (!module || !FreeLibrary(module)) return false;
        return (GetModuleHandleA(library.name) == nullptr) == library.unloads;
    });
}

// The filter first, then the host libraries it imports, then the library
// that loads the filter, then the codec that loads the library.
INSTANTIATE_TEST_SUITE_P(OurLibraries, LoadFree,
                         ::testing::Values(Library{"rlfilter.dll", true}, Library{"hostkernel.dll", false},
                                           Library{"hostfax.dll", true}, Library{"rlimage.dll", false},
                                           Library{"rlfilterwic.dll", false}));

// The C API's entries this test calls, looked up in a loaded rlimage.dll.
struct Api {
    decltype(&rlimage_context_new) contextNew;
    decltype(&rlimage_context_free) contextFree;
    decltype(&rlimage_writer_new) writerNew;
    decltype(&rlimage_write_row) writeRow;
    decltype(&rlimage_writer_finish) writerFinish;
    decltype(&rlimage_writer_free) writerFree;
    decltype(&rlimage_open_path) openPath;
    decltype(&rlimage_read_packed) readPacked;
    decltype(&rlimage_image_free) imageFree;
};

template <class F>
bool lookUp(HMODULE module, const char* name, F* entry)
{
    *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *entry != nullptr;
}

bool lookUpAll(HMODULE module, Api* api)
{
    return lookUp(module, "rlimage_context_new", &api->contextNew) &&
           lookUp(module, "rlimage_context_free", &api->contextFree) &&
           lookUp(module, "rlimage_writer_new", &api->writerNew) &&
           lookUp(module, "rlimage_write_row", &api->writeRow) &&
           lookUp(module, "rlimage_writer_finish", &api->writerFinish) &&
           lookUp(module, "rlimage_writer_free", &api->writerFree) &&
           lookUp(module, "rlimage_open_path", &api->openPath) &&
           lookUp(module, "rlimage_read_packed", &api->readPacked) &&
           lookUp(module, "rlimage_image_free", &api->imageFree);
}

const int32_t WIDTH = 37, HEIGHT = 9;

// Writes a small striped page of `type` to `path` through the filter.
bool writePage(const Api& api, rlimage_context* context, const std::string& path, rlimage_type type)
{
    rlimage_writer_options options = {type, 1, nullptr};
    rlimage_page page = {WIDTH, HEIGHT, 200, 200};
    rlimage_writer* writer = nullptr;
    if (api.writerNew(context, path.c_str(), &options, &page, &writer, nullptr, 0) != RLIMAGE_OK) return false;
    bool ok = true;
    std::vector<uint8_t> row((WIDTH + 7) / 8);
    for (int32_t y = 0; y < HEIGHT && ok; y++) {
        for (size_t b = 0; b < row.size(); b++) row[b] = uint8_t(0x0f << (y % 4));
        ok = api.writeRow(writer, row.data(), row.size()) == RLIMAGE_OK;
    }
    ok = ok && api.writerFinish(writer) == RLIMAGE_OK;
    api.writerFree(writer);
    return ok;
}

// Reads every row of the file back through the filter.
bool readPage(const Api& api, rlimage_context* context, const std::string& path)
{
    rlimage_image* image = nullptr;
    if (api.openPath(context, path.c_str(), nullptr, &image, nullptr, 0) != RLIMAGE_OK) return false;
    bool ok = true;
    std::vector<uint8_t> row((WIDTH + 7) / 8);
    for (int32_t y = 0; y < HEIGHT && ok; y++) ok = api.readPacked(image, row.data(), row.size()) == RLIMAGE_OK;
    api.imageFree(image);
    return ok;
}

std::string temporaryName(const char* stem)
{
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(folder) + stem + std::to_string(GetCurrentProcessId()) + ".rl";
}

// One file's work: a context of its own, so the filter and the fax library
// are loaded and freed, and both kinds of data written and read, so the
// filter's, the fax library's, the kernel's and the library's code (its
// threads too) all run.
bool convertOnce(HMODULE library, const std::string& runs, const std::string& group4)
{
    Api api;
    if (!lookUpAll(library, &api)) return false;
    rlimage_context* context = nullptr;
    if (api.contextNew(nullptr, &context, nullptr, 0) != RLIMAGE_OK) return false;
    bool ok = writePage(api, context, runs, RLIMAGE_TYPE_RL) && readPage(api, context, runs) &&
              writePage(api, context, group4, RLIMAGE_TYPE_RL_G4) && readPage(api, context, group4);
    api.contextFree(context);
    return ok;
}

class Contexts : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeleteFileA(runs.c_str());
        DeleteFileA(group4.c_str());
    }
    const std::string runs = temporaryName("unload-runs-"), group4 = temporaryName("unload-g4-");
};

TEST_F(Contexts, LeaveNoSlotTaken)
{
    ASSERT_FALSE(runs.empty() || group4.empty());
    HMODULE library = LoadLibraryA("rlimage.dll");
    ASSERT_NE(library, nullptr);
    expectNoSlotGrowth("rlimage contexts", [&] { return convertOnce(library, runs, group4); });
    FreeLibrary(library);
}

// As a host that loads the library per file does.
TEST_F(Contexts, LeaveNoSlotTakenWithTheLibraryLoadedEachTime)
{
    ASSERT_FALSE(runs.empty() || group4.empty());
    expectNoSlotGrowth("rlimage.dll and a context", [&] {
        HMODULE library = LoadLibraryA("rlimage.dll");
        if (!library) return false;
        bool ok = convertOnce(library, runs, group4);
        return FreeLibrary(library) && ok;
    });
}

}  // namespace
