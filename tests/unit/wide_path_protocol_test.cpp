#include "support/wide_path_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/wide_path_io.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr int kSampleRate = 8000;
constexpr int kSampleCount = 8000;

// The sample at index i of the test sound: distinct for every index in range, so a seek can be checked
// by the value it lands on.
std::int16_t SampleAt(int i) { return static_cast<std::int16_t>(i * 3 - 12000); }

void PutLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A canonical 8 kHz mono 16-bit PCM WAV file.
void WriteWav(const fs::path& path, int samples) {
  std::string data;
  for (int i = 0; i < samples; ++i) PutLe(data, static_cast<std::uint16_t>(SampleAt(i)), 2);
  std::string wav = "RIFF";
  PutLe(wav, 36 + data.size(), 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);
  PutLe(wav, 1, 2);               // PCM
  PutLe(wav, 1, 2);               // mono
  PutLe(wav, kSampleRate, 4);
  PutLe(wav, kSampleRate * 2, 4);  // byte rate
  PutLe(wav, 2, 2);               // block align
  PutLe(wav, 16, 2);              // bits per sample
  wav += "data";
  PutLe(wav, data.size(), 4);
  wav += data;
  std::ofstream(path, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
}

std::string ErrorText(int code) {
  char text[256] = {};
  avutil::av_strerror(code, text, sizeof text);
  return text;
}

int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class WidePathTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantor-wide-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    close_input_file(&ctx_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Url(const fs::path& p) { return kWidePathPrefix + p.string(); }

  fs::path dir_;
  AVFormatContext* ctx_ = nullptr;
};

// ---- names ------------------------------------------------------------------------------------------

TEST(WidePathNames, GuessImageCodecByExtension) {
  struct Case {
    const char* name;
    int codec;
  } cases[] = {
      {"/pics/a.jpg", AV_CODEC_ID_MJPEG},      {"/pics/A.JPG", AV_CODEC_ID_MJPEG},
      {"b.PnG", AV_CODEC_ID_PNG},              {"c.mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
      {"d.y", AV_CODEC_ID_RAWVIDEO},           {"e.TIF", AV_CODEC_ID_TIFF},
      {"f.sunras", AV_CODEC_ID_SUNRAST},       {"g.XWD", AV_CODEC_ID_XWD},
      {"/dir.jpg/file", 0},                    {"noextension", 0},
      {"trailing.", 0},                        {"h.jpeg2", 0},
      {"i.mp3", 0},                            {"j.tar.gz", 0},
      {"", 0},                                 {"k.jp", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_image_codec(c.name), c.codec) << c.name;

  const char* extensions[] = {"jpeg", "jpg", "jps", "ljpg", "jls", "png", "pns", "mng", "ppm", "pnm", "pgm", "pgmyuv",
                              "pbm", "pam", "mpg1-img", "mpg2-img", "mpg4-img", "ffv1-img", "y", "raw", "bmp", "gif",
                              "tga", "tiff", "tif", "sgi", "ptx", "pcx", "pix", "sun", "ras", "rs", "im1", "im8",
                              "im24", "im32", "sunras", "j2c", "j2k", "jp2", "jpc", "dpx", "exr", "pic", "yuv10",
                              "xbm", "xface", "xwd"};
  for (const char* ext : extensions) {
    std::string upper = ext;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(guess_image_codec(std::string("x.") + ext), 0) << ext;
    EXPECT_NE(guess_image_codec("x." + upper), 0) << upper;
  }
}

TEST(WidePathNames, NeedsWidePath) {
  struct Case {
    std::string name;
    bool wide;
  } cases[] = {
      {"/music/Grüße 日本.jpg", false},       // every UTF-8 text fits the UTF-8 code page
      {"/music/plain.jpg", false},
      {"/emoji/\xF0\x9F\x98\x80.png", false},  // 4-byte sequence
      {"/raw/\xFF\xFE.jpg", true},             // not UTF-8
      {"/raw/\xC0\xAF.jpg", true},             // overlong form of '/'
      {"/raw/\xED\xA0\x80.jpg", true},         // surrogate
      {"/raw/\xF4\x90\x80\x80.jpg", true},     // above U+10FFFF
      {"/raw/\xE6\x97", true},                 // cut short
      {"http://host/\xFF.jpg", false},         // URL schemes of the list
      {"udp://host:1234", false},
      {"pipe:\xFF", false},
      {"unicode:utf8:/raw/\xFF.jpg", false},   // already in the form
      {"https://host/\xFF.jpg", true},         // not in the list: reaches the code-page test
      {"ttp:\xFF.jpg", true},                  // only whole scheme names match
      {"c:/\xFF.jpg", true},                   // a drive-letter-like prefix is no scheme
      {":\xFF.jpg", true},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_wide_path(c.name), c.wide) << c.name;
}

TEST_F(WidePathTest, MediaFileNameAndDisplayFileNameRoundTrip) {
  ASSERT_TRUE(wide_path_protocol_registered()) << "the loader's post-load step did not run";
  struct Case {
    std::string name;
    std::string media;
  } cases[] = {
      {"/music/Grüße 日本.mp3", "/music/Grüße 日本.mp3"},
      {"/pics/Grüße 日本.jpg", "/pics/Grüße 日本.jpg"},
      {"/raw/\xFF\xFE.mp3", "/raw/\xFF\xFE.mp3"},  // not a still image: never the form
      {"/raw/\xFF\xFE.JPG", "unicode:utf8:/raw/\xFF\xFE.JPG"},
      {"c:/\xFF.png", "unicode:utf8:c:/\xFF.png"},
      {"http://host/\xFF.jpg", "http://host/\xFF.jpg"},
      {"unicode:utf8:/raw/\xFF.jpg", "unicode:utf8:/raw/\xFF.jpg"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const char* media = media_file_name(c.name);
    ASSERT_NE(media, nullptr) << c.name;
    EXPECT_EQ(std::string(media), c.media) << c.name;
    if (!is_wide_path_url(c.name.c_str())) {
      EXPECT_EQ(display_file_name(media), c.name);
    }
  }
  // Names the libraries report in the form, and names that only look like it.
  EXPECT_EQ(display_file_name("unicode:utf8:/pics/日本.jpg"), "/pics/日本.jpg");
  EXPECT_EQ(display_file_name("unicode:utf8:/sound/日本.wav"), "unicode:utf8:/sound/日本.wav");
  EXPECT_EQ(display_file_name("unicode:utf8:"), "unicode:utf8:");
  EXPECT_EQ(display_file_name("/pics/unicode:utf8:.jpg"), "/pics/unicode:utf8:.jpg");
}

TEST_F(WidePathTest, TooLongNameIsRefusedWithoutOverrun) {
  const std::string fits(kMediaFileNameSize - 1, 'a');
  const char* media = media_file_name(fits);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(std::string(media), fits);

  EXPECT_EQ(media_file_name(std::string(kMediaFileNameSize, 'a')), nullptr);
  EXPECT_EQ(media_file_name(std::string(5000, 'b') + ".mp3"), nullptr);
  // Fits by itself, but not once the form's prefix is put in front.
  const std::string wideImage = std::string(kMediaFileNameSize - 8, '\xFF') + ".jpg";
  ASSERT_LT(wideImage.size(), kMediaFileNameSize);
  EXPECT_EQ(media_file_name(wideImage), nullptr);

  // A refused name reaches the opener as null, which answers with the libraries' "too long" error and
  // frees a context the caller prepared.
  ctx_ = avformat::avformat_alloc_context();
  ASSERT_NE(ctx_, nullptr);
  EXPECT_EQ(open_input_file(&ctx_, nullptr, nullptr, nullptr), AVERROR(ENAMETOOLONG));
  EXPECT_EQ(ctx_, nullptr);
}

// ---- opening through the form -----------------------------------------------------------------------

TEST_F(WidePathTest, OpensNonAsciiWavAndReadsEverySample) {
  const fs::path wav = dir_ / "Grüße 日本.wav";
  WriteWav(wav, kSampleCount);
  const std::string url = Url(wav);
  const int fdsBefore = OpenDescriptorCount();

  ASSERT_EQ(open_input_file(&ctx_, url.c_str(), nullptr, nullptr), 0);
  ASSERT_NE(ctx_->pb, nullptr);
  EXPECT_TRUE(ctx_->flags & AVFMT_FLAG_CUSTOM_IO);
  EXPECT_STREQ(ctx_->iformat->name, "wav");
  EXPECT_EQ(display_file_name(ctx_->url), wav.string());  // probed under the real name
  ASSERT_GE(avformat::avformat_find_stream_info(ctx_, nullptr), 0);
  ASSERT_EQ(ctx_->nb_streams, 1u);
  EXPECT_EQ(ctx_->streams[0]->codecpar->sample_rate, kSampleRate);
  EXPECT_EQ(avformat::avio_size(ctx_->pb), static_cast<std::int64_t>(fs::file_size(wav)));

  AVPacket* pkt = avcodec::av_packet_alloc();
  ASSERT_NE(pkt, nullptr);
  std::vector<std::int16_t> samples;
  int r;
  while ((r = avformat::av_read_frame(ctx_, pkt)) >= 0) {
    const auto* p = reinterpret_cast<const std::int16_t*>(pkt->data);
    samples.insert(samples.end(), p, p + pkt->size / 2);
    avcodec::av_packet_unref(pkt);
  }
  EXPECT_EQ(r, AVERROR_EOF);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kSampleCount));
  for (int i = 0; i < kSampleCount; ++i) ASSERT_EQ(samples[i], SampleAt(i)) << "sample " << i;

  // Seek back into the middle: the first packet must start exactly at the sample asked for.
  const int target = kSampleCount / 2 + 123;
  ASSERT_GE(avformat::av_seek_frame(ctx_, 0, target, AVSEEK_FLAG_ANY), 0);
  ASSERT_EQ(avformat::av_read_frame(ctx_, pkt), 0);
  EXPECT_EQ(pkt->pts, target);
  ASSERT_GE(pkt->size, 2);
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(pkt->data)[0], SampleAt(target));
  avcodec::av_packet_free(&pkt);

  close_input_file(&ctx_);
  EXPECT_EQ(ctx_, nullptr);
  EXPECT_EQ(OpenDescriptorCount(), fdsBefore);  // the descriptor went with the context
}

TEST_F(WidePathTest, StillImageNameNeedingTheFormOpensThroughIt) {
  // A name that is not UTF-8, as a Linux file system allows: media_file_name puts it into the form.
  const fs::path pgm = dir_ / "bild \xFF\xFE.pgm";
  const std::string header = "P5\n4 2\n255\n";
  const std::string pixels = "\x01\x02\x03\x04\x05\x06\x07\x08";

  // Probed (a picture pipe reader in 5.1) and forced to the still-image reader, which opens files by
  // name itself unless it is handed the context's I/O.
  for (const char* format : {static_cast<const char*>(nullptr), "image2"}) {
    SCOPED_TRACE(format ? format : "probed");
    std::ofstream(pgm, std::ios::binary) << header << pixels;
    const char* media = media_file_name(pgm.string());
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(is_wide_path_url(media)) << media;
    const AVInputFormat* fmt = format ? avformat::av_find_input_format(format) : nullptr;
    ASSERT_EQ(open_input_file(&ctx_, media, fmt, nullptr), 0);
    EXPECT_TRUE(ctx_->flags & AVFMT_FLAG_CUSTOM_IO);
    EXPECT_EQ(display_file_name(ctx_->url), pgm.string());
    ASSERT_GE(avformat::avformat_find_stream_info(ctx_, nullptr), 0);
    ASSERT_EQ(ctx_->nb_streams, 1u);
    EXPECT_EQ(ctx_->streams[0]->codecpar->width, 4);
    EXPECT_EQ(ctx_->streams[0]->codecpar->height, 2);

    // Gone from the folder, the picture must still come through the descriptor opened for the form.
    fs::remove(pgm);
    AVPacket* pkt = avcodec::av_packet_alloc();
    ASSERT_EQ(avformat::av_read_frame(ctx_, pkt), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkt->data), pkt->size), header + pixels);
    avcodec::av_packet_free(&pkt);
    close_input_file(&ctx_);
  }
}

