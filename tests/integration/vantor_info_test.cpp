// vantor-info end to end: the installed program run on files written by the test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/error_texts.h"
#include "support/small_media.h"
#include "support/temp_dir.h"

// Runs vantor-info as a child process on small media files and checks what it prints and how it
// exits. The suite set-up loads the FFmpeg libraries and writes a Matroska and a WAV file into one
// temporary folder shared by the tests. RunInfo starts the tool with its output sent to files in
// that folder, waits for it and returns status and texts as a ToolRun.
extern char** environ;

namespace vantor {
namespace {

// The status stays -1 when the tool could not be started or did not exit by itself, a value no
// real exit status (0 to 255) can have.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs vantor-info without a shell, standard output and error into files of `dir`.
ToolRun RunInfo(const test::TempDir& dir, const std::vector<std::string>& args) {
  const std::string program = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-info";
  const std::string outPath = dir.file("stdout.txt"), errPath = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child only, so the test's own output is untouched. O_TRUNC matters because every
  // run reuses the same two files.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> storage {program};
  storage.insert(storage.end(), args.begin(), args.end());
  // These pointers refer into the strings of storage, so storage must be complete before they are
  // taken and must outlive the spawn call.
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  ToolRun r;
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after waitpid, when the tool has finished writing.
  r.out = ReadAll(outPath);
  r.err = ReadAll(errPath);
  return r;
}

class VantorInfoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
    dir_ = new test::TempDir;
    test::SmallMediaSpec mkv;
    mkv.format = "matroska";
    mkv.audio_languages = {"eng"};
    mkv.metadata = {{"title", "End to end"}};
    ASSERT_EQ(test::WriteSmallMedia(dir_->file("clip.mkv"), mkv), "");
    test::SmallMediaSpec wav;
    wav.format = "wav";
    // With no video, the sound is stream 0 here, while in clip.mkv it is stream 1.
    wav.video_codec.clear();
    wav.audio_languages = {""};
    ASSERT_EQ(test::WriteSmallMedia(dir_->file("tone.wav"), wav), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static test::TempDir* dir_;
};
test::TempDir* VantorInfoTest::dir_ = nullptr;

// Usage texts and errors: tool_cli_test.cpp, with the other tools that parse alike.

TEST_F(VantorInfoTest, PrintsEachFileInTurn) {
  const ToolRun r = RunInfo(*dir_, {dir_->file("clip.mkv"), dir_->file("tone.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "lines end with LF only";
  EXPECT_EQ(r.out.rfind("File Name: " + dir_->file("clip.mkv") + "\nFormat Name: matroska,webm\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  title           : End to end\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Stream #1(eng), 1/1000: Audio: pcm_s16le"), std::string::npos) << r.out;
  // Kept as the starting point for the next search, so that the stream line found belongs to the
  // second file.
  const std::size_t second = r.out.find("\n\nFile Name: " + dir_->file("tone.wav") + "\nFormat Name: wav\n");
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Stream #0, 1/44100: Audio: pcm_s16le", second), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(VantorInfoTest, FailuresGoToStandardErrorAndTheExitStatus) {
  const std::string missing = dir_->file("missing.mkv");
  test::WriteFile(dir_->file("notes.mp4"), "just text\n");
  // The good file stands between two bad ones: a failure must neither stop the later files nor be
  // forgotten after a success.
  ToolRun r = RunInfo(*dir_, {missing, dir_->file("tone.wav"), dir_->file("notes.mp4")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("File Name: " + dir_->file("tone.wav")), std::string::npos) << "later files are still shown";
  EXPECT_EQ(r.out.find("missing.mkv"), std::string::npos);
  const std::string expected = "vantor-info: " + missing + ": " + error_text(AVERROR(ENOENT)) + "\n" + "vantor-info: " +
                               dir_->file("notes.mp4") + ": " + error_text(AVERROR_INVALIDDATA) + "\n";
  EXPECT_EQ(r.err, expected) << "one line per failure, nothing from the libraries themselves";

  // A file name that looks like an option is taken as a file after "--".
  r = RunInfo(*dir_, {"--", "-odd-name.mkv"});
  // Status 1, not the 2 of a usage error, shows that the name got past option parsing.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vantor-info: -odd-name.mkv: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vantor
