// The temporary JPEG file lives and dies in the folder it was made in, even
// when that folder is renamed while the JPEG is written: the user renaming
// the photos' folder during a run must find either the JPEG or nothing.

#include "conversion/files/output_file.h"

#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

namespace fs = std::filesystem;
using conversion::OutputFile;
using test_images::folder_names;
using test_images::TempFolder;

void write_some(OutputFile& output)
{
    ASSERT_GE(std::fputs("not yet a JPEG", output.stream()), 0);
}

TEST(OutputFile, AFolderRenamedMeanwhileGetsTheFileUnderItsNewName)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to rename a folder that holds an open file (Wine allows it)";
#endif
    TempFolder temp;
    fs::create_directory(temp / "photos");
    OutputFile output(temp / "photos" / "IMG_1.jpg");
    write_some(output);
    fs::rename(temp / "photos", temp / "renamed");

    output.commit();

    EXPECT_EQ(folder_names(temp / "renamed"), std::vector<std::string>{"IMG_1.jpg"});
    EXPECT_FALSE(fs::exists(temp / "photos"));
}

TEST(OutputFile, AFolderRenamedMeanwhileKeepsNoTemporaryFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to rename a folder that holds an open file (Wine allows it)";
#endif
    TempFolder temp;
    fs::create_directory(temp / "photos");
    {
        OutputFile output(temp / "photos" / "IMG_1.jpg");
        write_some(output);
        fs::rename(temp / "photos", temp / "renamed");
        // Abandoned: a failed encode or a stop.
    }
    EXPECT_TRUE(folder_names(temp / "renamed").empty());
    EXPECT_FALSE(fs::exists(temp / "photos"));
}

}  // namespace
