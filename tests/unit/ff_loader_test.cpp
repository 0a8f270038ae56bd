// The media library loader against the real FFmpeg 5.1 libraries and a few broken stand-ins.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loader/av_api.h"
#include "loader/bindings.h"
#include "loader/ff_loader.h"
#include "platform/dynlib.h"
#include "platform/environment.h"
#include "platform/log_sink.h"
#include "support/temp_dir.h"

using namespace vantor;
using vantor::test::TempDir;

namespace {

const std::string kFixtures = VANTOR_FIXTURE_DIR;
const std::string kSystemLibs = "/usr/lib/x86_64-linux-gnu/";

// Restores the loader's process-wide configuration after a test that changes it.
class LoaderTest : public ::testing::Test {
protected:
  void TearDown() override {
    FFLoader->Unload(AllLibraries);
    for (int l = 0; l < kLibraryCount; ++l) FFLoader->SetLibraryNames(TLibrary(l), "");
    FFLoader->SetLibraryPath("");
  }
};

bool AllEntriesBound(TLibrary lib) {
  for (const auto& e : bindings::BoundEntries(lib))
    if (!e.address && !e.optional) return false;
  return true;
}

bool NoEntryBound(TLibrary lib) {
  for (const auto& e : bindings::BoundEntries(lib))
    if (e.address) return false;
  return true;
}

}  // namespace

