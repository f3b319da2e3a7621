// Sixteen conversions at once through the C API, on one shared context:
// each thread reads its own input through an image handle into a writer,
// runs rlimage_convert on it, and reads it scaled. Everything it makes must
// be byte for byte what the same work makes one job at a time. The
// native-tsan build runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rlimage.h"
#include "tests/support/TestImages.h"

namespace {

using Bytes = std::vector<uint8_t>;
const int THREADS = 16;

Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<rlimage_type> availableTypes(bool written)
{
    std::vector<rlimage_type> types;
    for (rlimage_type t : {RLIMAGE_TYPE_RL, RLIMAGE_TYPE_RL_G4, RLIMAGE_TYPE_PBM, RLIMAGE_TYPE_PNG, RLIMAGE_TYPE_TIFF,
                           RLIMAGE_TYPE_PDF}) {
        if (rlimage_type_available(t) && (written || t != RLIMAGE_TYPE_PDF)) types.push_back(t);
    }
    return types;
}

struct Job {
    std::string in;
    rlimage_type rowsTo;     // through an image handle and a writer
    rlimage_type convertTo;  // through rlimage_convert
};

struct Result {
    rlimage_status rows = RLIMAGE_BAD_REQUEST, converted = RLIMAGE_BAD_REQUEST, scaled = RLIMAGE_BAD_REQUEST,
                   memory = RLIMAGE_BAD_REQUEST;
    std::string message;
    Bytes rowsOut, convertOut, scaledRows, memoryRows;
};

// Every row of `in` into a new file of `to`.
rlimage_status copyRows(rlimage_context* context, const std::string& in, const std::string& out, rlimage_type to,
                        std::string* message)
{
    rlimage_image* image = nullptr;
    rlimage_status status = rlimage_open_path(context, in.c_str(), nullptr, &image, nullptr, 0);
    if (status != RLIMAGE_OK) return status;
    rlimage_info info;
    rlimage_describe(image, &info);
    rlimage_page page{info.width, info.height, info.dpi_x, info.dpi_y};
    rlimage_writer_options options{to, 1, "threads"};
    rlimage_writer* writer = nullptr;
    status = rlimage_writer_new(context, out.c_str(), &options, &page, &writer, nullptr, 0);
    Bytes row((size_t(info.width) + 7) / 8);
    for (int32_t y = 0; status == RLIMAGE_OK && y < info.height; y++) {
        status = rlimage_read_packed(image, row.data(), row.size());
        if (status == RLIMAGE_OK) status = rlimage_write_row(writer, row.data(), row.size());
    }
    if (status == RLIMAGE_OK) status = rlimage_writer_finish(writer);
    if (status != RLIMAGE_OK) *message = std::string(rlimage_image_message(image)) + rlimage_writer_message(writer);
    rlimage_writer_free(writer);
    rlimage_image_free(image);
    return status;
}

// A third of the size each way, every scaled row in one buffer.
rlimage_status readScaled(rlimage_context* context, const std::string& in, Bytes* rows)
{
    rlimage_image* image = nullptr;
    rlimage_status status = rlimage_open_path(context, in.c_str(), nullptr, &image, nullptr, 0);
    if (status != RLIMAGE_OK) return status;
    rlimage_info info;
    rlimage_describe(image, &info);
    const int32_t w = info.width / 3, h = info.height / 3;
    status = rlimage_scale(image, w, h);
    rows->assign(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; status == RLIMAGE_OK && y < h; y++) {
        status = rlimage_read_scaled(image, rows->data() + size_t(y) * size_t(w), size_t(w));
    }
    rlimage_image_free(image);
    return status;
}

// The input from memory (spooled into a temporary file), every packed row in one buffer.
rlimage_status readFromMemory(rlimage_context* context, const std::string& in, Bytes* rows)
{
    const Bytes file = readBytes(std::filesystem::u8path(in));
    rlimage_image* image = nullptr;
    rlimage_status status = rlimage_open_memory(context, file.data(), file.size(), nullptr, nullptr, &image, nullptr, 0);
    if (status != RLIMAGE_OK) return status;
    rlimage_info info;
    rlimage_describe(image, &info);
    const size_t stride = (size_t(info.width) + 7) / 8;
    rows->assign(stride * size_t(info.height), 0);
    for (int32_t y = 0; status == RLIMAGE_OK && y < info.height; y++) {
        status = rlimage_read_packed(image, rows->data() + size_t(y) * stride, stride);
    }
    rlimage_image_free(image);
    return status;
}

Result runJob(rlimage_context* context, const Job& job, const std::filesystem::path& dir, int n)
{
    Result result;
    const std::string base = (dir / std::to_string(n)).u8string();
    const std::string rowsOut = base + "-rows." + rlimage_type_extension(job.rowsTo);
    const std::string convertOut = base + "-convert." + rlimage_type_extension(job.convertTo);
    result.rows = copyRows(context, job.in, rowsOut, job.rowsTo, &result.message);
    rlimage_convert_options options;
    rlimage_convert_options_init(&options);
    options.to = job.convertTo;
    const char* in = job.in.c_str();
    result.converted = rlimage_convert(context, &in, 1, convertOut.c_str(), &options, nullptr);
    result.scaled = readScaled(context, job.in, &result.scaledRows);
    result.memory = readFromMemory(context, job.in, &result.memoryRows);
    result.rowsOut = readBytes(std::filesystem::u8path(rowsOut));
    result.convertOut = readBytes(std::filesystem::u8path(convertOut));
    return result;
}

class CapiThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A PDF's date is SOURCE_DATE_EPOCH's, so that one made twice is the same bytes.
#ifdef _WIN32
        _putenv("SOURCE_DATE_EPOCH=0");
#else
        setenv("SOURCE_DATE_EPOCH", "0", 1);
#endif
        std::random_device seed;
        dir_ = std::filesystem::temp_directory_path() / ("rlimage-threads-" + std::to_string(seed()));
        for (const char* sub : {"in", "serial", "parallel"}) std::filesystem::create_directories(dir_ / sub);
        ASSERT_EQ(rlimage_context_new(nullptr, &context_, nullptr, 0), RLIMAGE_OK);
        // Inputs of every type read, each of another picture and size, so
        // the threads run different readers and writers side by side.
        const ImageKind kinds[] = {ImageKind::Drawing, ImageKind::Text, ImageKind::Noise, ImageKind::NearBlank,
                                   ImageKind::Stripes};
        const std::vector<rlimage_type> read = availableTypes(false), written = availableTypes(true);
        for (int n = 0; n < THREADS; n++) {
            const rlimage_type type = read[size_t(n) % read.size()];
            Job job;
            job.in = (dir_ / "in" / (std::to_string(n) + "." + rlimage_type_extension(type))).u8string();
            job.rowsTo = written[size_t(n + 1) % written.size()];
            job.convertTo = written[size_t(n + 3) % written.size()];
            writeInput(job.in, type, makeTestImage(kinds[n % 5], 1500 + 53 * n, 1100 + 31 * n, uint32_t(n + 1)));
            jobs_.push_back(job);
        }
    }

    void TearDown() override
    {
        rlimage_context_free(context_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void writeInput(const std::string& path, rlimage_type type, const TestImage& image)
    {
        rlimage_page page{image.width, image.height, 300, 300};
        rlimage_writer_options options{type, 1, nullptr};
        rlimage_writer* writer = nullptr;
        ASSERT_EQ(rlimage_writer_new(context_, path.c_str(), &options, &page, &writer, nullptr, 0), RLIMAGE_OK);
        for (int32_t y = 0; y < image.height; y++) {
            ASSERT_EQ(rlimage_write_row(writer, image.row(y), image.stride), RLIMAGE_OK);
        }
        ASSERT_EQ(rlimage_writer_finish(writer), RLIMAGE_OK) << rlimage_writer_message(writer);
        rlimage_writer_free(writer);
    }

    // Every job one at a time, then all at once: the same statuses and bytes.
    void runAll()
    {
        std::vector<Result> serial;
        for (int n = 0; n < THREADS; n++) serial.push_back(runJob(context_, jobs_[size_t(n)], dir_ / "serial", n));

        // All threads wait at one gate, so that their work overlaps.
        std::vector<Result> parallel(THREADS);
        std::mutex mutex;
        std::condition_variable gate;
        int waiting = 0;
        std::vector<std::thread> threads;
        for (int n = 0; n < THREADS; n++) {
            threads.emplace_back([&, n] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (++waiting == THREADS) gate.notify_all();
                    gate.wait(lock, [&] { return waiting == THREADS; });
                }
                parallel[size_t(n)] = runJob(context_, jobs_[size_t(n)], dir_ / "parallel", n);
            });
        }
        for (std::thread& t : threads) t.join();
        for (const char* sub : {"serial", "parallel"}) {
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir_ / sub)) files += entry.is_regular_file();
            EXPECT_EQ(files, size_t(2 * THREADS)) << sub << ": the outputs and nothing beside them";
        }

        for (int n = 0; n < THREADS; n++) {
            const Result &one = serial[size_t(n)], &many = parallel[size_t(n)];
            SCOPED_TRACE("job " + std::to_string(n) + ": " + jobs_[size_t(n)].in + " to " +
                         rlimage_type_name(jobs_[size_t(n)].rowsTo) + " and " +
                         rlimage_type_name(jobs_[size_t(n)].convertTo));
            EXPECT_EQ(one.rows, RLIMAGE_OK) << one.message;
            EXPECT_EQ(one.converted, RLIMAGE_OK);
            EXPECT_EQ(one.scaled, RLIMAGE_OK);
            EXPECT_EQ(many.rows, RLIMAGE_OK) << many.message;
            EXPECT_EQ(many.converted, RLIMAGE_OK);
            EXPECT_EQ(many.scaled, RLIMAGE_OK);
            EXPECT_EQ(one.memory, RLIMAGE_OK);
            EXPECT_EQ(many.memory, RLIMAGE_OK);
            EXPECT_FALSE(one.rowsOut.empty() || one.convertOut.empty() || one.scaledRows.empty() ||
                         one.memoryRows.empty());
            EXPECT_TRUE(one.rowsOut == many.rowsOut);
            EXPECT_TRUE(one.convertOut == many.convertOut);
            EXPECT_TRUE(one.scaledRows == many.scaledRows);
            EXPECT_TRUE(one.memoryRows == many.memoryRows);
        }
    }

    // One document of many pages, made on four threads: the same bytes as on
    // the job's own thread, two such documents at once on one context, and a
    // damaged page found the same way. Group 4 pages are checked ahead of the
    // writer; JBIG2 pages, from rl rows and rl-g4 data alike, coded ahead.
    void documentOnSeveralThreads(rlimage_compression compression)
    {
        const ImageKind kinds[] = {ImageKind::Drawing, ImageKind::Text, ImageKind::Noise,
                                   ImageKind::NearBlank};
        const bool jbig2 = compression == RLIMAGE_COMPRESSION_JBIG2;
        std::vector<std::string> pages;
        for (int n = 0; n < 24; n++) {
            pages.push_back((dir_ / "in" / ("page" + std::to_string(n) + ".rl")).u8string());
            writeInput(pages.back(), jbig2 && n % 3 == 2 ? RLIMAGE_TYPE_RL : RLIMAGE_TYPE_RL_G4,
                       makeTestImage(kinds[n % 4], 300 + 7 * n, 200, uint32_t(n + 1)));
        }
        std::vector<const char*> inputs;
        for (const std::string& page : pages) inputs.push_back(page.c_str());
        rlimage_convert_more more;
        rlimage_convert_more_init(&more);
        more.compression = compression;
        const auto convert = [&](rlimage_context* context, const std::string& name, rlimage_status* status) {
            const std::string out = (dir_ / name).u8string();
            *status = rlimage_convert_with(context, inputs.data(), inputs.size(), out.c_str(), nullptr, &more,
                                           nullptr);
            return readBytes(std::filesystem::u8path(out));
        };
        rlimage_context* serial = nullptr;
        ASSERT_EQ(rlimage_context_new(nullptr, &serial, nullptr, 0), RLIMAGE_OK);
        ASSERT_EQ(rlimage_context_set_threads(serial, 1), RLIMAGE_OK);
        ASSERT_EQ(rlimage_context_set_threads(context_, 4), RLIMAGE_OK);
        EXPECT_EQ(rlimage_context_set_threads(context_, -1), RLIMAGE_BAD_REQUEST);
        EXPECT_EQ(rlimage_context_set_threads(nullptr, 2), RLIMAGE_BAD_REQUEST);
        rlimage_status one = RLIMAGE_OK, a = RLIMAGE_OK, b = RLIMAGE_OK;
        const Bytes expected = convert(serial, "serial.pdf", &one);
        ASSERT_EQ(one, RLIMAGE_OK);
        ASSERT_FALSE(expected.empty());
        const std::string text(expected.begin(), expected.end());
        EXPECT_EQ(text.find("/JBIG2Decode") != std::string::npos, jbig2);
        Bytes first, second;
        std::thread other([&] { second = convert(context_, "b.pdf", &b); });
        first = convert(context_, "a.pdf", &a);
        other.join();
        EXPECT_EQ(a, RLIMAGE_OK);
        EXPECT_EQ(b, RLIMAGE_OK);
        EXPECT_TRUE(first == expected);
        EXPECT_TRUE(second == expected);
        // The most a caller may give: no more threads start than pages (and no
        // size made of the number overflows on 32-bit targets).
        rlimage_context* most = nullptr;
        ASSERT_EQ(rlimage_context_new(nullptr, &most, nullptr, 0), RLIMAGE_OK);
        ASSERT_EQ(rlimage_context_set_threads(most, 1024), RLIMAGE_OK);
        EXPECT_TRUE(convert(most, "most.pdf", &a) == expected);
        EXPECT_EQ(a, RLIMAGE_OK);
        rlimage_context_free(most);

        // A page whose data stop half way: both fail, and leave no output.
        Bytes damaged = readBytes(std::filesystem::u8path(pages[13]));
        damaged.resize(damaged.size() - (damaged.size() - 1024) / 2);
        std::ofstream(std::filesystem::u8path(pages[13]), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        EXPECT_TRUE(convert(serial, "serial-damaged.pdf", &one).empty());
        EXPECT_TRUE(convert(context_, "damaged.pdf", &a).empty());
        EXPECT_EQ(one, RLIMAGE_INPUT_DAMAGED);
        EXPECT_EQ(a, RLIMAGE_INPUT_DAMAGED);
        rlimage_context_free(serial);
    }

    std::filesystem::path dir_;
    rlimage_context* context_ = nullptr;
    std::vector<Job> jobs_;
};

