// The real filterhost program on what OUT is and what a conversion leaves
// behind: one table of cases (each run on the unnamed-file path and on the
// named fallback), FIFO and device targets, write errors, non-file inputs, and
// signals sent mid-conversion. Each case has a folder of its own: work/ (the
// program's current folder, listed afterwards) and tmp/ (its TMPDIR, which
// must be empty afterwards).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/cli/CliTest.h"

extern char** environ;

namespace {

const char* const FALLBACK = "FILTERHOST_NO_TMPFILE=1";

const TestImage& picture()
{
    static const TestImage image = makeTestImage(ImageKind::Drawing, 70, 45, 3);
    return image;
}

const TestImage& noise()
{
    static const TestImage image = makeTestImage(ImageKind::Noise, 400, 300, 5);
    return image;
}

// How the program is started.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=value, besides TMPDIR
    Bytes input;                   // standard input: through a pipe when pipeInput
    bool pipeInput = false;
    std::string outputPath;     // standard output to this file; empty: captured
    bool closedOutput = false;  // standard output a pipe nobody reads
    long fileSizeLimit = 0;     // bytes; 0: none
    bool asNobody = false;      // as user and group 65534 (the test must be root)
};

struct Outcome {
    int status = -1;  // the exit status, or 128 + N when ended by signal N
    Bytes out;
    std::string err;
};

class Case {
public:
    Case()
    {
        mkdir(scratch_.path("work").c_str(), 0755);
        mkdir(scratch_.path("tmp").c_str(), 0755);
    }
    std::string work(const std::string& name = std::string()) const { return scratch_.path("work/" + name); }
    std::vector<std::string> workNames() const { return scratch_.names("work"); }
    std::vector<std::string> tmpNames() const { return scratch_.names("tmp"); }

    pid_t start(const Launch& launch, int* outputPipe = nullptr);
    Outcome finish(pid_t pid, int outputPipe = -1);
    Outcome run(const Launch& launch)
    {
        int pipe = -1;
        pid_t pid = start(launch, &pipe);
        return finish(pid, pipe);
    }

private:
    Scratch scratch_;
};

int waitStatus(pid_t pid)
{
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
}

