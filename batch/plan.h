#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/options.h"

// Where each result goes, and the check that no result overwrites a
// picture of the run (but with -i its own) or another result.
//
// Pictures are admitted one by one, each checked against those admitted
// before it, so a list read as the run goes can be checked as it comes.
// What is remembered of a picture is a 64-bit digest of the identity of
// its name (the folder's device and inode, and the file name) or, with
// -i, of its file: a few bytes per picture whatever the names' length.
class TPlan {
public:
    // Throws Exception when the output folder is missing or is no folder.
    explicit TPlan(const TBatchOptions& options);

    std::string OutputPath(const std::string& input) const;

    enum class TConflict {
        None,
        Twice,             // the picture is an earlier one again
        SameOutput,        // its result goes where an earlier result goes
        OverwritesItself,  // its result would replace it (not with -i)
        OverwritesInput,   // its result would replace an earlier picture
        InputIsResult,     // it is where an earlier result goes
    };
    // Checks the picture against those admitted before it; remembers it
    // when there is no conflict.
    TConflict Admit(const std::string& input, const std::string& output);

    // The message for a conflict found by Admit, `earlier` the other
    // picture's name when known (empty: only "an earlier picture").
    static std::string Describe(TConflict conflict, const std::string& input, const std::string& output,
                                const std::string& earlier);

private:
    // An open-addressing set of non-zero 64-bit digests.
    class TDigestSet {
    public:
        bool Contains(std::uint64_t key) const;
        void Insert(std::uint64_t key);

    private:
        std::vector<std::uint64_t> slots_;
        std::size_t used_ = 0;
    };

    // The identity of a name, its folder's looked up once per folder in a
    // row (the names of a list mostly share their folder).
    std::string NameIdentity(const std::string& path);
    // The identity of the file a result replaces in place: symbolic links
    // are followed (the file they lead to is written), while the names of
    // a file with several hard links are each replaced on their own.
    std::string FileIdentity(const std::string& path);

    const TBatchOptions& options_;
    std::string outputDirIdentity_;  // with -o: "name DEV:INO/"
    std::string lastFolder_, lastFolderIdentity_;
    TDigestSet seen_;
};
