/*
 * Checks the rules for finding, reading and changing a game folder. A requested path is first held
 * against an optional sandbox and then resolved to a canonical folder that has the game's layout;
 * writes and removals are confined to that folder after links are followed. The process checks
 * read a made-up process tree in place of the system's, so each state can be staged. Tests build
 * their files under a temporary root, and those about refused writes and removals also check that
 * files outside the game are left as they were.
 */
#include "core/game_folder/game_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const char kOutsideSandbox[] = "Песочница не открывает рабочую папку игры";
const char kNoLayout[] = "В папке нет cstrike.exe и cstrike/config.cfg";
const char kOutsideGame[] = "Запись за пределы папки игры запрещена";

// The checks below compare canonical paths, so the test's own root must be canonical too.
struct GameTree {
  // Must stay above `root`: members are initialized in declaration order, and `root` is computed
  // from this folder's path.
  TempFolder temp;
  fs::path root = fs::canonical(temp.path());
};

// The value when `error` is empty, else exactly that sentence.
template <class T>
void expect_result(const Result<T>& result, const T& value, const std::string& error) {
  // The ASSERT macros return from this helper only, so a failed row does not end the caller's loop
  // and the remaining rows still run.
  if (error.empty()) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, value);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, error);
  }
}

}  // namespace

TEST(ResolveGameFolder, GivesTheCanonicalFolderOfAGame) {
  GameTree tree;
  const fs::path game = make_game_folder(tree.root / "Games" / "CS16", "name player\n");
  write_file(tree.root / "Games" / "NoConfig" / "cstrike.exe", "MZ");
  // Makes a folder named cstrike.exe next to a valid config.cfg, so that the kind of the entry is
  // the only thing wrong.
  fs::create_directories(tree.root / "Games" / "ExeFolder" / "cstrike.exe");
  write_file(tree.root / "Games" / "ExeFolder" / "cstrike" / "config.cfg", "");
  // Both names differ in case from the expected layout. The folder is still accepted, and its path
  // comes back as spelled on disk.
  write_file(tree.root / "Games" / "Cased" / "CStrike.EXE", "MZ");
  write_file(tree.root / "Games" / "Cased" / "Cstrike" / "Config.CFG", "");
  write_file(tree.root / "Games" / "Linked" / "cstrike.exe", "MZ");
  fs::create_directories(tree.root / "Games" / "Linked" / "cstrike");
  // A link is good enough for config.cfg when a folder is being recognized; writing through such a
  // link is a separate matter and is refused by write_game_file.
  fs::create_symlink(game / "cstrike" / "config.cfg",
                     tree.root / "Games" / "Linked" / "cstrike" / "config.cfg");
  fs::create_symlink(game, tree.root / "shortcut");
  const struct {
    const char* name;
    std::string path;
    fs::path folder;
    std::string error;
  } kCases[] = {
      {"trailing separator", (game / "").string(), game, ""},
      {"reached through a link", (tree.root / "shortcut").string(), game, ""},
      {"files in other letter case", (tree.root / "Games" / "Cased").string(),
       tree.root / "Games" / "Cased", ""},
      {"config.cfg is a link to a file", (tree.root / "Games" / "Linked").string(),
       tree.root / "Games" / "Linked", ""},
      {"empty text", "", {}, "Папка игры не найдена"},
      {"missing folder", (tree.root / "Games" / "None").string(), {}, "Папка игры не найдена"},
      {"no cstrike/config.cfg", (tree.root / "Games" / "NoConfig").string(), {}, kNoLayout},
      {"cstrike.exe is a folder", (tree.root / "Games" / "ExeFolder").string(), {}, kNoLayout},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The empty second argument means no sandbox, so only the layout rules are at work here.
    expect_result(resolve_game_folder(c.path, fs::path()), c.folder, c.error);
  }
}

