/*
 * Checks that AtomicFile keeps new contents apart from the destination until commit, and that
 * success, failure, discard and plain destruction leave no stray names in the folder. The tests go
 * through create, write and commit on real files, then list the folder and read the files back.
 * Two further groups cover the byte path and the messages: BufferedWriter against a sink that
 * records the writes it receives, and quoted_text against exact escaped strings.
 */
#include "base/files/atomic_file.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/buffered_writer.hpp"
#include "base/quoted_text.hpp"
#include "temporary_folder.hpp"

namespace vantu::base {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    // Directory order is unspecified, so the result suits comparisons with at most one expected
    // name, as the tests here make.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename());
        return out;
    }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch with the expected text.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test_support::TemporaryFolder temporary_;
    // Refers into temporary_, which must be declared first so that it is constructed before this
    // binds to its path.
    const fs::path& folder_ = temporary_.path();
};

// The bytes are a view of the caller's text, which must outlive their use.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

TEST_F(AtomicFileTest, CommitReplacesTheDestinationAndLeavesNoTemporaryFile) {
    const fs::path destination = folder_ / "m31.fits";
    // The unnamed stream closes at the end of the statement, so "old" is in the file before the
    // next line runs.
    std::ofstream(destination) << "old";
    auto file = AtomicFile::create(destination);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->is_named());  // the test folder's filesystem has unnamed files
    ASSERT_TRUE(file->write(bytes_of("new bytes")));
    EXPECT_EQ(contents(destination), "old");  // untouched until the commit
    // The new bytes have no directory entry yet; a named temporary file would appear here as a
    // second name.
    EXPECT_EQ(names(), std::vector<std::string>{"m31.fits"});
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(contents(destination), "new bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"m31.fits"});
}

// A destination that exists is replaced through a second name beside it, which must fit
// wherever the destination's own name fits.
TEST_F(AtomicFileTest, ReplacesAFileWhoseNameHasTheMostBytesTheFolderTakes) {
    // pathconf gives -1 on failure or when there is no limit, hence the check before the cast. A
    // name of exactly this length leaves no room for a suffix: one more byte and the system
    // refuses it.
    const long limit = ::pathconf(folder_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 0);
    const std::string name(std::size_t(limit), 'n');
    std::ofstream(folder_ / name) << "old";
    auto file = AtomicFile::create(folder_ / name);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new")));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(contents(folder_ / name), "new");
    EXPECT_EQ(names(), std::vector<std::string>{name});
}

TEST_F(AtomicFileTest, CommitCreatesAMissingDestinationWithTheUmaskMode) {
    const fs::path destination = folder_ / "new.fits";
    // New files start from 0666, and 0666 without the bits of 027 is 0640. The mask belongs to the
    // whole process, so it is put back before an assertion can leave the test. Since commit runs
    // under the old mask, the mode has to come from the one in force at create.
    const mode_t previous = ::umask(027);
    auto file = AtomicFile::create(destination);
    ::umask(previous);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("first")));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(contents(destination), "first");
    // The mask drops the set-user, set-group and sticky bits, leaving the nine permission bits to
    // compare.
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names(), std::vector<std::string>{"new.fits"});
}

// A directory holds the destination's name, which create accepts; the fault appears when commit
// tries to put a file in its place. The file object is still alive at the last check, so the
// cleanup cannot be left to its destructor.
TEST_F(AtomicFileTest, AFailedCommitLeavesNothingBehind) {
    const fs::path destination = folder_ / "taken";
    fs::create_directory(destination);
    auto file = AtomicFile::create(destination);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("x")));
    auto committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), std::errc::is_a_directory);
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

// The inner block ends the file's life before the folder is listed, so the destructor has to do
// the cleanup.
TEST_F(AtomicFileTest, DroppingWithoutCommitRemovesTheTemporaryFile) {
    const fs::path destination = folder_ / "out.fits";
    {
        auto file = AtomicFile::create(destination);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(bytes_of("partial")));
    }
    EXPECT_TRUE(names().empty());
}

