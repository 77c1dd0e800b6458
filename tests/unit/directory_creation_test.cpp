// ensure_directory with its cache of the directories known to exist, and
// create_directory_chain: which directories are made, in which order, and
// which requests cost no system call.
#include "paths/directory_creation.h"

#include "paths/paths_testing.h"

#include "tests/support/launcher_fixture.h"

#include <string>
#include <vector>

namespace {

class DirectoryCreationTest : public LauncherTest {
protected:
    // Paths of the CreateDirectoryW calls from the index on.
    static std::vector<std::wstring> directory_calls(std::size_t from = 0) {
        std::vector<std::wstring> out;
        auto all = fake::calls_named("CreateDirectoryW");
        // Named by their plain paths; an absolute one is made by its \\?\ form.
        for (std::size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].text.substr(all[i].text.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0));
        return out;
    }
    // The entries in order; "" for the profile folder's entry while it holds nothing.
    static std::vector<std::wstring> cache() {
        std::vector<std::wstring> out;
        for (int i = 0; i < known_directory_count_for_testing(); ++i)
            out.push_back(known_directory_for_testing(i) != nullptr ? known_directory_for_testing(i) : L"");
        return out;
    }
};

TEST_F(DirectoryCreationTest, CacheAnswersInTheOrderOfItsRules) {
    fake::add_file(L"C:\\Apps\\notes.txt", "x");
    const struct {
        const char* what;
        std::wstring path;
        bool result;
        std::size_t system_calls;   // CreateDirectoryW calls this request makes
        int cached;                 // entries afterwards, the profile folder's included
    } rows[] = {
        {"first call: the profile folder's exact text, found", L"C:\\Users\\user", true, 1, 2},
        {"a bare drive", L"C:", true, 0, 2},
        {"a bare drive the system does not have", L"Q:", true, 0, 2},
        {"an existing directory not yet cached", L"C:\\Apps", true, 1, 3},
        {"the same path again", L"C:\\Apps", true, 0, 3},
        {"the same directory in other letter case", L"c:\\apps", true, 1, 4},
        {"the profile folder with a trailing backslash", L"C:\\Users\\user\\", true, 1, 5},
        {"a file where a directory is wanted", L"C:\\Apps\\notes.txt", true, 1, 6},
        {"a directory whose parent is missing", L"C:\\missing\\dir", false, 1, 6},
        {"the same again: not cached, asked again", L"C:\\missing\\dir", false, 1, 6},
        {"a new directory", L"C:\\new", true, 1, 7},
        {"the new directory again", L"C:\\new", true, 0, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t before = fake::count_calls("CreateDirectoryW");
        EXPECT_EQ(ensure_directory(row.path.c_str()), row.result);
        EXPECT_EQ(fake::count_calls("CreateDirectoryW") - before, row.system_calls);
        EXPECT_EQ(known_directory_count_for_testing(), row.cached);
    }
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 1u) << "expanded once, at the first refusal";
    // The profile folder was cached as found, so its own entry stays empty.
    std::vector<std::wstring> want = {L"", L"C:\\Users\\user", L"C:\\Apps", L"c:\\apps", L"C:\\Users\\user\\",
                                      L"C:\\Apps\\notes.txt", L"C:\\new"};
    EXPECT_EQ(cache(), want) << "entries keep the text as passed in";
    EXPECT_TRUE(fake::is_directory(L"C:\\new"));
    EXPECT_FALSE(fake::is_directory(L"C:\\missing"));
}

