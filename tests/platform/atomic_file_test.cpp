// The writer behind every save: what happens to owners, modes, links,
// read-only folders, long names and odd targets, for the raw writer, the
// picture save and the palette save, as root and as an ordinary user.

#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "ini_test_support.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/input_file.h"
#include "tests/support/uncopyable_attribute.h"

namespace fs = std::filesystem;
using tw_test::AsUnprivileged;
using tw_test::EntriesIn;
using tw_test::ReadBytes;
using tw_test::TempDir;
using tw_test::WriteBytes;

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 1234;  // a user who is neither root nor the saver

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::string LinkOf(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "(no link)" : std::string(buf, static_cast<std::size_t>(n));
}

// A save by one of the three callers of the writer. Returns the bytes the
// file must hold afterwards, or "error: <message>".
struct Saver {
    const char* name;
    std::function<std::string(const std::string& path, const std::string& old)> save;
};

const Saver kSavers[] = {
    {"writer",
     [](const std::string& path, const std::string&) {
         const std::string content = "new content\n";
         WriteFileAtomically(path, content.data(), content.size());
         return content;
     }},
    {"picture",
     [](const std::string& path, const std::string&) {
         TBitmap b(3, 2, TPixelFormat::pf24bit);
         b.Fill(PackColor(9, 8, 7));
         b.SaveToFile(path);
         const auto bytes = b.SaveToMemory();
         return std::string(bytes.begin(), bytes.end());
     }},
    {"palette",
     [](const std::string& path, const std::string& old) {
         TIniFile ini(path);
         ini.WriteString("Color", "1", "77");
         const std::string content = ini.ApplyWrites(old);
         ini.UpdateFile();
         return content;
     }},
};

// One situation on disk. `setup` builds it in `dir` for a saver with user
// and group `uid`/`gid` and returns the name to save to; `real` is the file
// that must receive the content (empty: the save must fail and change
// nothing); `check` looks at the rest and returns what is wrong.
struct Scene {
    const TempDir& dir;
    uid_t uid;
    gid_t gid;
    bool root;  // the save runs as root
};
struct WriterCase {
    const char* name;
    std::function<std::string(const Scene&)> setup;
    std::function<std::string(const Scene&)> real;
    // Given the file's state before the save (of `real`, or of the saved
    // name when the save fails) and after it.
    std::function<std::string(const Scene&, const struct stat& before, const struct stat& after)> check;
    const char* error = nullptr;  // part of the message when the save must fail
};

// Only root can give a file away; anyone else's attempt fails and the
// file stays theirs, which the tests allow for.
void Chown(const std::string& path, uid_t uid, gid_t gid) {
    if (::chown(path.c_str(), uid, gid) != 0 && ::geteuid() == 0)
        ADD_FAILURE() << "chown " << path;
}

std::string Made(const Scene& s, const std::string& name, const std::string& bytes, mode_t mode, uid_t uid,
                 gid_t gid) {
    const std::string path = s.dir / name;
    WriteBytes(path, bytes);
    Chown(path, uid, gid);
    ::chmod(path.c_str(), mode);
    return path;
}

