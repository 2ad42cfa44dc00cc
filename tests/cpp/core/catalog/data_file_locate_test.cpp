// The executable-folder steps of the data-file search, with the folder injected; the other
// steps are covered from Python.
#include "core/catalog/data_file_locate.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/executable_path.hpp"
#include "temporary_folder.hpp"

namespace vantu::core::catalog {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder with bin, injected as the executable folder, and home,
// which HOME names. SetUp clears the variables listed in changed_variables and TearDown puts them
// back, so neither the user's own catalogs nor an earlier test can decide a result.
class ExecutableFolderSearch : public ::testing::Test {
protected:
    void SetUp() override {
        exe_dir_ = root_ / "bin";
        fs::create_directories(exe_dir_);
        fs::create_directories(root_ / "home");
        for (const char* name : changed_variables) {
            // The value is copied into saved_ before the unsetenv, because the pointer from getenv
            // need not outlive a change to the environment. Variables that were not set are not
            // saved.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        platform::set_executable_dir_for_tests(exe_dir_);
    }

    void TearDown() override {
        // Everything is unset first, so a variable that was absent before the test ends absent
        // again; only then are the saved ones restored.
        for (const char* name : changed_variables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        platform::set_executable_dir_for_tests(std::nullopt);
    }

    // Returns the path it was given, so the caller can compare it directly with what the search
    // finds.
    fs::path touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    // Binary mode keeps "\r\n" and stray bytes exactly as the test spells them. Each call replaces
    // the previous configuration.
    void write_config(const std::string& text) { std::ofstream(exe_dir_ / "vantu.toml", std::ios::binary) << text; }

    // Folds both outcomes into one path, so an unexpected failure shows its message in the failed
    // comparison.
    fs::path located(const DataFileRequest& request) {
        auto result = locate_data_file(std::nullopt, request);
        if (auto* error = std::get_if<DataFileLocateError>(&result)) return "error: " + error->text();
        return std::get<fs::path>(result);
    }

    static constexpr const char* changed_variables[] = {"VANTU_STAR_DATA", "VANTU_BLIND_INDEX", "VANTU_CATALOG_DIR",
                                                        "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> saved_;
    test_support::TemporaryFolder folder_;
    // Bound to folder_, so it must stay declared after it: members are initialised in declaration
    // order.
    const fs::path& root_ = folder_.path();
    fs::path exe_dir_;
};

TEST_F(ExecutableFolderSearch, ConfigurationLines) {
    const auto wanted = touch(root_ / "data" / "my stars.bin");
    const auto later = touch(root_ / "data" / "later.bin");
    // The upper-case key names an existing file but does not match. The next line must win despite
    // its leading blanks, quotes, space inside the path and trailing "\r"; the last line shows
    // that the first usable one is taken.
    write_config("# comment\n[section]\nSTAR_DATA = " + later.string() + "\n \tstar_data  =  \"" +
                 wanted.string() + "\"  \r\nstar_data = " + later.string() + "\n");
    EXPECT_EQ(located(star_catalog_request), wanted);

    // A line naming a missing path is passed over; a later one still wins.
    write_config("star_data = " + (root_ / "missing.bin").string() + "\r\nstar_data=" + later.string());
    EXPECT_EQ(located(star_catalog_request), later);

    // A relative value is taken from the current folder.
    const auto cwd = fs::current_path();
    fs::current_path(root_);
    write_config("star_data = data/later.bin\n");
    // The result stays relative, as written in the configuration, so the check must run before the
    // current folder is restored.
    EXPECT_EQ(located(star_catalog_request), fs::path("data/later.bin"));
    fs::current_path(cwd);

    // Non-breaking and ideographic spaces are white space too.
    write_config("star_data\xC2\xA0=\xE3\x80\x80" + later.string() + "\n");
    EXPECT_EQ(located(star_catalog_request), later);
}

TEST_F(ExecutableFolderSearch, ConfigurationBeatsTheFolderAndIsSkippedWhenUnusable) {
    // This file exists throughout, so a result of configured proves precedence and not mere
    // absence of a rival.
    const auto beside = touch(exe_dir_ / "stars.bin");
    const auto configured = touch(root_ / "elsewhere.bin");
    write_config("star_data = " + configured.string() + "\n");
    EXPECT_EQ(located(star_catalog_request), configured);

    // A file that is not UTF-8 is ignored as a whole.
    write_config("star_data = " + configured.string() + "\n\xff\n");
    // The byte 0xff cannot occur in UTF-8. The good line before it is lost as well, and the search
    // falls back to the folder.
    EXPECT_EQ(located(star_catalog_request), beside);

    // The object catalog has no key: the folder alone counts.
    write_config("object_catalog = " + configured.string() + "\n");
    const auto objects = touch(exe_dir_ / "objects.bin");
    EXPECT_EQ(located(object_catalog_request), objects);
}

TEST_F(ExecutableFolderSearch, FolderBeforeCatalogFoldersAndAfterTheEnvironment) {
    const auto user_catalog = touch(root_ / "home" / ".local" / "share" / "vantu" / "catalogs" / "stars.bin");
    EXPECT_EQ(located(star_catalog_request), user_catalog);
    // The user catalog still exists, so this result shows the order of the steps; it also shows
    // that stars-gaia.bin is an accepted name.
    const auto beside = touch(exe_dir_ / "stars-gaia.bin");
    EXPECT_EQ(located(star_catalog_request), beside);

    ::setenv("VANTU_STAR_DATA", (root_ / "home").c_str(), 1);
    // A variable that leads nowhere ends the search with an error, although the file in bin would
    // have been found by a later step.
    EXPECT_EQ(located(star_catalog_request), "error: VANTU_STAR_DATA is set to " + (root_ / "home").string() +
                                                 " but no star catalog was found there");
    ::unsetenv("VANTU_STAR_DATA");
}

TEST_F(ExecutableFolderSearch, ExtensionScanInTheFolder) {
    touch(exe_dir_ / "a.idx");
    const auto upper = touch(exe_dir_ / "B.idx");
    touch(exe_dir_ / "A.IDX");
    fs::create_directories(exe_dir_ / "0.idx");  // not a regular file
    // The order is by character code: "B" (0x42) sorts before "a" (0x61). A.IDX would come before
    // both, but its extension differs in case, and 0.idx is a folder.
    EXPECT_EQ(located(blind_index_request), upper);
}

}  // namespace
}  // namespace vantu::core::catalog