Bytes readAll(int fd)
{
    Bytes bytes;
    uint8_t buffer[1 << 14];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Everything the child needs is built before fork: after it, only system calls.
pid_t Case::start(const Launch& launch, int* outputPipe)
{
    std::vector<std::string> args = {FILTERHOST_PROGRAM};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    env.push_back("TMPDIR=" + scratch_.path("tmp"));
    for (char** e = environ; *e; e++) {
        if (strncmp(*e, "TMPDIR=", 7) != 0 && strncmp(*e, "FILTERHOST_", 11) != 0) env.push_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    for (std::string& e : env) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string workDir = work(), errPath = scratch_.path("stderr"), inPath = scratch_.path("stdin");
    writeBytes(inPath, launch.input);
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (launch.pipeInput && pipe(inPipe) != 0) return -1;
    if (launch.outputPath.empty() && pipe(outPipe) != 0) return -1;
    if (launch.closedOutput) {
        // Closed before the child exists, so its first write cannot land in the pipe.
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    pid_t pid = fork();
    if (pid == 0) {
        int in = launch.pipeInput ? inPipe[0] : open(inPath.c_str(), O_RDONLY);
        int out = launch.outputPath.empty() ? outPipe[1] : open(launch.outputPath.c_str(), O_WRONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (launch.pipeInput) close(inPipe[1]);
        if (outPipe[0] >= 0) close(outPipe[0]);
        if (launch.fileSizeLimit > 0) {
            struct rlimit limit = {rlim_t(launch.fileSizeLimit), rlim_t(launch.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        if (launch.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        // As a terminal starts it, whatever the test runner ignores.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        umask(022);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (launch.pipeInput) {
        close(inPipe[0]);
        // Small inputs only: they fit the pipe, so the write cannot block.
        EXPECT_LE(launch.input.size(), size_t(65536));
        EXPECT_EQ(write(inPipe[1], launch.input.data(), launch.input.size()), ssize_t(launch.input.size()));
        close(inPipe[1]);
    }
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (outputPipe) *outputPipe = outPipe[0];
    return pid;
}

Outcome Case::finish(pid_t pid, int outputPipe)
{
    Outcome outcome;
    if (outputPipe >= 0) {
        outcome.out = readAll(outputPipe);
        close(outputPipe);
    }
    outcome.status = waitStatus(pid);
    Bytes err = readBytes(scratch_.path("stderr"));
    outcome.err.assign(err.begin(), err.end());
    return outcome;
}

uint32_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode) : 0;
}

// A netpbm or libtiff tool's PBM output for `path`, as a picture.
TestImage decodeWith(const Case& c, const char* tool, const std::string& path)
{
    std::string pbm = c.work() + "../decoded.pbm";
    std::string command = std::string(tool) + " '" + path + "' > '" + pbm + "' 2>/dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    TestImage image = readPbm(pbm);
    remove(pbm.c_str());
    return image;
}

// The picture in a file filterhost wrote, read back by a tool that is not filterhost where there is one.
TestImage decodeOutput(const Case& c, const std::string& path)
{
    std::string extension = path.substr(path.find_last_of('.') + 1);
    if (extension == "png") return decodeWith(c, "pngtopnm", path);
    if (extension == "tif") return decodeWith(c, "tifftopnm", path);
    if (extension == "pbm") return readPbm(path);
    std::string back = c.work() + "../back.pbm";
    std::string command = std::string(FILTERHOST_PROGRAM) + " convert --to pbm '" + path + "' '" + back + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    TestImage image = readPbm(back);
    remove(back.c_str());
    return image;
}

bool isRoot()
{
    return geteuid() == 0;
}

// ---------------------------------------------------------------------------
// The table.

struct TargetCase {
    const char* name;
    std::function<void(const Case&)> setup;  // what work/ holds first (in.pbm is always there)
    std::vector<std::string> args;
    int status;
    const char* message;             // a part of standard error; "" for none at all
    std::vector<std::string> after;  // work/ afterwards
    std::function<void(const Case&)> check;
    bool needsRoot = false;
    bool needsNativeTypes = false;  // PNG or TIFF, which only native builds write
    bool asNobody = false;
};

void nothing(const Case&) {}

void writeText(const std::string& path, const std::string& text, uint32_t mode)
{
    writeBytes(path, Bytes(text.begin(), text.end()));
    chmod(path.c_str(), mode);
}

std::string textOf(const std::string& path)
{
    Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void expectPicture(const Case& c, const std::string& name, const TestImage& image = picture())
{
    EXPECT_TRUE(samePixels(decodeOutput(c, c.work(name)), image)) << name;
}

std::vector<TargetCase> targetCases()
{
    using S = std::vector<std::string>;
    return {
        {"new tiff",
         nothing,
         {"convert", "in.pbm", "out.tif"},
         0,
         "",
         {"in.pbm", "out.tif"},
         [](const Case& c) {
             expectPicture(c, "out.tif");
             EXPECT_EQ(modeOf(c.work("out.tif")) & 07777, 0644u);
         },
         false,
         true},
        {"new rl, and back",
         nothing,
         {"convert", "in.pbm", "out.rl"},
         0,
         "",
         {"in.pbm", "out.rl"},
         [](const Case& c) { expectPicture(c, "out.rl"); }},
        {"names that are not UTF-8",
         [](const Case& c) { writePbm(c.work("\xff.pbm"), picture()); },
         {"convert", "\xff.pbm", "\xfe\x80.rl"},
         0,
         "",
         {"in.pbm", "\xfe\x80.rl", "\xff.pbm"},
         [](const Case& c) { expectPicture(c, "\xfe\x80.rl"); }},
        {"existing 600 file keeps its mode",
         [](const Case& c) { writeText(c.work("out.pbm"), "old", 0600); },
         {"convert", "in.pbm", "out.pbm"},
         0,
         "",
         {"in.pbm", "out.pbm"},
         [](const Case& c) {
             expectPicture(c, "out.pbm");
             EXPECT_EQ(modeOf(c.work("out.pbm")) & 07777, 0600u);
         }},
        {"setuid and setgid bits are not kept",
         [](const Case& c) { writeText(c.work("out.rl"), "old", 06750); },
         {"convert", "--to", "rl-g4", "in.pbm", "out.rl"},
         0,
         "",
         {"in.pbm", "out.rl"},
         [](const Case& c) {
             expectPicture(c, "out.rl");
             EXPECT_EQ(modeOf(c.work("out.rl")) & 07777, 0750u);
         }},
        {"owner and group kept when root",
         [](const Case& c) {
             writeText(c.work("out.pbm"), "old", 0664);
             ASSERT_EQ(chown(c.work("out.pbm").c_str(), 1234, 5678), 0);
         },
         {"convert", "in.pbm", "out.pbm"},
         0,
         "",
         {"in.pbm", "out.pbm"},
         [](const Case& c) {
             struct stat st;
             ASSERT_EQ(stat(c.work("out.pbm").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 1234u);
             EXPECT_EQ(st.st_gid, 5678u);
             EXPECT_EQ(st.st_mode & 07777, 0664u);
         },
         true},
        {"symbolic link followed, link kept",
         [](const Case& c) {
             writeText(c.work("target.pbm"), "old", 0640);
             ASSERT_EQ(symlink("target.pbm", c.work("link.pbm").c_str()), 0);
         },
         {"convert", "in.pbm", "link.pbm"},
         0,
         "",
         {"in.pbm", "link.pbm", "target.pbm"},
         [](const Case& c) {
             EXPECT_TRUE(S_ISLNK(modeOf(c.work("link.pbm"))));
             expectPicture(c, "target.pbm");
             EXPECT_EQ(modeOf(c.work("target.pbm")) & 07777, 0640u);
         }},
        {"dangling link makes the file it names",
         [](const Case& c) { ASSERT_EQ(symlink("made.pbm", c.work("link.pbm").c_str()), 0); },
         {"convert", "in.pbm", "link.pbm"},
         0,
         "",
         {"in.pbm", "link.pbm", "made.pbm"},
         [](const Case& c) {
             EXPECT_TRUE(S_ISLNK(modeOf(c.work("link.pbm"))));
             expectPicture(c, "made.pbm");
         }},
        {"converting a file onto itself",
         nothing,
         {"convert", "--to", "pbm", "in.pbm", "in.pbm"},
         0,
         "",
         S{"in.pbm"},
         [](const Case& c) { expectPicture(c, "in.pbm"); }},
        {"read-only file refused, even for root",
         [](const Case& c) { writeText(c.work("out.pbm"), "old", 0444); },
         {"convert", "in.pbm", "out.pbm"},
         1,
         "out.pbm: is read-only",
         {"in.pbm", "out.pbm"},
         [](const Case& c) { EXPECT_EQ(textOf(c.work("out.pbm")), "old"); }},
        {"file the user may not write refused",
         [](const Case& c) { writeText(c.work("out.pbm"), "old", 0644); },
         {"convert", "in.pbm", "out.pbm"},
         1,
         "out.pbm: cannot be written: Permission denied",
         {"in.pbm", "out.pbm"},
         [](const Case& c) { EXPECT_EQ(textOf(c.work("out.pbm")), "old"); },
         true,
         false,
         true},
        {"folder refused",
         [](const Case& c) { mkdir(c.work("out.pbm").c_str(), 0755); },
         {"convert", "in.pbm", "out.pbm"},
         1,
         "out.pbm: is a folder",
         {"in.pbm", "out.pbm"},
         [](const Case& c) { EXPECT_EQ(c.workNames().size(), 2u); }},
        {"name ending in a slash refused",
         nothing,
         {"convert", "--to", "pbm", "in.pbm", "new/"},
         1,
         "new/: ends with '/'",
         S{"in.pbm"},
         nothing},
        // Nobody writes the FIFO: reading it first would hang until the timeout.
        {"folder refused before the input is read",
         [](const Case& c) {
             mkdir(c.work("dir").c_str(), 0755);
             ASSERT_EQ(mkfifo(c.work("silent").c_str(), 0644), 0);
         },
         {"convert", "--to", "rl", "silent", "dir"},
         1,
         "dir: is a folder",
         {"dir", "in.pbm", "silent"},
         nothing},
        {"output folder missing",
         nothing,
         {"convert", "in.pbm", "none/out.pbm"},
         1,
         "cannot create a file in none: No such file or directory",
         S{"in.pbm"},
         nothing},
        {"--out-dir makes a missing folder",
         nothing,
         {"convert", "--to", "pbm", "--quiet", "--out-dir", "made", "in.pbm"},
         0,
         "",
         {"in.pbm", "made"},
         [](const Case& c) { expectPicture(c, "made/in.pbm"); }},
        {"0 x 0 to tiff refused",
         [](const Case& c) { writeText(c.work("empty.pbm"), "P4\n0 0\n", 0644); },
         {"convert", "empty.pbm", "out.tif"},
         1,
         "empty.pbm: tiff cannot hold an image of 0 x 0 pixels",
         {"empty.pbm", "in.pbm"},
         nothing,
         false,
         true},
        {"5 x 0 to pbm refused",
         [](const Case& c) { writeText(c.work("flat.pbm"), "P4\n5 0\n", 0644); },
         {"convert", "flat.pbm", "out.pbm"},
         1,
         "pbm cannot hold an image of 5 x 0",
         {"flat.pbm", "in.pbm"},
         nothing},
        {"0 x 0 to rl, which holds it",
         [](const Case& c) { writeText(c.work("empty.pbm"), "P4\n0 0\n", 0644); },
         {"convert", "empty.pbm", "out.rl"},
         0,
         "",
         {"empty.pbm", "in.pbm", "out.rl"},
         nothing},
    };
}

void PrintTo(const TargetCase& t, std::ostream* out)
{
    *out << t.name;
}

class Targets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Targets, ExitMessageAndWhatIsLeft)
{
    const TargetCase& t = GetParam();
    if (t.needsRoot && !isRoot()) GTEST_SKIP() << "needs root (to chown, or to run as another user)";
#ifndef RLF_NATIVE_EXTRAS
    if (t.needsNativeTypes) GTEST_SKIP() << "PNG and TIFF are written by native builds only";
#endif
    for (const char* env : {"", FALLBACK}) {
        SCOPED_TRACE(*env ? env : "unnamed files");
        Case c;
        writePbm(c.work("in.pbm"), picture());
        t.setup(c);
        Launch launch;
        launch.args = t.args;
        launch.asNobody = t.asNobody;
        if (*env) launch.env.push_back(env);
        Outcome run = c.run(launch);
        EXPECT_EQ(run.status, t.status) << run.err;
        if (*t.message) {
            EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(c.workNames(), t.after);
        EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
        t.check(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Targets, ::testing::ValuesIn(targetCases()),
                         [](const ::testing::TestParamInfo<TargetCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; p++) {
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// FIFOs and character devices are written in place, never replaced.

struct StreamCase {
    const char* type;
    const char* extension;  // how decodeOutput reads the bytes back
    bool native;
};

const StreamCase STREAM_CASES[] = {
    {"pbm", "pbm", false}, {"rl", "rl", false}, {"png", "png", true}, {"tiff", "tif", true}};

bool typeBuilt(const StreamCase& s)
{
#ifdef RLF_NATIVE_EXTRAS
    (void)s;
    return true;
#else
    return !s.native;
#endif
}

// The test reads the FIFO while the program writes it (directly for PBM,
// PNG and PDF, through a spool for the others); the node is still a FIFO
// afterwards. A PDF has no reader here: with its date fixed it must be, byte
// for byte, the one written to a file.
TEST(StreamTargets, FifoGetsTheWholeFile)
{
    for (const char* env : {"", FALLBACK}) {
        SCOPED_TRACE(std::string("pdf") + (*env ? " fallback" : ""));
        Case c;
        writePbm(c.work("in.pbm"), picture());
        ASSERT_EQ(mkfifo(c.work("pipe").c_str(), 0644), 0);
        Launch launch;
        launch.args = {"convert", "--to", "pdf", "in.pbm", "pipe"};
        launch.env = {"SOURCE_DATE_EPOCH=86400"};
        if (*env) launch.env.push_back(env);
        int output = -1;
        pid_t pid = c.start(launch, &output);
        int fifo = open(c.work("pipe").c_str(), O_RDONLY);
        ASSERT_GE(fifo, 0);
        Bytes got = readAll(fifo);
        close(fifo);
        EXPECT_EQ(c.finish(pid, output).status, 0);
        EXPECT_TRUE(S_ISFIFO(modeOf(c.work("pipe"))));
        launch.args.back() = "file.pdf";
        EXPECT_EQ(c.run(launch).status, 0);
        EXPECT_EQ(got, readBytes(c.work("file.pdf")));
        EXPECT_GT(got.size(), 100u);
        EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
    }

    for (const StreamCase& s : STREAM_CASES) {
        if (!typeBuilt(s)) continue;
        for (const char* env : {"", FALLBACK}) {
            SCOPED_TRACE(std::string(s.type) + (*env ? " fallback" : ""));
            Case c;
            writePbm(c.work("in.pbm"), picture());
            ASSERT_EQ(mkfifo(c.work("pipe").c_str(), 0644), 0);
            Launch launch;
            launch.args = {"convert", "--to", s.type, "in.pbm", "pipe"};
            if (*env) launch.env.push_back(env);
            int output = -1;
            pid_t pid = c.start(launch, &output);
            int fifo = open(c.work("pipe").c_str(), O_RDONLY);  // blocks until the program opens it
            ASSERT_GE(fifo, 0);
            Bytes got = readAll(fifo);
            close(fifo);
            Outcome run = c.finish(pid, output);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(S_ISFIFO(modeOf(c.work("pipe"))));
            EXPECT_EQ(c.workNames(), (std::vector<std::string>{"in.pbm", "pipe"}));
            EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
            std::string copy = c.work() + "../copy." + s.extension;
            writeBytes(copy, got);
            EXPECT_TRUE(samePixels(decodeOutput(c, copy), picture()));
        }
    }
}

// A node the test makes in its own folder: the numbers of the system's full
// device (every write fails with ENOSPC) and of its null device (every write
// succeeds). The node stays a device; the message is the system's.
TEST(StreamTargets, CharacterDevices)
{
    if (!isRoot()) GTEST_SKIP() << "making a device node (mknod) needs root";
    for (const StreamCase& s : STREAM_CASES) {
        if (!typeBuilt(s)) continue;
        for (int minor : {7, 3}) {
            SCOPED_TRACE(std::string(s.type) + (minor == 7 ? " full" : " null"));
            Case c;
            writePbm(c.work("in.pbm"), picture());
            ASSERT_EQ(mknod(c.work("dev").c_str(), S_IFCHR | 0666, makedev(1, minor)), 0);
            Launch launch;
            launch.args = {"convert", "--to", s.type, "in.pbm", "dev"};
            Outcome run = c.run(launch);
            if (minor == 7) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "filterhost: dev: write failed: No space left on device\n");
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
            }
            EXPECT_TRUE(S_ISCHR(modeOf(c.work("dev"))));
            EXPECT_EQ(c.workNames(), (std::vector<std::string>{"dev", "in.pbm"}));
            EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
        }
    }
}

// ---------------------------------------------------------------------------
// Write errors are failures, in the system's words.

// Standard output on a full device: info's lines and --help's text are lost, so the exit is 1.
TEST(WriteErrors, StandardOutputFull)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"info", "in.pbm"}, {"--help"}}) {
        SCOPED_TRACE(args[0]);
        Case c;
        writePbm(c.work("in.pbm"), picture());
        std::string full = "/dev/full";
        if (isRoot()) {
            full = c.work() + "../full";
            ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        }
        Launch launch;
        launch.args = args;
        launch.outputPath = full;
        Outcome run = c.run(launch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "filterhost: standard output: write failed: No space left on device\n");
    }
}

// A file-size limit makes the system refuse a write (EFBIG) part way through
// the file, as a full disk does: the writer says so, and nothing is left.
TEST(WriteErrors, FileTooLarge)
{
    for (const StreamCase& s : STREAM_CASES) {
        if (!typeBuilt(s)) continue;
        SCOPED_TRACE(s.type);
        Case c;
        writePbm(c.work("in.pbm"), noise());
        Launch launch;
        launch.args = {"convert", "--to", s.type, "in.pbm", std::string("out.") + s.extension};
        launch.fileSizeLimit = 4096;
        Outcome run = c.run(launch);
        EXPECT_EQ(run.status, 1);
        const std::string expected = "write failed: File too large\n";
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        EXPECT_EQ(c.workNames(), std::vector<std::string>{"in.pbm"});
    }
    // Group 4 data copied into a PDF, the refusal coming while a page is copied
    // (past the writer's 64 KB buffer): the output's fault, not the input's.
    Case c;
    writePbm(c.work("in.pbm"), makeTestImage(ImageKind::Noise, 1000, 1000, 5));
    const std::string made = std::string(FILTERHOST_PROGRAM) + " convert --to rl-g4 '" + c.work("in.pbm") +
                             "' '" + c.work("in.rl") + "'";
    ASSERT_EQ(system(made.c_str()), 0) << made;
    Launch launch;
    launch.args = {"convert", "in.rl", "out.pdf"};
    launch.fileSizeLimit = 4096;
    Outcome run = c.run(launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "filterhost: out.pdf: write failed: File too large\n");
    EXPECT_EQ(c.workNames(), (std::vector<std::string>{"in.pbm", "in.rl"}));
}

// ---------------------------------------------------------------------------
// Inputs that are not files are read once, as "-" is; "-" as output.

TEST(StreamInputs, PipesAndStandardInput)
{
    const Bytes pbm = pbmBytes(picture());
    struct InputCase {
        std::vector<std::string> args;
        const char* output;  // in work/, or "" for standard output
    };
    const InputCase cases[] = {
        {{"convert", "--to", "rl", "-", "out.rl"}, "out.rl"},
        {{"convert", "--to", "rl", "/dev/stdin", "out.rl"}, "out.rl"},
        {{"convert", "--to", "pbm", "/dev/stdin", "-"}, ""},
        {{"convert", "--to", "rl-g4", "/proc/self/fd/0", "-"}, ""},
    };
    for (const InputCase& k : cases) {
        for (const char* env : {"", FALLBACK}) {
            SCOPED_TRACE(k.args[3] + " to " + k.args[4] + (*env ? " fallback" : ""));
            Case c;
            Launch launch;
            launch.args = k.args;
            launch.input = pbm;
            launch.pipeInput = true;
            if (*env) launch.env.push_back(env);
            Outcome run = c.run(launch);
            EXPECT_EQ(run.status, 0) << run.err;
            std::string output = c.work(*k.output ? k.output : "stdout." + k.args[2]);
            if (!*k.output) writeBytes(output, run.out);
            EXPECT_TRUE(samePixels(decodeOutput(c, output), picture()));
            EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
        }
    }
    Case c;
    Launch info;
    info.args = {"info", "/dev/stdin"};
    info.input = pbm;
    info.pipeInput = true;
    Outcome run = c.run(info);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string text(run.out.begin(), run.out.end());
    EXPECT_EQ(text.substr(0, 24), "/dev/stdin: pbm, 70 x 45");
}

// ---------------------------------------------------------------------------
// Signals mid-conversion: the input is a FIFO the test holds open, so the
// program is waiting for the rest of it, with its output and its spool of the
// input created, when the signal comes. It dies of the signal (128 + N) and
// leaves nothing, on both paths; on the fallback the named files are there
// first, so the case proves the handler removed them.

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(Signals, MidConversionLeaveNothing)
{
    const Bytes pbm = pbmBytes(noise());
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        for (const char* env : {"", FALLBACK}) {
            // PDF's writer, which goes through the same target, on one of them.
            const bool pdf = signalNumber == SIGTERM;
            const std::string out = pdf ? "out.pdf" : "out.rl";
            SCOPED_TRACE(std::string(strsignal(signalNumber)) + (*env ? " fallback" : ""));
            Case c;
            ASSERT_EQ(mkfifo(c.work("in.fifo").c_str(), 0644), 0);
            writeText(c.work(out), "old", 0644);
            Launch launch;
            launch.args = {"convert", "--to", pdf ? "pdf" : "rl", "in.fifo", out};
            if (*env) launch.env.push_back(env);
            int output = -1;
            pid_t pid = c.start(launch, &output);
            int fifo = open(c.work("in.fifo").c_str(), O_WRONLY);  // returns once the program has opened it
            ASSERT_GE(fifo, 0);
            ASSERT_EQ(write(fifo, pbm.data(), pbm.size() / 2), ssize_t(pbm.size() / 2));
            std::vector<std::string> work = c.workNames(), tmp = c.tmpNames();
            if (*env) {
                const std::string pid_ = std::to_string(pid);
                ASSERT_EQ(work.size(), 3u);
                EXPECT_TRUE(startsWith(work[0], "." + out + "." + pid_ + ".")) << work[0];
                ASSERT_EQ(tmp.size(), 1u);
                EXPECT_TRUE(startsWith(tmp[0], ".filterhost." + pid_ + ".")) << tmp[0];
            } else {
                EXPECT_EQ(work, (std::vector<std::string>{"in.fifo", out}));
                EXPECT_EQ(tmp, std::vector<std::string>{});
            }
            ASSERT_EQ(kill(pid, signalNumber), 0);
            Outcome run = c.finish(pid, output);
            close(fifo);
            EXPECT_EQ(run.status, 128 + signalNumber) << run.err;
            EXPECT_EQ(c.workNames(), (std::vector<std::string>{"in.fifo", out}));
            EXPECT_EQ(textOf(c.work(out)), "old");
            EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
        }
    }
}

// The threads a running process has, from /proc.
size_t threadsOf(pid_t pid)
{
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        count++;
    }
    return count;
}

// A document's pages being checked (or coded in JBIG2) on other threads when
// the signal comes (the test waits until the program runs three, and on the
// fallback until the named output is there): the handler, on whichever
// thread the signal meets, still leaves nothing and the old file as it was.
TEST(Signals, MidThreadedDocumentLeavesNothing)
{
    const char* const runs[][2] = {{"group4", ""}, {"group4", FALLBACK}, {"jbig2", ""}, {"jbig2", FALLBACK}};
    for (const auto& r : runs) {
        const char *compress = r[0], *env = r[1];
        SCOPED_TRACE(std::string(compress) + (*env ? ", fallback" : ", unnamed file"));
        Case c;
        writePbm(c.work("page.pbm"), makeTestImage(ImageKind::Text, 1240, 1754, 2));
        const std::string made = std::string(FILTERHOST_PROGRAM) + " convert --to rl-g4 '" +
                                 c.work("page.pbm") + "' '" + c.work("page.rl") + "'";
        ASSERT_EQ(system(made.c_str()), 0) << made;
        const Bytes page = readBytes(c.work("page.rl"));
        remove(c.work("page.pbm").c_str());
        remove(c.work("page.rl").c_str());
        writeText(c.work("out.pdf"), "old", 0644);
        Launch launch;
        launch.args = {"convert", "--compress", compress, "-j", "2"};
        std::vector<std::string> before = {"out.pdf"};
        for (int n = 0; n < 600; n++) {
            before.push_back("p" + std::to_string(1000 + n) + ".rl");
            writeBytes(c.work(before.back()), page);
            launch.args.push_back(before.back());
        }
        std::sort(before.begin(), before.end());
        launch.args.push_back("out.pdf");
        if (*env) launch.env.push_back(env);
        int output = -1;
        pid_t pid = c.start(launch, &output);
        const auto under_way = [&] {
            return threadsOf(pid) >= 3 && (!*env || c.workNames().size() > before.size());
        };
        for (int wait = 0; wait < 200000 && !under_way(); wait++) usleep(100);
        ASSERT_TRUE(under_way()) << "the document was not being checked on two threads";
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        Outcome run = c.finish(pid, output);
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        EXPECT_EQ(c.workNames(), before);
        EXPECT_EQ(textOf(c.work("out.pdf")), "old");
        EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
    }
}

// Standard output a pipe whose reader has gone: SIGPIPE at the first write,
// directly (pbm, pdf) or when the spool is copied (rl); the spool goes too.
TEST(Signals, ClosedPipeOnStandardOutput)
{
    for (const char* type : {"pbm", "pdf", "rl"}) {
        for (const char* env : {"", FALLBACK}) {
            SCOPED_TRACE(std::string(type) + (*env ? " fallback" : ""));
            Case c;
            writePbm(c.work("in.pbm"), noise());
            Launch launch;
            launch.args = {"convert", "--to", type, "in.pbm", "-"};
            launch.closedOutput = true;
            if (*env) launch.env.push_back(env);
            Outcome run = c.run(launch);
            EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
            EXPECT_EQ(c.workNames(), std::vector<std::string>{"in.pbm"});
            EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
        }
    }
}

#ifdef RLF_NATIVE_EXTRAS
// Pyramids half-built when the signal comes: each job's tile folder and its
// copy of the viewer's files go, with all they hold. A job is held where it
// writes its viewer page: DIR/<name>.dzi and .html are FIFOs (written in
// place, as outputs are); the .dzi is read here, so the job has built
// everything under temporary names when it waits on the .html, which nobody
// reads.
TEST(Signals, HalfBuiltPyramidsLeaveNothing)
{
    const struct {
        int signalNumber;
        std::vector<std::string> names;  // one job each: several make a batch
    } rows[] = {{SIGINT, {"a"}}, {SIGTERM, {"a", "b"}}, {SIGHUP, {"a"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signalNumber)) + ", " + std::to_string(row.names.size()) +
                     " job(s)");
        Case c;
        ASSERT_EQ(mkdir(c.work("out").c_str(), 0755), 0);
        std::vector<std::string> fifos;
        Launch launch;
        launch.args = {"tiles"};
        if (row.names.size() > 1)
            launch.args.insert(launch.args.end(), {"--quiet", "-j", "2", "--out-dir", "out"});
        for (const std::string& name : row.names) {
            writePbm(c.work(name + ".pbm"), noise());
            launch.args.push_back(name + ".pbm");
            for (const char* extension : {".dzi", ".html"}) {
                fifos.push_back(name + extension);
                ASSERT_EQ(mkfifo(c.work("out/" + fifos.back()).c_str(), 0644), 0);
            }
        }
        if (row.names.size() == 1) launch.args.push_back("out");
        std::sort(fifos.begin(), fifos.end());
        const auto outNames = [&c] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(c.work("out")))
                names.push_back(entry.path().filename().u8string());
            std::sort(names.begin(), names.end());
            return names;
        };
        int output = -1;
        pid_t pid = c.start(launch, &output);
        for (const std::string& name : row.names) {
            int fd = open(c.work("out/" + name + ".dzi").c_str(), O_RDONLY);  // returns once the job opens it
            ASSERT_GE(fd, 0);
            const Bytes dzi = readAll(fd);
            close(fd);
            EXPECT_NE(std::string(dzi.begin(), dzi.end()).find("<Size Width=\"400\" Height=\"300\"/>"),
                      std::string::npos);
        }
        // Per job a tile folder and a viewer, hidden, besides the FIFOs.
        std::vector<std::string> building;
        for (const std::string& name : outNames()) {
            if (name[0] == '.') building.push_back(name.substr(0, name.find('.', 1)));
        }
        std::vector<std::string> expected;
        for (const std::string& name : row.names)
            expected.insert(expected.end(), {"." + name + "_files", ".openseadragon"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(building, expected);
        ASSERT_EQ(kill(pid, row.signalNumber), 0);
        Outcome run = c.finish(pid, output);
        EXPECT_EQ(run.status, 128 + row.signalNumber) << run.err;
        EXPECT_EQ(outNames(), fifos);
        EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
    }
}

// The files under `folder`, at any depth; 0 when it is not there (yet).
size_t filesUnder(const std::string& folder)
{
    std::error_code code;
    size_t files = 0;
    for (std::filesystem::recursive_directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        if (it->is_regular_file(code)) files++;
    }
    return files;
}

// The signal while tiles are being encoded on several threads at once (the
// images are large enough, noise, that their pyramids take far longer than
// the first tiles): the handler removes the folders while the workers are
// still adding files to them, and nothing stays.
TEST(Signals, MidThreadedPyramidLeavesNothing)
{
    const TestImage big = makeTestImage(ImageKind::Noise, 6000, 6000, 9);
    const struct {
        int signalNumber;
        std::vector<std::string> names;
        const char* threads;
    } rows[] = {{SIGTERM, {"a"}, "4"}, {SIGINT, {"a", "b"}, "8"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signalNumber)) + ", -j " + row.threads);
        Case c;
        ASSERT_EQ(mkdir(c.work("out").c_str(), 0755), 0);
        Launch launch;
        launch.args = {"tiles", "-j", row.threads};
        if (row.names.size() > 1) launch.args.insert(launch.args.end(), {"--quiet", "--out-dir", "out"});
        for (const std::string& name : row.names) {
            writePbm(c.work(name + ".pbm"), big);
            launch.args.push_back(name + ".pbm");
        }
        if (row.names.size() == 1) launch.args.push_back("out");
        int output = -1;
        pid_t pid = c.start(launch, &output);
        // Every job has written some tiles.
        const auto started = [&] {
            for (const std::string& name : row.names) {
                if (filesUnder(c.work("out/." + name + "_files.tmp")) < 16) return false;
            }
            return true;
        };
        for (int wait = 0; wait < 20000 && !started(); wait++) usleep(500);
        EXPECT_TRUE(started());
        ASSERT_EQ(kill(pid, row.signalNumber), 0);
        Outcome run = c.finish(pid, output);
        EXPECT_EQ(run.status, 128 + row.signalNumber) << run.err;
        EXPECT_EQ(filesUnder(c.work("out")), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(c.work("out")));
        EXPECT_EQ(c.tmpNames(), std::vector<std::string>{});
    }
}
#endif

}  // namespace
