// The user's folders under homes named with characters GBK lacks (Korean, an emoji, a Latin letter with
// a diaeresis) as well as with GBK ones: each folder the program is given names the real place, is
// made there, and can be gone to and read back as the same text.
#include "platform/shell/folders.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace shell = platform::shell;
using platform::text::gbkToUtf8;

TEST(Folders, HomesNamedBeyondGbkGiveFoldersThatExist)
{
    char pattern[] = "/tmp/kelm-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string savedDirectory = shell::currentDirectory();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // UTF-8, as the system names them (the program's own literals are GBK).
    for (const char8_t *name : {u8"민수", u8"照片📷", u8"Zoë", u8"小明"}) {
        const std::string home = root.string() + "/" + reinterpret_cast<const char *>(name);
        SCOPED_TRACE(home);
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);

        EXPECT_EQ(gbkToUtf8(shell::homeFolder()), home);
        const std::string data = gbkToUtf8(shell::userDataFolder());
        EXPECT_EQ(data, home + "/.local/share/KelmTools/");
        EXPECT_TRUE(std::filesystem::is_directory(data));
        EXPECT_TRUE(std::filesystem::is_directory(gbkToUtf8(shell::favoritesFolder())));
        const std::string documents = gbkToUtf8(shell::documentsFolder());
        EXPECT_EQ(documents, home + "/Documents/");
        EXPECT_TRUE(std::filesystem::is_directory(documents));
        EXPECT_EQ(gbkToUtf8(shell::environmentVariable("HOME")), home);
        ASSERT_TRUE(shell::setCurrentDirectory(shell::homeFolder()));
        EXPECT_EQ(shell::currentDirectory(), shell::homeFolder());
    }
    shell::setCurrentDirectory(savedDirectory);
    ::setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(root);
}

} // namespace
