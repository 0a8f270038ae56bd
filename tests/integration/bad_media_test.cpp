// Damaged copies of every generated medium through the decoder component, as the tools use it: each
// must end without a crash, a sanitizer report or a hang (a run that spends its read-and-seek budget or
// a loop cap), and a file that does not open must say why.
//
// The committed set is small. A larger campaign runs the same test with more seeds:
//   VANTOR_BAD_MEDIA_SEEDS=200 VANTOR_BAD_MEDIA_VERBOSE=1 integration_bad_media_test
// (VANTOR_BAD_MEDIA_FIRST_SEED moves the seed range).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "loader/ff_loader.h"
#include "support/bad_media.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using test::DamageKind;
using test::DecoderRun;
using test::VariantSpec;

const char* const kMedia[] = {
    "h264_aac.mp4",     "mpeg4_mp2.avi",        "tagged.mkv",          "program.ts",     "mono_8k.wav",
    "stereo_48k.wav",   "stereo_44k.wav",       "stereo.mp3",          "six_channel_48k.flac",
    "float_planar_48k.m4a", "rate_change.ts",   "still.png",           "still.jpg",      "odd_641x481.mkv",
    "size_change.ts",   "video_only.mp4",       "rotated_90.mp4",      "subtitles.mkv",
};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

bool IsStillName(const std::string& name) {
  return name.size() > 4 && (name.compare(name.size() - 4, 4, ".png") == 0 || name.compare(name.size() - 4, 4, ".jpg") == 0);
}

class BadMediaBase {
public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
    // Hundreds of damaged files make the libraries complain at length; the outcome is what is checked.
    if (EnvInt("VANTOR_BAD_MEDIA_LOG", 0)) {
      GetLogger()->SetTriggerEventInMainThread(false);
      GetLogger()->SetLogLevel(llDebug);
      GetLogger()->SetOnLog([](void*, std::uint32_t, TLogLevel, const std::string& text) {
        std::fprintf(stderr, "log: %s\n", text.c_str());
      });
    } else {
      GetLogger()->SetLogLevel(llQuiet);
    }
  }

  // Writes the variant and runs the decoder over it; every expectation names the variant.
  void Check(const std::string& medium, const VariantSpec& spec) {
    const std::string original = test::ReadWholeFile(test::MediaPath(medium));
    ASSERT_FALSE(original.empty()) << medium;
    const std::string name = medium + "/" + test::VariantName(spec);
    // Stills get a name that is not UTF-8, which the decoder opens through the pack's own file I/O.
    const std::string ext = medium.substr(medium.rfind('.'));
    const std::string path = dir_.file(IsStillName(medium) ? "bad_\xff" + std::to_string(serial_++) + ext
                                                           : "bad_" + std::to_string(serial_++) + ext);
    test::WriteFile(path, test::MakeVariant(original, spec));
    if (verbose_) std::fprintf(stderr, "variant %s\n", name.c_str());
    const DecoderRun run = test::ExerciseDecoder(path);
    std::remove(path.c_str());
    if (verbose_)
      std::fprintf(stderr, "  opened %d, %d pictures, %lld sound bytes, %d reads and seeks%s\n", int(run.opened),
                   run.pictures, static_cast<long long>(run.soundBytes), run.libraryCalls, run.hang ? ", HANG" : "");
    EXPECT_FALSE(run.hang) << name << ": no end within the caps (" << run.hangWhere << ", " << run.libraryCalls
                           << " reads and seeks)";
    EXPECT_TRUE(run.exception.empty()) << name << ": " << run.exception;
    if (run.opened)
      EXPECT_FALSE(run.infoText.empty()) << name << ": opened without an information text";
    else
      EXPECT_FALSE(run.openError.empty()) << name << ": failed to open without a reason";
  }

  test::TempDir dir_;
  int serial_ = 0;
  const bool verbose_ = EnvInt("VANTOR_BAD_MEDIA_VERBOSE", 0) != 0;
};

class BadMedia : public BadMediaBase, public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() { BadMediaBase::SetUpTestSuite(); }
};

class BadMediaRegressions : public BadMediaBase, public ::testing::Test {
protected:
  static void SetUpTestSuite() { BadMediaBase::SetUpTestSuite(); }
};