// The profile folder's text needs the shell; it is asked for only when the
// system refuses a path that lies below no directory this run made.
TEST_F(DirectoryCreationTest, ProfileFolderIsExpandedOnlyWhenARefusalOutsideWhatTheRunMadeAsksForIt) {
    // The target's parent exists on the simulated disk, so the target is made at the first request
    // and later refusals below it count as refusals below a made directory.
    const std::wstring target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_1_2";
    EXPECT_TRUE(ensure_directory(target.c_str()));
    EXPECT_FALSE(ensure_directory((target + L"\\a\\b").c_str())) << "its parent is missing";
    create_directory_chain((target + L"\\a\\b\\f.dll").c_str());
    EXPECT_TRUE(fake::is_directory(target + L"\\a\\b"));
    EXPECT_TRUE(ensure_directory(L"C:\\Apps"));
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 0u) << "made, found, or refused below a made directory";

    // These paths are refused and lie below nothing the run made, so the first one fetches the
    // profile folder to compare with. They differ from it and still fail.
    EXPECT_FALSE(ensure_directory(L"C:\\elsewhere\\x"));
    EXPECT_FALSE(ensure_directory(L"C:\\elsewhere\\y"));
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 1u) << "asked at the first refusal, then kept";
    EXPECT_EQ(cache().at(0), L"C:\\Users\\user");
}

TEST_F(DirectoryCreationTest, ProfileFolderThatTheSystemRefusesIsTakenToExist) {
    // The last argument makes every call from the first on fail; without it only the call with
    // that number does.
    fake::fail_call("CreateDirectoryW", 1, platform::ERROR_ACCESS_DENIED, true);
    // The system refuses the path, but its text equals the profile folder's, so it counts as
    // existing. That refusal also fills the first entry, which answers the second request without
    // a call.
    EXPECT_TRUE(ensure_directory(L"C:\\Users\\user"));
    EXPECT_TRUE(ensure_directory(L"C:\\Users\\user")) << "from the cache";
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 1u);
    EXPECT_EQ(cache(), std::vector<std::wstring>{L"C:\\Users\\user"});
    EXPECT_FALSE(ensure_directory(L"C:\\Users\\user\\Documents")) << "only the folder itself";
}

TEST_F(DirectoryCreationTest, ProfileFolderIsSeededWithoutItsTrailingBackslash) {
    // The setting ends in a backslash and the requests do not. They match only because the
    // backslash is cut before the text is compared and stored.
    fake::settings().profile_folder = L"D:\\Profiles\\u\\";
    EXPECT_TRUE(ensure_directory(L"D:\\Profiles\\u")) << "not on the simulated disk, but the profile folder";
    EXPECT_TRUE(ensure_directory(L"D:\\Profiles\\u"));
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 1u);
    EXPECT_EQ(cache(), std::vector<std::wstring>{L"D:\\Profiles\\u"});
}

TEST_F(DirectoryCreationTest, OtherCreationFailuresAreNotCached) {
    fake::fail_call("CreateDirectoryW", 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ensure_directory(L"C:\\Apps\\locked"));
    EXPECT_EQ(known_directory_count_for_testing(), 1);
    EXPECT_FALSE(fake::is_directory(L"C:\\Apps\\locked"));
    EXPECT_TRUE(ensure_directory(L"C:\\Apps\\locked"));
    EXPECT_EQ(known_directory_count_for_testing(), 2);
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 2u);
}

TEST_F(DirectoryCreationTest, AFullCacheStillCreatesButRemembersNothingMore) {
    for (int i = 1; i < known_directory_limit; ++i) {
        std::wstring path = L"C:\\d" + std::to_wstring(i);
        ASSERT_TRUE(ensure_directory(path.c_str()));
    }
    ASSERT_EQ(known_directory_count_for_testing(), known_directory_limit);
    std::size_t before = fake::count_calls("CreateDirectoryW");

    EXPECT_TRUE(ensure_directory(L"C:\\extra"));
    EXPECT_TRUE(fake::is_directory(L"C:\\extra"));
    EXPECT_EQ(known_directory_count_for_testing(), known_directory_limit);
    EXPECT_TRUE(ensure_directory(L"C:\\extra")) << "found by the system this time";
    EXPECT_EQ(fake::count_calls("CreateDirectoryW") - before, 2u);

    EXPECT_TRUE(ensure_directory(L"C:\\d1023")) << "the last entry is still looked up";
    EXPECT_EQ(fake::count_calls("CreateDirectoryW") - before, 2u);
}

