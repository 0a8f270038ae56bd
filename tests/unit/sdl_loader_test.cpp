// The per-player SDL loader and the process-wide registry of loaded SDL files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "loader/sdl_loader.h"
#include "support/temp_dir.h"

using namespace vantor;

namespace {

const std::string kSDL = "libSDL-1.2.so.0";

bool Registered(const std::string& name) {
  auto files = LoadedSDLFiles();
  return std::find(files.begin(), files.end(), name) != files.end();
}

}  // namespace

TEST(SDLLoaderTest, LoadsBindsAndReportsTheVersion) {
  TSDLLoader loader;
  ASSERT_TRUE(loader.Load("", kSDL)) << loader.LastErrMsg();
  EXPECT_TRUE(loader.Loaded());
  EXPECT_EQ(loader.SDLVersion().major, 1);
  EXPECT_EQ(loader.SDLVersion().minor, 2);
  EXPECT_GE(loader.SDLVersion().patch, 15);
  EXPECT_TRUE(Registered(kSDL));
  // The mutex calls are bound to SDL 1.2's exported mutexP/mutexV and really work.
  SDL_mutex* m = loader.SDL_CreateMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(loader.SDL_LockMutex(m), 0);
  EXPECT_EQ(loader.SDL_UnlockMutex(m), 0);
  loader.SDL_DestroyMutex(m);

  // The same full name again: nothing happens, still loaded.
  const TLibHandle handle = loader.Handle();
  EXPECT_TRUE(loader.Load("", kSDL));
  EXPECT_EQ(loader.Handle(), handle);

  loader.Unload();
  EXPECT_FALSE(loader.Loaded());
  EXPECT_EQ(loader.SDLVersion().major, 0);
  EXPECT_EQ(loader.SDLVersion().minor, 0);
  EXPECT_EQ(loader.SDLVersion().patch, 0);
  EXPECT_EQ(loader.SDL_Init, nullptr);
  EXPECT_EQ(loader.SDL_LockMutex, nullptr);
  EXPECT_FALSE(Registered(kSDL));
}

TEST(SDLLoaderTest, SecondLoaderIsRefusedTheSameFileInAnyLetterCase) {
  vantor::test::TempDir dir;
  ASSERT_EQ(::symlink(("/usr/lib/x86_64-linux-gnu/" + kSDL).c_str(), dir.file(kSDL).c_str()), 0);
  TSDLLoader first, second;
  ASSERT_TRUE(first.Load(dir.path(), kSDL)) << first.LastErrMsg();
  const std::string full = dir.path() + "/" + kSDL;
  EXPECT_EQ(first.LibFile(), full);

  std::string upper = dir.path() + "/LIBSDL-1.2.SO.0";
  EXPECT_FALSE(second.Load(dir.path() + "/", "LIBSDL-1.2.SO.0"));
  EXPECT_EQ(second.LastErrMsg(), upper + " alreay loaded in another instance.");
  EXPECT_FALSE(second.Loaded());
  EXPECT_TRUE(first.Loaded());  // the holder keeps what it has

  // The same file under another full name (the normal search) is a different file to the registry.
  EXPECT_TRUE(second.Load("", kSDL)) << second.LastErrMsg();
  EXPECT_TRUE(Registered(full));
  EXPECT_TRUE(Registered(kSDL));
}

TEST(SDLLoaderTest, BlankFolderCountsAsNone) {
  TSDLLoader loader;
  ASSERT_TRUE(loader.Load("   \t", kSDL)) << loader.LastErrMsg();
  EXPECT_EQ(loader.LibFile(), kSDL);
}

TEST(SDLLoaderTest, LoadingAnotherFileReleasesTheHeldOneFirst) {
  vantor::test::TempDir dir;
  ASSERT_EQ(::symlink(("/usr/lib/x86_64-linux-gnu/" + kSDL).c_str(), dir.file(kSDL).c_str()), 0);
  TSDLLoader loader;
  ASSERT_TRUE(loader.Load("", kSDL));
  // A failing load of another file still releases the held one.
  EXPECT_FALSE(loader.Load(dir.path(), "libSDL-missing.so"));
  EXPECT_EQ(loader.LastErrMsg().rfind("Load library " + dir.path() + "/libSDL-missing.so error(#2): ", 0), 0u)
      << loader.LastErrMsg();
  EXPECT_FALSE(loader.Loaded());
  EXPECT_FALSE(Registered(kSDL));
  ASSERT_TRUE(loader.Load(dir.path(), kSDL));
  EXPECT_TRUE(Registered(dir.path() + "/" + kSDL));
}

TEST(SDLLoaderTest, MissingEntryFailsWithTheExportedNameAndHoldsNothing) {
  TSDLLoader loader;
  EXPECT_FALSE(loader.Load(VANTOR_FIXTURE_DIR, "libfake_sdl_no_mutexv.so"));
  EXPECT_EQ(loader.LastErrMsg().rfind("Load function SDL_mutexV@libfake_sdl_no_mutexv.so error: ", 0), 0u)
      << loader.LastErrMsg();
  EXPECT_FALSE(loader.Loaded());
  EXPECT_EQ(loader.Handle(), 0u);
  EXPECT_EQ(loader.SDL_Init, nullptr);  // nothing bound before the failure survives
  EXPECT_FALSE(Registered(std::string(VANTOR_FIXTURE_DIR) + "/libfake_sdl_no_mutexv.so"));
}