TEST_F(WidePathTest, SizeOfSparseFileAbove4GiB) {
  const fs::path big = dir_ / "groß 大.raw";
  const std::int64_t size = (std::int64_t {5} << 30) + 12345;
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0) << std::strerror(errno);
    ::close(fd);
  }
  const std::string url = Url(big);

  // The file operations by themselves.
  void* opaque = nullptr;
  ASSERT_EQ(wide_path_file::open(url.c_str(), AVIO_FLAG_READ, &opaque), 0);
  EXPECT_EQ(wide_path_file::seek(opaque, 0, AVSEEK_SIZE), size);
  EXPECT_EQ(wide_path_file::seek(opaque, size - 10, SEEK_SET), size - 10);
  EXPECT_EQ(wide_path_file::seek(opaque, 4, SEEK_CUR | AVSEEK_FORCE), size - 6);
  EXPECT_EQ(wide_path_file::seek(opaque, -1, SEEK_END), size - 1);
  std::uint8_t buf[16];
  EXPECT_EQ(wide_path_file::read(opaque, buf, sizeof buf), 1);
  EXPECT_EQ(wide_path_file::read(opaque, buf, sizeof buf), AVERROR_EOF);
  EXPECT_EQ(wide_path_file::seek(opaque, -1, SEEK_SET), AVERROR(EINVAL));
  EXPECT_EQ(wide_path_file::write(opaque, buf, 1), AVERROR(EBADF));  // opened for reading
  EXPECT_EQ(wide_path_file::close(opaque), 0);

  // And as the libraries see it through an opened input.
  ASSERT_EQ(open_input_file(&ctx_, url.c_str(), avformat::av_find_input_format("s16le"), nullptr), 0);
  EXPECT_EQ(avformat::avio_size(ctx_->pb), size);
  EXPECT_EQ(avformat::avio_seek(ctx_->pb, size - 2, SEEK_SET), size - 2);
}