TEST_F(DirectoryCreationTest, ProfileFolderThatCannotBeExpandedEndsTheProcessWhenItIsAskedFor) {
    fake::settings().profile_folder = L"";
    EXPECT_TRUE(ensure_directory(L"C:\\Apps\\x")) << "made without asking for it";
    EXPECT_EQ(fake::standard_error(), "");
    // The missing parent makes the system refuse, and only then is the profile folder needed. Its
    // expansion fails and aborts the process, so CreateDirectoryW has been called once for each of
    // the two requests.
    fake::ProcessEnded ended = fake::run_to_end([] { ensure_directory(L"C:\\missing\\x"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::standard_error(), "Error, couldn't runtime expand spec '{HOME}'.\n");
    EXPECT_EQ(fake::standard_output(), "");
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 2u);
    EXPECT_EQ(fake::count_calls("exit"), 0u) << "no exit status 2";
}

TEST_F(DirectoryCreationTest, ChainCreatesTheMissingAncestorsFromTheTopDown) {
    create_directory_chain(L"C:\\a\\b\\c\\f");
    // Upwards, c and b are refused for want of a parent and a succeeds; downwards, b and c are
    // then made. The last component f is cut off first, as the name of a file.
    std::vector<std::wstring> want = {L"C:\\a\\b\\c", L"C:\\a\\b", L"C:\\a", L"C:\\a\\b", L"C:\\a\\b\\c"};
    EXPECT_EQ(directory_calls(), want);
    EXPECT_TRUE(fake::is_directory(L"C:\\a\\b\\c"));
    EXPECT_FALSE(fake::is_directory(L"C:\\a\\b\\c\\f")) << "the path itself is not created";
    EXPECT_EQ(fake::list_tree(L"C:\\a"), (std::vector<std::wstring>{L"C:\\a\\b", L"C:\\a\\b\\c"}));
}

TEST_F(DirectoryCreationTest, ChainStopsAtTheFirstAncestorTakenToExist) {
    const struct {
        const char* what;
        std::vector<std::wstring> before;   // ensured first
        std::wstring path;
        std::vector<std::wstring> calls;    // CreateDirectoryW during the chain
    } rows[] = {
        {"the parent exists", {}, L"C:\\Apps\\f", {L"C:\\Apps"}},
        {"the parent is cached", {L"C:\\Apps"}, L"C:\\Apps\\f", {}},
        {"a cached ancestor", {L"C:\\Apps"}, L"C:\\Apps\\x\\y\\f", {L"C:\\Apps\\x\\y", L"C:\\Apps\\x", L"C:\\Apps\\x\\y"}},
        {"up to the drive", {}, L"C:\\q\\f", {L"C:\\q"}},
        {"a path whose only backslash is first", {}, L"\\abc", {}},
        {"a path without a backslash", {}, L"abc", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both resets are needed for independent rows: one renews the simulated system, the other
        // the launcher's own state, so that a row starts with only the directories its before list
        // ensures.
        fake::reset();
        reset_launcher_state();
        for (const std::wstring& p : row.before) ensure_directory(p.c_str());
        // Taken after the preparing calls, so that only the chain's own calls are compared.
        std::size_t from = fake::count_calls("CreateDirectoryW");
        create_directory_chain(row.path.c_str());
        EXPECT_EQ(directory_calls(from), row.calls);
    }
}

TEST_F(DirectoryCreationTest, ChainTakesTheCachedProfileFolderToExist) {
    // The profile folder is not on this simulated disk, but the cache names it.
    fake::settings().profile_folder = L"C:\\Profiles\\u";
    create_directory_chain(L"C:\\Profiles\\u\\new\\f");
    // The refusal of new puts the profile folder into the cache, so the next level up is answered
    // there and no call for it appears. On the way down new is asked for again and refused again,
    // as its parent is not on the disk.
    std::vector<std::wstring> want = {L"C:\\Profiles\\u\\new", L"C:\\Profiles\\u\\new"};
    EXPECT_EQ(directory_calls(), want);
}

TEST_F(DirectoryCreationTest, ChainWithoutABackslashAfterTheFirstMakesNoEnsureCall) {
    // With an empty cache, any ensure_directory call would expand the profile folder.
    for (const wchar_t* path : {L"\\abc", L"abc", L"", L"\\"}) {
        SCOPED_TRACE(narrow(path));
        create_directory_chain(path);
        EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 0u);
        EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 0u);
        EXPECT_EQ(known_directory_count_for_testing(), 0);
    }
}

