// Every whole-file rewrite of a user's file keeps the same rules: atomic and
// flushed (file and folder), mode and owner kept, links written through, an
// in-place rewrite when no temporary can be made, and the old file left whole
// when a write fails. Each rule runs against each way the engine rewrites one.

#include "engine/fileio.h"
#include "engine/toolbox.h"
#include "files/userfile.h"
#include "support/filesizelimit.h"
#include "portmap/portmap.h"
#include "engine/utility.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::mutex g_syncLock;
std::set<std::pair<dev_t, ino_t>> g_synced;

}  // namespace

// Every fsync of this process goes through here, so a test can tell which
// files and folders reached the disk.
extern "C" int fsync(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        std::lock_guard guard(g_syncLock);
        g_synced.insert({st.st_dev, st.st_ino});
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

constexpr uid_t kNobody = 65534;

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct stat statOf(const fs::path &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

bool synced(const fs::path &path)
{
    const struct stat st = statOf(path);
    std::lock_guard guard(g_syncLock);
    return g_synced.count({st.st_dev, st.st_ino}) > 0;
}

struct Rewriter {
    const char *name;
    const char *initial;  // a valid old content
    // The file it rewrites, below the test's folder.
    fs::path (*target)(const fs::path &dir);
    // What the rewrite needs before it runs (a copy's source).
    void (*prepare)(const fs::path &dir, const std::string &marker);
    // Rewrites the target with a content holding `marker`; 0 on success.
    int (*run)(const fs::path &dir, const std::string &marker);
};

void PrintTo(const Rewriter &r, std::ostream *os) { *os << r.name; }

const char *const kKey = "SOFTWARE\\Korvu\\TQ7xx Access";

const Rewriter kRewriters[] = {
    {"registry",
     "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\"OLD\"=\"old\"\r\n",
     [](const fs::path &dir) { return dir / "config/tq7xx-access/registry.reg"; },
     [](const fs::path &, const std::string &) {},
     [](const fs::path &, const std::string &marker) {
         return RegWriteString(REGKEY_HKLM, kKey, "MEMFILE", marker.c_str());
     }},
    {"copy", "old content\r\n", [](const fs::path &dir) { return dir / "report.log"; },
     [](const fs::path &dir, const std::string &marker) { put(dir / "source.txt", marker + "\r\n"); },
     [](const fs::path &dir, const std::string &) {
         return CVI_CopyFile((dir / "source.txt").c_str(), (dir / "report.log").c_str());
     }},
    {"replacing_handle", "old content\r\n", [](const fs::path &dir) { return dir / "replaced.txt"; },
     [](const fs::path &, const std::string &) {},
     [](const fs::path &dir, const std::string &marker) {
         const int h = OpenFileForReplace((dir / "replaced.txt").c_str(), VAL_ASCII);
         if (h <= 0)
             return h;
         WriteLine(h, marker.c_str(), -1);
         return CVI_CloseFile(h);
     }},
};

class UserFileRewrite : public ::testing::TestWithParam<Rewriter> {
protected:
    void SetUp() override
    {
        dir = testsupport::newFolder("userfile");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        target = GetParam().target(dir);
        fs::create_directories(target.parent_path());
        put(target, GetParam().initial);
    }
    void TearDown() override
    {
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(dir, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    int rewrite(const std::string &marker)
    {
        GetParam().prepare(dir, marker);
        return GetParam().run(dir, marker);
    }
    // Files left in a folder besides the ones expected.
    static std::set<std::string> names(const fs::path &folder)
    {
        std::set<std::string> out;
        for (const auto &entry : fs::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    }

    fs::path dir;
    fs::path target;
};

TEST_P(UserFileRewrite, ReplacesAtomicallyAndFlushesTheFileAndItsFolder)
{
    GetParam().prepare(dir, "fresh-marker");
    const std::set<std::string> before = names(target.parent_path());
    const ino_t oldInode = statOf(target).st_ino;
    {
        std::lock_guard guard(g_syncLock);
        g_synced.clear();
    }
    ASSERT_EQ(GetParam().run(dir, "fresh-marker"), 0);
    EXPECT_NE(slurp(target).find("fresh-marker"), std::string::npos);
    EXPECT_NE(statOf(target).st_ino, oldInode) << "a new file renamed into place";
    EXPECT_TRUE(synced(target)) << "the new content is flushed before the rename";
    EXPECT_TRUE(synced(target.parent_path())) << "the folder is flushed after the rename";
    EXPECT_EQ(names(target.parent_path()), before) << "no temporary left behind";
}

TEST_P(UserFileRewrite, KeepsTheModeOwnerAndGroupOfTheFileItReplaces)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    for (mode_t mode : {0600, 0640, 0664}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_EQ(rewrite("m" + std::to_string(mode)), 0);
        const struct stat st = statOf(target);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_gid, kNobody);
        }
    }
}

TEST_P(UserFileRewrite, WritesThroughALinkAndKeepsTheLink)
{
    fs::create_directories(dir / "elsewhere");
    const fs::path real = dir / "elsewhere" / "real";
    put(real, GetParam().initial);
    fs::remove(target);
    const fs::path link = fs::relative(real, target.parent_path());
    fs::create_symlink(link, target);

    ASSERT_EQ(rewrite("through-marker"), 0);
    ASSERT_TRUE(fs::is_symlink(target)) << "the link is not replaced by a file";
    EXPECT_EQ(fs::read_symlink(target), link);
    EXPECT_NE(slurp(real).find("through-marker"), std::string::npos);
    EXPECT_EQ(names(dir / "elsewhere"), std::set<std::string>{"real"});
}

// Runs fn as an unprivileged user when the tests run as root (a read-only
// folder does not stop root), in this process otherwise. Returns fn's result.
int asOrdinaryUser(const std::function<int()> &fn)
{
    if (::geteuid() != 0)
        return fn();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
        ::_exit(fn() == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(UserFileRewrite, RewritesInPlaceWhenNoTemporaryCanBeMade)
{
    struct Way {
        const char *name;
        bool otherUser;  // root is not stopped by a read-only folder
        std::function<void(const fs::path &target)> block;
    };
    const Way ways[] = {
        {"a folder where the temporary would go", false,
         [](const fs::path &t) { fs::create_directory(userfile::TemporaryFor(t.string())); }},
        {"a read-only folder holding a writable file", true,
         [this](const fs::path &t) {
             ASSERT_EQ(::chown(t.c_str(), ::geteuid() == 0 ? kNobody : ::geteuid(), -1), 0);
             ::chmod(t.c_str(), 0644);
             // Every folder on the way lets the other user through, the
             // process's scratch folder too (only through it, not into it).
             ::chmod(dir.parent_path().c_str(), 0711);
             for (fs::path p = t.parent_path(); p != dir.parent_path(); p = p.parent_path())
                 ::chmod(p.c_str(), 0555);
         }},
    };
    int round = 0;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        if (round++ > 0) {
            TearDown();
            SetUp();
        }
        const std::string marker = "in-place-" + std::to_string(round);
        GetParam().prepare(dir, marker);
        way.block(target);
        const std::set<std::string> before = names(target.parent_path());
        const ino_t inode = statOf(target).st_ino;
        const auto run = [&] { return GetParam().run(dir, marker); };
        EXPECT_EQ(way.otherUser ? asOrdinaryUser(run) : run(), 0);
        EXPECT_NE(slurp(target).find(marker), std::string::npos) << "the content is saved";
        EXPECT_EQ(statOf(target).st_ino, inode) << "rewritten in place";
        EXPECT_EQ(names(target.parent_path()), before);
    }
}

TEST_P(UserFileRewrite, AWriteCutShortLeavesTheOldFileWhole)
{
    const std::string old = slurp(target);
    const std::string big(3000, 'b');
    GetParam().prepare(dir, big);
    const std::set<std::string> before = names(target.parent_path());
    // The write fails half-way, as on a full disk.
    int rc = 0;
    {
        testsupport::FileSizeLimit limit(1000);
        rc = GetParam().run(dir, big);
    }

    EXPECT_NE(rc, 0);
    EXPECT_EQ(slurp(target), old);
    EXPECT_EQ(names(target.parent_path()), before);
}

INSTANTIATE_TEST_SUITE_P(Rewriters, UserFileRewrite, ::testing::ValuesIn(kRewriters),
                         [](const auto &info) { return std::string(info.param.name); });

// A copy reads its source only when it is a regular file: a FIFO would block
// it, a device would never end it. The target stays as it was.
TEST(UserFileRead, ACopyOfAnythingButARegularFileFails)
{
    const fs::path dir = testsupport::newFolder("userfile");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    put(dir / "target", "kept");
    for (const char *name : {"fifo", "zero"}) {
        ::alarm(30);  // a hang is a failure, not a stuck test run
        EXPECT_LT(CVI_CopyFile((dir / name).c_str(), (dir / "target").c_str()), 0) << name;
        ::alarm(0);
        EXPECT_EQ(slurp(dir / "target"), "kept");
    }
}

// A COM link is swapped in by a rename and taken away by an unlink: both
// are durable only once the link folder is flushed.
TEST(PortMapLinks, PublishingAndRemovingALinkFlushesTheFolder)
{
    const fs::path dir = testsupport::newFolder("userfile");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const auto clearSynced = [] {
        std::lock_guard guard(g_syncLock);
        g_synced.clear();
    };
    clearSynced();
    ASSERT_EQ(portmap::PublishComLink(5, "/dev/null"), 0);
    EXPECT_TRUE(synced(portmap::LinkFolder())) << "after publishing";
    clearSynced();
    ASSERT_EQ(portmap::RemoveComLink(5), 0);
    EXPECT_TRUE(synced(portmap::LinkFolder())) << "after removing";
}

}  // namespace
