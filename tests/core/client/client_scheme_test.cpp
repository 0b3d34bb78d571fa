/*
 * Checks patch_client_scheme, which writes one HUD colour into six values of a game folder's
 * ClientScheme.res, and scheme_color_of, which reads a colour out of scheme text. The patch tests
 * lay out a temporary game folder, put a scheme in it, run the patch and compare the file byte for
 * byte with the expected text. Some also look at the compiled copy beside it, which must go after
 * a successful patch and stay when nothing was patched. The colour reader needs no folder and runs
 * from a table.
 */
#include "core/client/client_scheme.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Members are initialised in the order they are declared, so temp has to stay first and root ahead
// of the two paths built from it. No scheme is written here; a test puts in its place what it
// needs.
struct GameFolder {
  TempFolder temp;
  fs::path root = fs::canonical(temp.path());
  fs::path scheme = root / "cstrike" / "resource" / "ClientScheme.res";
  fs::path compiled = root / "cstrike" / "resource" / "ClientScheme.res.i";

  GameFolder() {
    make_game_folder(root, "exec userconfig.cfg\n");
  }
};

struct SchemeValues {
  const char* base;
  const char* title;
  const char* title_dim;
  const char* label_dim;
  const char* border_bright;
  const char* border_dark;
};

// A scheme as the client ships it: CRLF lines, a comment, colours the launcher does not own.
std::string scheme_text(const SchemeValues& v) {
  return std::string("Scheme\r\n{\r\n\t// menu colours\r\n\tColors\r\n\t{\r\n") +
         "\t\t\"BaseText\"\t\t\"" + v.base + "\"\r\n" + "\t\t\"TitleText\"\t\t\"" + v.title +
         "\"\r\n" + "\t\t\"TitleDimText\"\t\t\"" + v.title_dim + "\"\r\n" +
         "\t\t\"LabelDimText\"\t\t\"" + v.label_dim + "\"\r\n" + "\t\t\"BorderBright\"\t\t\"" +
         v.border_bright + "\"\r\n" + "\t\t\"BorderDark\"\t\t\"" + v.border_dark + "\"\r\n" +
         "\t\t\"ButtonText\"\t\t\"7 7 7 7\"\r\n\t}\r\n}\r\n";
}

// No case below expects any of these values, so a key the patch skipped shows up in the
// comparison.
const SchemeValues kStock = {"1 1 1 1", "2 2 2 2", "3 3 3 3", "4 4 4 4", "5 5 5 5", "6 6 6 6"};
// The default colour has shades of its own: the titles take green 174 instead of 176 and the
// borders a darker 188 112 0. With another colour all six values share the same red, green and
// blue and differ only in alpha.
const SchemeValues kAmber = {"255 176 0 255", "255 174 0 255", "255 174 0 255",
                             "255 176 0 164", "188 112 0 128", "188 112 0 128"};

}  // namespace

TEST(PatchClientScheme, TheSixColoursFollowTheHudColour) {
  // Alpha belongs to the key: 255 for the three bright texts, 164 for LabelDimText, 128 for both
  // borders. Each pair of digits is read as a hexadecimal number, so #102030 gives 16 32 48, and
  // "+f" gives 15 because a plus sign is accepted. Text without the number sign or with too few
  // digits falls back to the whole default colour.
  const struct {
    const char* name;
    const char* color;
    SchemeValues expected;
  } kCases[] = {
      {"the default amber, in capitals", "#FFB000", kAmber},
      {"white",
       "#ffffff",
       {"255 255 255 255", "255 255 255 255", "255 255 255 255", "255 255 255 164",
        "255 255 255 128", "255 255 255 128"}},
      {"blanks around the colour",
       " #102030 ",
       {"16 32 48 255", "16 32 48 255", "16 32 48 255", "16 32 48 164", "16 32 48 128",
        "16 32 48 128"}},
      {"a plus and one digit per pair",
       "#+f+a+1",
       {"15 10 1 255", "15 10 1 255", "15 10 1 255", "15 10 1 164", "15 10 1 128", "15 10 1 128"}},
      {"a first pair that is no number keeps the default red", "#zzb000", kAmber},
      {"no number sign", "ffb0000", kAmber},
      {"three digits", "#fff", kAmber},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    write_file(game.scheme, scheme_text(kStock));
    write_file(game.compiled, "compiled");

    ASSERT_TRUE(patch_client_scheme(game.root, c.color));
    EXPECT_EQ(read_file(game.scheme), scheme_text(c.expected));
    EXPECT_FALSE(fs::exists(game.compiled));
  }
}

TEST(PatchClientScheme, OnlyTheValuesOfKeysThatArePresentChange) {
  GameFolder game;
  // Found in the letter case the folder has; no BorderDark; LabelDimText's value on a later line.
  const fs::path scheme = game.root / "cstrike" / "Resource" / "clientscheme.RES";
  // The old values are not even full colours ("2", "3"), which shows that the patch replaces
  // whatever stands between the quotes. Spacing, line breaks and the trailing comment must
  // survive, and the absent BorderDark must not be added.
  const std::string before =
      "Scheme\n{\n\t\"BaseText\" \"1 1 1 1\"\n\t\"TitleText\"\t\"2\"\n\t\"TitleDimText\"\t\"3\"\n"
      "\t\"LabelDimText\"\n\t\t\"4\"\n\t\"BorderBright\"\t\"5\" // bright\n\t\"Other\"\t\"0\"\n}\n";
  write_file(scheme, before);

  ASSERT_TRUE(patch_client_scheme(game.root, "#ffffff"));
  EXPECT_EQ(read_file(scheme),
            "Scheme\n{\n\t\"BaseText\" \"255 255 255 255\"\n\t\"TitleText\"\t\"255 255 255 255\"\n"
            "\t\"TitleDimText\"\t\"255 255 255 255\"\n\t\"LabelDimText\"\n\t\t\"255 255 255 164\"\n"
            "\t\"BorderBright\"\t\"255 255 255 128\" // bright\n\t\"Other\"\t\"0\"\n}\n");
}