TEST_P(BadMedia, DamagedCopiesEndWithinTheCapsAndFailClearly) {
  const int seeds = EnvInt("VANTOR_BAD_MEDIA_SEEDS", 1);
  const auto first = std::uint32_t(EnvInt("VANTOR_BAD_MEDIA_FIRST_SEED", 1));
  for (const VariantSpec& spec : test::VariantSpecs(seeds, first)) Check(GetParam(), spec);
}

TEST_P(BadMedia, TheUndamagedFileDecodesWithinTheBudget) {
  // The budget must be generous for good files, or a hang report would mean nothing.
  const DecoderRun run = test::ExerciseDecoder(test::MediaPath(GetParam()));
  if (EnvInt("VANTOR_BAD_MEDIA_VERBOSE", 0))
    std::fprintf(stderr, "%s: %d pictures, %lld sound bytes, %d reads and seeks\n", GetParam(), run.pictures,
                 static_cast<long long>(run.soundBytes), run.libraryCalls);
  EXPECT_TRUE(run.opened) << run.openError;
  EXPECT_FALSE(run.hang) << run.hangWhere;
  EXPECT_TRUE(run.exception.empty()) << run.exception;
  EXPECT_LT(run.libraryCalls, 20000);
  EXPECT_TRUE(run.pictures > 0 || run.soundBytes > 0);
}

// Variants that once showed a fault, kept by name: each is the smallest damage found for its fault.
TEST_F(BadMediaRegressions, FaultsFoundBefore) {
  const std::pair<const char*, VariantSpec> cases[] = {
      // Before any picture, the step back to the previous key frame walked back from a damaged duration
      // one picture interval per seek.
      {"h264_aac.mp4", {DamageKind::kZeroBlock, 113}},
      {"program.ts", {DamageKind::kTruncateAt, 700}},
  };
  for (const auto& [medium, spec] : cases) Check(medium, spec);
}

// The tools themselves on a few damaged files: each ends with its own status (0, or 1 with a reason),
// never a signal or a sanitizer's exit code.
TEST(BadMediaTools, ToolsEndWithTheirOwnStatus) {
  ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  // A sanitizer's report must not pass for the tools' own failure status 1.
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* old = std::getenv(var);
    setenv(var, (std::string(old ? old : "") + (old && *old ? ":" : "") + "exitcode=86").c_str(), 1);
  }
  const std::string tools = std::string(VANTOR_BINARY_DIR) + "/tools/";
  test::TempDir dir;
  const std::pair<const char*, VariantSpec> cases[] = {
      {"h264_aac.mp4", {DamageKind::kTruncate, 100}},
      {"h264_aac.mp4", {DamageKind::kNoisePayload, 1}},
      {"mpeg4_mp2.avi", {DamageKind::kFlipHeader, 2}},
      {"tagged.mkv", {DamageKind::kZeroBlock, 3}},
  };
  int serial = 0;
  for (const auto& [medium, spec] : cases) {
    const std::string name = std::string(medium) + "/" + test::VariantName(spec);
    const std::string ext = std::string(medium).substr(std::string(medium).rfind('.'));
    const std::string path = dir.file("bad_" + std::to_string(serial++) + ext);
    test::WriteFile(path, test::MakeVariant(test::ReadWholeFile(test::MediaPath(medium)), spec));
    std::string out;
    const int info = test::RunProgram(tools + "vantor-info", {path}, out);
    EXPECT_TRUE(info == 0 || info == 1) << name << ": vantor-info ended with " << info;
    if (info == 0) {
      EXPECT_NE(out.find("Format Name:"), std::string::npos) << name;
    }
    const int frames = test::RunProgram(tools + "vantor-frames", {path, "--keyframes", "-o", dir.file("frames")}, out);
    EXPECT_TRUE(frames == 0 || frames == 1) << name << ": vantor-frames ended with " << frames;
    const int audio = test::RunProgram(tools + "vantor-audio", {path, "-o", dir.file("sound.wav")}, out);
    EXPECT_TRUE(audio == 0 || audio == 1) << name << ": vantor-audio ended with " << audio;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, BadMedia, ::testing::ValuesIn(kMedia), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace vantor