TEST_F(LoaderTest, DefaultFileNamesFollowTheInstalledMajors) {
  struct Row {
    TLibrary lib;
    std::string name;
  };
  const std::vector<Row> rows {
      {avCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
      {avDevice, "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR)},
      {avFilter, "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR)},
      {avFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
      {avUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
      {swResample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
      {swScale, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
      {myUtil, "libc.so.6"},
      {libSoundTouch, "libSoundTouchDll.so.1"},
      {libAss, "libass.so.9"},
  };
  for (const Row& row : rows) EXPECT_EQ(FFLoader->LibraryNames(row.lib), row.name);
  FFLoader->SetLibraryNames(avFormat, "/opt/x/custom-format.so");
  EXPECT_EQ(FFLoader->LibraryNames(avFormat), "/opt/x/custom-format.so");  // used as given
}

TEST_F(LoaderTest, LoadsBindsAndUnloadsThePlayerSet) {
  ASSERT_TRUE(FFLoader->Load(PlayerLibraries)) << FFLoader->LastErrMsg();
  EXPECT_TRUE(FFLoader->Loaded(PlayerLibraries));
  EXPECT_NO_THROW(FFLoader->CheckLibAV(PlayerLibraries));
  for (int l = avCodec; l <= myUtil; ++l) EXPECT_TRUE(AllEntriesBound(TLibrary(l))) << l;
  // The three internal entries are optional: 5.1 exports none of them and the library still loads.
  EXPECT_EQ(avformat::ffurl_register_protocol, nullptr);
  EXPECT_EQ(avformat::ff_guess_image2_codec, nullptr);
  EXPECT_NE(avformat::avformat_open_input, nullptr);
  // The bound code really is the library's: a call works.
  EXPECT_EQ(avutil::avutil_version() >> 16, unsigned(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_STREQ(avcodec::avcodec_get_name(AV_CODEC_ID_H264), "h264");

  // Loading again keeps everything and succeeds.
  EXPECT_TRUE(FFLoader->Load(avCodec));
  FFLoader->Unload(PlayerLibraries);
  EXPECT_FALSE(FFLoader->Loaded(avCodec));
  EXPECT_FALSE(FFLoader->Loaded(PlayerLibraries));
  for (int l = avCodec; l <= myUtil; ++l) EXPECT_TRUE(NoEntryBound(TLibrary(l))) << l;
  EXPECT_EQ(FFLoader->Handle(avUtil), 0u);
}

TEST_F(LoaderTest, SoundTouchAndTheCRunTimeBind) {
  ASSERT_TRUE(FFLoader->Load(TLibraries {myUtil, libSoundTouch})) << FFLoader->LastErrMsg();
  EXPECT_GE(soundtouch::soundtouch_getVersionId(), 10800u);
  char buffer[16];
  EXPECT_EQ(libc::snprintf(buffer, sizeof buffer, "%d-%s", 7, "x"), 3);
  EXPECT_STREQ(buffer, "7-x");
}

TEST_F(LoaderTest, MissingLibraryFailsTheWholeSetWithTheLoadErrorText) {
  ASSERT_TRUE(FFLoader->Load(avCodec));  // already loaded before the set: still released by the failure
  FFLoader->SetLibraryNames(avFilter, "/nonexistent-folder/libavfilter-missing.so.8");
  EXPECT_FALSE(FFLoader->Load(PlayerLibraries));
  EXPECT_EQ(FFLoader->LastErrMsg().rfind("Load library /nonexistent-folder/libavfilter-missing.so.8 error(#2): ", 0), 0u)
      << FFLoader->LastErrMsg();
  EXPECT_FALSE(FFLoader->Loaded(avCodec));
  EXPECT_FALSE(FFLoader->Loaded(avDevice));
  EXPECT_FALSE(FFLoader->Loaded(avFormat));
  EXPECT_TRUE(NoEntryBound(avCodec));

  // A later success does not clear the last error.
  FFLoader->SetLibraryNames(avFilter, "");
  ASSERT_TRUE(FFLoader->Load(avUtil));
  EXPECT_NE(FFLoader->LastErrMsg().find("libavfilter-missing.so.8"), std::string::npos);
}

namespace {

// A 64-bit ELF header whose section table claims a string table far larger than the file: the
// search for the library's neighbours must not trust the sizes it reads.
std::string ElfWithOversizedStringTable() {
  Elf64_Ehdr eh {};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_shoff = sizeof(Elf64_Ehdr);
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 2;
  Elf64_Shdr sections[2] {};
  sections[0].sh_type = SHT_DYNAMIC;
  sections[0].sh_link = 1;
  sections[0].sh_offset = sizeof eh + sizeof sections;
  sections[0].sh_size = sizeof(Elf64_Dyn);
  sections[1].sh_type = SHT_STRTAB;
  sections[1].sh_offset = sections[0].sh_offset + sizeof(Elf64_Dyn);
  sections[1].sh_size = 0x7ffffffffffffff0ull;
  std::string bytes(reinterpret_cast<const char*>(&eh), sizeof eh);
  bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
  bytes.append(2 * sizeof(Elf64_Dyn), '\0');
  return bytes;
}

}  // namespace

TEST_F(LoaderTest, FileThatIsNoLibraryIsReportedAsInvalid) {
  const std::vector<std::pair<const char*, std::string>> files {
      {"text", "this is text, not a shared object\n"},
      {"ELF with an oversized string table", ElfWithOversizedStringTable()},
  };
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    TempDir dir;
    vantor::test::WriteFile(dir.file("libswscale.so.6"), content);
    EXPECT_TRUE(ElfNeededLibraries(dir.file("libswscale.so.6")).empty());
    FFLoader->SetLibraryPath(dir.path());
    EXPECT_FALSE(FFLoader->Load(swScale));
    const std::string expected =
        "Load library " + dir.path() + "/libswscale.so.6 error(#" + std::to_string(ENOEXEC) + "): ";
    EXPECT_EQ(FFLoader->LastErrMsg().rfind(expected, 0), 0u) << FFLoader->LastErrMsg();
    // No trailing period or line break survives from the system text.
    EXPECT_NE(FFLoader->LastErrMsg().back(), '.');
  }
}

TEST_F(LoaderTest, AbsentFromTheFolderFallsBackToTheSystemSearch) {
  TempDir dir;  // empty: every library comes from the normal search
  FFLoader->SetLibraryPath(dir.path());
  ASSERT_TRUE(FFLoader->Load(swScale)) << FFLoader->LastErrMsg();
  EXPECT_TRUE(FFLoader->Loaded(swScale));
}

TEST_F(LoaderTest, MissingRequiredEntryNamesTheEntryAndReleasesTheLibrary) {
  const std::string fake = kFixtures + "/libfake_empty.so";
  FFLoader->SetLibraryNames(swScale, fake);
  EXPECT_FALSE(FFLoader->Load(swScale));
  const std::string first = bindings::BoundEntries(swScale).front().name;
  EXPECT_EQ(FFLoader->LastErrMsg().rfind("Load function " + first + "@" + fake + " error: ", 0), 0u)
      << FFLoader->LastErrMsg();
  EXPECT_NE(FFLoader->LastErrMsg().find("undefined symbol"), std::string::npos);
  EXPECT_EQ(FFLoader->Handle(swScale), 0u);
  EXPECT_TRUE(NoEntryBound(swScale));
}

TEST_F(LoaderTest, CheckLibAVNamesTheFirstMissingLibrary) {
  ASSERT_TRUE(FFLoader->Load(TLibraries {avCodec, avFormat, avUtil, swResample, myUtil}));
  try {
    FFLoader->CheckLibAV(DecoderLibraries);
    FAIL() << "CheckLibAV did not raise";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Library swscale not loaded.");
  }
  ASSERT_TRUE(FFLoader->Load(swScale));
  EXPECT_NO_THROW(FFLoader->CheckLibAV(DecoderLibraries));
}

// Sets are loaded and unloaded in the enumeration's order, also when a failure releases a set. Two
// stand-ins that note when the dynamic linker maps and releases them show the order; the set is given
// in the opposite order to show that the enumeration, not the caller's list, decides.
TEST_F(LoaderTest, SetsLoadAndUnloadInEnumerationOrder) {
  TempDir dir;
  const std::string log = dir.file("order.log");
  SetEnv("VANTOR_FAKE_ORDER_LOG", log);
  // The sanitizer builds keep every library mapped after its last release (for their reports), so a
  // release cannot be seen there: a probe through the same platform calls finds out.
  if (TLibHandle probe = DynLibLoad(kFixtures + "/libfake_order_swr.so")) DynLibFree(probe);
  const bool releaseSeen = vantor::test::ReadFile(log) == "load swresample\nunload swresample\n";
  std::filesystem::remove(log);
  if (!releaseSeen) {
    RemoveEnv("VANTOR_FAKE_ORDER_LOG");
    GTEST_SKIP() << "this build's dynamic linker keeps released libraries mapped";
  }
  FFLoader->SetLibraryNames(swResample, kFixtures + "/libfake_order_swr.so");
  FFLoader->SetLibraryNames(swScale, kFixtures + "/libfake_order_sws.so");
  const std::string inOrder = "load swresample\nload swscale\nunload swresample\nunload swscale\n";

  ASSERT_TRUE(FFLoader->Load(TLibraries {swScale, swResample})) << FFLoader->LastErrMsg();
  FFLoader->Unload(TLibraries {swScale, swResample});
  EXPECT_EQ(vantor::test::ReadFile(log), inOrder);

  // A set whose last member fails releases the members it had loaded, in the same order.
  std::filesystem::remove(log);
  FFLoader->SetLibraryNames(libSoundTouch, kFixtures + "/libfake_empty.so");
  EXPECT_FALSE(FFLoader->Load(TLibraries {libSoundTouch, swScale, swResample}));
  EXPECT_FALSE(FFLoader->Loaded(swResample));
  EXPECT_FALSE(FFLoader->Loaded(swScale));
  EXPECT_EQ(vantor::test::ReadFile(log), inOrder);
  RemoveEnv("VANTOR_FAKE_ORDER_LOG");
}

TEST_F(LoaderTest, SetLibraryNameUnloadsFirst) {
  ASSERT_TRUE(FFLoader->Load(swScale));
  FFLoader->SetLibraryNames(swScale, "libswscale.so.6");
  EXPECT_FALSE(FFLoader->Loaded(swScale));
  EXPECT_TRUE(FFLoader->Load(swScale));
}

TEST_F(LoaderTest, PostLoadStepRunsOnEverySuccessfulLoad) {
  int runs = 0;
  TFFLoader::SetAfterLoad(swResample, [&] { ++runs; });
  ASSERT_TRUE(FFLoader->Load(swResample));
  ASSERT_TRUE(FFLoader->Load(swResample));  // already loaded: the step runs again
  EXPECT_EQ(runs, 2);
  FFLoader->SetLibraryNames(swResample, kFixtures + "/libfake_empty.so");
  EXPECT_FALSE(FFLoader->Load(swResample));
  EXPECT_EQ(runs, 2);
  TFFLoader::SetAfterLoad(swResample, nullptr);
}

// The folder-first rule can only be seen in a process that has not loaded the system copies yet
// (the dynamic linker shares one object per file), so a fresh vantor-libs process loads a folder of
// links to the system libraries and reports where each library's entries resolve.
TEST(LoaderFolderTest, LibrariesAndTheirDependenciesComeFromTheLibraryFolder) {
  TempDir dir;
  for (const char* name : {"libavcodec.so.59", "libavdevice.so.59", "libavfilter.so.8", "libavformat.so.59",
                           "libavutil.so.57", "libswresample.so.4", "libswscale.so.6", "libpostproc.so.56",
                           "libSoundTouchDll.so.1", "libass.so.9", "libSDL-1.2.so.0"}) {
    ASSERT_EQ(::symlink((kSystemLibs + name).c_str(), dir.file(name).c_str()), 0) << name;
  }
  std::string out;
  const int status = vantor::test::RunProgram(VANTOR_BINARY_DIR "/tools/vantor-libs", {dir.path()}, out);
  EXPECT_EQ(status, 0) << out;
  // SDL comes through the player's own loader, by the same rule.
  for (const char* name : {"libavcodec.so.59", "libavformat.so.59", "libavutil.so.57", "libswscale.so.6",
                           "libSoundTouchDll.so.1", "libass.so.9", "libSDL-1.2.so.0"}) {
    EXPECT_NE(out.find("(" + dir.path() + "/" + name + ")"), std::string::npos) << name << "\n" << out;
  }
  // The C run-time is a system library and never comes from the folder.
  EXPECT_NE(out.find("libc.so.6"), std::string::npos);
  EXPECT_EQ(out.find(dir.path() + "/libc.so.6"), std::string::npos);
}

TEST_F(LoaderTest, FolderIsPutInFrontOfTheSearchPathOnce) {
  TempDir dir;
  ASSERT_EQ(::symlink((kSystemLibs + "libswscale.so.6").c_str(), dir.file("libswscale.so.6").c_str()), 0);
  const auto saved = GetEnv("LD_LIBRARY_PATH");
  SetEnv("LD_LIBRARY_PATH", "/some/where");
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);

  FFLoader->SetLibraryPath(dir.path());  // without a trailing delimiter
  ASSERT_TRUE(FFLoader->Load(swScale)) << FFLoader->LastErrMsg();
  EXPECT_EQ(GetEnv("LD_LIBRARY_PATH").value_or(""), dir.path() + "/:/some/where");
  FFLoader->Unload(swScale);
  ASSERT_TRUE(FFLoader->Load(swScale));
  EXPECT_EQ(GetEnv("LD_LIBRARY_PATH").value_or(""), dir.path() + "/:/some/where");

  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  if (saved) SetEnv("LD_LIBRARY_PATH", *saved); else RemoveEnv("LD_LIBRARY_PATH");
}

TEST(EntryRoutinesTest, Log2FloorTable) {
  const std::vector<std::pair<unsigned, int>> cases {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {255, 7}, {256, 8}, {65535, 15}, {65536, 16}, {1073741824u, 30},
      {2147483647u, 30}, {2147483648u, 31}, {4294967295u, 31}};
  for (auto [v, expected] : cases) EXPECT_EQ(log2_floor(v), expected) << v;
}

TEST(EntryRoutinesTest, IntListLengthAndBinaryListOption) {
  ASSERT_TRUE(FFLoader->Load(TLibraries {avUtil, avFilter})) << FFLoader->LastErrMsg();
  const int rates[] = {44100, 48000, 8000, -1};
  EXPECT_EQ(int_list_length(rates, sizeof(int), static_cast<uint64_t>(-1)), 3u);
  const int64_t none[] = {-1};
  EXPECT_EQ(int_list_length(none, sizeof(int64_t), static_cast<uint64_t>(-1)), 0u);

  // A real binary list option: the audio sink's accepted sample rates.
  AVFilterGraph* graph = avfilter::avfilter_graph_alloc();
  AVFilterContext* sink = nullptr;
  ASSERT_GE(avfilter::avfilter_graph_create_filter(&sink, avfilter::avfilter_get_by_name("abuffersink"), "out",
                                                   nullptr, nullptr, graph), 0);
  EXPECT_EQ(set_int_list_option(sink, "sample_rates", rates, sizeof(int), static_cast<uint64_t>(-1),
                                AV_OPT_SEARCH_CHILDREN), 0);
  EXPECT_LT(set_int_list_option(sink, "no_such_option", rates, sizeof(int), static_cast<uint64_t>(-1),
                                AV_OPT_SEARCH_CHILDREN), 0);
  avfilter::avfilter_graph_free(&graph);
  FFLoader->Unload(TLibraries {avUtil, avFilter});
}

namespace {
std::vector<std::pair<TLogLevel, std::string>> gLockLog;
void CaptureLockLog(const void*, TLogLevel level, const std::string& message) { gLockLog.emplace_back(level, message); }
}  // namespace

TEST(LockManagerTest, OperationsAndTheirFailures) {
  SetLogSink(CaptureLockLog);
  gLockLog.clear();
  const int before = LockRegistryCount();
  void* handle = nullptr;
  ASSERT_EQ(LockManagerCallback(&handle, 0), 0);
  ASSERT_NE(handle, nullptr);
  const std::string id = std::to_string(reinterpret_cast<int64_t>(handle));
  EXPECT_EQ(gLockLog.back(), std::make_pair(llDebug, "[lock manager] mutex [" + id + "] created."));
  EXPECT_EQ(LockManagerCallback(&handle, 0), -1);
  EXPECT_EQ(gLockLog.back(), std::make_pair(llError, "[lock manager] error, mutex [" + id + "] already exist."));
  EXPECT_EQ(LockManagerCallback(&handle, 1), 0);
  EXPECT_EQ(gLockLog.back().second, "[lock manager] mutex [" + id + "] obtained.");
  EXPECT_EQ(LockManagerCallback(&handle, 2), 0);
  EXPECT_EQ(gLockLog.back().second, "[lock manager] mutex [" + id + "] release.");
  // Releasing a lock the caller does not hold fails and leaves the lock usable: not held at all, and
  // held by another thread.
  const std::string notReleased = "[lock manager] error, could not release mutex [" + id + "]: ";
  EXPECT_EQ(LockManagerCallback(&handle, 2), -1);
  EXPECT_EQ(gLockLog.back().first, llError);
  EXPECT_EQ(gLockLog.back().second.rfind(notReleased, 0), 0u) << gLockLog.back().second;
  ASSERT_EQ(LockManagerCallback(&handle, 1), 0);
  int otherRelease = 0;
  std::thread([&] { otherRelease = LockManagerCallback(&handle, 2); }).join();
  EXPECT_EQ(otherRelease, -1);
  EXPECT_EQ(gLockLog.back().second.rfind(notReleased, 0), 0u) << gLockLog.back().second;
  EXPECT_EQ(LockManagerCallback(&handle, 2), 0);  // the owner still holds it
  EXPECT_EQ(LockManagerCallback(&handle, 7), -1);
  EXPECT_EQ(gLockLog.back(), std::make_pair(llError, std::string("[lock manager] error, invalid mutex operation 7.")));
  EXPECT_EQ(LockRegistryCount(), before + 1);
  EXPECT_EQ(LockManagerCallback(&handle, 3), 0);
  EXPECT_EQ(gLockLog.back().second, "[lock manager] mutex [" + id + "] destroyed.");
  EXPECT_EQ(LockRegistryCount(), before);

  // Obtaining through a handle that was never created registers an empty entry and fails.
  void* fresh = nullptr;
  EXPECT_EQ(LockManagerCallback(&fresh, 1), -1);
  EXPECT_EQ(gLockLog.back(), std::make_pair(llError, std::string("[lock manager] error, mutex not available.")));
  EXPECT_EQ(LockRegistryCount(), before + 1);
  EXPECT_EQ(LockManagerCallback(&fresh, 3), -1);  // destroy always removes the entry
  EXPECT_EQ(LockRegistryCount(), before);
  SetLogSink(nullptr);
}