TEST_F(CapiThreadTest, SixteenAtOnceMakeWhatOneAtATimeMakes)
{
    runAll();
}

TEST_F(CapiThreadTest, DocumentPagesCheckedOnSeveralThreads)
{
    documentOnSeveralThreads(RLIMAGE_COMPRESSION_GROUP4);
}

TEST_F(CapiThreadTest, Jbig2DocumentPagesCodedOnSeveralThreads)
{
    documentOnSeveralThreads(RLIMAGE_COMPRESSION_JBIG2);
}

#ifndef _WIN32
// Temporary files with names (Windows has only those): names made by
// sixteen threads at once must not collide.
TEST_F(CapiThreadTest, SixteenAtOnceWithNamedTemporaries)
{
    setenv("FILTERHOST_NO_TMPFILE", "1", 1);  // before any thread starts
    runAll();
    unsetenv("FILTERHOST_NO_TMPFILE");
}
#endif

// Pyramids whose tiles are encoded on several threads (rlimage_context_set_threads).
class CapiTilesThreadTest : public CapiThreadTest {
protected:
    // Every file under `folder` by its path there, with its bytes.
    static std::map<std::string, Bytes> filesOf(const std::filesystem::path& folder)
    {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), folder).u8string()] = readBytes(entry.path());
        }
        return files;
    }

    rlimage_status tiles(const std::string& in, const std::filesystem::path& out, int32_t threads,
                         std::string* message)
    {
        EXPECT_EQ(rlimage_context_set_threads(context_, threads), RLIMAGE_OK);
        rlimage_reporter reporter{};
        reporter.user = message;
        reporter.failure = [](void* user, const char*, const char* text) {
            *static_cast<std::string*>(user) = text;
        };
        return rlimage_tiles(context_, in.c_str(), out.u8string().c_str(), nullptr, &reporter);
    }
};

