/*
 * Runs cheap checks on an output path and reports the first that fails, with its kind, the folder
 * and a system error code. The order matters: the path itself comes first, then the folder's
 * existence and type, then permission, and last the name length, which needs a folder that can be
 * asked.
 */
#include "platform/files/output_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/containing_folder.hpp"

namespace vantu::platform {
namespace {

std::unexpected<UnwritableOutput> unwritable(UnwritableOutput::Kind kind, std::filesystem::path folder, int error) {
    return std::unexpected(UnwritableOutput{kind, std::move(folder), std::error_code(error, std::generic_category())});
}

}  // namespace

std::optional<long> file_name_limit(const std::filesystem::path& folder) {
    // pathconf gives -1 both for no limit and for an error.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return std::nullopt;
    return limit;
}

std::expected<void, UnwritableOutput> check_output_location(const std::filesystem::path& output) {
    using Kind = UnwritableOutput::Kind;
    // Worked out before the first check because every refusal carries it.
    std::filesystem::path folder = containing_folder(output);
    if (output.empty()) return std::unexpected(UnwritableOutput{Kind::EmptyPath, std::move(folder), {}});
    struct stat status {};
    // A failing stat is no refusal here: an output that does not exist yet is the usual case.
    if (::stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return unwritable(Kind::OutputIsAFolder, std::move(folder), EISDIR);
    if (::stat(folder.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOTDIR) return unwritable(Kind::NotAFolder, std::move(folder), error);
        if (error == ENOENT) return unwritable(Kind::MissingFolder, std::move(folder), error);
        return unwritable(Kind::FolderNotWritable, std::move(folder), error);
    }
    if (!S_ISDIR(status.st_mode)) return unwritable(Kind::NotAFolder, std::move(folder), ENOTDIR);
    // AT_EACCESS checks the effective user and group, as creating a file does; plain access would
    // check the real ones.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return unwritable(Kind::FolderNotWritable, std::move(folder), errno);
    // Asked of the folder, whose file system decides: a name one byte too long fails only when
    // the file is created, after all the work.
    if (const auto limit = file_name_limit(folder); limit && output.filename().native().size() > std::size_t(*limit)) {
        // With a limit of 255, a name of 256 bytes is refused and 255 is reported.
        auto refused = unwritable(Kind::NameTooLong, std::move(folder), ENAMETOOLONG);
        refused.error().name_limit = *limit;
        return refused;
    }
    return {};
}

}  // namespace vantu::platform