TEST(SandboxGameFolder, OpensOnlyWhatReallyLiesInTheSandbox) {
  GameTree tree;
  const fs::path sandbox = make_game_folder(tree.root / "Sandbox" / "Game", "name player\n");
  // "Game2" begins with "Game", so a plain comparison of the two path strings would take this
  // sibling for something inside the sandbox. The comparison has to go part by part.
  const fs::path sibling = make_game_folder(tree.root / "Sandbox" / "Game2", "name player\n");
  fs::create_directories(sandbox / "real");
  // Three links with different outcomes: "escape" lies inside but leads out and is refused,
  // "inner" stays inside and is allowed, and "into" lies outside but leads in and is allowed. What
  // counts is where a link ends, not where it is.
  fs::create_symlink(sibling, sandbox / "escape");
  fs::create_symlink(sandbox / "real", sandbox / "inner");
  fs::create_symlink(sandbox, tree.root / "into");
  // On Linux a folder spelled in other letters is another folder.
  const fs::path other_case = make_game_folder(tree.root / "SANDBOX" / "GAME", "name player\n");
  // The link's target differs from the sandbox only in letter case, so following links must not
  // bring in a comparison that ignores case.
  fs::create_symlink(other_case, tree.root / "into-other-case");
  const struct {
    const char* name;
    fs::path sandbox;
    std::string requested;
    bool allowed;
  } kCases[] = {
      {"the sandbox itself", sandbox, sandbox.string(), true},
      {"a trailing separator", sandbox, sandbox.string() + "/", true},
      {"a folder in other letters", sandbox, other_case.string(), false},
      {"a link to the folder in other letters", sandbox, (tree.root / "into-other-case").string(),
       false},
      {"other letters, not there yet", sandbox, tree.root.string() + "/sandbox/game", false},
      {"backslashes are part of a name", sandbox, tree.root.string() + "\\Sandbox\\Game", false},
      {"subfolder", sandbox, (sandbox / "real").string(), true},
      {"folder not there yet", sandbox, (sandbox / "new" / "deeper").string(), true},
      {"link into the sandbox", sandbox, (tree.root / "into").string(), true},
      {"folder not there yet below a link that stays inside", sandbox,
       (sandbox / "inner" / "new").string(), true},
      {"empty request", sandbox, "", true},
      {"sibling sharing the name's start", sandbox, sibling.string(), false},
      {"parent", sandbox, sandbox.parent_path().string(), false},
      {"link in the sandbox leading out", sandbox, (sandbox / "escape").string(), false},
      {"folder not there yet below a link leading out", sandbox,
       (sandbox / "escape" / "new").string(), false},
      {"\"..\" out of the sandbox to a folder not there yet", sandbox,
       sandbox.string() + "/../Game2/new", false},
      {"\"..\" that stays inside", sandbox, sandbox.string() + "/real/../new", false},
      {"\"..\" between backslashes", sandbox, sandbox.string() + "\\..\\Game2", false},
      {"relative sandbox is no rule", "Sandbox/Game", sibling.string(), true},
      {"no sandbox", {}, sibling.string() + "/../x", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Parent parts are refused even when they would stay inside, as in "/real/../new". An empty or
    // relative sandbox sets no rule, so then even a request containing ".." passes.
    const auto checked = check_sandbox_game_folder(c.requested, c.sandbox);
    if (c.allowed) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      expect_error(checked, kOutsideSandbox);
    }
  }
  // Both folders have a complete game layout, so only the sandbox can be the reason for refusing
  // them. This shows that resolve_game_folder applies the same check itself.
  for (const fs::path& outside : {sibling, other_case}) {
    const auto refused = resolve_game_folder(outside.string(), sandbox);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kOutsideSandbox);
  }
}