// Pyramids are written where libspng is: the Linux x86-64 builds. The
// Windows builds read and write PNG through WIC, but make no tiles.
bool tilesWritten()
{
#ifdef _WIN32
    return false;
#else
    return rlimage_type_available(RLIMAGE_TYPE_PNG) != 0;
#endif
}

TEST_F(CapiTilesThreadTest, EveryThreadCountWritesTheSameFiles)
{
    if (!tilesWritten()) GTEST_SKIP() << "no PNG tiles in this build";
    // Drawing, noise and text inputs of several tiles a level (jobs 0, 2 and 6 of the fixture's).
    for (size_t n : {size_t(0), size_t(2), size_t(6)}) {
        SCOPED_TRACE(jobs_[n].in);
        std::string message;
        ASSERT_EQ(tiles(jobs_[n].in, dir_ / "one", 1, &message), RLIMAGE_OK) << message;
        const std::map<std::string, Bytes> one = filesOf(dir_ / "one");
        EXPECT_GT(one.size(), size_t(40));
        for (int32_t threads : {2, 7, 0}) {
            const std::filesystem::path out = dir_ / ("threads-" + std::to_string(threads));
            ASSERT_EQ(tiles(jobs_[n].in, out, threads, &message), RLIMAGE_OK) << message;
            EXPECT_TRUE(filesOf(out) == one) << threads << " threads";
            std::filesystem::remove_all(out);
        }
        std::filesystem::remove_all(dir_ / "one");
    }
    EXPECT_EQ(rlimage_context_set_threads(context_, -1), RLIMAGE_BAD_REQUEST);
    EXPECT_EQ(rlimage_context_set_threads(context_, 1025), RLIMAGE_BAD_REQUEST);
    EXPECT_EQ(rlimage_context_set_threads(nullptr, 1), RLIMAGE_BAD_REQUEST);
}

// Damage halfway down: the row in the message, and no folder left (the
// workers were still writing tiles of the rows above when the read failed).
TEST_F(CapiTilesThreadTest, DamageMidFileFailsWithItsRowAndLeavesNothing)
{
    if (!tilesWritten()) GTEST_SKIP() << "no PNG tiles in this build";
    const std::string in = (dir_ / "in" / "cut.pbm").u8string();
    writeInput(in, RLIMAGE_TYPE_PBM, makeTestImage(ImageKind::Noise, 2000, 1600, 4));
    std::filesystem::resize_file(in, std::filesystem::file_size(in) / 2);
    for (int32_t threads : {1, 4, 0}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::string message;
        EXPECT_EQ(tiles(in, dir_ / "out", threads, &message), RLIMAGE_INPUT_DAMAGED);
        EXPECT_NE(message.find("in row 800 of 1600"), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
    }
}

}  // namespace
