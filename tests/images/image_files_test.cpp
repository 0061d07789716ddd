/*
 * Tests LoadPictureFile against files written into a fresh temporary folder for each test. The
 * fixture writes valid bitmap bytes under any chosen name, so each test checks one cause of
 * failure: the extension, a folder's name, or a missing or broken file. A refusal is expected as a
 * thrown Exception whose message names the path and, where given, the cause.
 */
#include "images/image_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.h"

namespace {

namespace fs = std::filesystem;

class ImageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the run's random seed and the current test's name, so different
        // tests and different seeds get separate folders.
        dir_ = fs::temp_directory_path() /
               ("tw_image_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same seed and test name before the folder
        // is made again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // A valid 2 x 1 24-bit picture under `name`, whatever its extension.
    std::string WriteBitmap(const std::string& name) const {
        TBitmap picture(2, 1, TPixelFormat::pf24bit);
        picture.Fill(PackColor(10, 20, 30));
        // The bytes come from SaveToMemory and go through a plain ofstream, not a save by name, so
        // the file holds a valid bitmap whatever extension `name` has.
        const auto bytes = picture.SaveToMemory();
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }

    fs::path dir_;
};

// Names are refused by their extension before the file is read: every file
// here holds a valid bitmap, so only the name can be the cause.
TEST_F(ImageFilesTest, RefusesEveryNameThatIsNotABitmap) {
    struct Case {
        const char* name;
        const char* cause;
    };
    const Case cases[] = {
        {"icon.ico", "icons"},
        {"ICON.ICO", "icons"},
        {"drawing.wmf", "metafiles"},
        {"drawing.EMF", "metafiles"},
        {"photo.png", "\".png\" names no known picture kind"},
        {"picture.bmp.bak", "\".bak\" names no known picture kind"},
        {"noextension", "no picture file extension"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteBitmap(c.name);
        try {
            LoadPictureFile(path);
            // Reached only when LoadPictureFile returns without throwing.
            ADD_FAILURE() << c.name << " opened";
        } catch (const Exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
}

TEST_F(ImageFilesTest, OpensBitmapsWhateverTheExtensionsLetterCase) {
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp"}) {
        const TBitmap picture = LoadPictureFile(WriteBitmap(name));
        EXPECT_EQ(picture.Width(), 2) << name;
        EXPECT_EQ(picture.PixelFormat(), TPixelFormat::pf24bit) << name;
        EXPECT_EQ(picture.Pixel(1, 0), PackColor(10, 20, 30)) << name;
    }
}

// A folder whose name ends in ".bmp" gives its files no extension.
TEST_F(ImageFilesTest, ADotInAFolderNameIsNoExtension) {
    fs::create_directories(dir_ / "pictures.bmp");
    // The path ends in "pictures.bmp/plain", so a check that read ".bmp" from anywhere in the path
    // would wrongly accept it.
    const std::string path = WriteBitmap("pictures.bmp/plain");
    EXPECT_THROW(LoadPictureFile(path), Exception);
}

TEST_F(ImageFilesTest, ABitmapNameOfAMissingOrBrokenFileFailsNamingTheFile) {
    const std::string missing = Path("missing.bmp");
    const std::string broken = Path("broken.bmp");
    // The content only has to be unreadable as a picture.
    std::ofstream(broken) << "not a picture";
    for (const std::string& path : {missing, broken}) {
        try {
            LoadPictureFile(path);
            ADD_FAILURE() << path << " opened";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