std::string Expect(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

std::string SameOwnerAndMode(const struct stat& b, const struct stat& a) {
    return Expect(a.st_uid == b.st_uid && a.st_gid == b.st_gid, "owner " + std::to_string(a.st_uid) + ":" +
                                                                    std::to_string(a.st_gid) + " instead of " +
                                                                    std::to_string(b.st_uid) + ":" +
                                                                    std::to_string(b.st_gid)) +
           Expect((a.st_mode & 07777) == (b.st_mode & 07777), "mode changed");
}

// The value of extended attribute `name`, "(none)" when the file has none.
std::string Attribute(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? "(none)" : std::string(buf, static_cast<std::size_t>(n));
}

// An access ACL as the kernel stores it (system.posix_acl_access): the
// owner's, one named user's, the group's, the mask's and the others'
// rights, as setfacl -m u:USER:rw would leave them on a 0640 file.
std::string AclWithUser(uid_t user) {
    std::string acl;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // version
    const std::uint32_t entries[][3] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 6, user}, {0x04, 4, 0xFFFFFFFF},
                                        {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return acl;
}

constexpr const char* kAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// chattr's flags, set or cleared; false where the file system has none.
bool SetInodeFlags(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int now = 0;
    const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
                    (now = (now & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
    if (fd >= 0) ::close(fd);
    return ok;
}

std::string Replaced(const struct stat& b, const struct stat& a) { return Expect(a.st_ino != b.st_ino, "same inode"); }
std::string InPlace(const struct stat& b, const struct stat& a) {
    return Expect(a.st_ino == b.st_ino, "replaced instead of written in place");
}

const std::string kOld(5000, 'o');  // longer than every new content: in place, the rest must go

std::vector<WriterCase> WriterCases() {
    return {
        {"NewFileTakesTheUmask",
         [](const Scene& s) { return s.dir / "new.bmp"; },
         [](const Scene& s) { return s.dir / "new.bmp"; },
         [](const Scene& s, const struct stat&, const struct stat& a) {
             return Expect((a.st_mode & 07777) == 0640, "mode not 0666 less umask 027") +
                    Expect(a.st_uid == s.uid, "not the saver's");
         }},
        {"OwnFileKeepsGroupAndMode",
         [](const Scene& s) { return Made(s, "own.bmp", kOld, 02604, s.uid, s.root ? kOther : s.gid); },
         [](const Scene& s) { return s.dir / "own.bmp"; },
         [](const Scene&, const struct stat& b, const struct stat& a) { return SameOwnerAndMode(b, a) + Replaced(b, a); }},
        // Root gives the new file the old owner; anyone else writes over
        // the file rather than take it from its owner.
        {"AnotherUsersWritableFileKeepsItsOwner",
         [](const Scene& s) { return Made(s, "theirs.bmp", kOld, 0666, kOther, kOther); },
         [](const Scene& s) { return s.dir / "theirs.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return SameOwnerAndMode(b, a) + (s.root ? Replaced(b, a) : InPlace(b, a));
         }},
        {"SymbolicLinkIsWrittenThrough",
         [](const Scene& s) {
             Made(s, "real.bmp", kOld, 0640, s.uid, s.gid);
             fs::create_symlink("real.bmp", s.dir / "link.bmp");
             return s.dir / "link.bmp";
         },
         [](const Scene& s) { return s.dir / "real.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return SameOwnerAndMode(b, a) + Expect(LinkOf(s.dir / "link.bmp") == "real.bmp", "link replaced");
         }},
        {"ChainOfLinksIntoAnotherFolder",
         [](const Scene& s) {
             fs::create_directory(s.dir / "sub");
             ::chmod((s.dir / "sub").c_str(), 0777);
             Made(s, "sub/real.bmp", kOld, 0644, s.uid, s.gid);
             fs::create_symlink(s.dir / "sub/real.bmp", s.dir / "sub/abs");
             fs::create_symlink("sub/abs", s.dir / "rel");
             return s.dir / "rel";
         },
         [](const Scene& s) { return s.dir / "sub/real.bmp"; },
         [](const Scene& s, const struct stat&, const struct stat&) {
             return Expect(LinkOf(s.dir / "rel") == "sub/abs", "first link replaced") +
                    Expect(LinkOf(s.dir / "sub/abs") == s.dir / "sub/real.bmp", "second link replaced") +
                    Expect(EntriesIn(s.dir / "sub") == 2, "extra files in the other folder");
         }},
        {"DanglingLinkCreatesItsFile",
         [](const Scene& s) {
             fs::create_symlink("made.bmp", s.dir / "link.bmp");
             return s.dir / "link.bmp";
         },
         [](const Scene& s) { return s.dir / "made.bmp"; },
         [](const Scene& s, const struct stat&, const struct stat&) {
             return Expect(LinkOf(s.dir / "link.bmp") == "made.bmp", "link replaced");
         }},
        {"LinkLoopIsRefused",
         [](const Scene& s) {
             fs::create_symlink("b", s.dir / "a");
             fs::create_symlink("a", s.dir / "b");
             return s.dir / "a";
         },
         nullptr,
         [](const Scene& s, const struct stat&, const struct stat&) {
             return Expect(LinkOf(s.dir / "a") == "b" && LinkOf(s.dir / "b") == "a", "links changed");
         },
         "loop"},
        {"HardLinkedNameIsReplacedAlone",
         [](const Scene& s) {
             Made(s, "a.bmp", kOld, 0644, s.uid, s.gid);
             fs::create_hard_link(s.dir / "a.bmp", s.dir / "b.bmp");
             return s.dir / "a.bmp";
         },
         [](const Scene& s) { return s.dir / "a.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return Replaced(b, a) + Expect(ReadBytes(s.dir / "b.bmp") == kOld, "other name changed");
         }},
        // Root may create files in any folder; the ordinary user cannot,
        // and writes over the file.
        {"ReadOnlyFolderWritableFile",
         [](const Scene& s) {
             fs::create_directory(s.dir / "ro");
             const std::string path = Made(s, "ro/f.bmp", kOld, 0640, s.uid, s.gid);
             ::chmod((s.dir / "ro").c_str(), 0555);
             return path;
         },
         [](const Scene& s) { return s.dir / "ro/f.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return SameOwnerAndMode(b, a) + (s.root ? Replaced(b, a) : InPlace(b, a)) +
                    Expect(EntriesIn(s.dir / "ro") == 1, "extra files");
         }},
        {"ReadOnlyFileIsRefused",
         [](const Scene& s) { return Made(s, "ro.bmp", kOld, 0444, s.root ? kOther : s.uid, s.gid); },
         [](const Scene& s) { return s.root ? s.dir / "ro.bmp" : ""; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return s.root ? SameOwnerAndMode(b, a) : Expect(ReadBytes(s.dir / "ro.bmp") == kOld, "changed");
         },
         "read-only"},
        {"LongestNameTheFolderAllows",
         [](const Scene& s) { return Made(s, std::string(251, 'n') + ".bmp", kOld, 0644, s.uid, s.gid); },
         [](const Scene& s) { return s.dir / (std::string(251, 'n') + ".bmp"); },
         [](const Scene&, const struct stat& b, const struct stat& a) { return SameOwnerAndMode(b, a); }},
        // The temporary's share of the name ends inside the two-byte letter.
        {"LongMultibyteNameForANewFile",
         [](const Scene& s) { return s.dir / (std::string(246, 'n') + "\xd0\xb6.bmp"); },
         [](const Scene& s) { return s.dir / (std::string(246, 'n') + "\xd0\xb6.bmp"); },
         [](const Scene&, const struct stat&, const struct stat&) { return std::string(); }},
        // The ACL is kept as it was: the named user keeps access, and the
        // group gets no more than its own entry (the mask is not folded
        // into the group's bits).
        {"AccessControlListIsKeptExactly",
         [](const Scene& s) {
             const std::string path = Made(s, "acl.bmp", kOld, 0640, s.uid, s.gid);
             ::lsetxattr(path.c_str(), kAcl, AclWithUser(kOther).data(), AclWithUser(kOther).size(), 0);
             return path;
         },
         [](const Scene& s) { return s.dir / "acl.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return SameOwnerAndMode(b, a) + Replaced(b, a) +
                    Expect(Attribute(s.dir / "acl.bmp", kAcl) == AclWithUser(kOther), "ACL changed");
         }},
        {"ExtendedAttributesAreKept",
         [](const Scene& s) {
             const std::string path = Made(s, "attr.bmp", kOld, 0644, s.uid, s.gid);
             ::lsetxattr(path.c_str(), "user.origin", "camera", 6, 0);
             ::lsetxattr(path.c_str(), "user.empty", "", 0, 0);
             return path;
         },
         [](const Scene& s) { return s.dir / "attr.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return Replaced(b, a) + Expect(Attribute(s.dir / "attr.bmp", "user.origin") == "camera", "user.origin lost") +
                    Expect(Attribute(s.dir / "attr.bmp", "user.empty") == "", "user.empty lost");
         }},
        // A folder's default ACL would give the new file an ACL the old
        // one did not have.
        {"FolderDefaultAclIsNotAdded",
         [](const Scene& s) {
             fs::create_directory(s.dir / "d");
             ::chmod((s.dir / "d").c_str(), 0777);
             ::lsetxattr((s.dir / "d").c_str(), kDefaultAcl, AclWithUser(kOther).data(), AclWithUser(kOther).size(), 0);
             const std::string path = Made(s, "d/f.bmp", kOld, 0600, s.uid, s.gid);
             ::lremovexattr(path.c_str(), kAcl);
             ::chmod(path.c_str(), 0600);
             return path;
         },
         [](const Scene& s) { return s.dir / "d/f.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             return SameOwnerAndMode(b, a) + Expect(Attribute(s.dir / "d/f.bmp", kAcl) == "(none)", "ACL added");
         }},
        // A folder that keeps every name cannot lose the hidden one: the
        // file is written in place and no name is added.
        {"AppendOnlyFolderGetsNoName",
         [](const Scene& s) {
             fs::create_directory(s.dir / "ao");
             ::chmod((s.dir / "ao").c_str(), 0777);
             const std::string path = Made(s, "ao/f.bmp", kOld, 0640, s.uid, s.gid);
             SetInodeFlags(s.dir / "ao", FS_APPEND_FL);
             return path;
         },
         [](const Scene& s) { return s.dir / "ao/f.bmp"; },
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             const std::string wrong =
                 SameOwnerAndMode(b, a) + InPlace(b, a) + Expect(EntriesIn(s.dir / "ao") == 1, "extra names");
             SetInodeFlags(s.dir / "ao", 0);
             return wrong;
         }},
        {"AppendOnlyFileIsRefused",
         [](const Scene& s) {
             const std::string path = Made(s, "ao.bmp", kOld, 0666, s.uid, s.gid);
             SetInodeFlags(path, FS_APPEND_FL);
             return path;
         },
         nullptr,
         [](const Scene& s, const struct stat& b, const struct stat& a) {
             const std::string wrong = InPlace(b, a) + Expect(ReadBytes(s.dir / "ao.bmp") == kOld, "changed") +
                                       Expect(EntriesIn(s.dir.Path()) == 1, "extra names");
             SetInodeFlags(s.dir / "ao.bmp", 0);
             return wrong;
         },
         "append-only"},
        // Written over in place, the file's other name would change too.
        {"ReadOnlyFolderRefusesAHardLinkedFile",
         [](const Scene& s) {
             fs::create_directory(s.dir / "ro");
             const std::string path = Made(s, "ro/a.bmp", kOld, 0666, s.uid, s.gid);
             fs::create_hard_link(path, s.dir / "b.bmp");
             ::chmod((s.dir / "ro").c_str(), 0555);
             return path;
         },
         [](const Scene& s) { return s.root ? s.dir / "ro/a.bmp" : ""; },
         [](const Scene& s, const struct stat&, const struct stat&) {
             return Expect(ReadBytes(s.dir / "b.bmp") == kOld, "other name changed") +
                    Expect(EntriesIn(s.dir / "ro") == 1, "extra names");
         },
         "hard links"},
        {"FifoIsRefusedWithoutWaiting",
         [](const Scene& s) {
             ::mkfifo((s.dir / "pipe.bmp").c_str(), 0666);
             return s.dir / "pipe.bmp";
         },
         nullptr,
         [](const Scene&, const struct stat&, const struct stat& a) { return Expect(S_ISFIFO(a.st_mode), "FIFO gone"); },
         "not a regular file"},
    };
}

// Runs every case with every saver, in a fresh folder each, with both kinds
// of temporary file, as root (when the tests run as root) and as an
// ordinary user. Returns the failures, one line each.
std::string RunWriterCases(bool unprivileged, bool unnamed) {
    std::string failures;
    for (const WriterCase& c : WriterCases()) {
        for (const Saver& saver : kSavers) {
            TempDir dir;
            const bool root = ::geteuid() == 0 && !unprivileged;
            const Scene scene{dir, root ? 0 : (::geteuid() == 0 ? kNobody : ::geteuid()),
                              root ? 0 : (::geteuid() == 0 ? kNobody : ::getegid()), root};
            const std::string path = c.setup(scene);
            const std::string real = c.real ? c.real(scene) : "";
            const std::string watched = real.empty() ? path : real;
            const struct stat before = StatOf(watched);
            const std::string old = S_ISREG(before.st_mode) ? ReadBytes(watched) : "";
            const std::size_t entries = EntriesIn(dir.Path());
            auto save = [&]() -> std::string {
                AllowUnnamedTemporaryFiles(unnamed);
                try {
                    return saver.save(path, old);
                } catch (const Exception& e) {
                    return std::string("error: ") + e.what();
                }
            };
            const std::string want = unprivileged ? AsUnprivileged(save) : save();
            const struct stat after = StatOf(watched);
            std::string wrong;
            if (real.empty() || (c.error && !root)) {
                wrong += Expect(want.rfind("error: ", 0) == 0, "no failure");
                if (saver.name != std::string("palette"))  // its message is the fixed one
                    wrong += Expect(want.find(c.error) != std::string::npos && want.find(path) != std::string::npos,
                                    "message: " + want);
            } else {
                wrong += Expect(want.rfind("error: ", 0) != 0, want);
                wrong += Expect(ReadBytes(real) == want, "wrong content");
            }
            wrong += Expect(EntriesIn(dir.Path()) == entries + (before.st_ino == 0 && !real.empty() &&
                                                                 fs::path(real).parent_path() == dir.Path()),
                            "files left: " + std::to_string(EntriesIn(dir.Path())));
            wrong += c.check(scene, before, after);
            if (!wrong.empty())
                failures += std::string(c.name) + " / " + saver.name + (root ? " / root" : " / user") +
                            (unnamed ? "" : " / named") + ": " + wrong + "\n";
            std::error_code ec;
            fs::permissions(dir.Path() + "/ro", fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    return failures;
}

class WriterCasesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { saved_ = ::umask(027); }
    void TearDown() override {
        ::umask(saved_);
        AllowUnnamedTemporaryFiles(true);
    }
    mode_t saved_ = 0;
};

TEST_P(WriterCasesTest, AsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(RunWriterCases(false, GetParam()), "");
}

TEST_P(WriterCasesTest, AsAnOrdinaryUser) { EXPECT_EQ(RunWriterCases(true, GetParam()), ""); }

INSTANTIATE_TEST_SUITE_P(Temporaries, WriterCasesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// Until Commit() the folder shows nothing new with unnamed temporaries, one
// hidden file with named ones; an abandoned write leaves the folder as it
// was either way.
TEST(AtomicFile, ContentIsInvisibleUntilCommitAndAbandonedWritesLeaveNothing) {
    for (bool unnamed : {true, false}) {
        TempDir dir;
        WriteBytes(dir / "f.bmp", "old");
        AllowUnnamedTemporaryFiles(unnamed);
        {
            TAtomicFile file(dir / "f.bmp");
            file.Write("new", 3);
            EXPECT_EQ(EntriesIn(dir.Path()), unnamed ? 1u : 2u);
        }
        EXPECT_EQ(EntriesIn(dir.Path()), 1u);
        EXPECT_EQ(ReadBytes(dir / "f.bmp"), "old");
        {
            TAtomicFile file(dir / "f.bmp");
            file.Write("new", 3);
            file.Commit();
        }
        EXPECT_EQ(ReadBytes(dir / "f.bmp"), "new");
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << (unnamed ? "unnamed" : "named");
    }
    AllowUnnamedTemporaryFiles(true);
}

// The saving process killed with SIGKILL at the one moment where the
// content has a hidden temporary name and the rename over the target is
// next: the rename is still made, the target is new and no name is left.
// (A kill at any other moment leaves nothing to find: the content has no
// name before, and the target holds it after.)
pid_t g_saver = 0;

TEST(AtomicFile, KillDuringTheNamingLeavesTheTargetNewAndNoTemporaryName) {
    TempDir dir;
    WriteBytes(dir / "f.bmp", "old");
    // A process of its own adopts the orphaned naming child, to wait for it.
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        g_saver = ::fork();
        if (g_saver == 0) {
            g_saver = ::getpid();
            SetNamingStepHook([] { ::kill(g_saver, SIGKILL); });
            TAtomicFile file(dir / "f.bmp");
            file.Write("new", 3);
            file.Commit();
            ::_exit(0);  // not reached: killed in Commit()
        }
        int status = 0;
        ::waitpid(g_saver, &status, 0);
        while (::waitpid(-1, nullptr, __WALL) > 0) {  // the naming child, if any
        }
        ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saver was not killed in Commit()";
    EXPECT_EQ(ReadBytes(dir / "f.bmp"), "new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"f.bmp"});
}

// Ranges of another file join the content between plain writes, on the
// replacing path and in place; a source shorter than asked fails and
// leaves the target as it was.
TEST(AtomicFile, CopyFromAppendsRangesOfAnotherFile) {
    TempDir dir;
    std::string source;
    for (int i = 0; i < 300000; ++i) source += static_cast<char>(i * 7 + i / 251);
    WriteBytes(dir / "src", source);
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0777);
    for (bool inPlace : {false, true}) {
        const std::string target = inPlace ? dir / "ro/t" : dir / "t";
        WriteBytes(target, "old");
        Chown(target, kNobody, kNobody);
        ::chmod((dir / "ro").c_str(), 0777);
        if (inPlace) ::chmod((dir / "ro").c_str(), 0555);
        const std::string seen = AsUnprivileged([&] {
            const int fd = ::open((dir / "src").c_str(), O_RDONLY);
            std::string out;
            try {
                TAtomicFile file(target);
                out += file.InPlace() ? "in place;" : "replacing;";
                file.Write("head", 4);
                file.CopyFrom(fd, 3, 250000);
                file.CopyFrom(fd, 0, 0);
                file.Write("mid", 3);
                file.CopyFrom(fd, 299990, 10);
                file.Commit();
            } catch (const Exception& e) {
                out += e.what();
            }
            try {
                TAtomicFile file(target);
                file.Write("x", 1);
                file.CopyFrom(fd, 299990, 11);
                file.Commit();
                out += " short source accepted";
            } catch (const Exception& e) {
                out += std::strstr(e.what(), "shorter") ? "" : e.what();
            }
            out += ::lseek(fd, 0, SEEK_CUR) == 0 ? "" : " source moved";
            ::close(fd);
            return out;
        });
        EXPECT_EQ(seen, inPlace ? "in place;" : "replacing;");
        EXPECT_EQ(ReadBytes(target), "head" + source.substr(3, 250000) + "mid" + source.substr(299990, 10));
    }
    ::chmod((dir / "ro").c_str(), 0777);
}

// New files follow the umask even while other threads create files: the
// writer never changes the umask to learn it.
TEST(AtomicFile, ConcurrentNewFilesAllFollowTheUmask) {
    TempDir dir;
    const mode_t saved = ::umask(077);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                TAtomicFile file(dir / (std::to_string(t) + "_" + std::to_string(i)), TWriteOptions{false, true, {}, {}});
                file.Commit();
            }
        });
    threads.clear();
    const mode_t after = ::umask(saved);
    EXPECT_EQ(after, 077u);
    int wrong = 0;
    for (const auto& e : fs::directory_iterator(dir.Path())) wrong += (StatOf(e.path()).st_mode & 0777) != 0600;
    EXPECT_EQ(wrong, 0);
}

// Another program changes the file between the read and the commit. The
// save fails saying so, and the other program's file is what the name
// holds afterwards; no name is added or lost.
char g_target[512];
char g_other[512];
void RenameOtherOverTarget() { ::rename(g_other, g_target); }

struct OutsideChange {
    const char* name;
    bool duringNaming;  // in the naming step; else just before Commit()
    void (*act)();
    const char* after;  // what the name holds afterwards; null: nothing
    std::size_t names;  // in the folder afterwards
};

const OutsideChange kOutsideChanges[] = {
    {"RenamedOverWhileNamed", true, RenameOtherOverTarget, "other", 1},
    {"RenamedOverBeforeCommit", false, RenameOtherOverTarget, "other", 1},
    {"WrittenInPlaceBeforeCommit", false,
     [] {
         const int fd = ::open(g_target, O_WRONLY);
         EXPECT_EQ(::pwrite(fd, "other", 5, 0), 5);
         ::close(fd);
     },
     "other", 2},
    {"RemovedBeforeCommit", false, [] { ::unlink(g_target); }, nullptr, 1},
};

void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.name; }

class ChangedSinceReadTest : public ::testing::TestWithParam<std::tuple<OutsideChange, bool>> {
protected:
    void TearDown() override {
        SetNamingStepHook(nullptr);
        AllowUnnamedTemporaryFiles(true);
    }
};

TEST_P(ChangedSinceReadTest, SaveFailsAndTheOtherFileStays) {
    const auto& [change, unnamed] = GetParam();
    TempDir dir;
    const std::string target = dir / "pic.bmp";
    WriteBytes(target, "read");
    // Times in the past, so a write now moves them whatever the clock's step.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, target.c_str(), past, 0);
    WriteBytes(dir / "other.tmp", "other");
    std::snprintf(g_target, sizeof g_target, "%s", target.c_str());
    std::snprintf(g_other, sizeof g_other, "%s", (dir / "other.tmp").c_str());
    AllowUnnamedTemporaryFiles(unnamed);

    TWriteOptions options;
    {
        const TInputFile read(target);
        options.readFrom = read.Identity();
    }
    std::string failure = "(none)";
    try {
        TAtomicFile file(target, options);
        file.Write("ours", 4);
        if (change.duringNaming)
            SetNamingStepHook(change.act);
        else
            change.act();
        file.Commit();
    } catch (const EFileChanged& e) {
        failure = e.what();
    }
    EXPECT_NE(failure.find(target + ": the file changed since it was read"), std::string::npos) << failure;
    if (change.after)
        EXPECT_EQ(ReadBytes(target), change.after);
    else
        EXPECT_FALSE(fs::exists(target)) << "the removed file came back";
    EXPECT_EQ(EntriesIn(dir.Path()), change.names);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedSinceReadTest,
                         ::testing::Combine(::testing::ValuesIn(kOutsideChanges), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Unnamed" : "Named");
                         });

// Two saves made from the same read: the first replaces the file, the
// second finds it changed and leaves the first one's content.
TEST(AtomicFile, SecondSaveFromTheSameReadFails) {
    TempDir dir;
    const std::string target = dir / "pic.bmp";
    WriteBytes(target, "read");
    TWriteOptions options;
    options.readFrom = TInputFile(target).Identity();
    TAtomicFile first(target, options), second(target, options);
    first.Write("first", 5);
    second.Write("second", 6);
    first.Commit();
    EXPECT_THROW(second.Commit(), EFileChanged);
    EXPECT_EQ(ReadBytes(target), "first");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// The owner, mode and attributes come from the file as it is when the
// content takes its place: a chmod or a new attribute after the read is
// kept, as is another name of the file added meanwhile.
TEST(AtomicFile, ModeAndAttributesChangedBeforeCommitAreKept) {
    TempDir dir;
    const std::string target = dir / "pic.bmp";
    WriteBytes(target, "read");
    ::chmod(target.c_str(), 0644);
    TWriteOptions options;
    options.readFrom = TInputFile(target).Identity();
    TAtomicFile file(target, options);
    file.Write("new", 3);
    ::chmod(target.c_str(), 0600);
    ::lsetxattr(target.c_str(), "user.late", "yes", 3, 0);
    fs::create_hard_link(target, dir / "other name");
    file.Commit();
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(Attribute(target, "user.late"), "yes");
    EXPECT_EQ(ReadBytes(dir / "other name"), "read");
}

// Every extended attribute of `path` (ACLs included), name and value.
std::map<std::string, std::string> AllAttributes(const std::string& path) {
    char names[65536];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    std::map<std::string, std::string> all;
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
        all[names + at] = Attribute(path, names + at);
    return all;
}

// A change of only the ACL or the attributes, made in the moment between
// the copy of the metadata and the exchange of names, is carried over
// too: the new file ends with the attributes and mode of a twin of the
// old one given the same change.
std::string g_acl;
void (*g_change)(const char* path);
TEST(AtomicFile, AttributesChangedJustBeforeTheExchangeAreKept) {
    g_acl = AclWithUser(kOther);
    const struct {
        const char* name;
        bool startWithAcl;
        void (*change)(const char* path);
    } changes[] = {
        {"AclAdded", false, [](const char* path) { ::lsetxattr(path, kAcl, g_acl.data(), g_acl.size(), 0); }},
        {"AclRemoved", true, [](const char* path) { ::lremovexattr(path, kAcl); }},
        {"AttributeAdded", false, [](const char* path) { ::lsetxattr(path, "user.late", "yes", 3, 0); }},
        {"AttributeChanged", false, [](const char* path) { ::lsetxattr(path, "user.origin", "phone", 5, 0); }},
        {"AttributeRemoved", true, [](const char* path) { ::lremovexattr(path, "user.origin"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / "pic.bmp", twin = dir / "twin", before = dir / "before";
        for (const std::string& path : {target, twin, before}) {
            WriteBytes(path, "read");
            ::chmod(path.c_str(), 0640);
            if (::lsetxattr(path.c_str(), "user.origin", "camera", 6, 0) != 0 ||
                (c.startWithAcl && ::lsetxattr(path.c_str(), kAcl, g_acl.data(), g_acl.size(), 0) != 0))
                GTEST_SKIP() << "no extended attributes or ACLs here";
        }
        std::snprintf(g_target, sizeof g_target, "%s", target.c_str());
        g_change = c.change;
        TWriteOptions options;
        options.readFrom = TInputFile(target).Identity();
        TAtomicFile file(target, options);
        file.Write("new", 3);
        SetNamingStepHook([] { g_change(g_target); });
        file.Commit();
        SetNamingStepHook(nullptr);
        c.change(twin.c_str());
        EXPECT_EQ(ReadBytes(target), "new");
        EXPECT_EQ(AllAttributes(target), AllAttributes(twin));
        EXPECT_NE(AllAttributes(twin), AllAttributes(before)) << "the change changes nothing";
        EXPECT_EQ(StatOf(target).st_mode & 07777, StatOf(twin).st_mode & 07777);
        EXPECT_TRUE(file.Warnings().empty());
    }
}

// The flush of a large content to disk asks the caller between pieces, and
// a caller who ends it there leaves every file and folder as it was: an
// existing target keeps its content, a new one is not made, and no
// temporary name stays; with unnamed and named temporaries alike.
TEST(AtomicFile, FlushOfALargeContentCanBeEndedBetweenPieces) {
    struct TStop {};
    const std::string content(40 << 20, 'n');
    for (const bool unnamed : {true, false})
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (existing ? ", over a file" : ", new file"));
            AllowUnnamedTemporaryFiles(unnamed);
            TempDir dir;
            const std::string target = dir / "big.bmp";
            if (existing) WriteBytes(target, "old");
            int asked = 0;
            TWriteOptions options;
            options.between = [&] {
                if (++asked == 3) throw TStop{};
            };
            TAtomicFile file(target, options);
            file.Write(content.data(), content.size());
            EXPECT_THROW(file.Commit(), TStop);
            EXPECT_EQ(asked, 3);
            if (existing)
                EXPECT_EQ(ReadBytes(target), "old");
            else
                EXPECT_FALSE(tw_test::Exists(target));
            EXPECT_EQ(EntriesIn(dir.Path()), existing ? 1u : 0u);
        }
    AllowUnnamedTemporaryFiles(true);
    // Not stopped: asked once a piece and once after, then committed.
    TempDir dir;
    int asked = 0;
    TWriteOptions options;
    options.between = [&] { ++asked; };
    WriteFileAtomically(dir / "big.bmp", content.data(), content.size(), options);
    EXPECT_EQ(asked, 6);
    EXPECT_EQ(fs::file_size(dir / "big.bmp"), content.size());
}

// A palette saved while another program replaces the file: its values go
// into the other program's file, whose own lines stay.
TEST(AtomicFile, PaletteSaveGoesIntoTheFileThatReplacedItMeanwhile) {
    TempDir dir;
    const std::string target = dir / "p.palbmp";
    WriteBytes(target, "[Color]\r\n1=0\r\n");
    WriteBytes(dir / "other.tmp", "[Color]\r\n1=5\r\n[Theirs]\r\nkept=yes\r\n");
    std::snprintf(g_target, sizeof g_target, "%s", target.c_str());
    std::snprintf(g_other, sizeof g_other, "%s", (dir / "other.tmp").c_str());
    // Once only: the second attempt must find the file settled.
    SetNamingStepHook([] {
        RenameOtherOverTarget();
        SetNamingStepHook(nullptr);
    });
    TIniFile ini(target);
    ini.WriteString("Color", "1", "77");
    ini.UpdateFile();
    SetNamingStepHook(nullptr);
    EXPECT_EQ(ReadBytes(target), "[Color]\r\n1=77\r\n[Theirs]\r\nkept=yes\r\n");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// A result's own name: an existing link there is refused, whatever it
// leads to, and nothing changes; a link that appears after the check is
// replaced as a name, never followed.
TEST(AtomicFile, ResultNamesAreNeverWrittenThroughLinks) {
    const struct {
        const char* name;
        const char* to;
    } links[] = {{"ToThePicture", "pic.bmp"}, {"Dangling", "missing.bmp"}, {"ToALink", "chain"}};
    TWriteOptions result;
    result.followLinks = false;
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        TempDir dir;
        WriteBytes(dir / "pic.bmp", "picture");
        fs::create_symlink("pic.bmp", dir / "chain");
        fs::create_symlink(link.to, dir / "out.bmp");
        std::string failure;
        try {
            WriteFileAtomically(dir / "out.bmp", "result", 6, result);
        } catch (const Exception& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find(dir / "out.bmp" + ": it is a symbolic link"), std::string::npos) << failure;
        EXPECT_EQ(ReadBytes(dir / "pic.bmp"), "picture");
        EXPECT_EQ(LinkOf(dir / "out.bmp"), link.to);
        EXPECT_FALSE(fs::exists(dir / "missing.bmp"));
        EXPECT_EQ(EntriesIn(dir.Path()), 3u);
    }
    for (bool existed : {false, true}) {
        TempDir dir;
        WriteBytes(dir / "pic.bmp", "picture");
        if (existed) WriteBytes(dir / "out.bmp", "old result");
        TAtomicFile file(dir / "out.bmp", result);
        file.Write("result", 6);
        fs::remove(dir / "out.bmp");
        fs::create_symlink("pic.bmp", dir / "out.bmp");
        file.Commit();
        EXPECT_EQ(ReadBytes(dir / "pic.bmp"), "picture");
        EXPECT_EQ(LinkOf(dir / "out.bmp"), "(no link)");
        EXPECT_EQ(ReadBytes(dir / "out.bmp"), "result");
    }
}

// Written in place, the content waits in memory; when there is none to be
// had the save says which file, how much and why in place, and the file
// stays as it was.
TEST(AtomicFile, InPlaceContentBeyondTheMemoryFailsNamingTheFile) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    const std::string target = dir / "ro/big.bmp";
    WriteBytes(target, "old");
    Chown(target, kNobody, kNobody);
    ::chmod((dir / "ro").c_str(), 0555);
    const std::string seen = AsUnprivileged([&] {
        LimitInPlaceMemory(64 * 1024);
        try {
            TAtomicFile file(target);
            const std::string piece(40000, 'n');
            file.Write(piece.data(), piece.size());
            file.Write(piece.data(), piece.size());
            file.Commit();
            return std::string("written");
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    });
    LimitInPlaceMemory(0);
    ::chmod((dir / "ro").c_str(), 0777);
    EXPECT_EQ(seen, "Cannot write " + target +
                        ": there is not enough memory to hold its new content (80000 bytes) until it is written over "
                        "the file, which is done in place because its folder does not allow a new file (" +
                        std::strerror(ENOMEM) + ")");
    EXPECT_EQ(ReadBytes(target), "old");
}

// An attribute the saver may not set is not kept, and each save says so
// to its caller; the file is replaced all the same.
TEST(AtomicFile, AnAttributeThatCannotBeKeptIsAWarning) {
    using TSave = std::vector<std::string> (*)(const std::string&);
    const std::pair<const char*, TSave> saves[] = {
        {"writer",
         [](const std::string& path) {
             TAtomicFile file(path);
             file.Write("new", 3);
             file.Commit();
             return file.Warnings();
         }},
        {"picture", [](const std::string& path) { return TBitmap(2, 2, TPixelFormat::pf24bit).SaveToFile(path); }},
        {"palette",
         [](const std::string& path) {
             TIniFile ini(path);
             ini.WriteString("Color", "1", "7");
             return ini.UpdateFile();
         }},
    };
    for (const auto& [name, save] : saves) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string target = dir / "f.bmp";
        WriteBytes(target, "old");
        if (const std::string why = tw_test::GiveUncopyableAttribute(target); !why.empty()) GTEST_SKIP() << why;
        const std::string seen = AsUnprivileged([&, save = save] {
            std::string all;
            for (const std::string& w : save(target)) all += w + "|";
            return all;
        });
        EXPECT_EQ(seen, tw_test::UncopyableAttributeWarning(target) + "|");
        EXPECT_NE(ReadBytes(target), "old");
    }
}

}  // namespace
