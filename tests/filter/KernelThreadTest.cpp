// The kernel under threads: a handle closed while a call on it is in flight,
// and an open that blocks. POSIX only (FIFOs and signals); each case could
// hang on a regression, so CTest gives the program a timeout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "host/Services.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

// Interrupts a blocked system call without ending it: no SA_RESTART, so a
// write to a full pipe returns what it has written so far.
void ignoreSignal(int) {}

struct InterruptingSignal {
    struct sigaction previous;
    InterruptingSignal()
    {
        struct sigaction action = {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous, nullptr); }
};

size_t bytesWaiting(int fd)
{
    int waiting = 0;
    ioctl(fd, FIONREAD, &waiting);
    return size_t(waiting);
}

// True while thread `tid` of this process sits in an open system call.
bool inOpen(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
}

// A write blocked on a full FIFO, its handle closed by another thread and a
// new file opened (which the system would give the same descriptor number),
// then the write cut short by a signal: the rest of it must still go to the
// FIFO, never to the new file, and the closed handle takes no new calls.
TEST(KernelThreads, AClosedHandlesDescriptorIsNotReusedUnderACallInFlight)
{
    InterruptingSignal signal;
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    int reader = open(dir.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::u16string fifo = dir.hostName("fifo"), victim = dir.hostName("victim");
    int32_t handle = hostOpen(fifo.c_str(), 0x1, HOST_PERMIT_WRITE);  // write only
    ASSERT_NE(handle, HOST_INVALID_HANDLE);
    const std::vector<uint8_t> data(1 << 20, 0x5A);
    const size_t pipeBytes = size_t(fcntl(reader, F_GETPIPE_SZ));
    ASSERT_LT(pipeBytes, data.size());

    std::promise<pthread_t> writerThread;
    std::future<int32_t> written = std::async(std::launch::async, [&] {
        writerThread.set_value(pthread_self());
        return hostWrite(handle, data.data(), uint32_t(data.size()));
    });
    pthread_t writer = writerThread.get_future().get();
    while (bytesWaiting(reader) < pipeBytes) std::this_thread::yield();  // the write is blocked now

    EXPECT_EQ(hostClose(handle), 1);
    EXPECT_EQ(hostWrite(handle, "x", 1), -1) << "a closed handle takes no new calls";
    int32_t other = hostOpen(victim.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
    ASSERT_NE(other, HOST_INVALID_HANDLE);
    pthread_kill(writer, SIGUSR1);

    size_t drained = 0;
    std::vector<uint8_t> chunk(65536);
    while (true) {  // until the writer's last call closes the FIFO's descriptor
        ssize_t got = read(reader, chunk.data(), chunk.size());
        if (got > 0) {
            drained += size_t(got);
        } else if (got == 0) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(written.get(), int32_t(data.size()));
    EXPECT_EQ(drained, data.size()) << "every byte reached the FIFO";
    hostClose(other);
    close(reader);
    EXPECT_EQ(std::filesystem::file_size(dir.path("victim")), 0u) << "no byte reached the other file";
    EXPECT_EQ(kernelOpenHandleCount(), 0);
}

// An open of a FIFO with no writer blocks until one comes; meanwhile every
// other thread's services must go on.
TEST(KernelThreads, ABlockedOpenStallsNoOtherCall)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    std::u16string fifo = dir.hostName("fifo");
    std::promise<pid_t> openerThread;
    std::future<int32_t> opened = std::async(std::launch::async, [&] {
        openerThread.set_value(pid_t(syscall(SYS_gettid)));
        return hostOpen(fifo.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    });
    pid_t opener = openerThread.get_future().get();
    while (!inOpen(opener)) std::this_thread::yield();
    std::future<bool> allocated = std::async(std::launch::async, [] {
        void* block = hostAlloc(1, 64, __LINE__, u"thread-test");
        return block && hostFree(block, __LINE__, u"thread-test") == 1;
    });
    bool done = allocated.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(done) << "an allocation waited for a blocked open";
    int writer = open(dir.path("fifo").c_str(), O_WRONLY);  // lets the open finish, either way
    int32_t handle = opened.get();
    EXPECT_NE(handle, HOST_INVALID_HANDLE);
    EXPECT_TRUE(allocated.get());
    hostClose(handle);
    close(writer);
    EXPECT_EQ(kernelOpenHandleCount(), 0);
}

// Many threads opening, reading, writing and closing their own files at once:
// each file ends up with exactly its own bytes.
TEST(KernelThreads, ParallelCallsOnOwnHandlesKeepTheirBytes)
{
    ScratchDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&dir, t] {
            std::u16string name = dir.hostName("f" + std::to_string(t));
            for (int round = 0; round < 50; round++) {
                int32_t h = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
                std::vector<uint8_t> bytes(1000 + t, uint8_t(t));
                hostWrite(h, bytes.data(), uint32_t(bytes.size()));
                hostSeek(h, 0, HOST_SEEK_SET);
                std::vector<uint8_t> back(bytes.size());
                hostRead(h, back.data(), uint32_t(back.size()));
                hostClose(h);
                if (back != bytes) ADD_FAILURE() << "thread " << t << " read another file's bytes";
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(readFile(dir.path("f" + std::to_string(t))), Bytes(1000 + t, uint8_t(t)));
    EXPECT_EQ(kernelOpenHandleCount(), 0);
}

}  // namespace