// The parent folder is missing, so creation itself fails. The text must quote the path the caller
// asked for, not that of a temporary file.
TEST_F(AtomicFileTest, CreationFailureNamesTheDestination) {
    const fs::path destination = folder_ / "missing" / "out.fits";
    auto file = AtomicFile::create(destination);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(file.error().text, "No such file or directory at path \"" + destination.string() + "\"");
}

// Keeps the sizes apart from the joined bytes, so a test can check where writes were split as well
// as what arrived.
struct RecordingSink final : ByteSink {
    std::vector<std::size_t> writes;
    std::string bytes;
    std::expected<void, std::error_code> write(std::span<const std::byte> data) override {
        writes.push_back(data.size());
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return {};
    }
};

// Opening the leftover link for writing in the usual way would follow it and overwrite the victim.
// The temporary path must instead become a regular file, and the victim must still read "keep"
// after the commit.
TEST_F(AtomicFileTest, CallerNamedTemporaryReplacesALeftoverLinkWithoutFollowingIt) {
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "keep";
    const fs::path temp = folder_ / "x.part";
    fs::create_symlink(victim, temp);
    auto file = AtomicFile::create_at(temp, folder_ / "x");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new")));
    ASSERT_TRUE(file->sync());
    EXPECT_FALSE(fs::is_symlink(temp));
    EXPECT_EQ(contents(temp), "new");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(contents(folder_ / "x"), "new");
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AtomicFileTest, DiscardRemovesTheTemporaryAndLeavesTheDestination) {
    std::ofstream(folder_ / "x") << "old";
    auto file = AtomicFile::create_at(folder_ / "x.part", folder_ / "x");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new")));
    // Discard reports its outcome, which a destructor cannot. The folder is listed while the
    // object still exists, so the removal has happened by the time the call returns.
    ASSERT_TRUE(file->discard());
    EXPECT_EQ(names(), std::vector<std::string>{"x"});
    EXPECT_EQ(contents(folder_ / "x"), "old");
}

TEST(BufferedWriter, GathersSmallWritesAndPassesLargeOnesThrough) {
    RecordingSink sink;
    // With room for 8 bytes, the first two writes make 3 + 4 = 7 and stay in the buffer.
    BufferedWriter writer(sink, 8);
    ASSERT_TRUE(writer.write(bytes_of("abc")));
    ASSERT_TRUE(writer.write(bytes_of("defg")));
    EXPECT_TRUE(sink.writes.empty());
    ASSERT_TRUE(writer.write(bytes_of("hi")));            // would overflow: the first 7 go out
    ASSERT_TRUE(writer.write(bytes_of("0123456789")));    // buffered "hi" first, then straight through
    // The large write has left the buffer empty, so this adds no fourth entry to the sizes.
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(sink.writes, (std::vector<std::size_t>{7, 2, 10}));
    EXPECT_EQ(sink.bytes, "abcdefghi0123456789");
}

TEST(QuotedText, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted_text("plain"), "\"plain\"");
    EXPECT_EQ(quoted_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted_text("\t\r\n"), "\"\\t\\r\\n\"");
    // The length is given because the text begins with NUL, where a view made from the literal
    // alone would end.
    EXPECT_EQ(quoted_text(std::string_view("\x00\x1b\x7f", 3)), "\"\\u{0}\\u{1b}\\u{7f}\"");
    // C2 85 is the UTF-8 form of the control character U+0085: it is escaped as one code point,
    // not as two bytes, while the é passes through unchanged.
    EXPECT_EQ(quoted_text("\xC2\x85 caf\xC3\xA9"), "\"\\u{85} caf\xC3\xA9\"");
    // FF cannot occur in UTF-8 and is replaced by U+FFFD, written EF BF BD.
    EXPECT_EQ(quoted_text("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantu::base
