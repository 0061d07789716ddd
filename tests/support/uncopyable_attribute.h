#pragma once

// A file with an extended attribute that its replacement cannot be given:
// a security.* attribute, which only a process with CAP_SYS_ADMIN may set.
// Root sets it and hands the file to an ordinary user (nobody), whose save
// then reads it from the old file but may not set it on the new one. An
// ordinary user cannot set such an attribute at all, so without root there
// is no such file to make: the tests that use this skip.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw_test {

// The user (and group) whose saves cannot keep the attribute.
constexpr uid_t kSaver = 65534;
constexpr const char* kUncopyableAttribute = "security.tw_test";

// Gives `path` the attribute and makes it the saver's. An empty answer when
// that was done, else why not (for GTEST_SKIP).
inline std::string GiveUncopyableAttribute(const std::string& path) {
    if (::geteuid() != 0) return "needs root to set a security attribute";
    if (::chown(path.c_str(), kSaver, kSaver) != 0) return path + ": chown failed: " + std::strerror(errno);
    if (::lsetxattr(path.c_str(), kUncopyableAttribute, "1", 1, 0) != 0) return "no security attributes here";
    return {};
}

// The warning a save of `name` by the saver gives for the attribute.
inline std::string UncopyableAttributeWarning(const std::string& name) {
    return name + ": its extended attribute " + kUncopyableAttribute + " was not kept (" + std::strerror(EPERM) + ")";
}

// This whole process acts as the saver while the object lives (its real
// and saved user stay root, so it can come back): for saves made in this
// process, as a window's are.
class TAsSaver {
public:
    TAsSaver() : ok_(::setegid(kSaver) == 0 && ::seteuid(kSaver) == 0) {}
    ~TAsSaver() {
        if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
    }
    TAsSaver(const TAsSaver&) = delete;
    TAsSaver& operator=(const TAsSaver&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace tw_test