TEST_F(DirectoryCreationTest, ChainThatReachesItsTopTriesTheTopOnceMore) {
    // A relative path: the top level "x" has no backslash left to cut. Its
    // first creation fails; as the chain unwinds it is tried again.
    fake::fail_call("CreateDirectoryW", 2, platform::ERROR_ACCESS_DENIED);
    create_directory_chain(L"x\\y\\f");
    std::vector<std::wstring> want = {L"x\\y", L"x", L"x", L"x\\y"};
    EXPECT_EQ(directory_calls(), want);
    // The relative path ends up below C:\Apps, the current directory of the simulated process.
    EXPECT_TRUE(fake::is_directory(L"C:\\Apps\\x\\y"));
}

TEST_F(DirectoryCreationTest, ChainThatCannotCreateAnythingGoesOnAndReportsNothing) {
    fake::fail_call("CreateDirectoryW", 1, platform::ERROR_ACCESS_DENIED, true);
    create_directory_chain(L"C:\\a\\b\\f");
    std::vector<std::wstring> want = {L"C:\\a\\b", L"C:\\a", L"C:\\a", L"C:\\a\\b"};
    EXPECT_EQ(directory_calls(), want) << "C: ends the walk upwards, then each level is tried once more";
    EXPECT_EQ(known_directory_count_for_testing(), 1);
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

// 500 levels pass MAX_PATH by far: a default Windows machine makes them only
// through the \\?\ form.
TEST_F(DirectoryCreationTest, DeepChainIsCreatedLevelByLevel) {
    constexpr int depth = 500;
    std::vector<std::wstring> levels;   // levels[i] has i + 1 components below C:
    std::wstring path = L"C:";
    for (int i = 0; i < depth; ++i) {
        path += L"\\" + std::to_wstring(i % 10);
        levels.push_back(path);
    }
    create_directory_chain((path + L"\\file.dll").c_str());

    std::vector<std::wstring> want;
    for (int i = depth - 1; i >= 1; --i) want.push_back(levels[static_cast<std::size_t>(i)]);   // up, failing
    for (int i = 0; i < depth; ++i) want.push_back(levels[static_cast<std::size_t>(i)]);        // down, creating
    std::vector<std::wstring> got = directory_calls();
    for (const fake::Call& c : fake::calls_named("CreateDirectoryW"))
        ASSERT_EQ(c.text.rfind(L"\\\\?\\C:\\", 0), 0u) << narrow(c.text);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(fake::is_directory(path));
    EXPECT_EQ(known_directory_count_for_testing(), 1 + depth);
}

TEST_F(DirectoryCreationTest, ChainOfAPathTooLongOrMissingIsAFatalStop) {
    std::wstring longest = L"C:\\" + std::wstring(4092, L'x');   // 4095 characters: fits
    ASSERT_EQ(longest.size(), 4095u);
    // A status of -1 means that the call returned and the process did not end.
    EXPECT_EQ(fake::run_to_end([&] { create_directory_chain(longest.c_str()); }).status, -1);

    // With its terminating null the longest path takes 4096 characters; one more no longer fits,
    // and the chain aborts instead of working on a shortened path.
    std::wstring too_long = longest + L"x";
    EXPECT_EQ(fake::run_to_end([&] { create_directory_chain(too_long.c_str()); }).kind, fake::ProcessEnded::aborted);
    // A null path ends the process, unlike an empty one, which returns without doing anything.
    EXPECT_EQ(fake::run_to_end([] { create_directory_chain(nullptr); }).kind, fake::ProcessEnded::aborted);
}

}  // namespace
