/*
 * Builds small game folders on disk and checks what the client library reading reports about them.
 * Each test makes its own root with make_game_folder, writes files whose names, contents or kind
 * probe one listing rule, and only then calls the reader, so the result reflects the finished
 * tree. The two whole-library tests compare the result as JSON text; the last one calls
 * list_menu_media for music alone and checks the fields directly.
 */
#include "core/profiles/client_library.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Absent folders are a normal state: the call must succeed and give four empty lists, not an
// error.
TEST(ClientLibrary, AGameWithoutTheFoldersOffersNothing) {
  TempFolder temp;
  const fs::path root = make_game_folder(fs::canonical(temp.path()), "");
  // A file where a folder belongs counts as no folder.
  write_file(root / "cstrike/media", "not a folder");
  const auto library = read_client_library(root);
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_EQ(Json(*library).dump(), R"({"schemes":[],"avatars":[],"backgrounds":[],"music":[]})");
}

TEST(ClientLibrary, ListsWhatTheFoldersOfferSortedByTitle) {
  TempFolder temp;
  TempFolder outside;
  const fs::path root = make_game_folder(fs::canonical(temp.path()), "");
  const fs::path schemes = root / "cstrike/resource/schemes";
  // The title drops the TrackerScheme_ prefix and the extension and turns underscores into blanks,
  // giving "Dark Blue". Each colour keeps its first three numbers as hex: 10 20 30 255 becomes
  // #0a141e for the background, BorderBright becomes the accent #28323c and MenuColor the text
  // #46505a.
  write_file(schemes / "TrackerScheme_Dark_Blue.res",
             "\"WindowBG\" \"10 20 30 255\"\n\"BorderBright\" \"40 50 60 255\"\n"
             "\"MenuColor\" \"70 80 90 255\"\n");
  // The extension matches in upper case too, but is then not cut from the title, which stays
  // "Plain.RES". With no colours to find, the defaults #141414 and #ffb000 are expected.
  write_file(schemes / "Plain.RES", "no colours at all");
  // Byte 0xff never occurs in UTF-8. The scheme is still listed, but with the default colours,
  // although a WindowBG value stands before that byte.
  write_file(schemes / "Broken.res", "\"WindowBG\" \"1 2 3\" \xff");
  write_file(schemes / "notes.txt", "\"WindowBG\" \"1 2 3\"");
  // The name is 77 + 4 = 81 bytes long and is missing from the expected list.
  write_file(schemes / (std::string(77, 'a') + ".res"), "\"WindowBG\" \"1 2 3\"");
  // A linked scheme is listed but not read.
  write_file(outside.path() / "shared.res", "\"WindowBG\" \"1 2 3\"");
  fs::create_symlink(outside.path() / "shared.res", schemes / "Linked.res");

  const fs::path avatars = root / "platform/userdata/default_avatars";
  // Only the two TGA names are expected, with the extension matched in either letter case. A
  // backslash is an ordinary name character on POSIX systems, so such a file can exist, yet it is
  // left out.
  for (const std::string name : {"b.tga", "A.TGA", "x.png", "c\\d.tga"}) {
    write_file(avatars / name, "");
  }
  // 61 + 4 = 65 bytes, again too long to be listed.
  write_file(avatars / (std::string(61, 'a') + ".tga"), "");

  const fs::path backgrounds = root / "cstrike/orvanix/backgrounds";
  // The files are empty, so these entries rest on names alone. The preview picture of intro.bik is
  // also listed as a background of its own, with no preview.
  for (const char* name : {"intro.bik", "intro.preview.webp", "sky.jpg", "readme.txt"}) {
    write_file(backgrounds / name, "");
  }
  write_file(root / "cstrike/orvanix/music/song.mp3", "");
  // A preview is only named, so a link to a picture serves; a link to a folder does not.
  write_file(root / "cstrike/orvanix/pictures/tune.webp", "");
  fs::create_symlink(root / "cstrike/orvanix/pictures/tune.webp",
                     root / "cstrike/orvanix/music/song.preview.webp");
  write_file(root / "cstrike/orvanix/music/quiet.mp3", "");
  fs::create_directories(root / "cstrike/orvanix/music/quiet.preview.webp");
  const fs::path media = root / "cstrike/media";
  // This folder feeds both backgrounds and music, and its preview.webp serves as the preview of
  // each entry listed from it, itself included. The gamestartup files, in both letter cases, the
  // hidden picture and a.b are expected in neither list.
  for (const char* name : {"intro.bik", "gamestartup.bik", "GameStartup.mp3",
                           "gamestartup.mp3.orvanix-stock", ".hidden.png", "preview.webp",
                           "theme.mp3", "x.tga", "a.b"}) {
    write_file(media / name, "");
  }

  const auto library = read_client_library(root);
  ASSERT_TRUE(library) << library.error().message;
  // Equal titles keep the orvanix entry ahead of the media one, as with the two intro.bik files.
  // Schemes sort by title, not file name, so TrackerScheme_Dark_Blue.res comes before Linked.res.
  const Json expected = Json::parse(R"({
    "schemes": [
      {"file": "Broken.res", "title": "Broken", "background": "#141414", "accent": "#ffb000",
       "text": "#ffb000"},
      {"file": "TrackerScheme_Dark_Blue.res", "title": "Dark Blue", "background": "#0a141e",
       "accent": "#28323c", "text": "#46505a"},
      {"file": "Linked.res", "title": "Linked", "background": "#141414", "accent": "#ffb000",
       "text": "#ffb000"},
      {"file": "Plain.RES", "title": "Plain.RES", "background": "#141414", "accent": "#ffb000",
       "text": "#ffb000"}
    ],
    "avatars": ["A.TGA", "b.tga"],
    "backgrounds": [
      {"path": "cstrike/orvanix/backgrounds/intro.bik", "title": "intro.bik", "video": true,
       "preview": "cstrike/orvanix/backgrounds/intro.preview.webp"},
      {"path": "cstrike/media/intro.bik", "title": "intro.bik", "video": true,
       "preview": "cstrike/media/preview.webp"},
      {"path": "cstrike/orvanix/backgrounds/intro.preview.webp", "title": "intro.preview.webp",
       "video": false, "preview": ""},
      {"path": "cstrike/media/preview.webp", "title": "preview.webp", "video": false,
       "preview": "cstrike/media/preview.webp"},
      {"path": "cstrike/orvanix/backgrounds/sky.jpg", "title": "sky.jpg", "video": false,
       "preview": ""},
      {"path": "cstrike/media/x.tga", "title": "x.tga", "video": false,
       "preview": "cstrike/media/preview.webp"}
    ],
    "music": [
      {"path": "cstrike/orvanix/music/quiet.mp3", "title": "quiet.mp3", "video": false,
       "preview": ""},
      {"path": "cstrike/orvanix/music/song.mp3", "title": "song.mp3", "video": false,
       "preview": "cstrike/orvanix/music/song.preview.webp"},
      {"path": "cstrike/media/theme.mp3", "title": "theme.mp3", "video": false,
       "preview": "cstrike/media/preview.webp"}
    ]
  })");
  // Compared as text, so that the members' order counts too.
  EXPECT_EQ(Json(*library).dump(2), expected.dump(2));
}

// Byte 0xe9 followed by a dot is not valid UTF-8, and nlohmann's dump throws on such text by
// default. The byte becomes U+FFFD (ef bf bd) in both title and path, so the returned path differs
// from the name on disk.
TEST(ClientLibrary, NamesThatAreNotUtf8AreShownReplaced) {
  TempFolder temp;
  const fs::path root = make_game_folder(fs::canonical(temp.path()), "");
  write_file(root / "cstrike/orvanix/music/caf\xe9.mp3", "");
  const auto music = list_menu_media(root, MenuMediaKind::Music);
  ASSERT_TRUE(music);
  ASSERT_EQ(music->size(), 1u);
  EXPECT_EQ((*music)[0].title, "caf\xef\xbf\xbd.mp3");
  EXPECT_EQ((*music)[0].path, "cstrike/orvanix/music/caf\xef\xbf\xbd.mp3");
}
