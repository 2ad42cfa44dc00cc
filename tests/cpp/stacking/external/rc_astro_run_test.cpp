/*
 * Runs small shell scripts in place of the external tool to check how a silent or hung child is
 * ended, then checks the texts and arguments built around such a run. In the process tests the
 * script first writes its own pid beside itself, the call under test is left to hit its one-second
 * limit, and the recorded pid is then looked up to show that the process is gone. The remaining
 * tests start no process: they compare exit codes, parameter values, parameter kinds and a full
 * argument list with literal strings.
 */
#include "stacking/external/rc_astro_run.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "stacking/external/exit_status_text.hpp"
#include "stacking/external/rc_astro_command_line.hpp"
#include "temporary_folder.hpp"

namespace vantu::stacking {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct NeverCancel final : base::CancelPoll {
    bool should_stop() override { return false; }
};
struct NoProgress final : base::FractionProgress {
    void report(float) override {}
};

// A folder with an executable shell script "rc-astro" whose body is `script`.
class ScriptFolder {
public:
    explicit ScriptFolder(const std::string& script) {
        // The temporary stream closes at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(program()) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(program(), fs::perms::owner_all);
    }
    fs::path program() const { return root_ / "rc-astro"; }
    fs::path file(const char* name) const { return root_ / name; }

    // Gives -1 when the file is missing or empty, since a failed read then leaves the start value
    // alone. Callers must check for a positive pid before using it with kill, where 0 and negative
    // numbers address groups of processes.
    pid_t recorded_pid() const {
        std::ifstream pid_file(file("pid"));
        pid_t pid = -1;
        pid_file >> pid;
        return pid;
    }

private:
    test_support::TemporaryFolder folder_;
    // Refers into folder_, so folder_ has to be declared first: members are initialised in
    // declaration order.
    const fs::path& root_ = folder_.path();
};

RcAstroSchema bool_schema(std::uint32_t version) {
    return {version, "", "sxt", "SXT", std::nullopt,
            {{"stars", "--stars", "stars", "", RcAstroBoolKind{false}}}};
}

TEST(RcAstroRun, SilenceKillsTheChildAndStandardErrorDoesNotCount) {
    // The loop writes to standard error about ten times within the one-second limit and never to
    // standard output. If standard error counted as a sign of life, the limit would never be
    // reached and the call would not return.
    ScriptFolder folder("echo $$ > \"$(dirname \"$0\")/pid\"; while true; do echo busy >&2; sleep 0.1; done");
    NeverCancel cancel;
    NoProgress progress;
    const RcAstroLocation location{folder.program(), "test"};
    auto run = run_rc_astro_tool(location, bool_schema(6), {"sxt", {}, std::nullopt}, folder.file("in.fits"),
                                 folder.file("out.fits"), cancel, progress, 1s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(),
              "external tool sxt: produced no output for 1 seconds; killed. A first run downloads ML models: run "
              "'rc-astro download-models' once");
    const pid_t pid = folder.recorded_pid();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody
    // has waited for still exists as a zombie, so ESRCH also proves the wait.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);  // killed and reaped
}

TEST(RcAstroRun, AHungSchemaRequestIsKilledAtItsLimit) {
    // The tool must outlast any hold-up of this process: one that ended by itself while the host
    // held the test up for a minute answered "schema is not JSON" instead.
    ScriptFolder folder("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
    NeverCancel cancel;
    auto schema = read_rc_astro_schema(folder.program(), "sxt", cancel, 1s);
    ASSERT_FALSE(schema);
    EXPECT_EQ(schema.error().display(), "external tool sxt: schema request did not finish within 1 seconds; killed");
    // The script ends in exec, which keeps the shell's pid, so the number read here belongs to the
    // sleep itself and not to a parent shell.
    const pid_t pid = folder.recorded_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

TEST(RcAstroRun, ExitStatusTexts) {
    EXPECT_EQ(exit_code_text(3), "exit code: 3");
    // Decimal is used up to 0x7fffffff, and from 0x80000000 on, where the top bit is set, the code
    // is shown in hexadecimal. The two values on either side of that border are both checked.
    EXPECT_EQ(exit_code_text(0x7fffffffu), "exit code: 2147483647");
    EXPECT_EQ(exit_code_text(0xc0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(exit_code_text(0x80000000u), "exit code: 0x80000000");
    EXPECT_EQ(exit_status_text({platform::ExitStatus::Kind::signalled, 15}), "signal 15");
    EXPECT_EQ(exit_status_text({platform::ExitStatus::Kind::exited, 1}), "exit code: 1");
}

TEST(RcAstroCommandLine, ValueAndKindTexts) {
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(true)), "Bool(true)");
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(std::int64_t{-3})), "Int(-3)");
    // A whole number keeps its ".0", so that a float cannot be mistaken for an Int. Very large
    // values such as 1e16 switch to exponent form, while 0.0001 is still written out.
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(1.0)), "Float(1.0)");
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(2.5)), "Float(2.5)");
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(1e16)), "Float(1e16)");
    EXPECT_EQ(rc_astro_value_text(RcAstroValue(0.0001)), "Float(0.0001)");
    using limits = std::numeric_limits<std::int64_t>;
    EXPECT_EQ(rc_astro_kind_text(RcAstroIntKind{2, limits::min(), limits::max()}),
              "Int { default: 2, min: -9223372036854775808, max: 9223372036854775807 }");
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(rc_astro_kind_text(RcAstroFloatKind{0.5, -inf, inf}), "Float { default: 0.5, min: -inf, max: inf }");
    EXPECT_EQ(rc_astro_kind_text(RcAstroBoolKind{true}), "Bool { default: true }");
}

TEST(RcAstroCommandLine, ARepeatedParameterIsPassedTwice) {
    // Both entries for "stars" must survive in request order, as --stars and then --no-stars; the
    // later one does not replace the earlier. The request names "gpu", and the "host" passed
    // separately must not show up in the result.
    const RcAstroRequest request{"sxt", {{"stars", true}, {"stars", false}}, "gpu"};
    auto arguments = rc_astro_arguments(bool_schema(3), request, "host", "/in.fits", "/out.fits");
    ASSERT_TRUE(arguments);
    const std::vector<std::string> expected = {"sxt",  "-o",   "/out.fits", "--overwrite", "--depth", "32F",
                                               "--engine", "gpu", "--json", "--stars", "--no-stars", "/in.fits"};
    EXPECT_EQ(*arguments, expected);
}

}  // namespace
}  // namespace vantu::stacking