TEST_F(WidePathTest, FailuresReportTheCauseAndLeaveNothingOpen) {
  const int fdsBefore = OpenDescriptorCount();

  const std::string missing = Url(dir_ / "fehlt ü.wav");
  EXPECT_EQ(open_input_file(&ctx_, missing.c_str(), nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_EQ(ctx_, nullptr);
  EXPECT_EQ(ErrorText(AVERROR(ENOENT)), std::strerror(ENOENT));

  // A caller's context (with its interrupt callback set up) is freed on failure as well.
  ctx_ = avformat::avformat_alloc_context();
  ASSERT_NE(ctx_, nullptr);
  EXPECT_EQ(open_input_file(&ctx_, missing.c_str(), nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_EQ(ctx_, nullptr);

  // The file opens but no format recognises it: the libraries free the context, we the I/O.
  const fs::path junk = dir_ / "müll.unknownext";
  std::ofstream(junk, std::ios::binary) << std::string(64, '\0');
  const std::string junkUrl = Url(junk);
  EXPECT_LT(open_input_file(&ctx_, junkUrl.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ctx_, nullptr);

  // A folder opens (a raw format reads nothing while opening), but reading it gives the system's error.
  const std::string folderUrl = Url(dir_);
  ASSERT_EQ(open_input_file(&ctx_, folderUrl.c_str(), avformat::av_find_input_format("s16le"), nullptr), 0);
  AVPacket* pkt = avcodec::av_packet_alloc();
  EXPECT_EQ(avformat::av_read_frame(ctx_, pkt), AVERROR(EISDIR));
  avcodec::av_packet_free(&pkt);
  close_input_file(&ctx_);

  EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
}

TEST_F(WidePathTest, OtherNamesGoToTheLibrariesUnchanged) {
  const fs::path wav = dir_ / "Grüße.wav";
  WriteWav(wav, 800);
  ASSERT_EQ(open_input_file(&ctx_, wav.c_str(), nullptr, nullptr), 0);
  EXPECT_FALSE(ctx_->flags & AVFMT_FLAG_CUSTOM_IO);  // the libraries' own file access
  EXPECT_EQ(std::string(ctx_->url), wav.string());
  close_input_file(&ctx_);
  EXPECT_EQ(ctx_, nullptr);

  const std::string missing = (dir_ / "fehlt.wav").string();
  EXPECT_EQ(open_input_file(&ctx_, missing.c_str(), nullptr, nullptr), AVERROR(ENOENT));
}

// ---- registration -----------------------------------------------------------------------------------

// Stand-ins for the registration entries of libraries that export them.
struct FakeProtocol {
  const char* name;
};
const FakeProtocol kFile {"file"}, kHttp {"http"};
const void* gRegisteredRecord = nullptr;
int gRegisterCalls = 0;

const void* FakeProtocolNext(const void* prev) {
  const void* list[] = {&kFile, &kHttp, gRegisteredRecord};
  if (!prev) return list[0];
  for (int i = 0; i < 2; ++i)
    if (list[i] == prev) return list[i + 1];
  return nullptr;
}
int FakeRegister(void* record) {
  ++gRegisterCalls;
  gRegisteredRecord = record;
  return 0;
}

TEST_F(WidePathTest, RegistersWithLibrariesThatAllowItOnlyOnce) {
  // The stand-in library's list starts without the record on every run (--gtest_repeat included).
  gRegisteredRecord = nullptr;
  gRegisterCalls = 0;
  // FFmpeg 5.1 exports neither entry: the form is then served by open_input_file.
  ASSERT_EQ(avformat::ffurl_protocol_next, nullptr);
  ASSERT_EQ(avformat::ffurl_register_protocol, nullptr);
  EXPECT_TRUE(register_wide_path_protocol());

  avformat::ffurl_protocol_next = &FakeProtocolNext;
  EXPECT_TRUE(register_wide_path_protocol());  // one entry alone is not enough: no registration
  EXPECT_EQ(gRegisterCalls, 0);

  avformat::ffurl_register_protocol = &FakeRegister;
  EXPECT_TRUE(register_wide_path_protocol());
  ASSERT_EQ(gRegisterCalls, 1);
  ASSERT_NE(gRegisteredRecord, nullptr);
  EXPECT_STREQ(static_cast<const FakeProtocol*>(gRegisteredRecord)->name, "unicode");

  EXPECT_TRUE(register_wide_path_protocol());  // already listed under its name
  EXPECT_EQ(gRegisterCalls, 1);

  avformat::ffurl_protocol_next = nullptr;
  avformat::ffurl_register_protocol = nullptr;
  EXPECT_TRUE(wide_path_protocol_registered());
}

}  // namespace
}  // namespace vantor