TEST(CheckSandboxPath, AcceptsOnlyAbsolutePathsWithoutParentParts) {
  const std::string refused = "Путь песочницы должен быть абсолютным и без ..";
  const struct {
    const char* name;
    // Holds the program's arguments, then the value of the environment variable.
    SandboxInputs inputs;
    // Left empty together with an empty `error`, it means that no sandbox was named, which is a
    // valid outcome.
    std::optional<fs::path> folder;
    std::string error;
  } kCases[] = {
      {"absolute argument", {{"orvanix", "--game=/games/cs"}, {}}, "/games/cs", ""},
      {"relative", {{"orvanix", "--game=games/cs"}, {}}, {}, refused},
      {"parent part", {{"orvanix", "--game=/a/../b"}, {}}, {}, refused},
      {"parent part between backslashes", {{"orvanix", "--game=/a\\..\\b"}, {}}, {}, refused},
      {"name beginning with two dots", {{"orvanix", "--game=/a/..b"}, {}}, "/a/..b", ""},
      {"blanks only", {{"orvanix", "--game=   "}, "/env"}, {}, ""},
      {"nothing named", {{"orvanix"}, {}}, {}, ""},
      {"variable with blanks around", {{"orvanix"}, "  /data  "}, "/data", ""},
      {"argument before variable", {{"orvanix", "--game=/arg"}, "/env"}, "/arg", ""},
      {"first of two arguments decides", {{"orvanix", "--game=/one", "--game=/two"}, {}}, "/one",
       ""},
      {"bare prefix switches the variable off", {{"orvanix", "--game="}, "/env"}, {}, ""},
      {"blanks around the argument", {{"orvanix", "--game=  /arg "}, {}}, "/arg", ""},
      {"other prefix ignored", {{"orvanix", "--data-dir=/data"}, {}}, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first argument with the prefix decides, even if nothing follows it: "--game=" with the
    // variable set to "/env" gives no sandbox, not "/env". The variable counts only when no such
    // argument is present. Blanks around either value are trimmed before the path is checked.
    expect_result(check_sandbox_path(c.inputs, "--game="), c.folder, c.error);
  }
}

TEST(NormalizePathForCompare, FoldsSpellingsOfOneFolder) {
  const struct {
    const char* name;
    std::string path;
    std::string form;
  } kCases[] = {
      {"ASCII capitals", "/Games/CS16", "/games/cs16"},
      {"repeated trailing separators", "/games/cs16//", "/games/cs16"},
      {"backslashes", "\\Games\\CS16\\", "/games/cs16"},
      {"other letters keep their case", "/Игры/Ÿ", "/Игры/Ÿ"},
      {"invalid UTF-8", "/games/\xff", "/games/\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The result is a key for comparing, not a path to open. "\Games\CS16\" becomes "/games/cs16":
    // separators are unified, trailing ones dropped and ASCII capitals lowered. Other letters keep
    // their case, and the invalid byte 0xFF turns into the replacement character, bytes EF BF BD.
    EXPECT_EQ(normalize_path_for_compare(c.path), c.form);
  }
}

TEST(IsProcessRunning, MatchesLiveProcessesByName) {
  GameTree tree;
  const fs::path proc = tree.root / "proc";
  // Imitates the per-process files of Linux /proc. For pid 101 the `stat` line reads "101
  // (cstrike.exe) S 1 101 0", with the state letter after the name in parentheses.
  const auto add_process = [&](const std::string& pid, const std::string& comm, char state,
                               const std::string& exe) {
    write_file(proc / pid / "comm", comm + "\n");
    write_file(proc / pid / "stat", pid + " (" + comm + ") " + state + " 1 " + pid + " 0");
    // Processes given no executable get no link at all. Otherwise the target need not exist on the
    // test machine, because the file name is taken from the link's own text.
    if (!exe.empty()) fs::create_symlink(exe, proc / pid / "exe");
  };
  // Under Wine the executable link names the loader, so the game can be recognized only by its
  // command name.
  add_process("101", "cstrike.exe", 'S', "/usr/bin/wine64-preloader");
  // The opposite case: the command name lacks ".exe", and only the executable's file name matches
  // "Steam.exe".
  add_process("102", "steam", 'S', "/home/player/.steam/Steam.exe");
  // State Z is a zombie: the process has ended but is still listed, so it must not count as
  // running.
  add_process("103", "hl.exe", 'Z', "");
  // The command name itself holds ") Z (", which makes the line "104 (x) Z (y) R 1 104 0". Reading
  // the state after the first closing parenthesis would give Z and miss a live process; after the
  // last one it is R.
  add_process("104", "x) Z (y", 'R', "/opt/tricky.exe");
  // "self" is not a number, so the folder is skipped although its `comm` would match.
  write_file(proc / "self" / "comm", "other.exe\n");
  const struct {
    const char* name;
    std::string executable;
    fs::path root;
    ProcessState state;
  } kCases[] = {
      {"command name", "cstrike.exe", proc, ProcessState::Running},
      {"command name in capitals", "CSTRIKE.EXE", proc, ProcessState::Running},
      {"executable's file name", "Steam.exe", proc, ProcessState::Running},
      {"executable's file name in other case", "steam.EXE", proc, ProcessState::Running},
      {"command name holding a parenthesis", "tricky.exe", proc, ProcessState::Running},
      {"zombie", "hl.exe", proc, ProcessState::NotRunning},
      {"not a process folder", "other.exe", proc, ProcessState::NotRunning},
      {"part of a name", "cstrike", proc, ProcessState::NotRunning},
      {"trailing blank", "cstrike.exe ", proc, ProcessState::NotRunning},
      {"pattern", "*", proc, ProcessState::NotRunning},
      {"empty name", "", proc, ProcessState::NotRunning},
      {"no process list", "cstrike.exe", tree.root / "missing", ProcessState::Undetermined},
      {"bad name needs no list", "*", tree.root / "missing", ProcessState::NotRunning},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Names are compared whole and ignoring case, so "cstrike" and "cstrike.exe " match nothing.
    // An empty name or a pattern is answered before the list is looked at: "*" gives NotRunning
    // even where the list is missing, while a proper name gives Undetermined there.
    EXPECT_EQ(is_process_running(c.executable, c.root), c.state);
  }
}

// An unreadable process list is read one way by a caller about to write under the game and the
// other by one measuring its time.
TEST(GameState, AnUndeterminedAnswerIsReadAsEachCallerNeeds) {
  GameTree tree;
  const fs::path running = tree.root / "running";
  // The command name is in capitals and there is no `exe` link, so the state rests on a match of
  // `comm` that ignores case.
  write_file(running / "7" / "comm", "CSTRIKE.EXE\n");
  write_file(running / "7" / "stat", "7 (CSTRIKE.EXE) S 1 7 0");
  const fs::path stopped = tree.root / "stopped";
  write_file(stopped / "8" / "comm", "hl.exe\n");
  write_file(stopped / "8" / "stat", "8 (hl.exe) S 1 8 0");
  const struct {
    const char* name;
    fs::path proc;
    ProcessState state;
    // True for Undetermined as well: a caller about to write has to assume that the game may be
    // open.
    bool may_run;
    // True only for Running: time is not counted on a guess.
    bool seen_running;
  } kCases[] = {
      {"running", running, ProcessState::Running, true, true},
      {"stopped", stopped, ProcessState::NotRunning, false, false},
      {"no process list", tree.root / "missing", ProcessState::Undetermined, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Asked once and then handed to both readings below, so they judge the same answer.
    const ProcessState game = game_state(c.proc);
    EXPECT_EQ(game, c.state);
    EXPECT_EQ(may_game_run(game), c.may_run);
    EXPECT_EQ(is_game_seen_running(game), c.seen_running);
  }
}

TEST(ReadTextFileCapped, ReadsUpToOneMebibyteUnchanged) {
  GameTree tree;
  // 1048576 is 1024 * 1024, the largest size still accepted. One more byte makes the read fail as
  // a whole; it does not return the first part.
  const std::string exact(1048576, 'a');
  // Invalid UTF-8 and a NUL byte, which a text read would stop at or replace.
  const std::string foreign("name \xff\xfe\x80 \0 end", 14);
  write_file(tree.root / "exact.cfg", exact);
  write_file(tree.root / "over.cfg", exact + "a");
  write_file(tree.root / "foreign.cfg", foreign);
  const struct {
    const char* name;
    fs::path path;
    std::string bytes;
    std::string error;
  } kCases[] = {
      {"exactly the cap", tree.root / "exact.cfg", exact, ""},
      {"bytes that are not UTF-8", tree.root / "foreign.cfg", foreign, ""},
      {"one byte over the cap", tree.root / "over.cfg", "",
       "Файл слишком большой: " + (tree.root / "over.cfg").string()},
      {"missing", tree.root / "missing.cfg", "",
       "Не удалось прочитать " + (tree.root / "missing.cfg").string()},
      {"a folder", tree.root, "", "Не удалось прочитать " + tree.root.string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Failed rows leave `bytes` empty, and that value is not looked at, because a non-empty
    // `error` selects the other branch. A folder gives the same sentence as a missing file.
    expect_result(read_text_file_capped(c.path), c.bytes, c.error);
  }
}

TEST(WriteGameFile, WritesInsideTheGameFolder) {
  GameTree tree;
  const fs::path game = make_game_folder(tree.root / "game", "name player\n");
  fs::create_directories(game / "cstrike" / "resource");
  // The link leads to another folder of the same game, so a write through it is allowed, unlike a
  // write to a file that is itself a link.
  fs::create_symlink(game / "cstrike" / "resource", game / "cstrike" / "res");
  const struct {
    const char* name;
    fs::path target;
  } kCases[] = {
      {"new file in new subfolders", game / "cstrike" / "sub" / "deeper" / "new.cfg"},
      {"existing file replaced", game / "cstrike" / "config.cfg"},
      {"file beside cstrike.exe", game / "user_game_config.ini"},
      {"folder through a link that stays inside", game / "cstrike" / "res" / "scheme.res"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The text differs from row to row, so bytes left by the fixture or by an earlier row cannot
    // pass for a successful write.
    const std::string bytes = std::string("written for ") + c.name + "\n";
    const auto written = write_game_file(c.target, bytes);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_file(c.target), bytes);
    // No entry with the ".orvanix-" prefix may remain beside the target once the write has
    // succeeded.
    for (const auto& entry : fs::directory_iterator(c.target.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".orvanix-")) << entry.path();
    }
  }
}

TEST(WriteGameFile, LeavesALinkAndItsTargetAlone) {
  GameTree tree;
  const fs::path game = make_game_folder(tree.root / "game", "name player\n");
  write_file(tree.root / "elsewhere.cfg", "theirs\n");
  const fs::path link = game / "cstrike" / "autoexec.cfg";
  fs::create_symlink(tree.root / "elsewhere.cfg", link);

  // Neither way of writing is acceptable here: following the link would overwrite a file outside
  // the game, and replacing the link would lose the player's own setup.
  expect_error(write_game_file(link, "mine\n"), "Символическая ссылка игры не изменена");
  EXPECT_TRUE(fs::is_symlink(link));
  // Compares the link's own text, so a link made anew with another target would be noticed.
  EXPECT_EQ(fs::read_symlink(link), tree.root / "elsewhere.cfg");
  EXPECT_EQ(read_file(tree.root / "elsewhere.cfg"), "theirs\n");
}

TEST(WriteGameFile, RefusedWriteChangesNothingInOrOutsideTheGame) {
  GameTree tree;
  const fs::path game = make_game_folder(tree.root / "game", "name player\n");
  const fs::path outside = tree.root / "outside";
  write_file(outside / "kept.txt", "outside\n");
  fs::create_symlink(outside, game / "cstrike" / "out");
  // The target does not exist, so where a path below this link would end cannot be established,
  // and the write is refused before any folder is made.
  fs::create_symlink(outside / "missing", game / "cstrike" / "dangling");
  // "game-old" begins with the game folder's own name, so a check by string prefix would accept it
  // as inside.
  fs::create_directories(tree.root / "game-old");
  fs::create_symlink(tree.root / "game-old", game / "cstrike" / "old");
  const auto cstrike = game / "cstrike";
  using enum GameWriteStep;
  const struct {
    const char* name;
    fs::path target;
    std::string error;
    // Tells how far the write got. Refused means that the path was turned down beforehand; Folder
    // and Replace mean that the path was accepted and the file system then failed at that step.
    GameWriteStep step;
  } kCases[] = {
      {"folder through a link leading out", cstrike / "out" / "x.cfg", kOutsideGame, Refused},
      {"new folders below a link leading out", cstrike / "out" / "new" / "sub" / "x.cfg",
       kOutsideGame, Refused},
      {"link to a sibling whose name begins like the game's", cstrike / "old" / "x.cfg",
       kOutsideGame, Refused},
      {"link to a missing folder", cstrike / "dangling" / "sub" / "x.cfg",
       "Папка игры недоступна", Refused},
      {"parent parts", cstrike / ".." / ".." / "outside" / "new" / "x.cfg", "Некорректный путь",
       Refused},
      {"no game folder above", outside / "new" / "x.cfg", "Папка игры недоступна", Refused},
      {"relative", "game/cstrike/x.cfg", "Некорректный путь", Refused},
      {"no file name", cstrike / "", "Некорректный путь", Refused},
      {"folder part is a file", cstrike / "config.cfg" / "sub" / "x.cfg",
       "Не удалось создать " + (cstrike / "config.cfg" / "sub").string(), Folder},
      {"target is a folder", cstrike, "Не удалось заменить " + cstrike.string(), Replace},
  };
  // Taken once, from the root above both the game and the outside folder. As each row must change
  // nothing, the same snapshot serves them all, and a leftover from one row would make that row
  // fail.
  const auto before = snapshot_tree(tree.root);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // In the Folder row config.cfg is a plain file, so "sub" cannot be made below it. In the
    // Replace row the target is the cstrike folder itself, so the failure comes at the last step,
    // and anything prepared for the write must be gone again by the time of the snapshot.
    const GameWrite written = write_game_file(c.target, "bytes\n");
    expect_error(written, c.error);
    EXPECT_EQ(written.failed_step, c.step);
    EXPECT_EQ(snapshot_tree(tree.root), before);
  }
}

TEST(RemoveFileWithin, RemovesOnlyInsideAndTellsWhatIsLeft) {
  GameTree tree;
  const fs::path game = make_game_folder(tree.root / "game", "name player\n");
  const fs::path cstrike = game / "cstrike";
  const fs::path outside = tree.root / "outside";
  write_file(outside / "kept.txt", "outside\n");
  fs::create_symlink(outside, cstrike / "out");
  // The link lies inside the game and its target outside. Removing it must take away the link
  // alone.
  fs::create_symlink(outside / "kept.txt", cstrike / "kept-link.txt");
  // de_dust stays empty on purpose of the check below: fs::remove would delete an empty folder, so
  // being non-empty could not be what protects it.
  fs::create_directories(cstrike / "maps" / "de_dust");
  write_file(cstrike / "maps" / "a.bsp", "map\n");
  fs::create_symlink(cstrike / "maps", cstrike / "maps-link");
  write_file(cstrike / "maps" / "b.bsp", "map\n");
  const struct {
    const char* name;
    fs::path file;
    // Missing means that there was nothing to remove, even when the folder above is absent too.
    // Left covers both a path that is not allowed and an entry that is not a file.
    FileRemoval removal;
  } kCases[] = {
      {"a file", cstrike / "maps" / "a.bsp", FileRemoval::Removed},
      {"a link, not what it leads to", cstrike / "kept-link.txt", FileRemoval::Removed},
      {"through a link that stays inside", cstrike / "maps-link" / "b.bsp", FileRemoval::Removed},
      {"nothing there", cstrike / "maps" / "c.bsp", FileRemoval::Missing},
      {"no folder to hold it", cstrike / "sound" / "x.wav", FileRemoval::Missing},
      {"a folder", cstrike / "maps" / "de_dust", FileRemoval::Left},
      {"through a link leading out", cstrike / "out" / "kept.txt", FileRemoval::Left},
      {"outside", outside / "kept.txt", FileRemoval::Left},
      {"parent parts", cstrike / ".." / ".." / "outside" / "kept.txt", FileRemoval::Left},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove_file_within(game, c.file), c.removal);
    if (c.removal == FileRemoval::Removed) {
      // symlink_status looks at the entry itself. Plain fs::exists follows links and would answer
      // false for a link left behind with its target gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    }
  }
  // Four rows lead to this file: the link to it, the linked folder, its direct path and the one
  // with parent parts. None of them may have touched it.
  EXPECT_EQ(read_file(outside / "kept.txt"), "outside\n");
  EXPECT_TRUE(fs::is_directory(cstrike / "maps" / "de_dust"));
}