TEST(PatchClientScheme, WhatCannotBePatchedIsLeftAsItIs) {
  const std::string not_utf8 = "Scheme { \"BaseText\" \"1 1 1 1\" \xFF }";
  {
    SCOPED_TRACE("a scheme that is not UTF-8");
    GameFolder game;
    write_file(game.scheme, not_utf8);
    write_file(game.compiled, "compiled");
    const auto result = patch_client_scheme(game.root, "#ffffff");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Не удалось прочитать схему CS");
    EXPECT_EQ(read_file(game.scheme), not_utf8);
    EXPECT_EQ(read_file(game.compiled), "compiled");
  }
  {
    SCOPED_TRACE("no scheme: nothing to do, the compiled copy stays");
    GameFolder game;
    write_file(game.compiled, "compiled");
    // A missing scheme is a success, so a caller need not check for the file first; the patch must
    // not create one either.
    ASSERT_TRUE(patch_client_scheme(game.root, "#ffffff"));
    EXPECT_FALSE(fs::exists(game.scheme));
    EXPECT_EQ(read_file(game.compiled), "compiled");
  }
  {
    SCOPED_TRACE("a folder in the scheme's place counts as no scheme");
    GameFolder game;
    fs::create_directories(game.scheme);
    ASSERT_TRUE(patch_client_scheme(game.root, "#ffffff"));
    EXPECT_TRUE(fs::is_directory(game.scheme));
  }
  {
    SCOPED_TRACE("a link in the scheme's place is not replaced, nor what it points at");
    GameFolder game;
    const fs::path shared = game.root / "shared.res";
    write_file(shared, scheme_text(kStock));
    fs::create_directories(game.scheme.parent_path());
    fs::create_symlink(shared, game.scheme);
    const auto result = patch_client_scheme(game.root, "#ffffff");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Символическая ссылка игры не изменена");
    EXPECT_TRUE(fs::is_symlink(game.scheme));
    EXPECT_EQ(read_file(shared), scheme_text(kStock));
    // The link has to be the only entry, since a temporary file for the replacement would have
    // been made in this folder.
    for (const auto& entry : fs::directory_iterator(game.scheme.parent_path())) {
      EXPECT_EQ(entry.path(), game.scheme) << "left behind";
    }
  }
  {
    SCOPED_TRACE("a replacement that does not fit on the disk");
    GameFolder game;
    write_file(game.scheme, scheme_text(kStock));
    // Declared outside the block so that it outlives the limit, which covers the patch call alone
    // and not the reads that follow.
    Result<void> result;
    {
      const FileSizeLimit limit(8);
      result = patch_client_scheme(game.root, "#ffffff");
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Не удалось заменить схему CS");
    EXPECT_EQ(read_file(game.scheme), scheme_text(kStock));
  }
}

TEST(PatchClientScheme, AShippedSchemeKeepsEveryOtherByte) {
  const fs::path data = fs::path(ORVANIX_SOURCE_DIR) / "tests/data/client_scheme";
  const std::string stock = read_file(data / "ClientScheme.res");
  const std::string white = read_file(data / "ClientScheme-white.res");
  // With an empty stock file the comparisons below would prove nothing.
  ASSERT_FALSE(stock.empty());
  GameFolder game;
  write_file(game.scheme, stock);

  // The stock scheme already holds the default colours: patching with them changes nothing.
  ASSERT_TRUE(patch_client_scheme(game.root, "#ffb000"));
  EXPECT_EQ(read_file(game.scheme), stock);
  // Going to white and back must restore the stock bytes, so a patch may not lose anything that
  // the next one needs.
  ASSERT_TRUE(patch_client_scheme(game.root, "#FFFFFF"));
  EXPECT_EQ(read_file(game.scheme), white);
  ASSERT_TRUE(patch_client_scheme(game.root, "#ffb000"));
  EXPECT_EQ(read_file(game.scheme), stock);
}

TEST(SchemeColorOf, TheFirstKeyWithThreeNumbersGivesTheColour) {
  const std::string text =
      "\"Named\" \"Orange\"\n\"White\" \"255 255 255 255\"\n\"Wide\" \"300 12 34 56\"\n"
      "\"Plus\" \"+1 +2\t+3\"\n\"Short\" \"1 2\"\n\"Dangling\"";
  const struct {
    const char* name;
    // The array behind each list lives as long as kCases, because initialising the member with
    // braces extends its lifetime.
    std::initializer_list<std::string_view> keys;
    std::optional<std::string> color;
  } kCases[] = {
      {"four numbers: the alpha is not used", {"White"}, "#ffffff"},
      {"a colour name: the next key", {"Named", "White"}, "#ffffff"},
      {"an out-of-range piece is passed over", {"Wide"}, "#0c2238"},
      {"a plus sign and a tab", {"Plus"}, "#010203"},
      {"two numbers are no colour", {"Short"}, std::nullopt},
      {"a key without a value", {"Dangling"}, std::nullopt},
      {"keys match whole, in their letter case", {"white", "Whit"}, std::nullopt},
      {"no key", {}, std::nullopt},
  };
  // Numbers above 255 are skipped before three are taken: "300 12 34 56" leaves 12, 34 and 56,
  // which is #0c2238. Keys are tried in the order given, and one whose value holds fewer than
  // three numbers hands over to the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scheme_color_of(text, c.keys), c.color);
  }
}
