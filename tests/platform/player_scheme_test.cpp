/*
 * Checks which addresses the player's private scheme serves. ResolvePlayerRequest sorts an address
 * into the page, its script, a player file, the movie or a refusal, with player files allowed only
 * by their names in the given set. It also reports the bare file name and whether this is the
 * page's first movie request.
 */
#include "platform/player_scheme.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PlayerSchemeTest, ServesTheFixedListOnly) {
  const std::set<std::string> files = {"ruffle.js", "core.ruffle.abc.js", "a1.wasm"};
  struct Case {
    const char* uri;
    TPlayerResource resource;
  };
  using R = TPlayerResource;
  // The movie may carry a query but the page may not: "movie.swf?n=7" is served and
  // "player.html?x=1" refused. README.md is refused for not being in `files`, and "player.evil"
  // because the host must match in full.
  const Case cases[] = {
      {"project2://player/player.html", R::kPage},
      {"project2://player/player.js", R::kPageScript},
      {"project2://player/ruffle/ruffle.js", R::kPlayerFile},
      {"project2://player/ruffle/a1.wasm", R::kPlayerFile},
      {"project2://player/movie.swf", R::kMovie},
      {"project2://player/movie.swf?n=7", R::kMovie},
      {"project2://player/", R::kRefused},
      {"project2://player/ruffle/", R::kRefused},
      {"project2://player/ruffle/README.md", R::kRefused},
      {"project2://player/ruffle/../ya.rar", R::kRefused},
      {"project2://player/../ya.rar", R::kRefused},
      {"project2://player/ya.rar", R::kRefused},
      {"project2://player/Project2.conf", R::kRefused},
      {"project2://player/soundyan/cat.wav", R::kRefused},
      {"project2://player/player.html?x=1", R::kRefused},
      {"project2://other/player.html", R::kRefused},
      {"project2://player.evil/player.html", R::kRefused},
      {"file:///etc/passwd", R::kRefused},
      {"http://player/player.html", R::kRefused},
      {"project2://player/ruffle/ruffle.js/x", R::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(ResolvePlayerRequest(c.uri, files).resource, c.resource);
  }
  EXPECT_EQ(ResolvePlayerRequest("project2://player/ruffle/a1.wasm", files).file, "a1.wasm");
  // Only the page's own first request may wait for the movie.
  EXPECT_TRUE(ResolvePlayerRequest("project2://player/movie.swf?n=first", files).first);
  // Only the exact query n=first counts: a missing query, another value, a longer value and the
  // same text after '#' all give false.
  for (const char* uri : {"project2://player/movie.swf", "project2://player/movie.swf?n=1",
                          "project2://player/movie.swf?n=firstx", "project2://player/movie.swf#n=first"}) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(ResolvePlayerRequest(uri, files).first);
  }
}

}  // namespace
}  // namespace platform
